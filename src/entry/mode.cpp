// The choice of the program's mode from its command line, read once here.
#include "entry/mode.h"

#include "check/check.h"
#include "common/command_line.h"
#include "driver/driver.h"

int brightrelay_main(const char* command_line)
{
    CommandLine line;
    command_line_read(command_line, &line);
    switch (line.mode) {
    case kModeVersion:
        return check_print_version();
    case kModeCheck:
        return check_run(line.publish);
    default:
        return brightrelay_relay(&line);
    }
}

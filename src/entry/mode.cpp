// The choice of the program's mode from its command line, read once here.
#include "entry/mode.h"

#include "check/check.h"
#include "common/command_line.h"
#include "driver/driver.h"
#include "driver/stay.h"
#include "files/output.h"

namespace {

// Writes the program's name and version where the check writes its report (not to a file).
int print_version(void)
{
    Output output;
    output_open(&output, nullptr);
    output_text(&output, "Brightrelay " BRIGHTRELAY_VERSION "\n");
    output_close(&output);
    return 0;
}

}  // namespace

int brightrelay_main(const char* command_line)
{
    CommandLine line;
    command_line_read(command_line, &line);
    switch (line.mode) {
    case kModeVersion:
        return print_version();
    case kModeCheck:
        return check_run(check_publish_of(&line));
    case kModeStay:
        return brightrelay_stay(&line);
    default:
        return brightrelay_relay(&line);
    }
}

// SPDX-License-Identifier: MIT
// The choice of the program's mode from its command line, read once here.
#include "entry/mode.h"

#include "autostart/autostart.h"
#include "check/check.h"
#include "common/command_line.h"
#include "common/system_name.h"
#include "driver/driver.h"
#include "driver/stay.h"
#include "files/log.h"
#include "files/output.h"

namespace {

// A Windows command line is at most 32767 UTF-16 units, each of at most 3 bytes in UTF-8.
char g_command_line[3 * 32767 + 1];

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
    case kModeAutostart:
        return autostart_run(&line);
    case kModeStay:
        return brightrelay_stay(&line);
    default:
        return brightrelay_relay(&line);
    }
}

int brightrelay_main_wide(const WCHAR* command_line)
{
    const WCHAR* program = nullptr;
    size_t program_length = 0;
    const WCHAR* words = command_first_word(command_line, &program, &program_length);
    if (!system_name_text(words, g_command_line, sizeof g_command_line)) {
        log_run_end("Could not read the command line: it is not valid Unicode");
        return 1;
    }
    return brightrelay_main(g_command_line);
}

// The check's game area: whether Kel_Nordvale.exe runs, found as the relay finds it.
#include <string.h>

#include "check/check_state.h"
#include "common/small_file.h"
#include "common/text.h"
#include "driver/game_choice.h"

namespace {

const uint32_t kCommandLineCapacity = 512;  // as much of it as a person needs to recognise it

// The command line of process id where the process list is /proc (Linux): its arguments, NUL
// separated, in /proc/<id>/cmdline, turned into one line. Elsewhere there is no such file, the
// open fails and nothing is shown.
int read_command_line(uint32_t process_id, char* out, uint32_t capacity)
{
    char path[48];
    format_bounded(path, sizeof path, "/proc/%lu/cmdline", static_cast<unsigned long>(process_id));
    SmallFileRead read;
    if (!read_small_file_told(path, out, capacity, &read) || read.bytes == 0) {
        return 0;
    }
    for (DWORD at = 0; at + 1 < read.bytes; ++at) {
        if (out[at] == '\0') {
            out[at] = ' ';
        }
    }
    blank_control_bytes(out);
    // Some programs pad their arguments with zero bytes.
    size_t length = strlen(out);
    while (length > 0 && out[length - 1] == ' ') {
        out[--length] = '\0';
    }
    return length > 0;
}

}  // namespace

void check_game(CheckState* state)
{
    state->game_pid = scan_process_list_once();
    if (state->game_pid == 0) {
        report_line(&state->report, kReportNote, "Game: not running (no problem: the relay looks for it when started).");
        return;
    }
    report_line(&state->report, kReportOk, "Game: Kel_Nordvale.exe runs, process id %lu.",
                static_cast<unsigned long>(state->game_pid));
    char command_line[kCommandLineCapacity];
    if (read_command_line(state->game_pid, command_line, sizeof command_line)) {
        report_line(&state->report, kReportDetail, "Its command line: %s", command_line);
    }
}

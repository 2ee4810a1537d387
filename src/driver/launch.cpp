// SPDX-License-Identifier: MIT
// Launch mode: the command after "--" started, and its exit status handed back at the end.
#include "driver/launch.h"

#include <string.h>

#include "common/command_line.h"
#include "common/format.h"
#include "common/limits.h"
#include "common/system_name.h"
#include "common/text.h"
#include "files/log.h"

namespace {

// A Windows command line is at most 32767 UTF-16 units.
const uint32_t kCommandLineCapacity = 32768;
const uint32_t kMessageCapacity = kPathCapacity + 128;

int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// A short reason for a start that failed, and the exit status a shell gives for it.
void describe_start_failure(DWORD error, char* reason, uint32_t capacity, int* status)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        copy_bounded(reason, capacity, "file not found");
        *status = 127;
        break;
    case ERROR_PATH_NOT_FOUND:
        copy_bounded(reason, capacity, "path not found");
        *status = 127;
        break;
    case ERROR_ACCESS_DENIED:
        copy_bounded(reason, capacity, "access denied");
        *status = 126;
        break;
    default:
        format_bounded(reason, capacity, "error %lu", static_cast<unsigned long>(error));
        *status = 1;
        break;
    }
}

// The log names the program that could not be started, not its arguments: a launcher's can carry
// a session token, and the check quotes this line into the report a player shares.
void log_start_failure(const char* command, DWORD error, int* status)
{
    char reason[32];
    describe_start_failure(error, reason, sizeof reason, status);
    const char* program = nullptr;
    size_t program_length = 0;
    command_first_word(command, &program, &program_length);
    // Any path the system can start fits; a longer word is cut.
    char shown[kPathCapacity];
    copy_bounded(shown, program_length < sizeof shown ? static_cast<uint32_t>(program_length) + 1 : sizeof shown,
                 program);
    // One message stays one line, whatever the command holds.
    blank_control_bytes(shown);
    char message[kMessageCapacity];
    format_bounded(message, sizeof message, "Could not start the command %s: %s", shown, reason);
    log_run_end(message);
}

}  // namespace

int launch_start(const char* separator, LaunchedCommand* launched, int* status)
{
    memset(launched, 0, sizeof *launched);
    const char* command = separator + 2;
    while (is_blank(*command)) {
        ++command;
    }
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION information;
    memset(&information, 0, sizeof information);
    // The command as the system gave it, in UTF-16 (its conversion to the text read is exact both
    // ways), in a buffer of its own, since CreateProcessW may write to the text it is given.
    WCHAR command_line[kCommandLineCapacity];
    // Handles inherited, and no window of its own: the program is a GUI program without a
    // console, so a console command (a .bat, "cmd /c ...", a console launcher) would otherwise get
    // a new, visible console window for its whole run.
    if (!system_name_wide(command, command_line, kCommandLineCapacity) ||
        !CreateProcessW(nullptr, command_line, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &information)) {
        log_start_failure(command, GetLastError(), status);
        return 0;
    }
    launched->started = 1;
    launched->process = information.hProcess;
    launched->thread = information.hThread;
    return 1;
}

int launch_finish(LaunchedCommand* launched)
{
    if (!launched->started) {
        return 0;
    }
    DWORD exit_code = 0;
    int status = 1;
    if (WaitForSingleObject(launched->process, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(launched->process, &exit_code)) {
        status = static_cast<int>(exit_code);
    }
    CloseHandle(launched->thread);
    CloseHandle(launched->process);
    memset(launched, 0, sizeof *launched);
    return status;
}

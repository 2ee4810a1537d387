// SPDX-License-Identifier: MIT
// The logon start mode: set or undo, then say what starts at logon now.
#include "autostart/autostart.h"

#include <stdarg.h>

#include "common/error_words.h"
#include "common/format.h"
#include "common/limits.h"
#include "files/data_path.h"
#include "files/logon_start.h"
#include "files/output.h"

namespace {

const char kOk[] = "[ok] ";
const char kProblem[] = "[!!] ";
const char kDetail[] = "     ";

// One line to the person, marked as the check marks its findings.
void say(Output* output, const char* mark, const char* format, ...) FORMAT_CHECKED(3, 4);

void say(Output* output, const char* mark, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    output_line(output, mark, format, arguments);
    va_end(arguments);
}

// Under a line: where the logon start is kept, for a person to find it.
void say_where(Output* output, const LOGON_START* start)
{
    say(output, kDetail, "Kept in %s", start->where);
}

// Says why the system refused, and where the logon start is kept. 1, the exit status.
int say_failure(Output* output, const char* what, DWORD error, const LOGON_START* start)
{
    char words[64];
    report_error_words(error, words, sizeof words);
    say(output, kProblem, "Could not %s: %s.", what, words);
    say_where(output, start);
    return 1;
}

int set_logon_start(Output* output)
{
    LogonStartFinding found;
    logon_start_find(&found);  // where it is kept, for a failure to tell
    char own[kPathCapacity];
    if (!program_path(own, sizeof own)) {
        return say_failure(output, "find its own path", GetLastError(), &found.start);
    }
    if (!SetLogonStart(own, kLogonStartArguments)) {
        return say_failure(output, "set the logon start", GetLastError(), &found.start);
    }
    // Read back and judged as the check judges it: what starts is what was meant.
    logon_start_find(&found);
    if (found.state != kLogonStartThisProgram) {
        char described[1024];
        logon_start_describe(&found, described, sizeof described);
        say(output, kProblem, "Set, but what starts at logon is: %s.", described);
        return 1;
    }
    char command[4 * kPathCapacity + 16];  // the path quoted, and --stay
    logon_start_command(own, kLogonStartArguments, command, sizeof command);
    say(output, kOk, "Brightrelay starts at logon: %s", command);
    say_where(output, &found.start);
    say(output, kDetail, "To start it now: %s", command);
    return 0;
}

int remove_logon_start(Output* output)
{
    LogonStartFinding before;
    logon_start_find(&before);
    if (!RemoveLogonStart()) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            return say_failure(output, "undo the logon start", error, &before.start);
        }
        say(output, kOk, "Nothing was set to start at logon.");
        return 0;
    }
    say(output, kOk, "Brightrelay no longer starts at logon.");
    say_where(output, &before.start);
    return 0;
}

}  // namespace

int autostart_run(const CommandLine* line)
{
    Output output;
    output_open(&output, nullptr);
    int status = 2;
    if (line->autostart_misfit) {
        say(&output, kProblem, "--autostart takes no word but \"off\", and no command; nothing was changed.");
    } else {
        status = line->autostart_off ? remove_logon_start(&output) : set_logon_start(&output);
    }
    output_close(&output);
    return status;
}

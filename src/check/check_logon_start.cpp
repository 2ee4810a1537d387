// SPDX-License-Identifier: MIT
// The check's logon start area: whether this program starts at the user's logon and waits for
// the game, as "--autostart" sets it. Not a problem when it does not (the relay may be started
// by hand, by a launcher or as the game's command), so a note, with the command that sets it.
#include "check/check_state.h"
#include "files/data_path.h"
#include "files/logon_start.h"

void check_logon_start(CheckState* state)
{
    CheckReport* report = &state->report;
    LogonStartFinding finding;
    logon_start_find(&finding);
    char described[LOGON_START_PROGRAM_CAPACITY + LOGON_START_ARGUMENTS_CAPACITY + 128];
    logon_start_describe(&finding, described, sizeof described);
    if (finding.state == kLogonStartThisProgram) {
        report_line(report, kReportOk, "Logon start: %s.", described);
        return;
    }
    report_line(report, kReportNote, "Logon start: %s.", described);
    char own[kPathCapacity];
    if (!program_path(own, sizeof own)) {
        return;
    }
    char shown[2 * kPathCapacity];
    report_path(own, shown, sizeof shown);
    char command[4 * sizeof shown];
    logon_start_command(shown, "--autostart", command, sizeof command);
    report_line(report, kReportDetail, "To set it to this program: %s", command);
}

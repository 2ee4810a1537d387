// The check's game area: whether Kel_Nordvale.exe runs, found as the relay finds it, and whether
// a relay watches it. A game that runs without a relay is the most common reason that nothing
// shows: the relay was started before the game, looked for it, and ended.
#include <string.h>

#include "check/check_state.h"
#include "files/data_path.h"
#include "files/log.h"
#include "game/game_choice.h"

void check_game(CheckState* state)
{
    CheckReport* report = &state->report;
    char last_end[kLogLineCapacity];
    int ended = log_last_run_end(last_end, sizeof last_end);
    state->game_pid = scan_process_list_once();
    if (state->game_pid == 0) {
        report_line(report, kReportNote, "Game: not running (no problem: the relay looks for it when started).");
        if (ended) {
            report_line(report, kReportDetail, "The log's last run ended: %s", last_end);
        }
        return;
    }
    report_line(report, kReportOk, "Game: Kel_Nordvale.exe runs, process id %lu.",
                static_cast<unsigned long>(state->game_pid));

    // A relay is another process of this very program (the check's own file name).
    char own_name[kPathCapacity] = "brightrelay";
    if (program_file_name(own_name, sizeof own_name)) {
        state->relay_pid = scan_process_list_for(own_name, GetCurrentProcessId());
    }
    if (state->relay_pid != 0) {
        report_line(report, kReportOk, "Brightrelay: runs beside it, process id %lu.",
                    static_cast<unsigned long>(state->relay_pid));
        return;
    }
    report_line(report, kReportProblem, "Brightrelay: not running, so nothing shows the game in Discord.");
    if (ended) {
        report_line(report, kReportDetail, "The log's last run ended: %s", last_end);
    }
    report_line(report, kReportDetail,
                "Start Brightrelay after the game, or let it start the game: %s -- <the game's command>.", own_name);
}

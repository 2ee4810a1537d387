// SPDX-License-Identifier: MIT
// The check's game area: whether Kel_Nordvale.exe runs, found as the relay finds it, and whether
// a relay runs for this data folder, known from the claim it holds there (files/relay_claim.h),
// never from process names. A game that runs without a relay is the most common reason that
// nothing shows: the relay was started before the game, looked for it, and ended.
#include <string.h>

#include "check/check_state.h"
#include "files/data_path.h"
#include "files/log.h"
#include "files/relay_claim.h"
#include "game/game_choice.h"

namespace {

// What the relay holding the claim says it does.
const char* relay_doing(DWORD state)
{
    if ((state & FOLDER_CLAIM_SHOWING) != 0) {
        return "showing the game";
    }
    return (state & FOLDER_CLAIM_STAYS) != 0 ? "waiting for the game (--stay)" : "waiting for the game";
}

void check_relay(CheckState* state)
{
    CheckReport* report = &state->report;
    FOLDER_CLAIM holder = {0, 0};
    if (state->folder_known && relay_claim_read(state->folder, &holder) && holder.process_id != 0) {
        state->relay_pid = holder.process_id;
        state->relay_showing = (holder.state & FOLDER_CLAIM_SHOWING) != 0;
        report_line(report, kReportOk, "Brightrelay: runs (process %lu), %s.", static_cast<unsigned long>(holder.process_id),
                    relay_doing(holder.state));
        return;
    }
    char last_end[kLogLineCapacity];
    int ended = log_last_run_end(last_end, sizeof last_end);
    char own_name[kPathCapacity] = "brightrelay";
    program_file_name(own_name, sizeof own_name);
    if (state->game_pid == 0) {
        report_line(report, kReportNote, "Brightrelay: not running (no problem while the game is closed).");
    } else {
        report_line(report, kReportProblem, "Brightrelay: not running, so nothing shows the game in Discord.");
    }
    if (ended) {
        report_line(report, kReportDetail, "The log's last run ended: %s", last_end);
    }
    if (state->game_pid != 0) {
        report_line(report, kReportDetail,
                    "Start Brightrelay after the game, or let it start the game: %s -- <the game's command>.", own_name);
    }
    report_line(report, kReportDetail, "To show every game however it is started, keep one running: %s --stay.",
                own_name);
}

}  // namespace

void check_game(CheckState* state)
{
    state->game_pid = scan_process_list_once();
    if (state->game_pid == 0) {
        report_line(&state->report, kReportNote, "Game: not running (no problem: the relay looks for it when started).");
    } else {
        report_line(&state->report, kReportOk, "Game: Kel_Nordvale.exe runs, process id %lu.",
                    static_cast<unsigned long>(state->game_pid));
    }
    check_relay(state);
}

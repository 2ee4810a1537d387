// SPDX-License-Identifier: MIT
// The check's last areas: the card the relay would show now, as the player's friends would read
// it, and a live test that shows it (or a test card) in Discord for a moment.
#include <string.h>

#include "check/check_state.h"
#include "common/unix_time.h"
#include "ipc/connection.h"
#include "status/compose.h"
#include "status/json_scan.h"

namespace {

const uint32_t kShownCapacity = 1024;
// How long the live test's card stays, in steps of a second; what the client sends meanwhile
// (PINGs) is answered between the steps.
const int kLiveTestSeconds = 15;
const DWORD kLiveTestStepMs = 1000;

// Keeps the live test's card up for a while, answering the client meanwhile; 0 when the
// connection ends on the way.
int hold_card(IpcConnection* connection)
{
    char frame[kIpcReplyCapacity];
    for (int second = 0; second < kLiveTestSeconds; ++second) {
        Sleep(kLiveTestStepMs);
        if (ipc_take_unasked_frames(connection, frame, sizeof frame) != kIpcOk ||
            connection->pipe == INVALID_HANDLE_VALUE) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

void check_card(CheckState* state)
{
    int64_t start = unix_time_now();
    // A status that is not shown only because the game is closed stands in no one's way: a note.
    ReportMark not_shown = state->status_problem ? kReportFollows : kReportNote;
    if (state->verdict != kStatusUsable) {
        compose_bare_activity(state->activity, sizeof state->activity, start);
        report_line(&state->report, not_shown, "The card would show only the elapsed play time: %s.", state->reason);
        return;
    }
    // Judged by what the composer makes of the status, which is what the relay sends.
    compose_activity(&state->snapshot, state->activity, sizeof state->activity, start);
    static const char* const kLines[] = {"details", "state"};
    char shown[2][kShownCapacity];
    for (int at = 0; at < 2; ++at) {
        if (!json_find_display_text(state->activity, kLines[at], shown[at], sizeof shown[at])) {
            shown[at][0] = '\0';
        }
    }
    state->card_has_text = shown[0][0] != '\0' || shown[1][0] != '\0';
    if (!state->card_has_text) {
        report_line(&state->report, kReportProblem,
                    "The card would show only the elapsed play time: nothing of the status is left to show once it is "
                    "made fit for Discord (no details, no state).");
        return;
    }
    report_line(&state->report, kReportOk, "The card would show:");
    for (const char* line : shown) {
        if (line[0] != '\0') {
            report_line(&state->report, kReportDetail, "  %s", line);
        }
    }
    report_line(&state->report, kReportDetail, "  and the elapsed play time");
}

void check_live_test(CheckState* state)
{
    CheckReport* report = &state->report;
    const char* not_run = nullptr;
    if (!state->discord_ready) {
        not_run = "not run (no handshake with Discord)";
    } else if (state->publish == kCheckPublishNever) {
        not_run = "left out (--no-publish)";
    } else if (state->relay_showing && state->publish != kCheckPublishAlways) {
        not_run = "not run while Brightrelay shows the game, not to disturb its card (--publish runs it)";
    }
    if (not_run != nullptr) {
        report_line(report, kReportNote, "Live test: %s.", not_run);
        return;
    }
    char activity[kActivityCapacity];
    if (!state->card_has_text) {
        format_bounded(activity, sizeof activity,
                       "{\"details\":\"Brightrelay check running\",\"state\":\"Test card\","
                       "\"timestamps\":{\"start\":%lld}}",
                       static_cast<long long>(unix_time_now()));
    } else {
        format_bounded(activity, sizeof activity, "%s", state->activity);
    }
    // Shown as this process's activity, not the game's: the client drops it when the check ends.
    uint32_t process_id = GetCurrentProcessId();
    char reply[kIpcReplyCapacity];
    IpcOutcome outcome = ipc_publish(&state->connection, process_id, activity, reply, sizeof reply);
    if (outcome == kIpcRefused) {
        char message[512];
        if (!json_find_display_text(reply, "message", message, sizeof message) || message[0] == '\0') {
            format_bounded(message, sizeof message, "%s", reply);
        }
        report_line(report, kReportProblem, "Live test: Discord refused the card: \"%s\".", message);
        return;
    }
    if (outcome != kIpcOk) {
        report_line(report, kReportProblem, "Live test: the connection to Discord broke.");
        return;
    }
    report_line(report, kReportOk, "Live test: Discord accepted the card. Look at your Discord profile now (%d s).",
                kLiveTestSeconds);
    report_line(report, kReportDetail,
                "Nothing there? Turn on Discord's Activity Privacy setting \"Share your detected activities with "
                "others\".");
    int held = hold_card(&state->connection);
    ipc_clear(&state->connection, process_id, reply, sizeof reply);
    report_line(report, held ? kReportDetail : kReportProblem,
                held ? "Cleared." : "Live test: the connection to Discord ended during the test.");
}

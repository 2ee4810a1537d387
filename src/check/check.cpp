// SPDX-License-Identifier: MIT
// The check's run: the areas in the order a person mends them, then the summary.
#include "check/check.h"

#include <string.h>

#include "check/check_state.h"
#include "files/output.h"
#include "common/format.h"
#include "platform/platform.h"

// --no-publish is checked first, so it wins when both words are given; with neither, the live test
// runs only while no relay shows the game.
CheckPublish check_publish_of(const CommandLine* line)
{
    if (line->no_publish) {
        return kCheckPublishNever;
    }
    return line->publish ? kCheckPublishAlways : kCheckPublishUnlessGameRuns;
}

int check_run(CheckPublish publish)
{
    CheckState state;
    // Zeroed so the report's problem count starts at 0 and every finding the areas set starts
    // unset.
    memset(&state, 0, sizeof state);
    find_data_folder(&state);

    Output output;
    output_open(&output, "check.txt");
    state.report.output = &output;
    state.publish = publish;
    // Initialised before any area: the Discord area connects on it, the live test publishes on it,
    // and the disconnect below closes what is left.
    ipc_connection_init(&state.connection);

    SYSTEMTIME local;
    GetLocalTime(&local);
    char heading[96];
    format_bounded(heading, sizeof heading, "Brightrelay %s check, %04u-%02u-%02u %02u:%02u:%02u\n", BRIGHTRELAY_VERSION,
                   static_cast<unsigned>(local.wYear), static_cast<unsigned>(local.wMonth),
                   static_cast<unsigned>(local.wDay), static_cast<unsigned>(local.wHour),
                   static_cast<unsigned>(local.wMinute), static_cast<unsigned>(local.wSecond));
    output_text(&output, heading);

    // Order matters: later areas read what earlier ones set, such as discord_ready from
    // check_discord and card_has_text from check_card, both read by check_live_test.
    check_data_folder(&state);
    check_application_id(&state);
    check_discord(&state);
    check_game(&state);
    check_logon_start(&state);
    check_status_file(&state);
    check_card(&state);
    check_live_test(&state);

    // Whatever the live test left open (it closes what it used).
    ipc_disconnect(&state.connection);

    // The exit status follows the count: 1 problem gives "1 problem found." and status 1; 0 gives
    // status 0.
    int problems = state.report.problems;
    if (problems == 0) {
        report_line(&state.report, kReportOk, "No problems found: the presence would show in full.");
    } else {
        report_line(&state.report, kReportFollows, "%d problem%s found.", problems, problems == 1 ? "" : "s");
    }
    output_close(&output);
    return problems == 0 ? 0 : 1;
}

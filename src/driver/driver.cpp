// SPDX-License-Identifier: MIT
// The game watch driver: start-up, the claim on the data folder, the games chosen
// (game_search.h) and followed (follow.h), the end.
#include "driver/driver.h"

#include <string.h>

#include "common/limits.h"
#include "driver/follow.h"
#include "driver/game_search.h"
#include "driver/launch.h"
#include "files/log.h"
#include "files/relay_claim.h"
#include "ipc/connection.h"
#include "platform/platform.h"

namespace {

// What ended the run, said in its final line (log_run_end): exactly one ends each run (a command
// that could not be started has its own, see launch.h).
const char kStopped[] = "Kel stopped";
const char kNotFound[] = "No running Kel_Nordvale.exe found";
const char kNotOpened[] = "Could not open the target Kel process";

// Follows the game; 0 when it could not be opened.
int follow_one(uint32_t process_id, const GameFollow* follow)
{
    return follow_game(process_id, follow) != kFollowNotOpened;
}

// Chooses the game, follows it (in launch mode without --pid: each game the command starts, one
// after the other) and returns the run's final message.
const char* follow_games(const CommandLine* line, const LaunchedCommand* launched, const GameFollow* follow)
{
    uint32_t process_id = line->pid;
    if (process_id == 0 && launched->started) {
        LaunchedGameSearch search;
        launched_game_search_begin(&search, launched->process);
        while ((process_id = find_launched_game(&search)) != 0) {
            if (!follow_one(process_id, follow)) {
                return kNotOpened;
            }
        }
        // A run that followed a game ends as one whose game stopped, however long the command
        // ran on after it (a launcher left open, a wrapper that waits for the game's helpers).
        return search.found != 0 ? kStopped : kNotFound;
    }
    if (process_id == 0) {
        process_id = find_target_process();
    }
    if (process_id == 0) {
        return kNotFound;
    }
    return follow_one(process_id, follow) ? kStopped : kNotOpened;
}

}  // namespace

int brightrelay_relay(const CommandLine* line)
{
    // A second relay for the folder does not relay; in launch mode it still starts the command
    // and ends with its status, as a launcher expects.
    RelayClaim claim;
    int relaying = relay_claim_take(&claim, 0,
                                    line->separator != nullptr ? "the command is started without a second relay."
                                                               : "this one ends.");
    IpcConnection connection;
    ipc_connection_init(&connection);
    char application_id[kApplicationIdCapacity];
    GameFollow follow;
    follow.presence_on = relaying ? load_presence_id(application_id) : 0;
    follow.application_id = application_id;
    follow.connection = &connection;
    follow.claim = &claim;
    follow.stop = nullptr;

    // After "--" comes a command to start; the run then ends with its exit status.
    LaunchedCommand launched;
    memset(&launched, 0, sizeof launched);
    int status = 0;
    if (line->separator != nullptr && !launch_start(line->separator, &launched, &status)) {
        relay_claim_release(&claim);
        return status;
    }
    if (!relaying) {
        return launch_finish(&launched);
    }
    const char* final_message = follow_games(line, &launched, &follow);
    status = launch_finish(&launched);
    // Written when the program really ends: after a launched command has ended too.
    log_run_end(final_message);
    relay_claim_release(&claim);
    return status;
}

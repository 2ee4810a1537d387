// The game watch driver: start-up, the games chosen (game_search.h) followed with the monitor
// loop, the end.
#include "driver/driver.h"

#include <string.h>

#include "common/limits.h"
#include "common/unix_time.h"
#include "driver/launch.h"
#include "driver/presence.h"
#include "files/application_id.h"
#include "files/log.h"
#include "driver/game_search.h"
#include "ipc/connection.h"
#include "platform/platform.h"

namespace {

// What ended the run, said in its final line (log_run_end): exactly one ends each run (a command
// that could not be started has its own, see launch.h).
const char kStopped[] = "Kel stopped";
const char kNotFound[] = "No running Kel_Nordvale.exe found";
const char kNotOpened[] = "Could not open the target Kel process";

// The pause between passes is a wait on the game itself: the game's end wakes the loop at once,
// so the presence is cleared within moments of it rather than up to a pass interval later, and
// a pass costs one wait instead of a test and a sleep. The test before the first pass gives a
// game that has already ended no pass at all. Anything but a time-out ends the loop: the game's
// end and a failed wait alike.
void watch_game(HANDLE game, int presence_on, const char* application_id, uint32_t process_id,
                IpcConnection* connection)
{
    int64_t play_start_time = unix_time_now();
    if (WaitForSingleObject(game, 0) != WAIT_TIMEOUT) {
        return;
    }
    do {
        if (presence_on) {
            presence_pass(connection, application_id, process_id, play_start_time);
        }
    } while (WaitForSingleObject(game, kPassIntervalMs) == WAIT_TIMEOUT);
}

// Opens the game for waiting, watches it to its end, clears the presence. 0 when it could not be
// opened.
int follow_game(uint32_t process_id, int presence_on, const char* application_id, IpcConnection* connection)
{
    HANDLE game = OpenProcess(SYNCHRONIZE, FALSE, process_id);
    if (game == nullptr) {
        return 0;
    }
    log_line("Kel_Nordvale.exe detected.");
    watch_game(game, presence_on, application_id, process_id, connection);
    presence_end(connection, process_id);
    CloseHandle(game);
    return 1;
}

// Chooses the game, follows it (in launch mode without --pid: each game the command starts, one
// after the other) and returns the run's final message.
const char* follow_games(const CommandLine* line, const LaunchedCommand* launched, int presence_on,
                         const char* application_id, IpcConnection* connection)
{
    uint32_t process_id = line->pid;
    if (process_id == 0 && launched->started) {
        LaunchedGameSearch search;
        launched_game_search_begin(&search, launched->process);
        while ((process_id = find_launched_game(&search)) != 0) {
            if (!follow_game(process_id, presence_on, application_id, connection)) {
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
    return follow_game(process_id, presence_on, application_id, connection) ? kStopped : kNotOpened;
}

}  // namespace

int brightrelay_relay(const CommandLine* line)
{
    char application_id[kApplicationIdCapacity];
    memset(application_id, 0, sizeof application_id);

    IpcConnection connection;
    memset(&connection, 0, sizeof connection);
    connection.pipe = INVALID_HANDLE_VALUE;
    connection.nonce = GetTickCount();

    int presence_on = load_application_id(application_id, kApplicationIdCapacity);
    if (!presence_on) {
        log_line("Discord Rich Presence is disabled until a valid discord_application_id is configured.");
    }

    // After "--" comes a command to start; the run then ends with its exit status.
    LaunchedCommand launched;
    memset(&launched, 0, sizeof launched);
    int status = 0;
    if (line->separator != nullptr && !launch_start(line->separator, &launched, &status)) {
        return status;
    }

    const char* final_message = follow_games(line, &launched, presence_on, application_id, &connection);
    status = launch_finish(&launched);
    // Written when the program really ends: after a launched command has ended too.
    log_run_end(final_message);
    return status;
}

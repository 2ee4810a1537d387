// The game watch driver: start-up, choice of the game process, the monitor loop, the end.
#include "driver/driver.h"

#include <string.h>

#include "common/limits.h"
#include "common/unix_time.h"
#include "driver/game_choice.h"
#include "driver/launch.h"
#include "driver/presence.h"
#include "files/application_id.h"
#include "files/log.h"
#include "ipc/connection.h"
#include "platform/platform.h"

namespace {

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

}  // namespace

int brightrelay_run(const char* command_line)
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
    const char* separator = launch_separator(command_line);
    LaunchedCommand launched;
    memset(&launched, 0, sizeof launched);
    int status = 0;
    if (separator != nullptr && !launch_start(separator, &launched, &status)) {
        return status;
    }

    uint32_t process_id = pid_option_before(command_line, separator);
    if (process_id == 0) {
        process_id = launched.started ? find_game_while_command_runs(launched.process) : find_target_process();
    }
    if (process_id == 0) {
        log_line("No running Kel_Nordvale.exe found; Brightrelay exiting.");
        return launch_finish(&launched);
    }
    HANDLE game = OpenProcess(SYNCHRONIZE, FALSE, process_id);
    if (game == nullptr) {
        log_line("Could not open the target Kel process; Brightrelay exiting.");
        return launch_finish(&launched);
    }
    log_line("Kel_Nordvale.exe detected.");

    watch_game(game, presence_on, application_id, process_id, &connection);

    presence_end(&connection, process_id);
    CloseHandle(game);
    log_line("Kel stopped; Brightrelay exiting.");
    return launch_finish(&launched);
}

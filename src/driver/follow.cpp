// SPDX-License-Identifier: MIT
// Following one game: detected, the presence passes a wait on the game apart, its end.
#include "driver/follow.h"

#include <string.h>

#include "common/limits.h"
#include "common/unix_time.h"
#include "driver/game_search.h"
#include "driver/presence.h"
#include "files/application_id.h"
#include "files/log.h"
#include "ipc/connection.h"

namespace {

// The pause after a pass: a wait on the game, and on the stop event when there is one.
DWORD wait_for_game(HANDLE game, HANDLE stop, DWORD milliseconds)
{
    if (stop == nullptr) {
        return WaitForSingleObject(game, milliseconds);
    }
    HANDLE both[2] = {game, stop};
    return WaitForMultipleObjects(2, both, FALSE, milliseconds);
}

// The pause between passes is a wait on the game itself: the game's end wakes the loop at once,
// so the presence is cleared within moments of it rather than up to a pass interval later, and
// a pass costs one wait instead of a test and a sleep. The test before the first pass gives a
// game that has already ended no pass at all. Anything but a time-out ends the loop: the game's
// end, the stop, and a failed wait alike.
FollowEnd watch_game(HANDLE game, uint32_t process_id, const GameFollow* follow)
{
    int64_t play_start_time = unix_time_now();
    DWORD woken = wait_for_game(game, follow->stop, 0);
    while (woken == WAIT_TIMEOUT) {
        if (follow->presence_on) {
            presence_pass(follow->connection, follow->application_id, process_id, play_start_time);
        }
        woken = wait_for_game(game, follow->stop, kPassIntervalMs);
    }
    return follow->stop != nullptr && woken == WAIT_OBJECT_0 + 1 ? kFollowStopped : kFollowGameEnded;
}

}  // namespace

int load_presence_id(char* application_id)
{
    memset(application_id, 0, kApplicationIdCapacity);
    if (load_application_id(application_id, kApplicationIdCapacity)) {
        return 1;
    }
    log_line("Discord Rich Presence is disabled until a valid discord_application_id is configured.");
    return 0;
}

FollowEnd follow_game(uint32_t process_id, const GameFollow* follow)
{
    HANDLE game = OpenProcess(SYNCHRONIZE, FALSE, process_id);
    if (game == nullptr) {
        return kFollowNotOpened;
    }
    log_line("Kel_Nordvale.exe detected.");
    relay_claim_mark(follow->claim, FOLDER_CLAIM_SHOWING, 1);
    FollowEnd end = watch_game(game, process_id, follow);
    presence_end(follow->connection, process_id);
    relay_claim_mark(follow->claim, FOLDER_CLAIM_SHOWING, 0);
    CloseHandle(game);
    return end;
}

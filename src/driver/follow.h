// SPDX-License-Identifier: MIT
// Following one game: from its detection through the presence passes to its end, as every mode
// of the relay does it (the run of driver.h, the stay of stay.h).
#pragma once

#include <stdint.h>

#include "files/relay_claim.h"
#include "platform/platform.h"

struct IpcConnection;

// What a game is followed with.
struct GameFollow {
    int presence_on;             // 0: the game is watched, nothing is shown (no valid ID)
    const char* application_id;  // when presence_on
    IpcConnection* connection;
    RelayClaim* claim;           // told that a game is shown, and when no longer
    HANDLE stop;                 // an event that ends the following early (the stay's stop); or null
};

// How the following ended.
enum FollowEnd {
    kFollowNotOpened,  // the game could not be opened: nothing was done
    kFollowGameEnded,  // the game ended (or could no longer be waited for)
    kFollowStopped,    // the stop event was set while the game ran
};

// Reads the application ID into application_id (capacity kApplicationIdCapacity), and logs that
// the presence is disabled when it is not valid (after the file's own line): 1 when valid.
int load_presence_id(char* application_id);

// Opens the game for waiting and follows it: "Kel_Nordvale.exe detected.", a presence pass at
// once and then one every kPassIntervalMs, the pause between them a wait on the game (and on the
// stop event), so that its end is met at once; then the presence cleared and the connection
// closed.
FollowEnd follow_game(uint32_t process_id, const GameFollow* follow);

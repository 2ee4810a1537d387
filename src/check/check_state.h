// SPDX-License-Identifier: MIT
// What the parts of the check find out and hand on, area by area, in the order a person mends
// them: folder, application ID, Discord, game, logon start, status file, the card, the live test.
#pragma once

#include <stdint.h>

#include "check/check.h"
#include "check/report.h"
#include "common/limits.h"
#include "files/data_path.h"
#include "ipc/connection.h"
#include "status/snapshot.h"

const uint32_t kReasonCapacity = 256;

struct CheckState {
    CheckReport report;
    CheckPublish publish;
    // The data folder as the check found it, before its report (check.txt) went there.
    int folder_known;
    char folder[kPathCapacity];
    DataFolderState folder_state;
    DWORD folder_error;
    char application_id[kApplicationIdCapacity];
    int id_valid;
    IpcConnection connection;  // the relay's connection, open after READY until the live test
    int discord_ready;
    uint32_t game_pid;         // 0 when the game does not run
    uint32_t relay_pid;        // the relay holding the data folder's claim; 0 when none runs
    int relay_showing;         // it says it shows the game
    StatusSnapshot snapshot;
    StatusVerdict verdict;
    int status_problem;            // the status stands in the way (counted), not only a note
    char reason[kReasonCapacity];  // why the status is not shown, for the card's line
    int64_t judged_at;             // the clock the status was judged at
    char activity[kActivityCapacity];  // what the relay would send now
    int card_has_text;                 // it has details or a state, not only the play time
};

// Finds out what the data folder was like; first, before anything is written there.
void find_data_folder(CheckState* state);
void check_data_folder(CheckState* state);
void check_application_id(CheckState* state);
void check_discord(CheckState* state);
void check_game(CheckState* state);
void check_logon_start(CheckState* state);
void check_status_file(CheckState* state);
void check_card(CheckState* state);
void check_live_test(CheckState* state);

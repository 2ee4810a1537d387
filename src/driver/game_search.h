// SPDX-License-Identifier: MIT
// The relay's searches for the game: a run's name scans, and in launch mode the search while the
// command runs and after it ended. Each look is one scan of the process list (game_choice.h).
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// The time between two passes while the game is watched, and between two looks for a game that
// a launched command has not started (yet, or again).
const DWORD kPassIntervalMs = 2000;

// How long the game is looked for, on every pass, after a command ended with exit status 0 before
// the game appeared: such a command has handed the start on ("steam steam://rungameid/N" asks
// the running launcher to start the game and ends at once), and a first start under Proton
// takes about this long.
const DWORD kHandOnGraceMs = 120000;

// The id of the first process named "Kel_Nordvale.exe", over up to 25 scans 200 ms apart; 0 when
// none was found.
uint32_t find_target_process(void);

// The games a launched command starts, found by name one after the other (launch mode without
// --pid). Set up with launched_game_search_begin.
struct LaunchedGameSearch {
    HANDLE command;  // the command's process, waited on between the looks
    int found;       // games found so far
};

void launched_game_search_begin(LaunchedGameSearch* search, HANDLE command);

// The next game to follow, or 0 when there is none and the run ends (search->found then tells
// whether a game was followed at all).
//
// The first: looked for on every pass while the command runs (the passes a wait on it apart, no
// limit on their number), once more when it has ended, and, when it ended with exit status 0,
// on every pass for kHandOnGraceMs more.
//
// Each later one, asked for when the last game has ended: the command is given one pass to end
// with its game. One that has ended by then (before the game, with it, or within that pass) is
// looked at once more, for a copy the game started of itself as it ended. One that still runs
// means the game is looked for again, as at first but without the grace time. A game found
// again, or looked for while the command runs, follows the line "Kel stopped; waiting for it to
// start again while the command runs.". These looks pass over a game that has ended but is
// still listed: the one just followed, for a moment.
uint32_t find_launched_game(LaunchedGameSearch* search);

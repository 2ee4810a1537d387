// The choice of the game process, below both the relay and the check: the scan of the process
// list (for the game, and for another process of a program), and in launch mode the search for
// the game while the command runs and after it ended. The --pid option is read with the rest of
// the command line (common/command_line.h).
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

// One walk over a snapshot of the process list: the id of the first process named
// "Kel_Nordvale.exe", or 0 when it is not in it.
uint32_t scan_process_list_once(void);

// The same walk for another name (compared without regard to the case of ASCII letters),
// passing over the process except_id: the id of the first other process of that name, or 0.
uint32_t scan_process_list_for(const char* image_name, uint32_t except_id);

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

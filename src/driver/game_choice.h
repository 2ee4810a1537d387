// The choice of the game process: the --pid option, the scan of the process list, and in launch
// mode the search for the game while the command runs.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// The time between two passes while the game is watched, and between two looks for a game that
// a launched command has not started yet.
const DWORD kPassIntervalMs = 2000;

// The process id after the first "--pid" in command_line, or 0 when there is none usable.
uint32_t parse_pid_option(const char* command_line);

// The process id of the "--pid" option found before separator (anywhere when it is null), as
// parse_pid_option reads it; 0 when there is none usable.
uint32_t pid_option_before(const char* command_line, const char* separator);

// One walk over a snapshot of the process list: the id of the first process named
// "Kel_Nordvale.exe", or 0 when it is not in it.
uint32_t scan_process_list_once(void);

// The id of the first process named "Kel_Nordvale.exe", over up to 25 scans 200 ms apart; 0 when
// none was found.
uint32_t find_target_process(void);

// The id of the game, looked for while the command (its process handle) runs: one scan of the
// process list per pass, the passes a wait on the command apart; no limit on their number. 0
// when the command ended without the game ever appearing.
uint32_t find_game_while_command_runs(HANDLE command);

// SPDX-License-Identifier: MIT
// The game process as the relay and the check both find it: the scan of the process list. The
// relay's searches built on it (a run's scans, launch mode's search, the stay's looks) are the
// relay's own (driver/); the --pid option is read with the rest of the command line
// (common/command_line.h).
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// One walk over a snapshot of the process list: the id of the first process named
// "Kel_Nordvale.exe", or 0 when it is not in it.
uint32_t scan_process_list_once(void);

// The same walk passing over a game that has ended but is still listed (a list that has not
// caught up, a handle still open on it, a child not yet reaped). One that runs but may not be
// opened counts as a game: following it says it cannot be opened.
uint32_t scan_process_list_for_running_game(void);

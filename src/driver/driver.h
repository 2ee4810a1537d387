// SPDX-License-Identifier: MIT
// The game watch driver: choose the game process, watch it, run the presence passes, end.
#pragma once

#include "common/command_line.h"

// The relay's whole run for a command line as read (its --pid, its command after "--"). Returns
// 0; in launch mode ("-- COMMAND...", see launch.h) the command's exit status.
int brightrelay_relay(const CommandLine* line);

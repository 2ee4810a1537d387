// SPDX-License-Identifier: MIT
// "brightrelay --autostart": makes this program start at the user's logon, waiting for the game
// (--stay); "brightrelay --autostart off" undoes it. Per user, no administrator.
#pragma once

#include "common/command_line.h"

// Does what the command line asks and says so on the standard output (or the console of the
// program that started it). 0 when done; 1 when it could not be done, with the system's reason;
// 2 for words that --autostart cannot go with (nothing is changed then).
int autostart_run(const CommandLine* line);

// SPDX-License-Identifier: MIT
// Launch mode, "brightrelay [--pid N] -- COMMAND...": the program starts the command (a game
// launcher's command line), finds the game while the command runs (game_search.h), follows it as
// usual, and ends with the command's exit status, which the launcher reads.
#pragma once

#include "platform/platform.h"

// The command started, if any. All zero when none was.
struct LaunchedCommand {
    int started;
    HANDLE process;
    HANDLE thread;
};

// Starts the command that follows separator (the "--" of the command line, CommandLine's
// separator), with the program's own environment and standard
// handles. 1 when it runs. Otherwise 0: the failure is logged as the run's final message and
// *status is the exit status to end with (127 not found, 126 access denied, else 1).
int launch_start(const char* separator, LaunchedCommand* launched, int* status);

// Waits for the command to end, however long it takes, closes its handles and returns its exit
// status (1 when that cannot be had). 0 when nothing was launched.
int launch_finish(LaunchedCommand* launched);

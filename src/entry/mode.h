// SPDX-License-Identifier: MIT
// The program's modes: the relay (the normal run), the relay that stays, the check, the version,
// the logon start.
#pragma once

#include "platform/platform.h"

// Runs the mode the command line asks for (the raw text after the program's name) and returns
// the exit status: "--version" prints the version; "--check" (with "--publish" or
// "--no-publish") runs the check; "--autostart" (or "--autostart off") sets (or undoes) the
// start at logon; "--stay" runs the relay that stays; anything else is the relay's run. The
// modes' words count only before a "--" that starts a command, whose words are the command's.
int brightrelay_main(const char* command_line);

// The same for the command line as Windows hands it to a program (GetCommandLineW: the program's
// own name first, then its words, in UTF-16): the words are converted once, exactly, to the UTF-8
// the modes read. Words that are not valid UTF-16 end the run with a line in the log, status 1.
int brightrelay_main_wide(const WCHAR* command_line);

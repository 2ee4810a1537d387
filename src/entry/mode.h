// The program's modes: the relay (the normal run), the relay that stays, the check, the version.
#pragma once

// Runs the mode the command line asks for (the raw text after the program's name) and returns
// the exit status: "--version" prints the version; "--check" (with "--publish" or
// "--no-publish") runs the check; "--stay" runs the relay that stays; anything else is the
// relay's run. The modes' words count only before a "--" that starts a command, whose words are
// the command's.
int brightrelay_main(const char* command_line);

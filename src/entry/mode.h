// The program's modes: the relay (the normal run), the check, the version, the logon start.
#pragma once

// Runs the mode the command line asks for (the raw text after the program's name) and returns
// the exit status: "--version" prints the version; "--check" (with "--publish" or
// "--no-publish") runs the check; "--autostart" (or "--autostart off") sets (or undoes) the
// start at logon; anything else is the relay's run. The modes' words count only before a "--"
// that starts a command, whose words are the command's.
int brightrelay_main(const char* command_line);

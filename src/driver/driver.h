// The game watch driver: choose the game process, watch it, run the presence passes, end.
#pragma once

// The whole run for one command line (the raw text after the program's name). Returns 0; in
// launch mode ("-- COMMAND...", see launch.h) the command's exit status.
int brightrelay_run(const char* command_line);

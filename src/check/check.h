// The check, "brightrelay --check": what stands between the player and the presence, told in a
// report for a person, by the relay's own judgments.
#pragma once

#include "common/command_line.h"

// Runs the whole check and writes its report (standard output or the parent's console, and
// Brightrelay\check.txt). 0 when the presence would show in full, 1 when anything stands in the
// way. Never writes the status file or the application ID file.
int check_run(CheckPublish publish);

// Writes the program's name and version where the check writes its report (not to check.txt).
// Returns 0.
int check_print_version(void);

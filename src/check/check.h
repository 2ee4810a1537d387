// SPDX-License-Identifier: MIT
// The check, "brightrelay --check": what stands between the player and the presence, told in a
// report for a person, by the relay's own judgments.
#pragma once

#include "common/command_line.h"

// Whether the check shows a test activity in Discord.
enum CheckPublish {
    kCheckPublishUnlessGameRuns,  // only while no relay shows the game (its card stays)
    kCheckPublishAlways,          // --publish
    kCheckPublishNever,           // --no-publish
};

// The choice the command line's words make: "--no-publish" wins over "--publish".
CheckPublish check_publish_of(const CommandLine* line);

// Runs the whole check and writes its report (standard output or the parent's console, and
// Brightrelay\check.txt). 0 when the presence would show in full, 1 when anything stands in the
// way. Never writes the status file or the application ID file.
int check_run(CheckPublish publish);

// SPDX-License-Identifier: MIT
// The relay that stays, "brightrelay --stay": started once (at logon), it waits for the game
// however the game is started, follows each one as the relay does (follow.h), and waits for the
// next, until it is asked to end.
#pragma once

#include "common/command_line.h"

// The stay's whole run. It looks for the game every 2 s, holding no connection to Discord
// meanwhile; it reads the application ID afresh for each game it finds, follows the game, and
// logs "Kel stopped; waiting for the next game." after each. Asked to end (on Linux SIGINT,
// SIGHUP or SIGTERM, each unless it was started ignoring it), it clears a presence shown, closes
// the connection, logs the run's final line naming the signal and returns 0. With --pid or a
// command after "--" it logs that --stay cannot go with them and returns 2. A second relay for
// the folder logs that one runs already and returns 0.
int brightrelay_stay(const CommandLine* line);

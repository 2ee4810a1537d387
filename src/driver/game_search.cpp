// SPDX-License-Identifier: MIT
// The relay's searches for the game: the name scans of a run without --pid, and in launch mode
// the search for the game while the command runs and after it ended.
#include "driver/game_search.h"

#include "files/log.h"
#include "game/game_choice.h"

namespace {

const char kWaitingAgain[] = "Kel stopped; waiting for it to start again while the command runs.";
const int kScanAttempts = 25;
const DWORD kScanIntervalMs = 200;

}  // namespace

uint32_t find_target_process(void)
{
    for (int attempt = 0; attempt < kScanAttempts; ++attempt) {
        uint32_t id = scan_process_list_once();
        if (id != 0) {
            return id;
        }
        Sleep(kScanIntervalMs);
    }
    return 0;
}

namespace {

// One scan per pass while the command runs, the passes a wait on the command apart; once it has
// ended (or cannot be waited for), one more, for a game it started just before it ended. 0 when
// none was found. After a game has ended, pass_over_ended keeps that game, still listed for a
// moment, from being taken for the next. The look after the command's end always passes over
// ended ones: the command may have been the game itself, which started a copy and ended before
// a scan saw it.
uint32_t find_game_while_command_runs(HANDLE command, int pass_over_ended)
{
    for (;;) {
        uint32_t id = pass_over_ended ? scan_process_list_for_running_game() : scan_process_list_once();
        if (id != 0) {
            return id;
        }
        if (WaitForSingleObject(command, kPassIntervalMs) != WAIT_TIMEOUT) {
            return scan_process_list_for_running_game();
        }
    }
}

// A command that ended with status 0 before the game appeared handed the start on: one scan per
// pass for the grace time. A command that failed (any other status, or one that cannot be had)
// ends the search at once, so that a launcher that counts this program as the running game is
// not kept waiting.
uint32_t find_handed_on_game(HANDLE command)
{
    DWORD exit_code = 1;
    if (!GetExitCodeProcess(command, &exit_code) || exit_code != 0) {
        return 0;
    }
    DWORD began_ms = GetTickCount();
    while (GetTickCount() - began_ms < kHandOnGraceMs) {
        Sleep(kPassIntervalMs);
        uint32_t id = scan_process_list_once();
        if (id != 0) {
            return id;
        }
    }
    return 0;
}

// After a game ended (see find_launched_game).
uint32_t find_game_again(LaunchedGameSearch* search)
{
    // A command that has ended, before the game (one that handed it on), with it (the game
    // itself as the command) or within a pass after it (a shell or Proton around it): one more
    // look, for a copy the game started of itself as it ended (an update, a restart). Without
    // one the run ends with its one final line, not with a word of waiting first.
    if (WaitForSingleObject(search->command, kPassIntervalMs) != WAIT_TIMEOUT) {
        uint32_t id = scan_process_list_for_running_game();
        if (id != 0) {
            log_line(kWaitingAgain);
        }
        return id;
    }
    log_line(kWaitingAgain);
    return find_game_while_command_runs(search->command, 1);
}

}  // namespace

void launched_game_search_begin(LaunchedGameSearch* search, HANDLE command)
{
    search->command = command;
    search->found = 0;
}

uint32_t find_launched_game(LaunchedGameSearch* search)
{
    uint32_t id = 0;
    if (search->found == 0) {
        id = find_game_while_command_runs(search->command, 0);
        if (id == 0) {
            id = find_handed_on_game(search->command);
        }
    } else {
        id = find_game_again(search);
    }
    if (id != 0) {
        ++search->found;
    }
    return id;
}

// SPDX-License-Identifier: MIT
// The relay that stays: the stop, the wait for each game, the games followed one after another.
#include "driver/stay.h"

#include <string.h>

#include "common/format.h"
#include "common/limits.h"
#include "driver/follow.h"
#include "files/log.h"
#include "files/relay_claim.h"
#include "game/game_choice.h"
#include "ipc/connection.h"
#include "platform/platform.h"

namespace {

// How often the game is looked for while none runs: a card within 5 s of the game's start.
const DWORD kLookIntervalMs = 2000;

const char kWaiting[] = "Brightrelay waits for Kel_Nordvale.exe (--stay).";
const char kWaitingAgain[] = "Kel stopped; waiting for the next game.";

// ---- the stop ----------------------------------------------------------------------------------
// The console control handler notes what asked the program to end and sets the event that every
// wait of the stay includes. On Linux it runs in a signal's handler, on Windows on a thread of
// its own: it does nothing else. The event stays open until the program ends, since a handler
// cannot be taken back there and a late signal must find it.

const DWORD kNotStopped = 0xFFFFFFFFu;
const DWORD kWaitFailed = 0xFFFFFFFEu;
HANDLE g_stop = nullptr;
volatile DWORD g_stop_type = kNotStopped;

BOOL WINAPI note_stop(DWORD ctrl_type)
{
    if (g_stop_type == kNotStopped) {
        g_stop_type = ctrl_type;
    }
    SetEvent(g_stop);
    return TRUE;
}

// What ended the stay, for its final line. The POSIX layer raises these events for the signals
// named; the Windows program, a GUI program, gets none: a logoff or a shutdown ends it, and
// Discord clears the card when its pipe closes.
const char* stop_reason(DWORD ctrl_type)
{
    struct StopReason {
        DWORD ctrl_type;
        const char* words;
    };
    static const StopReason kStopReasons[] = {
        {CTRL_C_EVENT, "Stopped by SIGINT"},
        {CTRL_CLOSE_EVENT, "Stopped by SIGHUP"},
        {CTRL_SHUTDOWN_EVENT, "Stopped by SIGTERM"},
        {kWaitFailed, "Could not wait for the next game"},
    };
    for (const StopReason& reason : kStopReasons) {
        // cppcheck-suppress useStlAlgorithm
        if (reason.ctrl_type == ctrl_type) {
            return reason.words;
        }
    }
    return "Stopped";
}

// ---- the looks ---------------------------------------------------------------------------------
// Listing the processes is most of what a look costs (bench/NOTES.md), and a look may leave it out
// when no game can have joined the list since the last listing. A game joins it as a new process,
// or as one that renames itself or execs another program under the same id. Where the platform
// tells a mark that moves whenever a process or thread starts, a look lists only when
// - the mark has moved since the last look (a look that sees it move lists, so a mark that has
//   not moved since the last look has not moved since the last listing either), or
// - it moved less than kProcessNameYoungMs ago: a program started under wine renames itself in
//   place within its first moments, and a script execs the game at once; they are looked at
//   through the time in which the process list reads again the name of a process it has newly
//   listed, or
// - the last listing ended kProcessNameRefreshMs ago or more: a process that execs the game late
//   in its life, the one change the mark does not show, is seen that much later at most (the
//   process list reads again every name that old, by its own clock, read after ours).
// Where the platform cannot tell (Windows, where a listing is cheap), every look lists. Should the
// ids go round their whole range and come back to the same mark within a look, the periodic
// listing still finds what started.
// The periodic listing reads every name again, which among 500 processes costs more than all the
// other looks of its two minutes together: at once a minute the wait would cost over 1 s of CPU
// an hour, at once in two minutes about 0.6 s, the late exec seen that much later.

struct LookPace {
    int marked;          // the last look read a mark: the looks that follow may compare with it
    DWORD mark;
    DWORD moved_ms;      // when a look first read that mark (GetTickCount)
    DWORD listed_ms;     // when the last listing ended
};

// Whether this look lists the processes. The mark is read before the listing: a process that
// starts while the list is read moves it for the next look.
int look_lists(LookPace* pace)
{
    DWORD now = GetTickCount();
    DWORD mark = 0;
    int told = QueryProcessStartMark(&mark);
    if (!told || !pace->marked || mark != pace->mark) {
        pace->marked = told;
        pace->mark = mark;
        pace->moved_ms = now;
        return 1;
    }
    return now - pace->moved_ms < kProcessNameYoungMs || now - pace->listed_ms >= kProcessNameRefreshMs;
}

// ---- the games ---------------------------------------------------------------------------------

// The next game to follow: one look at once, then one per kLookIntervalMs, the pause a wait on
// the stop. A game that has ended but is still listed (the one just followed) is passed over, and
// so is *passed_over, a game that could not be opened, until a listing finds no game. 0 once the
// stay is stopped, or when the wait on the stop fails (it would not end otherwise).
uint32_t wait_for_a_game(LookPace* pace, uint32_t* passed_over)
{
    for (;;) {
        if (look_lists(pace)) {
            uint32_t id = scan_process_list_for_running_game();
            pace->listed_ms = GetTickCount();
            if (id != 0 && id != *passed_over) {
                return id;
            }
            if (id == 0) {
                *passed_over = 0;
            }
        }
        DWORD woken = WaitForSingleObject(g_stop, kLookIntervalMs);
        if (woken != WAIT_TIMEOUT) {
            if (woken != WAIT_OBJECT_0 && g_stop_type == kNotStopped) {
                g_stop_type = kWaitFailed;
            }
            return 0;
        }
    }
}

// The part of the command line --stay cannot go with, or null.
const char* cannot_go_with(const CommandLine* line)
{
    if (line->pid_option) {
        return "--pid";
    }
    return line->separator != nullptr ? "a command after --" : nullptr;
}

}  // namespace

int brightrelay_stay(const CommandLine* line)
{
    const char* other = cannot_go_with(line);
    if (other != nullptr) {
        char message[kLogLineCapacity];
        format_bounded(message, sizeof message, "--stay cannot go with %s (a relay that stays finds each game itself)",
                       other);
        log_run_end(message);
        return 2;
    }
    RelayClaim claim;
    if (!relay_claim_take(&claim, FOLDER_CLAIM_STAYS, "this one ends.")) {
        return 0;
    }
    // Without the event (it cannot be made), the signals keep their own action, and the first
    // wait between looks fails and ends the run saying so.
    g_stop_type = kNotStopped;
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_stop != nullptr) {
        SetConsoleCtrlHandler(note_stop, TRUE);
    }
    log_line(kWaiting);

    IpcConnection connection;
    ipc_connection_init(&connection);
    uint32_t unopenable = 0;
    LookPace pace;
    memset(&pace, 0, sizeof pace);
    for (uint32_t process_id = wait_for_a_game(&pace, &unopenable); process_id != 0;
         process_id = wait_for_a_game(&pace, &unopenable)) {
        // Read for each game: a player who mends the file need not restart a relay that runs
        // for days.
        char application_id[kApplicationIdCapacity];
        GameFollow follow;
        follow.presence_on = load_presence_id(application_id);
        follow.application_id = application_id;
        follow.connection = &connection;
        follow.claim = &claim;
        follow.stop = g_stop;
        FollowEnd end = follow_game(process_id, &follow);
        if (end == kFollowStopped) {
            break;
        }
        // The mark was not read while the game ran: the looks after it begin afresh.
        pace.marked = 0;
        if (end == kFollowNotOpened) {
            char message[kLogLineCapacity];
            format_bounded(message, sizeof message,
                           "Could not open Kel_Nordvale.exe (process %lu); passed over while it runs.",
                           static_cast<unsigned long>(process_id));
            log_line(message);
            unopenable = process_id;
            continue;
        }
        log_line(kWaitingAgain);
    }
    log_run_end(stop_reason(g_stop_type));
    relay_claim_release(&claim);
    return 0;
}

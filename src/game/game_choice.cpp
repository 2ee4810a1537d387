// The choice of the game process: the scans of the process list, and in launch mode the search
// for the game while the command runs and after it ended.
#include "game/game_choice.h"

#include <string.h>

#include "files/log.h"
#include "platform/platform.h"

// The process list record is fixed by the platform; the 32-bit program walks it in this size.
static_assert(sizeof(void*) != 4 || sizeof(PROCESSENTRY32) == 296, "PROCESSENTRY32 of the 32-bit build");

namespace {

const char kGameImageName[] = "Kel_Nordvale.exe";
const char kWaitingAgain[] = "Kel stopped; waiting for it to start again while the command runs.";
const int kScanAttempts = 25;
const DWORD kScanIntervalMs = 200;

int ascii_lower(int c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// Compares whole names without regard to the case of ASCII letters.
int same_name_ignoring_case(const char* a, const char* b)
{
    while (*a != '\0' && ascii_lower(static_cast<unsigned char>(*a)) == ascii_lower(static_cast<unsigned char>(*b))) {
        ++a;
        ++b;
    }
    return *a == '\0' && *b == '\0';
}

// 1 when the listed process id has ended or is gone: a game that ended can stay in the process
// list for a moment (a list that has not caught up, a handle still open on it, a child not yet
// reaped). One that runs but may not be opened counts as a game: following it says it cannot
// be opened.
int listed_process_ended(uint32_t process_id)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
    if (process == nullptr) {
        return GetLastError() != ERROR_ACCESS_DENIED;
    }
    int ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// One walk over a snapshot of the process list: the id of the first process named image_name
// other than except_id (with pass_over_ended, the first that has not ended either), or 0.
uint32_t scan_for(const char* image_name, uint32_t except_id, int pass_over_ended)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    PROCESSENTRY32 entry;
    memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    uint32_t found = 0;
    BOOL more = Process32First(snapshot, &entry);
    while (more) {
        entry.szExeFile[sizeof entry.szExeFile - 1] = '\0';
        if (entry.th32ProcessID != except_id && same_name_ignoring_case(entry.szExeFile, image_name) &&
            !(pass_over_ended && listed_process_ended(entry.th32ProcessID))) {
            found = entry.th32ProcessID;
            break;
        }
        more = Process32Next(snapshot, &entry);
    }
    CloseHandle(snapshot);
    return found;
}

// The game by name; with pass_over_ended, only one that has not ended.
uint32_t scan_for_game(int pass_over_ended)
{
    return scan_for(kGameImageName, 0, pass_over_ended);
}

}  // namespace

uint32_t scan_process_list_once(void)
{
    return scan_for_game(0);
}

uint32_t scan_process_list_for(const char* image_name, uint32_t except_id)
{
    return scan_for(image_name, except_id, 0);
}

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
        uint32_t id = scan_for_game(pass_over_ended);
        if (id != 0) {
            return id;
        }
        if (WaitForSingleObject(command, kPassIntervalMs) != WAIT_TIMEOUT) {
            return scan_for_game(1);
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
        uint32_t id = scan_for_game(1);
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

// SPDX-License-Identifier: MIT
// The game process found in the process list, as the relay and the check both find it.
#include "game/game_choice.h"

#include <string.h>

#include "platform/platform.h"

// The process list record is fixed by the platform; the 32-bit program walks it in this size.
static_assert(sizeof(void*) != 4 || sizeof(PROCESSENTRY32) == 296, "PROCESSENTRY32 of the 32-bit build");

namespace {

const char kGameImageName[] = "Kel_Nordvale.exe";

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
// (with pass_over_ended, the first that has not ended either), or 0.
uint32_t scan_for(const char* image_name, int pass_over_ended)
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
        if (same_name_ignoring_case(entry.szExeFile, image_name) &&
            !(pass_over_ended && listed_process_ended(entry.th32ProcessID))) {
            found = entry.th32ProcessID;
            break;
        }
        more = Process32Next(snapshot, &entry);
    }
    CloseHandle(snapshot);
    return found;
}

}  // namespace

uint32_t scan_process_list_once(void)
{
    return scan_for(kGameImageName, 0);
}

uint32_t scan_process_list_for_running_game(void)
{
    return scan_for(kGameImageName, 1);
}

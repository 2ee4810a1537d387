// SPDX-License-Identifier: MIT
// The claim on a folder (folder_claim.h) on Windows: a named mutex and a small named shared
// memory, both named by the folder's identity.
//
// The folder opened as a folder (FILE_FLAG_BACKUP_SEMANTICS) gives its volume serial number
// and file index, which every spelling of its path shares (another case, an 8.3 name, a
// junction) and no other folder has. The mutex of that name is the claim: its holder owns it,
// and when the holder ends however it ends, the mutex is abandoned, which the next one to wait
// for it takes as free. The shared memory of that name holds the holder's record (its process
// id and state); it exists while its holder keeps it open, and others read it without taking
// anything. Both live in the session's namespace ("Local\"), as the Discord client the relay
// talks to does.
#include "platform/platform.h"
#include "platform/win32/win32_own.h"

namespace {

// The record in the shared memory.
struct ClaimRecord {
    DWORD process_id;
    DWORD state;
};

const DWORD kHolderRecordWaitMs = 1000;
const DWORD kHolderRecordStepMs = 10;
const int kFolderCapacity = 1024;  // UTF-16 units of the folder's path
const int kNameCapacity = 64;

// The claim this process holds (one at most). A mutex is owned again by the thread that owns it
// already: while one is held, a second claim is told held by this process instead.
HANDLE g_mutex = nullptr;
HANDLE g_mapping = nullptr;
volatile ClaimRecord* g_record = nullptr;

void append_text(WCHAR* name, int* length, const char* text)
{
    *length += win32_widen_ascii(text, '\0', name + *length);
}

void append_hex(WCHAR* name, int* length, DWORD value)
{
    for (int shift = 28; shift >= 0; shift -= 4) {
        name[(*length)++] = static_cast<WCHAR>("0123456789abcdef"[(value >> shift) & 0xFu]);
    }
}

// "Local\Brightrelay-<volume>-<index>" and its "-record" into mutex_name and record_name. 0 with
// the last error set when the folder cannot be opened or told apart.
int name_folder(LPCSTR folder, WCHAR* mutex_name, WCHAR* record_name)
{
    WCHAR wide[kFolderCapacity];
    if (folder == nullptr || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, folder, -1, wide, kFolderCapacity) <= 0) {
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!win32_file_identity(wide, FILE_FLAG_BACKUP_SEMANTICS, &information)) {
        return 0;
    }
    int length = 0;
    append_text(mutex_name, &length, "Local\\Brightrelay-");
    append_hex(mutex_name, &length, information.dwVolumeSerialNumber);
    append_text(mutex_name, &length, "-");
    append_hex(mutex_name, &length, information.nFileIndexHigh);
    append_hex(mutex_name, &length, information.nFileIndexLow);
    mutex_name[length] = 0;
    for (int at = 0; at <= length; ++at) {
        record_name[at] = mutex_name[at];
    }
    append_text(record_name, &length, "-record");
    record_name[length] = 0;
    return 1;
}

// The holder's record as it stands now; process_id 0 when there is none yet.
void read_record(const WCHAR* record_name, FOLDER_CLAIM* holder)
{
    holder->process_id = 0;
    holder->state = 0;
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, record_name);
    if (mapping == nullptr) {
        return;
    }
    const volatile ClaimRecord* record =
        static_cast<const volatile ClaimRecord*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(ClaimRecord)));
    if (record != nullptr) {
        holder->process_id = record->process_id;
        holder->state = record->state;
        UnmapViewOfFile(const_cast<const ClaimRecord*>(record));
    }
    CloseHandle(mapping);
}

}  // namespace

extern "C" HANDLE WINAPI ClaimFolder(LPCSTR folder, DWORD state, FOLDER_CLAIM* holder)
{
    FOLDER_CLAIM unused = {0, 0};
    FOLDER_CLAIM* told = holder != nullptr ? holder : &unused;
    told->process_id = 0;
    told->state = 0;
    if (g_mutex != nullptr) {
        told->process_id = GetCurrentProcessId();
        told->state = g_record->state;
        SetLastError(ERROR_ALREADY_EXISTS);
        return nullptr;
    }
    WCHAR mutex_name[kNameCapacity];
    WCHAR record_name[kNameCapacity];
    if (!name_folder(folder, mutex_name, record_name)) {
        return nullptr;
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name);
    if (mutex == nullptr) {
        return nullptr;
    }
    DWORD taken = WaitForSingleObject(mutex, 0);
    if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) {
        // The holder writes its record right after it took the mutex.
        for (DWORD waited_ms = 0; told->process_id == 0 && waited_ms < kHolderRecordWaitMs;
             waited_ms += kHolderRecordStepMs) {
            read_record(record_name, told);
            if (told->process_id == 0) {
                Sleep(kHolderRecordStepMs);
            }
        }
        CloseHandle(mutex);
        SetLastError(ERROR_ALREADY_EXISTS);
        return nullptr;
    }
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(ClaimRecord),
                                       record_name);
    volatile ClaimRecord* record =
        mapping != nullptr ? static_cast<volatile ClaimRecord*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(ClaimRecord)))
                           : nullptr;
    if (record == nullptr) {
        DWORD error = GetLastError();
        if (mapping != nullptr) {
            CloseHandle(mapping);
        }
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        SetLastError(error);
        return nullptr;
    }
    // The state before the process id, which tells a reader that the record is whole.
    record->state = state;
    record->process_id = GetCurrentProcessId();
    g_mutex = mutex;
    g_mapping = mapping;
    g_record = record;
    return mutex;
}

extern "C" BOOL WINAPI SetFolderClaimState(HANDLE claim, DWORD state)
{
    if (claim == nullptr || claim != g_mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    g_record->state = state;
    return TRUE;
}

extern "C" void WINAPI ReleaseFolderClaim(HANDLE claim)
{
    if (claim == nullptr || claim != g_mutex) {
        return;
    }
    g_record->process_id = 0;
    UnmapViewOfFile(const_cast<ClaimRecord*>(g_record));
    CloseHandle(g_mapping);
    ReleaseMutex(g_mutex);
    CloseHandle(g_mutex);
    g_mutex = nullptr;
    g_mapping = nullptr;
    g_record = nullptr;
}

extern "C" BOOL WINAPI QueryFolderClaim(LPCSTR folder, FOLDER_CLAIM* holder)
{
    if (holder == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    holder->process_id = 0;
    holder->state = 0;
    WCHAR mutex_name[kNameCapacity];
    WCHAR record_name[kNameCapacity];
    if (!name_folder(folder, mutex_name, record_name)) {
        return FALSE;
    }
    read_record(record_name, holder);
    return TRUE;
}

// SPDX-License-Identifier: MIT
// The logon start on Windows: the value "Brightrelay" of the user's Run key, which Explorer
// starts at each logon of the user, and the switch Task Manager keeps for it.
//
// The registry functions are advapi32's. They are loaded at run time, so that the program's
// import table stays KERNEL32 and the C runtime; reg.exe would do the same with a console
// window's flash, a command line to quote, and an answer in the system's language to read.
// advapi32 is one of the system's known DLLs: LoadLibraryA takes it from the system folder,
// whatever lies beside the program. The calls that name a key and a value at once (Windows
// Vista and later) spare opening and closing keys.
#include "platform/platform.h"
#include "platform/win32/win32_own.h"

namespace {

// Where the logon start is kept, as a person reads it; the key's name is its part after "HKCU\"
// up to the comma.
const char kWhere[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run, value Brightrelay";
const int kRunKeyAt = 5;
// Task Manager's Startup tab: a value of the same name whose first byte is odd says "disabled";
// without one the command runs.
const char kSwitchKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
const WCHAR kValueName[] = L"Brightrelay";

// The keys' names as the registry takes them, made when the registry functions are loaded.
WCHAR g_run_key[sizeof kWhere];
WCHAR g_switch_key[sizeof kSwitchKey];

// A quoted program, a blank, its arguments, a terminator.
const int kCommandCapacity = LOGON_START_PROGRAM_CAPACITY + LOGON_START_ARGUMENTS_CAPACITY + 4;

typedef LONG(WINAPI* RegGetValueWCall)(HKEY, LPCWSTR, LPCWSTR, DWORD, LPDWORD, PVOID, LPDWORD);
typedef LONG(WINAPI* RegSetKeyValueWCall)(HKEY, LPCWSTR, LPCWSTR, DWORD, LPCVOID, DWORD);
typedef LONG(WINAPI* RegDeleteKeyValueWCall)(HKEY, LPCWSTR, LPCWSTR);

enum RegistryCall { kGetValue, kSetValue, kDeleteValue, kRegistryCalls };
FARPROC g_registry[kRegistryCalls];

// A loaded function as its own type (through the type that matches every function's).
template <typename Call>
Call registry(RegistryCall call)
{
    return reinterpret_cast<Call>(reinterpret_cast<void (*)(void)>(g_registry[call]));
}

RegGetValueWCall get_value(void)
{
    return registry<RegGetValueWCall>(kGetValue);
}

RegSetKeyValueWCall set_value(void)
{
    return registry<RegSetKeyValueWCall>(kSetValue);
}

RegDeleteKeyValueWCall delete_value(void)
{
    return registry<RegDeleteKeyValueWCall>(kDeleteValue);
}

// The registry functions, loaded once, and the keys' names. 0 with the last error set when the
// functions cannot be had.
__attribute__((noinline)) int load_registry(void)
{
    static const char* const kNames[kRegistryCalls] = {"RegGetValueW", "RegSetKeyValueW", "RegDeleteKeyValueW"};
    if (g_registry[kDeleteValue] != nullptr) {
        return 1;
    }
    win32_widen_ascii(kWhere + kRunKeyAt, ',', g_run_key);
    win32_widen_ascii(kSwitchKey, '\0', g_switch_key);
    HMODULE advapi = LoadLibraryA("advapi32.dll");
    for (int call = 0; advapi != nullptr && call < kRegistryCalls; ++call) {
        g_registry[call] = GetProcAddress(advapi, kNames[call]);
        if (g_registry[call] == nullptr) {
            return 0;
        }
    }
    return advapi != nullptr;
}

// The registry's answer as the call's result: TRUE, or FALSE with it as the last error.
BOOL answer(LONG result)
{
    SetLastError(static_cast<DWORD>(result));
    return result == ERROR_SUCCESS;
}

// 1 when path names a file on a drive ("X:\...") or a share, not one that a search would find.
bool is_full_path(const WCHAR* path)
{
    return (path[0] != L'\0' && path[1] == L':' && path[2] == L'\\') || (path[0] == L'\\' && path[1] == L'\\');
}

// What the program a logon start names is, by the file rather than its name: a path in another
// case or through another spelling (an 8.3 name, a link) is still this program.
void judge_program(const WCHAR* program, LOGON_START* start)
{
    start->program_kind = LOGON_PROGRAM_UNKNOWN;
    start->program_error = ERROR_BAD_PATHNAME;
    BY_HANDLE_FILE_INFORMATION named;
    if (!is_full_path(program)) {
        return;
    }
    // Opened as a file (no FILE_FLAG_BACKUP_SEMANTICS): a folder named as the program is refused
    // (ERROR_ACCESS_DENIED), and that refusal is what is told.
    if (!win32_file_identity(program, 0, &named)) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            start->program_kind = LOGON_PROGRAM_MISSING;
            error = 0;
        }
        start->program_error = error;
        return;
    }
    WCHAR own_path[kCommandCapacity];
    BY_HANDLE_FILE_INFORMATION own;
    // No path of its own, or one cut short, cannot be compared.
    if (GetModuleFileNameW(nullptr, own_path, kCommandCapacity) - 1 >= static_cast<DWORD>(kCommandCapacity - 1) ||
        !win32_file_identity(own_path, 0, &own)) {
        start->program_error = GetLastError();
        return;
    }
    bool same = named.dwVolumeSerialNumber == own.dwVolumeSerialNumber &&
                named.nFileIndexHigh == own.nFileIndexHigh && named.nFileIndexLow == own.nFileIndexLow;
    start->program_kind = same ? LOGON_PROGRAM_THIS : LOGON_PROGRAM_OTHER;
    start->program_error = 0;
}

// units of wide text as UTF-8 into out (capacity bytes), terminated, exactly or not at all.
int to_utf8(const WCHAR* wide, int units, char* out, int capacity)
{
    int length = units > 0 ? WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, units, out, capacity - 1,
                                                 nullptr, nullptr)
                           : 0;
    out[length] = '\0';
    return length > 0 || units == 0;
}

}  // namespace

extern "C" BOOL WINAPI SetLogonStart(LPCSTR program, LPCSTR arguments)
{
    // The program's path exactly, or an error: a best fit would start another file, or none.
    WCHAR command[kCommandCapacity];
    command[0] = L'"';
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, program, -1, command + 1,
                                     LOGON_START_PROGRAM_CAPACITY);
    if (length == 0 || !load_registry()) {
        return FALSE;
    }
    // length counts the opening quote and the path, the path's terminator not. The path holds no
    // quote: no Windows name does.
    command[length++] = L'"';
    command[length++] = L' ';
    for (const char* at = arguments; *at != '\0' && length < kCommandCapacity - 1; ++at) {
        command[length++] = static_cast<WCHAR>(static_cast<unsigned char>(*at));
    }
    command[length++] = L'\0';
    DWORD size = static_cast<DWORD>(length * sizeof(WCHAR));
    if (!answer(set_value()(HKEY_CURRENT_USER, g_run_key, kValueName, REG_SZ, command, size))) {
        return FALSE;
    }
    // Switched on: a switch that said "disabled" would keep the new command from running. What
    // fails here shows when the logon start is read back.
    delete_value()(HKEY_CURRENT_USER, g_switch_key, kValueName);
    return TRUE;
}

extern "C" BOOL WINAPI RemoveLogonStart(void)
{
    if (!load_registry()) {
        return FALSE;
    }
    delete_value()(HKEY_CURRENT_USER, g_switch_key, kValueName);
    // No Run key, or no value in it: nothing was set (ERROR_FILE_NOT_FOUND).
    return answer(delete_value()(HKEY_CURRENT_USER, g_run_key, kValueName));
}

extern "C" BOOL WINAPI QueryLogonStart(LOGON_START* start)
{
    ZeroMemory(start, sizeof *start);
    lstrcpynA(start->where, kWhere, LOGON_START_WHERE_CAPACITY);
    WCHAR command[kCommandCapacity];
    DWORD size = sizeof command;
    // A REG_EXPAND_SZ value comes expanded, as Explorer runs it; the string comes terminated.
    if (!load_registry() ||
        !answer(get_value()(HKEY_CURRENT_USER, g_run_key, kValueName, RRF_RT_REG_SZ, nullptr, command, &size))) {
        DWORD error = GetLastError();
        SetLastError(error == ERROR_MORE_DATA ? ERROR_INSUFFICIENT_BUFFER
                     : error == ERROR_UNSUPPORTED_TYPE ? ERROR_BAD_FORMAT
                                                       : error);
        return FALSE;
    }
    // The program is the first word, as Windows splits a command line's first word: to the
    // closing quote when it starts with one, else to the first blank.
    int units = lstrlenW(command);
    int quoted = command[0] == L'"' ? 1 : 0;
    int end = quoted;
    while (end < units && command[end] != (quoted ? L'"' : L' ')) {
        ++end;
    }
    int rest = end + (end < units ? quoted : 0);
    while (rest < units && command[rest] == L' ') {
        ++rest;
    }
    if (!to_utf8(command + quoted, end - quoted, start->program, LOGON_START_PROGRAM_CAPACITY) ||
        !to_utf8(command + rest, units - rest, start->arguments, LOGON_START_ARGUMENTS_CAPACITY)) {
        return FALSE;
    }
    command[end] = L'\0';
    judge_program(command + quoted, start);
    BYTE switch_data[16];
    size = sizeof switch_data;
    LONG result =
        get_value()(HKEY_CURRENT_USER, g_switch_key, kValueName, RRF_RT_REG_BINARY, nullptr, switch_data, &size);
    start->turned_off = result == ERROR_SUCCESS && size > 0 && (switch_data[0] & 1u) != 0;
    return TRUE;
}

// SPDX-License-Identifier: MIT
// The subset of the Win32 API that the system uses, declared for platforms other than Windows.
//
// Types keep their Win32 widths (DWORD is 32 bits here too, although unsigned long is 64 bits
// on Linux), constants keep their Win32 values, and the functions keep their Win32 contracts:
// results, handle values, GetLastError codes. Implemented over POSIX in src/platform/posix/.
#pragma once

#include <stdint.h>

#define WINAPI

typedef int BOOL;
typedef uint8_t BYTE;
typedef BYTE* LPBYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef int32_t LONG;
typedef uintptr_t ULONG_PTR;
typedef char CHAR;
typedef uint16_t WCHAR;  // a UTF-16 code unit, as on Windows
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWSTR;
typedef void* HANDLE;
typedef void* HMODULE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef char* LPSTR;
typedef const char* LPCSTR;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

#ifdef __cplusplus
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#else
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#endif

// Access rights, share modes, dispositions and attributes of CreateFileA and CreateFileW.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_APPEND_DATA 0x00000004u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

// Processes.
#define SYNCHRONIZE 0x00100000u
#define TH32CS_SNAPPROCESS 0x00000002u
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define INFINITE 0xFFFFFFFFu
#define WAIT_ABANDONED_0 0x00000080u
#define MAXIMUM_WAIT_OBJECTS 64u
#define STILL_ACTIVE 259u  // the exit code of a process that has not ended
#define CREATE_NO_WINDOW 0x08000000u  // CreateProcessW: a console program gets no console window

// Standard handles, consoles and text conversion.
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define ATTACH_PARENT_PROCESS ((DWORD)-1)
#define CP_ACP 0u  // the system's code page; on Linux that is UTF-8
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x00000008u  // MultiByteToWideChar: fail rather than replace
#define WC_ERR_INVALID_CHARS 0x00000080u  // WideCharToMultiByte: fail rather than replace

// Console control events: what a console program is told when it is asked to end. Here they
// stand for the signals that ask a program to end (see SetConsoleCtrlHandler).
#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u
#define CTRL_CLOSE_EVENT 2u
#define CTRL_LOGOFF_EVENT 5u
#define CTRL_SHUTDOWN_EVENT 6u

// The GetLastError codes that the POSIX layer reports.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_BAD_FORMAT 11u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_WRITE_PROTECT 19u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_HANDLE_DISK_FULL 39u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_NO_PROC_SLOTS 89u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_BAD_PATHNAME 161u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_BAD_EXE_FORMAT 193u
#define ERROR_ENVVAR_NOT_FOUND 203u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_PIPE_BUSY 231u
#define ERROR_NO_DATA 232u
#define ERROR_NO_UNICODE_TRANSLATION 1113u

typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *LPFILETIME;

typedef struct tagPROCESSENTRY32 {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    CHAR szExeFile[MAX_PATH];
} PROCESSENTRY32, *LPPROCESSENTRY32;

typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

#ifdef __cplusplus
extern "C" {
#endif

// Files, folders and pipes. Backslashes in paths are separators; the pipe names
// "\\.\pipe\discord-ipc-N" open the Discord desktop client's Unix domain socket. A Linux name is
// bytes: the wide calls take it as MultiByteToWideChar gives it (see there), and CreateFileA as
// the bytes themselves.
HANDLE WINAPI CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE template_file);
HANDLE WINAPI CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE template_file);
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read,
                     LPOVERLAPPED overlapped);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written,
                      LPOVERLAPPED overlapped);
BOOL WINAPI PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD buffer_size, LPDWORD bytes_read,
                          LPDWORD total_bytes_avail, LPDWORD bytes_left_this_message);
BOOL WINAPI CloseHandle(HANDLE object);
BOOL WINAPI CreateDirectoryW(LPCWSTR path_name, LPSECURITY_ATTRIBUTES security_attributes);
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size);
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD error);

// Standard output and consoles. On Linux the standard output is descriptor 1 and there are no
// consoles to attach to: AttachConsole, GetConsoleMode and WriteConsoleW fail.
HANDLE WINAPI GetStdHandle(DWORD std_handle);
BOOL WINAPI AttachConsole(DWORD process_id);
BOOL WINAPI GetConsoleMode(HANDLE console, LPDWORD mode);
BOOL WINAPI WriteConsoleW(HANDLE console, const void* buffer, DWORD characters_to_write,
                          LPDWORD characters_written, LPVOID reserved);

// Asked to end. On Linux the handler is called for SIGINT (CTRL_C_EVENT), SIGHUP (CTRL_CLOSE_EVENT,
// the terminal closed) and SIGTERM (CTRL_SHUTDOWN_EVENT), each unless the program was started
// with it ignored, and it is called in the signal's handler: it may do only what is safe there
// (store a value, SetEvent). Only adding a handler is supported.
typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD ctrl_type);
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

// Time and pacing.
void WINAPI GetLocalTime(LPSYSTEMTIME system_time);
void WINAPI GetSystemTimeAsFileTime(LPFILETIME system_time_as_file_time);
DWORD WINAPI GetTickCount(void);
void WINAPI Sleep(DWORD milliseconds);

// Text.
LPSTR WINAPI lstrcpynA(LPSTR string1, LPCSTR string2, int max_length);
// UTF-8 (CP_UTF8, and CP_ACP, which is UTF-8 here) only. Without flags, as on Windows, an
// ill-formed sequence becomes U+FFFD, a lone surrogate too. The flags MB_ERR_INVALID_CHARS and
// WC_ERR_INVALID_CHARS, which on Windows make such text fail, here carry a Linux name, which is
// bytes, exactly: each byte that is no part of well-formed UTF-8 becomes the lone surrogate
// U+DC80 to U+DCFF and back (a lone surrogate outside those fails, ERROR_NO_UNICODE_TRANSLATION).
int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi_byte, int multi_byte_count,
                               LPWSTR wide, int wide_count);
int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_count, LPSTR multi_byte,
                               int multi_byte_count, LPCSTR default_char, BOOL* used_default_char);

// Processes.
HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);
BOOL WINAPI Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry);
BOOL WINAPI Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry);
HANDLE WINAPI OpenProcess(DWORD desired_access, BOOL inherit_handle, DWORD process_id);
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Any one of the handles (wait_all FALSE only): processes opened by OpenProcess and events. A
// program started by CreateProcessW is waited for alone, with WaitForSingleObject.
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);
// Events: manual-reset ones without a name only, set once and never reset (SetEvent may be
// called in a signal's handler).
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES event_attributes, BOOL manual_reset, BOOL initial_state,
                           LPCWSTR name);
BOOL WINAPI SetEvent(HANDLE event);
// Starts the program named by the first word of command_line (application_name null), with
// the words after it as its arguments, split as the Microsoft C runtime splits them; the words
// are the bytes WideCharToMultiByte gives with WC_ERR_INVALID_CHARS.
BOOL WINAPI CreateProcessW(LPCWSTR application_name, LPWSTR command_line,
                           LPSECURITY_ATTRIBUTES process_attributes,
                           LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                           DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                           LPSTARTUPINFOW startup_info,
                           LPPROCESS_INFORMATION process_information);
BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
DWORD WINAPI GetCurrentProcessId(void);

#ifdef __cplusplus
}
#endif

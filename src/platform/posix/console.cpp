// SPDX-License-Identifier: MIT
// The standard output and the consoles: GetStdHandle, AttachConsole, GetConsoleMode,
// WriteConsoleW.
//
// Linux has no consoles in Windows' sense: a program's output is descriptor 1, whatever it leads
// to (a terminal, a pipe, a file), and it is written with WriteFile like any file. So there is
// never a console to attach to or to write UTF-16 to; those calls fail as they do on Windows for
// a handle that is no console.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/posix/posix_internal.h"

HANDLE WINAPI GetStdHandle(DWORD std_handle)
{
    if (std_handle != STD_OUTPUT_HANDLE) {
        posix_set_last_error(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    if (fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        return nullptr;  // started without one, as a Windows program may be
    }
    // As on Windows, writing to a pipe whose reader has gone fails (ERROR_NO_DATA) instead of
    // ending the program. Only the modes that answer on the standard output take it; the relay
    // itself never does, so what it starts does not inherit the ignored signal.
    signal(SIGPIPE, SIG_IGN);
    return posix_handle_make(STDOUT_FILENO, kPosixHandleFile);
}

BOOL WINAPI AttachConsole(DWORD process_id)
{
    (void)process_id;
    posix_set_last_error(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL WINAPI GetConsoleMode(HANDLE console, LPDWORD mode)
{
    (void)console;
    if (mode != nullptr) {
        *mode = 0;
    }
    posix_set_last_error(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL WINAPI WriteConsoleW(HANDLE console, const void* buffer, DWORD characters_to_write,
                          LPDWORD characters_written, LPVOID reserved)
{
    (void)console;
    (void)buffer;
    (void)characters_to_write;
    (void)reserved;
    if (characters_written != nullptr) {
        *characters_written = 0;
    }
    posix_set_last_error(ERROR_INVALID_HANDLE);
    return FALSE;
}

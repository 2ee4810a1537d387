// SPDX-License-Identifier: MIT
// QueryPipePlaces on Windows: a pipe name is the pipe itself, with no search behind it; what is
// there is found by opening it as a client does.
#include "platform/platform.h"

extern "C" DWORD WINAPI QueryPipePlaces(LPCSTR pipe_name, PIPE_PLACE* places, DWORD count)
{
    if (pipe_name == nullptr) {
        return 0;
    }
    HANDLE pipe = CreateFileA(pipe_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD error = pipe == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (pipe != INVALID_HANDLE_VALUE) {
        CloseHandle(pipe);
    }
    if (count > 0 && places != nullptr) {
        lstrcpynA(places[0].where, pipe_name, MAX_PATH);
        places[0].outcome = PipePlaceOfOpenError(error);
        places[0].error = places[0].outcome == PIPE_PLACE_FAILED ? error : 0;
    }
    return 1;
}

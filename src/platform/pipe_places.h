// SPDX-License-Identifier: MIT
// The one platform call that Win32 does not have: where a pipe name leads.
//
// On Windows a pipe name is the pipe itself. Elsewhere a Discord pipe name stands for a Unix
// socket that the POSIX layer searches for in several folders (the runtime folder, the
// temporary folders, the sandboxed clients' folders), and CreateFileA opens the first one that
// accepts; what it passed over on the way is not seen in its result. This call tells, for one
// pipe name, every place that search tries, in its order, and what is found there, so that a
// person can be shown why Discord was or was not reached. It connects to each place that is
// served and closes again at once, sending nothing; nothing else depends on it.
#pragma once

// What a place holds.
#define PIPE_PLACE_ABSENT 0u      // no socket there (the folder or the socket does not exist)
#define PIPE_PLACE_ACCEPTED 1u    // served by this user's program: CreateFileA opens the first such
#define PIPE_PLACE_BUSY 2u        // served, but its queue of waiting connections is full
#define PIPE_PLACE_DENIED 3u      // there, but this user may not connect to it
#define PIPE_PLACE_OTHER_USER 4u  // served by another user's program: passed over
#define PIPE_PLACE_NO_SERVER 5u   // a socket file that nothing serves (left by a program that ended)
#define PIPE_PLACE_FAILED 6u      // anything else: error holds the Win32 error code

typedef struct _PIPE_PLACE {
    CHAR where[MAX_PATH];  // the socket's path
    DWORD outcome;         // PIPE_PLACE_...
    DWORD error;           // PIPE_PLACE_FAILED: the Win32 error code; else 0
} PIPE_PLACE;

#ifdef __cplusplus
extern "C" {
#endif

// Fills up to count places for pipe_name, in the order CreateFileA tries them, and returns how
// many there are (places past count are counted, not filled). On Windows a pipe name is its own
// and only place: one place, where is the pipe name itself, found by opening the pipe as a
// client opens it (read and write, an existing pipe) and closing it again. 0 for a name that is
// no pipe's (elsewhere: any name that is not a Discord pipe's).
DWORD WINAPI QueryPipePlaces(LPCSTR pipe_name, PIPE_PLACE* places, DWORD count);

#ifdef __cplusplus
}
#endif

// What a place holds by the Win32 error of a client's open of it (ERROR_SUCCESS: it opened).
static inline DWORD PipePlaceOfOpenError(DWORD error)
{
    switch (error) {
    case ERROR_SUCCESS:
        return PIPE_PLACE_ACCEPTED;
    case ERROR_FILE_NOT_FOUND:
        return PIPE_PLACE_ABSENT;
    case ERROR_ACCESS_DENIED:
        return PIPE_PLACE_DENIED;
    case ERROR_PIPE_BUSY:
        return PIPE_PLACE_BUSY;
    default:
        return PIPE_PLACE_FAILED;
    }
}

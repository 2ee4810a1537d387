// SPDX-License-Identifier: MIT
// Events: CreateEventW and SetEvent over an eventfd, which the waits poll (process_wait.cpp).
#include <errno.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/posix/posix_internal.h"

// Only what the system uses: a manual-reset event without a name. Nothing ever reads the
// eventfd, so once set it stays readable to every wait, as a manual-reset event stays signalled.
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES event_attributes, BOOL manual_reset, BOOL initial_state,
                           LPCWSTR name)
{
    (void)event_attributes;
    if (!manual_reset || name != nullptr) {
        posix_set_last_error(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int fd = eventfd(initial_state ? 1u : 0u, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        posix_set_last_error_from_errno(kPosixCallOther);
        return nullptr;
    }
    return posix_handle_make(fd, kPosixHandleEvent);
}

// Async-signal-safe, as the handler of SetConsoleCtrlHandler calls it in a signal's handler:
// one write, and the last error only when it fails.
BOOL WINAPI SetEvent(HANDLE event)
{
    int fd = posix_handle_fd(event, kPosixHandleEvent);
    if (fd < 0) {
        posix_set_last_error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    uint64_t one = 1;
    ssize_t written;
    do {
        written = write(fd, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
    // A counter that cannot take one more is still set.
    if (written < 0 && errno != EAGAIN) {
        posix_set_last_error_from_errno(kPosixCallWrite);
        return FALSE;
    }
    return TRUE;
}

// SPDX-License-Identifier: MIT
/* Stands in for pidfd_open under valgrind, which (3.19) does not know that system call.
 *
 * Preloaded only into the valgrind runs of the benchmark. When the real call reports ENOSYS
 * and BENCH_GAME_FD names a descriptor, the result is a copy of that descriptor: the read end
 * of a pipe whose only write end the stand-in game holds. Like a pidfd, it becomes readable
 * (POLLHUP) when the game ends, so the program's zero-time wait test behaves as it does
 * natively, with one poll() per pass. Every other system call passes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

long syscall(long number, ...)
{
    va_list args;
    va_start(args, number);
    long a1 = va_arg(args, long), a2 = va_arg(args, long), a3 = va_arg(args, long);
    long a4 = va_arg(args, long), a5 = va_arg(args, long), a6 = va_arg(args, long);
    va_end(args);
    typedef long (*SyscallFunction)(long, ...);
    static SyscallFunction real = NULL;
    if (real == NULL) {
        real = (SyscallFunction)dlsym(RTLD_NEXT, "syscall");
    }
    long result = real(number, a1, a2, a3, a4, a5, a6);
    if (number == SYS_pidfd_open && result < 0 && errno == ENOSYS) {
        const char* fd_text = getenv("BENCH_GAME_FD");
        if (fd_text != NULL && fd_text[0] != '\0') {
            result = fcntl(atoi(fd_text), F_DUPFD_CLOEXEC, 3);
        }
    }
    return result;
}

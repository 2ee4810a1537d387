// SPDX-License-Identifier: MIT
/* The floor of a look for the game on this machine: the process listing read whole, as a look
 * must read it to see every process (open /proc, getdents64 until its end, close), then the
 * 2000 ms wait that ends the look, with no other work: no process's name read, nothing kept. Its
 * CPU time, measured in the same window as the waiting program's, is what a look that lists the
 * processes every 2 s cannot go below on this machine. Usage: look_floor */
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(void)
{
    static char records[32768];
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        return 1;
    }
    for (;;) {
        int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            while (syscall(SYS_getdents64, fd, records, sizeof records) > 0) {
            }
            close(fd);
        }
        /* Nothing writes to the pipe: the wait runs its whole time-out, as the wait on the stop. */
        struct pollfd watch = {pipe_ends[0], POLLIN, 0};
        poll(&watch, 1, 2000);
    }
}

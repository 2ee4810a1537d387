// SPDX-License-Identifier: MIT
/* The floor of a pass on this machine: the six system calls a pass cannot do without (the
 * peek, the data folder creation, open, read and close of the status file, and the 2000 ms wait
 * on the game that ends the pass), with no other work. Its CPU time, measured in the same window
 * as the program's, is what the program cannot go below on this machine.
 * Usage: pass_floor FOLDER STATUS_FILE */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        return 2;
    }
    int sockets[2];
    int pipe_ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0 || pipe(pipe_ends) != 0) {
        return 1;
    }
    char buffer[2048];
    for (;;) {
        recv(sockets[0], buffer, 1, MSG_PEEK | MSG_DONTWAIT);
        mkdir(argv[1], 0755);
        int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (read(fd, buffer, sizeof buffer - 1) < 0) {
                buffer[0] = 0;
            }
            close(fd);
        }
        /* Nothing writes to the pipe: the wait always runs its whole time-out, as a wait on a
         * game that keeps running does. */
        struct pollfd watch = {pipe_ends[0], POLLIN, 0};
        poll(&watch, 1, 2000);
    }
}

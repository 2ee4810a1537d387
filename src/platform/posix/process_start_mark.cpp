// SPDX-License-Identifier: MIT
// QueryProcessStartMark over /proc: the last process id the kernel handed out, the last field of
// /proc/loadavg.
//
// The kernel fills /proc/loadavg for the PID namespace of the process that reads it, while /proc
// lists the processes of the namespace its procfs was mounted for. Those are the same namespace
// as a rule, but not for a process put into a namespace of its own below the procfs's (unshare
// --pid without a procfs of its own): its /proc lists processes whose starts its mark never
// counts. Nor is /proc/loadavg always the procfs's own file: a container may have a file of
// another file system mounted over it (one that makes up its own figures). So the mark is told
// only when
// - /proc/loadavg lies on the same procfs as /proc/self/status (the same device), and
// - that procfs lists this process's own namespace: the NSpid line of /proc/self/status gives one
//   id (a procfs shows a process's ids from the procfs's own namespace down to the process's
//   namespace, one for each level).
// The second is read once for each procfs and process and kept; the device is compared at every
// call, so that a procfs mounted over /proc while the program runs is judged afresh. The process
// id is compared too: a child made by fork() in another namespace is another process.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_internal.h"
#include "platform/process_start_mark.h"

namespace {

// The procfs judged last: its device, the process that judged it, and whether it lists that
// process's own namespace.
struct ProcfsJudged {
    dev_t device;
    pid_t judged_by;  // 0: none judged yet
    int own;
};
ProcfsJudged g_judged = {0, 0, 0};

// Reads a small /proc file once (the kernel gives such a file whole to one read that has room for
// it): the count read, terminated in text, with the device it lies on; -1 when it cannot be read.
ssize_t posix_read_small_proc_file(const char* path, char* text, size_t capacity, dev_t* device)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat status;
    ssize_t count = -1;
    if (fstat(fd, &status) == 0) {
        do {
            count = read(fd, text, capacity - 1);
        } while (count < 0 && errno == EINTR);
    }
    close(fd);
    if (count < 0) {
        return -1;
    }
    text[count] = '\0';
    *device = status.st_dev;
    return count;
}

// The number of ids on the NSpid line of a process's status text; 0 when it has no such line, or
// the line is not whole in the text.
int posix_namespace_levels(const char* status)
{
    const char* line = strstr(status, "\nNSpid:");
    if (line == nullptr) {
        return 0;
    }
    int ids = 0;
    for (const char* at = line + sizeof "\nNSpid:" - 1;; ++at) {
        if (*at == '\n') {
            return ids;
        }
        if (*at >= '0' && *at <= '9') {
            ids += at[-1] == '\t' || at[-1] == ' ' || at[-1] == ':';
        } else if (*at != '\t' && *at != ' ') {
            return 0;  // the end of the text, or something other than ids
        }
    }
}

// 1 when the procfs on device lists this process's own namespace, 0 when it does not (or cannot be
// told so), -1 when that cannot be read now.
int posix_procfs_is_own(dev_t device)
{
    // Room for the lines before NSpid with a few hundred supplementary groups; with more, the
    // mark is not told.
    char status[2048];
    dev_t status_device;
    if (posix_read_small_proc_file("/proc/self/status", status, sizeof status, &status_device) < 0) {
        return -1;
    }
    return status_device == device && posix_namespace_levels(status) == 1;
}

// The last field of /proc/loadavg's text: "0.11 0.26 0.48 1/116 22520\n". 0 when it is not a number.
int posix_last_id(const char* text, DWORD* id)
{
    const char* end = text + strlen(text);
    while (end > text && (end[-1] == '\n' || end[-1] == ' ')) {
        --end;
    }
    const char* start = end;
    while (start > text && start[-1] >= '0' && start[-1] <= '9') {
        --start;
    }
    if (start == end || start == text || start[-1] != ' ' || end - start > 10) {
        return 0;
    }
    uint64_t value = 0;
    for (const char* digit = start; digit < end; ++digit) {
        value = value * 10u + (uint64_t)(*digit - '0');
    }
    if (value > 0xFFFFFFFFu) {
        return 0;
    }
    *id = (DWORD)value;
    return 1;
}

}  // namespace

extern "C" BOOL WINAPI QueryProcessStartMark(DWORD* mark)
{
    char text[128];
    dev_t device;
    if (mark == nullptr || posix_read_small_proc_file("/proc/loadavg", text, sizeof text, &device) <= 0) {
        return FALSE;
    }
    pid_t self = getpid();
    if (g_judged.judged_by != self || g_judged.device != device) {
        int own = posix_procfs_is_own(device);
        if (own < 0) {
            return FALSE;  // judged at the next call
        }
        g_judged.device = device;
        g_judged.judged_by = self;
        g_judged.own = own;
    }
    return g_judged.own && posix_last_id(text, mark) ? TRUE : FALSE;
}

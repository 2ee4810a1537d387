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
// - /proc/loadavg and /proc/self/status lie on the procfs that /proc is (the same device), and
// - that procfs lists this process's own namespace: the NSpid line of /proc/self/status gives one
//   id (a procfs shows a process's ids from the procfs's own namespace down to the process's
//   namespace, one for each level).
// That is judged once for each procfs and process, and /proc/loadavg is kept open from then on: a
// read of it from its start makes the kernel fill it afresh, one call. At every call /proc's
// device is compared with the judged one, so that a procfs mounted over /proc while the program
// runs is judged afresh; and the process id, since a child made by fork() in another namespace is
// another process.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_internal.h"
#include "platform/process_start_mark.h"

namespace {

// The procfs judged last: its device, the process that judged it, and its /proc/loadavg, kept
// open when the procfs lists that process's own namespace (the mark is told from it).
struct ProcfsJudged {
    dev_t device;
    pid_t judged_by;  // 0: none judged yet
    int loadavg;      // -1: the mark is not told for this procfs
};
ProcfsJudged g_judged = {0, 0, -1};

// Reads a small /proc file once from its start (the kernel gives such a file whole to one read
// that has room for it, and fills it afresh for a read from its start): the count read,
// terminated in text; -1 when it cannot be read.
ssize_t posix_read_small_proc_file(int fd, char* text, size_t capacity)
{
    ssize_t count;
    do {
        count = pread(fd, text, capacity - 1, 0);
    } while (count < 0 && errno == EINTR);
    if (count >= 0) {
        text[count] = '\0';
    }
    return count;
}

// Opens a /proc file for reading; -1 when it cannot be opened, or does not lie on device.
int posix_open_on(const char* path, dev_t device)
{
    int fd = posix_open(path, O_RDONLY);
    struct stat status;
    if (fd >= 0 && (fstat(fd, &status) != 0 || status.st_dev != device)) {
        close(fd);
        fd = -1;
    }
    return fd;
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

// Judges the procfs on device (/proc) for this process: g_judged filled, with /proc/loadavg open
// when the procfs lists this process's own namespace. 0 when that cannot be read now (judged again
// at the next call).
int posix_judge_procfs(dev_t device, pid_t self)
{
    if (g_judged.loadavg >= 0) {
        close(g_judged.loadavg);
        g_judged.loadavg = -1;
    }
    int status_fd = posix_open_on("/proc/self/status", device);
    if (status_fd < 0) {
        return 0;
    }
    // Room for the lines before NSpid with a few hundred supplementary groups; with more, the
    // mark is not told.
    char status[2048];
    ssize_t count = posix_read_small_proc_file(status_fd, status, sizeof status);
    close(status_fd);
    if (count < 0) {
        return 0;
    }
    g_judged.device = device;
    g_judged.judged_by = self;
    if (posix_namespace_levels(status) == 1) {
        // Not the procfs's own file (another file system's over it): never told for this procfs.
        g_judged.loadavg = posix_open_on("/proc/loadavg", device);
    }
    return 1;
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
    struct stat proc;
    if (mark == nullptr || stat("/proc", &proc) != 0) {
        return FALSE;
    }
    pid_t self = getpid();
    if ((g_judged.judged_by != self || g_judged.device != proc.st_dev) && !posix_judge_procfs(proc.st_dev, self)) {
        return FALSE;
    }
    char text[128];
    if (g_judged.loadavg < 0 || posix_read_small_proc_file(g_judged.loadavg, text, sizeof text) <= 0) {
        return FALSE;
    }
    return posix_last_id(text, mark) ? TRUE : FALSE;
}

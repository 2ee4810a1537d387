// SPDX-License-Identifier: MIT
// The process list: CreateToolhelp32Snapshot, Process32First and Process32Next over /proc.
//
// The "snapshot" is the /proc directory itself, walked live: a process started during the walk
// may or may not be listed, and one that ended is skipped. The walk allocates nothing: the
// listing is read with getdents64 into a buffer of its own (opendir would malloc its own), as
// much of it per call as fits, so that a few hundred processes take one or two calls.
//
// A process's name is the file name of its first argument (/proc/<pid>/cmdline), which costs
// three calls to read. A walk every two seconds over hundreds of processes would spend most of
// its time there, so the names of the last full walk are kept, each with the inode of its
// /proc/<pid> folder (the listing gives it for nothing), and a name is read again only where it
// may have changed:
// - a pid not listed before, or listed with another inode: a new process (the inode of a
//   /proc/<pid> folder stays while its process lives; a pid used again gets a new one);
// - a process young by this list (first listed less than kProcessNameYoungMs ago): a program
//   started under wine renames itself in place (its arguments and its command name) within its
//   first moments, and a shell script that execs the game does so at once, both keeping the pid;
// - every kProcessNameRefreshMs for each process, for one that execs another program later in
//   its life (the one change the rules above do not see: its name is seen that much later at
//   most);
// - a name longer than the list keeps, every time.
// Windows names a process by its image, which never changes; this keeps to that where Linux
// names can change, at a fraction of the cost (bench/NOTES.md has the figures).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/posix_internal.h"
#include "platform/process_start_mark.h"

namespace {

const size_t kKnownCapacity = 4096;  // processes whose names are kept; the rest are read each time
const size_t kKnownNameCapacity = 24;

struct KnownName {
    DWORD pid;
    uint32_t first_listed_ms;  // low 32 bits of the monotonic clock; compared by difference
    uint32_t read_ms;
    uint32_t long_name;        // the name is longer than name holds: read every time
    uint64_t inode;
    char name[kKnownNameCapacity];
};

// The names of the last full walk (in the order listed, which is by pid) and those of the walk
// under way, which take their place when it reaches the end.
KnownName g_known[2][kKnownCapacity];
size_t g_known_count[2] = {0, 0};
int g_kept = 0;          // which of the two is the last full walk's
size_t g_kept_at = 0;    // the walk's place in it: the kept names of lower pids are passed
bool g_gathering = false;  // a walk from its first entry, whose names are gathered
uint32_t g_walk_ms = 0;    // when that walk began (low 32 bits of the monotonic clock)

// The listing of the snapshot walked last. Another snapshot's walk takes it over: the directory
// position of the one it leaves is set back to just after its last entry taken.
struct Listing {
    int fd;
    long filled;
    long at;
    int64_t after_last;  // directory position after the last entry taken
};
alignas(8) char g_records[32768];
Listing g_listing = {-1, 0, 0, 0};

// The pid an entry of /proc names, or 0 when the name is not all digits.
DWORD posix_pid_of(const char* name)
{
    DWORD pid = 0;
    if (name[0] == '\0') {
        return 0;
    }
    for (const char* digit = name; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9' || pid > 0x7FFFFFFFu / 10u) {
            return 0;
        }
        pid = pid * 10u + (DWORD)(*digit - '0');
    }
    return pid;
}

// Reads /proc/<pid>/<file> once into buffer; the count read, or -1 when it cannot be opened
// or read (the process has gone, or is not ours to look at).
ssize_t posix_read_proc_file(DWORD pid, const char* file, char* buffer, size_t capacity)
{
    char path[48];
    // "/proc/" + at most 10 digits + "/" + the file name; the names used are short.
    size_t length = 0;
    const char prefix[] = "/proc/";
    memcpy(path, prefix, sizeof prefix - 1);
    length = sizeof prefix - 1;
    char digits[12];
    size_t digit_count = 0;
    for (DWORD rest = pid; rest > 0 || digit_count == 0; rest /= 10u) {
        digits[digit_count++] = (char)('0' + rest % 10u);
    }
    while (digit_count > 0) {
        path[length++] = digits[--digit_count];
    }
    path[length++] = '/';
    size_t file_length = strlen(file);
    if (length + file_length + 1 > sizeof path) {
        return -1;
    }
    memcpy(path + length, file, file_length + 1);

    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    ssize_t count;
    do {
        count = read(fd, buffer, capacity);
    } while (count < 0 && errno == EINTR);
    close(fd);
    return count;
}

// The file name part of a path, after its last slash or backslash: a game run by Wine has a
// Windows path as its first argument.
const char* posix_file_name_part(const char* path)
{
    const char* name = path;
    for (const char* at = path; *at != '\0'; ++at) {
        if (*at == '/' || *at == '\\') {
            name = at + 1;
        }
    }
    return name;
}

// The executable name of a process: the file name of its first argument, or, when it has no
// arguments (a kernel thread, a zombie), the command name the kernel keeps. 0 when it has gone.
int posix_process_name(DWORD pid, char* name, size_t capacity)
{
    char text[1024];
    ssize_t count = posix_read_proc_file(pid, "cmdline", text, sizeof text - 1);
    if (count > 0) {
        text[count] = '\0';  // the first argument ends at its own NUL, if it is shorter
    } else {
        count = posix_read_proc_file(pid, "comm", text, sizeof text - 1);
        if (count < 0) {
            return 0;
        }
        text[count] = '\0';
        char* line_end = strchr(text, '\n');
        if (line_end != nullptr) {
            *line_end = '\0';
        }
    }
    lstrcpynA(name, posix_file_name_part(text), (int)capacity);
    return 1;
}

// The kept name of pid when it is still good by the rules above; null when it must be read.
const KnownName* posix_kept_name(DWORD pid, uint64_t inode)
{
    const KnownName* kept = g_known[g_kept];
    size_t count = g_known_count[g_kept];
    while (g_kept_at < count && kept[g_kept_at].pid < pid) {
        ++g_kept_at;
    }
    if (g_kept_at == count || kept[g_kept_at].pid != pid || kept[g_kept_at].inode != inode) {
        return nullptr;
    }
    return &kept[g_kept_at];
}

// The process's name into entry, from the kept names or read now; 0 when it has gone. Noted in
// the walk's own list when the walk gathers names.
int posix_name_process(DWORD pid, uint64_t inode, PROCESSENTRY32* entry)
{
    uint32_t now_ms = g_walk_ms;
    const KnownName* kept = posix_kept_name(pid, inode);
    uint32_t first_listed_ms = kept != nullptr ? kept->first_listed_ms : now_ms;
    bool young = now_ms - first_listed_ms < kProcessNameYoungMs;
    bool fresh = kept != nullptr && !kept->long_name && now_ms - kept->read_ms < kProcessNameRefreshMs;
    uint32_t read_ms = now_ms;
    if (fresh && !young) {
        memcpy(entry->szExeFile, kept->name, kKnownNameCapacity);
        read_ms = kept->read_ms;
    } else if (!posix_process_name(pid, entry->szExeFile, sizeof entry->szExeFile)) {
        return 0;
    }
    size_t& gathered = g_known_count[1 - g_kept];
    if (g_gathering && gathered < kKnownCapacity) {
        KnownName& known = g_known[1 - g_kept][gathered++];
        known.pid = pid;
        known.inode = inode;
        known.first_listed_ms = first_listed_ms;
        known.read_ms = read_ms;
        known.long_name = strlen(entry->szExeFile) >= kKnownNameCapacity;
        memcpy(known.name, entry->szExeFile, kKnownNameCapacity);
    }
    return 1;
}

// Makes fd's listing the one walked, from position; the listing it takes over is set back to
// just after its last entry taken (the rest of its buffer is read again when it is walked on).
void posix_take_listing(int fd, int64_t position)
{
    if (g_listing.fd == fd) {
        return;
    }
    if (g_listing.fd >= 0 && g_listing.at < g_listing.filled) {
        lseek(g_listing.fd, (off_t)g_listing.after_last, SEEK_SET);
    }
    g_listing.fd = fd;
    g_listing.filled = 0;
    g_listing.at = 0;
    g_listing.after_last = position;
}

// The next process from the listing, or 0 at the end of the list (or when it cannot be read).
int posix_next_process(int fd, PROCESSENTRY32* entry)
{
    for (;;) {
        if (g_listing.at >= g_listing.filled) {
            long length;
            do {
                length = syscall(SYS_getdents64, fd, g_records, sizeof g_records);
            } while (length < 0 && errno == EINTR);
            if (length < 0) {
                posix_set_last_error_from_errno(kPosixCallRead);
                return 0;
            }
            if (length == 0) {
                // A full walk's names take the place of the last ones.
                if (g_gathering) {
                    g_kept = 1 - g_kept;
                    g_gathering = false;
                }
                posix_set_last_error(ERROR_NO_MORE_FILES);
                return 0;
            }
            g_listing.filled = length;
            g_listing.at = 0;
        }
        const char* record = g_records + g_listing.at;
        unsigned short record_length;
        int64_t next_offset;
        uint64_t inode;
        memcpy(&record_length, record + offsetof(struct dirent64, d_reclen), sizeof record_length);
        memcpy(&next_offset, record + offsetof(struct dirent64, d_off), sizeof next_offset);
        memcpy(&inode, record + offsetof(struct dirent64, d_ino), sizeof inode);
        g_listing.at += record_length;
        g_listing.after_last = next_offset;
        DWORD pid = posix_pid_of(record + offsetof(struct dirent64, d_name));
        // Gone between the listing and the read: passed over.
        if (pid == 0 || !posix_name_process(pid, inode, entry)) {
            continue;
        }
        entry->cntUsage = 0;
        entry->th32ProcessID = pid;
        entry->th32DefaultHeapID = 0;
        entry->th32ModuleID = 0;
        entry->cntThreads = 0;
        // Left 0: nothing here uses it, and reading it would double the calls per entry.
        entry->th32ParentProcessID = 0;
        entry->pcPriClassBase = 0;
        entry->dwFlags = 0;
        return 1;
    }
}

int posix_snapshot_fd(HANDLE snapshot, const PROCESSENTRY32* entry)
{
    int fd = posix_handle_fd(snapshot, kPosixHandleSnapshot);
    if (fd < 0) {
        posix_set_last_error(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (entry == nullptr || entry->dwSize < sizeof(PROCESSENTRY32)) {
        posix_set_last_error(ERROR_INSUFFICIENT_BUFFER);
        return -1;
    }
    return fd;
}

}  // namespace

HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD process_id)
{
    (void)process_id;  // only used with module snapshots, which are not supported
    if (flags != TH32CS_SNAPPROCESS) {
        posix_set_last_error(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        posix_set_last_error_from_errno(kPosixCallOpen);
        return INVALID_HANDLE_VALUE;
    }
    posix_take_listing(fd, 0);
    return posix_handle_make(fd, kPosixHandleSnapshot);
}

void posix_forget_snapshot(int fd)
{
    if (g_listing.fd == fd) {
        g_listing.fd = -1;
    }
}

BOOL WINAPI Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry)
{
    int fd = posix_snapshot_fd(snapshot, entry);
    if (fd < 0) {
        return FALSE;
    }
    // A new snapshot's listing stands at its start already.
    bool at_start = g_listing.fd == fd && g_listing.filled == 0 && g_listing.after_last == 0;
    if (!at_start) {
        posix_take_listing(fd, 0);
        if (lseek(fd, 0, SEEK_SET) < 0) {
            posix_set_last_error_from_errno(kPosixCallOther);
            return FALSE;
        }
        g_listing.filled = 0;
        g_listing.at = 0;
        g_listing.after_last = 0;
    }
    // A walk from the start gathers the names it sees, for the next.
    g_known_count[1 - g_kept] = 0;
    g_kept_at = 0;
    g_gathering = true;
    g_walk_ms = (uint32_t)posix_monotonic_ms();
    return posix_next_process(fd, entry) ? TRUE : FALSE;
}

BOOL WINAPI Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry)
{
    int fd = posix_snapshot_fd(snapshot, entry);
    if (fd < 0) {
        return FALSE;
    }
    if (g_listing.fd != fd) {
        posix_take_listing(fd, lseek(fd, 0, SEEK_CUR));
    }
    return posix_next_process(fd, entry) ? TRUE : FALSE;
}

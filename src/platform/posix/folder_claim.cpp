// SPDX-License-Identifier: MIT
// The claim on a folder (folder_claim.h) over locks of the folder itself.
//
// The holder opens the folder for reading and takes an exclusive flock on it: that is the
// claim. A lock belongs to the folder (its inode), so every path that leads there, a symbolic
// link or a bind mount, meets the same one; it needs no right to write; and the kernel drops it
// however the holder ends. An flock cannot say who holds it, so the holder also read-locks a
// few bytes of the same descriptor with fcntl, as name tags: F_GETLK on a byte tells another
// process the pid of the one holding it (byte 0: the holder; byte 1: it shows a game; byte 2:
// it stays). Reading them takes nothing, so the check reads the claim without ever holding it.
//
// fcntl locks belong to the process and the inode, not to the descriptor: closing any other
// descriptor of the claimed folder in the holder drops every tag it has there. So this process
// never opens a folder it holds the claim on again (see posix_held_here).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_internal.h"
#include "platform/folder_claim.h"

namespace {

const off_t kHolderByte = 0;
const off_t kShowingByte = 1;
const off_t kStaysByte = 2;
// How long a process that finds the claim held waits for the holder's tag: the holder tags the
// folder right after it took the claim.
const DWORD kHolderTagWaitMs = 1000;
const DWORD kHolderTagStepMs = 10;

// The claim this process holds, if any.
struct HeldClaim {
    int fd;
    dev_t device;
    ino_t inode;
    DWORD state;
};
HeldClaim g_held = {-1, 0, 0, 0};

int posix_tag(int fd, off_t byte, bool on)
{
    struct flock lock;
    lock.l_type = on ? F_RDLCK : F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    lock.l_pid = 0;
    return fcntl(fd, F_SETLK, &lock) == 0;
}

// The pid of the process that tagged byte, or 0 when none has.
DWORD posix_tagged_by(int fd, off_t byte)
{
    struct flock lock;
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    lock.l_pid = 0;
    if (fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK || lock.l_pid <= 0) {
        return 0;
    }
    return (DWORD)lock.l_pid;
}

void posix_read_tags(int fd, FOLDER_CLAIM* holder)
{
    holder->process_id = posix_tagged_by(fd, kHolderByte);
    holder->state = 0;
    if (holder->process_id == 0) {
        return;
    }
    if (posix_tagged_by(fd, kShowingByte) == holder->process_id) {
        holder->state |= FOLDER_CLAIM_SHOWING;
    }
    if (posix_tagged_by(fd, kStaysByte) == holder->process_id) {
        holder->state |= FOLDER_CLAIM_STAYS;
    }
}

int posix_set_tags(int fd, DWORD state)
{
    return posix_tag(fd, kShowingByte, (state & FOLDER_CLAIM_SHOWING) != 0) &&
           posix_tag(fd, kStaysByte, (state & FOLDER_CLAIM_STAYS) != 0);
}

// 1 when this process holds the claim on the folder at path (which it must then not open).
int posix_held_here(const char* path)
{
    struct stat info;
    return g_held.fd >= 0 && stat(path, &info) == 0 && info.st_dev == g_held.device && info.st_ino == g_held.inode;
}

int posix_open_folder(const char* path)
{
    int fd = posix_open(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        posix_set_last_error_from_errno(kPosixCallOpen);
    }
    return fd;
}

}  // namespace

extern "C" HANDLE WINAPI ClaimFolder(LPCSTR folder, DWORD state, FOLDER_CLAIM* holder)
{
    FOLDER_CLAIM unused = {0, 0};
    FOLDER_CLAIM* told = holder != nullptr ? holder : &unused;
    told->process_id = 0;
    told->state = 0;
    char path[PATH_MAX];
    if (!posix_translate_path(folder, path, sizeof path)) {
        return nullptr;
    }
    // One claim per process, as on Windows; and the folder it holds is never opened again here.
    if (g_held.fd >= 0) {
        told->process_id = (DWORD)getpid();
        told->state = g_held.state;
        posix_set_last_error(ERROR_ALREADY_EXISTS);
        return nullptr;
    }
    int fd = posix_open_folder(path);
    if (fd < 0) {
        return nullptr;
    }
    // The holder's tag follows its flock within moments; so may the end of a holder that was
    // ending: both are given a moment before the claim is told held by an unknown process.
    for (DWORD waited_ms = 0;; waited_ms += kHolderTagStepMs) {
        int taken;
        do {
            taken = flock(fd, LOCK_EX | LOCK_NB);
        } while (taken != 0 && errno == EINTR);
        if (taken == 0) {
            break;
        }
        if (errno != EWOULDBLOCK) {
            posix_set_last_error_from_errno(kPosixCallOther);
            close(fd);
            return nullptr;
        }
        posix_read_tags(fd, told);
        if (told->process_id != 0 || waited_ms >= kHolderTagWaitMs) {
            posix_set_last_error(ERROR_ALREADY_EXISTS);
            close(fd);
            return nullptr;
        }
        Sleep(kHolderTagStepMs);
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !posix_tag(fd, kHolderByte, true) || !posix_set_tags(fd, state)) {
        posix_set_last_error_from_errno(kPosixCallOther);
        close(fd);
        return nullptr;
    }
    g_held.fd = fd;
    g_held.device = info.st_dev;
    g_held.inode = info.st_ino;
    g_held.state = state;
    return posix_handle_make(fd, kPosixHandleClaim);
}

extern "C" BOOL WINAPI SetFolderClaimState(HANDLE claim, DWORD state)
{
    int fd = posix_handle_fd(claim, kPosixHandleClaim);
    if (fd < 0) {
        posix_set_last_error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!posix_set_tags(fd, state)) {
        posix_set_last_error_from_errno(kPosixCallOther);
        return FALSE;
    }
    g_held.state = state;
    return TRUE;
}

extern "C" void WINAPI ReleaseFolderClaim(HANDLE claim)
{
    int fd = posix_handle_fd(claim, kPosixHandleClaim);
    if (fd < 0) {
        return;
    }
    if (fd == g_held.fd) {
        g_held.fd = -1;
    }
    close(fd);  // the flock and the tags go with the descriptor
}

extern "C" BOOL WINAPI QueryFolderClaim(LPCSTR folder, FOLDER_CLAIM* holder)
{
    if (holder == nullptr) {
        posix_set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    holder->process_id = 0;
    holder->state = 0;
    char path[PATH_MAX];
    if (!posix_translate_path(folder, path, sizeof path)) {
        return FALSE;
    }
    if (posix_held_here(path)) {
        holder->process_id = (DWORD)getpid();
        holder->state = g_held.state;
        return TRUE;
    }
    int fd = posix_open_folder(path);
    if (fd < 0) {
        return FALSE;
    }
    posix_read_tags(fd, holder);
    close(fd);
    return TRUE;
}

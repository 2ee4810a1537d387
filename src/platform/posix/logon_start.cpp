// SPDX-License-Identifier: MIT
// The logon start on Linux: the desktop's autostart entry brightrelay.desktop in
// $XDG_CONFIG_HOME/autostart, which every desktop that follows the XDG autostart rules starts
// at logon, its Exec line quoted by the Desktop Entry rules (desktop_entry.h).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/desktop_entry.h"
#include "platform/posix/posix_internal.h"
#include "platform/logon_start.h"

static const char kEntryName[] = "brightrelay.desktop";
// Big enough for any entry worth reading, translations of its name included.
static const size_t kEntryCapacity = 65536;
static const size_t kExecCapacity = 4 * LOGON_START_PROGRAM_CAPACITY + LOGON_START_ARGUMENTS_CAPACITY + 16;

static int posix_is_absolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

// The autostart folder into folder and the entry's path into entry. "$XDG_CONFIG_HOME" when it
// is an absolute path (the XDG rules ignore a relative one), else "$HOME/.config". 0 with the
// last error set when neither can be had or the paths do not fit; entry then still says, for a
// person, where the entry would be.
static int posix_autostart_paths(char* folder, size_t folder_capacity, char* entry, size_t entry_capacity)
{
    const char* config = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    int length;
    if (posix_is_absolute(config)) {
        size_t end = strlen(config);
        while (end > 1 && config[end - 1] == '/') {
            --end;  // "/home/u/.config/" and "/home/u/.config" are one folder
        }
        length = snprintf(folder, folder_capacity, "%.*s/autostart", (int)end, config);
    } else if (posix_is_absolute(home)) {
        length = snprintf(folder, folder_capacity, "%s%s.config/autostart", home,
                          home[strlen(home) - 1] == '/' ? "" : "/");
    } else {
        snprintf(entry, entry_capacity, "$HOME/.config/autostart/%s", kEntryName);
        posix_set_last_error(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    if (length < 0 || (size_t)length >= folder_capacity ||
        snprintf(entry, entry_capacity, "%s/%s", folder, kEntryName) >= (int)entry_capacity) {
        entry[0] = '\0';
        posix_set_last_error(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    return 1;
}

// ---- writing ------------------------------------------------------------------------------------

// Writes all of length bytes, also when the system takes them in parts; 0 with errno set.
static int posix_write_all(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return 0;
        }
        bytes += written;
        length -= (size_t)written;
    }
    return 1;
}

// Makes folder and the folders above it that are missing, private to the user as the XDG rules
// ask. What fails is left for the entry's own open to report.
static void posix_make_folders(char* folder)
{
    for (char* slash = strchr(folder + 1, '/'); slash != nullptr; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        mkdir(folder, 0700);
        *slash = '/';
    }
    mkdir(folder, 0700);
}

// Writes content as the entry: into a temporary file beside it, flushed to the disk, then
// renamed over it, so that a full disk or a crash leaves the old entry or the new one whole.
static BOOL posix_replace_entry(char* folder, const char* entry, const char* content)
{
    posix_make_folders(folder);
    char temporary[PATH_MAX];
    if (snprintf(temporary, sizeof temporary, "%s/.%s.XXXXXX", folder, kEntryName) >= (int)sizeof temporary) {
        posix_set_last_error(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0) {
        posix_set_last_error_from_errno(kPosixCallOpen);
        return FALSE;
    }
    // mkostemp makes it readable by the user alone; an autostart entry is readable by all, as
    // the desktop's own tools write it.
    int written = fchmod(fd, 0644) == 0 && posix_write_all(fd, content, strlen(content)) && fsync(fd) == 0;
    int saved_errno = errno;
    if (close(fd) != 0 && written) {
        written = 0;
        saved_errno = errno;
    }
    if (written && rename(temporary, entry) == 0) {
        return TRUE;
    }
    if (written) {
        saved_errno = errno;
    }
    unlink(temporary);
    errno = saved_errno;
    posix_set_last_error_from_errno(kPosixCallWrite);
    return FALSE;
}

extern "C" BOOL WINAPI SetLogonStart(LPCSTR program, LPCSTR arguments)
{
    if (program == nullptr || program[0] == '\0' || arguments == nullptr || !posix_desktop_plain_words(arguments)) {
        posix_set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD error = posix_desktop_text_error(program);
    if (error != ERROR_SUCCESS) {
        posix_set_last_error(error);
        return FALSE;
    }
    char exec[kExecCapacity];
    if (!posix_desktop_exec_value(program, arguments, exec, sizeof exec)) {
        posix_set_last_error(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    char folder[PATH_MAX];
    char entry[PATH_MAX];
    if (!posix_autostart_paths(folder, sizeof folder, entry, sizeof entry)) {
        return FALSE;
    }
    char content[kExecCapacity + 256];
    snprintf(content, sizeof content,
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Brightrelay\n"
             "Comment=Shows Kel Nordvale as your Discord Rich Presence while the game runs\n"
             "Exec=%s\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n",
             exec);
    return posix_replace_entry(folder, entry, content);
}

extern "C" BOOL WINAPI RemoveLogonStart(void)
{
    char folder[PATH_MAX];
    char entry[PATH_MAX];
    if (!posix_autostart_paths(folder, sizeof folder, entry, sizeof entry)) {
        return FALSE;
    }
    if (unlink(entry) != 0) {
        posix_set_last_error_from_errno(kPosixCallOther);
        return FALSE;
    }
    return TRUE;
}

// ---- reading ------------------------------------------------------------------------------------

// What the entry's program is, by the file: the running program's own (/proc/self/exe names
// it, however it was reached), another, or none.
static void posix_judge_program(LOGON_START* start)
{
    struct stat program;
    struct stat own;
    if (!posix_is_absolute(start->program)) {
        start->program_kind = LOGON_PROGRAM_UNKNOWN;
        start->program_error = ERROR_BAD_PATHNAME;
    } else if (stat(start->program, &program) != 0) {
        bool gone = errno == ENOENT || errno == ENOTDIR;
        start->program_kind = gone ? LOGON_PROGRAM_MISSING : LOGON_PROGRAM_UNKNOWN;
        start->program_error = gone ? 0 : posix_win32_error(errno, kPosixCallOpen);
    } else if (stat("/proc/self/exe", &own) != 0) {
        start->program_kind = LOGON_PROGRAM_UNKNOWN;
        start->program_error = posix_win32_error(errno, kPosixCallOpen);
    } else {
        bool same = program.st_dev == own.st_dev && program.st_ino == own.st_ino;
        start->program_kind = same ? LOGON_PROGRAM_THIS : LOGON_PROGRAM_OTHER;
    }
}

// The entry's text into text (capacity kEntryCapacity), terminated. 0 with the last error set.
static int posix_read_entry(const char* entry, char* text)
{
    int fd = posix_open(entry, O_RDONLY);
    if (fd < 0) {
        posix_set_last_error_from_errno(kPosixCallOpen);
        return 0;
    }
    size_t length = 0;
    for (;;) {
        ssize_t count = read(fd, text + length, kEntryCapacity - 1 - length);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            posix_set_last_error_from_errno(kPosixCallRead);
            close(fd);
            return 0;
        }
        if (count == 0 || (length += (size_t)count) == kEntryCapacity - 1) {
            break;
        }
    }
    close(fd);
    if (length == kEntryCapacity - 1) {
        posix_set_last_error(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    text[length] = '\0';
    return 1;
}

extern "C" BOOL WINAPI QueryLogonStart(LOGON_START* start)
{
    if (start == nullptr) {
        posix_set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    memset(start, 0, sizeof *start);
    char folder[PATH_MAX];
    if (!posix_autostart_paths(folder, sizeof folder, start->where, sizeof start->where)) {
        return FALSE;
    }
    static char text[kEntryCapacity];
    if (!posix_read_entry(start->where, text)) {
        return FALSE;
    }
    // Hidden=true is an entry deleted in the user's name (also one that hides a system-wide
    // entry of the same name); X-GNOME-Autostart-enabled=false is the switch of GNOME's and
    // others' startup settings.
    char hidden[8];
    char enabled[8];
    start->turned_off = (posix_desktop_value(text, "Hidden", hidden, sizeof hidden) > 0 && strcmp(hidden, "true") == 0) ||
                        (posix_desktop_value(text, "X-GNOME-Autostart-enabled", enabled, sizeof enabled) > 0 &&
                         strcmp(enabled, "false") == 0);
    char exec[kExecCapacity];
    int found = posix_desktop_value(text, "Exec", exec, sizeof exec);
    if (found <= 0) {
        posix_set_last_error(found < 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_BAD_FORMAT);
        return FALSE;
    }
    if (!posix_desktop_exec_read(exec, start->program, sizeof start->program, start->arguments,
                                 sizeof start->arguments)) {
        posix_set_last_error(ERROR_BAD_FORMAT);
        return FALSE;
    }
    posix_judge_program(start);
    return TRUE;
}

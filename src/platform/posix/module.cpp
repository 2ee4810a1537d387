// SPDX-License-Identifier: MIT
// GetModuleFileNameW for the running executable.
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "platform/posix/posix_internal.h"

// The executable's path cannot change while it runs: it is looked up and converted once, so that
// later calls make no system call. Its bytes as a wide name (see MultiByteToWideChar): a path
// that is not UTF-8 comes back from the wide calls as it was.
static WCHAR g_module_path[PATH_MAX];
static DWORD g_module_length = 0;

static int posix_module_path_lookup(void)
{
    if (g_module_length > 0) {
        return 1;
    }
    char bytes[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", bytes, sizeof bytes - 1);
    if (length <= 0) {
        posix_set_last_error_from_errno(kPosixCallOther);
        return 0;
    }
    bytes[length] = '\0';
    // Each byte gives at most one unit, so the path fits.
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, -1, g_module_path, PATH_MAX);
    if (units <= 1) {
        return 0;
    }
    g_module_length = (DWORD)units - 1;
    return 1;
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size)
{
    if (module != nullptr) {
        posix_set_last_error(ERROR_INVALID_HANDLE);  // only the executable itself is known here
        return 0;
    }
    if (!posix_module_path_lookup()) {
        return 0;
    }
    if (size == 0) {
        posix_set_last_error(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // As on Windows: a path cut to fit keeps size - 1 characters and the terminator, and the
    // result is then size itself, with ERROR_INSUFFICIENT_BUFFER.
    if (g_module_length >= size) {
        memcpy(file_name, g_module_path, (size - 1) * sizeof(WCHAR));
        file_name[size - 1] = 0;
        posix_set_last_error(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    memcpy(file_name, g_module_path, (g_module_length + 1) * sizeof(WCHAR));
    return g_module_length;
}

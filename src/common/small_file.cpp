// SPDX-License-Identifier: MIT
// One open, one read, one close for a small input file.
#include "common/small_file.h"

#include "common/system_name.h"

namespace {

// The one read; the errors are asked for only when someone wants to know (read not null), so
// that the relay's own reads cost no more than they did.
int read_once(const char* path, char* buffer, uint32_t capacity, SmallFileRead* read)
{
    if (path == nullptr || buffer == nullptr || capacity == 0) {
        if (read != nullptr) {
            read->error = ERROR_INVALID_PARAMETER;
        }
        return 0;
    }
    HANDLE file = system_open_file(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        if (read != nullptr) {
            read->error = GetLastError();
        }
        return 0;
    }
    if (read != nullptr) {
        read->opened = 1;
    }
    DWORD bytes_read = 0;
    BOOL read_ok = ReadFile(file, buffer, capacity - 1, &bytes_read, nullptr);
    if (!read_ok && read != nullptr) {
        read->error = GetLastError();  // before the close, which may set its own
    }
    CloseHandle(file);
    if (!read_ok || bytes_read > capacity - 1) {
        if (read != nullptr && read_ok) {
            read->error = ERROR_GEN_FAILURE;
        }
        return 0;
    }
    buffer[bytes_read] = '\0';
    if (read != nullptr) {
        read->bytes = bytes_read;
    }
    return 1;
}

}  // namespace

int read_small_file(const char* path, char* buffer, uint32_t capacity)
{
    return read_once(path, buffer, capacity, nullptr);
}

int small_file_absent(const SmallFileRead* read)
{
    return !read->opened && (read->error == ERROR_FILE_NOT_FOUND || read->error == ERROR_PATH_NOT_FOUND);
}

int read_small_file_told(const char* path, char* buffer, uint32_t capacity, SmallFileRead* read)
{
    read->opened = 0;
    read->bytes = 0;
    read->error = 0;
    return read_once(path, buffer, capacity, read);
}

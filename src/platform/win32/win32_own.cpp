// SPDX-License-Identifier: MIT
// Small helpers that the Windows implementations of the system's own platform calls share.
#include "platform/win32/win32_own.h"

int win32_widen_ascii(const char* ascii, char end, WCHAR* out)
{
    int length = 0;
    while (ascii[length] != '\0' && ascii[length] != end) {
        out[length] = static_cast<WCHAR>(ascii[length]);
        ++length;
    }
    out[length] = L'\0';
    return length;
}

__attribute__((noinline)) int win32_file_identity(const WCHAR* path, DWORD flags, BY_HANDLE_FILE_INFORMATION* info)
{
    // Read attributes only, shared every way: nothing that another program holds keeps it out.
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    BOOL known = GetFileInformationByHandle(file, info);
    CloseHandle(file);
    return known;
}

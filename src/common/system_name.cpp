// SPDX-License-Identifier: MIT
// The one conversion of names between the system's UTF-8 texts and its wide calls.
#include "common/system_name.h"

namespace {

// 1 for a conversion that gave result units, else 0 with the last error: one that did not fit
// is, for a name, one too long.
int converted(int result)
{
    if (result == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
    }
    return result != 0;
}

}  // namespace

int system_name_wide(const char* text, WCHAR* wide, uint32_t capacity)
{
    return converted(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, static_cast<int>(capacity)));
}

int system_name_text(const WCHAR* wide, char* text, uint32_t capacity)
{
    return converted(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, text, static_cast<int>(capacity),
                                         nullptr, nullptr));
}

HANDLE system_open_file(const char* path, DWORD access, DWORD share, DWORD disposition)
{
    WCHAR wide[MAX_PATH];
    if (!system_name_wide(path, wide, MAX_PATH)) {
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(wide, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The one conversion of names between the system's UTF-8 texts and its wide calls.
#include "common/system_name.h"

namespace {

// A conversion that did not fit: for a name, it is too long.
void note_too_long(void)
{
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
    }
}

int fitting_count(uint32_t capacity)
{
    return capacity > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(capacity);
}

}  // namespace

int system_name_wide(const char* text, WCHAR* wide, uint32_t capacity)
{
    if (text == nullptr || wide == nullptr || capacity == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, fitting_count(capacity)) == 0) {
        note_too_long();
        return 0;
    }
    return 1;
}

int system_name_text(const WCHAR* wide, char* text, uint32_t capacity)
{
    if (wide == nullptr || text == nullptr || capacity == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, text, fitting_count(capacity), nullptr,
                            nullptr) == 0) {
        note_too_long();
        return 0;
    }
    return 1;
}

HANDLE system_open_file(const char* path, DWORD access, DWORD share, DWORD disposition)
{
    WCHAR wide[MAX_PATH];
    if (!system_name_wide(path, wide, MAX_PATH)) {
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(wide, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

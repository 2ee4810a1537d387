// SPDX-License-Identifier: MIT
// The few words for the Win32 errors that a person meets here; a number for the others.
#include "common/error_words.h"

#include "common/format.h"
#include "platform/platform.h"

// Looks the Win32 error up in a fixed table of the errors a person meets here and writes its words
// into out with format_bounded, cut to capacity; any other error is written as its decimal number,
// so 1450 gives "error 1450".
void report_error_words(uint32_t error, char* out, uint32_t capacity)
{
    struct ErrorWords {
        uint32_t error;
        const char* words;
    };
    static const ErrorWords kKnown[] = {
        {ERROR_FILE_NOT_FOUND, "file not found"},
        {ERROR_PATH_NOT_FOUND, "path not found"},
        {ERROR_ACCESS_DENIED, "access denied"},
        {ERROR_SHARING_VIOLATION, "in use by another program"},
        {ERROR_WRITE_PROTECT, "write-protected"},
        {ERROR_HANDLE_DISK_FULL, "disk full"},
        {ERROR_BAD_FORMAT, "not readable"},
        {ERROR_INSUFFICIENT_BUFFER, "too long"},
        {ERROR_FILENAME_EXCED_RANGE, "path too long"},
        {ERROR_INVALID_NAME, "character not allowed"},
        {ERROR_BAD_PATHNAME, "not a full path"},
        {ERROR_ENVVAR_NOT_FOUND, "variable not set"},
        {ERROR_NO_UNICODE_TRANSLATION, "name not valid Unicode"},
    };
    // A plain scan over the thirteen entries; the first match returns at once.
    for (const ErrorWords& known : kKnown) {
        // cppcheck-suppress useStlAlgorithm
        if (known.error == error) {
            format_bounded(out, capacity, "%s", known.words);
            return;
        }
    }
    // Reached only when no entry matched; the cast gives %lu the width it reads.
    format_bounded(out, capacity, "error %lu", static_cast<unsigned long>(error));
}

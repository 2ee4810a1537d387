// SPDX-License-Identifier: MIT
// Names handed to the system (paths, command lines): the system's texts are UTF-8 on every
// system, its own calls take UTF-16. One conversion each way, exact or failing with the system's
// reason, never a best fit or a '?' that would name another file.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// Capacities count the terminator, at least 1 and below 2^31.

// text (UTF-8, terminated) as the system's wide name, terminated, into wide (capacity units). 1;
// or 0 with the last error: ERROR_NO_UNICODE_TRANSLATION when text is not UTF-8 (on Windows; a
// Linux name is bytes, and any bytes convert), ERROR_FILENAME_EXCED_RANGE when it does not fit.
int system_name_wide(const char* text, WCHAR* wide, uint32_t capacity);

// The system's wide name (terminated) as UTF-8, terminated, into text (capacity bytes). 1; or 0
// with the last error: ERROR_NO_UNICODE_TRANSLATION when it is no valid UTF-16 (a lone surrogate
// on Windows), ERROR_FILENAME_EXCED_RANGE when it does not fit.
int system_name_text(const WCHAR* wide, char* text, uint32_t capacity);

// Opens the file at path (UTF-8, at most MAX_PATH - 1 units in UTF-16) with CreateFileW, with the
// attributes every file of the system is opened with. INVALID_HANDLE_VALUE with the last error
// when the path has no wide form (system_name_wide) or the open fails.
HANDLE system_open_file(const char* path, DWORD access, DWORD share, DWORD disposition);

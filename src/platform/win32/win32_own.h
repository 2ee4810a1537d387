// SPDX-License-Identifier: MIT
// Small helpers that the Windows implementations of the system's own platform calls share.
#pragma once

#include "platform/platform.h"

// ASCII text widened into out, up to end or the terminator, and terminated; the units written
// before the terminator.
int win32_widen_ascii(const char* ascii, char end, WCHAR* out);

// The identity of the file or folder at path (its volume and its index there) into *info,
// opened with flags (FILE_FLAG_BACKUP_SEMANTICS to open a folder too); 0 with the last error
// set when it cannot be had.
int win32_file_identity(const WCHAR* path, DWORD flags, BY_HANDLE_FILE_INFORMATION* info);

// SPDX-License-Identifier: MIT
// Paths inside the data folder "Brightrelay" beside the running executable, in UTF-8 as all the
// system's texts (common/system_name.h hands them to the system).
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// Forms "<executable folder>\Brightrelay\<file_name>" into out and creates the data folder on
// the way (on every call). Returns 1 on success; 0, with out untouched, when the executable's
// path cannot be had (or only cut to fit), is not valid UTF-16 or has no separator, the folder
// path would pass 258 UTF-16 units, or the result does not fit capacity.
int build_data_path(char* out, uint32_t capacity, const char* file_name);

// What became of the data folder when it was made ready.
enum DataFolderState {
    kDataFolderExisted,
    kDataFolderCreated,
    kDataFolderNotCreated,  // the Win32 error says why (access denied, path not found...)
};

// The data folder itself, made ready as build_data_path makes it: its path into out, and in
// *state (and *error, the Win32 error when it could not be created) what became of it. 0 when
// there is no path, as for build_data_path (*error then says why: ERROR_NO_UNICODE_TRANSLATION
// for a path that is not valid UTF-16, ERROR_FILENAME_EXCED_RANGE for one too long...), or it
// does not fit capacity.
int prepare_data_folder(char* out, uint32_t capacity, DataFolderState* state, DWORD* error);

// The running program's own file name (its path's last part, "brightrelay.exe"), into out. 0 when
// the executable's path cannot be had or does not fit capacity.
int program_file_name(char* out, uint32_t capacity);

// The running program's own full path, as the platform gives it, into out. 0 when it cannot be
// had (the last error says why), may have been cut to fit kPathCapacity, or does not fit
// capacity: a path cut short names another file, or none.
int program_path(char* out, uint32_t capacity);

// SPDX-License-Identifier: MIT
// Paths inside the data folder beside the running executable.
#include "files/data_path.h"

#include <string.h>

#include "common/format.h"
#include "common/limits.h"
#include "common/system_name.h"
#include "common/text.h"

namespace {

const char kDataFolderName[] = "Brightrelay";
// The data folder's path in UTF-16 units leaves room in a MAX_PATH path for more than its
// terminator.
const uint32_t kDataFolderWideCapacity = MAX_PATH - 1;

// The executable's own place, formed from its path once: the path cannot change while the program
// runs, and forming it (a conversion from the system's UTF-16) on every log line and status read
// would cost every pass. The path is still asked for at each use, which costs no system call, and
// the place formed again only when it differs from the one it was formed from.
struct ProgramPlace {
    WCHAR module[MAX_PATH];      // the executable's path it was formed from ("" for none)
    char path[kPathCapacity];    // the same in UTF-8
    const char* name;            // its last part, "brightrelay.exe", in path; null for no path
    DWORD folder_error;          // why there is no data folder (0: there is)
    char folder[kPathCapacity];  // "<the executable's folder>\Brightrelay" in UTF-8
    uint32_t folder_length;
    WCHAR folder_wide[kDataFolderWideCapacity];  // the same, as the system takes it
};

ProgramPlace g_place;

// The last separator of a path (a backslash, else a slash); null when it has none.
char* last_separator(char* path)
{
    char* separator = strrchr(path, '\\');
    return separator != nullptr ? separator : strrchr(path, '/');
}

// No path to form a place from, for this reason.
void forget_place(DWORD error)
{
    g_place.module[0] = 0;
    g_place.name = nullptr;
    g_place.folder_error = error;
}

// Forms the place from the executable's path (units long, terminated). A name that is not valid
// UTF-16 has no place at all: converted with a replacement it would name another folder.
void form_place(const WCHAR* module, DWORD units)
{
    if (!system_name_text(module, g_place.path, sizeof g_place.path)) {
        forget_place(GetLastError());
        return;
    }
    memcpy(g_place.module, module, (units + 1) * sizeof(WCHAR));
    char* separator = last_separator(g_place.path);
    g_place.name = separator != nullptr ? separator + 1 : g_place.path;
    g_place.folder_error = ERROR_BAD_PATHNAME;
    if (separator == nullptr) {
        return;
    }
    uint32_t head = static_cast<uint32_t>(separator - g_place.path);
    g_place.folder_length = head + 1 + (sizeof kDataFolderName - 1);
    if (g_place.folder_length + 1 > sizeof g_place.folder) {
        g_place.folder_error = ERROR_FILENAME_EXCED_RANGE;
        return;
    }
    memcpy(g_place.folder, g_place.path, head);
    g_place.folder[head] = '\\';
    memcpy(g_place.folder + head + 1, kDataFolderName, sizeof kDataFolderName);
    g_place.folder_error = system_name_wide(g_place.folder, g_place.folder_wide, kDataFolderWideCapacity)
                               ? 0
                               : GetLastError();
}

// The place of the executable as its path is now.
const ProgramPlace* current_place(void)
{
    WCHAR module[MAX_PATH];
    DWORD units = GetModuleFileNameW(nullptr, module, MAX_PATH);
    if (units == 0 || units >= MAX_PATH) {
        // No path, or one cut to fit, whose folder would be another.
        forget_place(units == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
    } else if (memcmp(module, g_place.module, (units + 1) * sizeof(WCHAR)) != 0) {
        form_place(module, units);
    }
    return &g_place;
}

}  // namespace

int build_data_path(char* out, uint32_t capacity, const char* file_name)
{
    if (out == nullptr || file_name == nullptr) {
        return 0;
    }
    const ProgramPlace* place = current_place();
    if (place->folder_error != 0) {
        return 0;
    }
    // Tried on every call; an existing folder is the normal case, and a folder that could not be
    // made shows up when a file in it cannot be opened.
    CreateDirectoryW(place->folder_wide, nullptr);

    if (place->folder_length + 1 + strlen(file_name) + 1 > capacity) {
        return 0;
    }
    format_bounded(out, capacity, "%s\\%s", place->folder, file_name);
    return 1;
}

int prepare_data_folder(char* out, uint32_t capacity, DataFolderState* state, DWORD* error)
{
    *state = kDataFolderNotCreated;
    *error = 0;
    if (out == nullptr) {
        return 0;
    }
    const ProgramPlace* place = current_place();
    if (place->folder_error != 0 || place->folder_length + 1 > capacity) {
        *error = place->folder_error != 0 ? place->folder_error : ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    if (CreateDirectoryW(place->folder_wide, nullptr)) {
        *state = kDataFolderCreated;
    } else {
        *error = GetLastError();
        *state = *error == ERROR_ALREADY_EXISTS ? kDataFolderExisted : kDataFolderNotCreated;
    }
    copy_bounded(out, capacity, place->folder);
    return 1;
}

int program_file_name(char* out, uint32_t capacity)
{
    if (out == nullptr) {
        return 0;
    }
    const ProgramPlace* place = current_place();
    if (place->name == nullptr || strlen(place->name) + 1 > capacity) {
        return 0;
    }
    copy_bounded(out, capacity, place->name);
    return 1;
}

int program_path(char* out, uint32_t capacity)
{
    if (out == nullptr) {
        return 0;
    }
    const ProgramPlace* place = current_place();
    if (place->name == nullptr) {
        SetLastError(place->folder_error);
        return 0;
    }
    if (strlen(place->path) + 1 > capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    copy_bounded(out, capacity, place->path);
    return 1;
}

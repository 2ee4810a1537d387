// Paths inside the data folder beside the running executable.
#include "files/data_path.h"

#include <string.h>

#include "common/format.h"
#include "common/limits.h"
#include "common/text.h"

namespace {

const char kDataFolderName[] = "Brightrelay";
// The data folder path must leave room in a MAX_PATH buffer for more than its terminator.
const size_t kDataFolderMaxLength = 258;

// The last separator of a path (a backslash, else a slash); null when it has none.
char* last_separator(char* path)
{
    char* separator = strrchr(path, '\\');
    return separator != nullptr ? separator : strrchr(path, '/');
}

// The running executable's path into module_path (capacity kPathCapacity), terminated; 0 when
// it cannot be had. A path that the platform cut to fit is used as it comes back.
int read_module_path(char* module_path)
{
    if (GetModuleFileNameA(nullptr, module_path, kPathCapacity) == 0) {
        return 0;
    }
    module_path[kPathCapacity - 1] = '\0';
    return 1;
}

// The data folder's path into folder (capacity kPathCapacity) and its length; 0 when the
// executable's path cannot be had, has no separator, or gives a folder path longer than
// kDataFolderMaxLength.
size_t form_data_folder(char* folder)
{
    char module_path[kPathCapacity];
    if (!read_module_path(module_path)) {
        return 0;
    }
    char* separator = last_separator(module_path);
    if (separator == nullptr) {
        return 0;
    }
    *separator = '\0';

    size_t folder_length = strlen(module_path) + 1 + (sizeof kDataFolderName - 1);
    if (folder_length > kDataFolderMaxLength) {
        return 0;
    }
    format_bounded(folder, kPathCapacity, "%s\\%s", module_path, kDataFolderName);
    return folder_length;
}

}  // namespace

int build_data_path(char* out, uint32_t capacity, const char* file_name)
{
    if (out == nullptr || file_name == nullptr) {
        return 0;
    }
    char data_folder[kPathCapacity];
    size_t folder_length = form_data_folder(data_folder);
    if (folder_length == 0) {
        return 0;
    }
    // Tried on every call; an existing folder is the normal case, and a folder that could not be
    // made shows up when a file in it cannot be opened.
    CreateDirectoryA(data_folder, nullptr);

    if (folder_length + 1 + strlen(file_name) + 1 > capacity) {
        return 0;
    }
    format_bounded(out, capacity, "%s\\%s", data_folder, file_name);
    return 1;
}

int prepare_data_folder(char* out, uint32_t capacity, DataFolderState* state, DWORD* error)
{
    *state = kDataFolderNotCreated;
    *error = 0;
    char data_folder[kPathCapacity];
    if (out == nullptr) {
        return 0;
    }
    size_t folder_length = form_data_folder(data_folder);
    if (folder_length == 0 || folder_length + 1 > capacity) {
        return 0;
    }
    if (CreateDirectoryA(data_folder, nullptr)) {
        *state = kDataFolderCreated;
    } else {
        *error = GetLastError();
        *state = *error == ERROR_ALREADY_EXISTS ? kDataFolderExisted : kDataFolderNotCreated;
    }
    copy_bounded(out, capacity, data_folder);
    return 1;
}

int program_file_name(char* out, uint32_t capacity)
{
    char module_path[kPathCapacity];
    if (out == nullptr || !read_module_path(module_path)) {
        return 0;
    }
    char* separator = last_separator(module_path);
    const char* name = separator != nullptr ? separator + 1 : module_path;
    if (strlen(name) + 1 > capacity) {
        return 0;
    }
    copy_bounded(out, capacity, name);
    return 1;
}

int program_path(char* out, uint32_t capacity)
{
    char module_path[kPathCapacity];
    if (out == nullptr || !read_module_path(module_path)) {
        return 0;
    }
    // A path of kPathCapacity - 1 characters is what a longer one is cut to.
    size_t length = strlen(module_path);
    if (length + 1 >= kPathCapacity || length + 1 > capacity) {
        return 0;
    }
    copy_bounded(out, capacity, module_path);
    return 1;
}

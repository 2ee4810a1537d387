// SPDX-License-Identifier: MIT
// The fake platform's files and folders: a path -> content map and a folder set, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fake/fake_state.h"

namespace fake {
namespace detail {

namespace {

// The folder a path lives in: everything before its last backslash. A path without one lives
// in the current folder, which always exists.
bool parent_exists(const std::string& path)
{
    // "C:\\Games\\a.txt" looks up the folder "C:\\Games".
    size_t separator = path.rfind('\\');
    if (separator == std::string::npos) {
        return true;
    }
    return machine().folders.count(path.substr(0, separator)) != 0;
}

// Returns a copy; a path with no faults set gets default FileFaults.
FileFaults faults_of(const std::string& path)
{
    Machine& m = machine();
    auto found = m.faults.find(path);
    return found == m.faults.end() ? FileFaults() : found->second;
}

}  // namespace

// Seeds the module path and the folder chain above it, so files created beside the module pass
// parent_exists.
void reset_files()
{
    Machine& m = machine();
    m.module_path = u"C:\\Games\\Kel\\brightrelay.exe";
    m.folders.insert("C:");
    m.folders.insert("C:\\Games");
    m.folders.insert("C:\\Games\\Kel");
}

// Reads see the content as it is at read time (content is shared by path); a file removed while
// open reads as empty.
BOOL read_file_slot(size_t slot, void* buffer, DWORD size, DWORD* bytes_read)
{
    Machine& m = machine();
    FileSlot& file = m.file_slots[slot];
    if ((file.access & GENERIC_READ) == 0) {
        fail_with(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Faults are looked up by path at each read, so set_file_faults affects handles already open.
    FileFaults faults = faults_of(file.path);
    if (faults.fail_read) {
        fail_with(ERROR_GEN_FAILURE);
        return FALSE;
    }
    auto found = m.files.find(file.path);
    // Content is copied for each read and an absent entry counts as empty, so a file removed while
    // open reads 0 bytes.
    const std::string content = found == m.files.end() ? std::string() : found->second;
    // Bytes left after the position, capped by the request and any read_limit: 10 bytes at
    // position 8 with size 5 give 2; a position at or past the end gives 0 and still TRUE, the
    // end-of-file result.
    uint64_t available = file.position < content.size() ? content.size() - file.position : 0;
    uint64_t count = std::min<uint64_t>(available, size);
    if (faults.read_limit != 0) {
        count = std::min<uint64_t>(count, faults.read_limit);
    }
    if (count != 0) {
        memcpy(buffer, content.data() + file.position, static_cast<size_t>(count));
    }
    file.position += count;
    if (bytes_read != nullptr) {
        *bytes_read = static_cast<DWORD>(count);
    }
    return TRUE;
}

// FILE_APPEND_DATA without GENERIC_WRITE appends at the current end, as Windows does for an
// append-only handle; GENERIC_WRITE writes at the handle's position.
BOOL write_file_slot(size_t slot, const void* buffer, DWORD size, DWORD* bytes_written)
{
    Machine& m = machine();
    FileSlot& file = m.file_slots[slot];
    bool generic_write = (file.access & GENERIC_WRITE) != 0;
    // With both flags set, GENERIC_WRITE wins and writes go at the position.
    bool append_only = !generic_write && (file.access & FILE_APPEND_DATA) != 0;
    if (!generic_write && !append_only) {
        fail_with(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    FileFaults faults = faults_of(file.path);
    if (faults.fail_write) {
        fail_with(ERROR_HANDLE_DISK_FULL);
        return FALSE;
    }
    DWORD count = size;
    // A write_limit makes a short write that still returns TRUE with the smaller count.
    if (faults.write_limit != 0) {
        count = std::min(count, faults.write_limit);
    }
    // operator[] recreates a removed file's entry, so writing through an open handle brings it
    // back.
    std::string& content = m.files[file.path];
    uint64_t at = append_only ? content.size() : file.position;
    // A position past the end pads with zero bytes: "abc" written "xy" at position 5 becomes
    // "abc", two zero bytes, then "xy".
    if (content.size() < at + count) {
        content.resize(static_cast<size_t>(at + count), '\0');
    }
    if (count != 0) {
        memcpy(&content[static_cast<size_t>(at)], buffer, count);
    }
    // After an append the position is the new end.
    file.position = at + count;
    if (bytes_written != nullptr) {
        *bytes_written = count;
    }
    return TRUE;
}

}  // namespace detail

using namespace detail;

void set_module_path(const std::string& path)
{
    std::u16string units;
    // On bad UTF-8 the test is failed, but units is stored regardless.
    if (!utf8_to_units(path.data(), path.size(), true, &units)) {
        ADD_FAILURE() << "set_module_path takes UTF-8 (set_module_path_units takes any units)";
    }
    machine().module_path = units;
}

void set_module_path_units(const std::u16string& units)
{
    machine().module_path = units;
}

// No parent check: any folder can be added directly.
void add_folder(const std::string& path)
{
    machine().folders.insert(path);
}

bool folder_exists(const std::string& path)
{
    return machine().folders.count(path) != 0;
}

void fail_create_directory(bool fail)
{
    machine().fail_create_directory = fail;
}

// Replaces any content; open handles see it on their next read, because reads go by path.
void put_file(const std::string& path, const std::string& content)
{
    machine().files[path] = content;
}

bool file_exists(const std::string& path)
{
    return machine().files.count(path) != 0;
}

// An absent file gives an empty string, the same as an empty file; file_exists tells them apart.
std::string file_content(const std::string& path)
{
    Machine& m = machine();
    auto found = m.files.find(path);
    return found == m.files.end() ? std::string() : found->second;
}

void remove_file(const std::string& path)
{
    machine().files.erase(path);
}

void set_file_faults(const std::string& path, const FileFaults& faults)
{
    machine().faults[path] = faults;
}

}  // namespace fake

using namespace fake;
using namespace fake::detail;

extern "C" {

namespace {

// CreateFileA and CreateFileW, once the name is a text: the call record has the path.
HANDLE create_file(const std::string& path, DWORD desired_access, DWORD creation_disposition)
{
    Machine& m = machine();
    // Pipe names and CONOUT$ are checked before the folder, parent and fault checks, so those
    // never apply to them.
    if (is_pipe_name(path.c_str())) {
        HANDLE pipe = open_pipe(path.c_str());
        // These set the handle on the last recorded call, which the CreateFileA or CreateFileW
        // caller has just made.
        m.calls.back().handle = pipe;
        return pipe;
    }
    if (path == "CONOUT$") {
        HANDLE console = open_console();
        m.calls.back().handle = console;
        return console;
    }
    // Checks run in this order: folder, missing parent, injected open fault, then the disposition.
    if (m.folders.count(path) != 0) {
        fail_with(ERROR_ACCESS_DENIED);  // a folder opened as a file
        return INVALID_HANDLE_VALUE;
    }
    if (!parent_exists(path)) {
        fail_with(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (faults_of(path).fail_open) {
        fail_with(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    bool exists = m.files.count(path) != 0;
    switch (creation_disposition) {
    case CREATE_NEW:
        if (exists) {
            fail_with(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        m.files[path] = std::string();
        break;
    // CREATE_ALWAYS empties an existing file; OPEN_ALWAYS keeps its content.
    case CREATE_ALWAYS:
        m.files[path] = std::string();
        break;
    case OPEN_EXISTING:
        if (!exists) {
            fail_with(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        break;
    case OPEN_ALWAYS:
        if (!exists) {
            m.files[path] = std::string();
        }
        break;
    // Any other disposition, TRUNCATE_EXISTING included, fails with ERROR_INVALID_PARAMETER.
    default:
        fail_with(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Each open gets a new slot, even for a path already open, and slots are never reused, so
    // handle values stay unique.
    FileSlot slot;
    slot.open = true;
    slot.path = path;
    slot.access = desired_access;
    m.file_slots.push_back(slot);
    HANDLE handle = make_handle(kind_file, m.file_slots.size() - 1);
    m.calls.back().handle = handle;
    return handle;
}

Call& record_open(const char* name, DWORD desired_access, DWORD share_mode, DWORD creation_disposition,
                  DWORD flags_and_attributes)
{
    Call& call = record(name);
    call.access = desired_access;
    call.share = share_mode;
    call.disposition = creation_disposition;
    call.flags = flags_and_attributes;
    // The handle starts as INVALID_HANDLE_VALUE, so a failed open is recorded with it.
    call.handle = INVALID_HANDLE_VALUE;
    return call;
}

}  // namespace

HANDLE WINAPI CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE template_file)
{
    Call& call = record_open("CreateFileA", desired_access, share_mode, creation_disposition, flags_and_attributes);
    // The path is recorded before the null check, as an empty text for a null name.
    call.path = file_name != nullptr ? file_name : "";
    (void)security_attributes;
    (void)template_file;
    if (file_name == nullptr) {
        fail_with(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return create_file(file_name, desired_access, creation_disposition);
}

HANDLE WINAPI CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE template_file)
{
    Call& call = record_open("CreateFileW", desired_access, share_mode, creation_disposition, flags_and_attributes);
    (void)security_attributes;
    (void)template_file;
    if (file_name == nullptr) {
        fail_with(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The raw UTF-16 units are kept beside the UTF-8 path that create_file works on.
    call.wide = units_of(file_name);
    call.path = name_as_utf8("CreateFileW", file_name);
    return create_file(call.path, desired_access, creation_disposition);
}

BOOL WINAPI CreateDirectoryW(LPCWSTR path_name, LPSECURITY_ATTRIBUTES security_attributes)
{
    Machine& m = machine();
    Call& call = record("CreateDirectoryW");
    (void)security_attributes;
    if (path_name == nullptr) {
        fail_with(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    call.wide = units_of(path_name);
    call.path = name_as_utf8("CreateDirectoryW", path_name);
    const std::string path = call.path;
    // The injected failure comes before the existence and parent checks.
    if (m.fail_create_directory) {
        fail_with(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A file or folder at the path blocks it; only one level is made per call, since the parent
    // must already exist.
    if (m.folders.count(path) != 0 || m.files.count(path) != 0) {
        fail_with(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (!parent_exists(path)) {
        fail_with(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    m.folders.insert(path);
    return TRUE;
}

// As current Windows: the length copied when it fits; when cut, size - 1 characters and the
// terminator, the result size and ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size)
{
    Machine& m = machine();
    Call& call = record("GetModuleFileNameW");
    call.size = size;
    (void)module;
    // An empty module path fails with ERROR_GEN_FAILURE before the size is looked at.
    if (m.module_path.empty()) {
        fail_with(ERROR_GEN_FAILURE);
        return 0;
    }
    if (size == 0) {
        fail_with(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    DWORD length = static_cast<DWORD>(m.module_path.size());
    // The default path has 28 units: size 29 returns 28; size 28 copies 27 units, terminates,
    // returns 28 and sets ERROR_INSUFFICIENT_BUFFER.
    if (length < size) {
        std::copy(m.module_path.begin(), m.module_path.end(), file_name);
        file_name[length] = 0;
        return length;
    }
    std::copy(m.module_path.begin(), m.module_path.begin() + (size - 1), file_name);
    file_name[size - 1] = 0;
    fail_with(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

}  // extern "C"

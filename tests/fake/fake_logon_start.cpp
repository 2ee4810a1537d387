// SPDX-License-Identifier: MIT
// The fake platform's logon start: one record of what starts at logon, judged as the platforms
// judge it.
#include <algorithm>
#include <cstring>

#include "fake/fake_state.h"

namespace fake {

// The location reported in every QueryLogonStart result, even a failing one.
const char kLogonStartWhere[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run, value Brightrelay";

namespace detail {
namespace {

// Records the call (with the path it was given); false, with the error set, when the test made
// it fail.
bool logon_start_call(const char* name, const char* path = nullptr)
{
    record(name).path = path != nullptr ? path : "";
    // Errors are looked up by call name; an entry of ERROR_SUCCESS counts as no failure, so
    // fail_logon_start(name, ERROR_SUCCESS) clears one.
    auto found = machine().logon_start_errors.find(name);
    if (found != machine().logon_start_errors.end() && found->second != ERROR_SUCCESS) {
        fail_with(found->second);
        return false;
    }
    return true;
}

// text into a field of capacity bytes, cut to fit and terminated, as the platforms fill them.
void copy_text(char* field, size_t capacity, const std::string& text)
{
    // Capacity 4 and "hello" give "hel" and a terminator.
    size_t length = std::min(text.size(), capacity - 1);
    memcpy(field, text.data(), length);
    field[length] = '\0';
}

// A drive form such as "C:\x" or a path starting with '/' counts; "C:x" and "x.exe" do not.
bool is_full_path(const std::string& path)
{
    return (path.size() >= 3 && path[1] == ':' && path[2] == '\\') || (!path.empty() && path[0] == '/');
}

}  // namespace
}  // namespace detail

void set_logon_start(const LogonStart& start)
{
    detail::machine().logon_start = start;
}

LogonStart logon_start()
{
    return detail::machine().logon_start;
}

// Builds a record with set true from the given fields.
LogonStart logon_start_of(const std::string& program, const std::string& arguments, bool turned_off)
{
    return LogonStart{true, program, arguments, turned_off};
}

void fail_logon_start(const std::string& call, DWORD error)
{
    detail::machine().logon_start_errors[call] = error;
}

}  // namespace fake

using fake::detail::fail_with;
using fake::detail::machine;

extern "C" {

BOOL WINAPI SetLogonStart(LPCSTR program, LPCSTR arguments)
{
    if (!fake::detail::logon_start_call("SetLogonStart", program)) {
        return FALSE;
    }
    // Each set replaces the whole record and clears turned_off.
    machine().logon_start = fake::LogonStart{true, program, arguments, false};
    return TRUE;
}

BOOL WINAPI RemoveLogonStart(void)
{
    if (!fake::detail::logon_start_call("RemoveLogonStart")) {
        return FALSE;
    }
    // Removing when nothing is set fails with ERROR_FILE_NOT_FOUND, after the call is recorded.
    if (!machine().logon_start.set) {
        fail_with(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    machine().logon_start = fake::LogonStart();
    return TRUE;
}

BOOL WINAPI QueryLogonStart(LOGON_START* start)
{
    // The struct is zeroed and where filled before the injected-failure check, so a failed query
    // still reports where.
    memset(start, 0, sizeof *start);
    fake::detail::copy_text(start->where, sizeof start->where, fake::kLogonStartWhere);
    if (!fake::detail::logon_start_call("QueryLogonStart")) {
        return FALSE;
    }
    const fake::LogonStart& set = machine().logon_start;
    if (!set.set) {
        fail_with(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    fake::detail::copy_text(start->program, sizeof start->program, set.program);
    fake::detail::copy_text(start->arguments, sizeof start->arguments, set.arguments);
    start->turned_off = set.turned_off ? TRUE : FALSE;
    const std::u16string& module = machine().module_path;
    std::string module_path;
    fake::detail::units_to_utf8(reinterpret_cast<const WCHAR*>(module.data()), module.size(), true, &module_path);
    // The program is judged in order: the module's own path, a file in the fake's map, an absent
    // full path, and otherwise unknown with ERROR_BAD_PATHNAME; an empty module path never
    // matches.
    if (!module.empty() && set.program == module_path) {
        start->program_kind = LOGON_PROGRAM_THIS;
    } else if (machine().files.count(set.program) != 0) {
        start->program_kind = LOGON_PROGRAM_OTHER;
    } else if (fake::detail::is_full_path(set.program)) {
        start->program_kind = LOGON_PROGRAM_MISSING;
    } else {
        start->program_kind = LOGON_PROGRAM_UNKNOWN;
        start->program_error = ERROR_BAD_PATHNAME;
    }
    return TRUE;
}

}  // extern "C"

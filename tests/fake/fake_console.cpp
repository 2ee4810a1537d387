// SPDX-License-Identifier: MIT
// The fake platform's standard output and consoles, its process id, and the places behind the
// Discord pipe names.
#include <gtest/gtest.h>

#include <cstring>

#include "fake/fake_state.h"

namespace fake {
namespace detail {

// Appends all size bytes and reports them all written; false when the handle is neither the
// standard output nor the console, leaving *result for the caller to set for other handle kinds.
bool write_output(HANDLE handle, const void* buffer, DWORD size, DWORD* bytes_written, BOOL* result)
{
    Machine& m = machine();
    std::string* target = nullptr;
    if (open_slot(handle, kind_std_output) >= 0) {
        target = &m.std_output;
    } else if (open_slot(handle, kind_console) >= 0) {
        target = &m.console_output;
    } else {
        return false;
    }
    target->append(static_cast<const char*>(buffer), size);
    if (bytes_written != nullptr) {
        *bytes_written = size;
    }
    *result = TRUE;
    return true;
}

bool close_output(HANDLE handle)
{
    Machine& m = machine();
    // Closing the console clears console_open only; the process stays attached, so open_console
    // can open it again.
    if (open_slot(handle, kind_console) >= 0) {
        m.console_open = false;
        return true;
    }
    // The standard output may be closed like any handle; the fake keeps its bytes.
    return open_slot(handle, kind_std_output) >= 0;
}

HANDLE open_console(void)
{
    Machine& m = machine();
    // A console can be opened only after AttachConsole succeeded; every console handle is the same
    // one, slot 0.
    if (!m.console_attached) {
        fail_with(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    m.console_open = true;
    return make_handle(kind_console, 0);
}

}  // namespace detail

using namespace detail;

void set_std_output(StdOutput kind)
{
    // Decides what GetStdHandle returns and whether AttachConsole to the parent succeeds.
    machine().std_output_kind = kind;
}

std::string std_output()
{
    // Returns a copy of the bytes written so far, kept also after the handle was closed.
    return machine().std_output;
}

std::string console_output()
{
    return machine().console_output;
}

void set_current_process_id(DWORD pid)
{
    machine().current_process_id = pid;
}

void set_pipe_places(int index, const std::vector<PIPE_PLACE>& places)
{
    // at throws for an index outside pipe_places; an empty list makes QueryPipePlaces probe the
    // pipe itself.
    machine().pipe_places.at(static_cast<size_t>(index)) = places;
}

// Zero-filled first, and where is copied with at most sizeof - 1 bytes, so it stays terminated
// when the path is too long.
PIPE_PLACE pipe_place(const std::string& where, DWORD outcome, DWORD error)
{
    PIPE_PLACE place;
    memset(&place, 0, sizeof place);
    strncpy(place.where, where.c_str(), sizeof place.where - 1);
    place.outcome = outcome;
    place.error = error;
    return place;
}

}  // namespace fake

using namespace fake;
using namespace fake::detail;

extern "C" {

HANDLE WINAPI GetStdHandle(DWORD std_handle)
{
    Machine& m = machine();
    record("GetStdHandle").size = std_handle;
    // Only the standard output is expected; any other request fails the test and returns
    // INVALID_HANDLE_VALUE.
    if (std_handle != STD_OUTPUT_HANDLE) {
        ADD_FAILURE() << "GetStdHandle of a handle other than the standard output";
        fail_with(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    // A GUI program without a redirection has no standard output, also when started from a
    // console (until it attaches to one, and even then the handle stays null).
    return m.std_output_kind == StdOutput::redirected ? make_handle(kind_std_output, 0) : nullptr;
}

BOOL WINAPI AttachConsole(DWORD process_id)
{
    Machine& m = machine();
    record("AttachConsole").size = process_id;
    // A second attach fails with ERROR_ACCESS_DENIED, whatever the parent.
    if (m.console_attached) {
        fail_with(ERROR_ACCESS_DENIED);  // already attached
        return FALSE;
    }
    // Succeeds only for ATTACH_PARENT_PROCESS when the test staged StdOutput::parent_console.
    if (process_id != ATTACH_PARENT_PROCESS || m.std_output_kind != StdOutput::parent_console) {
        fail_with(ERROR_INVALID_HANDLE);  // the parent has no console
        return FALSE;
    }
    m.console_attached = true;
    return TRUE;
}

BOOL WINAPI GetConsoleMode(HANDLE console, LPDWORD mode)
{
    // mode is written without a null test once the handle is an open console.
    record("GetConsoleMode").handle = console;
    if (open_slot(console, kind_console) < 0) {
        fail_with(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *mode = 0x3u;  // ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT
    return TRUE;
}

BOOL WINAPI WriteConsoleW(HANDLE console, const void* buffer, DWORD characters_to_write,
                          LPDWORD characters_written, LPVOID reserved)
{
    Machine& m = machine();
    Call& call = record("WriteConsoleW");
    call.handle = console;
    call.size = characters_to_write;
    (void)reserved;
    if (open_slot(console, kind_console) < 0) {
        fail_with(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::string text;
    units_to_utf8(static_cast<const WCHAR*>(buffer), characters_to_write, false, &text);
    m.console_output += text;
    // Reports every unit as written, never a partial write.
    if (characters_written != nullptr) {
        *characters_written = characters_to_write;
    }
    return TRUE;
}

DWORD WINAPI GetCurrentProcessId(void)
{
    record("GetCurrentProcessId");
    // The id staged by set_current_process_id; ClaimFolder uses the same value as the holder.
    return machine().current_process_id;
}

DWORD WINAPI QueryPipePlaces(LPCSTR pipe_name, PIPE_PLACE* places, DWORD count)
{
    Machine& m = machine();
    record("QueryPipePlaces").path = pipe_name != nullptr ? pipe_name : "";
    // Known pipe names are those of indices 0 to 9; any other name yields 0 places.
    for (int index = 0; index < 10; ++index) {
        if (pipe_name != nullptr && detail::pipe_name(index) == pipe_name) {
            const std::vector<PIPE_PLACE>& known = m.pipe_places[static_cast<size_t>(index)];
            if (known.empty()) {
                // As on Windows: the pipe itself, opened as a client opens it and closed again.
                HANDLE pipe = CreateFileA(pipe_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                // The open's outcome is classed by PipePlaceOfOpenError, and the error code is
                // kept only for PIPE_PLACE_FAILED.
                DWORD error = pipe == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
                if (pipe != INVALID_HANDLE_VALUE) {
                    CloseHandle(pipe);
                }
                // With count 0 nothing is stored, yet 1 is still returned as the number of places.
                if (count > 0) {
                    PIPE_PLACE place{};
                    lstrcpynA(place.where, pipe_name, MAX_PATH);
                    place.outcome = PipePlaceOfOpenError(error);
                    place.error = place.outcome == PIPE_PLACE_FAILED ? error : 0;
                    places[0] = place;
                }
                return 1;
            }
            // Copies at most count places but returns how many are staged: 3 staged with count 2
            // copies 2 and returns 3, so a caller can tell its array was too small.
            for (size_t at = 0; at < known.size() && at < count; ++at) {
                places[at] = known[at];
            }
            return static_cast<DWORD>(known.size());
        }
    }
    return 0;
}

}  // extern "C"

// The fake platform's standard output and consoles, its process id, and the places behind the
// Discord pipe names.
#include <gtest/gtest.h>

#include <cstring>

#include "fake/fake_state.h"

namespace fake {
namespace detail {

namespace {

// UTF-16 to UTF-8, for the record of what reached the console; a lone surrogate becomes U+FFFD.
void append_utf8(std::string& out, const WCHAR* units, DWORD count)
{
    for (DWORD at = 0; at < count; ++at) {
        uint32_t code_point = units[at];
        if (code_point >= 0xD800u && code_point <= 0xDBFFu && at + 1 < count && units[at + 1] >= 0xDC00u &&
            units[at + 1] <= 0xDFFFu) {
            code_point = 0x10000u + ((code_point - 0xD800u) << 10) + (units[at + 1] - 0xDC00u);
            ++at;
        } else if (code_point >= 0xD800u && code_point <= 0xDFFFu) {
            code_point = 0xFFFDu;
        }
        if (code_point < 0x80u) {
            out += static_cast<char>(code_point);
        } else if (code_point < 0x800u) {
            out += static_cast<char>(0xC0u | (code_point >> 6));
            out += static_cast<char>(0x80u | (code_point & 0x3Fu));
        } else if (code_point < 0x10000u) {
            out += static_cast<char>(0xE0u | (code_point >> 12));
            out += static_cast<char>(0x80u | ((code_point >> 6) & 0x3Fu));
            out += static_cast<char>(0x80u | (code_point & 0x3Fu));
        } else {
            out += static_cast<char>(0xF0u | (code_point >> 18));
            out += static_cast<char>(0x80u | ((code_point >> 12) & 0x3Fu));
            out += static_cast<char>(0x80u | ((code_point >> 6) & 0x3Fu));
            out += static_cast<char>(0x80u | (code_point & 0x3Fu));
        }
    }
}

}  // namespace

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
    machine().std_output_kind = kind;
}

std::string std_output()
{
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
    machine().pipe_places.at(static_cast<size_t>(index)) = places;
}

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
    if (m.console_attached) {
        fail_with(ERROR_ACCESS_DENIED);  // already attached
        return FALSE;
    }
    if (process_id != ATTACH_PARENT_PROCESS || m.std_output_kind != StdOutput::parent_console) {
        fail_with(ERROR_INVALID_HANDLE);  // the parent has no console
        return FALSE;
    }
    m.console_attached = true;
    return TRUE;
}

BOOL WINAPI GetConsoleMode(HANDLE console, LPDWORD mode)
{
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
    append_utf8(m.console_output, static_cast<const WCHAR*>(buffer), characters_to_write);
    if (characters_written != nullptr) {
        *characters_written = characters_to_write;
    }
    return TRUE;
}

// UTF-8 only (the fake's code page, CP_ACP, is UTF-8 too, as on Linux); an ill-formed byte
// becomes U+FFFD.
int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi_byte, int multi_byte_count,
                               LPWSTR wide, int wide_count)
{
    record("MultiByteToWideChar");
    if ((code_page != CP_UTF8 && code_page != CP_ACP) || flags != 0 || multi_byte == nullptr || multi_byte_count < -1 ||
        multi_byte_count == 0) {
        fail_with(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(multi_byte);
    size_t total = multi_byte_count == -1 ? strlen(multi_byte) + 1 : static_cast<size_t>(multi_byte_count);
    std::vector<WCHAR> units;
    for (size_t at = 0; at < total;) {
        unsigned char lead = bytes[at];
        size_t length = lead < 0x80u ? 1 : lead >= 0xF0u ? 4 : lead >= 0xE0u ? 3 : lead >= 0xC2u ? 2 : 0;
        uint32_t code_point = length == 1 ? lead : (length == 0 ? 0xFFFDu : lead & (0x7Fu >> length));
        size_t k = 1;
        for (; k < length && at + k < total && (bytes[at + k] & 0xC0u) == 0x80u; ++k) {
            code_point = (code_point << 6) | (bytes[at + k] & 0x3Fu);
        }
        if (length > 1 && k < length) {
            code_point = 0xFFFDu;
            length = k;
        }
        at += length == 0 ? 1 : length;
        if (code_point > 0xFFFFu) {
            units.push_back(static_cast<WCHAR>(0xD800u + ((code_point - 0x10000u) >> 10)));
            units.push_back(static_cast<WCHAR>(0xDC00u + ((code_point - 0x10000u) & 0x3FFu)));
        } else {
            units.push_back(static_cast<WCHAR>(code_point));
        }
    }
    if (wide_count == 0) {
        return static_cast<int>(units.size());
    }
    if (units.size() > static_cast<size_t>(wide_count)) {
        fail_with(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(units.begin(), units.end(), wide);
    return static_cast<int>(units.size());
}

int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_count, LPSTR multi_byte,
                               int multi_byte_count, LPCSTR default_char, BOOL* used_default_char)
{
    record("WideCharToMultiByte");
    if ((code_page != CP_UTF8 && code_page != CP_ACP) || flags != 0 || wide == nullptr || wide_count < -1 ||
        wide_count == 0 || default_char != nullptr || used_default_char != nullptr) {
        fail_with(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD count = 0;
    if (wide_count == -1) {
        while (wide[count] != 0) {
            ++count;
        }
        ++count;
    } else {
        count = static_cast<DWORD>(wide_count);
    }
    std::string bytes;
    append_utf8(bytes, wide, count);
    if (multi_byte_count == 0) {
        return static_cast<int>(bytes.size());
    }
    if (bytes.size() > static_cast<size_t>(multi_byte_count)) {
        fail_with(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(multi_byte, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
}

DWORD WINAPI GetCurrentProcessId(void)
{
    record("GetCurrentProcessId");
    return machine().current_process_id;
}

DWORD WINAPI QueryPipePlaces(LPCSTR pipe_name, PIPE_PLACE* places, DWORD count)
{
    Machine& m = machine();
    record("QueryPipePlaces").path = pipe_name != nullptr ? pipe_name : "";
    for (int index = 0; index < 10; ++index) {
        if (pipe_name != nullptr && detail::pipe_name(index) == pipe_name) {
            const std::vector<PIPE_PLACE>& known = m.pipe_places[static_cast<size_t>(index)];
            if (known.empty()) {
                // As on Windows: the pipe itself, opened as a client opens it and closed again.
                HANDLE pipe = CreateFileA(pipe_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                DWORD error = pipe == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
                if (pipe != INVALID_HANDLE_VALUE) {
                    CloseHandle(pipe);
                }
                if (count > 0) {
                    PIPE_PLACE place{};
                    lstrcpynA(place.where, pipe_name, MAX_PATH);
                    place.outcome = PipePlaceOfOpenError(error);
                    place.error = place.outcome == PIPE_PLACE_FAILED ? error : 0;
                    places[0] = place;
                }
                return 1;
            }
            for (size_t at = 0; at < known.size() && at < count; ++at) {
                places[at] = known[at];
            }
            return static_cast<DWORD>(known.size());
        }
    }
    return 0;
}

}  // extern "C"

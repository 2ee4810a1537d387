// SPDX-License-Identifier: MIT
// A mode's answer's way out: the standard output or the parent's console, and a file of the data
// folder.
#include "files/output.h"

#include <string.h>

#include "brightrelay_status.h"
#include "common/format.h"
#include "common/limits.h"
#include "common/system_name.h"
#include "files/data_path.h"

namespace {

const uint32_t kWideCapacity = 512;  // UTF-16 units converted and written at a time
const uint32_t kLineCapacity = 1024;  // a line of output_line, cut beyond

// Writes all of bytes, also when the system takes them in parts.
void write_all(HANDLE handle, const char* bytes, DWORD length)
{
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes, length, &written, nullptr) || written == 0) {
            return;  // a reader that went away: the other places still get the report
        }
        bytes += written;
        length -= written;
    }
}

// The length of the longest start of text (at most limit bytes) that ends on a character
// boundary, so that a piece converted alone never cuts a UTF-8 character.
DWORD whole_characters(const char* text, DWORD length, DWORD limit)
{
    if (length <= limit) {
        return length;
    }
    DWORD cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) {
        --cut;
    }
    return cut > 0 ? cut : limit;
}

// A console shows UTF-16 whatever its code page: the text is converted rather than handed over
// as bytes, which the console would read in its own code page (the middle dot of a card would
// come out as two other characters).
void write_console(HANDLE console, const char* text, DWORD length)
{
    WCHAR wide[kWideCapacity];
    while (length > 0) {
        DWORD piece = whole_characters(text, length, kWideCapacity / 2);
        int units = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(piece), wide, kWideCapacity);
        const WCHAR* next = wide;
        while (units > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(console, next, static_cast<DWORD>(units), &written, nullptr) || written == 0) {
                return;
            }
            next += written;
            units -= static_cast<int>(written);
        }
        text += piece;
        length -= piece;
    }
}

// Writes a line to the file with CR LF at its end, as the log's lines end.
void write_line_crlf(HANDLE file, const char* text, DWORD length)
{
    bool whole_line = length > 0 && text[length - 1] == '\n';
    write_all(file, text, whole_line ? length - 1 : length);
    if (whole_line) {
        write_all(file, "\r\n", 2);
    }
}

}  // namespace

void output_open(Output* out, const char* data_file_name)
{
    out->screen = GetStdHandle(STD_OUTPUT_HANDLE);
    out->screen_is_ours = 0;
    if (out->screen == nullptr || out->screen == INVALID_HANDLE_VALUE) {
        out->screen = INVALID_HANDLE_VALUE;
        // A Windows program without a console of its own has no standard output unless it was
        // redirected; started from a console window, it can still write to that window.
        if (AttachConsole(ATTACH_PARENT_PROCESS)) {
            out->screen = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
            out->screen_is_ours = out->screen != INVALID_HANDLE_VALUE;
        }
    }
    DWORD mode = 0;
    out->screen_is_console = out->screen != INVALID_HANDLE_VALUE && GetConsoleMode(out->screen, &mode);

    out->file = INVALID_HANDLE_VALUE;
    char path[kPathCapacity];
    if (data_file_name != nullptr && build_data_path(path, kPathCapacity, data_file_name)) {
        out->file = system_open_file(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    }
}

void output_text(Output* out, const char* text)
{
    DWORD length = static_cast<DWORD>(strlen(text));
    if (out->screen != INVALID_HANDLE_VALUE) {
        if (out->screen_is_console) {
            write_console(out->screen, text, length);
        } else {
            write_all(out->screen, text, length);
        }
    }
    if (out->file != INVALID_HANDLE_VALUE) {
        write_line_crlf(out->file, text, length);
    }
}

void output_line(Output* out, const char* mark, const char* format, va_list arguments)
{
    char text[kLineCapacity];
    format_bounded_list(text, sizeof text, format, arguments);
    // One line stays one line of valid UTF-8, whatever a peer or a file put into it (a name
    // with a line feed, a refusal with control characters, bytes of no character), by the one
    // text rule: a stray byte reads as its Windows-1252 character, as the card shows it.
    char shown[kLineCapacity];
    brightrelay_status_clean_text(text, shown, sizeof shown - 1);
    char line[kLineCapacity + 8];
    format_bounded(line, sizeof line, "%s%s\n", mark, shown);
    output_text(out, line);
}

void output_close(Output* out)
{
    if (out->file != INVALID_HANDLE_VALUE) {
        CloseHandle(out->file);
        out->file = INVALID_HANDLE_VALUE;
    }
    if (out->screen_is_ours) {
        CloseHandle(out->screen);
    }
    out->screen = INVALID_HANDLE_VALUE;
    out->screen_is_ours = 0;
}

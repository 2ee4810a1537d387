// SPDX-License-Identifier: MIT
// The log: one line per message, appended to "Brightrelay.log" in the data folder.
#include "files/log.h"

#include <string.h>

#include "brightrelay_status.h"
#include "common/format.h"
#include "common/limits.h"
#include "common/system_name.h"
#include "common/text.h"
#include "files/data_path.h"
#include "platform/platform.h"

const char kLogRunEndTail[] = "; Brightrelay exiting.";

namespace {

const char kLogFileName[] = "Brightrelay.log";
const uint32_t kLogReadChunk = 4096;
// A message's bytes in a line: the line without its date and time, the blank after them and its
// line end ("YYYY-MM-DD hh:mm:ss " and CR LF).
const uint32_t kLogMessageCapacity = kLogLineCapacity - 22;

// The log opened for appending; INVALID_HANDLE_VALUE when it cannot be.
HANDLE open_log(void)
{
    char path[kPathCapacity];
    if (!build_data_path(path, kPathCapacity, kLogFileName)) {
        return INVALID_HANDLE_VALUE;
    }
    // Append-only access: every write lands at the current end, also while other processes
    // append to the same file.
    return system_open_file(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
}

}  // namespace

int log_can_append(DWORD* error)
{
    *error = 0;
    HANDLE file = open_log();
    if (file == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return 0;
    }
    CloseHandle(file);
    return 1;
}

void log_line(const char* message)
{
    HANDLE file = open_log();
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    SYSTEMTIME local;
    GetLocalTime(&local);
    // Every message by the one text rule: the log holds valid UTF-8, no control character and no
    // raw high byte, whatever a peer, a file or a path put into it; cut between characters so
    // that the line end always fits.
    char shown[kLogMessageCapacity];
    brightrelay_status_clean_text(message, shown, sizeof shown - 1);
    char line[kLogLineCapacity];
    format_bounded(line, kLogLineCapacity, "%04u-%02u-%02u %02u:%02u:%02u %s\r\n",
                   static_cast<unsigned>(local.wYear), static_cast<unsigned>(local.wMonth),
                   static_cast<unsigned>(local.wDay), static_cast<unsigned>(local.wHour),
                   static_cast<unsigned>(local.wMinute), static_cast<unsigned>(local.wSecond), shown);
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
    CloseHandle(file);
}

void log_run_end(const char* what)
{
    // What ended the run is cut to leave room for the tail, which the check looks for.
    char message[kLogMessageCapacity];
    size_t length = brightrelay_status_clean_text(what, message, sizeof message - sizeof kLogRunEndTail);
    memcpy(message + length, kLogRunEndTail, sizeof kLogRunEndTail);
    log_line(message);
}

namespace {

// 1 when the line (without its line end) ends a run.
int ends_a_run(const char* line, uint32_t length)
{
    uint32_t tail = sizeof kLogRunEndTail - 1;
    return length >= tail && strncmp(line + length - tail, kLogRunEndTail, tail) == 0;
}

}  // namespace

int log_last_run_end(char* out, uint32_t capacity)
{
    char path[kPathCapacity];
    if (out == nullptr || capacity == 0 || !build_data_path(path, kPathCapacity, kLogFileName)) {
        return 0;
    }
    HANDLE file = system_open_file(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    // Read through once, line by line: a line longer than any the log writes is passed over.
    char window[kLogLineCapacity + kLogReadChunk];
    uint32_t kept = 0;        // the start of an unfinished line, at the window's start
    int overlong = 0;         // the unfinished line passed kLogLineCapacity: skipped to its end
    int found = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, window + kept, kLogReadChunk, &got, nullptr) || got == 0) {
            break;
        }
        uint32_t filled = kept + got;
        uint32_t line_start = 0;
        for (uint32_t at = kept; at < filled; ++at) {
            if (window[at] != '\n') {
                continue;
            }
            uint32_t length = at - line_start;
            if (length > 0 && window[line_start + length - 1] == '\r') {
                --length;
            }
            if (!overlong && ends_a_run(window + line_start, length)) {
                uint32_t copied = length < capacity - 1 ? length : capacity - 1;
                memcpy(out, window + line_start, copied);
                out[copied] = '\0';
                found = 1;
            }
            overlong = 0;
            line_start = at + 1;
        }
        kept = filled - line_start;
        if (kept >= kLogLineCapacity) {
            overlong = 1;
            kept = 0;
        } else {
            memmove(window, window + line_start, kept);
        }
    }
    CloseHandle(file);
    if (found) {
        blank_control_bytes(out);
    }
    return found;
}

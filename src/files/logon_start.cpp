// SPDX-License-Identifier: MIT
// The logon start as this program judges it: read through the platform, told in words.
#include "files/logon_start.h"

#include <string.h>

#include "common/error_words.h"
#include "common/format.h"

const char kLogonStartArguments[] = "--stay";

// Zeroes the whole finding first, so a failed query leaves an empty start. The checks run in
// order: the program's kind, then its exact words, then whether it is switched off. A query
// failing with ERROR_FILE_NOT_FOUND means nothing is set, and any other error means unreadable.
void logon_start_find(LogonStartFinding* finding)
{
    memset(finding, 0, sizeof *finding);
    if (!QueryLogonStart(&finding->start)) {
        finding->error = GetLastError();
        finding->state = finding->error == ERROR_FILE_NOT_FOUND ? kLogonStartNotSet : kLogonStartUnreadable;
        return;
    }
    const LOGON_START* start = &finding->start;
    if (start->program_kind == LOGON_PROGRAM_OTHER) {
        finding->state = kLogonStartOtherProgram;
    } else if (start->program_kind == LOGON_PROGRAM_MISSING) {
        finding->state = kLogonStartMissingProgram;
    } else if (start->program_kind != LOGON_PROGRAM_THIS) {
        finding->state = kLogonStartUnknownProgram;
    } else if (strcmp(start->arguments, kLogonStartArguments) != 0) {
        finding->state = kLogonStartOtherWords;
    } else {
        finding->state = start->turned_off ? kLogonStartTurnedOff : kLogonStartThisProgram;
    }
}

void logon_start_describe(const LogonStartFinding* finding, char* out, uint32_t capacity)
{
    // The program, never its words: words that a person put there (a launcher's command, a token)
    // are not for a report that people share.
    const LOGON_START* start = &finding->start;
    // Holds the error's words for the two states that show an error.
    char words[64];
    switch (finding->state) {
    case kLogonStartThisProgram:
        format_bounded(out, capacity, "this program, waiting for the game (%s)", kLogonStartArguments);
        break;
    case kLogonStartNotSet:
        format_bounded(out, capacity, "not set");
        break;
    case kLogonStartUnreadable:
        report_error_words(finding->error, words, sizeof words);
        format_bounded(out, capacity, "unreadable: %s", words);
        break;
    case kLogonStartOtherProgram:
        format_bounded(out, capacity, "another copy: %s", start->program);
        break;
    case kLogonStartMissingProgram:
        format_bounded(out, capacity, "%s, which is no longer there", start->program);
        break;
    case kLogonStartUnknownProgram:
        report_error_words(start->program_error, words, sizeof words);
        format_bounded(out, capacity, "%s, not known to be this program (%s)", start->program, words);
        break;
    case kLogonStartOtherWords:
        // Empty arguments read "this program, without --stay"; any others read "this program, with
        // words other than --stay".
        format_bounded(out, capacity, "this program, with%s %s",
                       start->arguments[0] != '\0' ? " words other than" : "out", kLogonStartArguments);
        break;
    case kLogonStartTurnedOff:
        format_bounded(out, capacity, "this program, switched off in the startup settings");
        break;
    }
}

void logon_start_command(const char* path, const char* words, char* out, uint32_t capacity)
{
    // A path starting with a slash is taken as Linux and gets single quotes; any other path gets
    // double quotes.
    const char quote = path[0] == '/' ? '\'' : '"';
    uint32_t length = 0;
    out[length++] = quote;
    // Each pass writes at most four bytes, and the bound keeps room for the closing quote and the
    // terminator, so a long path is cut rather than overrunning out.
    for (const char* at = path; *at != '\0' && length + 6 < capacity; ++at) {
        // Worked example: "/a'b" with "--stay" gives '/a'\''b' --stay, which closes the quote,
        // escapes one and opens again.
        if (*at == quote) {  // only a Linux path can hold its quote: '\''
            out[length++] = quote;
            out[length++] = '\\';
            out[length++] = quote;
        }
        out[length++] = *at;
    }
    out[length++] = quote;
    out[length] = '\0';
    // The words follow a blank in whatever room is left, cut by format_bounded when they do not
    // fit.
    format_bounded(out + length, capacity - length, " %s", words);
}

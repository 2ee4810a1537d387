// SPDX-License-Identifier: MIT
// The check's first two areas: the data folder, and the application ID file.
#include <string.h>

#include "check/check_state.h"
#include "files/application_id.h"
#include "files/data_path.h"
#include "files/log.h"

namespace {

const uint32_t kShownCapacity = 3 * kPathCapacity;  // a path as shown: a byte may become 3

#ifdef _WIN32
// The platform's advice on where to move the program; both the "cannot be created" and the "read
// but not written" findings for the data folder append it.
const char kMoveAdvice[] = "Move brightrelay.exe to a folder you may write (not under Program Files).";
#else
const char kMoveAdvice[] = "Move brightrelay to a folder you may write (in your home folder, for example).";
#endif
// What the ID file must hold, with the bounds the reader holds it to.
void report_id_advice(CheckReport* report)
{
    // The bounds are cast to unsigned long so that they match %lu whatever the types of the two
    // constants are.
    report_line(report, kReportDetail,
                "Put your application's ID in it, from the Discord Developer Portal: %lu to %lu digits, nothing else "
                "(not your user ID).",
                static_cast<unsigned long>(kShortestApplicationId), static_cast<unsigned long>(kLongestApplicationId));
}
// Given only for the byte-order mark and the zero byte, where the file's encoding is at fault
// rather than its digits.
const char kSaveAdvice[] = "Save it as ANSI, or as UTF-8 without BOM.";

// A character of the ID file as a person can be told it.
void describe_character(char character, char* out, uint32_t capacity)
{
    // Working on the unsigned byte keeps bytes above 0x7F as 128 to 255, so 0xE9 prints as "the
    // byte 0xE9" rather than as a sign-extended value.
    unsigned char byte = static_cast<unsigned char>(character);
    if (byte == ' ') {
        format_bounded(out, capacity, "a blank");
    } else if (byte > 0x20u && byte < 0x7Fu) {
        format_bounded(out, capacity, "'%c'", character);
    } else {
        format_bounded(out, capacity, "the byte 0x%02X", static_cast<unsigned>(byte));
    }
}

}  // namespace

void find_data_folder(CheckState* state)
{
    // Must run before check_data_folder, which reads folder_known, folder, folder_state and
    // folder_error as they are filled here.
    state->folder_known = prepare_data_folder(state->folder, sizeof state->folder, &state->folder_state,
                                              &state->folder_error);
}

void check_data_folder(CheckState* state)
{
    CheckReport* report = &state->report;
    DWORD error = state->folder_error;
    char words[32];
    // Without a known path, folder and folder_state are not consulted, and folder_error explains
    // why.
    if (!state->folder_known) {
        report_error_words(error, words, sizeof words);
        report_line(report, kReportProblem, "Data folder: no path: the program's own path cannot be read (%s).", words);
        return;
    }
    char shown[kShownCapacity];
    report_path(state->folder, shown, sizeof shown);
    // folder_error holds the creation failure here, so the same field serves both this finding and
    // the one above.
    if (state->folder_state == kDataFolderNotCreated) {
        report_error_words(error, words, sizeof words);
        report_line(report, kReportProblem, "Data folder: %s cannot be created (%s).", shown, words);
        report_line(report, kReportDetail, "%s", kMoveAdvice);
        return;
    }
    // log_can_append replaces error with its own failure, so the words below describe the write
    // attempt and not the folder's preparation; this finding is a note, which report_line does not
    // count as a problem.
    if (!log_can_append(&error)) {
        // The relay only reads there: the presence still shows, but nothing it says is kept.
        report_error_words(error, words, sizeof words);
        report_line(report, kReportNote, "Data folder: %s can be read but not written (%s).", shown, words);
        report_line(report, kReportDetail,
                    "The presence still shows, but the log and check.txt are not kept. %s", kMoveAdvice);
        return;
    }
    report_line(report, kReportOk, "Data folder: %s (%s, writable)", shown,
                state->folder_state == kDataFolderCreated ? "created now" : "exists");
}

void check_application_id(CheckState* state)
{
    CheckReport* report = &state->report;
    ApplicationIdVerdict verdict;
    // id_valid starts as the reader's answer, and verdict says why it is not valid; the
    // placeholder test below may still clear it.
    state->id_valid = read_application_id(state->application_id, sizeof state->application_id, &verdict);
    if (verdict.problem == kIdValid && strcmp(state->application_id, kExampleApplicationId) == 0) {
        // Valid in form, and what the relay reads, but no Discord knows it: the example file's
        // placeholder, renamed and not filled in.
        state->id_valid = 0;
        report_line(report, kReportProblem, "Application ID: %s is the example file's placeholder, not an application's ID.",
                    state->application_id);
        report_id_advice(report);
        return;
    }
    if (verdict.problem == kIdValid) {
        report_line(report, kReportOk, "Application ID: %s", state->application_id);
        return;
    }
    char path[kPathCapacity];
    char shown[kShownCapacity];
    // When the path cannot be built, the report shows an empty path instead of stale buffer
    // contents.
    if (!build_data_path(path, sizeof path, "discord_application_id")) {
        path[0] = '\0';
    }
    report_path(path, shown, sizeof shown);
    char what[96];
    const char* advice = nullptr;
    // The ID advice is on by default and is turned off for read failures and encoding faults,
    // where the digits are not what went wrong.
    int id_advice = 1;
    switch (verdict.problem) {
    case kIdMissing:
        format_bounded(what, sizeof what, "is missing");
        break;
    case kIdUnreadable:
    // A file without a path and an unreadable file give the same text, worded from verdict.error.
    case kIdNoPath: {
        char words[32];
        report_error_words(verdict.error, words, sizeof words);
        format_bounded(what, sizeof what, "cannot be read (%s)", words);
        id_advice = 0;
        break;
    }
    case kIdEmpty:
        format_bounded(what, sizeof what, "is empty");
        break;
    case kIdByteOrderMark:
        format_bounded(what, sizeof what, "starts with a byte-order mark (EF BB BF)");
        advice = kSaveAdvice;
        id_advice = 0;
        break;
    case kIdZeroByte:
        format_bounded(what, sizeof what, "holds a zero byte (byte %lu): saved as UTF-16",
                       static_cast<unsigned long>(verdict.zero_at));
        advice = kSaveAdvice;
        id_advice = 0;
        break;
    case kIdNotDigit: {
        char character[24];
        describe_character(verdict.character, character, sizeof character);
        format_bounded(what, sizeof what, "has %s at character %lu, not a digit (%lu digits in all)", character,
                       static_cast<unsigned long>(verdict.position), static_cast<unsigned long>(verdict.digits));
        break;
    }
    // Any other verdict is told as a digit count out of bounds; for example 5 digits reads "holds
    // 5 digits, not" followed by the two bounds.
    default:
        format_bounded(what, sizeof what, "holds %lu digits, not %lu to %lu", static_cast<unsigned long>(verdict.digits),
                       static_cast<unsigned long>(kShortestApplicationId),
                       static_cast<unsigned long>(kLongestApplicationId));
        break;
    }
    // One counted problem line per invalid ID; the advice lines that follow are details and add
    // nothing to the count.
    report_line(report, kReportProblem, "Application ID: %s %s.", shown, what);
    if (advice != nullptr) {
        report_line(report, kReportDetail, "%s", advice);
    }
    if (id_advice) {
        report_id_advice(report);
    }
}

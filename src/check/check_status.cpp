// SPDX-License-Identifier: MIT
// The check's status file area: where the game side must write it, each required key as the
// relay reads it, the time stamp against this computer's clock, and whether the relay would use
// the status, and if not, why.
#include <string.h>

#include "brightrelay_status.h"
#include "check/check_state.h"
#include "common/small_file.h"
#include "common/unix_time.h"
#include "files/data_path.h"
#include "status/json_scan.h"

namespace {

// Read beyond what the relay reads, only to tell a key that stands past it from a missing one.
const uint32_t kWholeCapacity = 8192;

struct RequiredKey {
    const char* key;
    JsonKind kind;
    const char* example;  // how the writer writes it
};

const RequiredKey kRequiredKeys[] = {
    {BRIGHTRELAY_STATUS_KEY_OK, kJsonBoolean, "\"" BRIGHTRELAY_STATUS_KEY_OK "\":true"},
    {BRIGHTRELAY_STATUS_KEY_IN_WORLD, kJsonBoolean, "\"" BRIGHTRELAY_STATUS_KEY_IN_WORLD "\":true"},
    {BRIGHTRELAY_STATUS_KEY_TS, kJsonInteger, "\"" BRIGHTRELAY_STATUS_KEY_TS "\":1700000000"},
};

// Why a key was not read, by JsonKeyState (kJsonFound never asks).
const char* const kNotReadBecause[] = {
    "", "missing", "a blank before its colon", "its value on the next line", "its number in quotes",
    "not lower-case true or false", "not of its kind",
};

// Why the status is not shown when its required keys were read, by StatusVerdict, and what to
// do. Where the reason is about the age of ts, the age follows the head, and then the bound the
// reader holds it to (bound seconds, in the direction of bound_word).
struct VerdictText {
    StatusVerdict verdict;
    const char* head;
    int64_t bound;  // 0: the age is not told
    const char* bound_word;
    const char* what_to_do;
};

const VerdictText kVerdictTexts[] = {
    {kStatusNotOk, "\"ok\" is false", 0, "", ""},
    {kStatusNotInWorld, "\"in_world\" is false (not in the world)", 0, "", ""},
    {kStatusTsNotPositive, "\"ts\" is not above 0", 0, "", " Write the Unix time in seconds."},
    {kStatusTooOld, "\"ts\" is ", kStatusMostSecondsBehind, "old",
     " The game side must renew ts every 5 to 10 s; else this computer's clock is off."},
    {kStatusAhead, "\"ts\" is ", kStatusMostSecondsAhead, "ahead", " The two clocks differ: set them right."},
    {kStatusNothingToShow, "no name, zone or level above 0", 0, "", " Write a name, a zone or a level."},
};

// Beyond this many seconds (about a century) an age is only told as far off: a ts written
// wrongly (milliseconds, a hostile number) is no age a person can use, and the difference of
// two such numbers may not even fit 64 bits.
const int64_t kFarSeconds = 3155760000;

// The age of ts by the clock now, in words: "12 s old", "20 s ahead", "far in the past".
// The clock stays within about 10^12 s of zero, so now plus or minus kFarSeconds cannot
// overflow, and the difference is taken only within those bounds.
void describe_age(int64_t ts, int64_t now, char* out, uint32_t capacity)
{
    if (ts < now - kFarSeconds || ts > now + kFarSeconds) {
        format_bounded(out, capacity, "far in the %s", ts < now ? "past" : "future");
        return;
    }
    int64_t age = now - ts;
    format_bounded(out, capacity, "%lld s %s", static_cast<long long>(age >= 0 ? age : -age), age >= 0 ? "old" : "ahead");
}

// The character select (or a loading screen): the game runs and renews its status, which says
// the player is not in the world. The relay keeps the card with the play time alone, as meant.
int at_character_select(const CheckState* state)
{
    return state->game_pid != 0 && state->verdict == kStatusNotInWorld && state->snapshot.ok != 0 &&
           status_ts_verdict(state->snapshot.ts, state->judged_at) == kStatusUsable;
}

// Whether a status that is not shown stands in the way: while the game runs, but at the
// character select; with the game closed, not when it only says what a closed game leaves behind
// (no file, a file not renewed, a player not in the world), which the relay never reads before
// the game runs.
int status_is_a_problem(const CheckState* state)
{
    if (state->game_pid != 0) {
        return !at_character_select(state);
    }
    switch (state->verdict) {
    case kStatusMissing:
    case kStatusNotOk:
    case kStatusNotInWorld:
    case kStatusTooOld:
        return 0;
    default:
        return 1;
    }
}

// One line per required key: its value as read, or why it was not read. The first key not read
// is why the status is not shown, and what_to_do then says how to write it.
void report_required_keys(CheckState* state, const char* text, const char* whole, char* what_to_do,
                          uint32_t what_capacity)
{
    for (const RequiredKey& required : kRequiredKeys) {
        JsonKeyState key_state = json_explain_key(text, required.key, required.kind);
        if (key_state == kJsonFound) {
            int32_t flag = 0;
            int64_t ts = 0;
            if (required.kind == kJsonBoolean) {
                json_find_bool(text, required.key, &flag);
                report_line(&state->report, kReportDetail, "%s: %s", required.key, flag ? "true" : "false");
                continue;
            }
            json_find_int64(text, required.key, &ts);
            char age[32];
            describe_age(ts, state->judged_at != 0 ? state->judged_at : unix_time_now(), age, sizeof age);
            report_line(&state->report, kReportDetail, "ts: %lld, %s by this computer's clock (shown: %lld s old to %lld s ahead)",
                        static_cast<long long>(ts), age, static_cast<long long>(kStatusMostSecondsBehind),
                        static_cast<long long>(kStatusMostSecondsAhead));
            continue;
        }
        // A key missing from what the relay reads may stand further on in the file.
        const char* why = kNotReadBecause[key_state];
        char beyond[64];
        if (key_state == kJsonMissing && json_explain_key(whole, required.key, required.kind) != kJsonMissing) {
            format_bounded(beyond, sizeof beyond, "beyond the first %lu bytes, which are all that is read",
                           static_cast<unsigned long>(kStatusTextCapacity - 1));
            why = beyond;
        }
        report_line(&state->report, kReportDetail, "%s: not read: %s", required.key, why);
        if (what_to_do[0] == '\0') {
            format_bounded(state->reason, kReasonCapacity, "\"%s\" not read (%s)", required.key, why);
            format_bounded(what_to_do, what_capacity, " Write it so: %s.", required.example);
        }
    }
}

}  // namespace

void check_status_file(CheckState* state)
{
    CheckReport* report = &state->report;
    char path[kPathCapacity];
    char shown[3 * kPathCapacity];  // a byte may be shown as 3
    char whole[kWholeCapacity];
    SmallFileRead read;
    if (!build_data_path(path, sizeof path, kStatusFileName)) {
        path[0] = '\0';
    }
    report_path(path, shown, sizeof shown);
    if (!read_small_file_told(path, whole, sizeof whole, &read)) {
        bool absent = small_file_absent(&read);
        state->verdict = absent ? kStatusMissing : kStatusUnreadable;
        char words[32];
        report_error_words(read.error, words, sizeof words);
        format_bounded(state->reason, kReasonCapacity, "the status file %s", absent ? "is missing" : "cannot be read");
        state->status_problem = status_is_a_problem(state);
        report_line(report, state->status_problem ? kReportProblem : kReportNote, "Status file: %s %s (%s).", shown,
                    absent ? "is missing" : "cannot be read", words);
        report_line(report, kReportDetail, "The game side writes it there while the player is in the world%s.",
                    state->status_problem ? "" : "; with the game closed, that is as expected");
        return;
    }
    // The relay reads the first kStatusTextCapacity - 1 bytes: those are judged.
    char text[kStatusTextCapacity];
    uint32_t length = read.bytes < kStatusTextCapacity - 1 ? read.bytes : kStatusTextCapacity - 1;
    memcpy(text, whole, length);
    text[length] = '\0';
    state->verdict = judge_status_text(text, &state->snapshot, &state->judged_at);
    int usable = state->verdict == kStatusUsable;
    int character_select = at_character_select(state);
    state->status_problem = !usable && status_is_a_problem(state);
    const char* verdict = usable                    ? "usable"
                          : state->status_problem   ? "not usable"
                          : character_select        ? "not in the world: the card shows the play time until the "
                                                      "character enters the world"
                                                    : "not usable now, as the game is closed";
    report_line(report, usable ? kReportOk : state->status_problem ? kReportProblem : kReportNote, "Status file: %s (%s)",
                shown, verdict);

    char what_to_do[128];
    what_to_do[0] = '\0';
    report_required_keys(state, text, whole, what_to_do, sizeof what_to_do);
    for (const VerdictText& verdict_text : kVerdictTexts) {
        if (verdict_text.verdict == state->verdict) {
            char age[32];
            describe_age(state->snapshot.ts, state->judged_at, age, sizeof age);
            if (verdict_text.bound != 0) {
                format_bounded(state->reason, kReasonCapacity, "%s%s (shown: at most %lld s %s)", verdict_text.head, age,
                               static_cast<long long>(verdict_text.bound), verdict_text.bound_word);
            } else {
                format_bounded(state->reason, kReasonCapacity, "%s", verdict_text.head);
            }
            format_bounded(what_to_do, sizeof what_to_do, "%s", verdict_text.what_to_do);
        }
    }
    if (!usable && !character_select) {
        report_line(report, kReportDetail, "Not shown: %s.%s", state->reason, what_to_do);
    }
}

// SPDX-License-Identifier: MIT
// Reading the game's status file into a snapshot and judging whether it can be shown.
#include "status/snapshot.h"

#include <string.h>

#include "common/limits.h"
#include "common/small_file.h"
#include "common/unix_time.h"
#include "files/data_path.h"
#include "status/json_scan.h"

const char kStatusFileName[] = BRIGHTRELAY_STATUS_FILE_NAME;

namespace {

// Reads an optional text. Whatever the scanner left stands (a cut or unclosed value as far as it
// went, an absent one empty). A value is marked cut only where it may end inside a character:
// the text ended inside it, or it filled its field. An escape the file may not use stops it
// between two characters, so all before it is whole (a Windows-1252 letter right before the
// escape is a letter, not the start of a character the scanner did not keep).
void read_text(const char* text, const char* key, char* field, uint32_t capacity, uint32_t cut_bit,
               StatusSnapshot* snapshot)
{
    JsonStringEnd end = json_read_string(text, key, field, capacity);
    if ((end == kJsonStringTextEnded || end == kJsonStringFull) && field[0] != '\0') {
        snapshot->cut_fields |= cut_bit;
    }
}

}  // namespace

StatusVerdict status_ts_verdict(int64_t ts, int64_t now)
{
    if (ts <= 0) {
        return kStatusTsNotPositive;
    }
    // Fresh exactly when now - 30 <= ts <= now + 5. The clock is a 64-bit count of 100 ns
    // intervals, so now stays within about 10^12 s of zero and neither bound can overflow.
    if (ts < now - kStatusMostSecondsBehind) {
        return kStatusTooOld;
    }
    if (ts > now + kStatusMostSecondsAhead) {
        return kStatusAhead;
    }
    return kStatusUsable;
}

StatusVerdict judge_status_text(const char* text, StatusSnapshot* snapshot, int64_t* judged_at)
{
    memset(snapshot, 0, sizeof(*snapshot));
    if (!json_find_bool(text, BRIGHTRELAY_STATUS_KEY_OK, &snapshot->ok)) {
        return kStatusNoOk;
    }
    if (!json_find_bool(text, BRIGHTRELAY_STATUS_KEY_IN_WORLD, &snapshot->in_world)) {
        return kStatusNoInWorld;
    }
    if (!json_find_int64(text, BRIGHTRELAY_STATUS_KEY_TS, &snapshot->ts)) {
        return kStatusNoTs;
    }
    int64_t now = unix_time_now();
    *judged_at = now;
    if (snapshot->ok == 0) {
        return kStatusNotOk;
    }
    if (snapshot->in_world == 0) {
        return kStatusNotInWorld;
    }
    StatusVerdict ts_verdict = status_ts_verdict(snapshot->ts, now);
    if (ts_verdict != kStatusUsable) {
        return ts_verdict;
    }

    read_text(text, BRIGHTRELAY_STATUS_KEY_NAME, snapshot->name, sizeof(snapshot->name), kStatusCutName, snapshot);
    read_text(text, BRIGHTRELAY_STATUS_KEY_ZONE, snapshot->zone, sizeof(snapshot->zone), kStatusCutZone, snapshot);
    read_text(text, BRIGHTRELAY_STATUS_KEY_GUILD, snapshot->guild, sizeof(snapshot->guild), kStatusCutGuild, snapshot);
    read_text(text, BRIGHTRELAY_STATUS_KEY_FACTION, snapshot->faction, sizeof(snapshot->faction), kStatusCutFaction, snapshot);
    read_text(text, BRIGHTRELAY_STATUS_KEY_CLASS, snapshot->class_name, sizeof(snapshot->class_name), kStatusCutClass, snapshot);
    read_text(text, BRIGHTRELAY_STATUS_KEY_RACE, snapshot->race, sizeof(snapshot->race), kStatusCutRace, snapshot);

    // The level keeps the low 32 bits of what was written, with no range test.
    int64_t level = 0;
    if (json_find_int64(text, BRIGHTRELAY_STATUS_KEY_LEVEL, &level)) {
        snapshot->level = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(level)));
    }

    bool something = snapshot->name[0] != '\0' || snapshot->zone[0] != '\0' || snapshot->level > 0;
    return something ? kStatusUsable : kStatusNothingToShow;
}

int read_status_snapshot(StatusSnapshot* snapshot)
{
    if (snapshot == nullptr) {
        return 0;
    }
    memset(snapshot, 0, sizeof(*snapshot));

    char path[kPathCapacity];
    if (!build_data_path(path, kPathCapacity, kStatusFileName)) {
        return 0;
    }
    char text[kStatusTextCapacity];
    if (!read_small_file(path, text, kStatusTextCapacity)) {
        return 0;
    }
    int64_t judged_at = 0;
    return judge_status_text(text, snapshot, &judged_at) == kStatusUsable;
}

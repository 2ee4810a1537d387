// SPDX-License-Identifier: MIT
// The game's status file, "discord_kel_status.json", read into a snapshot and judged usable.
#pragma once

#include <stdint.h>

#include "brightrelay_status.h"

// The text fields that the scanner cut short (bits of StatusSnapshot::cut_fields): a value
// longer than its field, or one that the end of the text cut (a longer file, or a file caught
// half-written) before its closing quote.
const uint32_t kStatusCutName = 1u << 0;
const uint32_t kStatusCutZone = 1u << 1;
const uint32_t kStatusCutGuild = 1u << 2;
const uint32_t kStatusCutFaction = 1u << 3;
const uint32_t kStatusCutClass = 1u << 4;
const uint32_t kStatusCutRace = 1u << 5;

// Each text holds what the reader keeps of its value: at most the writer's byte limit.
struct StatusSnapshot {
    char name[BRIGHTRELAY_STATUS_NAME_BYTES + 1];
    char zone[BRIGHTRELAY_STATUS_ZONE_BYTES + 1];
    char guild[BRIGHTRELAY_STATUS_GUILD_BYTES + 1];
    char faction[BRIGHTRELAY_STATUS_FACTION_BYTES + 1];
    char class_name[BRIGHTRELAY_STATUS_CLASS_BYTES + 1];
    char race[BRIGHTRELAY_STATUS_RACE_BYTES + 1];
    int32_t level;
    int64_t ts;
    int32_t ok;
    int32_t in_world;
    uint32_t cut_fields;  // kStatusCut... of the texts that are not whole
};

// Why a status is or is not shown, in the order the reader tests it.
enum StatusVerdict {
    kStatusUsable,
    kStatusMissing,         // there is no status file
    kStatusUnreadable,      // it cannot be opened or read
    kStatusNoOk,            // "ok" not read as a boolean
    kStatusNoInWorld,       // "in_world" not read as a boolean
    kStatusNoTs,            // "ts" not read as an integer
    kStatusNotOk,           // "ok" is false
    kStatusNotInWorld,      // "in_world" is false
    kStatusTsNotPositive,   // "ts" is 0 or below
    kStatusTooOld,          // "ts" more than kStatusMostSecondsBehind behind the clock
    kStatusAhead,           // "ts" more than kStatusMostSecondsAhead ahead of the clock
    kStatusNothingToShow,   // no name, no zone and no level above 0
};

// The status file's name, the bytes of it that are read, and how far its time stamp may lie from
// the clock: the game renews it while the player is in the world, so an older one means the game
// stopped writing it.
extern const char kStatusFileName[];
const uint32_t kStatusTextCapacity = BRIGHTRELAY_STATUS_MOST_FILE_BYTES + 1;
const int64_t kStatusMostSecondsBehind = BRIGHTRELAY_STATUS_MOST_SECONDS_BEHIND;
const int64_t kStatusMostSecondsAhead = BRIGHTRELAY_STATUS_MOST_SECONDS_AHEAD;

// What the relay makes of a time stamp read at the clock now: kStatusTsNotPositive,
// kStatusTooOld, kStatusAhead, or kStatusUsable when it is fresh (within kStatusMostSecondsBehind
// behind and kStatusMostSecondsAhead ahead).
StatusVerdict status_ts_verdict(int64_t ts, int64_t now);

// Fills snapshot from the status file. 1 when usable: ok and in_world true, ts within 30 s behind
// and 5 s ahead of the clock, and a name, a zone or a positive level. 0 otherwise; logs nothing.
int read_status_snapshot(StatusSnapshot* snapshot);

// Judges the text of a status file (its first kStatusTextCapacity - 1 bytes, terminated) as
// read_status_snapshot does, filling snapshot. The clock is read once, after the required keys
// were found; *judged_at is then that time (untouched otherwise).
StatusVerdict judge_status_text(const char* text, StatusSnapshot* snapshot, int64_t* judged_at);

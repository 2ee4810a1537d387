// SPDX-License-Identifier: MIT
// The game side's status writer against the relay's own reader, for any record: the composed
// file stays within what the reader reads; the scanner reads back exactly the flags, ts, level
// and each text as a model of the writer's rule cleans and cuts it (valid UTF-8, control
// characters as blanks, bytes that are not UTF-8 as their Windows-1252 characters, cut before
// the first character that would pass the limit); the snapshot judges the record as it should,
// and the card composed from what was read is the card composed from the intended values.
//
// Input: flags (1 byte: ok, in_world), level (4 bytes), ts (8 bytes), then the six texts (each
// one length byte and the bytes; a NUL byte ends a text as it ends a C string).
#include <cstring>
#include <string>

#include "brightrelay_status.h"
#include "common/limits.h"
#include "fake/fake_platform.h"
#include "fuzz_support.h"
#include "status/compose.h"
#include "status/json_scan.h"
#include "status/snapshot.h"

namespace {

// The Windows-1252 characters of 0x80 to 0x9F, as UTF-8; empty for the unassigned five.
const char* const kWindows1252[32] = {
    "\xE2\x82\xAC", "", "\xE2\x80\x9A", "\xC6\x92", "\xE2\x80\x9E", "\xE2\x80\xA6", "\xE2\x80\xA0", "\xE2\x80\xA1",
    "\xCB\x86", "\xE2\x80\xB0", "\xC5\xA0", "\xE2\x80\xB9", "\xC5\x92", "", "\xC5\xBD", "",
    "", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\xA2", "\xE2\x80\x93", "\xE2\x80\x94",
    "\xCB\x9C", "\xE2\x84\xA2", "\xC5\xA1", "\xE2\x80\xBA", "\xC5\x93", "", "\xC5\xBE", "\xC5\xB8",
};

// The code point of the well-formed UTF-8 sequence at text, and its length in *length; -1 when
// none starts there. Decoded first and judged by its value (shortest form, no surrogate, at most
// U+10FFFF).
long decode(const unsigned char* text, size_t* length)
{
    unsigned char lead = text[0];
    size_t count = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (count == 0 || lead >= 0xF8) {
        return -1;
    }
    long value = lead & (0x7F >> count);
    for (size_t k = 1; k < count; k++) {
        if ((text[k] & 0xC0) != 0x80) {
            return -1;
        }
        value = (value << 6) | (text[k] & 0x3F);
    }
    const long shortest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < shortest[count] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return -1;
    }
    *length = count;
    return value;
}

std::string utf8_of_latin1(unsigned char byte)
{
    std::string out;
    out += static_cast<char>(0xC0 | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
    return out;
}

// What the reader must hold of value under the writer's rule.
std::string model_value(const std::string& raw, size_t limit)
{
    const std::string value(raw.c_str());  // a NUL ends a C string
    const unsigned char* at = reinterpret_cast<const unsigned char*>(value.c_str());
    std::string out;
    while (*at != 0) {
        std::string piece;
        size_t taken = 1;
        long code_point = *at < 0x80 ? static_cast<long>(*at) : decode(at, &taken);
        if (code_point < 0) {
            taken = 1;
            if (*at < 0xA0) {
                piece = kWindows1252[*at - 0x80];
                if (piece.empty()) {
                    piece = " ";
                }
            } else {
                piece = utf8_of_latin1(*at);
            }
        } else if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) {
            piece = " ";
        } else {
            piece.assign(reinterpret_cast<const char*>(at), taken);
        }
        if (out.size() + piece.size() > limit) {
            break;
        }
        out += piece;
        at += taken;
    }
    return out;
}

struct TextField {
    const char* key;
    size_t limit;
    size_t snapshot_offset;
};

const TextField kTextFields[6] = {
    {BRIGHTRELAY_STATUS_KEY_NAME, BRIGHTRELAY_STATUS_NAME_BYTES, offsetof(StatusSnapshot, name)},
    {BRIGHTRELAY_STATUS_KEY_ZONE, BRIGHTRELAY_STATUS_ZONE_BYTES, offsetof(StatusSnapshot, zone)},
    {BRIGHTRELAY_STATUS_KEY_GUILD, BRIGHTRELAY_STATUS_GUILD_BYTES, offsetof(StatusSnapshot, guild)},
    {BRIGHTRELAY_STATUS_KEY_FACTION, BRIGHTRELAY_STATUS_FACTION_BYTES, offsetof(StatusSnapshot, faction)},
    {BRIGHTRELAY_STATUS_KEY_CLASS, BRIGHTRELAY_STATUS_CLASS_BYTES, offsetof(StatusSnapshot, class_name)},
    {BRIGHTRELAY_STATUS_KEY_RACE, BRIGHTRELAY_STATUS_RACE_BYTES, offsetof(StatusSnapshot, race)},
};

char* field_of(StatusSnapshot* snapshot, const TextField& field)
{
    return reinterpret_cast<char*>(snapshot) + field.snapshot_offset;
}

// The clock can stand at ts where a system clock can: after 1970 and before the year 5000.
const int64_t kFarTime = 100000000000LL;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::reset_machine();
    fuzz::ByteReader in(data, size);
    const uint8_t flags = in.u8();
    const int32_t level = static_cast<int32_t>(in.u32());
    const int64_t ts = static_cast<int64_t>(in.u64());
    std::string raw[6];
    for (std::string& value : raw) {
        value = in.short_text(256);
    }

    BrightrelayStatus record;
    record.ok = flags & 1;
    record.in_world = (flags >> 1) & 1;
    // Any nonzero flag is true, not only 1.
    if (flags & 4) {
        record.ok *= -7;
    }
    record.name = raw[0].c_str();
    record.zone = raw[1].c_str();
    record.guild = raw[2].c_str();
    record.faction = raw[3].c_str();
    record.class_name = raw[4].c_str();
    record.race = raw[5].c_str();
    record.level = level;
    if (flags & 8) {
        record.race = nullptr;  // a null text is an empty one
    }

    char text[BRIGHTRELAY_STATUS_LONGEST_FILE + 1];
    size_t length = brightrelay_status_compose(&record, ts, text, sizeof text);
    FUZZ_CHECK(length > 0 && length == strlen(text));
    FUZZ_CHECK(length <= BRIGHTRELAY_STATUS_LONGEST_FILE);
    FUZZ_CHECK(length <= BRIGHTRELAY_STATUS_MOST_FILE_BYTES);
    for (size_t k = 0; k < length; k++) {
        const unsigned char byte = static_cast<unsigned char>(text[k]);
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
    }
    // One byte less than the text needs gives nothing.
    char short_of_one[BRIGHTRELAY_STATUS_LONGEST_FILE + 1];
    FUZZ_CHECK(brightrelay_status_compose(&record, ts, short_of_one, length) == 0 && short_of_one[0] == '\0');

    // The scanner, key by key.
    int32_t flag = -1;
    FUZZ_CHECK(json_find_bool(text, BRIGHTRELAY_STATUS_KEY_OK, &flag) == 1 && flag == (record.ok != 0));
    FUZZ_CHECK(json_find_bool(text, BRIGHTRELAY_STATUS_KEY_IN_WORLD, &flag) == 1 && flag == record.in_world);
    int64_t number = 0;
    FUZZ_CHECK(json_find_int64(text, BRIGHTRELAY_STATUS_KEY_TS, &number) == 1 && number == ts);
    FUZZ_CHECK(json_find_int64(text, BRIGHTRELAY_STATUS_KEY_LEVEL, &number) == 1 && number == level);
    StatusSnapshot intended;
    memset(&intended, 0, sizeof intended);
    for (int k = 0; k < 6; k++) {
        const std::string expected = model_value(k == 5 && record.race == nullptr ? "" : raw[k], kTextFields[k].limit);
        char read[BRIGHTRELAY_STATUS_ZONE_BYTES + 1];
        FUZZ_CHECK(json_find_string(text, kTextFields[k].key, read, static_cast<uint32_t>(kTextFields[k].limit + 1)) == 1);
        FUZZ_CHECK(expected == read);
        // The rule's own function gives the same text, as the relay's log and report use it.
        char clean[BRIGHTRELAY_STATUS_ZONE_BYTES + 1];
        const char* value = k == 5 ? record.race : raw[k].c_str();
        FUZZ_CHECK(brightrelay_status_clean_text(value, clean, kTextFields[k].limit) == expected.size());
        FUZZ_CHECK(expected == clean);
        memcpy(field_of(&intended, kTextFields[k]), expected.c_str(), expected.size() + 1);
    }
    intended.level = level;
    intended.ts = ts;
    intended.ok = record.ok != 0;
    intended.in_world = record.in_world;

    // The snapshot, with the clock at ts where the judge can take it.
    const int64_t now = ts > 0 && ts < kFarTime ? ts : 1700000000;
    fake::set_unix_time(now);
    StatusSnapshot snapshot;
    int64_t judged_at = 0;
    StatusVerdict verdict = judge_status_text(text, &snapshot, &judged_at);
    FUZZ_CHECK(snapshot.ok == intended.ok && snapshot.in_world == intended.in_world && snapshot.ts == ts);
    if (!record.ok || !record.in_world || ts <= 0 || now != ts) {
        FUZZ_CHECK(verdict != kStatusUsable);
        return 0;
    }
    const bool something = intended.name[0] != '\0' || intended.zone[0] != '\0' || level > 0;
    FUZZ_CHECK(verdict == (something ? kStatusUsable : kStatusNothingToShow));
    FUZZ_CHECK(snapshot.cut_fields == 0);
    FUZZ_CHECK(snapshot.level == level);
    for (const TextField& field : kTextFields) {
        FUZZ_CHECK(strcmp(field_of(&snapshot, field), field_of(&intended, field)) == 0);
    }
    char card_read[kActivityCapacity];
    char card_intended[kActivityCapacity];
    compose_activity(&snapshot, card_read, sizeof card_read, ts);
    compose_activity(&intended, card_intended, sizeof card_intended, ts);
    FUZZ_CHECK(strcmp(card_read, card_intended) == 0);
    return 0;
}

// SPDX-License-Identifier: MIT
// The activity text for a usable status snapshot.
//
// The details join the character's name and <guild>, then the level line (Lvl, level, class,
// race, faction) with middle dots, written as the JSON escape \u00b7; the state is the zone; the
// start is the play start time. What is sent has to be an activity the Discord client accepts,
// so every value is prepared before it goes into the template:
// - Shown by the one text rule (the status writer's brightrelay_status_text_character), as the
//   writer writes it and the check and the log show text: well-formed UTF-8 stands as it is;
//   every control character (C0 with line feed, carriage return and tab, DEL, C1) becomes a
//   blank; a byte that starts no well-formed UTF-8 character is taken as its Windows-1252
//   character (the code page of Western Windows, which game sides write), written in UTF-8, and
//   that code page's five unassigned bytes are blanks. A byte the client cannot take would make
//   it refuse the whole activity on every pass.
// - Escaped. A quote and a backslash are written as \" and \\, the only escapes besides the
//   composer's own \u00b7 and \u200b.
// - Whole UTF-8 characters. A value that the reader cut (longer than its field, or one that the
//   end of the text cut: a longer file, a file caught half-written) can end inside a multi-byte
//   character, and that incomplete tail is dropped (before the tests for empty values). A value
//   read whole is taken as it stands, to its last byte: a Windows-1252 letter that ends a value
//   filling its field exactly is a letter.
// - Within the client's limits. The client refuses an empty details or state, one of a single
//   character, and one longer than 128 characters as it counts them (UTF-16 units). An empty one
//   is left out together with its key; a longer one is cut to 128 at a character boundary, never
//   inside an escape or inside a UTF-8 sequence; one of a single character is padded (below).
// The working texts are sized for the escaped worst case, so no step of the joining cuts a text.
#include "status/compose.h"

#include <string.h>

#include "brightrelay_status.h"
#include "common/format.h"
#include "common/limits.h"
#include "common/text.h"
#include "status/snapshot.h"

namespace {

// The most bytes one byte of a field becomes: an escape pair is two, a Windows-1252 character
// written in UTF-8 up to three (the euro sign is U+20AC, E2 82 AC).
const uint32_t kMostBytesPerByte = 3;

// A field of capacity N holds at most N - 1 bytes, which become at most 3 * (N - 1) bytes, plus
// the terminator.
constexpr uint32_t escaped_capacity(uint32_t field_capacity)
{
    return kMostBytesPerByte * (field_capacity - 1) + 1;
}

const uint32_t kNameCapacity = escaped_capacity(sizeof(StatusSnapshot::name));              // 94
const uint32_t kZoneCapacity = escaped_capacity(sizeof(StatusSnapshot::zone));              // 238
const uint32_t kGuildCapacity = escaped_capacity(sizeof(StatusSnapshot::guild));            // 190
const uint32_t kFactionCapacity = escaped_capacity(sizeof(StatusSnapshot::faction));        // 70
const uint32_t kClassCapacity = escaped_capacity(sizeof(StatusSnapshot::class_name));       // 94
const uint32_t kRaceCapacity = escaped_capacity(sizeof(StatusSnapshot::race));              // 94
// The longest value a field holds, the zone's.
const uint32_t kLongestValue = sizeof(StatusSnapshot::zone) - 1;
static_assert(kLongestValue >= sizeof(StatusSnapshot::name) - 1 && kLongestValue >= sizeof(StatusSnapshot::guild) - 1 &&
                  kLongestValue >= sizeof(StatusSnapshot::faction) - 1 &&
                  kLongestValue >= sizeof(StatusSnapshot::class_name) - 1 &&
                  kLongestValue >= sizeof(StatusSnapshot::race) - 1,
              "every field fits the working texts of escape_value");

// " \u00b7 ": a blank, the six characters of the escape, a blank.
const uint32_t kSeparatorLength = 8;
// "Lvl " and a positive signed 32-bit level (at most 10 digits) and a blank.
const uint32_t kLevelPrefixLength = 4 + 10 + 1;
// Level line: 15 + class 93 + 8 + race 93 + 8 + faction 69 = 286 characters.
const uint32_t kLevelLineCapacity = kLevelPrefixLength + (kClassCapacity - 1) + kSeparatorLength +
                                    (kRaceCapacity - 1) + kSeparatorLength + (kFactionCapacity - 1) + 1;
// Details line: name 93 + " <" 2 + guild 189 + ">" 1 + 8 + level line 286 = 579 characters.
const uint32_t kDetailsCapacity = (kNameCapacity - 1) + 2 + (kGuildCapacity - 1) + 1 + kSeparatorLength +
                                  (kLevelLineCapacity - 1) + 1;
static_assert(kLevelLineCapacity == 287 && kDetailsCapacity == 580, "working texts as reckoned above");

// The client's limit for details and state, in UTF-16 code units.
const uint32_t kMostClientUnits = 128;

// What stands after a value of one character so that the client counts two units while the
// player still sees the one character: U+200B ZERO WIDTH SPACE, written as its JSON escape like
// the middle dot, so the activity stays ASCII-safe. It is invisible, one UTF-16 unit, and not
// white space to a JavaScript trim(), which the client may apply before it counts (U+FEFF and
// U+00A0 would be trimmed away, and the value refused after all).
const char kPadding[] = "\\u200b";
const uint32_t kPaddingLength = sizeof kPadding - 1;

// The longest texts that go into the activity. After the cut a value holds at most 128 units;
// a unit takes at most three bytes (a four-byte character is two units, an escape pair one)
// except the six-byte \u00b7 of a separator, of which the details have at most three. A padded
// value is one character of at most four bytes and the padding. The zone never reaches 128
// units of three bytes: its escaped worst case is shorter.
const uint32_t kMostSeparators = 3;
const uint32_t kMiddleDotEscapeLength = 6;  // \u00b7
const uint32_t kLongestCutDetails = kMostClientUnits * 3 + kMostSeparators * (kMiddleDotEscapeLength - 3);  // 393
const uint32_t kLongestPadded = 4 + kPaddingLength;                                                      // 10
static_assert(kLongestPadded < kLongestCutDetails && kLongestPadded < kZoneCapacity - 1,
              "a padded value is shorter than the longest value");
static_assert(kZoneCapacity - 1 < kMostClientUnits * 3, "the zone's worst case is under the cut's");
static_assert(kLongestPadded + 1 <= kZoneCapacity, "a padded zone fits its working text");

// The activity text around its values, and the longest start time ("-9223372036854775808").
const uint32_t kTemplateLength = sizeof("{\"details\":\"\",\"state\":\"\",\"timestamps\":{\"start\":}}") - 1;
const uint32_t kStartTimeLength = 20;
// 49 + details 393 + state 237 + 20 = 699 characters.
const uint32_t kLongestActivity = kTemplateLength + kLongestCutDetails + (kZoneCapacity - 1) + kStartTimeLength;
static_assert(kLongestActivity == 699, "the longest activity as reckoned above");
static_assert(kLongestActivity <= kActivityCapacity - 1, "the longest activity text fits its buffer");

// The length of value (length bytes, cut by the reader) without the beginning of a character
// that the cut left at its end. Only a lead byte within the last three bytes can begin one.
uint32_t without_cut_character(const char* value, uint32_t length)
{
    for (uint32_t back = 1; back <= 3 && back <= length; ++back) {
        uint32_t code_point = 0;
        int cut_short = 0;
        if (brightrelay_status_utf8_character(value + length - back, back, &code_point, &cut_short) > 0 &&
            cut_short) {
            return length - back;
        }
    }
    return length;
}

// Writes value as the inside of a JSON string in valid UTF-8, by the text rule. cut says whether
// the reader cut the value short: only then is an incomplete character at its end dropped.
void escape_value(char* out, uint32_t capacity, const char* value, int cut)
{
    char whole[kLongestValue + 1];
    if (cut) {
        uint32_t length = without_cut_character(value, static_cast<uint32_t>(strlen(value)));
        memcpy(whole, value, length);
        whole[length] = '\0';
        value = whole;
    }
    char shown[escaped_capacity(kLongestValue + 1)];
    size_t length = brightrelay_status_clean_text(value, shown, sizeof shown - 1);
    uint32_t written = 0;
    for (size_t at = 0; at < length; ++at) {
        char byte = shown[at];
        uint32_t needed = byte == '"' || byte == '\\' ? 2 : 1;
        if (written + needed > capacity - 1) {
            break;  // not reached: each capacity holds its field's escaped worst case
        }
        if (needed == 2) {
            out[written++] = '\\';
        }
        out[written++] = byte;
    }
    out[written] = '\0';
}

// The character at text of an escaped value, as the client counts it: its length in bytes, and
// in *units its UTF-16 units. An escape pair, the six-character \u00b7 and every UTF-8 character
// of up to three bytes are one unit; a four-byte character is two.
uint32_t escaped_character(const char* text, uint32_t* units)
{
    *units = 1;
    if (text[0] == '\\') {
        uint32_t bytes = text[1] == 'u' ? 6 : 2;
        for (uint32_t k = 1; k < bytes; k++) {
            if (text[k] == '\0') {
                return k;
            }
        }
        return bytes;
    }
    if (static_cast<unsigned char>(text[0]) < 0x80u) {
        return 1;
    }
    // The text is valid UTF-8 (escape_value made it so); its terminator ends any look ahead.
    uint32_t code_point = 0;
    int cut_short = 0;
    uint32_t bytes = static_cast<uint32_t>(brightrelay_status_utf8_character(text, 4, &code_point, &cut_short));
    if (bytes == 0 || cut_short) {
        return 1;
    }
    if (bytes == 4) {
        *units = 2;
    }
    return bytes;
}

// Cuts an escaped text to its first kMostClientUnits units as the client counts them.
void cut_to_client_length(char* text)
{
    uint32_t units = 0;
    uint32_t at = 0;
    while (text[at] != '\0') {
        uint32_t character_units = 0;
        uint32_t bytes = escaped_character(text + at, &character_units);
        if (units + character_units > kMostClientUnits) {
            text[at] = '\0';
            return;
        }
        units += character_units;
        at += bytes;
    }
}

// Pads an escaped text of exactly one character, so that the client, which refuses a value
// shorter than two units, still shows it. A character of two units (beyond the BMP) is padded
// too: the character alone is what the player should see, whichever way it is counted.
void pad_single_character(char* text, uint32_t capacity)
{
    if (text[0] == '\0') {
        return;
    }
    uint32_t units = 0;
    uint32_t bytes = escaped_character(text, &units);
    if (text[bytes] == '\0' && bytes + kPaddingLength + 1 <= capacity) {
        memcpy(text + bytes, kPadding, kPaddingLength + 1);
    }
}

// Appends " \u00b7 segment" to line, within the line's capacity.
void append_segment(char* line, uint32_t capacity, const char* segment)
{
    uint32_t used = static_cast<uint32_t>(strlen(line));
    format_bounded(line + used, capacity - used, " \\u00b7 %s", segment);
}

}  // namespace

void compose_activity(const StatusSnapshot* snapshot, char* out, uint32_t capacity, int64_t play_start_time)
{
    if (snapshot == nullptr || out == nullptr || capacity == 0) {
        return;
    }
    char name[kNameCapacity];
    char zone[kZoneCapacity];
    char guild[kGuildCapacity];
    char faction[kFactionCapacity];
    char class_name[kClassCapacity];
    char race[kRaceCapacity];
    uint32_t cut = snapshot->cut_fields;
    escape_value(name, kNameCapacity, snapshot->name, (cut & kStatusCutName) != 0);
    escape_value(zone, kZoneCapacity, snapshot->zone, (cut & kStatusCutZone) != 0);
    escape_value(guild, kGuildCapacity, snapshot->guild, (cut & kStatusCutGuild) != 0);
    escape_value(faction, kFactionCapacity, snapshot->faction, (cut & kStatusCutFaction) != 0);
    escape_value(class_name, kClassCapacity, snapshot->class_name, (cut & kStatusCutClass) != 0);
    escape_value(race, kRaceCapacity, snapshot->race, (cut & kStatusCutRace) != 0);

    char details[kDetailsCapacity];
    char level_line[kLevelLineCapacity];
    memset(details, 0, sizeof(details));
    memset(level_line, 0, sizeof(level_line));

    // Only the faction's first letter is raised; a byte above 127 or a non-letter stays.
    if (faction[0] >= 'a' && faction[0] <= 'z') {
        faction[0] = static_cast<char>(faction[0] - 32);
    }

    if (name[0] != '\0' && guild[0] != '\0') {
        format_bounded(details, kDetailsCapacity, "%s <%s>", name, guild);
    } else if (name[0] != '\0') {
        format_bounded(details, kDetailsCapacity, "%s", name);
    } else if (guild[0] != '\0') {
        format_bounded(details, kDetailsCapacity, "<%s>", guild);
    }

    // A level of 0 or below means the game did not give one; it is never written.
    int level = static_cast<int>(snapshot->level);
    if (level > 0 && class_name[0] != '\0') {
        format_bounded(level_line, kLevelLineCapacity, "Lvl %d %s", level, class_name);
    } else if (level > 0) {
        format_bounded(level_line, kLevelLineCapacity, "Lvl %d", level);
    } else if (class_name[0] != '\0') {
        format_bounded(level_line, kLevelLineCapacity, "%s", class_name);
    }

    // Race before faction; a segment that starts the line has no separator before it.
    const char* const segments[2] = {race, faction};
    for (const char* segment : segments) {
        if (segment[0] == '\0') {
            continue;
        }
        if (level_line[0] != '\0') {
            append_segment(level_line, kLevelLineCapacity, segment);
        } else {
            format_bounded(level_line, kLevelLineCapacity, "%s", segment);
        }
    }

    if (details[0] != '\0' && level_line[0] != '\0') {
        append_segment(details, kDetailsCapacity, level_line);
    } else if (level_line[0] != '\0') {
        copy_bounded(details, kDetailsCapacity, level_line);
    }

    cut_to_client_length(details);
    cut_to_client_length(zone);
    pad_single_character(details, kDetailsCapacity);
    pad_single_character(zone, kZoneCapacity);

    long long start = static_cast<long long>(play_start_time);
    if (details[0] != '\0' && zone[0] != '\0') {
        format_bounded(out, capacity, "{\"details\":\"%s\",\"state\":\"%s\",\"timestamps\":{\"start\":%lld}}", details,
                       zone, start);
    } else if (details[0] != '\0') {
        format_bounded(out, capacity, "{\"details\":\"%s\",\"timestamps\":{\"start\":%lld}}", details, start);
    } else if (zone[0] != '\0') {
        format_bounded(out, capacity, "{\"state\":\"%s\",\"timestamps\":{\"start\":%lld}}", zone, start);
    } else {
        compose_bare_activity(out, capacity, play_start_time);
    }
    out[capacity - 1] = '\0';
}

void compose_bare_activity(char* out, uint32_t capacity, int64_t play_start_time)
{
    if (out == nullptr || capacity == 0) {
        return;
    }
    format_bounded(out, capacity, "{\"timestamps\":{\"start\":%lld}}", static_cast<long long>(play_start_time));
}

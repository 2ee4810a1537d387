// The game side's status writer against the relay's own reader: what the writer composes is read
// into exactly the record's values, each cleaned and cut where the writer cut it, and the card
// composed from what was read is the card composed from those values.
#include "brightrelay_status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "common/limits.h"
#include "fake/fake_platform.h"
#include "status/compose.h"
#include "status/json_scan.h"
#include "status/snapshot.h"
#include "unit/case_name.h"

namespace {

const int64_t kNow = 1700000000;

enum Field { kName, kZone, kGuild, kFaction, kClass, kRace };

// The writer's limit of each text field, and where the reader keeps it.
size_t limit_of(Field field)
{
    const size_t limits[] = {BRIGHTRELAY_STATUS_NAME_BYTES, BRIGHTRELAY_STATUS_ZONE_BYTES,
                             BRIGHTRELAY_STATUS_GUILD_BYTES, BRIGHTRELAY_STATUS_FACTION_BYTES,
                             BRIGHTRELAY_STATUS_CLASS_BYTES, BRIGHTRELAY_STATUS_RACE_BYTES};
    return limits[field];
}

const char** record_text(BrightrelayStatus* record, Field field)
{
    const char** texts[] = {&record->name, &record->zone, &record->guild, &record->faction, &record->class_name,
                            &record->race};
    return texts[field];
}

char* snapshot_text(StatusSnapshot* snapshot, Field field)
{
    char* texts[] = {snapshot->name, snapshot->zone, snapshot->guild, snapshot->faction, snapshot->class_name,
                     snapshot->race};
    return texts[field];
}

// The snapshot that the writer means: the record's values as the reader should hold them.
StatusSnapshot intended_snapshot(const std::string* values, int32_t level)
{
    StatusSnapshot snapshot;
    std::memset(&snapshot, 0, sizeof snapshot);
    for (int field = kName; field <= kRace; field++) {
        std::string value = values[field];
        EXPECT_LE(value.size(), limit_of(static_cast<Field>(field)));
        std::memcpy(snapshot_text(&snapshot, static_cast<Field>(field)), value.c_str(), value.size() + 1);
    }
    snapshot.level = level;
    snapshot.ts = kNow;
    snapshot.ok = 1;
    snapshot.in_world = 1;
    return snapshot;
}

std::string compose(const BrightrelayStatus& record, int64_t ts)
{
    char text[BRIGHTRELAY_STATUS_LONGEST_FILE + 1];
    size_t length = brightrelay_status_compose(&record, ts, text, sizeof text);
    EXPECT_EQ(std::strlen(text), length);
    EXPECT_GT(length, 0u);
    return std::string(text, length);
}

std::string repeat(const std::string& piece, size_t times)
{
    std::string text;
    for (size_t k = 0; k < times; k++) {
        text += piece;
    }
    return text;
}

struct RoundTripCase {
    const char* label;
    Field field;
    std::string written;  // the record's value
    std::string read;     // what the reader must hold: cleaned, cut at a character's boundary
};

// A failed case names itself rather than printing its bytes.
void PrintTo(const RoundTripCase& c, std::ostream* out)
{
    *out << c.label;
}

const std::string k30(30, 'a');
const std::string k29(29, 'a');
const std::string k28(28, 'a');

const RoundTripCase kRoundTripCases[] = {
    {"Plain", kName, "Tamsin", "Tamsin"},
    {"Empty", kZone, "", ""},
    {"QuotesAndBackslashes", kGuild, "a\"b\\c\\\"\\\\", "a\"b\\c\\\"\\\\"},
    {"SlashAndEscapeLookalikes", kZone, "\\u00e9 \\n / \\/", "\\u00e9 \\n / \\/"},
    {"LineBreakAndTabBecomeBlanks", kZone, "a\nb\rc\td", "a b c d"},
    {"EveryC0ControlAndDelBecomeBlanks", kZone,
     "\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d"
     "\x1e\x1f\x7f",
     std::string(29, ' ')},
    {"C1ControlsInUtf8BecomeBlanks", kRace, "x\xC2\x80y\xC2\x9Fz\xC2\xA0", "x y z\xC2\xA0"},
    {"MultiByteCharactersStayWhole", kZone, "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82"},
    // Bytes that are not UTF-8 are taken as Windows-1252, as the relay would show them.
    {"Windows1252ByteAsItsCharacter", kName, "Caf\xE9 \x80 \x92", "Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x99"},
    {"Windows1252UnassignedAsBlank", kName, "a\x81" "b\x8D" "c\x8F" "d\x90" "e\x9D", "a b c d e "},
    {"StrayContinuationAndOverlong", kName, "\xBF\xC0\xAF", "\xC2\xBF\xC3\x80\xC2\xAF"},
    {"SurrogateIsNotUtf8", kName, "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
    {"LeadByteAtTheEnd", kName, "ab\xE2\x82", "ab\xC3\xA2\xE2\x80\x9A"},
    {"OverLongCutAtTheLimit", kName, std::string(40, 'N'), std::string(31, 'N')},
    {"TwoByteCharacterStraddlingTheLimit", kName, k30 + "\xC3\xA9", k30},
    {"TwoByteCharacterEndingAtTheLimit", kName, k29 + "\xC3\xA9", k29 + "\xC3\xA9"},
    {"FourByteCharacterStraddlingTheLimit", kClass, k28 + "\xF0\x9F\x99\x82", k28},
    {"ThreeByteCharactersToTheZoneLimit", kZone, repeat("\xE2\x82\xAC", 27), repeat("\xE2\x82\xAC", 26)},
    {"Windows1252CharacterStraddlingTheLimit", kName, k30 + "\xE9", k30},
    {"QuotesToTheLimitStayWhole", kFaction, std::string(30, '"'), std::string(23, '"')},
    {"KeyLookalikeStaysInItsValue", kName, "x\",\"zone\":\"evil", "x\",\"zone\":\"evil"},
};

class StatusRoundTrip : public ::testing::TestWithParam<RoundTripCase> {
protected:
    void SetUp() override
    {
        fake::reset();
        fake::set_unix_time(kNow);
    }
};

TEST_P(StatusRoundTrip, ReaderHoldsTheValueAsTheWriterCutIt)
{
    const RoundTripCase& c = GetParam();
    BrightrelayStatus record = {1, 1, "Tamsin", "Harbor Market", "Lantern Keepers", "coastal", "Warden", "Human", 27};
    std::string values[] = {"Tamsin", "Harbor Market", "Lantern Keepers", "coastal", "Warden", "Human"};
    *record_text(&record, c.field) = c.written.c_str();
    values[c.field] = c.read;

    std::string text = compose(record, kNow);
    StatusSnapshot read;
    int64_t judged_at = 0;
    ASSERT_EQ(kStatusUsable, judge_status_text(text.c_str(), &read, &judged_at)) << text;
    StatusSnapshot intended = intended_snapshot(values, 27);
    for (int field = kName; field <= kRace; field++) {
        EXPECT_STREQ(snapshot_text(&intended, static_cast<Field>(field)), snapshot_text(&read, static_cast<Field>(field)))
            << "field " << field << " of " << text;
    }
    EXPECT_EQ(0u, read.cut_fields) << "every value is read whole: " << text;
    EXPECT_EQ(27, read.level);

    char card_read[kActivityCapacity];
    char card_intended[kActivityCapacity];
    compose_activity(&read, card_read, sizeof card_read, kNow);
    compose_activity(&intended, card_intended, sizeof card_intended, kNow);
    EXPECT_STREQ(card_intended, card_read);
}

INSTANTIATE_TEST_SUITE_P(Values, StatusRoundTrip, ::testing::ValuesIn(kRoundTripCases), CaseLabel());

TEST(StatusWriter, FlagsTimeAndLevelBoundsReadBack)
{
    fake::reset();
    fake::set_unix_time(kNow);
    const int32_t levels[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
    const int64_t stamps[] = {INT64_MIN, -1, 0, kNow, INT64_MAX};
    for (int32_t level : levels) {
        for (int64_t ts : stamps) {
            for (int flags = 0; flags < 4; flags++) {
                BrightrelayStatus record = {flags & 1, (flags >> 1) & 1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, level};
                std::string text = compose(record, ts);
                StatusSnapshot read;
                int64_t judged_at = 0;
                StatusVerdict verdict = judge_status_text(text.c_str(), &read, &judged_at);
                EXPECT_EQ(flags & 1, read.ok) << text;
                EXPECT_EQ((flags >> 1) & 1, read.in_world) << text;
                EXPECT_EQ(ts, read.ts) << text;
                int64_t level_read = 0;
                EXPECT_EQ(1, json_find_int64(text.c_str(), BRIGHTRELAY_STATUS_KEY_LEVEL, &level_read));
                EXPECT_EQ(level, level_read) << text;
                if (ts == kNow && record.ok && record.in_world) {
                    EXPECT_EQ(level > 0 ? kStatusUsable : kStatusNothingToShow, verdict) << text;
                    EXPECT_EQ(level, read.level) << text;
                }
            }
        }
    }
}

TEST(StatusWriter, KeysInTheExamplesOrderWithoutBlanks)
{
    BrightrelayStatus record = {1, 1, "Tamsin", "Harbor Market", "Lantern Keepers", "coastal", "Warden", "Human", 27};
    EXPECT_EQ("{\"ok\":true,\"in_world\":true,\"ts\":1700000000,\"name\":\"Tamsin\",\"zone\":\"Harbor Market\","
              "\"guild\":\"Lantern Keepers\",\"faction\":\"coastal\",\"class\":\"Warden\",\"race\":\"Human\","
              "\"level\":27}",
              compose(record, kNow));
}

// Every text at its limit in characters that are escaped, with the widest numbers: the longest
// file, which must stay within what the reader reads.
TEST(StatusWriter, WorstCaseSizeIsTheReckonedLongestAndIsRead)
{
    const std::string quotes(100, '"');
    const std::string backslashes(100, '\\');
    BrightrelayStatus record = {0, 0, quotes.c_str(), backslashes.c_str(), quotes.c_str(), backslashes.c_str(),
                                quotes.c_str(), backslashes.c_str(), INT32_MIN};
    std::string text = compose(record, INT64_MIN);
    EXPECT_EQ(static_cast<size_t>(BRIGHTRELAY_STATUS_LONGEST_FILE), text.size()) << text;
    EXPECT_LE(text.size(), static_cast<size_t>(BRIGHTRELAY_STATUS_MOST_FILE_BYTES));
    EXPECT_LT(text.size(), static_cast<size_t>(kStatusTextCapacity));
}

TEST(StatusWriter, TooSmallABufferGivesNothing)
{
    BrightrelayStatus record = {1, 1, "Tamsin", nullptr, nullptr, nullptr, nullptr, nullptr, 27};
    std::string whole = compose(record, kNow);
    char text[256];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(0u, brightrelay_status_compose(&record, kNow, text, whole.size()));
    EXPECT_EQ('\0', text[0]);
    EXPECT_EQ(whole.size(), brightrelay_status_compose(&record, kNow, text, whole.size() + 1));
    EXPECT_EQ(whole, text);
}

}  // namespace

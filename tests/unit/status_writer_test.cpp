// SPDX-License-Identifier: MIT
// The game side's status writer against the relay's own reader: what the writer composes is read
// into exactly the record's values, each cleaned and cut where the writer cut it, and the card
// composed from what was read is the card composed from those values. Then the one text rule that
// both follow, character by character and through the reader and the card at every field's limit;
// and the version the writer was built as.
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

// ---- the one text rule -------------------------------------------------------------------------

struct CharacterCase {
    const char* label;
    std::string bytes;
    size_t available;  // 0: all of bytes
    size_t taken;
    uint32_t shown;
};

void PrintTo(const CharacterCase& c, std::ostream* out)
{
    *out << c.label;
}

class TextRuleCharacter : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(TextRuleCharacter, ShowsEveryByteAsTheCardDoes)
{
    const CharacterCase& c = GetParam();
    uint32_t shown = 0xDEAD;
    size_t available = c.available != 0 ? c.available : c.bytes.size();
    EXPECT_EQ(c.taken, brightrelay_status_text_character(c.bytes.data(), available, &shown));
    EXPECT_EQ(c.shown, shown);
}

const CharacterCase kCharacterCases[] = {
    // Control characters of every range are blanks.
    {"Nul", std::string(1, '\0'), 1, 1, 0x20},
    {"FirstC0", "\x01", 0, 1, 0x20},
    {"LineFeed", "\n", 0, 1, 0x20},
    {"Escape", "\x1B", 0, 1, 0x20},
    {"LastC0", "\x1F", 0, 1, 0x20},
    {"Delete", "\x7F", 0, 1, 0x20},
    {"FirstC1InUtf8", "\xC2\x80", 0, 2, 0x20},
    {"CsiInUtf8", "\xC2\x9B", 0, 2, 0x20},
    {"LastC1InUtf8", "\xC2\x9F", 0, 2, 0x20},
    // What is not a control stands.
    {"Blank", " ", 0, 1, 0x20},
    {"Tilde", "~", 0, 1, 0x7E},
    {"NoBreakSpace", "\xC2\xA0", 0, 2, 0xA0},
    {"EAcute", "\xC3\xA9", 0, 2, 0xE9},
    {"Euro", "\xE2\x82\xAC", 0, 3, 0x20AC},
    {"LastBmp", "\xEF\xBF\xBF", 0, 3, 0xFFFF},
    {"Emoji", "\xF0\x9F\x98\x80", 0, 4, 0x1F600},
    {"LastCodePoint", "\xF4\x8F\xBF\xBF", 0, 4, 0x10FFFF},
    // A byte that starts no character is its Windows-1252 character, one byte at a time.
    {"StrayEuroByte", "\x80", 0, 1, 0x20AC},
    {"StrayCsiByteIsARightAngleQuote", "\x9B", 0, 1, 0x203A},
    {"StrayQuoteMark", "\x92", 0, 1, 0x2019},
    {"StrayYDiaeresis9F", "\x9F", 0, 1, 0x0178},
    {"UnassignedBytesAreBlanks81", "\x81", 0, 1, 0x20},
    {"UnassignedBytesAreBlanks9D", "\x9D", 0, 1, 0x20},
    {"StrayNoBreakSpace", "\xA0", 0, 1, 0xA0},
    {"StrayLatin1Letter", "\xE9t", 0, 1, 0xE9},
    {"StrayFF", "\xFF", 0, 1, 0xFF},
    {"OverlongTwoByte", "\xC0\xAF", 0, 1, 0xC0},
    {"OverlongThreeByte", "\xE0\x80\xAF", 0, 1, 0xE0},
    {"Surrogate", "\xED\xA0\x80", 0, 1, 0xED},
    {"BeyondTheLastCodePoint", "\xF4\x90\x80\x80", 0, 1, 0xF4},
    {"LeadF5", "\xF5\x80\x80\x80", 0, 1, 0xF5},
    {"BadSecondByte", "\xC3(", 0, 1, 0xC3},
    {"BadThirdByte", "\xE2\x82(", 0, 1, 0xE2},
    // A beginning that the bytes available cut short is a stray byte too.
    {"CutShortThreeByte", "\xE2\x82\xAC", 2, 1, 0xE2},
    {"CutShortFourByte", "\xF0\x9F\x98\x80", 3, 1, 0xF0},
};

INSTANTIATE_TEST_SUITE_P(Bytes, TextRuleCharacter, ::testing::ValuesIn(kCharacterCases), CaseLabel());

TEST(TextRule, Utf8CharacterTellsACutBeginningFromNoCharacter)
{
    struct Case {
        std::string bytes;
        size_t available;
        size_t length;
        int cut_short;
    } cases[] = {
        {"A", 1, 1, 0},
        {"\xE2\x82\xAC", 3, 3, 0},
        {"\xE2\x82\xAC", 2, 3, 1},
        {"\xE2", 1, 3, 1},
        {"\xF0\x9F\x98", 3, 4, 1},
        {"\xE0\x80", 2, 0, 0},            // overlong: no character, not a beginning
        {"\xED\xA0", 2, 0, 0},            // a surrogate's beginning
        {"\x80", 1, 0, 0},
        {std::string("\xE2\0", 2), 4, 0, 0},  // the terminator is no continuation byte
    };
    for (const Case& c : cases) {
        uint32_t code_point = 0;
        int cut_short = -1;
        EXPECT_EQ(c.length, brightrelay_status_utf8_character(c.bytes.data(), c.available, &code_point, &cut_short))
            << c.bytes.size() << " bytes, " << c.available << " available";
        EXPECT_EQ(c.cut_short, cut_short);
    }
}

TEST(TextRule, CleanTextIsCutBeforeTheFirstCharacterThatDoesNotFitWhole)
{
    struct Case {
        const char* value;
        size_t limit;
        std::string clean;
    } cases[] = {
        {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
        {"ab\xC3\xA9", 3, "ab"},
        {"ab\xE9", 4, "ab\xC3\xA9"},  // a stray byte counts as the character it becomes
        {"ab\xE9", 3, "ab"},
        {"\x80\x80", 5, "\xE2\x82\xAC"},
        {"a\xF0\x9F\x98\x80", 4, "a"},
        {"a\xF0\x9F\x98\x80", 5, "a\xF0\x9F\x98\x80"},
        {"a\r\nb\xC2\x85", 80, "a  b "},
        {"", 10, ""},
        {nullptr, 10, ""},
        {"abc", 0, ""},
    };
    for (const Case& c : cases) {
        char out[16];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(c.clean.size(), brightrelay_status_clean_text(c.value, out, c.limit)) << c.limit;
        EXPECT_EQ(c.clean, out);
    }
}

// Through the reader and the card, at each field's limit: a value that fills its field exactly
// is whole (the reader found its closing quote), so a Windows-1252 letter at its last byte is a
// letter; a value longer than its field is cut there, and a byte there that begins a UTF-8
// character the cut did not keep is dropped; one that can begin none is still a letter.
struct LimitCase {
    const char* label;
    const char* key;
    size_t limit;
};

void PrintTo(const LimitCase& c, std::ostream* out)
{
    *out << c.label;
}

class TextRuleAtTheLimit : public ::testing::TestWithParam<LimitCase> {
protected:
    void SetUp() override
    {
        fake::reset();
        fake::set_unix_time(kNow);
    }

    // The text the card shows for the status file's value of the key (raw bytes): the state for
    // the zone, else the details, which hold the value alone (a zone makes the status usable).
    std::string shown(const std::string& value)
    {
        const LimitCase& c = GetParam();
        bool zone = std::string(c.key) == BRIGHTRELAY_STATUS_KEY_ZONE;
        std::string text = std::string("{\"ok\":true,\"in_world\":true,\"ts\":1700000000,") +
                           (zone ? "" : "\"zone\":\"Z\",") + "\"" + c.key + "\":\"" + value + "\"}";
        StatusSnapshot read;
        int64_t judged_at = 0;
        EXPECT_EQ(kStatusUsable, judge_status_text(text.c_str(), &read, &judged_at));
        char card[kActivityCapacity];
        compose_activity(&read, card, sizeof card, kNow);
        char out[kActivityCapacity];
        EXPECT_EQ(1, json_find_display_text(card, zone ? "state" : "details", out, sizeof out)) << card;
        std::string display = out;
        if (std::string(c.key) == BRIGHTRELAY_STATUS_KEY_GUILD && display.size() >= 2) {
            display = display.substr(1, display.size() - 2);  // <guild>
        }
        return display;
    }
};

TEST_P(TextRuleAtTheLimit, AWholeValueKeepsItsLastLetterAndACutOneDropsOnlyABeginning)
{
    const LimitCase& c = GetParam();
    const std::string a(c.limit - 3, 'A');  // "Zo" + a + one byte: the limit
    // The last byte a Windows-1252 letter (e with diaeresis), at the limit and before it.
    EXPECT_EQ("Zo" + a + "\xC3\xAB", shown("Zo" + a + "\xEB"));
    EXPECT_EQ("Zo" + a.substr(1) + "\xC3\xAB", shown("Zo" + a.substr(1) + "\xEB"));
    // One byte longer: cut at the limit, where EB would begin a three-byte character.
    EXPECT_EQ("Zo" + a, shown("Zo" + a + "\xEB" + "x"));
    // FC begins no UTF-8 character: a letter (u with diaeresis) wherever the cut falls.
    EXPECT_EQ("Zo" + a + "\xC3\xBC", shown("Zo" + a + "\xFC" + "x"));
    // A UTF-8 character that the cut splits is dropped whole; one that ends at the limit stays.
    EXPECT_EQ("Zo" + a, shown("Zo" + a + "\xC3\xA9"));
    EXPECT_EQ("Zo" + a.substr(1) + "\xC3\xA9", shown("Zo" + a.substr(1) + "\xC3\xA9"));
}

const LimitCase kLimitCases[] = {
    {"Name", BRIGHTRELAY_STATUS_KEY_NAME, BRIGHTRELAY_STATUS_NAME_BYTES},
    {"Zone", BRIGHTRELAY_STATUS_KEY_ZONE, BRIGHTRELAY_STATUS_ZONE_BYTES},
    {"Guild", BRIGHTRELAY_STATUS_KEY_GUILD, BRIGHTRELAY_STATUS_GUILD_BYTES},
    {"Faction", BRIGHTRELAY_STATUS_KEY_FACTION, BRIGHTRELAY_STATUS_FACTION_BYTES},
    {"Class", BRIGHTRELAY_STATUS_KEY_CLASS, BRIGHTRELAY_STATUS_CLASS_BYTES},
    {"Race", BRIGHTRELAY_STATUS_KEY_RACE, BRIGHTRELAY_STATUS_RACE_BYTES},
};

INSTANTIATE_TEST_SUITE_P(Fields, TextRuleAtTheLimit, ::testing::ValuesIn(kLimitCases), CaseLabel());

// ---- version -----------------------------------------------------------------------------------

TEST(StatusWriterVersion, TheCodeTellsTheHeadersVersionWhichIsTheProjects)
{
    EXPECT_STREQ(BRIGHTRELAY_STATUS_VERSION, brightrelay_status_version());
    EXPECT_EQ(BRIGHTRELAY_STATUS_VERSION_NUMBER, brightrelay_status_version_number());
    EXPECT_EQ(BRIGHTRELAY_STATUS_VERSION_MAJOR * 1000000 + BRIGHTRELAY_STATUS_VERSION_MINOR * 1000 +
                  BRIGHTRELAY_STATUS_VERSION_PATCH,
              BRIGHTRELAY_STATUS_VERSION_NUMBER);
    EXPECT_EQ(std::to_string(BRIGHTRELAY_STATUS_VERSION_MAJOR) + "." + std::to_string(BRIGHTRELAY_STATUS_VERSION_MINOR) +
                  "." + std::to_string(BRIGHTRELAY_STATUS_VERSION_PATCH),
              BRIGHTRELAY_STATUS_VERSION);
    // The program's version is the header's, with the build's suffix (-dirty) at most.
    EXPECT_EQ(0u, std::string(BRIGHTRELAY_VERSION).find(BRIGHTRELAY_STATUS_VERSION "")) << BRIGHTRELAY_VERSION;
}

}  // namespace

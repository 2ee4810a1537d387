// SPDX-License-Identifier: MIT
// The shared helpers: bounded formatting and copy, Unix time, and the one way small files are read.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "common/format.h"
#include "common/small_file.h"
#include "common/text.h"
#include "common/unix_time.h"
#include "common/utf8.h"
#include "fake/fake_platform.h"
#include "unit/case_name.h"

namespace {

// A buffer with guard bytes behind its capacity, to see that nothing is written past it.
struct GuardedBuffer {
    // Sixteen guard bytes follow the usable part; since the array holds 64 usable bytes plus the
    // guards, a capacity above 64 would make guard_intact read past the array.
    static const size_t kGuard = 16;
    char bytes[64 + kGuard];
    uint32_t capacity;

    // Every byte starts as '#', inside the capacity too, so any write shows as a changed byte;
    // with capacity 0 the guard begins at bytes[0].
    explicit GuardedBuffer(uint32_t usable) : capacity(usable) { memset(bytes, '#', sizeof bytes); }
    bool guard_intact() const
    {
        // Only the kGuard bytes from capacity on are checked: with capacity 4 that is bytes[4]
        // through bytes[19], and bytes inside the capacity may hold anything.
        for (size_t i = capacity; i < capacity + kGuard; ++i) {
            if (bytes[i] != '#') {
                return false;
            }
        }
        return true;
    }
};

// ---- format_bounded --------------------------------------------------------------------------

struct CutCase {
    const char* name;
    // The usable size handed to the function under test; the guard starts right after it.
    uint32_t capacity;
    const char* expected;
};

// Named in failure messages (the raw bytes would include padding).
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class FormatBoundedCutTest : public ::testing::TestWithParam<CutCase> {};

// "%s-%d" with "hello" and 42 makes "hello-42", eight characters, so it needs capacity 9 to fit
// with its terminator.
TEST_P(FormatBoundedCutTest, KeepsCapacityLessOneAndTerminates)
{
    const CutCase& c = GetParam();
    GuardedBuffer buffer(c.capacity);
    format_bounded(buffer.bytes, buffer.capacity, "%s-%d", "hello", 42);
    EXPECT_STREQ(buffer.bytes, c.expected);
    EXPECT_TRUE(buffer.guard_intact());
}

// Each case keeps capacity - 1 characters: 8 keeps "hello-4", 4 keeps "hel", and 1 leaves room
// only for the terminator, giving "".
INSTANTIATE_TEST_SUITE_P(Capacities, FormatBoundedCutTest,
                         ::testing::Values(CutCase{"Roomy", 32, "hello-42"},
                                           CutCase{"ExactFit", 9, "hello-42"},
                                           CutCase{"OneShort", 8, "hello-4"},
                                           CutCase{"Cut", 4, "hel"},
                                           CutCase{"OnlyTerminator", 1, ""}),
                         CaseName());

TEST(FormatBoundedTest, CapacityZeroWritesNothing)
{
    // With capacity 0 even the terminator must not be written, and bytes[0] is already a guard
    // byte, so a single stray write fails the check.
    GuardedBuffer buffer(0);
    format_bounded(buffer.bytes, 0, "%s", "text");
    EXPECT_TRUE(buffer.guard_intact());
}

TEST(FormatBoundedTest, ConversionsTheProgramUses)
{
    char text[128];
    // The extremes of int64 pass through %lld; INT64_MIN needs twenty characters including its
    // sign, which fits the 128-byte buffer.
    format_bounded(text, sizeof text, "%lld|%lld", static_cast<long long>(INT64_MIN),
                   static_cast<long long>(INT64_MAX));
    EXPECT_STREQ(text, "-9223372036854775808|9223372036854775807");

    // UINT32_MAX passes through %lu after its cast to unsigned long, so its top bit is not read as
    // a sign.
    format_bounded(text, sizeof text, "%lu|%lu", static_cast<unsigned long>(UINT32_MAX), 0ul);
    EXPECT_STREQ(text, "4294967295|0");

    // The log's time stamp: at least four digits for the year, two for the rest, zero-padded.
    format_bounded(text, sizeof text, "%04u-%02u-%02u %02u", 7u, 3u, 12u, 0u);
    EXPECT_STREQ(text, "0007-03-12 00");
    // Widths are minimums, not limits: 12345 keeps all five digits and 123 keeps all three.
    format_bounded(text, sizeof text, "%04u-%02u", 12345u, 123u);
    EXPECT_STREQ(text, "12345-123");
}

// ---- copy_bounded ----------------------------------------------------------------------------

class CopyBoundedTest : public ::testing::TestWithParam<CutCase> {};

// copy_bounded must follow the same cut rule as format_bounded on the same eight-character text.
TEST_P(CopyBoundedTest, KeepsCapacityLessOneAndTerminates)
{
    const CutCase& c = GetParam();
    GuardedBuffer buffer(c.capacity);
    copy_bounded(buffer.bytes, buffer.capacity, "hello-42");
    EXPECT_STREQ(buffer.bytes, c.expected);
    EXPECT_TRUE(buffer.guard_intact());
}

INSTANTIATE_TEST_SUITE_P(Capacities, CopyBoundedTest,
                         ::testing::Values(CutCase{"Roomy", 32, "hello-42"},
                                           CutCase{"ExactFit", 9, "hello-42"},
                                           CutCase{"OneShort", 8, "hello-4"},
                                           CutCase{"OnlyTerminator", 1, ""}),
                         CaseName());

TEST(CopyBoundedEdgeTest, CapacityZeroWritesNothingAndNullSourceIsEmpty)
{
    GuardedBuffer untouched(0);
    copy_bounded(untouched.bytes, 0, "text");
    EXPECT_TRUE(untouched.guard_intact());

    // The buffer starts as "old", so the check shows that a null source empties the destination
    // instead of leaving its old text.
    char text[8] = "old";
    copy_bounded(text, sizeof text, nullptr);
    EXPECT_STREQ(text, "");
}

// ---- unix_time_now ---------------------------------------------------------------------------

struct ClockCase {
    const char* name;
    int64_t set_seconds;
    // Sleep adds this many milliseconds after set_unix_time, so fractions of a second can be
    // tested.
    DWORD later_ms;  // virtual time that passes after the clock is set
    int64_t expected;
};

// Named in failure messages (the raw bytes would include padding).
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class UnixTimeTest : public ::testing::TestWithParam<ClockCase> {
protected:
    void SetUp() override { fake::reset(); }
};

// Fractions are dropped toward the earlier second: 999 ms after 1700000000 still reads 1700000000,
// and 1000 ms reads 1700000001. Before 1970, -2 plus 500 ms is -1.5 s, which must read -2, not -1
// as truncation toward zero would give.
TEST_P(UnixTimeTest, WholeSecondsRoundedDown)
{
    const ClockCase& c = GetParam();
    fake::set_unix_time(c.set_seconds);
    Sleep(c.later_ms);
    EXPECT_EQ(unix_time_now(), c.expected);
}

// Year2100 lies above INT32_MAX, so the result must not pass through a signed 32-bit value.
INSTANTIATE_TEST_SUITE_P(
    Clocks, UnixTimeTest,
    ::testing::Values(ClockCase{"Now", 1700000000, 0, 1700000000},
                      ClockCase{"SecondNotYetFull", 1700000000, 999, 1700000000},
                      ClockCase{"SecondFull", 1700000000, 1000, 1700000001},
                      ClockCase{"Epoch", 0, 0, 0},
                      ClockCase{"JustBefore1970", -1, 0, -1},
                      ClockCase{"PartSecondBefore1970", -2, 500, -2},
                      ClockCase{"DayBefore1970", -86400, 0, -86400},
                      ClockCase{"Year2100", 4102444800LL, 0, 4102444800LL}),
    CaseName());

// ---- read_small_file -------------------------------------------------------------------------

const char kPath[] = "C:\\Games\\Kel\\small.txt";

class ReadSmallFileTest : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

// A success returns 1. The file is opened once, for reading only, with every sharing flag so other
// writers are not blocked; it is read once and closed once, leaving no handle open.
TEST_F(ReadSmallFileTest, OpensSharedForReadingOnlyReadsOnceAndCloses)
{
    fake::put_file(kPath, "12345");
    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(read_small_file(kPath, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "12345");

    std::vector<fake::Call> opens = fake::calls_named("CreateFileW");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, kPath);
    EXPECT_EQ(opens[0].access, GENERIC_READ);
    EXPECT_EQ(opens[0].share, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    EXPECT_EQ(opens[0].disposition, OPEN_EXISTING);
    EXPECT_EQ(opens[0].flags, FILE_ATTRIBUTE_NORMAL);

    std::vector<fake::Call> reads = fake::calls_named("ReadFile");
    ASSERT_EQ(reads.size(), 1u);
    // Reading at most 15 bytes into the 16-byte buffer leaves the last byte for the terminator.
    EXPECT_EQ(reads[0].size, sizeof buffer - 1) << "one byte is kept for the terminator";
    EXPECT_EQ(fake::count_calls("CloseHandle"), 1u);
    EXPECT_EQ(fake::open_handle_count(), 0u);
}

struct LengthCase {
    const char* name;
    size_t file_length;
    size_t expected_length;
};

// Named in failure messages (the raw bytes would include padding).
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class ReadSmallFileLengthTest : public ::testing::TestWithParam<LengthCase> {
protected:
    void SetUp() override { fake::reset(); }
};

// With capacity 8: up to 7 bytes fit; a longer file is cut and its tail is not read again.
TEST_P(ReadSmallFileLengthTest, CutsAtCapacityLessOne)
{
    // The content is letters cycling from a to z, so any cut shows exactly where it fell.
    const LengthCase& c = GetParam();
    std::string content;
    for (size_t i = 0; i < c.file_length; ++i) {
        content.push_back(static_cast<char>('a' + i % 26));
    }
    fake::put_file(kPath, content);
    // Capacity 8 is passed, and the guard bytes behind it catch a terminator or any data written
    // at buffer[8].
    char buffer[8 + GuardedBuffer::kGuard];
    memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(read_small_file(kPath, buffer, 8), 1);
    EXPECT_EQ(std::string(buffer), content.substr(0, c.expected_length));
    EXPECT_EQ(buffer[8], '#');
    // A longer file still takes one ReadFile: the bytes beyond capacity - 1 are dropped, not read
    // in a second pass.
    EXPECT_EQ(fake::count_calls("ReadFile"), 1u);
}

// A file of exactly 8 bytes is cut to 7 like a longer one, because the terminator takes the eighth
// byte.
INSTANTIATE_TEST_SUITE_P(Lengths, ReadSmallFileLengthTest,
                         ::testing::Values(LengthCase{"Empty", 0, 0},
                                           LengthCase{"OneLessThanCapacity", 7, 7},
                                           LengthCase{"Capacity", 8, 7},
                                           LengthCase{"Longer", 40, 7}),
                         CaseName());

// A failed ReadFile still closes the handle that was opened, and the call returns 0.
TEST_F(ReadSmallFileTest, FailedReadClosesTheFileAndFails)
{
    fake::put_file(kPath, "12345");
    fake::FileFaults faults;
    faults.fail_read = true;
    fake::set_file_faults(kPath, faults);
    char buffer[16];
    EXPECT_EQ(read_small_file(kPath, buffer, sizeof buffer), 0);
    EXPECT_EQ(fake::count_calls("CloseHandle"), 1u);
    EXPECT_EQ(fake::open_handle_count(), 0u);
}

// SetUp resets the counts once, so the zero counts below cover both the missing file and the
// failed open; with no handle there is nothing to read or close.
TEST_F(ReadSmallFileTest, MissingOrUnopenableFileFailsWithNothingToClose)
{
    char buffer[16];
    EXPECT_EQ(read_small_file(kPath, buffer, sizeof buffer), 0);

    fake::put_file(kPath, "12345");
    fake::FileFaults faults;
    faults.fail_open = true;
    fake::set_file_faults(kPath, faults);
    EXPECT_EQ(read_small_file(kPath, buffer, sizeof buffer), 0);

    EXPECT_EQ(fake::count_calls("ReadFile"), 0u);
    EXPECT_EQ(fake::count_calls("CloseHandle"), 0u);
}

}  // namespace

namespace {

// Text from a file or a peer, made one line in place: every control character (U+009B is a
// terminal's CSI) a blank, by the text rule; other bytes stay for the log or the report to show.
TEST(ShownText, ControlCharactersOfEveryRangeAreBlanksInPlace)
{
    // Each case gives the input and what is left once it is read as a C string.
    struct Case {
        const char* name;
        std::string in;
        std::string blanked;
    } cases[] = {
        {"c0 and del", "a\nb\x1B[2J\x7F", "a b [2J "},
        {"c1 csi and next line", "a\xC2\x9B" "2J\xC2\x85z", "a 2J z"},
        {"latin-1 letters stay", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
        {"stray bytes stay, unassigned ones are blanks", "a\xE9z\x80\x81", "a\xE9z\x80 "},
        {"a cut character at the end stays", "ab\xF0\x9F", "ab\xF0\x9F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string blanked = c.in;
        // The text is changed in place through the string's own bytes, and a two-byte control
        // character becomes a single blank, so the result can end before the string's stored
        // length: "a\xC2\x9B" "2J\xC2\x85z" is eight bytes in and "a 2J z", six bytes, out.
        blank_control_bytes(&blanked[0]);
        // c_str is compared, not the string itself, so only the text up to the first terminator
        // counts.
        EXPECT_EQ(c.blanked, blanked.c_str());
    }
}

}  // namespace

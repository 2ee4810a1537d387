// SPDX-License-Identifier: MIT
// Windows command lines of the POSIX layer: argument vectors joined and split again unchanged,
// and command lines split by the Microsoft C runtime's rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/command_line.h"

namespace {

using Words = std::vector<std::string>;

// Trace for the expected lines: a trailing backslash is doubled only when a closing quote follows
// it ("a b\\" becomes "a b\\\\" in quotes), and a backslash before a quote is doubled and the
// quote gets one more, so backslash-quote-x becomes three backslashes, a quote and x.
Words split(const std::string& line)
{
    // The split gets one byte more than the line for the word text it copies out.
    std::vector<char> text(line.size() + 1);
    // A line of n characters holds at most (n+1)/2 blank-separated words, so n/2 + 2 slots leave
    // room for the terminating null slot as well; for example, "a b c" has 5 characters, giving 4
    // slots: three words and the null.
    std::vector<char*> words(line.size() / 2 + 2);
    // The return value is the word count, or -1 when the word array is too small (see the last
    // test).
    long count = posix_split_command_line(line.c_str(), text.data(), words.data(), words.size());
    EXPECT_GE(count, 0);
    // Like argv, the slot after the last word must be null; on failure the check falls on slot 0
    // so the index stays in range.
    EXPECT_EQ(nullptr, words[count < 0 ? 0 : count]);
    // A negative count yields an empty vector, so the caller's comparison still runs after a
    // failed EXPECT.
    return Words(words.begin(), words.begin() + (count < 0 ? 0 : count));
}

// fits receives the join's result, which the tests expect to be 1 when the whole line fit in
// capacity and 0 when arguments were left out.
std::string join(const Words& arguments, size_t capacity = 32768, int* fits = nullptr)
{
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) {
        pointers.push_back(argument.c_str());
    }
    std::vector<char> buffer(capacity);
    int result = posix_join_command_line((int)pointers.size(), pointers.data(), buffer.data(), capacity);
    if (fits != nullptr) {
        *fits = result;
    }
    // Building the string stops at the first NUL, so the result relies on the join leaving a
    // terminator in the buffer, also when the line was cut short.
    return buffer.data();
}

TEST(PosixCommandLine, AnyArgumentVectorSurvivesJoinAndSplit)
{
    // The rows cover blanks and tabs, empty arguments, quotes, runs of backslashes before quotes
    // and at the end, leading "--", a newline and characters a shell would expand.
    const Words cases[] = {
        {"game", "--flag", "value"},
        {"/opt/My Games/kel", "two words", "\tleading tab", "trailing blank "},
        {"prog", "", "x", ""},
        {"prog", "say \"hi\"", "\"", "\"\"", "a\"b\"\"c"},
        {"prog", "C:\\dir\\", "a\\\\b", "\\", "\\\"", "end\\\\", "\\\\\""},
        {"prog", "dir with blank\\", "x \\\" y", "\\ \\\\ \"\\"},
        {"--", "--pid", "42", "-- ", " --"},
        {"prog", "Tamsin \xc2\xb7 Lvl 27", "line\nbreak", "%command%", "$HOME", "'single'"},
        {"\"quoted name\"", "a"},
    };
    for (const Words& arguments : cases) {
        std::string line = join(arguments);
        SCOPED_TRACE(line);
        EXPECT_EQ(arguments, split(line));
    }
}

// Splits a line through posix_split_command_line and returns its words, checking along the way
// that the split succeeded and null-terminated its word array.
TEST(PosixCommandLine, JoinQuotesOnlyWhatNeedsIt)
{
    struct Case {
        Words arguments;
        std::string line;
    };
    const Case cases[] = {
        {{"a", "b"}, "a b"},
        {{"a b", "c"}, "\"a b\" c"},
        {{""}, "\"\""},
        {{"a\\b\\"}, "a\\b\\"},
        {{"a b\\"}, "\"a b\\\\\""},
        {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
        {{"\\\"x"}, "\"\\\\\\\"x\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.line, join(c.arguments));
    }
}

// fits starts at 1, so the 0 after the first call shows the join wrote it. With capacity 10, "one
// two three" plus its terminator needs 14 bytes, so "three" is left out whole rather than cut. The
// quoted second argument alone needs 9 bytes, so only the first argument fits. "one two" needs 7
// characters and 1 terminator, exactly 8, so fits is 1.
TEST(PosixCommandLine, LineTooLongKeepsTheWholeArgumentsThatFit)
{
    int fits = 1;
    EXPECT_EQ("one two", join({"one", "two", "three"}, 10, &fits));
    EXPECT_EQ(0, fits);
    EXPECT_EQ("\"a b\"", join({"a b", "c d e f"}, 10, &fits));
    EXPECT_EQ(0, fits);
    EXPECT_EQ("one two", join({"one", "two"}, 8, &fits));
    EXPECT_EQ(1, fits);
}

TEST(PosixCommandLine, SplitFollowsTheMicrosoftRules)
{
    struct Case {
        const char* line;
        Words words;
    };
    // The splitting rules traced: backslashes are literal unless they precede a quote; 3
    // backslashes and a quote give 1 backslash and a literal quote; 4 backslashes and a quote give
    // 2 backslashes and the quote then opens quoting. Inside quotes, a doubled quote gives a
    // literal quote and quoting stays on, so a"b"" c d stays one word. An unclosed quote runs to
    // the end.
    const Case cases[] = {
        {"", {}},
        {" \t ", {}},
        {"  a\tb  ", {"a", "b"}},
        {"\"a b c\" d e", {"a b c", "d", "e"}},
        {"\"ab\\\"c\" \"\\\\\" d", {"ab\"c", "\\", "d"}},
        {"a\\\\\\b d\"e f\"g h", {"a\\\\\\b", "de fg", "h"}},
        {"a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},
        {"a\\\\\\\\\"b c\" d e", {"a\\\\b c", "d", "e"}},
        {"a\"b\"\" c d", {"ab\" c d"}},
        {"\"\" \"\"", {"", ""}},
        {"\"unclosed quote", {"unclosed quote"}},
        {"C:\\Games\\Kel\\Kel_Nordvale.exe -x", {"C:\\Games\\Kel\\Kel_Nordvale.exe", "-x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.words, split(c.line));
    }
}

// With 3 slots, two words and the null fit, but three words would need a fourth slot, so the split
// returns -1 instead of writing past the array.
TEST(PosixCommandLine, SplitRefusesMoreWordsThanItHasRoomFor)
{
    char text[16];
    char* words[3];
    EXPECT_EQ(2, posix_split_command_line("a b", text, words, 3));
    EXPECT_EQ(-1, posix_split_command_line("a b c", text, words, 3));
}

}  // namespace

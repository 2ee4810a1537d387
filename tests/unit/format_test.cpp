// SPDX-License-Identifier: MIT
// format_bounded against the C library's snprintf: the same text for every conversion the
// program's formatter supports, cut and terminated alike at every capacity.
#include "common/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

// Formats with both and checks that they agree, at the full capacity and at every smaller one.
template <typename... Arguments>
void expect_like_snprintf(const char* format, Arguments... arguments)
{
    // The C library's output is the reference; 256 bytes hold every case in this file.
    char expected[256];
    std::snprintf(expected, sizeof expected, format, arguments...);
    // Capacities run from 1 to the length + 2, covering every cut, the exact fit (length + 1) and
    // one spare byte; capacity 0 is not exercised.
    for (uint32_t capacity = 1; capacity <= std::strlen(expected) + 2; ++capacity) {
        // 258 bytes keep actual[capacity] in bounds at the largest capacity, a 255-character text
        // plus 2.
        char actual[258];
        // The 'X' fill makes a write at or past the capacity visible as a changed byte at
        // actual[capacity].
        std::memset(actual, 'X', sizeof actual);
        format_bounded(actual, capacity, format, arguments...);
        // Like snprintf, a capacity of c keeps the first c - 1 characters and a terminator.
        std::string want = std::string(expected).substr(0, capacity - 1);
        ASSERT_EQ(want, std::string(actual)) << "format \"" << format << "\", capacity " << capacity;
        ASSERT_EQ('X', actual[capacity]) << "wrote past the capacity, format \"" << format << "\"";
    }
}

TEST(FormatBounded, IntegersAgreeWithTheCLibrary)
{
    // INT_MIN and INT_MAX test signs and widths at the extremes; by the C standard "%.0d" prints
    // nothing for 0, and "%hd" and "%hhd" convert the value to short and char first.
    const int ints[] = {0, 1, -1, 7, -7, 42, 99999, INT_MAX, INT_MIN};
    const char* int_formats[] = {"%d", "%i", "%5d", "%-5d|", "%05d", "%+d", "% d", "%.3d", "%8.3d", "%-+6d|",
                                 "%.0d", "%02d", "%hd", "%hhd"};
    for (const char* format : int_formats) {
        for (int value : ints) {
            expect_like_snprintf(format, value);
        }
    }
    const unsigned uints[] = {0u, 1u, 9u, 10u, 12345u, UINT_MAX};
    const char* uint_formats[] = {"%u", "%02u", "%04u", "%4u", "%-4u|", "%x", "%X", "%08x", "%.0u", "%hu"};
    for (const char* format : uint_formats) {
        for (unsigned value : uints) {
            expect_like_snprintf(format, value);
        }
    }
    // 4294967295 is the largest 32-bit value; ULONG_MAX is that on Windows and far larger on
    // 64-bit Unix, and cast to long it prints -1 under "%ld".
    const unsigned long longs[] = {0ul, 4294967295ul, ULONG_MAX};
    for (unsigned long value : longs) {
        expect_like_snprintf("%lu", value);
        expect_like_snprintf("\"%lu\"", value);
        expect_like_snprintf("%ld", static_cast<long>(value));
    }
    const long long wides[] = {0ll, -1ll, 1700000000ll, LLONG_MAX, LLONG_MIN};
    for (long long value : wides) {
        expect_like_snprintf("{\"start\":%lld}", value);
        // "%llu" of a negative value cast to unsigned gives its two's-complement value, e.g.
        // 18446744073709551615 for -1.
        expect_like_snprintf("%20lld|%-21lld|%llu", value, value, static_cast<unsigned long long>(value));
    }
    expect_like_snprintf("%zu %zd", sizeof(int), static_cast<ptrdiff_t>(-3));
}

TEST(FormatBounded, TextsAndCharactersAgreeWithTheCLibrary)
{
    // The texts include backslashes, quotes and a multi-byte character, since precision and width
    // count bytes.
    const char* texts[] = {"", "a", "Harbor Market", "\\u00b7 \"quoted\" \xC3\xA9"};
    const char* formats[] = {"%s", "[%8s]", "[%-8s]", "[%.3s]", "[%6.2s]", "%s\\%s", " \\u00b7 %s", "%%%s%%"};
    for (const char* format : formats) {
        for (const char* text : texts) {
            // Only the "%s\%s" format takes two arguments; every other format takes one.
            if (std::strstr(format, "%s\\%s") != nullptr) {
                expect_like_snprintf(format, text, text);
            } else {
                expect_like_snprintf(format, text);
            }
        }
    }
    expect_like_snprintf("%c|%3c|%-3c|", 'k', 'e', 'l');
    // The same format the log uses for its time stamps.
    expect_like_snprintf("%04u-%02u-%02u %02u:%02u:%02u %s\r\n", 2026u, 3u, 7u, 9u, 5u, 2u,
                         "Connected to Discord IPC.");
}

// These inputs are not compared with snprintf because an unknown conversion, a lone trailing '%'
// and a null "%s" have no behaviour defined by the C standard; format_bounded copies the first two
// as written and prints "(null)" for the third.
TEST(FormatBounded, UnknownConversionsAreCopiedAsTheyStand)
{
    char text[32];
    format_bounded(text, sizeof text, "a%qb");
    EXPECT_STREQ("a%qb", text);
    format_bounded(text, sizeof text, "tail %");
    EXPECT_STREQ("tail %", text);
    format_bounded(text, sizeof text, "%s", static_cast<const char*>(nullptr));
    EXPECT_STREQ("(null)", text);
}

}  // namespace

// SPDX-License-Identifier: MIT
// The executable's path, the clocks, Sleep, lstrcpynA and the text conversions of the POSIX layer.
#include <gtest/gtest.h>

#include <string.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include <string>

#include "platform/platform.h"
#include "posix_test_support.h"

namespace {

std::u16string module_path()
{
    WCHAR buffer[4096];
    DWORD length = GetModuleFileNameW(nullptr, buffer, 4096);
    return std::u16string(reinterpret_cast<const char16_t*>(buffer), length);
}

// The bytes of a wide name, as the layer's wide calls hand them to Linux.
std::string bytes_of(const std::u16string& name)
{
    char buffer[4096];
    int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, posix_test::units(name), -1, buffer,
                                     sizeof buffer, nullptr, nullptr);
    return length > 0 ? std::string(buffer, (size_t)length - 1) : std::string();
}

TEST(PosixModule, PathIsTheRunningTestBinary)
{
    std::string path = bytes_of(module_path());
    ASSERT_FALSE(path.empty());
    EXPECT_EQ('/', path[0]);
    const std::string name = "/brightrelay_posix_tests";
    ASSERT_GT(path.size(), name.size());
    EXPECT_EQ(name, path.substr(path.size() - name.size()));
    struct stat by_path;
    struct stat running;
    ASSERT_EQ(0, stat(path.c_str(), &by_path));
    ASSERT_EQ(0, stat("/proc/self/exe", &running));
    EXPECT_EQ(running.st_ino, by_path.st_ino);
    EXPECT_EQ(running.st_dev, by_path.st_dev);
}

TEST(PosixModule, CutPathKeepsSizeLessOneAndReturnsSize)
{
    const std::u16string full = module_path();
    const DWORD length = (DWORD)full.size();
    struct Case {
        DWORD size;
        DWORD result;
        std::u16string text;
    };
    const Case cases[] = {
        {length + 1, length, full},
        {length, length, full.substr(0, length - 1)},
        {5, 5, full.substr(0, 4)},
        {1, 1, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        WCHAR buffer[4096];
        for (WCHAR& unit : buffer) {
            unit = 'Z';
        }
        EXPECT_EQ(c.result, GetModuleFileNameW(nullptr, buffer, c.size));
        EXPECT_EQ(c.text, std::u16string(reinterpret_cast<const char16_t*>(buffer)));
        EXPECT_EQ('Z', buffer[c.size]) << "nothing written past the size";
        if (c.result == c.size) {
            EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
        }
    }
}

// The whole seconds of the clock the layer reads. time() is no bound for it: on Linux it reads
// the coarse clock, which lags the precise one by up to a tick, so near the turn of a second
// time() taken after a reading can still name the second before it.
int64_t realtime_seconds()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (int64_t)now.tv_sec;
}

int64_t file_time_to_unix(const FILETIME& file_time)
{
    uint64_t intervals = ((uint64_t)file_time.dwHighDateTime << 32) | file_time.dwLowDateTime;
    return (int64_t)(intervals / 10000000ull) - 11644473600ll;
}

TEST(PosixClock, FileTimeIsUtcSince1601)
{
    FILETIME now;
    int64_t before = realtime_seconds();
    GetSystemTimeAsFileTime(&now);
    int64_t after = realtime_seconds();
    int64_t seconds = file_time_to_unix(now);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
}

TEST(PosixClock, LocalTimeIsTheLocalCalendarOfNow)
{
    int64_t before = realtime_seconds();
    SYSTEMTIME local;
    GetLocalTime(&local);
    int64_t after = realtime_seconds();
    struct tm fields;
    memset(&fields, 0, sizeof fields);
    fields.tm_year = local.wYear - 1900;
    fields.tm_mon = local.wMonth - 1;
    fields.tm_mday = local.wDay;
    fields.tm_hour = local.wHour;
    fields.tm_min = local.wMinute;
    fields.tm_sec = local.wSecond;
    fields.tm_isdst = -1;
    int64_t back = (int64_t)mktime(&fields);
    EXPECT_GE(back, before);
    EXPECT_LE(back, after);
    EXPECT_EQ(fields.tm_wday, (int)local.wDayOfWeek);
    EXPECT_LT(local.wMilliseconds, 1000);
}

TEST(PosixClock, TickCountAndUtcAdvanceOverASleep)
{
    FILETIME utc_before;
    GetSystemTimeAsFileTime(&utc_before);
    DWORD tick_before = GetTickCount();
    Sleep(120);
    DWORD tick_after = GetTickCount();
    FILETIME utc_after;
    GetSystemTimeAsFileTime(&utc_after);
    EXPECT_GE((DWORD)(tick_after - tick_before), 120u);
    uint64_t before = ((uint64_t)utc_before.dwHighDateTime << 32) | utc_before.dwLowDateTime;
    uint64_t after = ((uint64_t)utc_after.dwHighDateTime << 32) | utc_after.dwLowDateTime;
    EXPECT_GE(after - before, 1000000ull) << "at least 100 ms in 100 ns intervals";
}

void on_alarm(int) {}

TEST(PosixClock, SleepGoesOnAfterASignal)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_alarm;  // no SA_RESTART: nanosleep is cut short
    struct sigaction old_action;
    ASSERT_EQ(0, sigaction(SIGALRM, &action, &old_action));
    struct itimerval timer;
    memset(&timer, 0, sizeof timer);
    timer.it_value.tv_usec = 20000;
    timer.it_interval.tv_usec = 20000;
    ASSERT_EQ(0, setitimer(ITIMER_REAL, &timer, nullptr));

    DWORD tick_before = GetTickCount();
    Sleep(150);
    DWORD slept = GetTickCount() - tick_before;

    memset(&timer, 0, sizeof timer);
    setitimer(ITIMER_REAL, &timer, nullptr);
    sigaction(SIGALRM, &old_action, nullptr);
    EXPECT_GE(slept, 150u);
}

TEST(PosixText, LstrcpynCopiesAtMostMaxLessOneAndTerminates)
{
    struct Case {
        const char* source;
        int max_length;
        const char* expected;  // the whole 8-byte destination, '#' where it was not written
    };
    const Case cases[] = {
        {"hello", 8, "hello\0##"},
        {"hello", 6, "hello\0##"},
        {"hello", 5, "hell\0###"},
        {"hello", 2, "h\0######"},
        {"hello", 1, "\0#######"},
        {"hello", 0, "########"},
        {"", 8, "\0#######"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " / " + std::to_string(c.max_length));
        char destination[8];
        memset(destination, '#', sizeof destination);
        EXPECT_EQ(destination, lstrcpynA(destination, c.source, c.max_length));
        EXPECT_EQ(std::string(c.expected, 8), std::string(destination, 8));
    }
}


// UTF-8 to UTF-16 and back, as Windows converts: an ill-formed sequence becomes U+FFFD, a
// character beyond the BMP a surrogate pair; a size query, and a buffer too small.
TEST(PosixText, Utf8AndUtf16ConvertAsOnWindows)
{
    struct Case {
        const char* name;
        const char* utf8;
        std::u16string utf16;
        const char* back;  // what converting back gives
    } cases[] = {
        {"ascii", "Harbor", u"Harbor", "Harbor"},
        {"middle dot and euro", "a \xC2\xB7 \xE2\x82\xAC", u"a \u00b7 \u20ac", "a \xC2\xB7 \xE2\x82\xAC"},
        {"beyond the BMP", "\xF0\x9F\x8E\xAE", u"\U0001F3AE", "\xF0\x9F\x8E\xAE"},
        {"stray continuation", "a\x80z", u"a\ufffdz", "a\xEF\xBF\xBDz"},
        {"cut short", "Caf\xC3", u"Caf\ufffd", "Caf\xEF\xBF\xBD"},
        {"surrogate encoded", "\xED\xA0\x80", u"\ufffd\ufffd\ufffd", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WCHAR wide[32];
        int units = MultiByteToWideChar(CP_UTF8, 0, c.utf8, -1, wide, 32);
        ASSERT_EQ((int)c.utf16.size() + 1, units);
        EXPECT_EQ(c.utf16, std::u16string((const char16_t*)wide, (size_t)units - 1));
        EXPECT_EQ(units, MultiByteToWideChar(CP_ACP, 0, c.utf8, -1, nullptr, 0));
        char back[64];
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, back, sizeof back, nullptr, nullptr);
        ASSERT_EQ((int)strlen(c.back) + 1, bytes);
        EXPECT_STREQ(c.back, back);
    }
    WCHAR small[2];
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abc", 3, small, 2));
    EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError());
    WCHAR lone[] = {0xDC00, 0};
    char out[8];
    EXPECT_EQ(4, WideCharToMultiByte(CP_UTF8, 0, lone, -1, out, sizeof out, nullptr, nullptr));
    EXPECT_STREQ("\xEF\xBF\xBD", out);
}

// A Linux name is bytes: with the flags that make Windows refuse ill-formed text, each byte that
// is no part of well-formed UTF-8 travels as U+DC80 + its low bits and comes back as itself, so
// that any name reaches the system through the wide calls exactly.
TEST(PosixText, NamesOfAnyBytesGoThroughTheWideFormExactly)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {"Japanese", "\xE3\x82\xB1\xE3\x83\xAB", u"\u30B1\u30EB"},
        {"Czech", "Ji\xC5\x99\xC3\xAD", u"Ji\u0159\u00ED"},
        {"emoji", "\xF0\x9F\x8E\xAE", u"\U0001F3AE"},
        {"Latin-1 byte", "Zo\xEB", u"Zo\xDCEB"},
        {"stray continuation", "a\x80z", u"a\xDC80z"},
        {"character cut short", "\xE3\x82", u"\xDCE3\xDC82"},
        {"surrogate encoded", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"emoji then a stray byte", "\xF0\x9F\x8E\xAE\x80", u"\U0001F3AE\xDC80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WCHAR wide[32];
        int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.c_str(), -1, wide, 32);
        ASSERT_EQ((int)c.units.size() + 1, units);
        EXPECT_EQ(c.units, std::u16string((const char16_t*)wide, (size_t)units - 1));
        char back[64];
        int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, back, sizeof back, nullptr, nullptr);
        ASSERT_EQ((int)c.bytes.size() + 1, bytes);
        EXPECT_EQ(c.bytes, std::string(back));
    }
    // A lone surrogate that stands for no byte has no Linux name.
    const WCHAR high[] = {'a', 0xD800, 0};
    const WCHAR low[] = {0xDC7F, 0};
    for (const WCHAR* lone : {high, low}) {
        char out[8];
        EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, out, sizeof out, nullptr, nullptr));
        EXPECT_EQ((DWORD)ERROR_NO_UNICODE_TRANSLATION, GetLastError());
    }
}

}  // namespace

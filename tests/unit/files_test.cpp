// SPDX-License-Identifier: MIT
// Local files: the data folder paths, the log, and the application ID file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "fake/fake_platform.h"
#include "files/application_id.h"
#include "files/data_path.h"
#include "files/log.h"
#include "unit/log_file.h"
#include "unit/case_name.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The exact text logged when the ID file is absent, cannot be read, or cannot be located; the
// tests compare whole log messages, so any change to the wording must be made here as well.
const char kMissingMessage[] =
    "discord_application_id is missing. Add your Discord Application ID to Brightrelay\\discord_application_id.";
// Logged for every content that is read but fails the check: empty, blanks only, too few or too
// many digits, a sign, a letter, an inner blank, a byte order mark or UTF-16 text.
const char kInvalidMessage[] =
    "discord_application_id is invalid. Replace the file contents with your numeric Discord Application ID.";
// The ID file sits in the data folder that build_data_path derives from the fake's default
// executable path, the same folder as the 41-byte log path used below.
const char kIdPath[] = "C:\\Games\\Kel\\Brightrelay\\discord_application_id";

// Resetting the fake before each test gives it the default module path, no files, no recorded
// calls and the starting clock, so no test depends on another.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

// ---- build_data_path -------------------------------------------------------------------------

struct DataPathCase {
    const char* name;
    // An empty module path stands for a failing GetModuleFileNameW, as the ModulePathFails case
    // expects.
    const char* module_path;
    const char* folder;       // a folder to add first ("" for none)
    // 1 for success and 0 for failure, the two values build_data_path returns here.
    int result;
    const char* path;         // the output on success
    const char* data_folder;  // the folder created ("" for none)
};

// Named in failure messages (the raw bytes would include padding).
void PrintTo(const DataPathCase& c, std::ostream* os) { *os << c.name; }

class DataPathTest : public ::testing::TestWithParam<DataPathCase> {
protected:
    void SetUp() override { fake::reset(); }
};

// Each case checks the output text, that a failure changes no byte of the output, that at most one
// CreateDirectoryW is made and only for the expected data folder, and how large a buffer the
// module path is asked for with.
TEST_P(DataPathTest, FolderBesideTheExecutable)
{
    const DataPathCase& c = GetParam();
    fake::set_module_path(c.module_path);
    // CreateDirectoryW in the fake needs the parent folder, so cases whose data folder sits under
    // a named folder add it; drive-root cases need none.
    if (c.folder[0] != '\0') {
        fake::add_folder(c.folder);
    }
    char out[260];
    // Filling with '#' and terminating the last byte makes `before` a 259-character string, so any
    // byte written on failure shows up as a difference.
    memset(out, '#', sizeof out);
    out[sizeof out - 1] = '\0';
    const std::string before = out;

    EXPECT_EQ(build_data_path(out, sizeof out, "Brightrelay.log"), c.result);
    if (c.result == 1) {
        EXPECT_STREQ(out, c.path);
    } else {
        EXPECT_EQ(std::string(out), before) << "a failure leaves the output untouched";
    }
    // Exactly one directory creation is expected on success, for the data folder itself and not
    // for any of its parents.
    std::vector<fake::Call> creates = fake::calls_named("CreateDirectoryW");
    if (c.data_folder[0] != '\0') {
        ASSERT_EQ(creates.size(), 1u);
        EXPECT_EQ(creates[0].path, c.data_folder);
        EXPECT_TRUE(fake::folder_exists(c.data_folder));
    } else {
        EXPECT_TRUE(creates.empty());
    }
    // The module path is always requested with a 260-element buffer, the Windows MAX_PATH.
    EXPECT_EQ(fake::calls_named("GetModuleFileNameW").at(0).size, 260u);
}

// The cut happens at the last backslash, and a forward slash is taken only when there is no
// backslash: "C:\a/b/relay.exe" cuts at the backslash after "C:", giving "C:\Brightrelay", while
// "C:/Games/relay.exe" gives "C:/Games\Brightrelay". A name without any separator fails and
// creates nothing.
INSTANTIATE_TEST_SUITE_P(
    ModulePaths, DataPathTest,
    ::testing::Values(
        DataPathCase{"InAFolder", "C:\\Games\\Tools\\relay.exe", "C:\\Games\\Tools", 1,
                     "C:\\Games\\Tools\\Brightrelay\\Brightrelay.log", "C:\\Games\\Tools\\Brightrelay"},
        DataPathCase{"DriveRoot", "C:\\relay.exe", "", 1, "C:\\Brightrelay\\Brightrelay.log",
                     "C:\\Brightrelay"},
        DataPathCase{"ForwardSlashesOnly", "C:/Games/relay.exe", "C:/Games", 1,
                     "C:/Games\\Brightrelay\\Brightrelay.log", "C:/Games\\Brightrelay"},
        DataPathCase{"LastBackslashWinsOverLaterSlashes", "C:\\a/b/relay.exe", "", 1,
                     "C:\\Brightrelay\\Brightrelay.log", "C:\\Brightrelay"},
        DataPathCase{"NoSeparator", "relay.exe", "", 0, "", ""},
        DataPathCase{"ModulePathFails", "", "", 0, "", ""}),
    CaseName());

// An executable folder of this many characters makes a data folder path of length + 12.
std::string folder_of_length(size_t length)
{
    // "C:\" takes 3 characters, so length - 3 'f's make the whole string exactly length
    // characters; length must be at least 3.
    return "C:\\" + std::string(length - 3, 'f');
}

// The limit is on the data folder's length and not on the output, which holds 300 here: a
// 258-character data folder is made, while a 259-character one fails before any creation is
// attempted.
TEST_F(FilesTest, DataFolderOf258CharactersIsMadeAnd259IsRefusedBeforeCreation)
{
    // folder_of_length(246) is 246 characters; "\Brightrelay" brings the data folder to 258, and
    // the output "\x" ending brings it to 260.
    const std::string fits = folder_of_length(258 - 12);
    fake::add_folder(fits);
    fake::set_module_path(fits + "\\r.exe");
    char out[300];
    ASSERT_EQ(build_data_path(out, sizeof out, "x"), 1);
    EXPECT_EQ(std::string(out), fits + "\\Brightrelay\\x");
    EXPECT_TRUE(fake::folder_exists(fits + "\\Brightrelay"));

    // Only the recorded calls are cleared, so the count below sees just the second call; the
    // folders from the first half stay.
    fake::clear_calls();
    const std::string too_long = folder_of_length(259 - 12);
    fake::add_folder(too_long);
    fake::set_module_path(too_long + "\\r.exe");
    memset(out, '#', sizeof out);
    EXPECT_EQ(build_data_path(out, sizeof out, "x"), 0);
    // The first byte still holding '#' shows that nothing was written, not even a terminator.
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(fake::count_calls("CreateDirectoryW"), 0u);
    EXPECT_FALSE(fake::folder_exists(too_long + "\\Brightrelay"));
}

// A path longer than the buffer comes back cut to fit, and its last separator may then stand
// before a folder of the path: that folder's data folder would be another program's.
TEST_F(FilesTest, ModulePathCutToFitGivesNoFolder)
{
    // The full path is 203 + 1 + 100 + 6 = 310 characters, longer than the 260-element buffer; the
    // cut text ends inside the 'b' folder, so its last backslash falls right after `outer` and
    // would wrongly name outer's data folder.
    const std::string outer = "C:\\" + std::string(200, 'a');
    fake::add_folder(outer);
    fake::set_module_path(outer + "\\" + std::string(100, 'b') + "\\r.exe");
    char out[300];
    EXPECT_EQ(build_data_path(out, sizeof out, "x"), 0);
    EXPECT_EQ(fake::count_calls("CreateDirectoryW"), 0u);
    EXPECT_FALSE(fake::folder_exists(outer + "\\Brightrelay"));
}

// "C:\Games\Kel\Brightrelay" (24) + "\" + "Brightrelay.log" (15) + terminator = 41 bytes.
TEST_F(FilesTest, OutputCapacityExactFitSucceedsOneLessFailsButTheFolderIsMade)
{
    // The buffer is 64 bytes but capacities of 41 and 40 are passed, so bytes beyond the given
    // capacity are checked too.
    char out[64];
    memset(out, '#', sizeof out);
    // 24 + 1 + 15 + 1 = 41 bytes is the exact fit.
    ASSERT_EQ(build_data_path(out, 41, "Brightrelay.log"), 1);
    EXPECT_STREQ(out, unit::default_log_path());

    // The reset deletes the folder made above, so the check that follows shows the folder is
    // created again even when the output is one byte too small.
    fake::reset();
    memset(out, '#', sizeof out);
    EXPECT_EQ(build_data_path(out, 40, "Brightrelay.log"), 0);
    // All 64 bytes are checked, not only the first 40, to prove a failing capacity leaves even the
    // terminator out.
    for (size_t i = 0; i < sizeof out; ++i) {
        ASSERT_EQ(out[i], '#') << "byte " << i << " was written";
    }
    EXPECT_TRUE(fake::folder_exists(unit::default_data_folder()));
}

// ---- log_line --------------------------------------------------------------------------------

SYSTEMTIME local_time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
{
    // Zero-initialising leaves wDayOfWeek and wMilliseconds at zero, since the stamp uses only the
    // fields set here.
    SYSTEMTIME time = {};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    return time;
}

// Earlier content is kept and each line is appended with CRLF. The fake's Sleep advances its
// clock, so the stamp moves from :02 to :03, and a null message still writes the stamp and its
// blank.
TEST_F(FilesTest, LogAppendsStampedLinesInOrder)
{
    fake::put_file(unit::default_log_path(), "earlier run\r\n");
    fake::set_local_time(local_time(2024, 3, 7, 9, 5, 2));
    log_line("Connected to Discord IPC.");
    log_line("Kel stopped; Brightrelay exiting.");
    Sleep(1000);
    log_line(nullptr);
    EXPECT_EQ(fake::file_content(unit::default_log_path()),
              "earlier run\r\n"
              "2024-03-07 09:05:02 Connected to Discord IPC.\r\n"
              "2024-03-07 09:05:02 Kel stopped; Brightrelay exiting.\r\n"
              "2024-03-07 09:05:03 \r\n");
    // Every handle log_line opens is closed again before it returns.
    EXPECT_EQ(fake::open_handle_count(), 0u);
}

// Each line is one CreateFileW for appending and one WriteFile of the whole line, then one
// CloseHandle; the file is opened with OPEN_ALWAYS, so it is created when missing.
TEST_F(FilesTest, LogOpensAppendOnlySharedForReadAndWriteAndWritesOnce)
{
    log_line("hello");
    std::vector<fake::Call> opens = fake::calls_named("CreateFileW");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, unit::default_log_path());
    EXPECT_EQ(opens[0].access, FILE_APPEND_DATA);
    EXPECT_EQ(opens[0].share, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(opens[0].disposition, OPEN_ALWAYS);
    EXPECT_EQ(opens[0].flags, FILE_ATTRIBUTE_NORMAL);
    std::vector<fake::Call> writes = fake::calls_named("WriteFile");
    ASSERT_EQ(writes.size(), 1u);
    // Stamp and blank (20), "hello" (5) and CRLF (2) make 27 bytes in a single write.
    EXPECT_EQ(writes[0].size, strlen("2023-11-14 22:13:20 hello\r\n"));
    EXPECT_EQ(fake::count_calls("CloseHandle"), 1u);
}

// The stamp and its blank take 20 characters and the line end 2, so a message of 1177 makes the
// longest line, 1199 characters. A longer message is cut between characters, and the line keeps
// its end (a line without one would run into the next).
struct CutLineCase {
    const char* name;
    // The message handed to log_line; `kept` is the part expected between the stamp and the line
    // end.
    std::string message;
    std::string kept;
};

// Named in failure messages (the raw bytes would include padding).
void PrintTo(const CutLineCase& c, std::ostream* os) { *os << c.name; }

class LogCutTest : public ::testing::TestWithParam<CutLineCase> {
protected:
    void SetUp() override { fake::reset(); }
};

// The limit is in bytes of the line written, not in characters: a character whose bytes would
// cross the 1177-byte message budget is dropped whole.
TEST_P(LogCutTest, LineKeepsItsEndAndIsCutBetweenCharacters)
{
    const CutLineCase& c = GetParam();
    log_line(c.message.c_str());
    EXPECT_EQ(fake::file_content(unit::default_log_path()), "2023-11-14 22:13:20 " + c.kept + "\r\n");
}

// With one more byte it makes 1177 bytes, the longest message kept whole.
const std::string k1176(1176, 'a');

// In the last two cases 1176 bytes are used and only one is left; the two-byte character, and the
// stray byte whose converted form is wider than one byte, both fail to fit and are left out whole
// rather than split.
INSTANTIATE_TEST_SUITE_P(
    Lengths, LogCutTest,
    ::testing::Values(CutLineCase{"Line1199Whole", k1176 + "b", k1176 + "b"},
                      CutLineCase{"OneMoreIsCut", k1176 + "bc", k1176 + "b"},
                      CutLineCase{"LongMessage", k1176 + std::string(400, 'b'), k1176 + "b"},
                      CutLineCase{"CharacterAcrossTheEndIsLeftOut", k1176 + "\xC3\xA9", k1176},
                      // A stray byte is its Windows-1252 character in UTF-8, and counts so.
                      CutLineCase{"StrayByteAcrossTheEndIsLeftOut", k1176 + "\xE9", k1176}),
    CaseName());

// What a message holds reaches the log by the one text rule: valid UTF-8, stray bytes as their
// Windows-1252 characters (not raw high bytes), every control character a blank.
TEST_F(FilesTest, LogMessagesFollowTheTextRule)
{
    // The literal is split after "\x9B" because a hex escape would otherwise swallow the following
    // 'd'. Tab, CR, LF and ESC each become one blank, so "\r\n" gives two; the two-byte sequence
    // after "[2J " becomes one blank; valid multi-byte sequences pass unchanged; 0x81 comes out as
    // a blank; the unfinished sequence at the end is read as stray bytes.
    log_line("a\tb\r\nc\x1B[2J \xC2\x9B" "d \xE9t\xE9 \x92 \x81 K\xC4\x81l \xF0\x9F\x98\x80 \xE2\x82");
    EXPECT_EQ(fake::file_content(unit::default_log_path()),
              "2023-11-14 22:13:20 a b  c [2J  d \xC3\xA9t\xC3\xA9 \xE2\x80\x99   K\xC4\x81l \xF0\x9F\x98\x80 "
              "\xC3\xA2\xE2\x80\x9A\r\n");
    // A run's last line keeps the tail the check looks for, however long what ended it.
    fake::reset();
    // Each of the 3000 stray bytes expands when converted, so the message is far past the budget;
    // the tail "; Brightrelay exiting." is still expected whole.
    log_run_end(std::string(3000, '\x92').c_str());
    std::string line = fake::file_content(unit::default_log_path());
    // "; Brightrelay exiting." plus CRLF is 24 bytes.
    EXPECT_EQ("; Brightrelay exiting.\r\n", line.substr(line.size() - 24)) << line.size();
    EXPECT_LE(line.size(), 1199u);
}

TEST_F(FilesTest, LogWritesNothingWhenTheDataFolderCannotBeMade)
{
    // When the data folder cannot be created, no log path exists; both calls must give up before
    // opening or writing anything.
    fake::fail_create_directory(true);
    log_line("lost");
    log_line("lost too");
    EXPECT_FALSE(fake::file_exists(unit::default_log_path()));
    EXPECT_EQ(fake::count_calls("WriteFile"), 0u);
    EXPECT_EQ(fake::open_handle_count(), 0u);
}

TEST_F(FilesTest, LogWritesNothingWithoutAnExecutablePath)
{
    // Without a module path there is no log path, so no file is even opened.
    fake::set_module_path("");
    log_line("lost");
    EXPECT_EQ(fake::count_calls("CreateFileW"), 0u);
}

// ---- load_application_id ---------------------------------------------------------------------

struct IdCase {
    const char* name;
    bool file_present;
    std::string content;
    int result;
    // The expected output even on failure: once the guards pass, out is set to the empty string.
    const char* id;       // out afterwards
    const char* message;  // logged ("" for none)
};

// Named in failure messages (the raw bytes would include padding).
void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }

class ApplicationIdTest : public ::testing::TestWithParam<IdCase> {
protected:
    void SetUp() override { fake::reset(); }
};

// Each case checks the result, the text left in out, that at most one message is logged, and that
// the file's handle is closed.
TEST_P(ApplicationIdTest, JudgesTheFile)
{
    const IdCase& c = GetParam();
    if (c.file_present) {
        fake::put_file(kIdPath, c.content);
    }
    char out[64];
    // The '#' fill proves that out is written on every path these cases reach, since failures
    // expect "" and not the fill.
    memset(out, '#', sizeof out);
    EXPECT_EQ(load_application_id(out, sizeof out), c.result);
    EXPECT_STREQ(out, c.id);
    if (c.message[0] == '\0') {
        EXPECT_THAT(unit::log_messages(), IsEmpty());
    } else {
        EXPECT_THAT(unit::log_messages(), ElementsAre(c.message));
    }
    EXPECT_EQ(fake::open_handle_count(), 0u);
}

// 15 digits is the shortest ID accepted and 24 the longest.
const char k15[] = "123456789012345";
const char k24[] = "123456789012345678901234";

// An ID is 15 to 24 ASCII digits after blanks, tabs, CR and LF are trimmed from both ends; leading
// zeros are kept and a zero byte ends the text. Only 63 bytes are read, so 50 blanks plus 15
// digits leave 13 digits in view and fail, while 48 + 15 = 63 still fits. The UTF-16 string gives
// its length, 32, because of its embedded zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Contents, ApplicationIdTest,
    ::testing::Values(
        IdCase{"MissingFile", false, "", 0, "", kMissingMessage},
        IdCase{"EmptyFile", true, "", 0, "", kInvalidMessage},
        IdCase{"WhitespaceOnly", true, " \t\r\n \r\n", 0, "", kInvalidMessage},
        IdCase{"FourteenDigits", true, "12345678901234", 0, "", kInvalidMessage},
        IdCase{"FifteenDigits", true, k15, 1, k15, ""},
        IdCase{"TwentyFourDigits", true, k24, 1, k24, ""},
        IdCase{"TwentyFiveDigits", true, "1234567890123456789012345", 0, "", kInvalidMessage},
        IdCase{"LineEnd", true, std::string(k15) + "\r\n", 1, k15, ""},
        IdCase{"BlanksAndBlankLinesAround", true, "\r\n \t" + std::string(k15) + " \t\r\n\r\n", 1, k15, ""},
        IdCase{"LeadingZerosKept", true, "000000000000000042", 1, "000000000000000042", ""},
        IdCase{"Sign", true, "+123456789012345", 0, "", kInvalidMessage},
        IdCase{"Letter", true, "12345678901234a", 0, "", kInvalidMessage},
        IdCase{"DecimalPoint", true, "1234567890123.45", 0, "", kInvalidMessage},
        IdCase{"InnerBlank", true, "1234567 89012345", 0, "", kInvalidMessage},
        IdCase{"ByteOrderMark", true, "\xEF\xBB\xBF" + std::string(k15), 0, "", kInvalidMessage},
        IdCase{"ZeroByteEndsTheText", true, std::string(k15) + std::string(1, '\0') + "garbage", 1, k15, ""},
        IdCase{"Utf16Text", true, std::string("\xFF\xFE" "1\0" "2\0" "3\0" "4\0" "5\0" "6\0" "7\0" "8\0"
                                              "9\0" "0\0" "1\0" "2\0" "3\0" "4\0" "5\0", 32),
               0, "", kInvalidMessage},
        IdCase{"IdWithin63BytesThenAnything", true, std::string(k15) + std::string(48, ' ') + "junk", 1, k15, ""},
        IdCase{"IdEndingAtByte63", true, std::string(48, ' ') + k15, 1, k15, ""},
        IdCase{"DigitsPastByte63AreNotRead", true, std::string(50, ' ') + k15, 0, "", kInvalidMessage}),
    CaseName());

// The file is opened once for reading with every share mode and OPEN_EXISTING, and read once for
// at most 63 bytes, so a longer file is never read past that point.
TEST_F(FilesTest, ApplicationIdReadsOnceWithTheSmallFileFlags)
{
    fake::put_file(kIdPath, k15);
    char out[64];
    ASSERT_EQ(load_application_id(out, sizeof out), 1);
    std::vector<fake::Call> opens = fake::calls_named("CreateFileW");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, kIdPath);
    EXPECT_EQ(opens[0].access, GENERIC_READ);
    EXPECT_EQ(opens[0].share, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    EXPECT_EQ(opens[0].disposition, OPEN_EXISTING);
    std::vector<fake::Call> reads = fake::calls_named("ReadFile");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].size, 63u);
}

// The data folder is created on the way to the ID path even when the file is missing, and the
// missing message is then logged into it.
TEST_F(FilesTest, ApplicationIdFirstStartMakesTheFolderAndReportsTheFileMissing)
{
    ASSERT_FALSE(fake::folder_exists(unit::default_data_folder()));
    char out[64];
    EXPECT_EQ(load_application_id(out, sizeof out), 0);
    EXPECT_TRUE(fake::folder_exists(unit::default_data_folder()));
    EXPECT_THAT(unit::log_messages(), ElementsAre(kMissingMessage));
}

// A failed read is reported like a missing file, out is emptied, and the open handle is still
// closed.
TEST_F(FilesTest, ApplicationIdReadFailureIsReportedAsMissingAndClosesTheFile)
{
    fake::put_file(kIdPath, k15);
    fake::FileFaults faults;
    faults.fail_read = true;
    fake::set_file_faults(kIdPath, faults);
    char out[64];
    memset(out, '#', sizeof out);
    EXPECT_EQ(load_application_id(out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_THAT(unit::log_messages(), ElementsAre(kMissingMessage));
    EXPECT_EQ(fake::open_handle_count(), 0u);
}

// Without a path the ID file cannot be named, so out is emptied and no file is opened.
TEST_F(FilesTest, ApplicationIdWithoutAPathIsReportedAsMissing)
{
    // No executable path: neither the ID file nor the log can be reached, so nothing is written.
    fake::set_module_path("");
    char out[64];
    memset(out, '#', sizeof out);
    EXPECT_EQ(load_application_id(out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(fake::count_calls("CreateFileW"), 0u);
}

// A capacity below 25 or a null out returns 0 before any file is opened or anything logged, and
// leaves out untouched; 25 holds the longest ID, 24 digits, plus its terminator.
TEST_F(FilesTest, ApplicationIdGuardsLeaveOutUntouchedAndLogNothing)
{
    fake::put_file(kIdPath, k15);
    char out[64];
    memset(out, '#', sizeof out);
    EXPECT_EQ(load_application_id(out, 24), 0);
    for (size_t i = 0; i < sizeof out; ++i) {
        ASSERT_EQ(out[i], '#') << "byte " << i << " was written";
    }
    EXPECT_EQ(load_application_id(nullptr, 64), 0);
    EXPECT_EQ(fake::count_calls("CreateFileW"), 0u);
    EXPECT_FALSE(fake::file_exists(unit::default_log_path()));

    EXPECT_EQ(load_application_id(out, 25), 1) << "25 is the smallest capacity taken";
    EXPECT_STREQ(out, k15);
}

}  // namespace

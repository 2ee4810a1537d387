// SPDX-License-Identifier: MIT
// The command line read once into its record: the mode, the live-test choice, the --pid value and
// where a command to start stands, with the words after "--" belonging to the command; the words
// of --autostart.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "check/check.h"
#include "common/command_line.h"
#include "platform/platform.h"
#include "unit/case_name.h"

namespace {

struct ReadCase {
    const char* name;
    const char* text;
    ProgramMode mode;
    CheckPublish publish;  // as the check takes the words
    uint32_t pid;
    const char* command;  // what stands from the separator on; null: no separator
    int pid_option;       // "--pid" stands before the separator, usable or not
};

std::ostream& operator<<(std::ostream& out, const ReadCase& c)
{
    return out << c.name;
}

class CommandLineRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CommandLineRead, GivesEachModeItsWordsAndTheCommandItsOwn)
{
    const ReadCase& c = GetParam();
    CommandLine line;
    memset(&line, 0xA5, sizeof line);  // every field is set, whatever was there
    command_line_read(c.text, &line);
    EXPECT_EQ(c.text, line.text);
    EXPECT_EQ(c.mode, line.mode);
    EXPECT_EQ(c.publish, check_publish_of(&line));
    EXPECT_EQ(c.pid, line.pid);
    EXPECT_EQ(c.pid_option, line.pid_option);
    if (c.command == nullptr) {
        EXPECT_EQ(nullptr, line.separator);
    } else {
        ASSERT_NE(nullptr, line.separator);
        EXPECT_STREQ(c.command, line.separator);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CommandLineRead,
    ::testing::Values(
        ReadCase{"Null", nullptr, kModeRelay, kCheckPublishUnlessGameRuns, 0, nullptr, 0},
        ReadCase{"Empty", "", kModeRelay, kCheckPublishUnlessGameRuns, 0, nullptr, 0},
        ReadCase{"Pid", "--pid\t 4242", kModeRelay, kCheckPublishUnlessGameRuns, 4242, nullptr, 1},
        ReadCase{"CheckNoPublish", "--check --no-publish", kModeCheck, kCheckPublishNever, 0, nullptr, 0},
        ReadCase{"CheckPublish", "--publish --check", kModeCheck, kCheckPublishAlways, 0, nullptr, 0},
        ReadCase{"NoPublishWins", "--check --publish --no-publish", kModeCheck, kCheckPublishNever, 0, nullptr, 0},
        ReadCase{"VersionWins", "--check --version", kModeVersion, kCheckPublishUnlessGameRuns, 0, nullptr, 0},
        ReadCase{"NotAWordOfItsOwn", "--checked --versions --stays", kModeRelay, kCheckPublishUnlessGameRuns, 0, nullptr,
                 0},
        ReadCase{"CommandsWordsAreItsOwn", "--pid 7 -- game.exe --check --pid 9 --version --stay", kModeRelay,
                 kCheckPublishUnlessGameRuns, 7, "-- game.exe --check --pid 9 --version --stay", 1},
        ReadCase{"PidOnlyInTheCommand", "-- game.exe --pid 9", kModeRelay, kCheckPublishUnlessGameRuns, 0,
                 "-- game.exe --pid 9", 0},
        ReadCase{"DashesInsideAWord", "--pid 5 a--b -- c", kModeRelay, kCheckPublishUnlessGameRuns, 5, "-- c", 1},
        ReadCase{"Stay", "--stay", kModeStay, kCheckPublishUnlessGameRuns, 0, nullptr, 0},
        ReadCase{"CheckWinsOverStay", "--stay --check", kModeCheck, kCheckPublishUnlessGameRuns, 0, nullptr, 0},
        // What --stay cannot go with is read as it stands, for the stay to refuse it.
        ReadCase{"StayWithAnUnusablePid", "--stay --pid x", kModeStay, kCheckPublishUnlessGameRuns, 0, nullptr, 1},
        ReadCase{"StayWithACommand", "--stay -- game.exe", kModeStay, kCheckPublishUnlessGameRuns, 0, "-- game.exe", 0}),
    CaseName());

// ---- the first word, as Windows reads a program's name --------------------------------------

struct FirstWordCase {
    const char* name;
    const char* line;
    const char* word;
    const char* rest;  // where the words after it begin
};

std::ostream& operator<<(std::ostream& out, const FirstWordCase& c)
{
    return out << c.name;
}

class CommandFirstWord : public ::testing::TestWithParam<FirstWordCase> {};

// The same rule for the text and for the wide command line Windows hands a program.
TEST_P(CommandFirstWord, EndsAtTheClosingQuoteOrTheFirstBlankForTextAndWideAlike)
{
    const FirstWordCase& c = GetParam();
    const char* start = nullptr;
    size_t length = 0;
    const char* rest = command_first_word(c.line, &start, &length);
    EXPECT_EQ(c.word, std::string(start, length));
    EXPECT_STREQ(c.rest, rest);

    std::basic_string<WCHAR> wide(c.line, c.line + strlen(c.line));
    const WCHAR* wide_start = nullptr;
    size_t wide_length = 0;
    const WCHAR* wide_rest = command_first_word(wide.c_str(), &wide_start, &wide_length);
    EXPECT_EQ(static_cast<size_t>(start - c.line), static_cast<size_t>(wide_start - wide.c_str()));
    EXPECT_EQ(length, wide_length);
    EXPECT_EQ(static_cast<size_t>(rest - c.line), static_cast<size_t>(wide_rest - wide.c_str()));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandFirstWord,
    ::testing::Values(
        FirstWordCase{"Plain", "launcher.exe --auth-token X", "launcher.exe", "--auth-token X"},
        FirstWordCase{"QuotedWithBlanks", "\"C:\\Program Files\\Kel\\k.exe\"  -w", "C:\\Program Files\\Kel\\k.exe", "-w"},
        FirstWordCase{"TabEndsIt", "k.exe\t\t-w", "k.exe", "-w"},
        // No escapes in a program's name: a backslash before the quote is part of the path.
        FirstWordCase{"BackslashBeforeTheQuote", "\"C:\\Kel\\\" x", "C:\\Kel\\", "x"},
        FirstWordCase{"TextAfterTheClosingQuote", "\"a\"b c", "a", "b c"},
        FirstWordCase{"QuoteInsideAnUnquotedWord", "a\"b c\" d", "a\"b", "c\" d"},
        FirstWordCase{"UnclosedQuote", "\"C:\\Kel\\k.exe -w", "C:\\Kel\\k.exe -w", ""},
        FirstWordCase{"EmptyQuotes", "\"\" x", "", "x"},
        FirstWordCase{"Alone", "k.exe", "k.exe", ""},
        FirstWordCase{"Empty", "", "", ""}),
    CaseName());

}  // namespace

namespace {

// --autostart's words: "off" right after it undoes; --stay may stand beside it (the logon start
// runs with it anyway); any other word, or a command after "--", is one it cannot go with, so
// that a mistyped "off" never sets what it meant to undo.
struct AutostartCase {
    const char* name;
    const char* text;
    ProgramMode mode;
    int off;
    int misfit;  // it stands with a word it cannot go with, or a command
};

std::ostream& operator<<(std::ostream& out, const AutostartCase& c)
{
    return out << c.name;
}

class CommandLineAutostart : public ::testing::TestWithParam<AutostartCase> {};

TEST_P(CommandLineAutostart, TakesOffAndStayAndNoOtherWordNorACommand)
{
    const AutostartCase& c = GetParam();
    CommandLine line;
    memset(&line, 0xA5, sizeof line);
    command_line_read(c.text, &line);
    EXPECT_EQ(c.mode, line.mode);
    if (c.mode != kModeAutostart) {
        return;
    }
    EXPECT_EQ(c.off, line.autostart_off);
    EXPECT_EQ(c.misfit, line.autostart_misfit);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CommandLineAutostart,
    ::testing::Values(AutostartCase{"Set", "--autostart", kModeAutostart, 0, 0},
                      AutostartCase{"Off", " --autostart\toff ", kModeAutostart, 1, 0},
                      AutostartCase{"WithStay", "--stay --autostart --stay", kModeAutostart, 0, 0},
                      AutostartCase{"OffNotRightAfterIt", "--autostart --stay off", kModeAutostart, 0, 1},
                      AutostartCase{"OffBeforeIt", "off --autostart", kModeAutostart, 0, 1},
                      AutostartCase{"MistypedOff", "--autostart of", kModeAutostart, 0, 1},
                      AutostartCase{"OffInAWord", "--autostart offline", kModeAutostart, 0, 1},
                      AutostartCase{"Pid", "--autostart off --pid 42", kModeAutostart, 1, 1},
                      AutostartCase{"Command", "--autostart -- game.exe", kModeAutostart, 0, 1},
                      AutostartCase{"CommandsWord", "-- game.exe --autostart", kModeRelay, 0, 0},
                      AutostartCase{"CheckWins", "--autostart --check", kModeCheck, 0, 0},
                      AutostartCase{"VersionWins", "--autostart --version", kModeVersion, 0, 0},
                      AutostartCase{"NotAWordOfItsOwn", "--autostarts", kModeRelay, 0, 0}),
    CaseName());

}  // namespace

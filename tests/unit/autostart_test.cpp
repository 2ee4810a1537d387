// SPDX-License-Identifier: MIT
// "brightrelay --autostart" on the fake platform: what it sets or undoes, what it says, its exit
// status, and what it leaves alone. tests/posix/ writes real desktop files; the end-to-end
// scenarios (tests/e2e/autostart_scenarios.py) run the real program natively and under wine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "entry/mode.h"
#include "fake/fake_platform.h"
#include "unit/case_name.h"

namespace {

using ::testing::HasSubstr;

const char kProgram[] = "C:\\Games\\Kel\\brightrelay.exe";  // the fake's module path
const char kOtherCopy[] = "D:\\Old\\brightrelay.exe";

// Splits text at each line feed and keeps only the pieces a line feed ends, so "a\nb\n" gives
// {"a", "b"} while "a\nb" gives only {"a"}; a carriage return before the line feed stays in the
// line.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        lines.push_back(text.substr(from, end - from));
    }
    return lines;
}

// One table row: stage runs after the reset and the placed copy file, status is what
// brightrelay_main must return, and after is compared field by field with what the fake holds at
// the end.
struct AutostartCase {
    const char* name;
    std::function<void()> stage;
    const char* command_line;
    int status;
    std::vector<std::string> lines;  // each a whole line of what it said, in order
    fake::LogonStart after;          // what starts at logon afterwards
};

// GoogleTest prints a parameter through this, so a failing case shows its name rather than the
// record's raw bytes.
void PrintTo(const AutostartCase& c, std::ostream* os) { *os << c.name; }

class AutostartTest : public ::testing::TestWithParam<AutostartCase> {};

TEST_P(AutostartTest, SaysWhatItDidAndLeavesTheLogonStartSo)
{
    const AutostartCase& c = GetParam();
    // Each case starts from a fresh fake with output redirected, so everything the program says
    // lands in std_output for the line matching below.
    fake::reset();
    fake::set_std_output(fake::StdOutput::redirected);
    // The other copy exists as a file, so an entry naming it points at something real, not at a
    // path that is gone.
    fake::put_file(kOtherCopy, "MZ");
    c.stage();
    EXPECT_EQ(c.status, brightrelay_main(c.command_line));

    // The expected lines must appear whole and in order, but other lines may come between them.
    std::vector<std::string> said = lines_of(fake::std_output());
    auto next = said.begin();
    for (const std::string& line : c.lines) {
        // The search resumes past the previous match, so one output line cannot satisfy two
        // expected lines, and an expected line found only earlier fails the order.
        next = std::find(next, said.end(), line);
        ASSERT_NE(said.end(), next) << "no line \"" << line << "\" (in this order) in:\n" << fake::std_output();
        ++next;
    }
    // Four fields are compared one by one, so a failure names the field that differs.
    fake::LogonStart after = fake::logon_start();
    EXPECT_EQ(c.after.set, after.set);
    EXPECT_EQ(c.after.program, after.program);
    EXPECT_EQ(c.after.arguments, after.arguments);
    EXPECT_EQ(c.after.turned_off, after.turned_off);
    // A setting of the user's, not a run: no data folder, no log, no check.txt, nothing started.
    EXPECT_FALSE(fake::folder_exists("C:\\Games\\Kel\\Brightrelay"));
    EXPECT_EQ(0u, fake::count_calls("CreateProcessA"));
    EXPECT_EQ(0u, fake::open_handle_count());
}

// The case table spells out the paths of kProgram and kOtherCopy literally, so changing either
// constant means changing those lines too.
const fake::LogonStart kThisEntry = fake::logon_start_of(kProgram);
const fake::LogonStart kOtherEntry = fake::logon_start_of(kOtherCopy);
// The five leading spaces match the indent of the output's continuation lines; the comparison
// takes the whole line, so the indent must be exact.
const std::string kWhereLine = std::string("     Kept in ") + fake::kLogonStartWhere;
// Every case that ends in status 2 expects this line and an unchanged logon start: a word other
// than "off", --pid or a command after "--".
const std::string kMisfit = "[!!] --autostart takes no word but \"off\", and no command; nothing was changed.";

INSTANTIATE_TEST_SUITE_P(
    Cases, AutostartTest,
    ::testing::Values(
        AutostartCase{"SetsThisProgramWithStay", [] {}, "--autostart", 0,
                      {"[ok] Brightrelay starts at logon: \"C:\\Games\\Kel\\brightrelay.exe\" --stay", kWhereLine,
                       "     To start it now: \"C:\\Games\\Kel\\brightrelay.exe\" --stay"},
                      kThisEntry},
        AutostartCase{"ReplacesAnotherCopy", [] { fake::set_logon_start(kOtherEntry); }, "--autostart --stay",
                      0, {"[ok] Brightrelay starts at logon: \"C:\\Games\\Kel\\brightrelay.exe\" --stay"},
                      kThisEntry},
        AutostartCase{"SwitchesOnWhatTheStartupSettingsTurnedOff",
                      [] { fake::set_logon_start(fake::logon_start_of(kProgram, "--stay", true)); }, "--autostart", 0,
                      {"[ok] Brightrelay starts at logon: \"C:\\Games\\Kel\\brightrelay.exe\" --stay"},
                      kThisEntry},
        AutostartCase{"SystemRefusesWithItsReason",
                      [] {
                          // The other copy is staged first, so the expected kOtherEntry shows that
                          // a refused set keeps the earlier entry in place.
                          fake::set_logon_start(kOtherEntry);
                          fake::fail_logon_start("SetLogonStart", ERROR_ACCESS_DENIED);
                      },
                      "--autostart", 1, {"[!!] Could not set the logon start: access denied.", kWhereLine},
                      kOtherEntry},
        AutostartCase{"PathThatIsNotUnicodeIsRefusedSo",
                      [] { fake::fail_logon_start("SetLogonStart", ERROR_NO_UNICODE_TRANSLATION); }, "--autostart", 1,
                      {"[!!] Could not set the logon start: name not valid Unicode.", kWhereLine},
                      fake::LogonStart()},
        AutostartCase{"NoPathOfItsOwnSetsNothing", [] { fake::set_module_path(""); }, "--autostart", 1,
                      {"[!!] Could not find its own path: error 31.", kWhereLine}, fake::LogonStart()},
        // Set, yet what starts is not this program with --stay: a failure, never a success.
        AutostartCase{"WhatReadsBackOtherwiseIsAFailure",
                      [] { fake::fail_logon_start("QueryLogonStart", ERROR_ACCESS_DENIED); }, "--autostart", 1,
                      {"[!!] Set, but what starts at logon is: unreadable: access denied."}, kThisEntry},
        AutostartCase{"OffRemoves", [] { fake::set_logon_start(kOtherEntry); }, "--autostart off", 0,
                      {"[ok] Brightrelay no longer starts at logon.", kWhereLine}, fake::LogonStart()},
        AutostartCase{"OffWithNothingSetIsDone", [] {}, "--autostart off", 0,
                      {"[ok] Nothing was set to start at logon."}, fake::LogonStart()},
        AutostartCase{"OffRefusedWithTheReason",
                      [] {
                          // This program's entry is staged first, so kThisEntry as the expected
                          // result shows that a refused removal keeps it.
                          fake::set_logon_start(kThisEntry);
                          fake::fail_logon_start("RemoveLogonStart", ERROR_ACCESS_DENIED);
                      },
                      "--autostart off", 1, {"[!!] Could not undo the logon start: access denied.", kWhereLine},
                      kThisEntry},
        AutostartCase{"MistypedOffChangesNothing", [] { fake::set_logon_start(kOtherEntry); }, "--autostart of",
                      2, {kMisfit}, kOtherEntry},
        AutostartCase{"PidChangesNothing", [] {}, "--autostart --pid 42", 2, {kMisfit}, fake::LogonStart()},
        AutostartCase{"CommandIsNeitherSetNorStarted", [] {}, "--autostart -- game.exe", 2, {kMisfit},
                      fake::LogonStart()}),
    CaseName());

// A GUI program started from a console window writes to that console, as the check does.
TEST(AutostartOutput, GoesToTheConsoleOfTheProgramThatStartedIt)
{
    fake::reset();
    // With parent_console the program's text is read back from console_output, not from
    // std_output.
    fake::set_std_output(fake::StdOutput::parent_console);
    EXPECT_EQ(0, brightrelay_main("--autostart"));
    EXPECT_THAT(fake::console_output(), HasSubstr("[ok] Brightrelay starts at logon: "));
    // Writing to the parent's console leaves no handle open once the program returns.
    EXPECT_EQ(0u, fake::open_handle_count());
}

}  // namespace

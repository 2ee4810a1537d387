// The command line read once into its record: the mode, the live-test choice, the --pid value and
// where a command to start stands, with the words after "--" belonging to the command.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "check/check.h"
#include "common/command_line.h"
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

}  // namespace

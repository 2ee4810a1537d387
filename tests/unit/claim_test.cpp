// SPDX-License-Identifier: MIT
// One relay per data folder: every mode of the relay holds the claim on its data folder for its
// run, a second relay beside it does not relay, and a folder that cannot be claimed leaves the
// relay as it was without the claim.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "entry/mode.h"
#include "fake/fake_platform.h"
#include "unit/log_file.h"
#include "unit/pipe_calls.h"

namespace {

using ::testing::ElementsAre;

const char kIdPath[] = "C:\\Games\\Kel\\Brightrelay\\discord_application_id";
const char kId[] = "123456789012345";
const char kGame[] = "Kel_Nordvale.exe";

class ClaimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        fake::add_folder(unit::default_data_folder());
        fake::put_file(kIdPath, kId);
        fake::pipe(0).present = true;
    }
};

// Beside a running relay, any second one (plain, --pid, --stay, launch mode) says so in one line
// (not a run's final line: the check quotes the running one's) and does not relay: no search, no
// game opened, no Discord. In launch mode it still starts the command and ends with its status.
TEST_F(ClaimTest, ASecondRelayOfAnyModeDoesNotRelay)
{
    struct Case {
        const char* command_line;
        int status;
        const char* line;
    } cases[] = {
        {"", 0, "Brightrelay already runs for this folder (process 900); this one ends."},
        {"--pid 4242", 0, "Brightrelay already runs for this folder (process 900); this one ends."},
        {"--stay", 0, "Brightrelay already runs for this folder (process 900); this one ends."},
        {"-- launcher.exe --play", 7,
         "Brightrelay already runs for this folder (process 900); the command is started without a second relay."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command_line);
        SetUp();
        fake::hold_folder_claim(unit::default_data_folder(), 900, FOLDER_CLAIM_STAYS);
        fake::add_process(4242, kGame);
        fake::Program launcher;
        launcher.runs_ms = 3000;
        launcher.exit_code = 7;
        fake::script_program(launcher);

        EXPECT_EQ(c.status, brightrelay_main(c.command_line));

        EXPECT_THAT(unit::log_messages(), ElementsAre(c.line));
        EXPECT_EQ(0u, fake::count_calls("CreateToolhelp32Snapshot"));
        EXPECT_EQ(0u, fake::count_calls("OpenProcess"));
        EXPECT_EQ(0u, unit::discord_pipe_calls("CreateFileA"));
        EXPECT_EQ(c.status == 7 ? 1u : 0u, fake::started_command_lines().size());
        FOLDER_CLAIM still = fake::folder_claim(unit::default_data_folder());
        EXPECT_EQ(900u, still.process_id);
        EXPECT_EQ(FOLDER_CLAIM_STAYS, still.state);
        EXPECT_EQ(0u, fake::open_handle_count());
    }
}

// The claim is held for the run and says what the relay does; it is given up however the run
// ends (for a kill or a crash, the platform drops it).
TEST_F(ClaimTest, EveryRunHoldsTheClaimAndGivesItUp)
{
    struct Case {
        const char* name;
        const char* command_line;
        bool game;
        DWORD start_error;  // of the launched command
    } cases[] = {
        {"game followed", "", true, ERROR_SUCCESS},
        {"no game found", "", false, ERROR_SUCCESS},
        {"--pid of no process", "--pid 5151", false, ERROR_SUCCESS},
        {"command not started", "-- missing.exe", false, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.game) {
            fake::add_process(4242, kGame);
            fake::end_process_after_waits(4242, 2);
        }
        fake::Program command;
        command.start_error = c.start_error;
        fake::script_program(command);
        std::vector<FOLDER_CLAIM> seen;
        fake::on_pipe_write([&seen](int, const std::string&) {
            seen.push_back(fake::folder_claim(unit::default_data_folder()));
        });

        brightrelay_main(c.command_line);
        fake::on_pipe_write(nullptr);

        std::vector<fake::Call> claims = fake::calls_named("ClaimFolder");
        ASSERT_EQ(1u, claims.size());
        EXPECT_EQ(unit::default_data_folder(), claims[0].path);
        EXPECT_EQ(0u, claims[0].size) << "a run that does not stay";
        for (const FOLDER_CLAIM& claim : seen) {
            EXPECT_EQ(777u, claim.process_id);
            EXPECT_EQ(FOLDER_CLAIM_SHOWING, claim.state) << "while the game is shown";
        }
        EXPECT_EQ(c.game ? 3u : 0u, seen.size());
        EXPECT_EQ(0u, fake::folder_claim(unit::default_data_folder()).process_id);
        EXPECT_EQ(0u, fake::open_handle_count());
    }
}

// A data folder that cannot be claimed (it cannot be looked at) leaves the relay as it was before
// there was a claim: it finds the game and shows it.
TEST_F(ClaimTest, AFolderThatCannotBeClaimedStillRelays)
{
    fake::fail_folder_claims(ERROR_ACCESS_DENIED);
    fake::add_process(4242, kGame);
    fake::end_process_after_waits(4242, 1);
    EXPECT_EQ(0, brightrelay_main(""));
    EXPECT_THAT(unit::log_messages(),
                ElementsAre("Kel_Nordvale.exe detected.", "Connected to Discord IPC.", "Kel stopped; Brightrelay exiting."));
    EXPECT_EQ(3u, fake::pipe(0).frames.size());
    EXPECT_EQ(0u, fake::count_calls("ReleaseFolderClaim"));
}

}  // namespace

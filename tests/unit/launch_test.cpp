// SPDX-License-Identifier: MIT
// Launch mode of the driver ("-- COMMAND..."): the separator, the --pid option before it, the
// command started, the game looked for while it runs, and the command's exit status at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "driver/game_search.h"
#include "driver/launch.h"
#include "entry/mode.h"
#include "fake/fake_platform.h"
#include "unit/case_name.h"
#include "unit/log_file.h"
#include "unit/pipe_calls.h"

namespace {

using ::testing::ElementsAre;

const char kIdPath[] = "C:\\Games\\Kel\\Brightrelay\\discord_application_id";
const char kId[] = "123456789012345";
const char kGame[] = "Kel_Nordvale.exe";
const DWORD kGamePid = 4242;

const char kDetected[] = "Kel_Nordvale.exe detected.";
const char kStopped[] = "Kel stopped; Brightrelay exiting.";
const char kNotFound[] = "No running Kel_Nordvale.exe found; Brightrelay exiting.";
const char kConnected[] = "Connected to Discord IPC.";
const char kNotOpened[] = "Could not open the target Kel process; Brightrelay exiting.";
const char kWaiting[] = "Kel stopped; waiting for it to start again while the command runs.";
const char kLogPath[] = "C:\\Games\\Kel\\Brightrelay\\Brightrelay.log";

// The virtual time of the log's last line.
uint64_t last_log_line_at_ms()
{
    uint64_t at_ms = 0;
    for (const fake::Call& write : fake::calls_named("WriteFile")) {
        if (write.path == kLogPath) {
            at_ms = write.at_ms;
        }
    }
    return at_ms;
}

// The play start time of a SET_ACTIVITY payload with an activity; -1 when it has none.
long long play_start_of(const std::string& payload)
{
    const std::string key = "\"timestamps\":{\"start\":";
    size_t at = payload.find(key);
    return at == std::string::npos ? -1 : std::stoll(payload.substr(at + key.size()));
}

// The process ids of the activities sent (not of the clears), in order: the games followed.
std::vector<DWORD> activity_pids()
{
    std::vector<DWORD> pids;
    const std::string key = "\"pid\":";
    for (const fake::Frame& frame : fake::pipe(0).frames) {
        size_t at = frame.payload.find(key);
        if (at != std::string::npos && frame.payload.find("\"activity\":null") == std::string::npos) {
            pids.push_back(static_cast<DWORD>(std::stoul(frame.payload.substr(at + key.size()))));
        }
    }
    return pids;
}

// ---- the separator and --pid -------------------------------------------------------------------

struct SeparatorCase {
    const char* name;
    const char* command_line;
    long at;  // where the separator starts; -1: none
    uint32_t pid;
};

void PrintTo(const SeparatorCase& c, std::ostream* os) { *os << c.name; }

class SeparatorTest : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(SeparatorTest, FirstDoubleDashStandingAloneAndPidOnlyBeforeIt)
{
    const SeparatorCase& c = GetParam();
    const char* separator = launch_separator(c.command_line);
    EXPECT_EQ(c.at, separator == nullptr ? -1 : separator - c.command_line) << c.command_line;
    EXPECT_EQ(c.pid, pid_option_before(c.command_line, separator)) << c.command_line;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, SeparatorTest,
    ::testing::Values(SeparatorCase{"Empty", "", -1, 0},
                      SeparatorCase{"PidAlone", "--pid 812", -1, 812},
                      SeparatorCase{"AtTheStart", "-- game.exe", 0, 0},
                      SeparatorCase{"Alone", "--", 0, 0},
                      SeparatorCase{"AtTheEnd", "--pid 5 --", 8, 5},
                      SeparatorCase{"AfterPid", "--pid 5 -- game.exe -x", 8, 5},
                      SeparatorCase{"AfterATab", "--pid\t5\t--\tgame.exe", 8, 5},
                      SeparatorCase{"PidAfterItIsTheCommands", "-- game.exe --pid 5", 0, 0},
                      SeparatorCase{"PidJoinedToIt", "--pid -- 5", 6, 0},
                      SeparatorCase{"FirstOfTwo", "-- launcher -- game.exe", 0, 0},
                      SeparatorCase{"PartOfAnOption", "--pid 5 --fullscreen", -1, 5},
                      SeparatorCase{"InsideAWord", "a--b x-- --y", -1, 0},
                      SeparatorCase{"ThreeDashes", "--- game.exe", -1, 0},
                      SeparatorCase{"AfterALineBreakIsNoBlank", "x\n-- y", -1, 0}),
    CaseName());

// ---- whole runs --------------------------------------------------------------------------------

class LaunchRunTest : public ::testing::Test {
protected:
    void SetUp() override { prepare(); }

    void prepare()
    {
        fake::reset();
        fake::put_file(kIdPath, kId);
        fake::add_folder("C:\\Games\\Kel\\Brightrelay");
        fake::pipe(0).present = true;
    }
};

TEST_F(LaunchRunTest, GameThatAppearsAfterAMinuteIsFoundAndTheCommandsStatusComesBack)
{
    fake::Program launcher;
    launcher.runs_ms = 200000;
    launcher.exit_code = 5;
    launcher.game_pid = kGamePid;
    launcher.game_after_ms = 61000;
    launcher.game_waits = 3;
    fake::script_program(launcher);

    EXPECT_EQ(5, brightrelay_main("--  \"C:\\Program Files\\Kel\\launcher.exe\" -w \"a b\""));

    std::vector<fake::Call> starts = fake::calls_named("CreateProcessW");
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ("\"C:\\Program Files\\Kel\\launcher.exe\" -w \"a b\"", starts[0].path);
    EXPECT_EQ(static_cast<DWORD>(TRUE), starts[0].access) << "handles inherited";
    EXPECT_EQ(static_cast<DWORD>(CREATE_NO_WINDOW), starts[0].flags)
        << "a console command gets no window of its own beside the windowless program";
    HANDLE command = starts[0].handle;

    // A scan, then a 2000 ms wait on the command, until the scan at 62 s finds the game.
    std::vector<fake::Call> snapshots = fake::calls_named("CreateToolhelp32Snapshot");
    EXPECT_EQ(62000u, fake::calls_named("OpenProcess")[0].at_ms);
    ASSERT_LE(32u, snapshots.size());
    EXPECT_EQ(62000u, snapshots[31].at_ms);
    size_t command_waits = 0;
    for (const fake::Call& wait : fake::calls_named("WaitForSingleObject")) {
        if (wait.handle == command && wait.at_ms < 62000u) {
            ++command_waits;
            EXPECT_EQ(2000u, wait.size);
        }
    }
    EXPECT_EQ(31u, command_waits) << "between the scans";
    EXPECT_EQ(INFINITE, fake::calls_named("WaitForSingleObject").back().size) << "the end waits for the command";
    for (const fake::Call& sleep : fake::calls_named("Sleep")) {
        EXPECT_GE(sleep.at_ms, 62000u) << "the scans do not sleep: they wait on the command";
    }

    // The game ended while the command ran: it was looked for again until the command ended, and
    // the run that followed it ends as one whose game stopped.
    EXPECT_THAT(unit::log_messages(), ElementsAre(kDetected, kConnected, kWaiting, kStopped));
    const std::vector<fake::Frame>& frames = fake::pipe(0).frames;
    ASSERT_EQ(3u, frames.size()) << "handshake, the activity, the clear";
    EXPECT_NE(std::string::npos, frames[2].payload.find("\"activity\":null"));
    EXPECT_EQ(200000u, fake::now_ms()) << "the end waits for the command";
    EXPECT_EQ(0u, fake::open_handle_count()) << "the command's two handles are closed too";
}

// A game or launcher that failed: a launcher that counts the wrapper as the running game is not
// kept waiting.
TEST_F(LaunchRunTest, CommandThatFailsWithoutTheGameEndsTheRunAtOnceWithItsStatus)
{
    const DWORD exit_codes[] = {3, 1, 255, 128 + 15, 0xC0000005u};
    for (DWORD exit_code : exit_codes) {
        SCOPED_TRACE(exit_code);
        prepare();
        fake::Program launcher;
        launcher.runs_ms = 7000;
        launcher.exit_code = exit_code;
        fake::script_program(launcher);

        EXPECT_EQ(static_cast<int>(exit_code), brightrelay_main("-- launcher.exe"));
        EXPECT_THAT(unit::log_messages(), ElementsAre(kNotFound));
        // Scans at 0, 2, 4 and 6 s, and one more once the command has ended at 7 s.
        EXPECT_EQ(5u, fake::count_calls("CreateToolhelp32Snapshot"));
        EXPECT_EQ(7000u, fake::now_ms());
        EXPECT_EQ(0u, fake::count_calls("OpenProcess"));
        EXPECT_EQ(0u, unit::discord_pipe_calls("CreateFileA"));
        EXPECT_EQ(0u, fake::open_handle_count());
    }
}

TEST_F(LaunchRunTest, GameStartedJustBeforeTheCommandEndedIsStillFound)
{
    fake::Program launcher;
    launcher.runs_ms = 3000;
    launcher.exit_code = 0;
    launcher.game_pid = kGamePid;
    launcher.game_after_ms = 2500;
    // One timed-out wait for the look after the command's end, which opens it to see that it
    // runs, and one for its pass.
    launcher.game_waits = 2;
    fake::script_program(launcher);
    EXPECT_EQ(0, brightrelay_main("-- launcher.exe"));
    EXPECT_THAT(unit::log_messages(), ElementsAre(kDetected, kConnected, kStopped));
}

TEST_F(LaunchRunTest, PidBeforeTheSeparatorIsWatchedInsteadOfAScan)
{
    fake::add_process(777, "wine64-preloader");
    fake::end_process_after_waits(777, 2);
    fake::Program launcher;
    launcher.runs_ms = 30000;
    launcher.exit_code = 9;
    fake::script_program(launcher);
    EXPECT_EQ(9, brightrelay_main("--pid 777 -- launcher.exe --pid 1"));
    EXPECT_THAT(unit::log_messages(), ElementsAre(kDetected, kConnected, kStopped));
    EXPECT_EQ(30000u, last_log_line_at_ms()) << "the final line when the run ends, after the command";
    EXPECT_EQ(0u, fake::count_calls("CreateToolhelp32Snapshot"));
    std::vector<fake::Call> opens = fake::calls_named("OpenProcess");
    ASSERT_EQ(1u, opens.size());
    EXPECT_EQ(777u, opens[0].size);
    EXPECT_EQ(std::vector<std::string>{"launcher.exe --pid 1"}, fake::started_command_lines());
}

TEST_F(LaunchRunTest, PidThatCannotBeOpenedEndsTheRunWhenTheCommandEnds)
{
    fake::Program launcher;
    launcher.runs_ms = 30000;
    launcher.exit_code = 2;
    fake::script_program(launcher);
    EXPECT_EQ(2, brightrelay_main("--pid 777 -- launcher.exe"));
    EXPECT_THAT(unit::log_messages(), ElementsAre(kNotOpened));
    EXPECT_EQ(30000u, last_log_line_at_ms());
}

// ---- a command that hands the game on ------------------------------------------------------------

// A command like "steam steam://rungameid/N" asks a running launcher to start the game and ends
// at once with status 0; the game follows later.
TEST_F(LaunchRunTest, CommandThatEndsWithStatus0IsFollowedByTheGameWithinTheGraceTime)
{
    const uint64_t appears_ms[] = {30000, 119000};
    for (uint64_t appears : appears_ms) {
        SCOPED_TRACE(appears);
        prepare();
        fake::Program launcher;
        launcher.runs_ms = 1000;
        fake::script_program(launcher);
        fake::add_process_at(appears, kGamePid, kGame);
        fake::end_process_at(kGamePid, appears + 20000);

        EXPECT_EQ(0, brightrelay_main("-- steam steam://rungameid/1"));
        EXPECT_THAT(unit::log_messages(), ElementsAre(kDetected, kConnected, kStopped));
        std::vector<fake::Call> opens = fake::calls_named("OpenProcess");
        ASSERT_EQ(1u, opens.size());
        EXPECT_LE(opens[0].at_ms, appears + kPassIntervalMs) << "looked for on every pass";
        const std::vector<fake::Frame>& frames = fake::pipe(0).frames;
        ASSERT_EQ(3u, frames.size()) << "handshake, the activity, the clear";
        EXPECT_EQ(appears + 20000, fake::now_ms()) << "followed to its end";
        EXPECT_EQ(0u, fake::open_handle_count());
    }
}

TEST_F(LaunchRunTest, AfterTheGraceTimeWithoutTheGameTheRunEndsWithStatus0)
{
    fake::Program launcher;
    launcher.runs_ms = 1000;
    fake::script_program(launcher);
    fake::add_process_at(1000 + kHandOnGraceMs + 1000, kGamePid, kGame);  // too late

    EXPECT_EQ(0, brightrelay_main("-- lutris lutris:rungame/kel"));
    EXPECT_THAT(unit::log_messages(), ElementsAre(kNotFound));
    std::vector<fake::Call> snapshots = fake::calls_named("CreateToolhelp32Snapshot");
    // At 0, once the command has ended at 1 s, then every pass of the grace time.
    ASSERT_EQ(2 + kHandOnGraceMs / kPassIntervalMs, snapshots.size());
    EXPECT_EQ(1000u + kHandOnGraceMs, snapshots.back().at_ms);
    EXPECT_EQ(1000u + kHandOnGraceMs, fake::now_ms());
    EXPECT_EQ(0u, fake::count_calls("OpenProcess"));
    EXPECT_EQ(0u, fake::open_handle_count());
}

// ---- games that end while the command runs --------------------------------------------------------

// A launcher that stays open, or a game that restarts itself: each game is followed with its own
// play start time, and the log says what happens.
TEST_F(LaunchRunTest, GameThatEndsWhileTheCommandRunsIsLookedForAgainAndTheNextFollowed)
{
    fake::Program launcher;
    launcher.runs_ms = 40500;  // ends with the second game
    launcher.exit_code = 4;
    fake::script_program(launcher);
    fake::add_process_at(1000, kGamePid, kGame);
    fake::end_process_at(kGamePid, 9000);
    fake::add_process_at(25000, kGamePid + 1, kGame);
    fake::end_process_at(kGamePid + 1, 40000);

    EXPECT_EQ(4, brightrelay_main("-- launcher.exe"));
    EXPECT_THAT(unit::log_messages(),
                ElementsAre(kDetected, kConnected, kWaiting, kDetected, kConnected, kStopped));
    EXPECT_EQ((std::vector<DWORD>{kGamePid, kGamePid + 1}), activity_pids());
    // The last one opened is the second game, for following it.
    std::vector<fake::Call> opens = fake::calls_named("OpenProcess");
    ASSERT_LE(2u, opens.size());
    EXPECT_EQ(kGamePid + 1, opens.back().size);
    EXPECT_LE(opens.back().at_ms, 25000u + kPassIntervalMs) << "looked for on every pass";

    const std::vector<fake::Frame>& frames = fake::pipe(0).frames;
    ASSERT_EQ(6u, frames.size()) << "per game: handshake, the activity, the clear";
    EXPECT_NE(std::string::npos, frames[2].payload.find("\"pid\":4242,\"activity\":null"));
    EXPECT_NE(std::string::npos, frames[4].payload.find("\"pid\":4243,"));
    long long first_start = play_start_of(frames[1].payload);
    long long second_start = play_start_of(frames[4].payload);
    EXPECT_EQ(1700000000 + 2, first_start);
    EXPECT_EQ(1700000000 + static_cast<long long>(opens.back().at_ms / 1000), second_start) << "its own start";
    EXPECT_EQ(40500u, fake::now_ms());
    EXPECT_EQ(40500u, last_log_line_at_ms());
    EXPECT_EQ(0u, fake::open_handle_count());
}

// What follows a game's end, by when the command ends: the game at 0 s ends at 5 s.
struct AfterGameCase {
    const char* name;
    uint64_t command_ends_ms;
    uint64_t next_game_ms;  // a game that appears then and runs for 4 s; 0: none
    std::vector<const char*> messages;
    uint64_t run_ends_ms;
    // How long the ended game stays in the process list (a list that has not caught up yet, a
    // child not yet reaped): it is not taken for a game started again.
    uint64_t listed_after_end_ms = 0;
};

void PrintTo(const AfterGameCase& c, std::ostream* os) { *os << c.name; }

class LaunchAfterGameTest : public LaunchRunTest, public ::testing::WithParamInterface<AfterGameCase> {};

TEST_P(LaunchAfterGameTest, LooksAgainOnlyWhileTheCommandRunsAndLogsOneFinalLine)
{
    const AfterGameCase& c = GetParam();
    fake::Program launcher;
    launcher.runs_ms = c.command_ends_ms;
    launcher.exit_code = 0;  // no grace time once a game was found
    fake::script_program(launcher);
    fake::add_process(kGamePid, kGame);
    fake::end_process_at(kGamePid, 5000);
    if (c.listed_after_end_ms != 0) {
        fake::keep_listed_after_end(kGamePid, c.listed_after_end_ms);
    }
    if (c.next_game_ms != 0) {
        fake::add_process_at(c.next_game_ms, kGamePid + 1, kGame);
        fake::end_process_at(kGamePid + 1, c.next_game_ms + 4000);
    }

    EXPECT_EQ(0, brightrelay_main("-- launcher.exe"));
    std::vector<std::string> expected(c.messages.begin(), c.messages.end());
    EXPECT_EQ(expected, unit::log_messages());
    EXPECT_EQ(c.run_ends_ms, fake::now_ms());
    EXPECT_EQ(c.run_ends_ms, last_log_line_at_ms());
    EXPECT_EQ(0u, fake::open_handle_count());
    std::vector<DWORD> followed = {kGamePid};
    if (c.messages.size() == 6) {
        followed.push_back(kGamePid + 1);  // the game started again, not the ended one
    }
    EXPECT_EQ(followed, activity_pids());
}

INSTANTIATE_TEST_SUITE_P(
    CommandEnds, LaunchAfterGameTest,
    ::testing::Values(
        // It handed the game on and ended long before: the game was the last one followed, unless
        // it started itself again as it ended (an update): then that one is.
        AfterGameCase{"BeforeTheGame", 1000, 6000, {kDetected, kConnected, kStopped}, 5000},
        AfterGameCase{"BeforeTheGameThatStartsItselfAgain", 1000, 4900,
                      {kDetected, kConnected, kWaiting, kDetected, kConnected, kStopped}, 8900},
        // The game itself as the command ends with it; a shell or Proton around it a moment after.
        AfterGameCase{"WithTheGame", 5000, 0, {kDetected, kConnected, kStopped}, 5000},
        AfterGameCase{"JustAfterTheGame", 5300, 0, {kDetected, kConnected, kStopped}, 5300},
        // The game itself as the command, started again as it ended: that one is followed too.
        AfterGameCase{"WithTheGameStartingItAgain", 5000, 4900,
                      {kDetected, kConnected, kWaiting, kDetected, kConnected, kStopped}, 8900},
        // It started the game again as it ended: that one is followed too.
        AfterGameCase{"AfterStartingItAgain", 5300, 5200,
                      {kDetected, kConnected, kWaiting, kDetected, kConnected, kStopped}, 9200},
        // A wrapper that waits a few seconds more (Proton waits for wineserver; "game; sleep 5"):
        // the run followed a game that stopped.
        AfterGameCase{"SecondsAfterTheGame", 10000, 0, {kDetected, kConnected, kWaiting, kStopped}, 10000},
        // A launcher left open that the player closes later.
        AfterGameCase{"LaterWithoutAGame", 15000, 0, {kDetected, kConnected, kWaiting, kStopped}, 15000},
        // The ended game still listed for a while is the one that ended, whenever the command
        // ends, also beside one started again.
        AfterGameCase{"WithTheGameStillListed", 5000, 0, {kDetected, kConnected, kStopped}, 5000, 60000},
        AfterGameCase{"JustAfterTheGameStillListed", 5300, 0, {kDetected, kConnected, kStopped}, 5300, 60000},
        AfterGameCase{"LaterStillListed", 15000, 0, {kDetected, kConnected, kWaiting, kStopped}, 15000, 60000},
        AfterGameCase{"WithTheGameStartingItAgainStillListed", 5000, 4900,
                      {kDetected, kConnected, kWaiting, kDetected, kConnected, kStopped}, 8900, 60000}),
    CaseName());

// ---- the game itself as the command, restarting itself ---------------------------------------------

// "-- wine Kel_Nordvale.exe": the command is the game. Each game starts a copy of itself 100 ms
// before it ends (an update, a restart into another mode), and each copy is followed to its end
// with its own play time; the command's exit status comes back at the end.
struct RestartCase {
    const char* name;
    std::vector<uint64_t> ends_ms;  // of the command's game, then of each copy in turn
    uint64_t listed_after_end_ms;   // how long an ended game stays in the process list
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class LaunchRestartTest : public LaunchRunTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(LaunchRestartTest, EachCopyIsFollowedAndTheRunEndsWithTheLast)
{
    const RestartCase& c = GetParam();
    fake::Program game;
    game.pid = kGamePid;
    game.runs_ms = c.ends_ms[0];
    game.exit_code = 7;
    fake::script_program(game);
    std::vector<const char*> expected = {kDetected, kConnected};
    for (size_t i = 0; i < c.ends_ms.size(); ++i) {
        DWORD pid = kGamePid + static_cast<DWORD>(i);
        fake::add_process_at(i == 0 ? 0 : c.ends_ms[i - 1] - 100, pid, kGame);
        fake::end_process_at(pid, c.ends_ms[i]);
        if (c.listed_after_end_ms != 0) {
            fake::keep_listed_after_end(pid, c.listed_after_end_ms);
        }
        if (i != 0) {
            expected.insert(expected.end(), {kWaiting, kDetected, kConnected});
        }
    }
    expected.push_back(kStopped);

    EXPECT_EQ(7, brightrelay_main("-- wine Kel_Nordvale.exe"));
    std::vector<std::string> messages(expected.begin(), expected.end());
    EXPECT_EQ(messages, unit::log_messages());
    const std::vector<fake::Frame>& frames = fake::pipe(0).frames;
    ASSERT_EQ(3 * c.ends_ms.size(), frames.size()) << "per game: handshake, the activity, the clear";
    for (size_t i = 0; i < c.ends_ms.size(); ++i) {
        SCOPED_TRACE(i);
        std::string pid = std::to_string(kGamePid + i);
        EXPECT_NE(std::string::npos, frames[3 * i + 1].payload.find("\"pid\":" + pid + ","));
        // Each copy is found the moment the game before it ends.
        long long found_s = i == 0 ? 0 : static_cast<long long>(c.ends_ms[i - 1] / 1000);
        EXPECT_EQ(1700000000 + found_s, play_start_of(frames[3 * i + 1].payload)) << "its own start";
        EXPECT_NE(std::string::npos, frames[3 * i + 2].payload.find("\"pid\":" + pid + ",\"activity\":null"));
    }
    EXPECT_EQ(c.ends_ms.back(), fake::now_ms());
    EXPECT_EQ(c.ends_ms.back(), last_log_line_at_ms());
    EXPECT_EQ(0u, fake::open_handle_count());
}

// An update at start-up under a slow start: the game as the command starts its copy and ends
// before a scan has seen it, and stays listed a moment after its end. The copy is the one game.
TEST_F(LaunchRunTest, GameThatRestartsItselfBeforeAScanSawItIsFollowedAsItsCopy)
{
    fake::Program game;
    game.pid = kGamePid;
    game.runs_ms = 500;
    game.exit_code = 7;
    fake::script_program(game);
    fake::add_process_at(100, kGamePid, kGame);  // after the first scan
    fake::end_process_at(kGamePid, 500);
    fake::keep_listed_after_end(kGamePid, 60000);
    fake::add_process_at(400, kGamePid + 1, kGame);
    fake::end_process_at(kGamePid + 1, 8000);

    EXPECT_EQ(7, brightrelay_main("-- wine Kel_Nordvale.exe"));
    EXPECT_THAT(unit::log_messages(), ElementsAre(kDetected, kConnected, kStopped));
    EXPECT_EQ(std::vector<DWORD>{kGamePid + 1}, activity_pids());
    EXPECT_EQ(8000u, fake::now_ms());
    EXPECT_EQ(0u, fake::open_handle_count());
}

INSTANTIATE_TEST_SUITE_P(
    Copies, LaunchRestartTest,
    ::testing::Values(RestartCase{"Once", {5000, 12000}, 0},
                      RestartCase{"AgainAndAgain", {5000, 9000, 13000, 20000}, 0},
                      RestartCase{"AgainAndAgainStillListed", {5000, 9000, 13000, 20000}, 60000},
                      // An update at start-up, before the first pass is over.
                      RestartCase{"AtStartUp", {600, 8000}, 0},
                      RestartCase{"AtStartUpStillListed", {600, 8000}, 60000}),
    CaseName());

struct StartFailureCase {
    const char* name;
    const char* command_line;
    DWORD error;
    const char* message;
    int status;
};

void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class LaunchStartFailureTest : public LaunchRunTest, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(LaunchStartFailureTest, IsTheFinalMessageWithTheProgramAndAReason)
{
    const StartFailureCase& c = GetParam();
    fake::Program launcher;
    launcher.start_error = c.error;
    fake::script_program(launcher);
    fake::add_process(kGamePid, kGame);  // a game a scan would find

    EXPECT_EQ(c.status, brightrelay_main(c.command_line));
    EXPECT_THAT(unit::log_messages(), ElementsAre(c.message));
    EXPECT_EQ(0u, fake::count_calls("CreateToolhelp32Snapshot"));
    EXPECT_EQ(0u, fake::count_calls("OpenProcess"));
    EXPECT_EQ(0u, unit::discord_pipe_calls("CreateFileA"));
    EXPECT_EQ(0u, fake::open_handle_count());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, LaunchStartFailureTest,
    ::testing::Values(
        StartFailureCase{"FileNotFound", "-- /opt/kel/run.sh -x", ERROR_FILE_NOT_FOUND,
                         "Could not start the command /opt/kel/run.sh: file not found; Brightrelay exiting.", 127},
        // A launcher's arguments can carry a session token: the line names the program alone.
        StartFailureCase{"QuotedProgramWithAToken",
                         "-- \"C:\\Program Files\\Kel\\launcher.exe\" --auth-token SECRET-SESSION-123",
                         ERROR_FILE_NOT_FOUND,
                         "Could not start the command C:\\Program Files\\Kel\\launcher.exe: file not found; "
                         "Brightrelay exiting.",
                         127},
        StartFailureCase{"TokenJoinedByATab", "-- launcher.exe\t--auth-token=SECRET", ERROR_FILE_NOT_FOUND,
                         "Could not start the command launcher.exe: file not found; Brightrelay exiting.", 127},
        StartFailureCase{"UnclosedQuote", "-- \"C:\\Kel\\launcher.exe", ERROR_FILE_NOT_FOUND,
                         "Could not start the command C:\\Kel\\launcher.exe: file not found; Brightrelay exiting.",
                         127},
        StartFailureCase{"PathNotFound", "--pid 5 --  C:\\Nowhere\\kel.exe", ERROR_PATH_NOT_FOUND,
                         "Could not start the command C:\\Nowhere\\kel.exe: path not found; Brightrelay exiting.", 127},
        StartFailureCase{"AccessDenied", "-- ./kel", ERROR_ACCESS_DENIED,
                         "Could not start the command ./kel: access denied; Brightrelay exiting.", 126},
        StartFailureCase{"OtherError", "-- kel.txt", ERROR_BAD_EXE_FORMAT,
                         "Could not start the command kel.txt: error 193; Brightrelay exiting.", 1},
        StartFailureCase{"NothingAfterTheSeparator", "--pid 5 --", ERROR_FILE_NOT_FOUND,
                         "Could not start the command : file not found; Brightrelay exiting.", 127}),
    CaseName());

TEST_F(LaunchRunTest, FailureMessageStaysOneLineAndEndsAsAlways)
{
    fake::Program launcher;
    launcher.start_error = ERROR_FILE_NOT_FOUND;
    fake::script_program(launcher);
    std::string command = "game\r\nforged" + std::string(3000, 'x') + " --auth-token SECRET";
    EXPECT_EQ(127, brightrelay_main(("-- " + command).c_str()));
    std::vector<std::string> messages = unit::log_messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(0u, messages[0].find("Could not start the command game  forgedxxx"));
    EXPECT_EQ(std::string::npos, messages[0].find("SECRET"));
    const std::string ending = ": file not found; Brightrelay exiting.";
    EXPECT_EQ(ending, messages[0].substr(messages[0].size() - ending.size()));
    EXPECT_EQ(command, fake::calls_named("CreateProcessW")[0].path) << "the command itself is not cut";
}

}  // namespace

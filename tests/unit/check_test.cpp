// SPDX-License-Identifier: MIT
// The check on the fake platform: where its report goes, its verdict (exit status), the live
// test's frames, and what it leaves alone. The end-to-end table (tests/e2e/check_scenarios.py)
// runs the real program against the stand-ins for the findings of each staged setup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "check/check.h"
#include "entry/mode.h"
#include "fake/fake_platform.h"
#include "ipc/frame.h"
#include "unit/case_name.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char kFolder[] = "C:\\Games\\Kel\\Brightrelay";
const char kIdPath[] = "C:\\Games\\Kel\\Brightrelay\\discord_application_id";
const char kStatusPath[] = "C:\\Games\\Kel\\Brightrelay\\discord_kel_status.json";
const char kCheckPath[] = "C:\\Games\\Kel\\Brightrelay\\check.txt";
const char kId[] = "418829376113459201";
const char kStatus[] =
    "{\"ok\":true,\"in_world\":true,\"ts\":1700000000,\"name\":\"Tamsin\",\"zone\":\"Harbor Market\","
    "\"guild\":\"Lantern Keepers\",\"level\":27,\"class\":\"Warden\"}";

class CheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        fake::set_unix_time(1700000000);
        fake::add_folder(kFolder);
        fake::put_file(kIdPath, kId);
        fake::put_file(kStatusPath, kStatus);
        fake::pipe(0).present = true;
        fake::set_std_output(fake::StdOutput::redirected);
    }

    // The check's report as it reached the redirected standard output.
    static std::string report() { return fake::std_output(); }

    static std::vector<fake::Frame> commands(int index = 0)
    {
        std::vector<fake::Frame> out;
        for (const fake::Frame& frame : fake::pipe(index).frames) {
            if (frame.opcode == kIpcOpcodeFrame) {
                out.push_back(frame);
            }
        }
        return out;
    }
};

TEST_F(CheckTest, EverythingFineShowsTheCardLiveForFifteenSecondsThenClearsIt)
{
    EXPECT_EQ(0, check_run(kCheckPublishUnlessGameRuns));
    std::string text = report();
    EXPECT_THAT(text, HasSubstr("[ok] Application ID: 418829376113459201\n"));
    EXPECT_THAT(text, HasSubstr("signed in as player"));
    // As friends read it: a middle dot, not its JSON escape.
    EXPECT_THAT(text, HasSubstr("Tamsin <Lantern Keepers> \xC2\xB7 Lvl 27 Warden\n"));
    EXPECT_THAT(text, HasSubstr("No problems found"));
    EXPECT_THAT(text, Not(HasSubstr("[!!]")));

    std::vector<fake::Frame> sent = commands();
    ASSERT_EQ(2u, sent.size());
    EXPECT_THAT(sent[0].payload, HasSubstr("\"pid\":777,\"activity\":{\"details\":\"Tamsin <Lantern Keepers>"));
    EXPECT_THAT(sent[1].payload, HasSubstr("\"pid\":777,\"activity\":null"));
    EXPECT_GE(fake::now_ms(), 15000u);
    EXPECT_EQ(0u, fake::open_handle_count());
}

TEST_F(CheckTest, ReportGoesToTheStandardOutputOrTheParentsConsoleAndAlwaysToCheckTxt)
{
    struct Case {
        const char* name;
        fake::StdOutput output;
        bool on_screen;
    } cases[] = {
        {"redirected", fake::StdOutput::redirected, true},
        {"parent console", fake::StdOutput::parent_console, true},
        {"double-clicked", fake::StdOutput::none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake::set_std_output(c.output);
        check_run(kCheckPublishNever);
        std::string screen = c.output == fake::StdOutput::parent_console ? fake::console_output() : fake::std_output();
        std::string file = fake::file_content(kCheckPath);
        EXPECT_THAT(file, HasSubstr("\r\n[ok] Data folder: C:\\Games\\Kel\\Brightrelay (exists, writable)\r\n"));
        EXPECT_THAT(file, HasSubstr("\xC2\xB7 Lvl 27 Warden\r\n"));
        if (c.on_screen) {
            // The same report, lines ended by a line feed alone; the console got it as UTF-16
            // (the fake turns it back into UTF-8), so the middle dot survives any code page.
            std::string expected = file;
            for (size_t at = expected.find("\r\n"); at != std::string::npos; at = expected.find("\r\n", at)) {
                expected.erase(at, 1);
            }
            EXPECT_EQ(expected, screen);
        } else {
            EXPECT_EQ("", fake::std_output() + fake::console_output());
        }
        EXPECT_EQ(0u, fake::open_handle_count());
    }
}

TEST_F(CheckTest, DataFolderIsToldAsFoundBeforeTheReportWentThere)
{
    fake::reset();
    check_run(kCheckPublishNever);
    EXPECT_THAT(fake::file_content(kCheckPath), HasSubstr("[ok] Data folder: C:\\Games\\Kel\\Brightrelay (created now, writable)\r\n"));

    // A folder that cannot be made (a program folder the player may not write): said, with what
    // to do, on the screen, since check.txt cannot be written either.
    fake::reset();
    fake::set_std_output(fake::StdOutput::redirected);
    fake::fail_create_directory(true);
    EXPECT_EQ(1, check_run(kCheckPublishNever));
    EXPECT_THAT(report(), HasSubstr("[!!] Data folder: C:\\Games\\Kel\\Brightrelay cannot be created (access denied).\n"
                                    "     Move brightrelay"));
    EXPECT_FALSE(fake::file_exists(kCheckPath));
}

TEST_F(CheckTest, NoLiveTestWhileARelayShowsTheGameUnlessAskedNorWithNoPublish)
{
    fake::add_process(4242, "Kel_Nordvale.exe");
    fake::hold_folder_claim(kFolder, 4300, FOLDER_CLAIM_SHOWING);  // a relay watching it
    EXPECT_EQ(0, check_run(kCheckPublishUnlessGameRuns));
    EXPECT_THAT(report(), HasSubstr("[ok] Game: Kel_Nordvale.exe runs, process id 4242.\n"
                                    "[ok] Brightrelay: runs (process 4300), showing the game.\n"));
    EXPECT_THAT(report(), HasSubstr("[--] Live test: not run while Brightrelay shows the game, not to disturb its card "
                                    "(--publish runs it).\n"));
    EXPECT_TRUE(commands().empty());

    EXPECT_EQ(0, check_run(kCheckPublishAlways));
    EXPECT_EQ(2u, commands().size());

    SetUp();
    EXPECT_EQ(0, check_run(kCheckPublishNever));
    EXPECT_THAT(report(), HasSubstr("[--] Live test: left out (--no-publish)."));
    EXPECT_TRUE(commands().empty());
}

TEST_F(CheckTest, NeverWritesTheStatusOrTheIdFileNorTheLog)
{
    check_run(kCheckPublishUnlessGameRuns);
    EXPECT_EQ(kId, fake::file_content(kIdPath));
    EXPECT_EQ(kStatus, fake::file_content(kStatusPath));
    for (const fake::Call& call : fake::calls_named("CreateFileW")) {
        if (call.path == kIdPath || call.path == kStatusPath) {
            EXPECT_EQ(GENERIC_READ, call.access) << call.path;
        }
    }
    EXPECT_EQ("", fake::file_content("C:\\Games\\Kel\\Brightrelay\\Brightrelay.log"));
}

TEST_F(CheckTest, PeerTextStaysOnItsLine)
{
    // An account name and a refusal with escaped line ends and control bytes: each stays one
    // report line, so neither can forge a finding of its own.
    fake::pipe(0).on_frame = [](fake::PipePeer& peer, const fake::Frame& frame) {
        if (frame.opcode == 0) {
            peer.reply("{\"cmd\":\"DISPATCH\",\"data\":{\"user\":{\"username\":\"x\\n[ok] forged\\t\"}},"
                       "\"evt\":\"READY\",\"nonce\":null}");
            return;
        }
        std::string nonce = frame.payload.substr(frame.payload.find("\"nonce\":\"") + 9);
        peer.reply(fake::error_reply(nonce.substr(0, nonce.find('"')), "bad\\r\\n[ok] forged too"));
    };
    check_run(kCheckPublishUnlessGameRuns);
    EXPECT_THAT(report(), HasSubstr("signed in as x [ok] forged . The presence goes there.\n"));
    EXPECT_THAT(report(), HasSubstr("refused the card: \"bad  [ok] forged too\".\n"));
    EXPECT_THAT(report(), Not(HasSubstr("\n[ok] forged")));
}

TEST_F(CheckTest, RefusedLiveTestIsAProblemWithDiscordsReason)
{
    fake::pipe(0).on_frame = [](fake::PipePeer& peer, const fake::Frame& frame) {
        if (frame.opcode == 0) {
            peer.reply(fake::ready_payload());
            return;
        }
        std::string nonce = frame.payload.substr(frame.payload.find("\"nonce\":\"") + 9);
        peer.reply(fake::error_reply(nonce.substr(0, nonce.find('"')), "child \\\"details\\\" must be less than 128"));
    };
    EXPECT_EQ(1, check_run(kCheckPublishUnlessGameRuns));
    EXPECT_THAT(report(), HasSubstr("[!!] Live test: Discord refused the card: \"child \"details\" must be less than 128\"."));
    EXPECT_THAT(report(), HasSubstr("1 problem found."));
}

TEST_F(CheckTest, DiscordPipesAreListedWithWhatBecameOfEachAndEveryAccountIsNamed)
{
    // Index 0 served elevated (access denied), 1 busy, 2 and 3 two Discords signed in apart.
    fake::pipe(0).denied = true;
    fake::pipe(1).present = true;
    fake::pipe(1).busy = true;
    fake::pipe(2).present = true;
    fake::pipe(3).present = true;
    fake::pipe(3).on_frame = [](fake::PipePeer& peer, const fake::Frame& frame) {
        if (frame.opcode == 0) {
            peer.reply("{\"cmd\":\"DISPATCH\",\"data\":{\"v\":1,\"user\":{\"username\":\"alt\",\"global_name\":\"Second\"}},"
                       "\"evt\":\"READY\",\"nonce\":null}");
        }
    };
    EXPECT_EQ(0, check_run(kCheckPublishNever));
    std::string text = report();
    EXPECT_THAT(text, HasSubstr("[ok] Discord: found, in the order the relay tries:\n"
                                "     \\\\.\\pipe\\discord-ipc-0: access denied (Discord run as administrator? run both alike)\n"
                                "     \\\\.\\pipe\\discord-ipc-1: busy\n"
                                "     \\\\.\\pipe\\discord-ipc-2: accepted\n"
                                "     \\\\.\\pipe\\discord-ipc-3: accepted\n"
                                "[ok] Discord answered READY at \\\\.\\pipe\\discord-ipc-2: signed in as player. The presence goes there.\n"
                                "[--] Another Discord at discord-ipc-3: signed in as Second (alt); the presence does not go there.\n"));
}

TEST_F(CheckTest, SocketPlacesBehindAPipeNameAreListedAndNothingUsableIsAProblem)
{
    fake::pipe(0).present = false;
    fake::set_pipe_places(0, {fake::pipe_place("/run/user/1000/discord-ipc-0", PIPE_PLACE_ABSENT),
                              fake::pipe_place("/tmp/discord-ipc-0", PIPE_PLACE_OTHER_USER),
                              fake::pipe_place("/run/user/1000/app/com.discordapp.Discord/discord-ipc-0",
                                               PIPE_PLACE_NO_SERVER)});
    // Places left by a Discord that ended, or another user's: no Discord of this user runs.
    EXPECT_EQ(1, check_run(kCheckPublishNever));
    EXPECT_THAT(report(), HasSubstr("[!!] Discord: not found running (looked for discord-ipc-0 to -9 in /run/user/1000, "
                                    "/tmp, /run/user/1000/app/com.discordapp.Discord); only:\n"
                                    "     discord-ipc-0 in /tmp: another user's: passed over\n"
                                    "     discord-ipc-0 in /run/user/1000/app/com.discordapp.Discord: not served (left "
                                    "by a Discord that ended)\n"
                                    "     Start the Discord desktop app as this user, and sign in.\n[--] Game"));

    SetUp();
    fake::pipe(0).present = false;
    fake::set_pipe_places(0, {fake::pipe_place("/run/user/1000/discord-ipc-0", PIPE_PLACE_ABSENT),
                              fake::pipe_place("/tmp/discord-ipc-0", PIPE_PLACE_ABSENT)});
    EXPECT_EQ(1, check_run(kCheckPublishNever));
    EXPECT_THAT(report(), HasSubstr("[!!] Discord: not found (looked for discord-ipc-0 to -9 in /run/user/1000, /tmp).\n"));
}

}  // namespace

namespace {

// The mode the command line picks: its words before a "--" that starts a command.
struct ModeCase {
    const char* name;
    const char* command_line;
    const char* mode;  // "version", "check", "check-no-publish" or "relay"
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeTest, WordsBeforeACommandPickTheMode)
{
    const ModeCase& c = GetParam();
    fake::reset();
    fake::set_std_output(fake::StdOutput::redirected);
    fake::add_folder(kFolder);
    fake::put_file(kIdPath, kId);
    fake::pipe(0).present = true;
    fake::Program command;  // a command that ends at once, without a game
    command.exit_code = 3;
    fake::script_program(command);
    int status = brightrelay_main(c.command_line);
    std::string mode = "relay";
    if (fake::std_output() == "Brightrelay " BRIGHTRELAY_VERSION "\n") {
        mode = "version";
    } else if (fake::std_output().find("check,") != std::string::npos) {
        mode = fake::std_output().find("left out (--no-publish)") != std::string::npos ? "check-no-publish" : "check";
    }
    EXPECT_EQ(c.mode, mode) << c.command_line;
    if (mode == "version") {
        EXPECT_EQ(0, status);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ModeTest,
    ::testing::Values(ModeCase{"Version", "--version", "version"},
                      ModeCase{"Check", "--check", "check"},
                      ModeCase{"CheckWithoutLiveTest", "--no-publish --check", "check-no-publish"},
                      ModeCase{"CheckAfterPid", "--pid 5\t--check", "check"},
                      ModeCase{"CheckIsTheCommandsWord", "-- game.exe --check", "relay"},
                      ModeCase{"NotAWordOfItsOwn", "--checks", "relay"},
                      ModeCase{"Nothing", "", "relay"}),
    CaseName());

}  // namespace

namespace {

const char kLogPath[] = "C:\\Games\\Kel\\Brightrelay\\Brightrelay.log";

class CheckTruthTest : public CheckTest {};

// The most common "nothing shows": the relay was started before the game, gave up, and the game
// runs alone. The check says so, quotes the log's last ending, and, with no card to disturb,
// runs its live test.
TEST_F(CheckTruthTest, GameWithoutARelayIsAProblemWithTheLogsLastEnding)
{
    fake::put_file(kLogPath,
                   "2023-11-14 21:00:00 Kel_Nordvale.exe detected.\r\n"
                   "2023-11-14 21:40:00 Kel stopped; Brightrelay exiting.\r\n"
                   "2023-11-14 22:10:05 No running Kel_Nordvale.exe found; Brightrelay exiting.\r\n"
                   "2023-11-14 22:11:00 Application ID loaded.\r\n");
    fake::add_process(4242, "Kel_Nordvale.exe");
    fake::add_process(777, "brightrelay.exe");  // the check itself is no relay
    EXPECT_EQ(1, check_run(kCheckPublishUnlessGameRuns));
    EXPECT_THAT(report(), HasSubstr("[ok] Game: Kel_Nordvale.exe runs, process id 4242.\n"
                                    "[!!] Brightrelay: not running, so nothing shows the game in Discord.\n"
                                    "     The log's last run ended: 2023-11-14 22:10:05 No running Kel_Nordvale.exe "
                                    "found; Brightrelay exiting.\n"
                                    "     Start Brightrelay after the game, or let it start the game: brightrelay.exe -- "
                                    "<the game's command>.\n"
                                    "     To show every game however it is started, keep one running: brightrelay.exe "
                                    "--stay.\n"));
    EXPECT_THAT(report(), HasSubstr("[ok] Live test: Discord accepted the card."));
    EXPECT_EQ(2u, commands().size());
    EXPECT_THAT(report(), HasSubstr("[!!] 1 problem found.\n"));

    // With the game closed the same log is only worth knowing.
    SetUp();
    fake::put_file(kLogPath, "2023-11-14 21:40:00 Kel stopped; Brightrelay exiting.\r\n");
    EXPECT_EQ(0, check_run(kCheckPublishNever));
    EXPECT_THAT(report(), HasSubstr("[--] Game: not running (no problem: the relay looks for it when started).\n"
                                    "[--] Brightrelay: not running (no problem while the game is closed).\n"
                                    "     The log's last run ended: 2023-11-14 21:40:00 Kel stopped; Brightrelay exiting.\n"
                                    "     To show every game however it is started, keep one running: brightrelay.exe "
                                    "--stay.\n"));
}

// Whether a relay runs is read from the claim it holds on the data folder, never from process
// names: a second check, or any process named like the program, is no relay; a relay started
// through a symbolic link or as a renamed copy is one; another install's relay is not this one's.
TEST_F(CheckTruthTest, TheRelayIsKnownByItsClaimOnTheDataFolder)
{
    struct Case {
        const char* name;
        bool game_runs;
        const char* claimed_folder;  // null: nobody holds a claim
        DWORD state;
        const char* other_process;   // a process of that name runs too (null: none)
        const char* line;
        bool live_test;
        int exit_status;
    } cases[] = {
        {"stays, waiting", false, kFolder, FOLDER_CLAIM_STAYS, nullptr,
         "[ok] Brightrelay: runs (process 4300), waiting for the game (--stay).\n", true, 0},
        {"stays, showing", true, kFolder, FOLDER_CLAIM_STAYS | FOLDER_CLAIM_SHOWING, nullptr,
         "[ok] Brightrelay: runs (process 4300), showing the game.\n", false, 0},
        {"started before the game, still looking", true, kFolder, 0, nullptr,
         "[ok] Brightrelay: runs (process 4300), waiting for the game.\n", true, 0},
        {"a renamed copy or a link", true, kFolder, FOLDER_CLAIM_SHOWING, "kel-presence",
         "[ok] Brightrelay: runs (process 4300), showing the game.\n", false, 0},
        {"a second check", true, nullptr, 0, "brightrelay.exe",
         "[!!] Brightrelay: not running, so nothing shows the game in Discord.\n", true, 1},
        {"another install's relay", true, "D:\\Kel\\Brightrelay", FOLDER_CLAIM_SHOWING, "brightrelay.exe",
         "[!!] Brightrelay: not running, so nothing shows the game in Discord.\n", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.game_runs) {
            fake::add_process(4242, "Kel_Nordvale.exe");
        }
        if (c.other_process != nullptr) {
            fake::add_process(4300, c.other_process);
        }
        if (c.claimed_folder != nullptr) {
            fake::add_folder(c.claimed_folder);
            fake::hold_folder_claim(c.claimed_folder, 4300, c.state);
        }
        EXPECT_EQ(c.exit_status, check_run(kCheckPublishUnlessGameRuns));
        EXPECT_THAT(report(), HasSubstr(c.line));
        EXPECT_EQ(c.live_test ? 2u : 0u, commands().size());
        EXPECT_EQ(0u, fake::count_calls("ClaimFolder")) << "the check holds no claim";
        if (c.claimed_folder != nullptr) {
            EXPECT_EQ(4300u, fake::folder_claim(c.claimed_folder).process_id) << "the check leaves the claim as it was";
        }
    }
}

TEST_F(CheckTruthTest, TheLogsLastEndingIsFoundPastLongLinesAndChunks)
{
    // Lines longer than any the log writes, a log longer than one read, control bytes in a line.
    std::string log;
    log += std::string(5000, 'x') + "; Brightrelay exiting.\r\n";
    for (int k = 0; k < 400; ++k) {
        log += "2023-11-14 20:00:00 Connected to Discord IPC.\r\n";
    }
    log += "2023-11-14 20:30:00 Kel\x1B[2J stopped; Brightrelay exiting.\r\n";
    log += std::string(3000, 'y') + "\r\n2023-11-14 20:31:00 Kel_Nordvale.exe detected.\r\n";
    fake::put_file(kLogPath, log);
    check_run(kCheckPublishNever);
    EXPECT_THAT(report(), HasSubstr("The log's last run ended: 2023-11-14 20:30:00 Kel [2J stopped; Brightrelay exiting.\n"));
    EXPECT_EQ(log, fake::file_content(kLogPath));

    // A log of an older release, with raw bytes of the ANSI code page in a path: shown by their
    // Windows-1252 reading, as the card shows such bytes, not as replacement characters.
    SetUp();
    fake::put_file(kLogPath, "2023-11-14 20:30:00 Could not start the command C:\\Jeux\\Caf\xE9\\O\x92" "Brien.exe: file "
                             "not found; Brightrelay exiting.\r\n");
    check_run(kCheckPublishNever);
    EXPECT_THAT(report(), HasSubstr("The log's last run ended: 2023-11-14 20:30:00 Could not start the command "
                                    "C:\\Jeux\\Caf\xC3\xA9\\O\xE2\x80\x99" "Brien.exe: file not found; "
                                    "Brightrelay exiting.\n"));
}

// Whether a finding stands in the way depends on what the relay needs now: with the game closed
// it reads no status file at all.
TEST_F(CheckTruthTest, ProblemOrNoteByWhatTheRelayNeedsNow)
{
    struct Case {
        const char* name;
        const char* status;  // null: no status file
        bool game_runs;
        int exit_status;
        const char* finding;
        const char* card;
    } cases[] = {
        {"missing, game closed", nullptr, false, 0, "[--] Status file: C:\\Games\\Kel\\Brightrelay\\discord_kel_status.json is missing",
         "[--] The card would show only the elapsed play time: the status file is missing.\n"},
        {"missing, game runs", nullptr, true, 1, "[!!] Status file: C:\\Games\\Kel\\Brightrelay\\discord_kel_status.json is missing",
         "[!!] The card would show only the elapsed play time: the status file is missing.\n"},
        {"stale, game closed", "{\"ok\":true,\"in_world\":true,\"ts\":1699999955,\"zone\":\"Z\"}", false, 0,
         "(not usable now, as the game is closed)", "[--] The card would show only the elapsed play time: \"ts\" is 45 s old"},
        {"stale, game runs", "{\"ok\":true,\"in_world\":true,\"ts\":1699999955,\"zone\":\"Z\"}", true, 1,
         "json (not usable)\n", "[!!] The card would show only the elapsed play time: \"ts\" is 45 s old"},
        {"not in the world, game closed", "{\"ok\":true,\"in_world\":false,\"ts\":1700000000}", false, 0,
         "(not usable now, as the game is closed)", "[--] The card"},
        // The character select: the game runs and renews its status, not in the world. The card
        // shows the play time, as meant; the same status not renewed is a game side that stopped.
        {"character select, renewed", "{\"ok\":true,\"in_world\":false,\"ts\":1699999975,\"name\":\"T\"}", true,
         0,
         "[--] Status file: C:\\Games\\Kel\\Brightrelay\\discord_kel_status.json (not in the world: the card shows "
         "the play time until the character enters the world)\n     ok: true\n     in_world: false\n",
         "[--] The card would show only the elapsed play time: \"in_world\" is false (not in the world).\n"},
        {"character select, not renewed", "{\"ok\":true,\"in_world\":false,\"ts\":1699999955}", true, 1,
         "json (not usable)\n", "[!!] The card would show only the elapsed play time: \"in_world\" is false"},
        {"character select, ahead", "{\"ok\":true,\"in_world\":false,\"ts\":1700000020}", true, 1,
         "json (not usable)\n", "[!!] The card"},
        {"not ok, not in the world, game runs", "{\"ok\":false,\"in_world\":false,\"ts\":1700000000}", true, 1,
         "json (not usable)\n", "[!!] The card would show only the elapsed play time: \"ok\" is false"},
        {"blank before a colon, game closed", "{\"ok\" :true,\"in_world\":true,\"ts\":1700000000}", false, 1,
         "json (not usable)\n", "[!!] The card"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.status == nullptr) {
            fake::remove_file(kStatusPath);
        } else {
            fake::put_file(kStatusPath, c.status);
        }
        if (c.game_runs) {
            fake::add_process(4242, "Kel_Nordvale.exe");
            fake::hold_folder_claim(kFolder, 4300, FOLDER_CLAIM_SHOWING);
        }
        EXPECT_EQ(c.exit_status, check_run(kCheckPublishNever));
        EXPECT_THAT(report(), HasSubstr(c.finding));
        EXPECT_THAT(report(), HasSubstr(c.card));
    }

    // A data folder that can be read but not written: the relay still shows the presence.
    SetUp();
    fake::FileFaults denied;
    denied.fail_open = true;
    fake::set_file_faults(kLogPath, denied);
    EXPECT_EQ(0, check_run(kCheckPublishUnlessGameRuns));
    EXPECT_THAT(report(), HasSubstr("[--] Data folder: C:\\Games\\Kel\\Brightrelay can be read but not written (access "
                                    "denied).\n     The presence still shows, but the log and check.txt are not kept. Move "
                                    "brightrelay"));
    EXPECT_EQ(2u, commands().size());
}

// What the handshake came to, named as it was rather than as a time-out.
TEST_F(CheckTruthTest, HandshakeOutcomesAreToldAsTheyAre)
{
    struct Case {
        const char* name;
        std::function<void(fake::PipePeer&)> answer;
        const char* told;
    } cases[] = {
        {"silence", [](fake::PipePeer&) {}, "[!!] Discord did not answer the handshake in time (5 s).\n"},
        {"garbage", [](fake::PipePeer& peer) { peer.reply("{\"cmd\":\"DISPATCH\",\"evt\":\"ERROR\"}"); },
         "[!!] Discord answered the handshake without READY (opcode 1): {\"cmd\":\"DISPATCH\",\"evt\":\"ERROR\"}\n"},
        {"oversized", [](fake::PipePeer& peer) { peer.send_raw(fake::frame_bytes(1, std::string(3000, 'a'))); },
         "[!!] Discord's answer to the handshake was too long: 3000 bytes announced, at most 2047 are read.\n"},
        {"close frame", [](fake::PipePeer& peer) { peer.reply("{\"code\":4000,\"message\":\"Invalid Client ID\"}", 2); },
         "[!!] Discord refused the handshake: \"Invalid Client ID\" (code 4000).\n"},
        {"cut header", [](fake::PipePeer& peer) { peer.send_raw("\x01\x00\x00"); peer.close(); },
         "[!!] Discord's answer to the handshake was not a frame (fewer than 8 bytes).\n"},
        {"pipe closed", [](fake::PipePeer& peer) { peer.close(); },
         "[!!] Discord closed the pipe during the handshake, without an answer.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto answer = c.answer;
        fake::pipe(0).on_frame = [answer](fake::PipePeer& peer, const fake::Frame& frame) {
            if (frame.opcode == 0) {
                answer(peer);
            }
        };
        EXPECT_EQ(1, check_run(kCheckPublishNever));
        EXPECT_THAT(report(), HasSubstr(c.told));
        EXPECT_THAT(report(), HasSubstr("[--] Live test: not run (no handshake with Discord).\n[!!] 1 problem found.\n"));
    }
}

// A usable status of which the composer keeps nothing: the relay sends the play time alone, so
// the check must not promise a card.
TEST_F(CheckTruthTest, CardAsTheComposerMakesItAndTheSummarysMark)
{
    fake::put_file(kStatusPath, "{\"ok\":true,\"in_world\":true,\"ts\":1700000000,\"name\":\"\xE2");
    EXPECT_EQ(1, check_run(kCheckPublishUnlessGameRuns));
    EXPECT_THAT(report(), HasSubstr("[ok] Status file: C:\\Games\\Kel\\Brightrelay\\discord_kel_status.json (usable)\n"));
    EXPECT_THAT(report(), HasSubstr("[!!] The card would show only the elapsed play time: nothing of the status is left"));
    EXPECT_THAT(report(), Not(HasSubstr("[ok] The card would show:")));
    EXPECT_THAT(report(), HasSubstr("[!!] 1 problem found.\n"));
    // The live test shows a test card, since the relay's own would be empty.
    ASSERT_EQ(2u, commands().size());
    EXPECT_THAT(commands()[0].payload, HasSubstr("Test card"));
}

// Text from a file or a peer reaches the report, check.txt and Discord as valid UTF-8 with no
// control character of any range.
TEST_F(CheckTruthTest, HostileValuesAreShownSafely)
{
    // A C1 control (U+009B, a terminal's CSI, and U+0085) in a status value.
    fake::put_file(kStatusPath, "{\"ok\":true,\"in_world\":true,\"ts\":1700000000,\"name\":\"Tam\xC2\x9B" "2Jsin\","
                                "\"zone\":\"Harbor\xC2\x85Market\"}");
    // A display name of emoji longer than its field, and a user name with a lone surrogate.
    std::string emoji_name;
    for (int k = 0; k < 20; ++k) {
        emoji_name += "\xF0\x9F\x98\x80";
    }
    fake::pipe(0).on_frame = [emoji_name](fake::PipePeer& peer, const fake::Frame& frame) {
        if (frame.opcode == 0) {
            peer.reply("{\"cmd\":\"DISPATCH\",\"data\":{\"user\":{\"username\":\"a\\ud83cb\",\"global_name\":\"" +
                       emoji_name + "\"}},\"evt\":\"READY\",\"nonce\":null}");
            return;
        }
        std::string nonce = frame.payload.substr(frame.payload.find("\"nonce\":\"") + 9);
        peer.reply(fake::set_activity_reply(nonce.substr(0, nonce.find('"'))));
    };
    EXPECT_EQ(0, check_run(kCheckPublishUnlessGameRuns));
    std::string text = report();
    EXPECT_THAT(text, HasSubstr("  Tam 2Jsin\n"));
    EXPECT_THAT(text, HasSubstr("  Harbor Market\n"));
    EXPECT_THAT(text, HasSubstr("(a\xEF\xBF\xBD" "b)"));
    // 63 bytes hold 15 whole emoji; none is cut inside.
    std::string fifteen;
    for (int k = 0; k < 15; ++k) {
        fifteen += "\xF0\x9F\x98\x80";
    }
    EXPECT_THAT(text, HasSubstr("signed in as " + fifteen + " (a"));
    std::string file = fake::file_content(kCheckPath);
    for (const std::string& shown : {text, file}) {
        EXPECT_EQ(std::string::npos, shown.find("\xC2\x9B"));
        EXPECT_EQ(std::string::npos, shown.find("\xC2\x85"));
        EXPECT_EQ(std::string::npos, shown.find("\xED\xA0\xBC"));
    }
    ASSERT_EQ(2u, commands().size());
    EXPECT_THAT(commands()[0].payload, HasSubstr("\"details\":\"Tam 2Jsin\",\"state\":\"Harbor Market\""));
}

TEST_F(CheckTruthTest, AHostileTimeStampIsFarOffNotANumber)
{
    struct Case {
        const char* ts;
        const char* told;
        int exit_status;  // a stale status with the game closed is only a note
    } cases[] = {
        {"-9223372036854775808", "far in the past by this computer's clock", 1},
        {"9223372036854775807", "far in the future by this computer's clock", 1},
        {"1700000000000", "far in the future by this computer's clock", 1},
        {"1699999000", "1000 s old by this computer's clock", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ts);
        SetUp();
        fake::put_file(kStatusPath, std::string("{\"ok\":true,\"in_world\":true,\"ts\":") + c.ts + ",\"zone\":\"Z\"}");
        EXPECT_EQ(c.exit_status, check_run(kCheckPublishNever));
        EXPECT_THAT(report(), HasSubstr(c.told));
    }
}

TEST_F(CheckTruthTest, TheExamplesPlaceholderIdIsAProblemNotAnId)
{
    fake::put_file(kIdPath, "123456789012345678\r\n");
    EXPECT_EQ(1, check_run(kCheckPublishUnlessGameRuns));
    EXPECT_THAT(report(), HasSubstr("[!!] Application ID: 123456789012345678 is the example file's placeholder, not an "
                                    "application's ID.\n     Put your application's ID in it"));
    EXPECT_THAT(report(), HasSubstr("Discord's answer: not asked (no valid application ID)."));
    EXPECT_TRUE(commands().empty());
}

}  // namespace

namespace {

// The logon start area: ok only for this program with --stay, switched on; a note otherwise, with
// where it is kept and the command that sets it. Never a problem: the relay may be started by hand,
// by a launcher or as the game's command.
struct LogonCase {
    const char* name;
    std::function<void()> stage;
    std::string told;  // the area's lines, whole
};

void PrintTo(const LogonCase& c, std::ostream* os) { *os << c.name; }

const char kThis[] = "C:\\Games\\Kel\\brightrelay.exe";  // the fake's module path
const char kOld[] = "D:\\Old\\brightrelay.exe";          // another copy, a file there

// Stages what starts at logon.
std::function<void()> staged(const std::string& program, const std::string& arguments = "--stay",
                             bool turned_off = false)
{
    return [=] { fake::set_logon_start(fake::logon_start_of(program, arguments, turned_off)); };
}

const std::string kSetItWith = "     To set it to this program: \"C:\\Games\\Kel\\brightrelay.exe\" --autostart\n";

class CheckLogonStartTest : public CheckTest, public ::testing::WithParamInterface<LogonCase> {};

TEST_P(CheckLogonStartTest, SaysWhetherThisProgramStartsAtLogonWithStay)
{
    const LogonCase& c = GetParam();
    fake::put_file(kOld, "MZ");
    c.stage();
    EXPECT_EQ(0, check_run(kCheckPublishNever));  // a note at most: the summary stays "no problems"
    std::string text = report();
    EXPECT_THAT(text, HasSubstr(c.told));
    EXPECT_THAT(text, Not(HasSubstr("SECRET")));
    // Read top down: after the game, before the status file.
    size_t area = text.find("Logon start: ");
    EXPECT_LT(text.find("] Game: "), area);
    EXPECT_LT(area, text.find("] Status file: "));
}

INSTANTIATE_TEST_SUITE_P(
    Findings, CheckLogonStartTest,
    ::testing::Values(
        LogonCase{"NotSet", [] {}, "[--] Logon start: not set.\n" + kSetItWith},
        LogonCase{"ThisProgram", staged(kThis),
                  "\n[ok] Logon start: this program, waiting for the game (--stay).\n[ok] Status"},
        LogonCase{"AnotherCopy", staged(kOld),
                  "[--] Logon start: another copy: D:\\Old\\brightrelay.exe.\n" + kSetItWith},
        LogonCase{"CopyNoLongerThere", staged("D:\\Gone\\brightrelay.exe"),
                  "[--] Logon start: D:\\Gone\\brightrelay.exe, which is no longer there.\n" + kSetItWith},
        LogonCase{"NotAFullPath", staged("brightrelay.exe"),
                  "[--] Logon start: brightrelay.exe, not known to be this program (not a full path).\n"},
        LogonCase{"WithoutStay", staged(kThis, ""), "[--] Logon start: this program, without --stay.\n" + kSetItWith},
        // The words are told apart, never shown: a launcher's command with its token stays out of
        // the report.
        LogonCase{"WithOtherWords", staged(kThis, "-- launcher.exe --token=SECRET"),
                  "[--] Logon start: this program, with words other than --stay.\n"},
        LogonCase{"AnotherCopysWordsLeftOut", staged(kOld, "--token=SECRET"),
                  "[--] Logon start: another copy: D:\\Old\\brightrelay.exe.\n"},
        LogonCase{"SwitchedOff", staged(kThis, "--stay", true),
                  "[--] Logon start: this program, switched off in the startup settings.\n" + kSetItWith},
        LogonCase{"Unreadable", [] { fake::fail_logon_start("QueryLogonStart", ERROR_ACCESS_DENIED); },
                  "[--] Logon start: unreadable: access denied.\n" + kSetItWith},
        // A desktop file is anyone's text: what it names reaches the report without its controls.
        LogonCase{"ControlCharactersOfTheEntryBlanked",
                  staged("/opt/x\x1b]0;owned\x07/brightrelay"),
                  "[--] Logon start: /opt/x ]0;owned /brightrelay, which is no longer there.\n"},
        // The command as a Linux shell takes it: the path in single quotes, its own quote escaped.
        LogonCase{"LinuxPathQuotedForTheShell",
                  [] {
                      const std::string folder = "/home/p/My Games/it's\\Brightrelay";
                      fake::add_folder("/home/p/My Games/it's");
                      fake::add_folder(folder);
                      fake::put_file(folder + "\\discord_application_id", kId);
                      fake::put_file(folder + "\\discord_kel_status.json", kStatus);
                      fake::set_module_path("/home/p/My Games/it's/brightrelay");
                  },
                  "     To set it to this program: '/home/p/My Games/it'\\''s/brightrelay' --autostart\n"}),
    CaseName());

}  // namespace

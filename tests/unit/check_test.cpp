// The check on the fake platform: where its report goes, its verdict (exit status), the live
// test's frames, and what it leaves alone. The end-to-end table (tests/e2e/check_scenarios.py)
// runs the real program against the stand-ins for the findings of each staged setup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "check/check.h"
#include "driver/mode.h"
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
                                    "     Move brightrelay.exe to a folder you may write (not under Program Files).\n"));
    EXPECT_FALSE(fake::file_exists(kCheckPath));
}

TEST_F(CheckTest, NoLiveTestWhileTheGameRunsUnlessAskedNorWithNoPublish)
{
    fake::add_process(4242, "Kel_Nordvale.exe");
    EXPECT_EQ(0, check_run(kCheckPublishUnlessGameRuns));
    EXPECT_THAT(report(), HasSubstr("[ok] Game: Kel_Nordvale.exe runs, process id 4242."));
    EXPECT_THAT(report(), HasSubstr("[--] Live test: not run while the game runs"));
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
    for (const fake::Call& call : fake::calls_named("CreateFileA")) {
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
    EXPECT_EQ(1, check_run(kCheckPublishNever));
    EXPECT_THAT(report(), HasSubstr("[!!] Discord: found, in the order the relay tries:\n"
                                    "     discord-ipc-0 in /tmp: another user's: passed over\n"
                                    "     discord-ipc-0 in /run/user/1000/app/com.discordapp.Discord: not served (left "
                                    "by a Discord that ended)\n[--] Game"));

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

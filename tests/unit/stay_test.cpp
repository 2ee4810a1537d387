// SPDX-License-Identifier: MIT
// The relay that stays ("--stay") on the fake machine: games followed one after another, each with
// its own start, no connection between them, the stop by a console control event (the signals on
// Linux), the ID read for each game, and the words it cannot go with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry/mode.h"
#include "fake/fake_platform.h"
#include "unit/log_file.h"
#include "unit/pipe_calls.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const char kIdPath[] = "C:\\Games\\Kel\\Brightrelay\\discord_application_id";
const char kStatusPath[] = "C:\\Games\\Kel\\Brightrelay\\discord_kel_status.json";
const char kId[] = "123456789012345";
const char kGame[] = "Kel_Nordvale.exe";

const char kWaits[] = "Brightrelay waits for Kel_Nordvale.exe (--stay).";
const char kDetected[] = "Kel_Nordvale.exe detected.";
const char kConnected[] = "Connected to Discord IPC.";
const char kNextGame[] = "Kel stopped; waiting for the next game.";
const char kByTerm[] = "Stopped by SIGTERM; Brightrelay exiting.";

class StayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        fake::add_folder(unit::default_data_folder());
        fake::put_file(kIdPath, kId);
        fake::put_file(kStatusPath, "{\"ok\":true,\"in_world\":true,\"ts\":1700000000,\"zone\":\"Harbor Market\"}");
        fake::pipe(0).present = true;
    }

    void TearDown() override
    {
        fake::on_sleep(nullptr);
        fake::on_pipe_write(nullptr);
    }

    // The virtual times of the listings of the processes (the looks that list).
    static std::vector<uint64_t> listings_at()
    {
        std::vector<uint64_t> at;
        for (const fake::Call& call : fake::calls_named("CreateToolhelp32Snapshot")) {
            at.push_back(call.at_ms);
        }
        return at;
    }

    // The virtual times of the opens of Discord pipes.
    static std::vector<uint64_t> pipe_opens_at()
    {
        std::vector<uint64_t> at;
        for (const fake::Call& call : fake::calls_named("CreateFileA")) {
            if (call.path.find("\\\\.\\pipe\\") == 0) {
                at.push_back(call.at_ms);
            }
        }
        return at;
    }
};

// Started before any game: looks every 2 s without touching Discord; each game found is shown
// with the time it was found as its start and cleared at its end, the connection closed between
// games; a stop while a game shows clears it at that moment and ends the run with 0.
TEST_F(StayTest, FollowsEachGameWithItsOwnStartAndEndsWhenStopped)
{
    fake::add_process_at(5000, 4242, kGame);
    fake::end_process_at(4242, 11000);
    fake::add_process_at(21500, 4343, kGame);
    fake::raise_console_event_at(30000, CTRL_SHUTDOWN_EVENT);
    std::vector<uint64_t> writes_at;
    fake::on_pipe_write([&writes_at](int, const std::string&) { writes_at.push_back(fake::now_ms()); });

    EXPECT_EQ(0, brightrelay_main("--stay"));

    EXPECT_THAT(unit::log_messages(),
                ElementsAre(kWaits, kDetected, kConnected, kNextGame, kDetected, kConnected, kByTerm));
    const std::vector<fake::Frame>& frames = fake::pipe(0).frames;
    ASSERT_EQ(6u, frames.size());
    EXPECT_THAT(frames[1].payload, HasSubstr("\"pid\":4242,\"activity\":{\"state\":\"Harbor Market\","
                                             "\"timestamps\":{\"start\":1700000006}}"));
    EXPECT_THAT(frames[2].payload, HasSubstr("\"pid\":4242,\"activity\":null"));
    EXPECT_THAT(frames[4].payload, HasSubstr("\"pid\":4343,\"activity\":{\"state\":\"Harbor Market\","
                                             "\"timestamps\":{\"start\":1700000023}}"));
    EXPECT_THAT(frames[5].payload, HasSubstr("\"pid\":4343,\"activity\":null"));
    EXPECT_EQ(2, fake::pipe(0).connections) << "a connection of its own for each game";
    EXPECT_FALSE(fake::pipe(0).connected);
    EXPECT_THAT(pipe_opens_at(), ElementsAre(6000u, 23000u)) << "no look for Discord between games";
    ASSERT_EQ(6u, writes_at.size());
    EXPECT_EQ(11000u, writes_at[2]) << "the clear goes when the game ends";
    EXPECT_EQ(30000u, writes_at[5]) << "and when the stop comes";
    EXPECT_EQ(30000u, fake::now_ms());
    // The looks: one at once, then every 2 s while no game runs.
    std::vector<fake::Call> snapshots = fake::calls_named("CreateToolhelp32Snapshot");
    ASSERT_GE(snapshots.size(), 4u);
    EXPECT_EQ(0u, snapshots[0].at_ms);
    EXPECT_EQ(2000u, snapshots[1].at_ms);
    EXPECT_EQ(11000u, snapshots[4].at_ms) << "a look right after a game's end";
    EXPECT_EQ(0u, fake::folder_claim(unit::default_data_folder()).process_id) << "the claim is given up";
    EXPECT_EQ(1u, fake::open_handle_count()) << "only the stop's event, kept for a late signal";
}

// Each signal that asks to end is named in the final line; a stop while no game runs touches
// neither the game nor Discord.
TEST_F(StayTest, AStopWhileWaitingEndsTheRunNamingTheSignal)
{
    struct Case {
        DWORD ctrl_type;
        const char* final_line;
    } cases[] = {
        {CTRL_C_EVENT, "Stopped by SIGINT; Brightrelay exiting."},
        {CTRL_CLOSE_EVENT, "Stopped by SIGHUP; Brightrelay exiting."},
        {CTRL_SHUTDOWN_EVENT, kByTerm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.final_line);
        SetUp();
        fake::raise_console_event_at(7000, c.ctrl_type);
        EXPECT_EQ(0, brightrelay_main("--stay"));
        EXPECT_THAT(unit::log_messages(), ElementsAre(kWaits, c.final_line));
        EXPECT_EQ(7000u, fake::now_ms()) << "the wait between looks wakes for the stop";
        EXPECT_EQ(4u, fake::count_calls("CreateToolhelp32Snapshot"));
        EXPECT_EQ(0u, unit::discord_pipe_calls("CreateFileA"));
        EXPECT_EQ(1u, fake::console_handler_count());
    }
}

// A stop that comes while an answer from Discord is awaited is served once the exchange ends (the
// wait for an answer is bounded by 5 s): the presence then goes at once.
TEST_F(StayTest, AStopDuringAnExchangeIsServedWhenItEnds)
{
    fake::add_process(4242, kGame);
    fake::pipe(0).on_frame = [](fake::PipePeer& peer, const fake::Frame& frame) {
        if (frame.opcode == 0) {
            peer.reply(fake::ready_payload());
            return;
        }
        size_t at = frame.payload.find("\"nonce\":\"") + 9;
        std::string nonce = frame.payload.substr(at, frame.payload.find('"', at) - at);
        bool clear = frame.payload.find("\"activity\":null") != std::string::npos;
        peer.reply(fake::set_activity_reply(nonce), 1, clear ? 0 : 3000);
    };
    fake::raise_console_event_at(1000, CTRL_SHUTDOWN_EVENT);
    std::vector<uint64_t> writes_at;
    fake::on_pipe_write([&writes_at](int, const std::string&) { writes_at.push_back(fake::now_ms()); });

    EXPECT_EQ(0, brightrelay_main("--stay"));

    EXPECT_THAT(unit::log_messages(), ElementsAre(kWaits, kDetected, kConnected, kByTerm));
    ASSERT_EQ(3u, writes_at.size()) << "handshake, activity, clear";
    EXPECT_EQ(0u, writes_at[1]);
    EXPECT_EQ(3000u, writes_at[2]) << "the clear follows the answer, not the next pass";
    EXPECT_EQ(3000u, fake::now_ms());
}

// A player who mends the ID file need not restart a relay that runs for days: the file is read
// again for each game.
TEST_F(StayTest, TheIdIsReadAgainForEachGame)
{
    fake::remove_file(kIdPath);
    fake::add_process_at(1000, 4242, kGame);
    fake::end_process_at(4242, 5000);
    fake::add_process_at(9000, 4343, kGame);
    fake::end_process_at(4343, 13000);
    fake::raise_console_event_at(15000, CTRL_C_EVENT);
    fake::on_sleep([](uint64_t now) {
        if (now >= 6000 && !fake::file_exists(kIdPath)) {
            fake::put_file(kIdPath, kId);  // mended after the first game
        }
    });

    EXPECT_EQ(0, brightrelay_main("--stay"));

    EXPECT_THAT(unit::log_messages(),
                ElementsAre(kWaits,
                            "discord_application_id is missing. Add your Discord Application ID to "
                            "Brightrelay\\discord_application_id.",
                            "Discord Rich Presence is disabled until a valid discord_application_id is configured.",
                            kDetected, kNextGame, kDetected, kConnected, kNextGame,
                            "Stopped by SIGINT; Brightrelay exiting."));
    EXPECT_EQ(1, fake::pipe(0).connections);
    EXPECT_THAT(fake::pipe(0).frames.at(1).payload, HasSubstr("\"pid\":4343,"));
}

// What others read of the claim: the stay, and whether it shows a game now.
TEST_F(StayTest, TheClaimSaysWhetherAGameIsShown)
{
    fake::add_process_at(3000, 4242, kGame);
    fake::end_process_at(4242, 7000);
    fake::raise_console_event_at(9000, CTRL_SHUTDOWN_EVENT);
    std::vector<FOLDER_CLAIM> seen;
    fake::on_sleep([&seen](uint64_t now) {
        if (now == 2000 || now == 9000) {
            seen.push_back(fake::folder_claim(unit::default_data_folder()));
        }
    });
    fake::on_pipe_write([&seen](int, const std::string&) {
        seen.push_back(fake::folder_claim(unit::default_data_folder()));
    });

    EXPECT_EQ(0, brightrelay_main("--stay"));

    ASSERT_EQ(5u, seen.size()) << "waiting, handshake, activity, clear, waiting";
    for (const FOLDER_CLAIM& claim : seen) {
        EXPECT_EQ(777u, claim.process_id);
    }
    EXPECT_EQ(FOLDER_CLAIM_STAYS, seen[0].state);
    EXPECT_EQ(FOLDER_CLAIM_STAYS | FOLDER_CLAIM_SHOWING, seen[1].state);
    EXPECT_EQ(FOLDER_CLAIM_STAYS | FOLDER_CLAIM_SHOWING, seen[3].state);
    EXPECT_EQ(FOLDER_CLAIM_STAYS, seen[4].state);
    EXPECT_EQ(0u, fake::folder_claim(unit::default_data_folder()).process_id);
}

// A game that cannot be opened is said once and passed over while it runs, not tried every 2 s;
// the next one is followed.
TEST_F(StayTest, AGameThatCannotBeOpenedIsPassedOverWhileItRuns)
{
    fake::add_process(4242, kGame);
    fake::set_process_openable(4242, false);
    fake::end_process_at(4242, 9000);
    fake::add_process_at(12000, 4343, kGame);
    fake::raise_console_event_at(16000, CTRL_SHUTDOWN_EVENT);

    EXPECT_EQ(0, brightrelay_main("--stay"));

    EXPECT_THAT(unit::log_messages(),
                ElementsAre(kWaits, "Could not open Kel_Nordvale.exe (process 4242); passed over while it runs.",
                            kDetected, kConnected, kByTerm));
    EXPECT_THAT(fake::pipe(0).frames.at(1).payload, HasSubstr("\"pid\":4343,"));
}

// --stay finds each game itself: with --pid, or a command to start, it says what it cannot go
// with and ends with 2, taking no claim and looking for nothing.
TEST_F(StayTest, CannotGoWithPidOrACommand)
{
    struct Case {
        const char* command_line;
        const char* line;
    } cases[] = {
        {"--stay --pid 4242", "--stay cannot go with --pid (a relay that stays finds each game itself); Brightrelay exiting."},
        {"--pid 4242 --stay", "--stay cannot go with --pid (a relay that stays finds each game itself); Brightrelay exiting."},
        {"--stay --pid x", "--stay cannot go with --pid (a relay that stays finds each game itself); Brightrelay exiting."},
        {"--stay -- Kel_Nordvale.exe",
         "--stay cannot go with a command after -- (a relay that stays finds each game itself); Brightrelay exiting."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command_line);
        SetUp();
        fake::add_process(4242, kGame);
        EXPECT_EQ(2, brightrelay_main(c.command_line));
        EXPECT_THAT(unit::log_messages(), ElementsAre(c.line));
        EXPECT_EQ(0u, fake::count_calls("ClaimFolder"));
        EXPECT_EQ(0u, fake::count_calls("CreateToolhelp32Snapshot"));
        EXPECT_EQ(0u, fake::count_calls("OpenProcess"));
        EXPECT_TRUE(fake::started_command_lines().empty());
    }
}

// The times of the looks from first to last, one every 2 s, for the expected listings.
std::vector<uint64_t> looks(uint64_t first_ms, uint64_t last_ms)
{
    std::vector<uint64_t> at;
    for (uint64_t look = first_ms; look <= last_ms; look += 2000) {
        at.push_back(look);
    }
    return at;
}

std::vector<uint64_t> joined(std::vector<uint64_t> first, const std::vector<uint64_t>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// A look lists the processes only when a game can have joined the list: at once when the start
// mark moves, at every look for 30 s after a move (a new process's renaming), at least once in two
// minutes (a late exec), and at every look where the platform cannot tell.
TEST_F(StayTest, ALookListsOnlyWhenAGameCanHaveJoinedTheList)
{
    struct Case {
        const char* what;
        bool told;
        std::vector<uint64_t> threads_at;
        std::vector<uint64_t> listings;
    } cases[] = {
        {"the platform cannot tell", false, {}, looks(0, 250000)},
        {"nothing starts: the first 30 s, then two minutes after the last", true, {},
         joined(looks(0, 28000), {148000})},
        {"a thread starts: listed at once and for 30 s", true, {41000},
         joined(looks(0, 28000), joined(looks(42000, 70000), {190000}))},
        {"another moves it again within those 30 s", true, {41000, 55500},
         joined(looks(0, 28000), joined(looks(42000, 84000), {204000}))},
        {"it moves at the very moment of a look", true, {160000},
         joined(looks(0, 28000), joined({148000}, looks(160000, 188000)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fake::tell_process_start_mark(c.told);
        for (uint64_t at : c.threads_at) {
            fake::start_thread_at(at);
        }
        fake::raise_console_event_at(251000, CTRL_SHUTDOWN_EVENT);

        EXPECT_EQ(0, brightrelay_main("--stay"));

        EXPECT_THAT(listings_at(), ::testing::ElementsAreArray(c.listings));
        EXPECT_EQ(126u, fake::count_calls("QueryProcessStartMark")) << "the mark is read at every look";
        EXPECT_THAT(unit::log_messages(), ElementsAre(kWaits, kByTerm));
    }
}

// A game that starts while the looks leave the listing out moves the mark: the next look finds it,
// within one look's interval of its start, whenever in the interval it starts.
TEST_F(StayTest, AGameThatStartsWhileTheLooksSkipIsShownWithinALook)
{
    struct Case {
        uint64_t starts_ms;
        uint64_t shown_ms;
    } cases[] = {{100000, 100000}, {100001, 102000}, {101999, 102000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.starts_ms);
        SetUp();
        fake::tell_process_start_mark(true);
        fake::add_process_at(c.starts_ms, 4242, kGame);
        fake::raise_console_event_at(110000, CTRL_SHUTDOWN_EVENT);

        EXPECT_EQ(0, brightrelay_main("--stay"));

        EXPECT_THAT(unit::log_messages(), ElementsAre(kWaits, kDetected, kConnected, kByTerm));
        EXPECT_THAT(pipe_opens_at(), ElementsAre(c.shown_ms));
        EXPECT_EQ(looks(0, 28000).size() + 1, listings_at().size()) << "none between the first 30 s and the game";
    }
}

// A process that execs the game late in its life keeps its id and does not move the mark: the
// listing that comes at least once in two minutes finds it.
TEST_F(StayTest, AProcessThatExecsTheGameLateIsFoundWithinTwoMinutes)
{
    fake::tell_process_start_mark(true);
    fake::add_process(4242, "launcher.sh");
    fake::exec_process_at(4242, 45000, kGame);
    fake::raise_console_event_at(155000, CTRL_SHUTDOWN_EVENT);

    EXPECT_EQ(0, brightrelay_main("--stay"));

    EXPECT_THAT(unit::log_messages(), ElementsAre(kWaits, kDetected, kConnected, kByTerm));
    EXPECT_THAT(pipe_opens_at(), ElementsAre(148000u)) << "the first listing two minutes after the last, at 28 s";
}

// After a game the looks begin afresh (the mark was not read while it ran): the first lists at
// once, and the game just followed, ended but still listed for a while, is not taken again.
TEST_F(StayTest, AfterAGameTheLooksListAtOnceAndPassOverTheGameJustFollowed)
{
    fake::tell_process_start_mark(true);
    fake::add_process(4242, kGame);
    fake::end_process_at(4242, 40000);
    fake::keep_listed_after_end(4242, 7000);
    fake::raise_console_event_at(191000, CTRL_SHUTDOWN_EVENT);

    EXPECT_EQ(0, brightrelay_main("--stay"));

    EXPECT_THAT(unit::log_messages(), ElementsAre(kWaits, kDetected, kConnected, kNextGame, kByTerm));
    EXPECT_EQ(1, fake::pipe(0).connections);
    EXPECT_THAT(listings_at(), ::testing::ElementsAreArray(joined({0}, joined(looks(40000, 68000), {188000}))));
}

// A game that cannot be opened stays passed over while it runs, also across the looks that leave
// the listing out: the listing two minutes later does not try it again.
TEST_F(StayTest, AGameThatCannotBeOpenedStaysPassedOverWhileTheLooksSkip)
{
    fake::tell_process_start_mark(true);
    fake::add_process(4242, kGame);
    fake::set_process_openable(4242, false);
    fake::raise_console_event_at(151000, CTRL_SHUTDOWN_EVENT);

    EXPECT_EQ(0, brightrelay_main("--stay"));

    EXPECT_THAT(unit::log_messages(),
                ElementsAre(kWaits, "Could not open Kel_Nordvale.exe (process 4242); passed over while it runs.", kByTerm));
    EXPECT_THAT(listings_at(), ::testing::ElementsAreArray(joined({0}, joined(looks(0, 28000), {148000}))))
        << "a look again at once after the game that could not be opened, then as after any game";
}

}  // namespace

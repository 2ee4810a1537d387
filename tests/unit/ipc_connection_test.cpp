// SPDX-License-Identifier: MIT
// The Discord connection on the fake platform: the pipe walk, the handshake, publishing,
// clearing, the nonce, dropped connections and what reaches the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "ipc/connection.h"
#include "ipc/frame.h"
#include "unit/case_name.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The same log path the file tests build from the fake's default executable path.
const char kLogPath[] = "C:\\Games\\Kel\\Brightrelay\\Brightrelay.log";
// 15 digits, the shortest application ID load_application_id accepts; it is sent as the
// handshake's client_id.
const char kApplicationId[] = "123456789012345";
// The starting nonce: each command spends the next value, so the first publish carries "5001".
const uint32_t kSeed = 5000;
const uint32_t kGamePid = 4242;
// Inserted verbatim after "activity": in the SET_ACTIVITY payload.
const char kActivity[] = "{\"details\":\"Tamsin\",\"state\":\"Harbor Market\",\"timestamps\":{\"start\":1700000000}}";

// The Discord IPC pipe names; a connect tries indices 0 to 9 in order.
std::string pipe_name(int index)
{
    return "\\\\.\\pipe\\discord-ipc-" + std::to_string(index);
}

// The messages of the log, without their time stamps ("YYYY-MM-DD hh:mm:ss ").
std::vector<std::string> log_messages()
{
    // Lines are split at CRLF and the 20-character stamp is dropped; a line of 20 characters or
    // fewer, such as a stamp alone, is kept whole.
    std::vector<std::string> messages;
    if (!fake::file_exists(kLogPath)) {
        return messages;
    }
    std::string content = fake::file_content(kLogPath);
    size_t start = 0;
    for (size_t end = content.find("\r\n"); end != std::string::npos;
         start = end + 2, end = content.find("\r\n", start)) {
        std::string line = content.substr(start, end - start);
        messages.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    // `start` ends at the content's length only when the last line had its CRLF.
    EXPECT_EQ(start, content.size()) << "the log ends in a partial line";
    return messages;
}

std::vector<std::string> pipe_opens()
{
    std::vector<std::string> paths;
    // Only pipe opens are kept, leaving out any other file the code opens with CreateFileA.
    for (const fake::Call& call : fake::calls_named("CreateFileA")) {
        if (call.path.rfind("\\\\.\\pipe\\", 0) == 0) {
            paths.push_back(call.path);
        }
    }
    return paths;
}

std::string nonce_of(const std::string& payload)
{
    const std::string key = "\"nonce\":\"";
    size_t from = payload.find(key);
    if (from == std::string::npos) {
        return "";
    }
    from += key.size();
    return payload.substr(from, payload.find('"', from) - from);
}

std::string publish_payload(uint32_t pid, const std::string& activity, const std::string& nonce)
{
    // The exact byte sequence expected, field order included, since payloads are compared as whole
    // strings.
    return "{\"cmd\":\"SET_ACTIVITY\",\"args\":{\"pid\":" + std::to_string(pid) +
           ",\"activity\":" + activity + "},\"nonce\":\"" + nonce + "\"}";
}

// Answers the handshake with READY and every command with command_reply (the nonce filled in
// from the command), or with nothing when it is empty.
fake::FrameHandler ready_then(std::function<void(fake::PipePeer&, const fake::Frame&)> command_reply)
{
    // Any handshake frame is answered with READY; every other frame, PONGs included, goes to
    // command_reply when one is given.
    return [command_reply](fake::PipePeer& peer, const fake::Frame& frame) {
        if (frame.opcode == kIpcOpcodeHandshake) {
            peer.reply(fake::ready_payload());
        } else if (command_reply) {
            command_reply(peer, frame);
        }
    };
}

std::string close_payload(const std::string& message)
{
    return "{\"code\":1000,\"message\":\"" + message + "\"}";
}

// The frames the client sent with opcode op, their payloads in order.
std::vector<std::string> sent_with_opcode(const fake::PipePeer& peer, uint32_t op)
{
    // Keeps the order in which the client sent them, for comparing with an expected list.
    std::vector<std::string> out;
    for (const fake::Frame& frame : peer.frames) {
        if (frame.opcode == op) {
            out.push_back(frame.payload);
        }
    }
    return out;
}

class IpcConnectionTest : public ::testing::Test {
protected:
    // An INVALID_HANDLE_VALUE pipe means not connected, and the fixed seed makes every nonce
    // predictable.
    void SetUp() override
    {
        fake::reset();
        // Value-initialising first leaves last_activity empty and every other field zero before
        // the two fields are set.
        connection_ = IpcConnection{};
        connection_.pipe = INVALID_HANDLE_VALUE;
        connection_.nonce = kSeed;
    }

    // The reference stays usable until the fake is next reset, which is why tests keep it across
    // reconnects.
    fake::PipePeer& serve(int index)
    {
        fake::PipePeer& peer = fake::pipe(index);
        peer.present = true;
        return peer;
    }

    int connect() { return ipc_connect(&connection_, kApplicationId); }

    // log_line also uses WriteFile, so a logged line would count here too; tests call this only
    // where nothing should be logged.
    size_t pipe_io_calls()
    {
        return fake::count_calls("WriteFile") + fake::count_calls("ReadFile") +
               fake::count_calls("PeekNamedPipe");
    }

    IpcConnection connection_{};
};

// ---- connecting ------------------------------------------------------------------------------

TEST_F(IpcConnectionTest, ConnectSkipsAbsentAndBusyPipesAndShakesHands)
{
    // Pipe 0 is absent and pipe 1 busy, so the walk has to pass both before shaking hands on pipe
    // 2 and stops there.
    serve(1).busy = true;
    fake::PipePeer& peer = serve(2);
    ASSERT_EQ(connect(), 1);

    EXPECT_THAT(pipe_opens(), ElementsAre(pipe_name(0), pipe_name(1), pipe_name(2)));
    for (const fake::Call& open : fake::calls_named("CreateFileA")) {
        if (open.path.rfind("\\\\.\\pipe\\", 0) != 0) {
            continue;
        }
        // Each open asks for read and write, no sharing and an existing pipe.
        EXPECT_EQ(open.access, GENERIC_READ | GENERIC_WRITE);
        EXPECT_EQ(open.share, 0u);
        EXPECT_EQ(open.disposition, OPEN_EXISTING);
        EXPECT_EQ(open.flags, 0u) << "the pipe is synchronous: no overlapped flag";
    }
    ASSERT_EQ(peer.frames.size(), 1u);
    // The handshake is opcode 0 with protocol version 1 and the application ID.
    EXPECT_EQ(peer.frames[0].opcode, 0u);
    EXPECT_EQ(peer.frames[0].payload, "{\"v\":1,\"client_id\":\"123456789012345\"}");
    EXPECT_NE(connection_.pipe, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(connection_.last_activity, "");
    // Only commands spend nonces; the handshake leaves it at the seed.
    EXPECT_EQ(connection_.nonce, kSeed) << "the handshake carries no nonce";
    EXPECT_THAT(log_messages(), ElementsAre("Connected to Discord IPC."));
}

// With no pipe served, every attempt tries all ten names in order and fails quietly, so a Discord
// that is not running fills no log.
TEST_F(IpcConnectionTest, NoDiscordTriesAllTenNamesEachAttemptAndLogsNothing)
{
    std::vector<std::string> ten;
    for (int index = 0; index < 10; ++index) {
        ten.push_back(pipe_name(index));
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        fake::clear_calls();
        EXPECT_EQ(connect(), 0);
        EXPECT_EQ(pipe_opens(), ten);
        EXPECT_EQ(connection_.pipe, INVALID_HANDLE_VALUE);
    }
    EXPECT_THAT(log_messages(), IsEmpty());
    EXPECT_EQ(connection_.nonce, kSeed);
}

// Pipe 0 opens but its handshake fails; pipe 1 would be healthy but is not tried.
struct HandshakeFault {
    const char* name;
    // Each entry governs one write in turn, e.g. "fail" or "short:20"; the handshake is the first
    // write.
    std::vector<std::string> write_script;
    std::function<void(fake::PipePeer&)> answer;  // to the handshake; empty: no answer at all
};

// Cases print by name (their raw bytes include padding).
void PrintTo(const HandshakeFault& c, std::ostream* out) { *out << c.name; }

class IpcHandshakeFaultTest : public IpcConnectionTest,
                              public ::testing::WithParamInterface<HandshakeFault> {};

// The attempt ends at the first pipe that opens even when its handshake fails; pipe 1 is never
// connected, and the next attempt starts again at pipe 0.
TEST_P(IpcHandshakeFaultTest, EndsTheAttemptAndTheNextStartsAtPipeZero)
{
    const HandshakeFault& c = GetParam();
    fake::PipePeer& first = serve(0);
    first.write_script = c.write_script;
    std::function<void(fake::PipePeer&)> answer = c.answer;
    // An empty answer leaves the peer silent, so the handshake waits for the reply limit.
    first.on_frame = [answer](fake::PipePeer& peer, const fake::Frame&) {
        if (answer) {
            answer(peer);
        }
    };
    fake::PipePeer& second = serve(1);

    for (int attempt = 0; attempt < 2; ++attempt) {
        fake::clear_calls();
        EXPECT_EQ(connect(), 0);
        EXPECT_THAT(pipe_opens(), ElementsAre(pipe_name(0)));
        EXPECT_EQ(connection_.pipe, INVALID_HANDLE_VALUE);
        EXPECT_EQ(fake::open_handle_count(), 0u) << "the pipe that failed is closed";
    }
    EXPECT_EQ(second.connections, 0);
    EXPECT_EQ(connection_.nonce, kSeed);
    // Other messages may be logged here, for instance a refusal; only a claim of being connected
    // must be absent.
    for (const std::string& message : log_messages()) {
        EXPECT_EQ(message.find("Connected"), std::string::npos) << message;
    }
}

// The 2048-byte reply holds a quoted READY yet fails, since its 24 fixed bytes plus 2024 padding
// reach a size the client refuses. The reply without READY comes on opcode 2, the opcode the
// refusal tests use.
INSTANTIATE_TEST_SUITE_P(
    Faults, IpcHandshakeFaultTest,
    ::testing::Values(
        HandshakeFault{"WriteFails", {"fail"}, {}},
        HandshakeFault{"WriteShort", {"short:20"}, {}},
        HandshakeFault{"ReadFails", {}, [](fake::PipePeer& peer) { peer.send_fail(); }},
        HandshakeFault{"NoAnswer", {}, {}},
        HandshakeFault{"ReplyOf2048Bytes", {},
                       [](fake::PipePeer& peer) {
                           peer.reply("{\"evt\":\"READY\",\"pad\":\"" + std::string(2048 - 24, 'x') + "\"}");
                       }},
        HandshakeFault{"ReplyWithoutReady", {},
                       [](fake::PipePeer& peer) { peer.reply("{\"evt\":\"faults-suite\"}", 2); }},
        HandshakeFault{"PeerHangsUp", {}, [](fake::PipePeer& peer) { peer.close(); }}),
    CaseName());

struct ReadyCase {
    // The handshake reply and whether connect is expected to return 1 for it.
    const char* reply;
    int connected;
};

// Cases print by name (their raw bytes include padding).
void PrintTo(const ReadyCase& c, std::ostream* out) { *out << c.reply; }

class IpcReadyTest : public IpcConnectionTest, public ::testing::WithParamInterface<ReadyCase> {};

// A quoted "READY" anywhere counts, even nested in data; an unquoted READY, NOT_READY (where a
// letter, not a quote, stands before it) and lowercase ready do not.
TEST_P(IpcReadyTest, QuotedReadyAnywhereCounts)
{
    std::string reply = GetParam().reply;
    serve(0).on_frame = [reply](fake::PipePeer& peer, const fake::Frame&) { peer.reply(reply); };
    EXPECT_EQ(connect(), GetParam().connected) << reply;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, IpcReadyTest,
    ::testing::Values(ReadyCase{"{\"cmd\":\"DISPATCH\",\"data\":{\"v\":1},\"evt\":\"READY\"}", 1},
                      ReadyCase{"{\"evt\":\"HELLO\",\"data\":{\"note\":\"READY\"}}", 1},
                      ReadyCase{"\"READY\"", 1},
                      ReadyCase{"{\"evt\":READY,\"case\":\"ready-1\"}", 0},
                      ReadyCase{"{\"evt\":\"NOT_READY\",\"case\":\"ready-2\"}", 0},
                      ReadyCase{"{\"evt\":\"ready\",\"case\":\"ready-3\"}", 0}));

// ---- the refusal message ---------------------------------------------------------------------

TEST_F(IpcConnectionTest, RefusalIsLoggedOnceUntilItChanges)
{
    // Captured by reference, so changing the string changes the refusal the next connect receives.
    std::string refusal = "{\"code\":4000,\"message\":\"Invalid Client ID (once)\"}";
    serve(0).on_frame = [&refusal](fake::PipePeer& peer, const fake::Frame&) {
        peer.reply(refusal, 2);
    };
    const std::string first = refusal;
    const std::string other = "{\"code\":4000,\"message\":\"Invalid Client ID (other)\"}";

    // A refusal is compared only with the last text logged: repeating it logs nothing, a different
    // one logs, and returning to the first logs again.
    EXPECT_EQ(connect(), 0);
    EXPECT_EQ(connect(), 0);
    refusal = other;
    EXPECT_EQ(connect(), 0);
    EXPECT_EQ(connect(), 0);
    refusal = first;
    EXPECT_EQ(connect(), 0);

    EXPECT_THAT(log_messages(), ElementsAre("Discord refused the handshake: " + first,
                                            "Discord refused the handshake: " + other,
                                            "Discord refused the handshake: " + first));
}

// Neither an absent pipe nor a pipe that never answers counts as a refusal, so nothing is logged.
TEST_F(IpcConnectionTest, AbsentDiscordAndSilenceAreNotRefusals)
{
    EXPECT_EQ(connect(), 0);  // nothing serves
    serve(0).on_frame = [](fake::PipePeer&, const fake::Frame&) {};
    EXPECT_EQ(connect(), 0);  // opens, never answers
    EXPECT_THAT(log_messages(), IsEmpty());
}

TEST_F(IpcConnectionTest, ControlBytesInARefusalBecomeBlanks)
{
    serve(0).on_frame = [](fake::PipePeer& peer, const fake::Frame&) {
        // The payload carries a line end and a stamp-like text; turning CR, LF, tab, 0x01 and 0x7f
        // into blanks keeps it on the one logged line.
        peer.reply(std::string("{\"message\":\"bad id\r\n2023-11-14 22:13:20 Connected\tto\x01\x7f\"}"), 2);
    };
    EXPECT_EQ(connect(), 0);
    EXPECT_THAT(log_messages(),
                ElementsAre("Discord refused the handshake: {\"message\":\"bad id  2023-11-14 "
                            "22:13:20 Connected to  \"}"));
}

// ---- publishing ------------------------------------------------------------------------------

TEST_F(IpcConnectionTest, PublishSendsTheTemplateWithTheNextNonce)
{
    // A successful publish sends opcode 1 with the next nonce and stores the text as
    // last_activity.
    fake::PipePeer& peer = serve(0);
    ASSERT_EQ(connect(), 1);
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 1);

    ASSERT_EQ(peer.frames.size(), 2u);
    EXPECT_EQ(peer.frames[1].opcode, 1u);
    EXPECT_EQ(peer.frames[1].payload, publish_payload(kGamePid, kActivity, "5001"));
    EXPECT_STREQ(connection_.last_activity, kActivity);
    EXPECT_EQ(connection_.nonce, kSeed + 1);
}

// last_activity starts empty, so an empty text matches it, returns 1 and touches no pipe;
// resending an accepted text also sends nothing and spends no nonce.
TEST_F(IpcConnectionTest, UnchangedTextSendsNothing)
{
    fake::PipePeer& peer = serve(0);
    ASSERT_EQ(connect(), 1);

    fake::clear_calls();
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, ""), 1) << "empty equals the empty text";
    EXPECT_EQ(pipe_io_calls(), 0u);

    ASSERT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 1);
    fake::clear_calls();
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 1);
    EXPECT_EQ(pipe_io_calls(), 0u);
    EXPECT_EQ(peer.frames.size(), 2u);
    EXPECT_EQ(connection_.nonce, kSeed + 1);
}

// Without a connection, publish, clear and the unasked-frame pass make no platform call at all and
// spend no nonce; a null connection also returns 0.
TEST_F(IpcConnectionTest, NotConnectedSendsNothingAndSpendsNoNonce)
{
    serve(0);
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 0);
    ipc_clear_activity(&connection_, kGamePid);
    ipc_handle_unasked_frames(&connection_);
    EXPECT_EQ(fake::calls().size(), 0u);
    EXPECT_EQ(connection_.nonce, kSeed);
    EXPECT_EQ(ipc_set_activity(nullptr, kGamePid, kActivity), 0);
}

// An ERROR reply keeps the pipe but empties last_activity, so the same text is due again; pacing
// holds it until the interval has passed since the refused send, and the unchanged refusal is not
// logged a second time.
TEST_F(IpcConnectionTest, ErrorReplyIsLoggedOnceBlankedAndTheTextGoesAgainAfterTheInterval)
{
    fake::PipePeer& peer = serve(0);
    bool refuse = true;
    peer.on_frame = ready_then([&refuse](fake::PipePeer& p, const fake::Frame& frame) {
        if (!refuse) {
            p.reply(fake::set_activity_reply(nonce_of(frame.payload)));
            return;
        }
        p.reply("{\"cmd\":\"SET_ACTIVITY\",\"data\":{\"code\":4002,\"message\":\"bad\r\nforged\"},"
                "\"evt\":\"ERROR\",\"nonce\":\"" + nonce_of(frame.payload) + "\"}");
    });
    ASSERT_EQ(connect(), 1);

    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 0);
    EXPECT_NE(connection_.pipe, INVALID_HANDLE_VALUE) << "an error reply keeps the connection";
    EXPECT_STREQ(connection_.last_activity, "");
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 0) << "held: too soon after the last";
    EXPECT_EQ(peer.frames.size(), 2u);
    // The fake's Sleep advances its clock by the whole interval.
    Sleep(kIpcPublishIntervalMs);
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 0);
    ASSERT_EQ(peer.frames.size(), 3u);
    EXPECT_EQ(nonce_of(peer.frames[1].payload), "5001");
    EXPECT_EQ(peer.frames[2].payload, publish_payload(kGamePid, kActivity, "5002"));
    // The logged text is the reply with its CRLF turned into two blanks.
    const std::string logged = "{\"cmd\":\"SET_ACTIVITY\",\"data\":{\"code\":4002,\"message\":\"bad  "
                               "forged\"},\"evt\":\"ERROR\",\"nonce\":\"";
    EXPECT_THAT(log_messages(), ElementsAre("Connected to Discord IPC.", logged + "5001\"}"))
        << "the same text refused again is not logged again";

    // Once a text was accepted, a later refusal of the first text is news again.
    const char kOther[] = "{\"state\":\"Old Quarry\",\"timestamps\":{\"start\":1700000000}}";
    refuse = false;
    Sleep(kIpcPublishIntervalMs);
    // Acceptance of another text makes the next refusal of kActivity new again, so a third message
    // is logged.
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kOther), 1);
    refuse = true;
    Sleep(kIpcPublishIntervalMs);
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 0);
    EXPECT_EQ(log_messages().size(), 3u);
}

// The same refusal on a new connection is logged again: the player may have changed something.
TEST_F(IpcConnectionTest, RefusalIsLoggedAgainOnANewConnection)
{
    fake::PipePeer& peer = serve(0);
    peer.on_frame = ready_then([](fake::PipePeer& p, const fake::Frame& frame) {
        p.reply(fake::error_reply(nonce_of(frame.payload), "refused"));
    });
    ASSERT_EQ(connect(), 1);
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 0);
    peer.close();
    ipc_handle_unasked_frames(&connection_);
    ASSERT_EQ(connect(), 1);
    // A new connection is not held by the pacing interval, though the last publish was only
    // moments ago.
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 0) << "a new connection publishes at once";
    EXPECT_THAT(log_messages(), ElementsAre("Connected to Discord IPC.", fake::error_reply("5001", "refused"),
                                            "Connected to Discord IPC.", fake::error_reply("5002", "refused")));
}

// ---- pacing ----------------------------------------------------------------------------------

// Texts handed in at these times after the first SET_ACTIVITY of a connection; which of them go
// out. The first goes at once; any later one only when 15 s have passed since the last one sent.
struct PacingCase {
    const char* name;
    // Set just before the first publish, so the third case sees the 32-bit tick count wrap.
    DWORD seed_ticks;                 // the tick count at the first publish
    // Times in ascending order, counted from the first publish; each gets a new text so
    // unchanged-text skipping never applies.
    std::vector<uint64_t> offsets_ms;
    std::vector<bool> sent;
};

void PrintTo(const PacingCase& c, std::ostream* out) { *out << c.name; }

class IpcPacingTest : public IpcConnectionTest, public ::testing::WithParamInterface<PacingCase> {};

// Each text is handed in at its offset, and the result, the nonce spent and last_activity are
// checked; then the activities actually published are cut out of the opcode-1 frames and compared
// with the texts that should have gone.
TEST_P(IpcPacingTest, SendsAtMostOncePerInterval)
{
    const PacingCase& c = GetParam();
    fake::PipePeer& peer = serve(0);
    ASSERT_EQ(connect(), 1);
    fake::set_tick_count(c.seed_ticks);
    uint64_t started = fake::now_ms();
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.offsets_ms.size(); ++i) {
        // The difference between the target time and the fake clock is never negative, since the
        // offsets ascend.
        Sleep(static_cast<DWORD>(started + c.offsets_ms[i] - fake::now_ms()));
        std::string text = "{\"state\":\"Zone " + std::to_string(i) + "\",\"timestamps\":{\"start\":1}}";
        uint32_t nonce_before = connection_.nonce;
        EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, text.c_str()), c.sent[i] ? 1 : 0) << "text " << i;
        EXPECT_EQ(connection_.nonce, nonce_before + (c.sent[i] ? 1u : 0u)) << "a held text spends no nonce";
        if (c.sent[i]) {
            expected.push_back(text);
        } else {
            EXPECT_STRNE(connection_.last_activity, text.c_str()) << "a held text is not kept";
        }
    }
    std::vector<std::string> published;
    for (const std::string& payload : sent_with_opcode(peer, kIpcOpcodeFrame)) {
        // 11 is the length of "activity":, so `from` points at the first byte of the activity.
        size_t from = payload.find("\"activity\":") + 11;
        published.push_back(payload.substr(from, payload.rfind("},\"nonce\"") - from));
    }
    EXPECT_EQ(published, expected);
}

// 14999 ms is held and 15000 sent, so the interval is 15000 ms inclusive and counts from the last
// text sent, not from the last one handed in. With the tick count starting 5000 ms before its
// wrap, 15000 ms is still sent, so the elapsed time is measured across the wrap.
INSTANTIATE_TEST_SUITE_P(
    Timings, IpcPacingTest,
    ::testing::Values(
        PacingCase{"ChangesWithinTheIntervalAreHeld", 1000, {0, 1000, 7000, 14999, 15000},
                   {true, false, false, false, true}},
        PacingCase{"IntervalCountsFromTheLastSent", 1000, {0, 15000, 29999, 30000, 31000},
                   {true, true, false, true, false}},
        PacingCase{"AcrossTheTickCountsWrap", 0xFFFFFFFFu - 5000, {0, 14999, 15000},
                   {true, false, true}}),
    CaseName());

// After a drop and a reconnect, publishing 1 s after the last one goes at once, and a clear 1 s
// after a publish is not held either; the three opcode-1 frames are the two publishes and the
// clear.
TEST_F(IpcConnectionTest, NewConnectionPublishesAtOnceAndTheClearIsNotPaced)
{
    fake::PipePeer& peer = serve(0);
    ASSERT_EQ(connect(), 1);
    ASSERT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 1);
    peer.close();
    ipc_handle_unasked_frames(&connection_);
    Sleep(1000);
    ASSERT_EQ(connect(), 1);
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 1) << "1 s after the last, on a new connection";
    Sleep(1000);
    ipc_clear_activity(&connection_, kGamePid);
    std::vector<std::string> commands = sent_with_opcode(peer, kIpcOpcodeFrame);
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_NE(commands[2].find("\"activity\":null"), std::string::npos) << "the clear went, 1 s after a publish";
}

// "ERROR" counts only as a quoted token; a null evt and a note merely mentioning ERROR mean
// acceptance.
TEST_F(IpcConnectionTest, UnquotedErrorIsAcceptance)
{
    serve(0).on_frame = ready_then([](fake::PipePeer& p, const fake::Frame& frame) {
        p.reply("{\"evt\":null,\"data\":{\"note\":\"no ERROR here\"},\"nonce\":\"" + nonce_of(frame.payload) + "\"}");
    });
    ASSERT_EQ(connect(), 1);
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 1);
    EXPECT_STREQ(connection_.last_activity, kActivity);
}

// The first publish on pipe 0 fails one way or another; the connection is dropped, and after a
// reconnect the same text goes out again with the next nonce.
struct PublishFault {
    const char* name;
    std::vector<std::string> write_script;   // the handshake's write first
    std::function<void(fake::PipePeer&)> answer;  // to commands on the first connection;
                                                  // empty: no answer
};

// Cases print by name (their raw bytes include padding).
void PrintTo(const PublishFault& c, std::ostream* out) { *out << c.name; }

class IpcPublishFaultTest : public IpcConnectionTest,
                            public ::testing::WithParamInterface<PublishFault> {};

// On the first connection the command meets the fault; after it the pipe is closed, last_activity
// empty and the nonce spent. A reconnect publishes the same text at once with 5002, and no failure
// is logged.
TEST_P(IpcPublishFaultTest, DropsTheConnectionAndResendsAfterReconnect)
{
    const PublishFault& c = GetParam();
    fake::PipePeer& peer = serve(0);
    peer.write_script = c.write_script;
    std::function<void(fake::PipePeer&)> answer = c.answer;
    peer.on_frame = ready_then([answer](fake::PipePeer& p, const fake::Frame& frame) {
        // `connections` counts how often the peer was connected, so later connections answer
        // properly.
        if (p.connections == 1) {
            if (answer) {
                answer(p);
            }
        } else {
            p.reply(fake::set_activity_reply(nonce_of(frame.payload)));
        }
    });
    ASSERT_EQ(connect(), 1);

    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 0);
    EXPECT_EQ(connection_.pipe, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(connection_.last_activity, "");
    EXPECT_EQ(connection_.nonce, kSeed + 1) << "the failed command's nonce is spent";
    EXPECT_EQ(fake::open_handle_count(), 0u);

    ASSERT_EQ(connect(), 1);
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 1);
    EXPECT_EQ(peer.frames.back().payload, publish_payload(kGamePid, kActivity, "5002"));
    EXPECT_STREQ(connection_.last_activity, kActivity);
    EXPECT_THAT(log_messages(), ElementsAre("Connected to Discord IPC.", "Connected to Discord IPC."));
}

// A zero-byte read, a 2048-byte reply and a reply delayed 100 ms past kIpcReplyTimeoutMs all drop
// the connection like failed I/O; the third reply argument is the delay in ms.
INSTANTIATE_TEST_SUITE_P(
    Faults, IpcPublishFaultTest,
    ::testing::Values(
        PublishFault{"WriteFails", {"ok", "fail"}, {}},
        PublishFault{"WriteShort", {"ok", "short:30"}, {}},
        PublishFault{"ReadFails", {}, [](fake::PipePeer& p) { p.send_fail(); }},
        PublishFault{"ZeroByteRead", {}, [](fake::PipePeer& p) { p.send_empty(); }},
        PublishFault{"NoAnswer", {}, {}},
        PublishFault{"ReplyOf2048Bytes", {},
                     [](fake::PipePeer& p) { p.reply(std::string(2048, ' ')); }},
        PublishFault{"ReplyTooLate", {},
                     [](fake::PipePeer& p) { p.reply("{\"evt\":null}", 1, kIpcReplyTimeoutMs + 100); }}),
    CaseName());

// A reply 1 ms inside the limit is accepted, and the fake clock shows exactly that much time
// spent, so the wait ends as soon as the reply is there.
TEST_F(IpcConnectionTest, ReplyJustInsideTheLimitIsAccepted)
{
    serve(0).on_frame = ready_then([](fake::PipePeer& p, const fake::Frame& frame) {
        p.reply(fake::set_activity_reply(nonce_of(frame.payload)), 1, kIpcReplyTimeoutMs - 1);
    });
    ASSERT_EQ(connect(), 1);
    uint64_t started = fake::now_ms();
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 1);
    EXPECT_EQ(fake::now_ms() - started, kIpcReplyTimeoutMs - 1);
}

// A silent Discord costs at least the reply limit and at most 20 ms more; the command is sent
// once, and the pipe is dropped.
TEST_F(IpcConnectionTest, SilentDiscordCostsOnlyTheLimit)
{
    int commands = 0;
    serve(0).on_frame = ready_then([&commands](fake::PipePeer&, const fake::Frame&) { ++commands; });
    ASSERT_EQ(connect(), 1);
    uint64_t started = fake::now_ms();
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 0);
    uint64_t waited = fake::now_ms() - started;
    EXPECT_GE(waited, kIpcReplyTimeoutMs);
    EXPECT_LE(waited, kIpcReplyTimeoutMs + 20u);
    EXPECT_EQ(commands, 1);
    EXPECT_EQ(connection_.pipe, INVALID_HANDLE_VALUE);
}

// ---- the nonce -------------------------------------------------------------------------------

TEST_F(IpcConnectionTest, NonceWrapsAndKeepsRisingAcrossReconnects)
{
    // Starting at the largest 32-bit value, the next nonce wraps to "0", and reconnecting does not
    // reset it: the next publish carries "1" and the clear "2".
    fake::PipePeer& peer = serve(0);
    connection_.nonce = 0xFFFFFFFFu;
    ASSERT_EQ(connect(), 1);
    ASSERT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 1);
    EXPECT_EQ(nonce_of(peer.frames.back().payload), "0");
    EXPECT_EQ(connection_.nonce, 0u);

    peer.close();
    ipc_handle_unasked_frames(&connection_);
    ASSERT_EQ(connection_.pipe, INVALID_HANDLE_VALUE);
    ASSERT_EQ(connect(), 1);
    ASSERT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 1) << "sent again after a reconnect";
    EXPECT_EQ(nonce_of(peer.frames.back().payload), "1");
    ipc_clear_activity(&connection_, kGamePid);
    EXPECT_EQ(nonce_of(peer.frames.back().payload), "2");
    EXPECT_EQ(connection_.nonce, 2u);
}

// ---- clearing --------------------------------------------------------------------------------

TEST_F(IpcConnectionTest, ClearSendsNullActivityAndCloses)
{
    fake::PipePeer& peer = serve(0);
    ASSERT_EQ(connect(), 1);
    ipc_clear_activity(&connection_, kGamePid);
    ASSERT_EQ(peer.frames.size(), 2u);
    EXPECT_EQ(peer.frames[1].opcode, 1u);
    EXPECT_EQ(peer.frames[1].payload,
              "{\"cmd\":\"SET_ACTIVITY\",\"args\":{\"pid\":4242,\"activity\":null},\"nonce\":\"5001\"}");
    EXPECT_EQ(connection_.pipe, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fake::open_handle_count(), 0u);
    EXPECT_THAT(log_messages(), ElementsAre("Connected to Discord IPC."));
}

TEST_F(IpcConnectionTest, ClearClosesThePipeWhateverTheReply)
{
    // The cases run in one test; SetUp() is called by hand for each so every case starts from a
    // reset fake and the seeded connection.
    struct {
        const char* name;
        std::vector<std::string> write_script;
        std::function<void(fake::PipePeer&, const std::string& nonce)> answer;
        // When the write fails there is nothing to wait for, so no PeekNamedPipe is made.
        bool waits;  // whether an answer is waited for at all
    } cases[] = {
        {"reply of 1024 bytes", {}, [](fake::PipePeer& p, const std::string&) { p.reply(std::string(1024, ' ')); },
         true},
        {"reply of 1023 bytes",
         {},
         [](fake::PipePeer& p, const std::string& nonce) {
             std::string reply = "{\"nonce\":\"" + nonce + "\",\"pad\":\"";
             // reply.size() + (1023 - reply.size() - 2) + 2 = 1023 bytes in total.
             p.reply(reply + std::string(1023 - reply.size() - 2, 'x') + "\"}");
         },
         true},
        {"failed write: nothing to wait for", {"ok", "fail"}, {}, false},
        {"error reply, not logged",
         {},
         [](fake::PipePeer& p, const std::string& nonce) {
             p.reply(fake::error_reply(nonce, "clear"));
         },
         true},
        {"no answer", {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake::PipePeer& peer = serve(0);
        peer.write_script = c.write_script;
        auto answer = c.answer;
        peer.on_frame = ready_then([answer](fake::PipePeer& p, const fake::Frame& frame) {
            if (answer) {
                answer(p, nonce_of(frame.payload));
            }
        });
        ASSERT_EQ(connect(), 1);
        fake::clear_calls();
        uint64_t started = fake::now_ms();
        ipc_clear_activity(&connection_, kGamePid);
        EXPECT_EQ(connection_.pipe, INVALID_HANDLE_VALUE);
        EXPECT_EQ(fake::open_handle_count(), 0u);
        EXPECT_EQ(connection_.nonce, kSeed + 1);
        // A reply is polled for with PeekNamedPipe, so its count shows whether any wait took
        // place.
        EXPECT_EQ(fake::count_calls("PeekNamedPipe") >= 1u, c.waits);
        EXPECT_LE(fake::now_ms() - started, kIpcReplyTimeoutMs + 20u);
        EXPECT_THAT(log_messages(), ElementsAre("Connected to Discord IPC."));
    }
}

// ---- replies in step -------------------------------------------------------------------------
// The answer to a command is the frame that carries its nonce; PINGs get their PONG, anything
// else the peer sends is passed over, and a CLOSE ends the connection.

TEST_F(IpcConnectionTest, PingBeforeTheHandshakeReplyGetsItsPong)
{
    // A PING is answered with a PONG echoing its payload, a stray PONG is passed over, and READY
    // still connects after its 3 ms delay.
    fake::PipePeer& peer = serve(0);
    peer.on_frame = [](fake::PipePeer& p, const fake::Frame& frame) {
        if (frame.opcode == kIpcOpcodeHandshake) {
            p.reply("{\"ping\":1}", kIpcOpcodePing);
            p.reply("{\"pong\":\"stray\"}", kIpcOpcodePong);  // passed over like the PING
            p.reply(fake::ready_payload(), 1, 3);
        }
    };
    ASSERT_EQ(connect(), 1);
    EXPECT_THAT(sent_with_opcode(peer, kIpcOpcodePong), ElementsAre("{\"ping\":1}"));
    EXPECT_THAT(log_messages(), ElementsAre("Connected to Discord IPC."));
}

// A frame on the CLOSE opcode refuses the handshake even though its payload holds a quoted READY,
// and the payload is logged as the refusal.
TEST_F(IpcConnectionTest, CloseDuringTheHandshakeIsARefusal)
{
    serve(0).on_frame = [](fake::PipePeer& p, const fake::Frame&) {
        p.reply("{\"ping\":2}", kIpcOpcodePing);
        p.reply("{\"code\":4000,\"message\":\"Invalid Client ID\",\"evt\":\"READY\"}", kIpcOpcodeClose);
    };
    EXPECT_EQ(connect(), 0);
    EXPECT_EQ(connection_.pipe, INVALID_HANDLE_VALUE);
    EXPECT_THAT(log_messages(),
                ElementsAre("Discord refused the handshake: {\"code\":4000,\"message\":\"Invalid Client ID\",\"evt\":\"READY\"}"));
}

// What the peer sends before the answer that carries the command's nonce; the outcome must be
// the answer's own, whatever stood before it.
struct InterleaveCase {
    const char* name;
    std::vector<fake::Frame> before;  // frames sent ahead of the answer
    bool refused;                     // the answer itself is an ERROR
    int result;
    std::vector<std::string> pongs;
};

void PrintTo(const InterleaveCase& c, std::ostream* out) { *out << c.name; }

class IpcInterleaveTest : public IpcConnectionTest, public ::testing::WithParamInterface<InterleaveCase> {};

// Only the frame carrying the command's nonce decides the result; the frames before it are passed
// over or answered, and every byte sent is read before the call returns.
TEST_P(IpcInterleaveTest, TheAnswerIsTheFrameWithTheNonce)
{
    const InterleaveCase& c = GetParam();
    fake::PipePeer& peer = serve(0);
    peer.on_frame = ready_then([&c](fake::PipePeer& p, const fake::Frame& frame) {
        // The client's PONGs reach this handler too; only opcode-1 commands get the scripted
        // frames.
        if (frame.opcode != kIpcOpcodeFrame) {
            return;  // our PONGs
        }
        for (const fake::Frame& before : c.before) {
            p.reply(before.payload, before.opcode);
        }
        const std::string nonce = nonce_of(frame.payload);
        p.reply(c.refused ? fake::error_reply(nonce, "refused") : fake::set_activity_reply(nonce), 1, 2);
    });
    ASSERT_EQ(connect(), 1);
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), c.result);
    EXPECT_STREQ(connection_.last_activity, c.result == 1 ? kActivity : "");
    EXPECT_NE(connection_.pipe, INVALID_HANDLE_VALUE) << "the connection stays";
    EXPECT_EQ(sent_with_opcode(peer, kIpcOpcodePong), c.pongs);
    std::vector<std::string> logged = log_messages();
    // Two messages are "Connected" plus the answer's own refusal.
    EXPECT_EQ(logged.size(), c.refused ? 2u : 1u) << "only the answer's own refusal is logged";
    EXPECT_TRUE(peer.outgoing.empty()) << "nothing is left unread to answer a later command";
}

// A nonce that only begins like "5001", such as "50010", is foreign, since the match needs the
// closing quote; an ERROR event without a nonce is not an answer; PINGs are answered in order and
// a stray PONG is ignored.
INSTANTIATE_TEST_SUITE_P(
    Replies, IpcInterleaveTest,
    ::testing::Values(
        InterleaveCase{"StrayErrorWithAForeignNonceThenSuccess",
                       {{1, fake::error_reply("77", "stray")}}, false, 1, {}},
        InterleaveCase{"StraySuccessWithAForeignNonceThenError",
                       {{1, fake::set_activity_reply("77")}}, true, 0, {}},
        InterleaveCase{"NonceThatOnlyBeginsTheSame",
                       {{1, fake::error_reply("50010", "longer")}}, false, 1, {}},
        InterleaveCase{"EventWithoutNonce",
                       {{1, "{\"cmd\":\"DISPATCH\",\"evt\":\"ERROR\",\"data\":{}}"}}, false, 1, {}},
        InterleaveCase{"PingThenSuccess", {{3, "{\"p\":\"1\"}"}}, false, 1, {"{\"p\":\"1\"}"}},
        InterleaveCase{"TwoPingsThenError", {{3, "a"}, {4, "stray pong"}, {3, "b"}}, true, 0, {"a", "b"}}),
    CaseName());

// A CLOSE while waiting drops the connection and logs the payload with its CRLF blanked; the same
// CLOSE on the next connection is not logged again, even with a "Connected" line between.
TEST_F(IpcConnectionTest, CloseWhileWaitingForAnAnswerDropsAndIsLoggedOnce)
{
    fake::PipePeer& peer = serve(0);
    peer.on_frame = ready_then([](fake::PipePeer& p, const fake::Frame&) {
        p.reply(close_payload("going\r\naway"), kIpcOpcodeClose);
    });
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_EQ(connect(), 1);
        EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 0);
        EXPECT_EQ(connection_.pipe, INVALID_HANDLE_VALUE);
        EXPECT_EQ(fake::open_handle_count(), 0u);
    }
    EXPECT_THAT(log_messages(), ElementsAre("Connected to Discord IPC.",
                                            "Discord closed the connection: " + close_payload("going  away"),
                                            "Connected to Discord IPC."));
}

// The same payload refused at a handshake and then sent as a CLOSE is not logged twice in a row.
TEST_F(IpcConnectionTest, RefusalAndCloseShareTheLastLoggedText)
{
    const std::string payload = close_payload("shared");
    bool refuse = true;
    serve(0).on_frame = [&refuse, payload](fake::PipePeer& p, const fake::Frame& frame) {
        if (frame.opcode == kIpcOpcodeHandshake) {
            p.reply(refuse ? payload : fake::ready_payload(), refuse ? kIpcOpcodeClose : 1);
        } else {
            p.reply(payload, kIpcOpcodeClose);
        }
    };
    EXPECT_EQ(connect(), 0);
    refuse = false;
    ASSERT_EQ(connect(), 1);
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 0);
    EXPECT_THAT(log_messages(), ElementsAre("Discord refused the handshake: " + payload, "Connected to Discord IPC."));
}

TEST_F(IpcConnectionTest, PeerThatNeverStopsPingingCostsOnlyTheLimit)
{
    fake::PipePeer& peer = serve(0);
    peer.on_frame = ready_then([](fake::PipePeer& p, const fake::Frame&) {
        // Each PONG brings another PING 1 ms later, so the exchange never ends by itself.
        p.reply("{\"again\":true}", kIpcOpcodePing, 1);  // to the command and to every PONG
    });
    ASSERT_EQ(connect(), 1);
    uint64_t started = fake::now_ms();
    // The reply limit still bounds the whole wait, more than 100 PONGs go out, and the pipe is
    // dropped.
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 0);
    EXPECT_LE(fake::now_ms() - started, kIpcReplyTimeoutMs + 20u);
    EXPECT_EQ(connection_.pipe, INVALID_HANDLE_VALUE);
    EXPECT_GT(sent_with_opcode(peer, kIpcOpcodePong).size(), 100u);
}

// Frames that came between two passes are dealt with before anything is sent.
TEST_F(IpcConnectionTest, UnaskedPingAndStrayRepliesAreDealtWithBeforeTheNextCommand)
{
    fake::PipePeer& peer = serve(0);
    ASSERT_EQ(connect(), 1);
    ASSERT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 1);

    // A PING and an ERROR carrying a foreign nonce arrive between passes; the unasked-frame pass
    // answers the PING, reads the stray reply without logging it and leaves nothing queued.
    peer.reply("{\"between\":\"passes\"}", kIpcOpcodePing);
    peer.reply(fake::error_reply("12", "an old refusal"));
    fake::clear_calls();
    ipc_handle_unasked_frames(&connection_);
    EXPECT_NE(connection_.pipe, INVALID_HANDLE_VALUE);
    EXPECT_THAT(sent_with_opcode(peer, kIpcOpcodePong), ElementsAre("{\"between\":\"passes\"}"));
    EXPECT_TRUE(peer.outgoing.empty());

    const char kOther[] = "{\"state\":\"Old Quarry\",\"timestamps\":{\"start\":1700000000}}";
    Sleep(kIpcPublishIntervalMs);
    EXPECT_EQ(ipc_set_activity(&connection_, kGamePid, kOther), 1);
    EXPECT_THAT(log_messages(), ElementsAre("Connected to Discord IPC."));
}

// A CLOSE arriving between commands drops and closes the pipe and is logged with its payload.
TEST_F(IpcConnectionTest, UnaskedCloseDropsTheConnectionAndIsLogged)
{
    fake::PipePeer& peer = serve(0);
    ASSERT_EQ(connect(), 1);
    peer.reply(close_payload("restarting"), kIpcOpcodeClose);
    ipc_handle_unasked_frames(&connection_);
    EXPECT_EQ(connection_.pipe, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fake::open_handle_count(), 0u);
    EXPECT_THAT(log_messages(), ElementsAre("Connected to Discord IPC.",
                                            "Discord closed the connection: " + close_payload("restarting")));
}

// Only 14 bytes of the frame arrive; the rest never comes, so the read gives up within the reply
// limit and the pipe is dropped.
TEST_F(IpcConnectionTest, UnaskedFrameCutShortDropsTheConnectionWithinTheLimit)
{
    fake::PipePeer& peer = serve(0);
    ASSERT_EQ(connect(), 1);
    peer.send_raw(fake::frame_bytes(1, "{\"half\":\"a frame\"}").substr(0, 14));
    uint64_t started = fake::now_ms();
    ipc_handle_unasked_frames(&connection_);
    EXPECT_EQ(connection_.pipe, INVALID_HANDLE_VALUE);
    EXPECT_LE(fake::now_ms() - started, kIpcReplyTimeoutMs + 20u);
}

// ---- a peer that went away -------------------------------------------------------------------

TEST_F(IpcConnectionTest, NothingUnaskedCostsOnePeekAndAClosedEndDrops)
{
    fake::PipePeer& peer = serve(0);
    ASSERT_EQ(connect(), 1);
    ASSERT_EQ(ipc_set_activity(&connection_, kGamePid, kActivity), 1);

    fake::clear_calls();
    ipc_handle_unasked_frames(&connection_);
    EXPECT_NE(connection_.pipe, INVALID_HANDLE_VALUE) << "a healthy pipe stays";
    EXPECT_STREQ(connection_.last_activity, kActivity);
    EXPECT_EQ(fake::count_calls("PeekNamedPipe"), 1u);
    EXPECT_EQ(pipe_io_calls(), 1u) << "no read, no write";

    peer.close();
    fake::clear_calls();
    ipc_handle_unasked_frames(&connection_);
    EXPECT_EQ(connection_.pipe, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(connection_.last_activity, "");
    EXPECT_EQ(fake::open_handle_count(), 0u);
    EXPECT_EQ(pipe_io_calls(), 1u);
    EXPECT_EQ(connection_.nonce, kSeed + 1);
}

}  // namespace

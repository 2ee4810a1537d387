// SPDX-License-Identifier: MIT
// Frames on the Discord pipe: the header, the 2048-byte bounds, pieces, faults and the reply wait.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "ipc/connection.h"
#include "ipc/frame.h"
#include "unit/case_name.h"

namespace {

// Path of the first Discord pipe. SetUp marks pipe 0 present before opening this name, and it
// asserts that the open succeeds.
const char kPipe0[] = "\\\\.\\pipe\\discord-ipc-0";

// Builds the four bytes of value lowest first. This is the header's little-endian order: 37 gives
// 25 00 00 00, and 0x01020304 gives 04 03 02 01.
std::string le32(uint32_t value)
{
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<char>((value >> shift) & 0xFFu));
    }
    return bytes;
}

// Builds the eight header bytes, opcode then length: header(1, 10) is 01 00 00 00 0A 00 00 00. The
// read cases use it to give a header a length that differs from the bytes queued after it.
std::string header(uint32_t opcode, uint32_t length)
{
    return le32(opcode) + le32(length);
}

// A pipe whose peer answers nothing by itself: each test queues exactly what it reads.
class IpcFrameTest : public ::testing::Test {
protected:
    // Order matters here. The fake is reset, pipe 0 is made present with a silent peer, and only
    // then is the pipe opened, so the open cannot fail on a stale or absent peer.
    void SetUp() override
    {
        fake::reset();
        fake::PipePeer& peer = fake::pipe(0);
        peer.present = true;
        peer.on_frame = [](fake::PipePeer&, const fake::Frame&) {};
        pipe_ = CreateFileA(kPipe0, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
        ASSERT_NE(pipe_, INVALID_HANDLE_VALUE);
        // Clearing after the open keeps CreateFileA's own calls out of every WriteFile, ReadFile
        // and Sleep count a test takes.
        fake::clear_calls();
    }

    fake::PipePeer& peer() { return fake::pipe(0); }

    HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

// ---- writing ---------------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    uint32_t opcode;
    std::string payload;
    // What ipc_write_frame must return: 1 for a frame written, 0 for one refused before any write.
    int result;
};

// Cases print by name (their raw bytes include padding).
void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class IpcWriteFrameTest : public IpcFrameTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(IpcWriteFrameTest, OneWriteOfHeaderAndPayloadOrNothing)
{
    const WriteCase& c = GetParam();
    EXPECT_EQ(ipc_write_frame(pipe_, c.opcode, c.payload.c_str()), c.result);
    std::vector<fake::Call> writes = fake::calls_named("WriteFile");
    // A refused frame leaves no trace: not even its header may reach the peer.
    if (c.result == 0) {
        EXPECT_TRUE(writes.empty()) << "a frame past 2048 bytes must not reach the pipe";
        EXPECT_TRUE(peer().frames.empty());
        return;
    }
    ASSERT_EQ(writes.size(), 1u);
    // Header and payload go out in one WriteFile; for the handshake case that is 8 + 37 = 45
    // bytes.
    EXPECT_EQ(writes[0].size, c.payload.size() + 8);
    // The peer decodes the header as little-endian opcode and length: one whole frame with
    // nothing left over means the 8 header bytes were exactly those.
    ASSERT_EQ(peer().frames.size(), 1u);
    EXPECT_EQ(peer().frames[0].opcode, c.opcode);
    EXPECT_EQ(peer().frames[0].payload, c.payload);
    EXPECT_TRUE(peer().incoming.empty());
}

// The 2048 bound covers the whole frame. 2040 payload bytes plus the 8-byte header make exactly
// 2048 and pass, while 2041 make 2049 and are refused. The high opcode puts a distinct value in
// each of its four bytes.
INSTANTIATE_TEST_SUITE_P(
    Payloads, IpcWriteFrameTest,
    ::testing::Values(
        // A 15-digit ID's handshake: 00 00 00 00, 25 00 00 00, then 37 payload bytes.
        WriteCase{"Handshake45Bytes", 0, "{\"v\":1,\"client_id\":\"123456789012345\"}", 1},
        WriteCase{"EmptyPayload", 1, "", 1},
        WriteCase{"ExactlyTheBound", 1, std::string(2040, 'x'), 1},
        WriteCase{"OneByteOverTheBound", 1, std::string(2041, 'x'), 0},
        WriteCase{"HighOpcodeBytes", 0x01020304u, "{}", 1}),
    CaseName());

TEST_F(IpcFrameTest, ShortOrFailedWriteFailsAndIsNotRetried)
{
    // Each fault gives 0 after a single WriteFile, so a partial frame is never followed by a
    // second write of the rest.
    for (const char* fault : {"short:10", "fail"}) {
        SCOPED_TRACE(fault);
        // Cleared each round so the count covers only this fault's calls.
        fake::clear_calls();
        peer().write_script = {fault};
        EXPECT_EQ(ipc_write_frame(pipe_, 1, "{\"cmd\":\"X\"}"), 0);
        EXPECT_EQ(fake::count_calls("WriteFile"), 1u);
    }
}

// ---- reading ---------------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::vector<fake::Chunk> chunks;  // queued before the read; ready_at_ms is the delay
    // Buffer size handed to ipc_read_frame, counting the terminating zero. A 2047-byte payload
    // fits 2048, a 2048-byte one does not.
    uint32_t capacity;
    int result;
    std::string text;          // on success
    size_t read_calls;         // ReadFile calls made
};

// Cases print by name (their raw bytes include padding).
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

fake::Chunk data(const std::string& bytes, uint64_t delay_ms = 0)
{
    fake::Chunk chunk;
    chunk.bytes = bytes;
    chunk.ready_at_ms = delay_ms;
    return chunk;
}

fake::Chunk failing()
{
    fake::Chunk chunk;
    chunk.kind = fake::Chunk::fail;
    return chunk;
}

fake::Chunk empty()
{
    fake::Chunk chunk;
    chunk.kind = fake::Chunk::empty;
    return chunk;
}

class IpcReadFrameTest : public IpcFrameTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IpcReadFrameTest, ReadsOneWholeFrameOrFails)
{
    const ReadCase& c = GetParam();
    // All pieces are queued before the read starts. Each one comes back from its own ReadFile: a
    // header and three pieces cost four reads.
    for (const fake::Chunk& chunk : c.chunks) {
        switch (chunk.kind) {
        case fake::Chunk::data: peer().send_raw(chunk.bytes, chunk.ready_at_ms); break;
        case fake::Chunk::fail: peer().send_fail(chunk.ready_at_ms); break;
        case fake::Chunk::empty: peer().send_empty(chunk.ready_at_ms); break;
        }
    }
    // One byte past capacity is preset to '#' as a guard. It must still be '#' after the read,
    // whether the read succeeded or failed.
    std::vector<char> buffer(c.capacity + 1, '#');
    EXPECT_EQ(ipc_read_frame(pipe_, buffer.data(), c.capacity), c.result);
    if (c.result == 1) {
        // On success the payload is followed by a zero, so the buffer reads as a C string.
        EXPECT_EQ(std::string(buffer.data()), c.text);
    }
    EXPECT_EQ(buffer[c.capacity], '#') << "nothing may land past the capacity";
    // The header takes one read and each payload piece one more. A refused or zero length stops
    // after the header.
    EXPECT_EQ(fake::count_calls("ReadFile"), c.read_calls);
}

// One byte under and exactly at the 2048 capacity, the two sides of the length rule.
const std::string kPayload2047(2047, 'p');
const std::string kPayload2048(2048, 'p');

// A length must be below capacity, since the terminator needs the last byte. A refused length
// stops before the payload, whether it is 2048, all ones or 4 with capacity 4. A header split over
// two pieces fails after its first read. When the header and "abc" share a piece, a zero-byte or
// failing third read ends the frame.
INSTANTIATE_TEST_SUITE_P(
    Frames, IpcReadFrameTest,
    ::testing::Values(
        ReadCase{"OneChunk", {data(fake::frame_bytes(1, "{\"evt\":null}"))}, 2048, 1,
                 "{\"evt\":null}", 2},
        ReadCase{"AnyOpcode", {data(fake::frame_bytes(7, "abc"))}, 2048, 1, "abc", 2},
        ReadCase{"ZeroLengthNeedsNoPayloadRead", {data(header(1, 0))}, 2048, 1, "", 1},
        ReadCase{"LengthCapacityLessOneFits", {data(fake::frame_bytes(1, kPayload2047))}, 2048, 1,
                 kPayload2047, 2},
        ReadCase{"LengthEqualToCapacityRefusedUnread", {data(fake::frame_bytes(1, kPayload2048))},
                 2048, 0, "", 1},
        ReadCase{"LengthAllOnesRefused", {data(header(1, 0xFFFFFFFFu) + "xyz")}, 2048, 0, "", 1},
        ReadCase{"SmallCapacity", {data(fake::frame_bytes(1, "abcd"))}, 4, 0, "", 1},
        ReadCase{"PayloadInPieces",
                 {data(header(1, 10)), data("abc"), data("defg"), data("hij")}, 2048, 1,
                 "abcdefghij", 4},
        ReadCase{"HeaderInPiecesFails", {data(header(1, 3).substr(0, 5)), data(header(1, 3).substr(5)),
                                         data("abc")},
                 2048, 0, "", 1},
        ReadCase{"ZeroByteHeaderReadFails", {empty()}, 2048, 0, "", 1},
        ReadCase{"ZeroBytePayloadReadFails", {data(header(1, 6) + "abc"), empty(), data("def")},
                 2048, 0, "", 3},
        ReadCase{"FailedHeaderReadFails", {failing()}, 2048, 0, "", 1},
        ReadCase{"FailedPayloadReadFails", {data(header(1, 6) + "abc"), failing()}, 2048, 0, "",
                 3}),
    CaseName());

// A refused length takes only the header from the pipe. All 2048 payload bytes are still waiting
// afterwards.
TEST_F(IpcFrameTest, LengthRefusedLeavesPayloadInPipe)
{
    peer().send_raw(fake::frame_bytes(1, kPayload2048));
    char buffer[2048];
    EXPECT_EQ(ipc_read_frame(pipe_, buffer, sizeof buffer), 0);
    DWORD available = 0;
    ASSERT_TRUE(PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 2048u);
}

// ---- the bounded wait, on the fake clock -------------------------------------------------------

TEST_F(IpcFrameTest, SilentPeerFailsAtTheLimit)
{
    // Nothing is queued, so the read must time out on the fake clock. It may fail up to 20 ms past
    // kIpcReplyTimeoutMs and never call ReadFile, which would block on this silent pipe.
    char buffer[2048];
    uint64_t started = fake::now_ms();
    EXPECT_EQ(ipc_read_frame(pipe_, buffer, sizeof buffer), 0);
    uint64_t waited = fake::now_ms() - started;
    EXPECT_GE(waited, kIpcReplyTimeoutMs);
    EXPECT_LE(waited, kIpcReplyTimeoutMs + 20u);
    EXPECT_EQ(fake::count_calls("ReadFile"), 0u) << "a read on a silent pipe would block";
}

TEST_F(IpcFrameTest, PromptReplyCostsAboutOneStep)
{
    // The frame becomes readable 1 ms after it is queued. The read must return within 2 ms, and no
    // Sleep may ask for more than 1 ms.
    peer().send_raw(fake::frame_bytes(1, "late"), 1);
    char buffer[2048];
    uint64_t started = fake::now_ms();
    EXPECT_EQ(ipc_read_frame(pipe_, buffer, sizeof buffer), 1);
    EXPECT_LE(fake::now_ms() - started, 2u);
    for (const fake::Call& sleep : fake::calls_named("Sleep")) {
        EXPECT_LE(sleep.size, 1u);
    }
}

struct WaitCase {
    const char* name;
    std::vector<uint64_t> ready_at_ms;  // header, then the payload's pieces
    int result;
};

// Cases print by name (their raw bytes include padding).
void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

class IpcReadWaitTest : public IpcFrameTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(IpcReadWaitTest, WholeFrameWithinTheLimit)
{
    const WaitCase& c = GetParam();
    const std::string payload = "{\"cmd\":\"SET_ACTIVITY\",\"evt\":null}";
    // The first delay belongs to the header, and each remaining delay to one payload piece.
    size_t pieces = c.ready_at_ms.size() - 1;
    peer().send_raw(header(1, static_cast<uint32_t>(payload.size())), c.ready_at_ms[0]);
    // Pieces take equal shares by integer division, and the last piece also takes the remainder.
    // This 33-byte payload splits into three pieces of 11.
    size_t step = payload.size() / pieces;
    for (size_t i = 0; i < pieces; ++i) {
        size_t from = i * step;
        size_t count = i + 1 == pieces ? payload.size() - from : step;
        peer().send_raw(payload.substr(from, count), c.ready_at_ms[i + 1]);
    }
    char buffer[2048];
    uint64_t started = fake::now_ms();
    EXPECT_EQ(ipc_read_frame(pipe_, buffer, sizeof buffer), c.result);
    if (c.result == 1) {
        EXPECT_EQ(std::string(buffer), payload);
    } else {
        // A failure must still come no later than 20 ms past the limit.
        EXPECT_LE(fake::now_ms() - started, kIpcReplyTimeoutMs + 20u);
    }
}

// The cases put the limit between 4999 and 5001 ms, and it runs from the start of the read for the
// whole frame. With pieces due at 3000 and then 5050, the read fails even though the last piece
// follows only 2050 ms after the one before it.
INSTANTIATE_TEST_SUITE_P(
    Timing, IpcReadWaitTest,
    ::testing::Values(WaitCase{"ArrivesAt4999", {4999, 4999}, 1},
                      WaitCase{"ArrivesAt5001", {5001, 5001}, 0},
                      WaitCase{"PiecesSpreadWithinLimit", {0, 1500, 3000, 4990}, 1},
                      WaitCase{"LastPieceTooLate", {0, 1500, 3000, 5050}, 0},
                      WaitCase{"HeaderLatePayloadPrompt", {4000, 4000}, 1}),
    CaseName());

TEST_F(IpcFrameTest, WaitIsSafeAcrossTickCountWrap)
{
    // The count starts 1000 ms short of wrapping. 3000 ms later it reads 1999, and 1999 minus the
    // start, taken modulo 2^32, is still 3000, inside the limit.
    fake::set_tick_count(0xFFFFFFFFu - 1000u);
    peer().send_raw(fake::frame_bytes(1, "ok"), 3000);
    char buffer[2048];
    EXPECT_EQ(ipc_read_frame(pipe_, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "ok");
}

TEST_F(IpcFrameTest, PeerGoneFailsAtOnce)
{
    // A closed peer fails the read without any fake time passing, so the read does not wait out
    // the limit.
    peer().close();
    char buffer[2048];
    uint64_t started = fake::now_ms();
    EXPECT_EQ(ipc_read_frame(pipe_, buffer, sizeof buffer), 0);
    EXPECT_EQ(fake::now_ms(), started);
}

// A reply read behind other frames: its time runs from when its command was written, not from
// the read, and the read hands back the frame's opcode.
TEST_F(IpcFrameTest, ReadSinceCountsFromTheCommandAndGivesTheOpcode)
{
    // Stands for the moment the command was written. The 3000 ms Sleep spends part of its limit
    // before the read begins, and the reply arrives 4999 ms after it.
    const DWORD written = GetTickCount();
    Sleep(3000);  // spent on frames read before this one
    peer().reply("{\"in\":\"time\"}", kIpcOpcodePing, 1999);
    char buffer[2048];
    uint32_t opcode = 99;
    EXPECT_EQ(ipc_read_frame_since(pipe_, &opcode, buffer, sizeof buffer, written), 1);
    EXPECT_STREQ(buffer, "{\"in\":\"time\"}");
    EXPECT_EQ(opcode, kIpcOpcodePing);

    const DWORD second = GetTickCount();
    Sleep(3000);
    // Due 3000 + (limit − 3000 + 1), one ms past the limit counted from second. So the read gives
    // up exactly at that limit.
    peer().reply("{\"too\":\"late\"}", kIpcOpcodeFrame, kIpcReplyTimeoutMs - 3000 + 1);
    opcode = 99;
    EXPECT_EQ(ipc_read_frame_since(pipe_, &opcode, buffer, sizeof buffer, second), 0);
    EXPECT_EQ(GetTickCount() - second, kIpcReplyTimeoutMs) << "given up when the command's time ran out";
    EXPECT_EQ(opcode, 99u) << "no frame, no opcode";
}

// ---- dropping a connection -------------------------------------------------------------------

TEST_F(IpcFrameTest, DisconnectClosesOnlyARealHandleAndKeepsTheNonce)
{
    // Value-initialised, so every field not set here starts at zero.
    IpcConnection connection{};
    connection.pipe = pipe_;
    connection.nonce = 77;
    // copy writes the 15 characters without a terminator; the zeroed array supplies it.
    std::string("{\"details\":\"x\"}").copy(connection.last_activity, 15);
    size_t open_before = fake::open_handle_count();
    ipc_disconnect(&connection);
    // Exactly one handle is closed, the pipe.
    EXPECT_EQ(fake::open_handle_count(), open_before - 1);
    EXPECT_EQ(connection.pipe, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(connection.last_activity, "");
    EXPECT_EQ(connection.nonce, 77u);

    // What the pacing and the refusal log keep belongs to the connection too.
    connection.pipe = CreateFileA(kPipe0, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Set nonzero so the test can see disconnect reset it.
    connection.published = 1;
    std::string("{\"details\":\"y\"}").copy(connection.last_refused, 15);
    ipc_disconnect(&connection);
    EXPECT_EQ(connection.published, 0);
    EXPECT_STREQ(connection.last_refused, "");

    // A null handle and INVALID_HANDLE_VALUE both count as no pipe. Neither is closed, yet the
    // fields are still reset and the nonce still kept.
    for (HANDLE unusable : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        fake::clear_calls();
        connection.pipe = unusable;
        connection.last_activity[0] = 'x';
        ipc_disconnect(&connection);
        EXPECT_EQ(fake::count_calls("CloseHandle"), 0u);
        EXPECT_EQ(connection.pipe, INVALID_HANDLE_VALUE);
        EXPECT_STREQ(connection.last_activity, "");
        EXPECT_EQ(connection.nonce, 77u);
    }
}

}  // namespace

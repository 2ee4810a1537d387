// SPDX-License-Identifier: MIT
// The fake platform's Discord pipes: ten scriptable peers behind "\\.\pipe\discord-ipc-N".
#include <gtest/gtest.h>

#include <cstring>

#include "fake/fake_state.h"

namespace fake {
namespace detail {

namespace {

// Any path starting with this prefix is routed to the pipe code by is_pipe_name; only the longer
// Discord prefix followed by one digit actually opens.
const char kPipePrefix[] = "\\\\.\\pipe\\";
const char kDiscordPrefix[] = "\\\\.\\pipe\\discord-ipc-";

// Reads four bytes starting at `at` as a little-endian value, low byte first, so at + 3 must be in
// range. Each byte is cast through uint8_t so that a negative char does not sign-extend over the
// upper bits. For example, the bytes 0x10 0x00 0x00 0x00 give 16.
uint32_t read_le32(const std::string& bytes, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
}

// The value of "nonce" in a command payload: the text between the quotes after its colon.
std::string nonce_of(const std::string& payload)
{
    // The key ends with the opening quote, so a payload with "nonce":null yields an empty string.
    // If the closing quote is missing, everything after the key is returned.
    const std::string key = "\"nonce\":\"";
    size_t start = payload.find(key);
    if (start == std::string::npos) {
        return std::string();
    }
    start += key.size();
    size_t end = payload.find('"', start);
    return payload.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// An opcode-0 handshake is answered with READY and an opcode-1 command with a SET_ACTIVITY success
// that echoes its nonce. Any other opcode gets no reply.
void answer_by_default(PipePeer& peer, const Frame& frame)
{
    if (frame.opcode == 0) {
        peer.reply(ready_payload());
    } else if (frame.opcode == 1) {
        peer.reply(set_activity_reply(nonce_of(frame.payload)));
    }
}

// Hands every whole frame in incoming to the peer's handler, in order.
void deliver_frames(PipePeer& peer)
{
    // The header takes 8 bytes: the opcode, then the payload length. A partial frame stays in
    // incoming until later writes complete it. For example, 28 buffered bytes with a declared
    // length of 30 wait for more.
    while (peer.incoming.size() >= 8) {
        uint32_t length = read_le32(peer.incoming, 4);
        // The size is at least 8 here, so subtracting 8 cannot wrap. Comparing this way also
        // avoids overflowing 8 + length when the declared length is huge.
        if (peer.incoming.size() - 8 < length) {
            return;
        }
        Frame frame;
        frame.opcode = read_le32(peer.incoming, 0);
        frame.payload = peer.incoming.substr(8, length);
        // The frame is consumed before its handler runs, so the loop always makes progress. A
        // handler that looks at incoming sees only the bytes after this frame.
        peer.incoming.erase(0, 8 + static_cast<size_t>(length));
        peer.frames.push_back(frame);
        if (peer.on_frame) {
            // The handler is copied so that one which reassigns peer.on_frame does not destroy the
            // function that is still running.
            FrameHandler handler = peer.on_frame;
            handler(peer, frame);
        } else {
            answer_by_default(peer, frame);
        }
    }
}

// The peer of an open handle, or null when the handle belongs to an earlier connection.
PipePeer* current_peer(size_t slot)
{
    // Each handle records the peer's connection count at its open, and every successful open
    // raises that count. A handle from an earlier connection therefore gets null here, so its
    // reads fail with ERROR_BROKEN_PIPE and its writes with ERROR_NO_DATA.
    Machine& m = machine();
    const PipeSlot& pipe = m.pipe_slots[slot];
    PipePeer& peer = m.peers[static_cast<size_t>(pipe.index)];
    return peer.connections == pipe.connection ? &peer : nullptr;
}

bool head_ready(const PipePeer& peer)
{
    // Only the front chunk is checked: a later chunk that became ready sooner still waits behind
    // it.
    return !peer.outgoing.empty() && peer.outgoing.front().ready_at_ms <= now_ms();
}

}  // namespace

std::string pipe_name(int index)
{
    return std::string(kDiscordPrefix) + static_cast<char>('0' + index);
}

bool is_pipe_name(const char* path)
{
    // Subtracting 1 leaves the terminating NUL out of the compared length.
    return strncmp(path, kPipePrefix, sizeof(kPipePrefix) - 1) == 0;
}

HANDLE open_pipe(const char* path)
{
    Machine& m = machine();
    size_t prefix = sizeof(kDiscordPrefix) - 1;
    // Exactly one digit must follow the prefix, then the end of the string. So "discord-ipc-12"
    // and "discord-ipc-" both fail with ERROR_FILE_NOT_FOUND.
    bool discord = strncmp(path, kDiscordPrefix, prefix) == 0 && path[prefix] >= '0' &&
                   path[prefix] <= '9' && path[prefix + 1] == '\0';
    if (!discord) {
        fail_with(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int index = path[prefix] - '0';
    PipePeer& peer = m.peers[static_cast<size_t>(index)];
    // The checks run in this order, so a peer that is both denied and busy reports
    // ERROR_ACCESS_DENIED.
    if (!peer.present) {
        fail_with(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (peer.denied) {
        fail_with(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (peer.busy) {
        fail_with(ERROR_PIPE_BUSY);
        return INVALID_HANDLE_VALUE;
    }
    // A new connection drops the previous connection's queued chunks and partial bytes. It keeps
    // frames and write_script, which span all connections.
    peer.connected = true;
    peer.closed_by_peer = false;
    peer.outgoing.clear();
    peer.incoming.clear();
    peer.connections++;
    PipeSlot slot;
    slot.open = true;
    slot.index = index;
    // The handle encodes the slot's position in pipe_slots, so earlier handles keep their index as
    // slots are appended.
    slot.connection = peer.connections;
    m.pipe_slots.push_back(slot);
    return make_handle(kind_pipe, m.pipe_slots.size() - 1);
}

BOOL read_pipe(size_t slot, void* buffer, DWORD size, DWORD* bytes_read)
{
    PipePeer* peer = current_peer(slot);
    if (peer == nullptr) {
        fail_with(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    // Chunks are read in order: a chunk behind one that is not ready yet waits for it.
    if (!head_ready(*peer)) {
        // When no chunk is ready and the peer has closed, the read fails as a broken pipe, even if
        // a later chunk is still scheduled.
        if (peer->closed_by_peer) {
            fail_with(ERROR_BROKEN_PIPE);
            return FALSE;
        }
        // A real ReadFile would block here forever. Instead the test is marked failed and the call
        // returns ERROR_GEN_FAILURE.
        ADD_FAILURE() << "ReadFile would block: nothing is ready on "
                      << pipe_name(machine().pipe_slots[slot].index) << " at " << now_ms()
                      << " ms";
        fail_with(ERROR_GEN_FAILURE);
        return FALSE;
    }
    Chunk& chunk = peer->outgoing.front();
    // The failing chunk is consumed, so the next read moves on to the chunk behind it.
    if (chunk.kind == Chunk::fail) {
        peer->outgoing.erase(peer->outgoing.begin());
        fail_with(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    if (chunk.kind == Chunk::empty) {
        peer->outgoing.erase(peer->outgoing.begin());
        return TRUE;
    }
    // A read never spans chunks. For example, a 30-byte chunk read with size 16 gives 16 bytes and
    // keeps 14 at the front; the next read gets those 14 and removes the chunk.
    size_t count = chunk.bytes.size() < size ? chunk.bytes.size() : size;
    if (count != 0) {
        memcpy(buffer, chunk.bytes.data(), count);
    }
    chunk.bytes.erase(0, count);
    if (chunk.bytes.empty()) {
        peer->outgoing.erase(peer->outgoing.begin());
    }
    if (bytes_read != nullptr) {
        *bytes_read = static_cast<DWORD>(count);
    }
    return TRUE;
}

BOOL write_pipe(size_t slot, const void* buffer, DWORD size, DWORD* bytes_written)
{
    Machine& m = machine();
    // The hook runs before the connection and script checks, so it also sees bytes that a failing
    // write then loses. It is copied so that it may replace itself.
    if (m.pipe_write_hook) {
        std::function<void(int, const std::string&)> hook = m.pipe_write_hook;
        hook(m.pipe_slots[slot].index, std::string(static_cast<const char*>(buffer), size));
    }
    PipePeer* peer = current_peer(slot);
    if (peer == nullptr || peer->closed_by_peer) {
        fail_with(ERROR_NO_DATA);
        return FALSE;
    }
    // Once the script is used up, every write succeeds in full.
    std::string step = "ok";
    if (!peer->write_script.empty()) {
        step = peer->write_script.front();
        peer->write_script.erase(peer->write_script.begin());
    }
    DWORD count = size;
    if (step == "fail") {
        fail_with(ERROR_NO_DATA);
        return FALSE;
    } else if (step.compare(0, 6, "short:") == 0) {
        // For example, "short:5" on a 20-byte write appends 5 bytes and reports 5 while still
        // returning TRUE. A non-numeric N parses as 0.
        DWORD limit = static_cast<DWORD>(strtoul(step.c_str() + 6, nullptr, 10));
        count = limit < size ? limit : size;
    } else if (step != "ok") {
        // An unknown step is reported as a test failure, but the write still goes through in full.
        ADD_FAILURE() << "unknown write_script step \"" << step << "\"";
    }
    peer->incoming.append(static_cast<const char*>(buffer), count);
    if (bytes_written != nullptr) {
        *bytes_written = count;
    }
    // Frames are handled during the write, so any replies are queued before WriteFile returns.
    deliver_frames(*peer);
    return TRUE;
}

void close_pipe(size_t slot)
{
    Machine& m = machine();
    // current_peer does not look at the open flag, so the peer is still found after this line.
    // Only a handle of the current connection clears connected; closing a stale handle leaves a
    // newer connection alone.
    m.pipe_slots[slot].open = false;
    PipePeer* peer = current_peer(slot);
    if (peer != nullptr) {
        peer->connected = false;
    }
}

}  // namespace detail

using namespace detail;

void PipePeer::reply(const std::string& payload, uint32_t opcode, uint64_t delay_ms)
{
    send_raw(frame_bytes(opcode, payload), delay_ms);
}

void PipePeer::send_raw(const std::string& bytes, uint64_t delay_ms)
{
    Chunk chunk;
    chunk.kind = Chunk::data;
    chunk.bytes = bytes;
    // The ready time is relative to the virtual time when the chunk is queued. For example, a
    // delay of 50 at 1000 ms makes the chunk ready at 1050 ms.
    chunk.ready_at_ms = now_ms() + delay_ms;
    outgoing.push_back(chunk);
}

void PipePeer::send_fail(uint64_t delay_ms)
{
    Chunk chunk;
    chunk.kind = Chunk::fail;
    chunk.ready_at_ms = now_ms() + delay_ms;
    outgoing.push_back(chunk);
}

void PipePeer::send_empty(uint64_t delay_ms)
{
    Chunk chunk;
    chunk.kind = Chunk::empty;
    chunk.ready_at_ms = now_ms() + delay_ms;
    outgoing.push_back(chunk);
}

void PipePeer::close()
{
    // Only the flag is set here: chunks already queued stay readable until they are drained.
    closed_by_peer = true;
}

void on_pipe_write(std::function<void(int index, const std::string& bytes)> hook)
{
    machine().pipe_write_hook = std::move(hook);
}

PipePeer& pipe(int index)
{
    // An out-of-range index is reported and replaced by 0, so the caller still gets a valid
    // reference.
    if (index < 0 || index > 9) {
        ADD_FAILURE() << "pipe index " << index << " is not 0 to 9";
        index = 0;
    }
    return machine().peers[static_cast<size_t>(index)];
}

std::string ready_payload()
{
    return "{\"cmd\":\"DISPATCH\",\"data\":{\"v\":1,\"config\":{\"cdn_host\":\"cdn.example\","
           "\"api_endpoint\":\"//api.example\",\"environment\":\"production\"},"
           "\"user\":{\"id\":\"100000000000000001\",\"username\":\"player\","
           "\"discriminator\":\"0\"}},\"evt\":\"READY\",\"nonce\":null}";
}

std::string set_activity_reply(const std::string& nonce)
{
    return "{\"cmd\":\"SET_ACTIVITY\",\"data\":{\"name\":\"Kel\",\"application_id\":"
           "\"100000000000000002\",\"type\":0},\"evt\":null,\"nonce\":\"" +
           nonce + "\"}";
}

std::string error_reply(const std::string& nonce, const std::string& message)
{
    return "{\"cmd\":\"SET_ACTIVITY\",\"data\":{\"code\":4000,\"message\":\"" + message +
           "\"},\"evt\":\"ERROR\",\"nonce\":\"" + nonce + "\"}";
}

std::string frame_bytes(uint32_t opcode, const std::string& payload)
{
    // For example, opcode 1 with a 3-byte payload gives 01 00 00 00 03 00 00 00, followed by the
    // payload.
    std::string bytes(8, '\0');
    uint32_t length = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<char>((opcode >> (8 * i)) & 0xFFu);
        bytes[static_cast<size_t>(4 + i)] = static_cast<char>((length >> (8 * i)) & 0xFFu);
    }
    return bytes + payload;
}

}  // namespace fake

using namespace fake;
using namespace fake::detail;

extern "C" {

BOOL WINAPI PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD buffer_size, LPDWORD bytes_read,
                          LPDWORD total_bytes_avail, LPDWORD bytes_left_this_message)
{
    Machine& m = machine();
    Call& call = record("PeekNamedPipe");
    call.handle = pipe;
    call.size = buffer_size;
    // The outputs are zeroed first, so every failure path and the nothing-ready path report zero.
    if (bytes_read != nullptr) *bytes_read = 0;
    if (total_bytes_avail != nullptr) *total_bytes_avail = 0;
    if (bytes_left_this_message != nullptr) *bytes_left_this_message = 0;
    long slot = open_slot(pipe, kind_pipe);
    if (slot < 0) {
        fail_with(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    call.path = pipe_name(m.pipe_slots[static_cast<size_t>(slot)].index);
    PipePeer* peer = current_peer(static_cast<size_t>(slot));
    if (peer == nullptr) {
        fail_with(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    if (!head_ready(*peer)) {
        if (peer->closed_by_peer) {
            fail_with(ERROR_BROKEN_PIPE);
            return FALSE;
        }
        // When nothing is ready and the peer is still open, the peek succeeds with zero bytes
        // available, where ReadFile would fail.
        return TRUE;
    }
    if (peer->outgoing.front().kind != Chunk::data) {
        // Reported as one byte so that the reader goes on to the ReadFile that meets it.
        if (total_bytes_avail != nullptr) *total_bytes_avail = 1;
        return TRUE;
    }
    std::string ready;
    // Unlike ReadFile, a peek joins consecutive ready data chunks and stops at the first chunk
    // that is not data or not yet ready. For example, ready chunks of 10 and 6 bytes report 16
    // available, and an 8-byte buffer receives 8. Nothing is removed from the queue.
    for (const Chunk& chunk : peer->outgoing) {
        if (chunk.kind != Chunk::data || chunk.ready_at_ms > now_ms()) {
            break;
        }
        ready += chunk.bytes;
    }
    size_t copied = 0;
    if (buffer != nullptr) {
        copied = ready.size() < buffer_size ? ready.size() : buffer_size;
        memcpy(buffer, ready.data(), copied);
    }
    if (bytes_read != nullptr) *bytes_read = static_cast<DWORD>(copied);
    if (total_bytes_avail != nullptr) *total_bytes_avail = static_cast<DWORD>(ready.size());
    return TRUE;
}

}  // extern "C"

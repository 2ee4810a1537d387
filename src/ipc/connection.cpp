// SPDX-License-Identifier: MIT
// The Discord connection: finding the pipe, the handshake, publishing and clearing the activity.
#include "ipc/connection.h"

#include <string.h>

#include "common/format.h"
#include "common/text.h"
#include "files/log.h"
#include "ipc/frame.h"

namespace {

const uint32_t kPipeNameCapacity = 64;
const uint32_t kHandshakeCapacity = 160;
const uint32_t kPublishCapacity = 1400;
const uint32_t kClearCapacity = 256;
const uint32_t kClearReplyCapacity = 1024;
const uint32_t kPeerMessageCapacity = 64 + kIpcReplyCapacity;
const uint32_t kNonceKeyCapacity = 32;

// The last text from the peer that was logged as a refusal or a close, during this run, so that a
// wrong application ID, refused on every pass, or a client that keeps closing the connection the
// same way, is reported once rather than every two seconds.
char g_last_logged[kIpcReplyCapacity];

// Logs prefix and the peer's text, unless that text is the one logged last.
void log_peer_text(const char* prefix, char* text)
{
    blank_control_bytes(text);
    if (strcmp(text, g_last_logged) == 0) {
        return;
    }
    copy_bounded(g_last_logged, sizeof g_last_logged, text);
    char message[kPeerMessageCapacity];
    format_bounded(message, sizeof message, "%s%s", prefix, text);
    log_line(message);
}

// Reads the next frame from the peer, within kIpcReplyTimeoutMs of started_ms, and answers it
// when it is a PING: with a PONG that carries its payload, as the client expects. 1 with the
// frame in buffer and its opcode in *opcode; 0 when the time ran out or a read or the PONG
// failed. The bound is tested before each frame, so that it holds also against a peer that
// never stops sending. Why it failed goes into connection->fault.
int read_peer_frame(IpcConnection* connection, uint32_t* opcode, char* buffer, uint32_t capacity, DWORD started_ms)
{
    HANDLE pipe = connection->pipe;
    if (GetTickCount() - started_ms >= kIpcReplyTimeoutMs) {
        connection->fault = kIpcFaultTimedOut;
        return 0;
    }
    if (!ipc_read_frame_told(pipe, opcode, buffer, capacity, started_ms, &connection->fault,
                             &connection->fault_length)) {
        return 0;
    }
    if (*opcode == kIpcOpcodePing && !ipc_write_frame(pipe, kIpcOpcodePong, buffer)) {
        connection->fault = kIpcFaultWrite;
        return 0;
    }
    return 1;
}

// Reads frames until the answer to the frame just written has come, within kIpcReplyTimeoutMs of
// written_ms. The answer to the handshake (nonce_key null) is the first frame that is neither a
// PING nor a PONG; the answer to a command is the frame that carries nonce_key ("nonce":"<n>"),
// or a CLOSE, which ends the connection instead. Meanwhile PINGs are answered, and every other
// frame is read and passed over, so that a frame the peer sent unasked never stands in for the
// answer. 1 with the answer in reply and its opcode in *opcode; 0 when a read or a PONG failed
// or the time ran out.
int read_answer(IpcConnection* connection, const char* nonce_key, uint32_t* opcode, char* reply, uint32_t capacity,
                DWORD written_ms)
{
    for (;;) {
        if (!read_peer_frame(connection, opcode, reply, capacity, written_ms)) {
            return 0;
        }
        if (*opcode == kIpcOpcodePing || *opcode == kIpcOpcodePong) {
            continue;
        }
        if (nonce_key == nullptr || *opcode == kIpcOpcodeClose || strstr(reply, nonce_key) != nullptr) {
            connection->answer_opcode = *opcode;
            return 1;
        }
    }
}

// Writes a handshake or a command (opcode, payload) and reads its answer (see read_answer),
// with what went wrong on the way, if anything, in connection->fault and the answer's opcode in
// connection->answer_opcode. 1 with the answer in reply; 0 when the write or the read failed.
int exchange(IpcConnection* connection, uint32_t opcode, const char* payload, const char* nonce_key,
             uint32_t* answer_opcode, char* reply, uint32_t capacity, DWORD written_ms)
{
    connection->fault = kIpcFaultNone;
    connection->fault_length = 0;
    connection->answer_opcode = 0;
    if (!ipc_write_frame(connection->pipe, opcode, payload)) {
        connection->fault = kIpcFaultWrite;
        return 0;
    }
    return read_answer(connection, nonce_key, answer_opcode, reply, capacity, written_ms);
}

// Sends a command (opcode 1), written at the tick count written_ms, and waits for its answer:
// kIpcOk with the answer in reply; kIpcClosedByPeer with the CLOSE in reply, or kIpcLost (a
// failed write or read, or no answer in time), and the connection dropped.
IpcOutcome send_command(IpcConnection* connection, const char* payload, char* reply, uint32_t capacity,
                        DWORD written_ms)
{
    char nonce_key[kNonceKeyCapacity];
    format_bounded(nonce_key, sizeof nonce_key, "\"nonce\":\"%lu\"", static_cast<unsigned long>(connection->nonce));
    uint32_t opcode = 0;
    if (!exchange(connection, kIpcOpcodeFrame, payload, nonce_key, &opcode, reply, capacity, written_ms)) {
        ipc_disconnect(connection);
        return kIpcLost;
    }
    if (opcode == kIpcOpcodeClose) {
        ipc_disconnect(connection);
        return kIpcClosedByPeer;
    }
    return kIpcOk;
}

// Opens the first pipe that opens, or returns INVALID_HANDLE_VALUE when none does. An absent
// or busy pipe is passed over without waiting.
HANDLE open_first_pipe(void)
{
    for (int index = 0; index < kIpcPipeCount; ++index) {
        HANDLE pipe = ipc_open_pipe(index);
        if (pipe != INVALID_HANDLE_VALUE) {
            return pipe;
        }
    }
    return INVALID_HANDLE_VALUE;
}

// Back to not connected, with nothing of an earlier connection left; the nonce counter is kept.
void reset_connection(IpcConnection* connection)
{
    connection->pipe = INVALID_HANDLE_VALUE;
    connection->last_activity[0] = '\0';
    connection->published = 0;
    connection->last_refused[0] = '\0';
}

}  // namespace

void ipc_connection_init(IpcConnection* connection)
{
    memset(connection, 0, sizeof *connection);
    connection->pipe = INVALID_HANDLE_VALUE;
    connection->nonce = GetTickCount();
}

void ipc_disconnect(IpcConnection* connection)
{
    if (connection == nullptr) {
        return;
    }
    if (connection->pipe != nullptr && connection->pipe != INVALID_HANDLE_VALUE) {
        CloseHandle(connection->pipe);
    }
    reset_connection(connection);
}

void ipc_pipe_name(int index, char* out, uint32_t capacity)
{
    format_bounded(out, capacity, "\\\\.\\pipe\\discord-ipc-%d", index);
}

HANDLE ipc_open_pipe(int index)
{
    char name[kPipeNameCapacity];
    ipc_pipe_name(index, name, sizeof name);
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

IpcOutcome ipc_handshake(IpcConnection* connection, const char* application_id, char* reply, uint32_t capacity)
{
    reply[0] = '\0';
    char handshake[kHandshakeCapacity];
    format_bounded(handshake, sizeof handshake, "{\"v\":1,\"client_id\":\"%s\"}",
                   application_id != nullptr ? application_id : "");
    DWORD written_ms = GetTickCount();
    uint32_t opcode = 0;
    if (!exchange(connection, kIpcOpcodeHandshake, handshake, nullptr, &opcode, reply, capacity, written_ms)) {
        // The pipe that opened failed; the later ones are left for the next attempt.
        ipc_disconnect(connection);
        return kIpcLost;
    }
    if (opcode == kIpcOpcodeClose || strstr(reply, "\"READY\"") == nullptr) {
        ipc_disconnect(connection);
        return kIpcRefused;
    }
    return kIpcOk;
}

IpcOutcome ipc_connect_told(IpcConnection* connection, const char* application_id, char* reply, uint32_t capacity)
{
    reply[0] = '\0';
    reset_connection(connection);
    connection->pipe = open_first_pipe();
    if (connection->pipe == INVALID_HANDLE_VALUE) {
        return kIpcNoPipe;
    }
    return ipc_handshake(connection, application_id, reply, capacity);
}

int ipc_connect(IpcConnection* connection, const char* application_id)
{
    if (connection == nullptr) {
        return 0;
    }
    char reply[kIpcReplyCapacity];
    IpcOutcome outcome = ipc_connect_told(connection, application_id, reply, sizeof reply);
    if (outcome == kIpcRefused) {
        log_peer_text("Discord refused the handshake: ", reply);
    } else if (outcome == kIpcOk) {
        log_line("Connected to Discord IPC.");
    }
    return outcome == kIpcOk;
}

IpcOutcome ipc_publish(IpcConnection* connection, uint32_t process_id, const char* activity, char* reply,
                       uint32_t capacity)
{
    // reply is written only when something is sent: an unchanged pass touches none of it.
    if (connection == nullptr || connection->pipe == INVALID_HANDLE_VALUE || activity == nullptr) {
        return kIpcNotConnected;
    }
    if (strcmp(activity, connection->last_activity) == 0) {
        return kIpcUnchanged;
    }
    // Held while the last update is recent: the client would drop this one silently. Nothing is
    // kept, since every pass forms the current text anew: the first call after the interval
    // sends the text current then, so the newest wins and the ones between are never sent. A
    // refused text waits for the interval too. Unsigned subtraction: right across the wrap.
    if (connection->published && GetTickCount() - connection->last_publish_ms < kIpcPublishIntervalMs) {
        return kIpcHeld;
    }
    // The nonce is spent as soon as the command is formed, whatever becomes of it.
    connection->nonce += 1u;
    reply[0] = '\0';

    char payload[kPublishCapacity];
    format_bounded(payload, sizeof payload,
                   "{\"cmd\":\"SET_ACTIVITY\",\"args\":{\"pid\":%lu,\"activity\":%s},\"nonce\":\"%lu\"}",
                   static_cast<unsigned long>(process_id), activity,
                   static_cast<unsigned long>(connection->nonce));
    connection->last_publish_ms = GetTickCount();
    connection->published = 1;
    IpcOutcome outcome = send_command(connection, payload, reply, capacity, connection->last_publish_ms);
    if (outcome != kIpcOk) {
        return outcome;
    }
    if (strstr(reply, "\"ERROR\"") != nullptr) {
        // Not remembered as accepted: the same text goes again once the interval has run out.
        return kIpcRefused;
    }
    copy_bounded(connection->last_activity, sizeof connection->last_activity, activity);
    return kIpcOk;
}

int ipc_set_activity(IpcConnection* connection, uint32_t process_id, const char* activity)
{
    char reply[kIpcReplyCapacity];
    IpcOutcome outcome = ipc_publish(connection, process_id, activity, reply, sizeof reply);
    switch (outcome) {
    case kIpcOk:
        connection->last_refused[0] = '\0';
        return 1;
    case kIpcUnchanged:
        return 1;
    case kIpcRefused:
        // Logged the first time only, until another text is refused or one is accepted.
        if (strcmp(activity, connection->last_refused) != 0) {
            copy_bounded(connection->last_refused, sizeof connection->last_refused, activity);
            blank_control_bytes(reply);
            log_line(reply);
        }
        return 0;
    case kIpcClosedByPeer:
        log_peer_text("Discord closed the connection: ", reply);
        return 0;
    default:
        return 0;
    }
}

IpcOutcome ipc_clear(IpcConnection* connection, uint32_t process_id, char* reply, uint32_t capacity)
{
    reply[0] = '\0';
    if (connection == nullptr || connection->pipe == INVALID_HANDLE_VALUE) {
        return kIpcNotConnected;
    }
    // Not paced: the game has ended and the clear goes at once. Should the client drop it as too
    // soon, the presence goes all the same, since the client clears it when the pipe closes.
    connection->nonce += 1u;

    char payload[kClearCapacity];
    format_bounded(payload, sizeof payload,
                   "{\"cmd\":\"SET_ACTIVITY\",\"args\":{\"pid\":%lu,\"activity\":null},\"nonce\":\"%lu\"}",
                   static_cast<unsigned long>(process_id),
                   static_cast<unsigned long>(connection->nonce));
    // The program is ending: the answer is waited for to let Discord finish, but nothing
    // depends on it, and the pipe is closed whatever happened.
    IpcOutcome outcome = send_command(connection, payload, reply, capacity, GetTickCount());
    ipc_disconnect(connection);
    return outcome;
}

void ipc_clear_activity(IpcConnection* connection, uint32_t process_id)
{
    char reply[kClearReplyCapacity];
    if (ipc_clear(connection, process_id, reply, sizeof reply) == kIpcClosedByPeer) {
        log_peer_text("Discord closed the connection: ", reply);
    }
}

IpcOutcome ipc_take_unasked_frames(IpcConnection* connection, char* reply, uint32_t capacity)
{
    // reply is written only when a frame came: the usual pass touches none of it.
    if (connection == nullptr || connection->pipe == INVALID_HANDLE_VALUE) {
        return kIpcOk;
    }
    // A peek neither blocks nor consumes anything; it fails once the peer has closed its end.
    DWORD available = 0;
    if (!PeekNamedPipe(connection->pipe, nullptr, 0, nullptr, &available, nullptr)) {
        ipc_disconnect(connection);
        return kIpcLost;
    }
    // What came since the last pass: PINGs are answered, a CLOSE ends the connection, anything
    // else is passed over; all of it within the reply time, counted from here.
    DWORD started_ms = available == 0 ? 0 : GetTickCount();
    while (available > 0) {
        uint32_t opcode = 0;
        if (!read_peer_frame(connection, &opcode, reply, capacity, started_ms)) {
            ipc_disconnect(connection);
            return kIpcLost;
        }
        if (opcode == kIpcOpcodeClose) {
            ipc_disconnect(connection);
            return kIpcClosedByPeer;
        }
        available = 0;
        if (!PeekNamedPipe(connection->pipe, nullptr, 0, nullptr, &available, nullptr)) {
            ipc_disconnect(connection);
            return kIpcLost;
        }
    }
    return kIpcOk;
}

void ipc_handle_unasked_frames(IpcConnection* connection)
{
    char frame[kIpcReplyCapacity];
    if (ipc_take_unasked_frames(connection, frame, sizeof frame) == kIpcClosedByPeer) {
        log_peer_text("Discord closed the connection: ", frame);
    }
}

// SPDX-License-Identifier: MIT
// The Discord connection: handshake, activity publishing and clearing over the IPC frames.
#pragma once

#include <stdint.h>

#include "common/limits.h"
#include "ipc/frame.h"
#include "platform/platform.h"

// The shortest time between two SET_ACTIVITY commands on a connection. The Discord client drops
// an update that comes sooner after the one before, without an error: the reply echoes it like a
// success and the presence shown stays the old one. Its advice is one update per 15 s.
const DWORD kIpcPublishIntervalMs = 15000;

// The one connection record, owned by the driver for the whole run.
struct IpcConnection {
    HANDLE pipe;                               // INVALID_HANDLE_VALUE when not connected
    char last_activity[kActivityCapacity];     // last text Discord accepted on this connection
    uint32_t nonce;                            // nonce of the last SET_ACTIVITY formed
    // For the pacing: the tick count when the last SET_ACTIVITY was written on this connection,
    // valid once published is 1. A text that changes sooner after it is held, not sent.
    DWORD last_publish_ms;
    int published;
    // The last text Discord refused on this connection, so that a refusal that persists is
    // logged once rather than at every retry; empty when there is none.
    char last_refused[kActivityCapacity];
    // How the last handshake or command ended, for a person to be told: why no answer came
    // (kIpcFaultTooLong with the announced length), and the opcode of the answer that came.
    IpcFault fault;
    uint32_t fault_length;
    uint32_t answer_opcode;
};

// What became of an exchange with the Discord client.
enum IpcOutcome {
    kIpcOk,             // READY, the activity accepted, the clear answered, nothing amiss
    kIpcUnchanged,      // the activity is the accepted one already: nothing sent
    kIpcHeld,           // the last update went less than kIpcPublishIntervalMs ago: nothing sent
    kIpcNotConnected,   // nothing to send on
    kIpcNoPipe,         // none of the pipes opened
    kIpcRefused,        // the handshake answered without READY (a CLOSE: usually an unknown
                        // application ID), or the activity answered with ERROR; reply holds it
    kIpcClosedByPeer,   // the client sent a CLOSE; reply holds it; the connection is dropped
    kIpcLost,           // a write or a read failed, or no answer in time; the connection is dropped
};

const int kIpcPipeCount = 10;

// The most a reply frame's payload takes, with its terminator: what every exchange reads an answer
// into, so that an answer too long for one is too long for all.
const uint32_t kIpcReplyCapacity = 2048;

// A connection record ready for its first connect: not connected, nothing published, its nonces
// counted on from the tick count at this moment.
void ipc_connection_init(IpcConnection* connection);

// The name of the Discord pipe of index (0 to 9), "\\.\pipe\discord-ipc-<index>".
void ipc_pipe_name(int index, char* out, uint32_t capacity);

// Closes the pipe if open and leaves the connection not connected (texts empty, nothing
// published on it); the nonce counter is kept.
void ipc_disconnect(IpcConnection* connection);

// Opens the pipe of index as a connection opens it: INVALID_HANDLE_VALUE when it does not open
// (absent, busy, access denied: GetLastError says which); nothing waits for it.
HANDLE ipc_open_pipe(int index);

// Opens the first of the pipes "\\.\pipe\discord-ipc-0" to "-9" that opens and performs the
// handshake with application_id. 1 when connected; 0 otherwise (not connected).
int ipc_connect(IpcConnection* connection, const char* application_id);

// The same connect without its log lines: kIpcOk, kIpcNoPipe, kIpcRefused or kIpcLost, with
// Discord's answer (the READY dispatch, or the refusal) in reply.
IpcOutcome ipc_connect_told(IpcConnection* connection, const char* application_id, char* reply, uint32_t capacity);

// The handshake alone, on a pipe already opened into connection->pipe: as ipc_connect_told, for a
// pipe of one's choosing. The connection is dropped unless the answer is READY.
IpcOutcome ipc_handshake(IpcConnection* connection, const char* application_id, char* reply, uint32_t capacity);

// Sends activity (a JSON object text) as the activity of process_id unless it equals the last
// accepted text, or the last SET_ACTIVITY on this connection went less than kIpcPublishIntervalMs
// ago (then nothing is sent or kept: a later call with the text current then sends it). 1 when
// it is, afterwards, the last accepted text; 0 otherwise (held, refused, or the connection lost).
int ipc_set_activity(IpcConnection* connection, uint32_t process_id, const char* activity);

// The same publish without its log lines: kIpcOk (accepted), kIpcUnchanged, kIpcHeld,
// kIpcNotConnected, kIpcRefused (reply holds the ERROR answer), kIpcClosedByPeer or kIpcLost.
IpcOutcome ipc_publish(IpcConnection* connection, uint32_t process_id, const char* activity, char* reply,
                       uint32_t capacity);

// Clears the activity of process_id (a null activity) and closes the pipe; nothing when not
// connected.
void ipc_clear_activity(IpcConnection* connection, uint32_t process_id);

// The same clear without its log lines: kIpcOk, kIpcNotConnected, kIpcClosedByPeer or kIpcLost;
// the pipe is closed in every case.
IpcOutcome ipc_clear(IpcConnection* connection, uint32_t process_id, char* reply, uint32_t capacity);

// Deals with what the Discord client did since the last call, before anything is sent: drops
// the connection when the client has closed its end of the pipe or sent a CLOSE (logged like a
// refusal), answers its PINGs, and passes over any other frame it sent unasked. Nothing when not
// connected; one peek and nothing else when nothing has come.
void ipc_handle_unasked_frames(IpcConnection* connection);

// The same without its log line: kIpcOk (still connected, or was not), kIpcClosedByPeer (reply
// holds the CLOSE) or kIpcLost.
IpcOutcome ipc_take_unasked_frames(IpcConnection* connection, char* reply, uint32_t capacity);

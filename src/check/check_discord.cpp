// SPDX-License-Identifier: MIT
// The check's Discord area: where the relay looks for the Discord client, what it finds there,
// and how Discord answers the relay's handshake.
#include <string.h>

#include "check/check_state.h"
#include "common/text.h"
#include "ipc/connection.h"
#include "ipc/frame.h"
#include "status/json_scan.h"

namespace {

const uint32_t kPipeNameCapacity = 64;
const uint32_t kAccountCapacity = 160;
const uint32_t kMostPlaces = 16;    // the places behind one pipe name (Linux has a dozen)
const uint32_t kMostFindings = 12;  // places that exist, all names together
const uint32_t kLookedCapacity = 1024;
const char kStartDiscord[] = "Start the Discord desktop app as this user, and sign in.";

struct PipeFinding {
    int index;
    char where[MAX_PATH];  // the socket's folder, or "" for a Windows pipe
    DWORD outcome;
    DWORD error;
};

struct DiscordFindings {
    PipeFinding found[kMostFindings];
    uint32_t count;       // kept in found
    uint32_t more;        // existing ones beyond those
    int first_usable;     // the index the relay would connect to; -1 when none
    char first_where[MAX_PATH];  // and the folder of its place ("" for a Windows pipe)
    int usable_indexes[kIpcPipeCount];
    uint32_t usable_count;
    char looked[kLookedCapacity];  // the folders searched, for a search that found nothing
};

void note_finding(DiscordFindings* findings, int index, const char* where, DWORD outcome, DWORD error)
{
    if (outcome == PIPE_PLACE_ACCEPTED) {
        if (findings->first_usable < 0) {
            findings->first_usable = index;
            copy_bounded(findings->first_where, sizeof findings->first_where, where);
        }
        if (findings->usable_count == 0 || findings->usable_indexes[findings->usable_count - 1] != index) {
            findings->usable_indexes[findings->usable_count++] = index;
        }
    }
    if (outcome == PIPE_PLACE_ABSENT) {
        return;
    }
    if (findings->count == kMostFindings) {
        findings->more += 1;
        return;
    }
    PipeFinding* finding = &findings->found[findings->count++];
    finding->index = index;
    copy_bounded(finding->where, sizeof finding->where, where);
    finding->outcome = outcome;
    finding->error = error;
}

// The folder of a socket's path: all before its last slash.
void folder_of(const char* path, char* out, uint32_t capacity)
{
    format_bounded(out, capacity, "%s", path);
    char* slash = strrchr(out, '/');
    if (slash != nullptr && slash != out) {
        *slash = '\0';
    }
}

// Adds a folder to the list of those searched. The places of one pipe name are in folders of
// their own (the search tries each folder once), so the list of one name's has each once.
void note_looked(DiscordFindings* findings, const char* folder)
{
    size_t used = strlen(findings->looked);
    format_bounded(findings->looked + used, kLookedCapacity - static_cast<uint32_t>(used), "%s%s",
                   used > 0 ? ", " : "", folder);
}

// What the relay finds for one index: every place that opening its name tries, in order (the
// sockets of the search behind it on Linux; the pipe itself on Windows, whose place is its name).
void find_pipe(DiscordFindings* findings, int index)
{
    char name[kPipeNameCapacity];
    ipc_pipe_name(index, name, sizeof name);
    PIPE_PLACE places[kMostPlaces];
    DWORD count = QueryPipePlaces(name, places, kMostPlaces);
    for (DWORD at = 0; at < count && at < kMostPlaces; ++at) {
        if (strcmp(places[at].where, name) == 0) {
            note_finding(findings, index, "", places[at].outcome, places[at].error);
            continue;
        }
        char folder[MAX_PATH];
        folder_of(places[at].where, folder, sizeof folder);
        if (index == 0) {
            note_looked(findings, folder);
        }
        note_finding(findings, index, folder, places[at].outcome, places[at].error);
    }
}

// What became of a place, in a few words.
void describe_outcome(const PipeFinding* finding, char* out, uint32_t capacity)
{
    static const char* const kOutcomes[] = {
        "", "accepted", "busy", "access denied (Discord run as administrator? run both alike)",
        "another user's: passed over", "not served (left by a Discord that ended)",
    };
    if (finding->outcome < sizeof kOutcomes / sizeof kOutcomes[0]) {
        format_bounded(out, capacity, "%s", kOutcomes[finding->outcome]);
        return;
    }
    char words[32];
    report_error_words(finding->error, words, sizeof words);
    format_bounded(out, capacity, "cannot be opened (%s)", words);
}

// The account Discord's READY names: its display name and its user name, or what there is.
void account_of(const char* ready, char* out, uint32_t capacity)
{
    char display[64];
    char user[64];
    display[0] = '\0';
    user[0] = '\0';
    json_find_display_text(ready, "global_name", display, sizeof display);
    json_find_display_text(ready, "username", user, sizeof user);
    if (display[0] != '\0' && user[0] != '\0' && strcmp(display, user) != 0) {
        format_bounded(out, capacity, "signed in as %s (%s)", display, user);
    } else if (user[0] != '\0' || display[0] != '\0') {
        format_bounded(out, capacity, "signed in as %s", user[0] != '\0' ? user : display);
    } else {
        format_bounded(out, capacity, "an account without a name");
    }
}

// Discord's refusal as it came: its message (and code), else the whole answer.
void describe_refusal(const char* reply, char* out, uint32_t capacity)
{
    char message[256];
    int64_t code = 0;
    if (json_find_display_text(reply, "message", message, sizeof message) && message[0] != '\0') {
        if (json_find_int64(reply, "code", &code)) {
            format_bounded(out, capacity, "\"%s\" (code %lld)", message, static_cast<long long>(code));
        } else {
            format_bounded(out, capacity, "\"%s\"", message);
        }
        return;
    }
    format_bounded(out, capacity, "%s", reply);
    blank_control_bytes(out);
}

// A handshake that gave neither READY nor a refusal, named as what it was.
void report_handshake_fault(CheckReport* report, IpcOutcome outcome, const IpcConnection* connection,
                            const char* reply)
{
    if (outcome == kIpcNoPipe) {
        report_line(report, kReportProblem, "Discord's pipe did not open for the handshake.");
        return;
    }
    if (outcome == kIpcRefused) {
        report_line(report, kReportProblem, "Discord answered the handshake without READY (opcode %lu): %s",
                    static_cast<unsigned long>(connection->answer_opcode), reply);
        return;
    }
    switch (connection->fault) {
    case kIpcFaultTimedOut:
        report_line(report, kReportProblem, "Discord did not answer the handshake in time (%lu s).",
                    static_cast<unsigned long>(kIpcReplyTimeoutMs / 1000));
        break;
    case kIpcFaultTooLong:
        report_line(report, kReportProblem,
                    "Discord's answer to the handshake was too long: %lu bytes announced, at most %lu are read.",
                    static_cast<unsigned long>(connection->fault_length),
                    static_cast<unsigned long>(kIpcReplyCapacity - 1));
        break;
    case kIpcFaultCutHeader:
        report_line(report, kReportProblem, "Discord's answer to the handshake was not a frame (fewer than 8 bytes).");
        break;
    case kIpcFaultWrite:
        report_line(report, kReportProblem, "The handshake could not be written to Discord's pipe.");
        break;
    default:
        report_line(report, kReportProblem, "Discord closed the pipe during the handshake, without an answer.");
        break;
    }
}

// A place as the report names it: the socket's index and folder, or the Windows pipe's name.
void name_place(int index, const char* where, char* out, uint32_t capacity)
{
    if (where[0] != '\0') {
        format_bounded(out, capacity, "discord-ipc-%d in %s", index, where);
    } else {
        format_bounded(out, capacity, "\\\\.\\pipe\\discord-ipc-%d", index);
    }
}

void report_places(CheckReport* report, const DiscordFindings* findings)
{
    for (uint32_t at = 0; at < findings->count; ++at) {
        const PipeFinding* finding = &findings->found[at];
        char outcome[96];
        describe_outcome(finding, outcome, sizeof outcome);
        char place[MAX_PATH + 32];
        name_place(finding->index, finding->where, place, sizeof place);
        report_line(report, kReportDetail, "%s: %s", place, outcome);
    }
    if (findings->more > 0) {
        report_line(report, kReportDetail, "and %lu more", static_cast<unsigned long>(findings->more));
    }
}

// The other Discords that answer: each named by the account it is signed in with.
void report_other_discords(CheckState* state, const DiscordFindings* findings)
{
    for (uint32_t at = 0; at < findings->usable_count; ++at) {
        int index = findings->usable_indexes[at];
        IpcConnection other;
        memset(&other, 0, sizeof other);
        other.pipe = index == findings->first_usable ? INVALID_HANDLE_VALUE : ipc_open_pipe(index);
        char reply[kIpcReplyCapacity];
        if (other.pipe == INVALID_HANDLE_VALUE || ipc_handshake(&other, state->application_id, reply, sizeof reply) != kIpcOk) {
            continue;  // the relay's own, or one that did not answer (the handshake dropped it)
        }
        ipc_disconnect(&other);
        char account[kAccountCapacity];
        account_of(reply, account, sizeof account);
        report_line(&state->report, kReportNote, "Another Discord at discord-ipc-%d: %s; the presence does not go there.",
                    index, account);
    }
}

}  // namespace

void check_discord(CheckState* state)
{
    CheckReport* report = &state->report;
    DiscordFindings findings;
    memset(&findings, 0, sizeof findings);
    findings.first_usable = -1;
    for (int index = 0; index < kIpcPipeCount; ++index) {
        find_pipe(&findings, index);
    }

    const char* looked = findings.looked[0] != '\0' ? findings.looked : "\\\\.\\pipe\\";
    if (findings.count == 0 && findings.more == 0) {
        report_line(report, kReportProblem, "Discord: not found (looked for discord-ipc-0 to -9 in %s).", looked);
        report_line(report, kReportDetail, "%s", kStartDiscord);
        return;
    }
    if (findings.first_usable < 0) {
        // Places that nothing here may use (left by a Discord that ended, another user's, one
        // refused): no Discord of this user runs.
        report_line(report, kReportProblem,
                    "Discord: not found running (looked for discord-ipc-0 to -9 in %s); only:", looked);
        report_places(report, &findings);
        report_line(report, kReportDetail, "%s", kStartDiscord);
        return;
    }
    report_line(report, kReportOk, "Discord: found, in the order the relay tries:");
    report_places(report, &findings);
    if (!state->id_valid) {
        report_line(report, kReportNote, "Discord's answer: not asked (no valid application ID).");
        return;
    }

    // The connection the relay makes: its own connect, the first pipe that opens and its answer.
    char reply[kIpcReplyCapacity];
    IpcOutcome outcome = ipc_connect_told(&state->connection, state->application_id, reply, sizeof reply);
    if (outcome == kIpcOk) {
        state->discord_ready = 1;
        char account[kAccountCapacity];
        account_of(reply, account, sizeof account);
        char place[MAX_PATH + 32];
        name_place(findings.first_usable, findings.first_where, place, sizeof place);
        report_line(report, kReportOk, "Discord answered READY at %s: %s. The presence goes there.", place, account);
        report_other_discords(state, &findings);
        return;
    }
    if (outcome == kIpcRefused && state->connection.answer_opcode == kIpcOpcodeClose) {
        char refusal[kIpcReplyCapacity];
        describe_refusal(reply, refusal, sizeof refusal);
        report_line(report, kReportProblem, "Discord refused the handshake: %s.", refusal);
        if (strstr(refusal, "Invalid Client ID") != nullptr) {
            report_line(report, kReportDetail, "Use your application's ID from the Discord Developer Portal, not a user ID.");
        }
        return;
    }
    report_handshake_fault(report, outcome, &state->connection, reply);
    report_line(report, kReportDetail, "Restart Discord.");
}

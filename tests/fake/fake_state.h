// SPDX-License-Identifier: MIT
// The fake platform's machine: the state that its parts (core, files, processes, pipes) share.
// Only the fake's own sources include this; tests use fake_platform.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake/fake_platform.h"

namespace fake {
namespace detail {

// Handles encode their kind above bit 16 and their slot + 1 below, so that no handle is ever
// null or INVALID_HANDLE_VALUE. Slots are never reused before reset(), so a second close of the
// same handle is caught.
enum HandleKind : uintptr_t {
    kind_file = 1,
    kind_pipe = 2,
    kind_process = 3,
    kind_snapshot = 4,
    kind_started = 5,         // a program started by CreateProcessW
    kind_started_thread = 6,  // its first thread
    kind_std_output = 7,      // the standard output (one slot, 0)
    kind_console = 8,         // CONOUT$ of the console attached to (one slot, 0)
    kind_event = 9,           // an event of CreateEventW
    kind_claim = 10,          // a folder claim of ClaimFolder
};

struct FileSlot {
    bool open = false;
    std::string path;
    DWORD access = 0;
    uint64_t position = 0;
};

struct PipeSlot {
    bool open = false;
    int index = 0;
    int connection = 0;  // the peer's connection count when this handle was opened
};

struct ProcessSlot {
    bool open = false;
    size_t process = 0;  // index into Machine::processes
};

struct EventSlot {
    bool open = false;
    bool set = false;
};

struct ClaimSlot {
    bool open = false;
    std::string identity;  // the claimed folder's identity (see set_folder_identity)
};

// A console control event raised at a virtual time (raise_console_event_at).
struct ConsoleEvent {
    uint64_t at_ms = 0;
    DWORD ctrl_type = 0;
};

struct SnapshotEntry {
    DWORD pid = 0;
    std::string exe_name;
};

struct SnapshotSlot {
    bool open = false;
    std::vector<SnapshotEntry> entries;
    size_t next = 0;
};

struct Process {
    DWORD pid = 0;
    std::string exe_name;
    bool ended = false;
    bool openable = true;
    int waits_before_end = -1;  // -1: runs until end_process
    uint64_t starts_at_ms = 0;  // shown and openable from this virtual time on
    bool end_scheduled = false; // end_process_at: it ends at end_at_ms of the virtual clock
    uint64_t end_at_ms = 0;
    uint64_t listed_after_end_ms = 0;  // keep_listed_after_end: still shown and openable after
                                       // its end, for this long
    bool execs = false;         // exec_process_at: shown as exec_name from exec_at_ms on
    uint64_t exec_at_ms = 0;
    std::string exec_name;
};

// A program started by CreateProcessW, and which of its two handles are still open.
struct StartedProgram {
    Program script;
    std::string command_line;
    uint64_t started_at_ms = 0;
    bool process_open = true;
    bool thread_open = true;
};

struct Machine {
    std::vector<Call> calls;
    bool recording = true;
    Call unrecorded;  // what record() hands out while recording is off
    DWORD last_error = ERROR_SUCCESS;

    // Clocks: virtual time since reset, and each clock's value with the time it was set at.
    uint64_t elapsed_ms = 0;
    DWORD tick_base = 0;
    uint64_t tick_set_at_ms = 0;
    int64_t unix_base_ms = 0;
    uint64_t unix_set_at_ms = 0;
    SYSTEMTIME local_base = {};
    uint64_t local_set_at_ms = 0;
    std::function<void(uint64_t)> sleep_hook;

    // Files and folders.
    std::u16string module_path;  // units as the system keeps them
    std::set<std::string> folders;
    std::map<std::string, std::string> files;
    std::map<std::string, FileFaults> faults;
    bool fail_create_directory = false;

    // Processes.
    std::vector<Process> processes;
    int snapshot_failures = 0;
    bool fail_waits = false;
    // The process start mark: told or not, and the times of the threads started (start_thread_at).
    bool start_mark_told = false;
    std::vector<uint64_t> thread_starts_ms;

    // Programs to start: each CreateProcessW takes the first script left.
    std::vector<Program> program_scripts;
    std::vector<StartedProgram> started;

    // Pipes.
    std::array<PipePeer, 10> peers;
    std::function<void(int, const std::string&)> pipe_write_hook;

    // Standard output and consoles.
    StdOutput std_output_kind = StdOutput::none;
    bool console_attached = false;
    bool console_open = false;
    std::string std_output;
    std::string console_output;
    DWORD current_process_id = 777;

    // Events, the console control handlers and the events raised for them.
    std::vector<PHANDLER_ROUTINE> console_handlers;
    std::vector<ConsoleEvent> console_events;  // not yet raised, in the order of their times

    // Folder claims: the identity of each folder path (the path itself unless staged), and the
    // holder of each identity's claim.
    std::map<std::string, std::string> folder_identities;
    std::map<std::string, FOLDER_CLAIM> claims;
    DWORD claim_error = ERROR_SUCCESS;

    // Places behind the Discord pipe names (QueryPipePlaces), by index.
    std::array<std::vector<PIPE_PLACE>, 10> pipe_places;

    // What starts at logon, and the logon start calls that fail, by name.
    LogonStart logon_start;
    std::map<std::string, DWORD> logon_start_errors;

    // Open handles, by kind.
    std::vector<FileSlot> file_slots;
    std::vector<PipeSlot> pipe_slots;
    std::vector<ProcessSlot> process_slots;
    std::vector<SnapshotSlot> snapshot_slots;
    std::vector<EventSlot> event_slots;
    std::vector<ClaimSlot> claim_slots;
};

Machine& machine();

// Records a call and returns it for its arguments to be filled in.
Call& record(const char* name);

// Moves the virtual clock on by milliseconds, raises the console events due by then and runs the
// sleep hook, as every Sleep does.
void pass_time(uint64_t milliseconds);

// Raises the console control events due by the virtual time now: each is handed to the handlers,
// the one added last first, until one takes it.
void raise_due_console_events();
// The time of the next console event not yet raised; UINT64_MAX when there is none.
uint64_t next_console_event_ms();
// 1 when handle is an open event and set (for waits); -1 when it is no open event.
int event_state(HANDLE handle);
// WaitForSingleObject on an event: the wait for any of several handles, with one.
DWORD wait_any(DWORD count, const HANDLE* handles, DWORD milliseconds);

// Sets the error that GetLastError reports, for a call that fails.
void fail_with(DWORD error);

HANDLE make_handle(HandleKind kind, size_t slot);
// The slot of handle if it is of kind and open; -1 otherwise.
long open_slot(HANDLE handle, HandleKind kind);

// Per-kind parts of the Win32 calls that take any handle.
bool is_pipe_name(const char* path);
HANDLE open_pipe(const char* path);
BOOL read_pipe(size_t slot, void* buffer, DWORD size, DWORD* bytes_read);
BOOL write_pipe(size_t slot, const void* buffer, DWORD size, DWORD* bytes_written);
void close_pipe(size_t slot);
std::string pipe_name(int index);

// True while process (an entry of the table) has started and not ended.
bool process_runs(const Process& process);
// Shown by snapshots: running, or ended and kept listed for a while (keep_listed_after_end).
bool process_listed(const Process& process);
// WaitForSingleObject on a started program's handle.
DWORD wait_started(size_t slot, DWORD milliseconds);

// WriteFile on the standard output or the console: 1 when handle is one of them (result set).
bool write_output(HANDLE handle, const void* buffer, DWORD size, DWORD* bytes_written, BOOL* result);
// CloseHandle of one of them: 1 when handle is one.
bool close_output(HANDLE handle);
// CreateFileA of "CONOUT$".
HANDLE open_console(void);

BOOL read_file_slot(size_t slot, void* buffer, DWORD size, DWORD* bytes_read);
BOOL write_file_slot(size_t slot, const void* buffer, DWORD size, DWORD* bytes_written);

// The machine's files and folders after reset().
void reset_files();

// UTF-8 to UTF-16 and back as Windows converts: strict, ill-formed text fails (false); else it
// becomes U+FFFD.
bool utf8_to_units(const char* text, size_t count, bool strict, std::u16string* units);
bool units_to_utf8(const WCHAR* units, size_t count, bool strict, std::string* text);
// A wide name (terminated), unit for unit.
std::u16string units_of(LPCWSTR name);
// A wide name that a call was given, in UTF-8, as the fake keeps names; a name that is not valid
// UTF-16 fails the test, as the system never forms one.
std::string name_as_utf8(const char* call, LPCWSTR name);

}  // namespace detail
}  // namespace fake

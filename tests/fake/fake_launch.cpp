// SPDX-License-Identifier: MIT
// The fake platform's started programs: CreateProcessW by script, waits that advance the virtual
// clock up to a program's end, its exit code, and the game it may start.
#include <gtest/gtest.h>

#include "fake/fake_state.h"

namespace fake {
namespace detail {

namespace {

// A program counts as ended from started_at_ms + runs_ms on.
uint64_t end_of(const StartedProgram& program)
{
    return program.started_at_ms + program.script.runs_ms;
}

}  // namespace

// Three outcomes: already ended returns at once; ending within the timeout, or any INFINITE wait,
// jumps the clock to the end; otherwise the full timeout passes and WAIT_TIMEOUT returns.
DWORD wait_started(size_t slot, DWORD milliseconds)
{
    Machine& m = machine();
    uint64_t end_ms = end_of(m.started[slot]);
    if (end_ms <= m.elapsed_ms) {
        return WAIT_OBJECT_0;
    }
    if (milliseconds == INFINITE || end_ms <= m.elapsed_ms + milliseconds) {
        // The jump sets elapsed_ms directly, not through pass_time, so no console event or sleep
        // hook fires on the way: started at 1000 for 500 ms, a 300 ms wait at 1200 ends at 1500.
        m.elapsed_ms = end_ms;
        return WAIT_OBJECT_0;
    }
    // A 100 ms wait at 1200 on that same program times out and leaves the clock at 1300.
    pass_time(milliseconds);  // as a Sleep of it, hooks included
    return WAIT_TIMEOUT;
}

}  // namespace detail

using namespace detail;

// Scripts form a queue; each CreateProcessW takes the oldest.
void script_program(const Program& program)
{
    machine().program_scripts.push_back(program);
}

// In start order, including programs whose handles are closed.
std::vector<std::string> started_command_lines()
{
    std::vector<std::string> lines;
    for (const StartedProgram& program : machine().started) {
        lines.push_back(program.command_line);
    }
    return lines;
}

}  // namespace fake

using namespace fake;
using namespace fake::detail;

extern "C" {

BOOL WINAPI CreateProcessW(LPCWSTR application_name, LPWSTR command_line,
                           LPSECURITY_ATTRIBUTES process_attributes,
                           LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                           DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                           LPSTARTUPINFOW startup_info,
                           LPPROCESS_INFORMATION process_information)
{
    Machine& m = machine();
    Call& call = record("CreateProcessW");
    if (command_line != nullptr) {
        call.wide = units_of(command_line);
        call.path = name_as_utf8("CreateProcessW", command_line);
    }
    call.access = static_cast<DWORD>(inherit_handles);
    call.flags = creation_flags;
    (void)process_attributes;
    (void)thread_attributes;
    // The system starts a program from its command line alone, in its own environment and
    // folder; the fake supports nothing else.
    if (application_name != nullptr || environment != nullptr || current_directory != nullptr ||
        command_line == nullptr || startup_info == nullptr || process_information == nullptr ||
        startup_info->cb != sizeof(STARTUPINFOW)) {
        ADD_FAILURE() << "CreateProcessW with arguments the fake does not support";
        fail_with(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Checked after the argument test, so a call with unsupported arguments leaves the queue
    // untouched.
    if (m.program_scripts.empty()) {
        ADD_FAILURE() << "CreateProcessW without a scripted program (fake::script_program)";
        fail_with(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    Program script = m.program_scripts.front();
    m.program_scripts.erase(m.program_scripts.begin());
    // A script with a start_error has already been taken off the queue.
    if (script.start_error != ERROR_SUCCESS) {
        fail_with(script.start_error);
        return FALSE;
    }
    StartedProgram program;
    program.script = script;
    program.command_line = call.path;
    program.started_at_ms = m.elapsed_ms;
    m.started.push_back(program);
    // A game_pid schedules that process to appear game_after_ms after the start; waits_before_end
    // goes on the last entry of processes.
    if (script.game_pid != 0) {
        add_process_at(m.elapsed_ms + script.game_after_ms, script.game_pid, script.game_exe);
        m.processes.back().waits_before_end = script.game_waits;
    }
    size_t slot = m.started.size() - 1;
    // Both handles carry the same slot under different kinds; the thread id is the pid plus one.
    process_information->hProcess = make_handle(kind_started, slot);
    process_information->hThread = make_handle(kind_started_thread, slot);
    process_information->dwProcessId = script.pid;
    process_information->dwThreadId = script.pid + 1;
    call.handle = process_information->hProcess;
    return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code)
{
    Machine& m = machine();
    record("GetExitCodeProcess").handle = process;
    // Only handles from CreateProcessW give an exit code.
    long slot = open_slot(process, kind_started);
    if (slot < 0) {
        // A process opened for waiting only (SYNCHRONIZE) may not be asked.
        fail_with(open_slot(process, kind_process) >= 0 ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // STILL_ACTIVE until the scripted run time has passed; asking does not advance the clock.
    const StartedProgram& program = m.started[static_cast<size_t>(slot)];
    *exit_code = end_of(program) <= m.elapsed_ms ? program.script.exit_code : STILL_ACTIVE;
    return TRUE;
}

}  // extern "C"

// SPDX-License-Identifier: MIT
// The fake platform's events and console control events: CreateEventW, SetEvent,
// SetConsoleCtrlHandler, and the events a test raises at a virtual time.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake/fake_state.h"

namespace fake {
namespace detail {

// Takes due events from the front of the time-ordered queue one at a time and offers each to the
// handlers, newest first, stopping at the first that returns TRUE.
void raise_due_console_events()
{
    Machine& m = machine();
    while (!m.console_events.empty() && m.console_events.front().at_ms <= m.elapsed_ms) {
        DWORD ctrl_type = m.console_events.front().ctrl_type;
        // The event is removed before any handler runs, so a handler that sleeps, and so re-enters
        // this function, cannot raise it twice.
        m.console_events.erase(m.console_events.begin());
        // A copy: a handler may add another.
        std::vector<PHANDLER_ROUTINE> handlers = m.console_handlers;
        for (size_t index = handlers.size(); index > 0; --index) {
            if (handlers[index - 1](ctrl_type)) {
                break;
            }
        }
    }
}

// UINT64_MAX stands for an empty queue.
uint64_t next_console_event_ms()
{
    const Machine& m = machine();
    return m.console_events.empty() ? UINT64_MAX : m.console_events.front().at_ms;
}

// 1 for a set event, 0 for one not set, -1 when the handle is not an open event.
int event_state(HANDLE handle)
{
    long slot = open_slot(handle, kind_event);
    if (slot < 0) {
        return -1;
    }
    return machine().event_slots[static_cast<size_t>(slot)].set ? 1 : 0;
}

}  // namespace detail

using namespace detail;

// upper_bound keeps the queue sorted and puts an event after any already queued for the same time:
// with events at 100 and 200, another at 100 goes between them, after the first.
void raise_console_event_at(uint64_t at_ms, DWORD ctrl_type)
{
    Machine& m = machine();
    ConsoleEvent raised;
    raised.at_ms = at_ms;
    raised.ctrl_type = ctrl_type;
    auto later = std::upper_bound(m.console_events.begin(), m.console_events.end(), raised,
                                  [](const ConsoleEvent& a, const ConsoleEvent& b) { return a.at_ms < b.at_ms; });
    m.console_events.insert(later, raised);
}

size_t console_handler_count()
{
    return machine().console_handlers.size();
}

}  // namespace fake

using namespace fake;
using namespace fake::detail;

extern "C" {

// Only unnamed manual-reset events without attributes are made; the call's access field records
// manual_reset as 1 or 0.
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES event_attributes, BOOL manual_reset, BOOL initial_state,
                           LPCWSTR name)
{
    Machine& m = machine();
    Call& call = record("CreateEventW");
    call.access = manual_reset ? 1u : 0u;
    if (event_attributes != nullptr || name != nullptr || !manual_reset) {
        ADD_FAILURE() << "CreateEventW: the fake makes unnamed manual-reset events only";
        fail_with(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    EventSlot slot;
    slot.open = true;
    slot.set = initial_state != FALSE;
    // Slots are only appended, so each event gets a handle no earlier event had.
    m.event_slots.push_back(slot);
    HANDLE handle = make_handle(kind_event, m.event_slots.size() - 1);
    call.handle = handle;
    return handle;
}

BOOL WINAPI SetEvent(HANDLE event)
{
    // Not recorded: it is called from a console handler, in the middle of another call.
    long slot = open_slot(event, kind_event);
    if (slot < 0) {
        fail_with(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Setting an already set event leaves it set.
    machine().event_slots[static_cast<size_t>(slot)].set = true;
    return TRUE;
}

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    record("SetConsoleCtrlHandler");
    // Handlers are only ever added, and a handler added twice is listed twice.
    if (handler == nullptr || !add) {
        ADD_FAILURE() << "SetConsoleCtrlHandler: the fake only adds handlers";
        fail_with(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    machine().console_handlers.push_back(handler);
    return TRUE;
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds)
{
    Call& call = record("WaitForMultipleObjects");
    call.size = milliseconds;
    call.handle = count > 0 && handles != nullptr ? handles[0] : nullptr;
    // wait_all is rejected like a zero or oversized count or a null array; the timeout and first
    // handle are already recorded by then.
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || wait_all) {
        fail_with(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return wait_any(count, handles, milliseconds);
}

}  // extern "C"

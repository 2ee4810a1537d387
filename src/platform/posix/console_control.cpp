// SPDX-License-Identifier: MIT
// SetConsoleCtrlHandler over the signals that ask a program to end: SIGINT, SIGHUP and SIGTERM.
//
// Windows tells a console program that it is asked to end (Ctrl+C, its console closing, a
// logoff, a shutdown) by calling its handlers on a thread of their own. Here the same is told by
// signals, and the handlers are called in the signal's handler: they may do only what is safe
// there, which is what the system's handler does (it notes the event and sets an event object).
// When no handler takes the signal, it has its own action, as Windows ends a program whose
// handlers all decline.
#include <errno.h>
#include <signal.h>
#include <string.h>

#include "platform/posix/posix_internal.h"

namespace {

struct StopSignal {
    int signal_number;
    DWORD ctrl_type;
};

// SIGHUP says the terminal closed, as CTRL_CLOSE_EVENT says the console did; SIGTERM is how a
// session's end (a logoff, a shutdown) and a service manager ask a program to end.
const StopSignal kStopSignals[] = {
    {SIGINT, CTRL_C_EVENT},
    {SIGHUP, CTRL_CLOSE_EVENT},
    {SIGTERM, CTRL_SHUTDOWN_EVENT},
};

const int kMostHandlers = 4;
// Written by the main line only, each entry before the count that makes it seen: both volatile,
// so that the compiler keeps the two stores in that order.
PHANDLER_ROUTINE volatile g_handlers[kMostHandlers];
volatile sig_atomic_t g_handler_count = 0;

void posix_console_signal(int signal_number)
{
    int saved_errno = errno;
    DWORD ctrl_type = CTRL_C_EVENT;
    for (const StopSignal& stop : kStopSignals) {
        if (stop.signal_number == signal_number) {
            // cppcheck-suppress useStlAlgorithm
            ctrl_type = stop.ctrl_type;
        }
    }
    // The handler added last is asked first, as on Windows.
    bool handled = false;
    for (int index = (int)g_handler_count - 1; index >= 0 && !handled; --index) {
        handled = g_handlers[index](ctrl_type) != FALSE;
    }
    if (!handled) {
        signal(signal_number, SIG_DFL);
        raise(signal_number);
    }
    errno = saved_errno;
}

// A signal that the program was started with ignored stays ignored: whoever started it chose so
// (nohup leaves SIGHUP ignored, so that the program outlives its terminal). The others are
// unblocked, should the program have been started with them blocked.
void posix_install_stop_signals(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = posix_console_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const StopSignal& stop : kStopSignals) {
        sigaddset(&action.sa_mask, stop.signal_number);
    }
    sigset_t taken;
    sigemptyset(&taken);
    for (const StopSignal& stop : kStopSignals) {
        struct sigaction before;
        if (sigaction(stop.signal_number, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) {
            continue;
        }
        if (sigaction(stop.signal_number, &action, nullptr) == 0) {
            sigaddset(&taken, stop.signal_number);
        }
    }
    sigprocmask(SIG_UNBLOCK, &taken, nullptr);
}

}  // namespace

// Only adding a handler is supported (not removing one, nor a null handler, which on Windows
// makes the program ignore Ctrl+C), and at most a few.
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    if (handler == nullptr || !add) {
        posix_set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (g_handler_count == kMostHandlers) {
        posix_set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    g_handlers[g_handler_count] = handler;
    g_handler_count = g_handler_count + 1;
    if (g_handler_count == 1) {
        posix_install_stop_signals();
    }
    return TRUE;
}

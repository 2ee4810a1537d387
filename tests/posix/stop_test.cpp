// SPDX-License-Identifier: MIT
// What the stay's stop is made of in the POSIX layer: events (CreateEventW, SetEvent), the wait
// for any of a process and an event (WaitForMultipleObjects), and SetConsoleCtrlHandler over
// SIGINT, SIGHUP and SIGTERM. A handler cannot be taken back, so those tests run in children.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "posix_test_support.h"

namespace {

using posix_test::Child;

// A safety limit for waits on what has been told to happen, not a measured time.
const DWORD kSafetyWaitMs = 30000;

TEST(PosixEvent, AManualResetEventStaysSetForEveryWait)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 20));
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(SetEvent(event));
    for (int wait = 0; wait < 3; ++wait) {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, kSafetyWaitMs));
    }
    EXPECT_TRUE(CloseHandle(event));

    HANDLE set = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(set, 0)) << "made set";
    CloseHandle(set);

    // Only what the system uses: no auto-reset event, no name.
    const WCHAR name[] = {'e', 0};
    EXPECT_EQ(nullptr, CreateEventW(nullptr, FALSE, FALSE, nullptr));
    EXPECT_EQ(nullptr, CreateEventW(nullptr, TRUE, FALSE, name));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST(PosixWaitForMultipleObjects, TellsTheFirstSignalledOfAProcessAndAnEvent)
{
    Child game("Kel_Nordvale.exe");
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(game.pid()));
    ASSERT_NE(nullptr, process);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, event);
    HANDLE both[2] = {process, event};

    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, FALSE, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, FALSE, 30));
    SetEvent(event);
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, kSafetyWaitMs));
    game.end_input();
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, kSafetyWaitMs));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, both, FALSE, kSafetyWaitMs)) << "the first of the two";

    // What it does not take: a wait for all, no handles, too many, a handle of another kind.
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, both, TRUE, 0));
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(0, both, FALSE, 0));
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, both, FALSE, 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    HANDLE other[2] = {event, snapshot};
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, other, FALSE, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    CloseHandle(snapshot);
    CloseHandle(event);
    CloseHandle(process);
    game.reap();
}

// In a child: a handler that notes the control event and sets an event, as the stay's does;
// the child waits on the event and exits with the number of the first control event it was told
// (99 when the wait timed out). ignored_at_start: the signal the child was started with ignored.
pid_t start_stoppable(int ignored_at_start, int ready_fd)
{
    pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    static HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    static volatile DWORD told = 99;
    if (ignored_at_start != 0) {
        signal(ignored_at_start, SIG_IGN);
    }
    PHANDLER_ROUTINE handler = [](DWORD ctrl_type) -> BOOL {
        if (told == 99) {
            told = ctrl_type;
        }
        SetEvent(stop);
        return TRUE;
    };
    SetConsoleCtrlHandler(handler, TRUE);
    (void)!write(ready_fd, "r", 1);
    DWORD woken = WaitForSingleObject(stop, kSafetyWaitMs);
    _exit(woken == WAIT_OBJECT_0 ? static_cast<int>(told) : 99);
}

TEST(PosixConsoleControl, EachStopSignalIsItsControlEventUnlessItWasIgnoredAtStart)
{
    struct Case {
        int signal_number;
        int ignored_at_start;
        int exit_status;
    } cases[] = {
        {SIGINT, 0, static_cast<int>(CTRL_C_EVENT)},
        {SIGHUP, 0, static_cast<int>(CTRL_CLOSE_EVENT)},
        {SIGTERM, 0, static_cast<int>(CTRL_SHUTDOWN_EVENT)},
        // As nohup leaves it: it does not stop the program; the SIGTERM sent after it does.
        {SIGHUP, SIGHUP, static_cast<int>(CTRL_SHUTDOWN_EVENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal_number));
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        pid_t child = start_stoppable(c.ignored_at_start, ready[1]);
        char letter = 0;
        ASSERT_EQ(1, read(ready[0], &letter, 1));
        close(ready[0]);
        close(ready[1]);
        kill(child, c.signal_number);
        if (c.ignored_at_start != 0) {
            kill(child, SIGTERM);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(c.exit_status, WEXITSTATUS(status));
    }
}

TEST(PosixConsoleControl, ASignalNoHandlerTakesHasItsOwnAction)
{
    pid_t child = fork();
    if (child == 0) {
        SetConsoleCtrlHandler([](DWORD) -> BOOL { return FALSE; }, TRUE);
        raise(SIGTERM);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
    EXPECT_FALSE(SetConsoleCtrlHandler(nullptr, TRUE)) << "ignoring Ctrl+C is not supported";
}

}  // namespace

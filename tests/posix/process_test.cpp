// SPDX-License-Identifier: MIT
// The process list and process waits of the POSIX layer, with real child processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/platform.h"
#include "posix_test_support.h"

namespace {

using posix_test::Child;

// A safety limit for waits on a child that has been told to end, not a measured time.
const DWORD kSafetyWaitMs = 30000;

// The outcome of one full walk of a fresh snapshot, from Process32First until Process32Next
// returns FALSE.
struct Walk {
    bool found = false;
    std::string name;        // the entry's szExeFile for the pid looked for
    std::set<DWORD> pids;    // every pid listed
    // Set when a pid is inserted into pids a second time.
    bool duplicate = false;
    DWORD end_error = 0;     // GetLastError after the walk's last call
};

// Takes its own snapshot and walks all of it; the checks inside it count as failures of the
// calling test.
Walk walk_for(DWORD pid)
{
    Walk walk;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_NE(INVALID_HANDLE_VALUE, snapshot);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return walk;
    }
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        // Each entry must come back with the dwSize the caller set.
        EXPECT_EQ(sizeof entry, entry.dwSize);
        walk.duplicate |= !walk.pids.insert(entry.th32ProcessID).second;
        if (entry.th32ProcessID == pid) {
            walk.found = true;
            walk.name = entry.szExeFile;
        }
    }
    // Read straight after the call that ended the walk, before CloseHandle can set its own error.
    walk.end_error = GetLastError();
    CloseHandle(snapshot);
    return walk;
}

std::string own_command_name()
{
    std::string comm = posix_test::read_text("/proc/self/comm");
    // /proc/self/comm ends in a newline, which the list's names do not have.
    if (!comm.empty() && comm.back() == '\n') {
        comm.pop_back();
    }
    return comm;
}

TEST(PosixProcessList, GameIsFoundByTheFileNameOfItsFirstArgument)
{
    const char* first_arguments[] = {
        "Kel_Nordvale.exe",
        "C:\\Games\\Kel\\Kel_Nordvale.exe",
        "/opt/games/kel/Kel_Nordvale.exe",
    };
    for (const char* first_argument : first_arguments) {
        SCOPED_TRACE(first_argument);
        // Each first argument gives cat a different argv[0]: a bare file name, a Windows path with
        // backslashes and a Linux path with slashes. The list must show only the part after the
        // last separator.
        Child game(first_argument);
        ASSERT_GT(game.pid(), 0);
        // The child may still be between fork and exec for a moment: look until it shows its
        // new first argument (bounded, as a safety limit).
        Walk walk;
        // At most 500 tries of 10 ms, about 5 seconds.
        for (int attempt = 0; attempt < 500; ++attempt) {
            walk = walk_for((DWORD)game.pid());
            if (walk.found && walk.name == "Kel_Nordvale.exe") {
                break;
            }
            Sleep(10);
        }
        EXPECT_TRUE(walk.found);
        // Compared without case, so the check also passes if the loop ran out without the exact
        // match.
        EXPECT_EQ(0, strcasecmp("Kel_Nordvale.exe", walk.name.c_str())) << walk.name;
    }
}

TEST(PosixProcessList, WalkListsEveryProcessOnceAndEndsWithNoMoreFiles)
{
    Walk walk = walk_for((DWORD)getpid());
    EXPECT_TRUE(walk.found);
    // The test program's own file name, as the walk reports it for this process.
    EXPECT_EQ("brightrelay_posix_tests", walk.name);
    EXPECT_FALSE(walk.duplicate);
    EXPECT_EQ(ERROR_NO_MORE_FILES, walk.end_error);
}

TEST(PosixProcessList, FirstStartsTheWalkOverAgain)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, snapshot);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    ASSERT_TRUE(Process32First(snapshot, &entry));
    DWORD first = entry.th32ProcessID;
    // Runs to the end of the list; the next call checks that the end holds.
    while (Process32Next(snapshot, &entry)) {
    }
    EXPECT_FALSE(Process32Next(snapshot, &entry)) << "the end stays the end";
    ASSERT_TRUE(Process32First(snapshot, &entry));
    EXPECT_EQ(first, entry.th32ProcessID);
    ASSERT_TRUE(Process32Next(snapshot, &entry));
    EXPECT_NE(first, entry.th32ProcessID);
    CloseHandle(snapshot);
}

// A walk keeps the names it saw for the next; a process that changes its name in place (a program
// under wine renames itself, a script execs the game) does so while it is young, when its name
// is read at every walk.
TEST(PosixProcessList, AYoungProcessThatExecsIsSeenUnderItsNewName)
{
    // go keeps the child from exec until the first walk is done, so that walk sees it under this
    // program's name. input stays open in this process, so cat waits on it instead of ending.
    int go[2];
    int input[2];
    ASSERT_EQ(0, pipe(go));
    ASSERT_EQ(0, pipe(input));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char letter = 0;
        close(go[1]);
        close(input[1]);
        (void)!read(go[0], &letter, 1);
        dup2(input[0], 0);
        char* const argv[] = {const_cast<char*>("C:\\Games\\Kel\\Kel_Nordvale.exe"), nullptr};
        execv("/bin/cat", argv);  // reads its input, which stays open, until it is killed
        _exit(127);
    }
    close(go[0]);
    close(input[0]);
    // Walked before the child is let go, so this walk records the child's pre-exec name.
    Walk before = walk_for((DWORD)pid);
    EXPECT_TRUE(before.found);
    EXPECT_EQ("brightrelay_posix_tests", before.name);
    ASSERT_EQ(1, write(go[1], "x", 1));
    close(go[1]);
    Walk after;
    // Each new walk may pick up the name the child got from exec; at most 500 tries of 10 ms.
    for (int attempt = 0; attempt < 500 && after.name != "Kel_Nordvale.exe"; ++attempt) {
        Sleep(10);
        after = walk_for((DWORD)pid);
    }
    EXPECT_EQ("Kel_Nordvale.exe", after.name);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // The last write end of cat's input, closed only once the child is gone.
    close(input[1]);
}

// Two snapshots walked by turns each list every process once: the listing read ahead for one is
// handed back when the other is walked.
TEST(PosixProcessList, SnapshotsWalkedByTurnsEachListEveryProcessOnce)
{
    HANDLE snapshots[2] = {CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0),
                           CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
    ASSERT_NE(INVALID_HANDLE_VALUE, snapshots[0]);
    ASSERT_NE(INVALID_HANDLE_VALUE, snapshots[1]);
    std::set<DWORD> pids[2];
    bool duplicate = false;
    bool more[2] = {true, true};
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    // Turns alternate between the snapshots. Turns 0 and 1 start them with Process32First; from
    // turn 2 on, even turns take Process32Next on snapshot 0 and odd turns on snapshot 1. A
    // snapshot whose walk has ended is skipped.
    for (int turn = 0; more[0] || more[1]; ++turn) {
        int at = turn % 2;
        if (!more[at]) {
            continue;
        }
        more[at] = (turn < 2 ? Process32First(snapshots[at], &entry) : Process32Next(snapshots[at], &entry)) != FALSE;
        if (more[at]) {
            duplicate |= !pids[at].insert(entry.th32ProcessID).second;
        }
    }
    EXPECT_FALSE(duplicate);
    EXPECT_EQ(1u, pids[0].count((DWORD)getpid()));
    EXPECT_EQ(1u, pids[1].count((DWORD)getpid()));
    EXPECT_GT(pids[0].size(), 1u);
    EXPECT_EQ(pids[0].size(), pids[1].size());
    CloseHandle(snapshots[0]);
    CloseHandle(snapshots[1]);
}

TEST(PosixProcessList, ZombieWithoutArgumentsIsListedByItsCommandName)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        _exit(0);
    }
    // The wait succeeds on the unreaped zombie, so the walk below surely finds the child with no
    // arguments left to read.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)pid);
    ASSERT_NE(nullptr, process);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, kSafetyWaitMs));
    CloseHandle(process);

    Walk walk = walk_for((DWORD)pid);
    EXPECT_TRUE(walk.found);
    // A forked child keeps its parent's command name, so it must match this program's.
    EXPECT_EQ(own_command_name(), walk.name);
    int status = 0;
    // Reaps the zombie the test left for the walk.
    waitpid(pid, &status, 0);
}

TEST(PosixProcessList, BadSnapshotCallsFail)
{
    // 0x8 asks for modules, which the layer does not list.
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateToolhelp32Snapshot(0x8u /* modules */, 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, snapshot);
    PROCESSENTRY32 entry = {};
    // One byte short of the entry's size.
    entry.dwSize = sizeof entry - 1;
    EXPECT_FALSE(Process32First(snapshot, &entry));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    CloseHandle(snapshot);

    entry.dwSize = sizeof entry;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)getpid());
    ASSERT_NE(nullptr, process);
    EXPECT_FALSE(Process32First(process, &entry)) << "a process is not a snapshot";
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    CloseHandle(process);
}

TEST(PosixProcessWait, ExitIsSeenAlsoWhileAZombieAndAfterReaping)
{
    Child game("Kel_Nordvale.exe");
    ASSERT_GT(game.pid(), 0);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)game.pid());
    ASSERT_NE(nullptr, process);
    ASSERT_NE(INVALID_HANDLE_VALUE, process);
    // The child still runs: cat reads its input, which is still open.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(process, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(process, 30));

    // Closes cat's input; cat reads end of file and exits, and stays a zombie until reap().
    game.end_input();
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, kSafetyWaitMs));
    // Confirms the child is a zombie, so the next wait is tested against the unreaped state.
    ASSERT_TRUE(game.has_exited_unreaped());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 0)) << "a zombie has ended";
    game.reap();
    // The handle still reports the end after the pid has been reaped.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 0));
    EXPECT_TRUE(CloseHandle(process));
}

TEST(PosixProcessWait, InfiniteWaitReturnsWhenTheProcessEnds)
{
    Child game("Kel_Nordvale.exe");
    ASSERT_GT(game.pid(), 0);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)game.pid());
    ASSERT_NE(nullptr, process);
    game.end_input();
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, INFINITE));
    CloseHandle(process);
}

TEST(PosixProcessWait, OpenOfNoProcessGivesNull)
{
    // Zero, a large pid and the value -8 turned into a DWORD, each of which must give null.
    const DWORD pids[] = {0u, 0x3FFFFFF0u, 4294967288u /* "--pid -8" */};
    for (DWORD pid : pids) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(nullptr, OpenProcess(SYNCHRONIZE, FALSE, pid));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    }
}

TEST(PosixProcessWait, WaitOnABadHandleFails)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, snapshot);
    // Closed last, so that no descriptor opened afterwards takes its number.
    HANDLE closed = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)getpid());
    ASSERT_NE(nullptr, closed);
    ASSERT_TRUE(CloseHandle(closed));
    // A null handle, the invalid handle, a snapshot that is no process, and a handle already
    // closed.
    for (HANDLE bad : {(HANDLE) nullptr, INVALID_HANDLE_VALUE, snapshot, closed}) {
        EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(bad, 0));
        EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    }
    CloseHandle(snapshot);
}

}  // namespace

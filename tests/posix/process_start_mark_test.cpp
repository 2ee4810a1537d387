// SPDX-License-Identifier: MIT
// The process start mark of the POSIX layer: it moves when a process or a thread starts, stays
// while nothing starts, and is told only where /proc lists the namespace it counts.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "posix_test_support.h"

namespace {

// A process that ends at once.
void start_a_process()
{
    pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
}

void start_a_thread()
{
    std::thread([] {}).join();
}

// Here the tests share the machine's PID namespace with whatever else runs: the mark must move for
// each start, and may move for others' too.
TEST(PosixProcessStartMark, MovesWhenAProcessOrAThreadStarts)
{
    struct Case {
        const char* what;
        std::function<void()> start;
    } cases[] = {{"a process", start_a_process}, {"a thread", start_a_thread}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD before = 0;
        DWORD after = 0;
        ASSERT_TRUE(QueryProcessStartMark(&before)) << "/proc lists the tests' own namespace";
        c.start();
        ASSERT_TRUE(QueryProcessStartMark(&after));
        EXPECT_NE(before, after);
    }
    EXPECT_FALSE(QueryProcessStartMark(nullptr));
}

// What the first process of a PID namespace of its own saw, handed back through shared memory.
struct Seen {
    BOOL told_by_the_outer_proc;
    BOOL told;
    DWORD first;
    DWORD quiet;  // a moment later, nothing started
    DWORD after_process;
    DWORD after_thread;
    BOOL told_over_a_bound_file;
    char failed[64];  // a set-up step that failed, or ""
};

void fail_step(Seen* seen, const char* step)
{
    snprintf(seen->failed, sizeof seen->failed, "%s", step);
}

// In the first process of a new PID namespace: first with the /proc of the namespace above still
// in place, then with a procfs of its own, then with another procfs mounted over that one (judged
// afresh) and a file bound over its /proc/loadavg (as a container's own figures are).
void look_from_a_namespace_of_its_own(Seen* seen, const std::string& made_up_loadavg)
{
    DWORD mark = 0;
    seen->told_by_the_outer_proc = QueryProcessStartMark(&mark);
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        fail_step(seen, "mount a procfs");
        return;
    }
    seen->told = QueryProcessStartMark(&seen->first);
    usleep(100 * 1000);
    QueryProcessStartMark(&seen->quiet);
    start_a_process();
    QueryProcessStartMark(&seen->after_process);
    start_a_thread();
    QueryProcessStartMark(&seen->after_thread);
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0 ||
        mount(made_up_loadavg.c_str(), "/proc/loadavg", nullptr, MS_BIND, nullptr) != 0) {
        fail_step(seen, "bind a file over /proc/loadavg");
        return;
    }
    seen->told_over_a_bound_file = QueryProcessStartMark(&mark);
}

TEST(PosixProcessStartMark, IsToldOnlyWhereProcListsTheNamespaceItCounts)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "a PID namespace needs root";
    }
    posix_test::TempDir dir;
    const std::string made_up = dir.file("loadavg");
    posix_test::write_text(made_up, "0.00 0.00 0.00 1/1 77\n");
    void* shared = mmap(nullptr, sizeof(Seen), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, shared);
    Seen* seen = new (shared) Seen();

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The namespace's first process is this one's child; its mounts stay its own.
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _exit(3);
        }
        pid_t first = fork();
        if (first == 0) {
            look_from_a_namespace_of_its_own(seen, made_up);
            _exit(0);
        }
        int status = 0;
        _exit(first > 0 && waitpid(first, &status, 0) == first && WIFEXITED(status) ? WEXITSTATUS(status) : 4);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) {
        munmap(shared, sizeof(Seen));
        GTEST_SKIP() << "no PID namespace can be made here";
    }
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_STREQ("", seen->failed);
    EXPECT_FALSE(seen->told_by_the_outer_proc) << "/proc lists the namespace above, whose starts it does not count";
    EXPECT_TRUE(seen->told);
    EXPECT_EQ(1u, seen->first) << "the namespace's own first process";
    EXPECT_EQ(1u, seen->quiet);
    EXPECT_EQ(2u, seen->after_process);
    EXPECT_EQ(3u, seen->after_thread);
    EXPECT_FALSE(seen->told_over_a_bound_file) << "a procfs mounted over /proc is judged afresh: not its own file";
    munmap(shared, sizeof(Seen));
}

}  // namespace

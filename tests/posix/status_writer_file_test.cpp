// SPDX-License-Identifier: MIT
// The status writer's file on the real system: one rename replaces the file, a failure leaves the
// old file whole and no temporary file behind, the system's error comes back (and in words);
// writers in threads and in processes of their own PID namespaces never tear the file; and the
// temporary files of writers that died are cleared by a later write.
#include "brightrelay_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "posix_test_support.h"
#include "status/json_scan.h"
#include "unit/case_name.h"

namespace {

using posix_test::read_text;
using posix_test::TempDir;
using posix_test::write_text;

const BrightrelayStatus kRecord = {1, 1, "Tamsin", "Harbor Market", "Lantern Keepers", "coastal", "Warden", "Human", 27};
const int64_t kTs = 1700000000;

std::string composed(const BrightrelayStatus& record, int64_t ts)
{
    char text[BRIGHTRELAY_STATUS_LONGEST_FILE + 1];
    brightrelay_status_compose(&record, ts, text, sizeof text);
    return text;
}

// The names in a folder other than . and .., sorted, in one string.
std::string listing(const std::string& folder)
{
    std::set<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return "?";
    }
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.insert(name);
        }
    }
    closedir(dir);
    std::string joined;
    for (const std::string& name : names) {
        joined += (joined.empty() ? "" : " ") + name;
    }
    return joined;
}

// Sets a file's modification time (and access time) to seconds ago.
void age(const std::string& path, int seconds)
{
    struct timespec times[2];
    times[0].tv_sec = time(nullptr) - seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
}

TEST(StatusWriterFile, ReplacesTheFileWithTheComposedTextAndLeavesNothingElse)
{
    TempDir dir;
    write_text(dir.file(BRIGHTRELAY_STATUS_FILE_NAME), "old");
    ASSERT_EQ(0, brightrelay_status_write_at(dir.path().c_str(), &kRecord, kTs));
    EXPECT_EQ(composed(kRecord, kTs), read_text(dir.file(BRIGHTRELAY_STATUS_FILE_NAME)));
    EXPECT_EQ(BRIGHTRELAY_STATUS_FILE_NAME, listing(dir.path()));
    // A folder given with its trailing separator names the same file.
    BrightrelayStatus hidden = kRecord;
    hidden.in_world = 0;
    ASSERT_EQ(0, brightrelay_status_write_at((dir.path() + "/").c_str(), &hidden, kTs + 5));
    EXPECT_EQ(composed(hidden, kTs + 5), read_text(dir.file(BRIGHTRELAY_STATUS_FILE_NAME)));
    EXPECT_EQ(BRIGHTRELAY_STATUS_FILE_NAME, listing(dir.path()));
}

// The folder is renamed away between two writes, and another made at its path: each write
// lands whole in the folder its path named when it began, and no temporary file is left in
// either (every call works in the folder it opened).
TEST(StatusWriterFile, AFolderRenamedBetweenWritesKeepsNoTemporaryFile)
{
    const int kRenames = 1000;
    TempDir dir;
    std::string folder = dir.file("data");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    std::atomic<bool> done(false);
    std::atomic<int> failed(0);
    std::thread writer([&] {
        while (!done) {
            int error = brightrelay_status_write_at(folder.c_str(), &kRecord, kTs);
            failed += error != 0 && error != ENOENT;
        }
    });
    for (int k = 0; k < kRenames; ++k) {
        std::string away = dir.file("away" + std::to_string(k));
        rename(folder.c_str(), away.c_str());
        mkdir(folder.c_str(), 0755);
    }
    done = true;
    writer.join();
    EXPECT_EQ(0, failed.load());
    for (int k = 0; k < kRenames; ++k) {
        std::string away = dir.file("away" + std::to_string(k));
        std::string names = listing(away);
        EXPECT_TRUE(names == "" || names == BRIGHTRELAY_STATUS_FILE_NAME) << away << ": " << names;
    }
}

TEST(StatusWriterFile, StampsTheSystemClock)
{
    TempDir dir;
    int64_t before = static_cast<int64_t>(time(nullptr));
    ASSERT_EQ(0, brightrelay_status_write(dir.path().c_str(), &kRecord));
    int64_t after = static_cast<int64_t>(time(nullptr));
    std::string text = read_text(dir.file(BRIGHTRELAY_STATUS_FILE_NAME));
    size_t at = text.find("\"ts\":");
    ASSERT_NE(std::string::npos, at) << text;
    int64_t ts = std::stoll(text.substr(at + 5));
    EXPECT_LE(before, ts);
    EXPECT_GE(after, ts);
}

// The folder's names are bytes on Linux: one in UTF-8 and one that is not UTF-8 both work.
TEST(StatusWriterFile, AFolderNameIsBytes)
{
    TempDir dir;
    for (const char* name : {"\xE3\x82\xB1\xE3\x83\xAB", "Zo\xEB"}) {
        std::string folder = dir.file(name);
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        ASSERT_EQ(0, brightrelay_status_write_at(folder.c_str(), &kRecord, kTs)) << folder;
        EXPECT_EQ(composed(kRecord, kTs), read_text(folder + "/" BRIGHTRELAY_STATUS_FILE_NAME));
    }
}

struct FailureCase {
    const char* label;
    const char* blocker;  // "target": a folder where the file should be; "size": a file size limit
    int error;
};

class StatusWriterFailure : public ::testing::TestWithParam<FailureCase> {};

// The file as far as a write that fails (here: every write after the first ten bytes) gets.
int write_under_a_size_limit(const std::string& folder)
{
    pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
        struct rlimit limit = {10, 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(brightrelay_status_write_at(folder.c_str(), &kRecord, kTs));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A temporary file that cannot be written whole, and a rename that cannot replace: the error is
// the system's, the old file (or folder) is whole, and no temporary file is left.
TEST_P(StatusWriterFailure, LeavesTheOldFileWholeAndNoTemporaryFile)
{
    TempDir dir;
    const FailureCase& c = GetParam();
    std::string old_file = dir.file(BRIGHTRELAY_STATUS_FILE_NAME);
    if (std::string(c.blocker) == "target") {
        ASSERT_EQ(0, mkdir(old_file.c_str(), 0755));
        old_file += "/inside";
    }
    write_text(old_file, "old");
    std::string before = listing(dir.path());
    if (std::string(c.blocker) == "size") {
        EXPECT_EQ(c.error, write_under_a_size_limit(dir.path()));
    } else {
        EXPECT_EQ(c.error, brightrelay_status_write_at(dir.path().c_str(), &kRecord, kTs));
    }
    EXPECT_EQ(before, listing(dir.path()));
    EXPECT_EQ("old", read_text(old_file));
}

const FailureCase kFailureCases[] = {
    {"WriteFailsMidway", "size", EFBIG},
    {"RenameCannotReplace", "target", EISDIR},
};

INSTANTIATE_TEST_SUITE_P(Cases, StatusWriterFailure, ::testing::ValuesIn(kFailureCases), CaseLabel());

TEST(StatusWriterFile, BadArgumentsAndPathsAreTheSystemsErrors)
{
    TempDir dir;
    write_text(dir.file("a-file"), "");
    EXPECT_EQ(EINVAL, brightrelay_status_write_at(nullptr, &kRecord, kTs));
    EXPECT_EQ(EINVAL, brightrelay_status_write_at("", &kRecord, kTs));
    EXPECT_EQ(EINVAL, brightrelay_status_write_at(dir.path().c_str(), nullptr, kTs));
    EXPECT_EQ(ENOENT, brightrelay_status_write_at(dir.file("missing").c_str(), &kRecord, kTs));
    EXPECT_EQ(ENOTDIR, brightrelay_status_write_at(dir.file("a-file").c_str(), &kRecord, kTs));
    EXPECT_EQ(ENAMETOOLONG, brightrelay_status_write_at(std::string(5000, 'd').c_str(), &kRecord, kTs));
    EXPECT_EQ("a-file", listing(dir.path()));
}

TEST(StatusWriterFile, ErrorsInWords)
{
    struct Case {
        int error;
        size_t capacity;
        std::string text;
    } cases[] = {
        {ENOENT, BRIGHTRELAY_STATUS_ERROR_TEXT_BYTES, "No such file or directory"},
        {EACCES, BRIGHTRELAY_STATUS_ERROR_TEXT_BYTES, "Permission denied"},
        {ENOENT, 8, "No such"},  // cut to what fits
        {ENOENT, 1, ""},
    };
    for (const Case& c : cases) {
        char out[BRIGHTRELAY_STATUS_ERROR_TEXT_BYTES];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(c.text.size(), brightrelay_status_error_text(c.error, out, c.capacity)) << c.error;
        EXPECT_EQ(c.text, out);
    }
    // One the system has no words for still gets its number.
    char out[BRIGHTRELAY_STATUS_ERROR_TEXT_BYTES];
    brightrelay_status_error_text(123456, out, sizeof out);
    EXPECT_NE(nullptr, std::strstr(out, "123456")) << out;
    // The same from many threads at once: each caller's own buffer holds its own sentence.
    std::atomic<int> wrong(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            int error = t % 2 == 0 ? ENOENT : EACCES;
            const char* want = t % 2 == 0 ? "No such file or directory" : "Permission denied";
            for (int k = 0; k < 2000; ++k) {
                char text[BRIGHTRELAY_STATUS_ERROR_TEXT_BYTES];
                brightrelay_status_error_text(error, text, sizeof text);
                wrong += std::strcmp(text, want) != 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, wrong.load());
}

// ---- many writers at once ------------------------------------------------------------------

const int kWrites = 20000;

// The record that writer (0 or 1) writes on its write number: its name and the number, which a
// reader can tell from the file and compose again.
BrightrelayStatus numbered_record(int writer, int number, std::string* zone)
{
    *zone = "write " + std::to_string(number) + " of a run long enough to show a torn file";
    BrightrelayStatus record = kRecord;
    record.name = writer == 0 ? "Writer A" : "Writer B";
    record.zone = zone->c_str();
    record.level = number;
    return record;
}

// Reads the file again and again while busy() holds; counts the reads, and those that are not
// the whole text of some write (torn, or no file at all).
struct Reader {
    long reads = 0;
    long torn = 0;
    std::string example;

    void read_while(const std::string& path, const std::function<bool()>& busy)
    {
        while (busy()) {
            ++reads;
            int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            char text[BRIGHTRELAY_STATUS_MOST_FILE_BYTES + 1];
            ssize_t length = file >= 0 ? read(file, text, sizeof text - 1) : -1;
            if (file >= 0) {
                close(file);
            }
            text[length > 0 ? length : 0] = '\0';
            char name[32];
            int64_t number = -1;
            std::string zone;
            int writer = json_find_string(text, "name", name, sizeof name) && std::strcmp(name, "Writer B") == 0;
            if (!json_find_int64(text, "level", &number) ||
                composed(numbered_record(writer, static_cast<int>(number), &zone), kTs) != text) {
                if (++torn == 1) {
                    example = text;
                }
            }
        }
    }
};

// Two threads of one process, each writing 20,000 times, while a third reads: every call
// succeeds, every read is some write's whole text, and nothing but the file is left.
TEST(StatusWriterConcurrency, TwoThreadsWhileAReaderReads)
{
    TempDir dir;
    std::string zone;
    BrightrelayStatus first = numbered_record(0, 0, &zone);
    ASSERT_EQ(0, brightrelay_status_write_at(dir.path().c_str(), &first, kTs));
    std::atomic<int> running(2);
    std::atomic<int> failed(0);
    std::atomic<int> last_error(0);
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 2; ++writer) {
        writers.emplace_back([&, writer] {
            for (int number = 0; number < kWrites; ++number) {
                std::string own_zone;
                BrightrelayStatus record = numbered_record(writer, number, &own_zone);
                int error = brightrelay_status_write_at(dir.path().c_str(), &record, kTs);
                if (error != 0) {
                    ++failed;
                    last_error = error;
                }
            }
            --running;
        });
    }
    Reader reader;
    reader.read_while(dir.file(BRIGHTRELAY_STATUS_FILE_NAME), [&] { return running.load() > 0; });
    for (std::thread& thread : writers) {
        thread.join();
    }
    EXPECT_EQ(0, failed.load()) << "the last failure: " << std::strerror(last_error.load());
    EXPECT_EQ(0, reader.torn) << "of " << reader.reads << " reads; for example: " << reader.example;
    EXPECT_GT(reader.reads, 100);
    EXPECT_EQ(BRIGHTRELAY_STATUS_FILE_NAME, listing(dir.path()));
}

// A writer process in a PID namespace of its own: the first process there, its id 1, as another
// such process has it. Exits with the number of failed writes (below 200; 200: no namespace).
pid_t start_namespaced_writer(const std::string& folder, int writer)
{
    pid_t outer = fork();
    if (outer != 0) {
        return outer;
    }
    if (unshare(CLONE_NEWPID) != 0) {
        _exit(200);
    }
    pid_t inner = fork();
    if (inner == 0) {
        if (getpid() != 1) {
            _exit(201);  // not the namespace's first process after all
        }
        int failed = 0;
        for (int number = 0; number < kWrites; ++number) {
            std::string zone;
            BrightrelayStatus record = numbered_record(writer, number, &zone);
            failed += brightrelay_status_write_at(folder.c_str(), &record, kTs) != 0;
        }
        _exit(failed < 200 ? failed : 255);
    }
    int status = 0;
    waitpid(inner, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 255);
}

// Two processes, each in a PID namespace of its own (so both have the id 1), each writing 20,000
// times while this one reads: the same as for two threads.
TEST(StatusWriterConcurrency, TwoProcessesInPidNamespacesOfTheirOwnWhileAReaderReads)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "a PID namespace of its own needs root (unshare --pid)";
    }
    TempDir dir;
    std::string zone;
    BrightrelayStatus first = numbered_record(0, 0, &zone);
    ASSERT_EQ(0, brightrelay_status_write_at(dir.path().c_str(), &first, kTs));
    pid_t writers[2] = {start_namespaced_writer(dir.path(), 0), start_namespaced_writer(dir.path(), 1)};
    int statuses[2] = {-1, -1};
    int running = 2;
    Reader reader;
    reader.read_while(dir.file(BRIGHTRELAY_STATUS_FILE_NAME), [&] {
        for (int k = 0; k < 2; ++k) {
            int status = 0;
            if (statuses[k] == -1 && waitpid(writers[k], &status, WNOHANG) == writers[k]) {
                statuses[k] = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
                --running;
            }
        }
        return running > 0;
    });
    if (statuses[0] == 200 || statuses[1] == 200) {
        GTEST_SKIP() << "no PID namespace could be made here (unshare(CLONE_NEWPID) failed)";
    }
    EXPECT_EQ(0, statuses[0]) << "writes that failed in the first process";
    EXPECT_EQ(0, statuses[1]) << "writes that failed in the second process";
    EXPECT_EQ(0, reader.torn) << "of " << reader.reads << " reads; for example: " << reader.example;
    EXPECT_GT(reader.reads, 100);
    EXPECT_EQ(BRIGHTRELAY_STATUS_FILE_NAME, listing(dir.path()));
}

// ---- leftovers -------------------------------------------------------------------------------

// Temporary files of writers that ended mid-write are removed by a later write once a minute
// old; younger ones (a live write's), and anything that is not the writer's own pattern, stay.
TEST(StatusWriterLeftovers, OldOnesOfTheWritersOwnPatternAreRemovedByAWrite)
{
    TempDir dir;
    const std::string prefix = BRIGHTRELAY_STATUS_FILE_NAME ".";
    ASSERT_EQ(0, brightrelay_status_write_at(dir.path().c_str(), &kRecord, kTs));
    struct Entry {
        std::string name;
        int age_s;
        bool removed;
    } entries[] = {
        {prefix + "0123456789abcdef.tmp", 120, true},
        {prefix + "4242.tmp", 61, true},  // an older release's, named by its process id
        {prefix + "00000000000000ff.tmp", 5, false},  // a live write's
        {prefix + "tmp", 120, false},
        {prefix + "xyz.tmp", 120, false},
        {prefix + "0123456789ABCDEF.tmp", 120, false},
        {prefix + "0123456789abcdef0.tmp", 120, false},  // 17 digits
        {prefix + "0123.tmp.bak", 120, false},
        {"other.0123.tmp", 120, false},
    };
    for (const Entry& entry : entries) {
        write_text(dir.file(entry.name), "{\"ok\":true");
        age(dir.file(entry.name), entry.age_s);
    }
    // Of the pattern but no file: a folder, and a link to a file.
    ASSERT_EQ(0, mkdir(dir.file(prefix + "abc.tmp").c_str(), 0755));
    ASSERT_EQ(0, symlink(dir.file(prefix + "xyz.tmp").c_str(), dir.file(prefix + "abd.tmp").c_str()));
    age(dir.file(prefix + "abc.tmp"), 120);
    age(dir.file(prefix + "abd.tmp"), 120);
    // The status file last replaced in another minute: this write looks for leftovers.
    age(dir.file(BRIGHTRELAY_STATUS_FILE_NAME), 120);

    ASSERT_EQ(0, brightrelay_status_write_at(dir.path().c_str(), &kRecord, kTs));
    std::string kept = dir.path() + ": " + listing(dir.path());
    for (const Entry& entry : entries) {
        EXPECT_EQ(!entry.removed, posix_test::exists(dir.file(entry.name))) << entry.name << " in " << kept;
    }
    EXPECT_TRUE(posix_test::exists(dir.file(prefix + "abc.tmp")));
    EXPECT_TRUE(posix_test::exists(dir.file(prefix + "abd.tmp")));

    // A file replaced in this minute is not looked at again: a game writing every frame pays
    // for the look once a minute. (Where the minute turns meanwhile the look is due after all.)
    std::string late = prefix + "feedfacecafebeef.tmp";
    write_text(dir.file(late), "");
    age(dir.file(late), 120);
    struct stat target;
    ASSERT_EQ(0, stat(dir.file(BRIGHTRELAY_STATUS_FILE_NAME).c_str(), &target));
    time_t before = time(nullptr);
    ASSERT_EQ(0, brightrelay_status_write_at(dir.path().c_str(), &kRecord, kTs));
    if (before / 60 == target.st_mtime / 60 && time(nullptr) / 60 == before / 60) {
        EXPECT_TRUE(posix_test::exists(dir.file(late)));
    }
    // A status file that is missing is a first write: it looks.
    ASSERT_EQ(0, unlink(dir.file(BRIGHTRELAY_STATUS_FILE_NAME).c_str()));
    ASSERT_EQ(0, brightrelay_status_write_at(dir.path().c_str(), &kRecord, kTs));
    EXPECT_FALSE(posix_test::exists(dir.file(late)));
}

}  // namespace

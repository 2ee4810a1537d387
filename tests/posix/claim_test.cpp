// SPDX-License-Identifier: MIT
// The claim on a folder (ClaimFolder and its family) of the POSIX layer, with the holder in a
// child process of its own: who holds it, as others read it; its state; every spelling of the
// folder's path as one claim; two folders apart; a read-only folder; a holder killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "posix_test_support.h"

namespace {

using posix_test::TempDir;

// A process that takes the claim on a folder and holds it, doing what the test tells it over a
// pipe, one letter at a time: 's' shows a game (the state), 'w' waits (no longer showing), 'q'
// reads its own claim through another spelling of the path. It answers each with one letter:
// 'k' done, 'n' failed. It ends when the test closes its end of the pipe, or is killed.
class Holder {
public:
    Holder(const std::string& folder, const std::string& other_spelling)
    {
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) {
            ADD_FAILURE() << "no pipes";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(to_child[1]);
            close(from_child[0]);
            run(folder, other_spelling, to_child[0], from_child[1]);
        }
        close(to_child[0]);
        close(from_child[1]);
        commands_ = to_child[1];
        answers_ = from_child[0];
        taken_ = answer() == 'k';
    }

    ~Holder()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(commands_);
        close(answers_);
    }

    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    DWORD pid() const { return static_cast<DWORD>(pid_); }
    bool taken() const { return taken_; }

    bool tell(char command)
    {
        return write(commands_, &command, 1) == 1 && answer() == 'k';
    }

    // Ends it as kill -9 does.
    void kill_hard()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    char answer()
    {
        char letter = 0;
        return read(answers_, &letter, 1) == 1 ? letter : 0;
    }

    [[noreturn]] static void run(const std::string& folder, const std::string& other_spelling, int commands, int answers)
    {
        HANDLE claim = ClaimFolder(folder.c_str(), FOLDER_CLAIM_STAYS, nullptr);
        char letter = claim != nullptr ? 'k' : 'n';
        (void)!write(answers, &letter, 1);
        while (read(commands, &letter, 1) == 1) {
            bool done = false;
            if (letter == 's' || letter == 'w') {
                done = SetFolderClaimState(claim, FOLDER_CLAIM_STAYS | (letter == 's' ? FOLDER_CLAIM_SHOWING : 0u));
            } else if (letter == 'q') {
                FOLDER_CLAIM self = {0, 0};
                done = QueryFolderClaim(other_spelling.c_str(), &self) && self.process_id == static_cast<DWORD>(getpid());
            }
            letter = done ? 'k' : 'n';
            (void)!write(answers, &letter, 1);
        }
        _exit(0);
    }

    pid_t pid_ = -1;
    int commands_ = -1;
    int answers_ = -1;
    bool taken_ = false;
};

FOLDER_CLAIM query(const std::string& folder)
{
    FOLDER_CLAIM holder = {0xDEADu, 0xDEADu};
    EXPECT_TRUE(QueryFolderClaim(folder.c_str(), &holder)) << folder << ": error " << GetLastError();
    return holder;
}

std::string make_folder(const TempDir& dir, const std::string& name)
{
    std::string path = dir.file(name);
    EXPECT_EQ(0, mkdir(path.c_str(), 0755));
    return path;
}

TEST(PosixFolderClaim, OthersReadTheHolderAndItsStateThroughAnySpellingOfThePath)
{
    TempDir dir;
    std::string folder = make_folder(dir, "Brightrelay");
    std::string link = dir.file("link");
    ASSERT_EQ(0, symlink(folder.c_str(), link.c_str()));
    // As the system forms a data folder's path: a backslash before the folder's own name.
    std::string spellings[] = {folder, link, dir.path() + "\\Brightrelay", dir.path() + "/./link/"};

    EXPECT_EQ(0u, query(folder).process_id) << "nobody holds it yet";
    Holder holder(link, folder);
    ASSERT_TRUE(holder.taken());
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        FOLDER_CLAIM read = query(spelling);
        EXPECT_EQ(holder.pid(), read.process_id);
        EXPECT_EQ(FOLDER_CLAIM_STAYS, read.state);
        FOLDER_CLAIM told = {0, 0};
        EXPECT_EQ(nullptr, ClaimFolder(spelling.c_str(), 0, &told));
        EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
        EXPECT_EQ(holder.pid(), told.process_id);
    }
    ASSERT_TRUE(holder.tell('s'));
    EXPECT_EQ(FOLDER_CLAIM_STAYS | FOLDER_CLAIM_SHOWING, query(folder).state);
    ASSERT_TRUE(holder.tell('w'));
    EXPECT_EQ(FOLDER_CLAIM_STAYS, query(folder).state);
    // The holder reading its own claim, through another path to the same folder, keeps it whole:
    // closing a descriptor of the folder would drop its tags.
    ASSERT_TRUE(holder.tell('q'));
    EXPECT_EQ(holder.pid(), query(folder).process_id);
}

TEST(PosixFolderClaim, AKilledHoldersClaimIsFreeAtOnceAndTwoFoldersAreApart)
{
    TempDir dir;
    std::string folder = make_folder(dir, "Brightrelay");
    std::string other = make_folder(dir, "Other");
    Holder holder(folder, folder);
    ASSERT_TRUE(holder.taken());

    // Another install's folder is free beside it, and holding it changes nothing for the first.
    HANDLE other_claim = ClaimFolder(other.c_str(), 0, nullptr);
    ASSERT_NE(nullptr, other_claim) << GetLastError();
    EXPECT_EQ(holder.pid(), query(folder).process_id);
    EXPECT_EQ(static_cast<DWORD>(getpid()), query(other).process_id);
    ReleaseFolderClaim(other_claim);
    EXPECT_EQ(0u, query(other).process_id);

    holder.kill_hard();
    EXPECT_EQ(0u, query(folder).process_id);
    HANDLE claim = ClaimFolder(folder.c_str(), FOLDER_CLAIM_SHOWING, nullptr);
    ASSERT_NE(nullptr, claim) << GetLastError();
    // While this process holds a claim, another is told held by it.
    FOLDER_CLAIM told = {0, 0};
    EXPECT_EQ(nullptr, ClaimFolder(other.c_str(), 0, &told));
    EXPECT_EQ(static_cast<DWORD>(getpid()), told.process_id);
    ReleaseFolderClaim(claim);
}

TEST(PosixFolderClaim, WorksInAReadOnlyFolder)
{
    TempDir dir;
    std::string folder = make_folder(dir, "Brightrelay");
    if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        GTEST_SKIP() << "no read-only mount here (it needs root)";
    }
    {
        Holder holder(folder, folder);
        EXPECT_TRUE(holder.taken());
        EXPECT_EQ(holder.pid(), query(folder).process_id);
    }
    umount2(folder.c_str(), MNT_DETACH);
}

TEST(PosixFolderClaim, AFolderThatIsNotThereCannotBeClaimed)
{
    TempDir dir;
    std::string missing = dir.file("missing");
    FOLDER_CLAIM holder = {0, 0};
    EXPECT_EQ(nullptr, ClaimFolder(missing.c_str(), 0, &holder));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_FALSE(QueryFolderClaim(missing.c_str(), &holder));
    std::string file = dir.file("a file");
    posix_test::write_text(file, "x");
    EXPECT_EQ(nullptr, ClaimFolder(file.c_str(), 0, &holder));
    EXPECT_NE(ERROR_ALREADY_EXISTS, GetLastError());
}

}  // namespace

// The status writer's file on the real system: one rename replaces the file, a failure leaves the
// old file whole and no temporary file behind, and the system's error comes back.
#include "brightrelay_status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix_test_support.h"
#include "unit/case_name.h"

namespace {

using posix_test::exists;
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

// The names in a folder other than . and .., in one string.
std::string listing(const std::string& folder)
{
    std::string names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return "?";
    }
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names += (names.empty() ? "" : " ") + name;
        }
    }
    closedir(dir);
    return names;
}

std::string temporary_name()
{
    return std::string(BRIGHTRELAY_STATUS_FILE_NAME) + "." + std::to_string(getpid()) + ".tmp";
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

struct FailureCase {
    const char* label;
    const char* blocker;  // a folder put where the writer needs a file: "temporary" or "target"
    int error;
};

class StatusWriterFailure : public ::testing::TestWithParam<FailureCase> {};

// A temporary file that cannot be made, and a rename that cannot replace: the error is the
// system's, the old file (or folder) is whole, and no temporary file is left.
TEST_P(StatusWriterFailure, LeavesTheOldFileWholeAndNoTemporaryFile)
{
    TempDir dir;
    const FailureCase& c = GetParam();
    std::string old_file;
    if (std::string(c.blocker) == "temporary") {
        write_text(dir.file(BRIGHTRELAY_STATUS_FILE_NAME), "old");
        old_file = BRIGHTRELAY_STATUS_FILE_NAME;
        ASSERT_EQ(0, mkdir(dir.file(temporary_name()).c_str(), 0755));
    } else {
        ASSERT_EQ(0, mkdir(dir.file(BRIGHTRELAY_STATUS_FILE_NAME).c_str(), 0755));
        write_text(dir.file(BRIGHTRELAY_STATUS_FILE_NAME) + "/inside", "old");
    }
    std::string before = listing(dir.path());
    EXPECT_EQ(c.error, brightrelay_status_write_at(dir.path().c_str(), &kRecord, kTs));
    EXPECT_EQ(before, listing(dir.path()));
    if (!old_file.empty()) {
        EXPECT_EQ("old", read_text(dir.file(old_file)));
    } else {
        EXPECT_EQ("old", read_text(dir.file(BRIGHTRELAY_STATUS_FILE_NAME) + "/inside"));
    }
}

const FailureCase kFailureCases[] = {
    {"TemporaryFileCannotBeMade", "temporary", EISDIR},
    {"RenameCannotReplace", "target", EISDIR},
};

INSTANTIATE_TEST_SUITE_P(Cases, StatusWriterFailure, ::testing::ValuesIn(kFailureCases), CaseLabel());

TEST(StatusWriterFile, BadArgumentsAndPathsAreTheSystemsErrors)
{
    TempDir dir;
    EXPECT_EQ(EINVAL, brightrelay_status_write_at(nullptr, &kRecord, kTs));
    EXPECT_EQ(EINVAL, brightrelay_status_write_at("", &kRecord, kTs));
    EXPECT_EQ(EINVAL, brightrelay_status_write_at(dir.path().c_str(), nullptr, kTs));
    EXPECT_EQ(ENOENT, brightrelay_status_write_at(dir.file("missing").c_str(), &kRecord, kTs));
    EXPECT_EQ(ENAMETOOLONG, brightrelay_status_write_at(std::string(5000, 'd').c_str(), &kRecord, kTs));
    EXPECT_EQ("", listing(dir.path()));
}

}  // namespace

// SPDX-License-Identifier: MIT
// Files and folders of the POSIX layer, in a temp folder of their own.
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include "platform/platform.h"
#include "posix_test_support.h"

namespace {

using posix_test::exists;
using posix_test::read_text;
using posix_test::TempDir;
using posix_test::write_text;

// Every open below passes all three share modes, so a second open of a file that is still open, as
// in the append test, is not limited by sharing.
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A row carrying this value skips the GetLastError check; no expected error code in these rows
// takes it.
const DWORD kAnyError = 0xFFFFFFFEu;

// The helper opens without security attributes or a template; callers compare the result with
// INVALID_HANDLE_VALUE to detect failure.
HANDLE open_file(const std::string& path, DWORD access, DWORD disposition)
{
    return CreateFileA(path.c_str(), access, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The helper returns true only when WriteFile succeeds and reports every byte of text as written,
// so a short write counts as a failure.
bool write_all(HANDLE file, const std::string& text)
{
    DWORD written = 0;
    return WriteFile(file, text.data(), (DWORD)text.size(), &written, nullptr) &&
           written == text.size();
}

// exists_before makes the test seed the file with "old-text", so the content after writing "NEW"
// tells whether the file was kept, truncated, freshly created or left alone.
struct DispositionCase {
    const char* label;
    DWORD disposition;
    bool exists_before;
    bool opens;
    DWORD last_error;      // after the open; kAnyError when Windows leaves it unspecified
    const char* content;   // of the file after "NEW" is written through the handle; null: none
};

TEST(PosixFiles, DispositionsOpenCreateOrTruncateAsOnWindows)
{
    // Traced: opening an existing file writes "NEW" at offset 0 over "old-text", giving
    // "NEW-text", with no truncation. CREATE_ALWAYS on a present file truncates, leaving "NEW".
    // CREATE_NEW on a present file fails and leaves "old-text". OPEN_EXISTING on an absent file
    // creates nothing, so its content is null.
    const DispositionCase cases[] = {
        {"open existing, present", OPEN_EXISTING, true, true, kAnyError, "NEW-text"},
        {"open existing, absent", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {"open always, present", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "NEW-text"},
        {"open always, absent", OPEN_ALWAYS, false, true, ERROR_SUCCESS, "NEW"},
        {"create always, present", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "NEW"},
        {"create always, absent", CREATE_ALWAYS, false, true, ERROR_SUCCESS, "NEW"},
        {"create new, present", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old-text"},
        {"create new, absent", CREATE_NEW, false, true, kAnyError, "NEW"},
    };
    for (const DispositionCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh TempDir per row means each row starts from an empty folder and sees no file from
        // an earlier row.
        TempDir dir;
        std::string path = dir.file("data.txt");
        if (c.exists_before) {
            write_text(path, "old-text");
        }
        HANDLE file = open_file(path, GENERIC_READ | GENERIC_WRITE, c.disposition);
        // The error is read straight after the open, before the assertions or any other call can
        // change it.
        DWORD error = GetLastError();
        // ASSERT returns from the whole test body, so a mismatch here also skips the remaining
        // rows rather than writing through a handle that is not open.
        ASSERT_EQ(c.opens, file != INVALID_HANDLE_VALUE);
        if (c.last_error != kAnyError) {
            EXPECT_EQ(c.last_error, error);
        }
        if (c.opens) {
            // A handle that did open must also not be NULL, matching the rule the handle tests
            // check for every kind.
            EXPECT_NE(nullptr, file);
            EXPECT_TRUE(write_all(file, "NEW"));
            EXPECT_TRUE(CloseHandle(file));
        }
        if (c.content == nullptr) {
            // A null content means the failed open must not have created the file.
            EXPECT_FALSE(exists(path));
        } else {
            EXPECT_EQ(c.content, read_text(path));
        }
    }
}

TEST(PosixFiles, CreatedFileIsReadableByAllWritableByOwner)
{
    TempDir dir;
    // A fixed 022 mask makes the resulting mode independent of the runner's mask, and restoring it
    // right after the open keeps later tests on the old mask. The check passes only when the mode
    // the layer asks for grants read to everyone and write, without execute, to the owner; group
    // and other write are cut by the mask.
    mode_t old_mask = umask(022);
    HANDLE file = open_file(dir.file("log.txt"), FILE_APPEND_DATA, OPEN_ALWAYS);
    umask(old_mask);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    CloseHandle(file);
    struct stat info;
    ASSERT_EQ(0, stat(dir.file("log.txt").c_str(), &info));
    EXPECT_EQ(0644u, info.st_mode & 0777u);
}

// Each append write must land at the current end of the file, so the four lines appear in call
// order after "start\n". Handles that kept their own positions from offset 0 would overwrite
// "start\n" and each other.
TEST(PosixFiles, TwoAppendHandlesNeverOverwriteEachOther)
{
    TempDir dir;
    std::string path = dir.file("Brightrelay.log");
    write_text(path, "start\n");
    HANDLE first = open_file(path, FILE_APPEND_DATA, OPEN_ALWAYS);
    HANDLE second = open_file(path, FILE_APPEND_DATA, OPEN_ALWAYS);
    ASSERT_NE(INVALID_HANDLE_VALUE, first);
    ASSERT_NE(INVALID_HANDLE_VALUE, second);
    EXPECT_TRUE(write_all(first, "one\n"));
    EXPECT_TRUE(write_all(second, "two\n"));
    EXPECT_TRUE(write_all(first, "three\n"));
    EXPECT_TRUE(write_all(second, "four\n"));
    CloseHandle(first);
    CloseHandle(second);
    EXPECT_EQ("start\none\ntwo\nthree\nfour\n", read_text(path));
}

// GENERIC_WRITE with OPEN_EXISTING neither truncates nor seeks to the end: "XY" replaces the first
// two of "abcdef", giving "XYcdef".
TEST(PosixFiles, GenericWriteWritesAtTheCurrentPositionNotTheEnd)
{
    TempDir dir;
    std::string path = dir.file("data.txt");
    write_text(path, "abcdef");
    HANDLE file = open_file(path, GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_TRUE(write_all(file, "XY"));
    CloseHandle(file);
    EXPECT_EQ("XYcdef", read_text(path));
}

// The folder and file are named with backslashes but read back through a '/' path, so a match
// shows the backslashes became separators and not characters of one name. The "\r\n" comes back
// unchanged, so no line-end translation happens either way.
TEST(PosixFiles, BackslashesInPathsAreSeparators)
{
    TempDir dir;
    std::string folder = dir.path() + "\\Brightrelay";
    ASSERT_TRUE(CreateDirectoryW(posix_test::units(posix_test::wide(folder)), nullptr));
    HANDLE file = open_file(folder + "\\Brightrelay.log", FILE_APPEND_DATA, OPEN_ALWAYS);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_TRUE(write_all(file, "line\r\n"));
    CloseHandle(file);
    EXPECT_EQ("line\r\n", read_text(dir.path() + "/Brightrelay/Brightrelay.log"));
}

// The wide calls name the folder and file whose bytes the name stands for, UTF-8 or not.
TEST(PosixFiles, WideNamesReachTheFilesOfTheirBytes)
{
    // Each name is given as raw bytes; read_text reaches the file through those same bytes.
    const std::string names[] = {"\xE3\x82\xB1\xE3\x83\xAB", "Ji\xC5\x99\xC3\xAD", "\xF0\x9F\x8E\xAE",
                                 "Zo\xEB", "\xED\xA0\x80"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TempDir dir;
        // Only the wide form goes to the W calls, so finding the file under the original bytes
        // shows the wide name maps back to exactly those bytes.
        std::u16string folder = posix_test::wide(dir.path() + "\\" + name);
        ASSERT_TRUE(CreateDirectoryW(posix_test::units(folder), nullptr));
        std::u16string file = folder + u"\\Brightrelay.log";
        HANDLE handle = CreateFileW(posix_test::units(file), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, handle);
        EXPECT_TRUE(write_all(handle, "line\r\n"));
        CloseHandle(handle);
        EXPECT_EQ("line\r\n", read_text(dir.path() + "/" + name + "/Brightrelay.log"));
    }
    // A name with no bytes behind it (a lone surrogate of no byte) opens nothing.
    const WCHAR lone[] = {'/', 't', 'm', 'p', '/', 0xD800, 0};
    // The file open and the folder create both fail with ERROR_NO_UNICODE_TRANSLATION, each error
    // read right after its call.
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(lone, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ((DWORD)ERROR_NO_UNICODE_TRANSLATION, GetLastError());
    EXPECT_FALSE(CreateDirectoryW(lone, nullptr));
    EXPECT_EQ((DWORD)ERROR_NO_UNICODE_TRANSLATION, GetLastError());
}

// Both an existing folder and an existing plain file at the path give ERROR_ALREADY_EXISTS, while
// a missing parent gives ERROR_PATH_NOT_FOUND.
TEST(PosixFiles, CreateDirectoryReportsExistingAndMissingParent)
{
    TempDir dir;
    std::string folder = dir.file("Brightrelay");
    EXPECT_TRUE(CreateDirectoryW(posix_test::units(posix_test::wide(folder)), nullptr));
    EXPECT_TRUE(exists(folder));

    struct Case {
        const char* label;
        std::string path;
        DWORD error;
    };
    write_text(dir.file("plain_file"), "x");
    const Case cases[] = {
        {"existing folder", folder, ERROR_ALREADY_EXISTS},
        {"existing file", dir.file("plain_file"), ERROR_ALREADY_EXISTS},
        {"missing parent", dir.file("missing/Brightrelay"), ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(CreateDirectoryW(posix_test::units(posix_test::wide(c.path)), nullptr));
        EXPECT_EQ(c.error, GetLastError());
    }
    // The failed create must not have made the missing parent on the way, so folders are not
    // created recursively.
    EXPECT_FALSE(exists(dir.file("missing")));
}

// The counts are preset to 99 so a value left unwritten would show. Traced over the 11 bytes
// "hello world": a read of 5 gets 5, a read of 64 gets only the 6 that remain, and a read at the
// end succeeds with 0.
TEST(PosixFiles, ReadAndWriteReportTheCountsOfOneCall)
{
    TempDir dir;
    std::string path = dir.file("status.json");
    HANDLE file = open_file(path, GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 99;
    EXPECT_TRUE(WriteFile(file, "hello world", 11, &written, nullptr));
    EXPECT_EQ(11u, written);
    CloseHandle(file);

    file = open_file(path, GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    char buffer[64] = {};
    DWORD got = 99;
    EXPECT_TRUE(ReadFile(file, buffer, 5, &got, nullptr));
    EXPECT_EQ(5u, got);
    EXPECT_EQ("hello", std::string(buffer, got));
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(6u, got);
    EXPECT_EQ(" world", std::string(buffer, got));
    got = 99;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr)) << "end of file is no error";
    EXPECT_EQ(0u, got);
    CloseHandle(file);
}

// A missing folder on the way gives ERROR_FILE_NOT_FOUND from the open, unlike the
// ERROR_PATH_NOT_FOUND that CreateDirectoryW reports above. A 5000-character name gives
// ERROR_FILENAME_EXCED_RANGE, and disposition 0, none of the defined ones, gives
// ERROR_INVALID_PARAMETER.
TEST(PosixFiles, FailuresGiveInvalidHandleAndAWin32Code)
{
    TempDir dir;
    struct Case {
        const char* label;
        std::string path;
        DWORD access;
        DWORD disposition;
        DWORD error;
    };
    const Case cases[] = {
        {"missing file", dir.file("absent.json"), GENERIC_READ, OPEN_EXISTING,
         ERROR_FILE_NOT_FOUND},
        {"folder missing", dir.file("absent/x.log"), FILE_APPEND_DATA, OPEN_ALWAYS,
         ERROR_FILE_NOT_FOUND},
        {"path too long", dir.path() + "/" + std::string(5000, 'a'), GENERIC_READ,
         OPEN_EXISTING, ERROR_FILENAME_EXCED_RANGE},
        {"no disposition", dir.file("x"), GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(INVALID_HANDLE_VALUE, open_file(c.path, c.access, c.disposition));
        EXPECT_EQ(c.error, GetLastError());
    }
}

TEST(PosixFiles, CallsOnBadHandlesFailWithInvalidHandle)
{
    TempDir dir;
    // The handle closed at once stands for a stale handle, next to NULL and INVALID_HANDLE_VALUE.
    // Reading, writing and closing each must fail with ERROR_INVALID_HANDLE, so a second close of
    // the same handle fails too.
    HANDLE file = open_file(dir.file("x"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    ASSERT_TRUE(CloseHandle(file));
    char buffer[4];
    DWORD count = 0;
    // The cast gives the braced list one element type, HANDLE.
    for (HANDLE bad : {(HANDLE) nullptr, INVALID_HANDLE_VALUE, file}) {
        EXPECT_FALSE(ReadFile(bad, buffer, sizeof buffer, &count, nullptr));
        EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
        EXPECT_FALSE(WriteFile(bad, "x", 1, &count, nullptr));
        EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    }
}

}  // namespace

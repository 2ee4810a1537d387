// SPDX-License-Identifier: MIT
// The logon start on Linux: the desktop entry written for awkward paths and read back by an
// independent reading of the Desktop Entry rules, the folders it goes to, written whole or not
// at all, and what the query makes of entries as people and desktops write them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "posix_test_support.h"

namespace {

using posix_test::exists;
using posix_test::read_text;
using posix_test::ScopedEnv;
using posix_test::TempDir;
using posix_test::write_text;

// ---- the Desktop Entry rules, read strictly and independently of the program -----------------

// The Exec value of the [Desktop Entry] group, or "" with *found false.
std::string exec_value(const std::string& entry, bool* found)
{
    *found = false;
    // The flag is set again at every line that starts with '['. It is true only for the exact
    // "[Desktop Entry]" line, so an Exec line before any group or in a later group such as an
    // action is ignored.
    bool in_group = false;
    size_t from = 0;
    while (from < entry.size()) {
        // Lines are split on '\n' only, so a CR stays in the line, and this strict reading then
        // accepts no "Exec =" with blanks. A last line without a newline is still read, and from
        // jumps to the end to stop the loop.
        size_t end = entry.find('\n', from);
        std::string line = entry.substr(from, end == std::string::npos ? std::string::npos : end - from);
        from = end == std::string::npos ? entry.size() : end + 1;
        if (!line.empty() && line[0] == '[') {
            in_group = line == "[Desktop Entry]";
        } else if (in_group && line.compare(0, 5, "Exec=") == 0) {
            *found = true;
            return line.substr(5);
        }
    }
    return "";
}

// The arguments of an Exec value: first the value's escapes of the string type, then the quoting
// of arguments, then the field codes of each argument. Anything the rules do not allow (an
// unknown escape, a reserved character outside quotes, a backslash before another character in
// quotes, a field code other than %%) makes *ok false.
std::vector<std::string> exec_arguments(const std::string& value, bool* ok)
{
    *ok = true;
    std::string text;
    for (size_t at = 0; at < value.size(); ++at) {
        if (value[at] != '\\') {
            text += value[at];
            continue;
        }
        char next = at + 1 < value.size() ? value[++at] : '\0';
        const std::string escapes = "sntr\\";
        if (escapes.find(next) == std::string::npos || next == '\0') {
            *ok = false;
            return {};
        }
        // For example, /opt/My\sGames becomes "/opt/My Games", whose blank then splits it into two
        // arguments in the next pass.
        text += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : '\\';
    }
    std::vector<std::string> arguments;
    // Unquoted arguments may contain none of these characters. The blank never reaches the check
    // because the loop stops at it, but a tab or newline produced by an escape does, and fails.
    const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    size_t at = 0;
    while (at < text.size()) {
        // Only the blank separates arguments, and runs of blanks are skipped.
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        std::string argument;
        if (text[at] == '"') {
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                // Inside quotes, a backslash may precede only a quote, a backtick, a dollar sign
                // or a backslash. It is dropped and the next character kept, so a quoted a\$b
                // gives a$b.
                if (text[at] == '\\') {
                    char next = at + 1 < text.size() ? text[++at] : '\0';
                    if (std::string("\"`$\\").find(next) == std::string::npos || next == '\0') {
                        *ok = false;
                        return {};
                    }
                }
                argument += text[at];
            }
            // After the closing quote the text must end or a blank must follow, so "a"b fails, as
            // does a quote that never closes.
            if (at >= text.size() || (at + 1 < text.size() && text[at + 1] != ' ')) {
                *ok = false;  // a quote left open, or one that ends inside an argument
                return {};
            }
            ++at;
        } else {
            for (; at < text.size() && text[at] != ' '; ++at) {
                if (reserved.find(text[at]) != std::string::npos) {
                    *ok = false;
                    return {};
                }
                argument += text[at];
            }
        }
        // Field codes are expanded after quoting, so %% becomes % inside quotes too ("100%%" gives
        // "100%"). Any other percent sequence, or a trailing %, fails.
        std::string expanded;
        for (size_t k = 0; k < argument.size(); ++k) {
            if (argument[k] == '%') {
                if (k + 1 >= argument.size() || argument[k + 1] != '%') {
                    *ok = false;
                    return {};
                }
                ++k;
            }
            expanded += argument[k];
        }
        arguments.push_back(expanded);
    }
    return arguments;
}

// The listing returns the folder's names without "." and "..", or an empty list when the folder
// cannot be opened. The order follows readdir, so only one-entry listings compare reliably.
std::vector<std::string> folder_listing(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    closedir(dir);
    return names;
}

// readlink does not terminate the buffer, so the returned length bounds the string; failure gives
// an empty string, which the caller asserts against.
std::string own_path()
{
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// A config folder of the test's own, with a blank in its name, that does not exist yet.
class LogonStartTest : public ::testing::Test {
protected:
    // The members are initialised in declaration order: dir_ first, so config_ and entry_ can
    // build on it, then the environment guards. config_ is never created here, so the first
    // SetLogonStart has to create it. HOME also points into the temp folder, so no call falls back
    // to the real home.
    TempDir dir_;
    std::string config_ = dir_.file("config home");
    std::string entry_ = config_ + "/autostart/brightrelay.desktop";
    ScopedEnv config_env_{"XDG_CONFIG_HOME", config_.c_str()};
    ScopedEnv home_env_{"HOME", dir_.path().c_str()};
};

// ---- writing ------------------------------------------------------------------------------------

TEST_F(LogonStartTest, AwkwardPathsComeBackWholeByTheRulesAndByTheQuery)
{
    // The paths combine blanks, quotes, backslashes, shell expansions, lookalikes of field codes,
    // shell-reserved characters and non-ASCII bytes. Each must come back as exactly one argument,
    // both by the strict reader above and by QueryLogonStart.
    const char* const paths[] = {
        "/opt/My Games/Kel/brightrelay",
        "/opt/it's a \"quoted\" name/brightrelay",
        "/opt/back\\slash\\\\twice/brightrelay",
        "/opt/$HOME and $(id) and ${X}/brightrelay",
        "/opt/100% done %f %%U/brightrelay",
        "/opt/`tick` ~;|&<>*?#()/brightrelay",
        "/opt/\xE3\x82\xB1\xE3\x83\xAB Ji\xC5\x99\xC3\xAD \xF0\x9F\x8E\xAE/brightrelay",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        // Each call replaces the entry the previous path wrote, so every pass checks one entry.
        ASSERT_TRUE(SetLogonStart(path, "--stay")) << GetLastError();

        std::string entry = read_text(entry_);
        // find must return 0: the entry starts with these two lines, with LF line ends.
        EXPECT_EQ(0u, entry.find("[Desktop Entry]\nType=Application\n")) << entry;
        bool found = false;
        std::string value = exec_value(entry, &found);
        ASSERT_TRUE(found) << entry;
        bool ok = false;
        std::vector<std::string> arguments = exec_arguments(value, &ok);
        ASSERT_TRUE(ok) << "Exec=" << value;
        EXPECT_EQ((std::vector<std::string>{path, "--stay"}), arguments) << "Exec=" << value;

        LOGON_START start;
        ASSERT_TRUE(QueryLogonStart(&start)) << GetLastError();
        EXPECT_STREQ(path, start.program);
        EXPECT_STREQ("--stay", start.arguments);
        EXPECT_STREQ(entry_.c_str(), start.where);
        // None of these paths exist, so the query must report LOGON_PROGRAM_MISSING, and a freshly
        // written entry is never turned off.
        EXPECT_EQ(LOGON_PROGRAM_MISSING, start.program_kind);
        EXPECT_FALSE(start.turned_off);
    }
}

TEST_F(LogonStartTest, APathADesktopFileCannotHoldIsRefusedAndTheEntryKept)
{
    // Both text that does not translate and paths holding a newline or tab are refused with their
    // own errors. The entry written first must survive each refusal byte for byte, and no
    // temporary file may remain beside it.
    ASSERT_TRUE(SetLogonStart("/opt/kel/brightrelay", "--stay"));
    const std::string before = read_text(entry_);
    struct Case {
        const char* path;
        DWORD error;
    } cases[] = {
        {"/opt/Latin-1 \xE9t\xE9/brightrelay", ERROR_NO_UNICODE_TRANSLATION},
        {"/opt/cut short \xE3\x82/brightrelay", ERROR_NO_UNICODE_TRANSLATION},
        {"/opt/line\nfeed/brightrelay", ERROR_INVALID_NAME},
        {"/opt/tab\there/brightrelay", ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(SetLogonStart(c.path, "--stay"));
        EXPECT_EQ(c.error, GetLastError());
        EXPECT_EQ(before, read_text(entry_));
    }
    EXPECT_EQ(std::vector<std::string>{"brightrelay.desktop"}, folder_listing(config_ + "/autostart"));
}

// The second call replaces the first, leaving one file. The entry is 0644, and the config folder,
// created by the call, is 0700.
TEST_F(LogonStartTest, WrittenWholeReadableByAllWithNothingLeftBeside)
{
    ASSERT_TRUE(SetLogonStart("/opt/kel/brightrelay", "--stay"));
    ASSERT_TRUE(SetLogonStart("/opt/kel2/brightrelay", "--stay"));  // replaces
    EXPECT_EQ(std::vector<std::string>{"brightrelay.desktop"}, folder_listing(config_ + "/autostart"));
    struct stat info;
    ASSERT_EQ(0, stat(entry_.c_str(), &info));
    EXPECT_EQ(0644u, info.st_mode & 0777u);
    ASSERT_EQ(0, stat(config_.c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777u);  // made private, as the XDG rules ask
    LOGON_START start;
    ASSERT_TRUE(QueryLogonStart(&start));
    EXPECT_STREQ("/opt/kel2/brightrelay", start.program);
}

// The folder makes only the final rename fail. The listing, holding just that folder, shows the
// temporary file written before the rename was removed, and the failure is reported as
// ERROR_ACCESS_DENIED.
TEST_F(LogonStartTest, AFailedReplaceLeavesNoTemporaryFile)
{
    // The entry's name taken by a folder: the rename fails after the temporary file is written.
    ASSERT_EQ(0, mkdir(config_.c_str(), 0700));
    ASSERT_EQ(0, mkdir((config_ + "/autostart").c_str(), 0700));
    ASSERT_EQ(0, mkdir(entry_.c_str(), 0700));
    EXPECT_FALSE(SetLogonStart("/opt/kel/brightrelay", "--stay"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_EQ(std::vector<std::string>{"brightrelay.desktop"}, folder_listing(config_ + "/autostart"));
}

// An absolute XDG_CONFIG_HOME is used, and its trailing slash is not doubled in the entry path.
// Unset, empty or relative values fall back to $HOME/.config. With neither usable, Set and Query
// both fail with ERROR_ENVVAR_NOT_FOUND, and where still holds the literal template.
TEST(LogonStartPlaces, ConfigFolderByTheXdgRules)
{
    TempDir dir;
    const std::string home = dir.file("home");
    const std::string in_home = home + "/.config/autostart/brightrelay.desktop";
    struct Case {
        const char* label;
        bool config_set;
        std::string config;  // XDG_CONFIG_HOME when set
        bool home_set;
        std::string entry;  // where it goes; "": nowhere
    } cases[] = {
        {"absolute, trailing slash", true, dir.file("xdg cfg") + "/", true,
         dir.file("xdg cfg") + "/autostart/brightrelay.desktop"},
        {"unset", false, "", true, in_home},
        {"empty", true, "", true, in_home},
        {"relative, ignored", true, "cfg", true, in_home},
        {"no home", false, "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedEnv config_env("XDG_CONFIG_HOME", c.config_set ? c.config.c_str() : nullptr);
        ScopedEnv home_env("HOME", c.home_set ? home.c_str() : nullptr);
        LOGON_START start;
        if (c.entry.empty()) {
            EXPECT_FALSE(SetLogonStart("/opt/kel/brightrelay", "--stay"));
            EXPECT_EQ(ERROR_ENVVAR_NOT_FOUND, GetLastError());
            EXPECT_FALSE(QueryLogonStart(&start));
            EXPECT_EQ(ERROR_ENVVAR_NOT_FOUND, GetLastError());
            EXPECT_STREQ("$HOME/.config/autostart/brightrelay.desktop", start.where);
            continue;
        }
        ASSERT_TRUE(SetLogonStart("/opt/kel/brightrelay", "--stay")) << GetLastError();
        EXPECT_TRUE(exists(c.entry));
        ASSERT_TRUE(QueryLogonStart(&start));
        EXPECT_EQ(c.entry, start.where);
        // Removing each row's entry matters because several rows share the same home path, where a
        // leftover file would satisfy the next row's existence check.
        ASSERT_TRUE(RemoveLogonStart());
        EXPECT_FALSE(exists(c.entry));
    }
}

// A second remove returns false with ERROR_FILE_NOT_FOUND. The query then fails with the same code
// but still fills where with the entry's path.
TEST_F(LogonStartTest, RemoveTakesTheEntryAwayAndSaysWhenThereWasNone)
{
    ASSERT_TRUE(SetLogonStart("/opt/kel/brightrelay", "--stay"));
    EXPECT_TRUE(RemoveLogonStart());
    EXPECT_FALSE(exists(entry_));
    EXPECT_FALSE(RemoveLogonStart());
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    LOGON_START start;
    EXPECT_FALSE(QueryLogonStart(&start));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_STREQ(entry_.c_str(), start.where);
}

// ---- reading ------------------------------------------------------------------------------------

TEST_F(LogonStartTest, TheProgramIsJudgedByTheFileNotItsName)
{
    // The kind is judged by the file. The program itself and a symlink to it give THIS, while a
    // byte-identical copy at another path gives OTHER, so equal content is not enough. A missing
    // path gives MISSING, and a bare name gives UNKNOWN with ERROR_BAD_PATHNAME in program_error;
    // the query itself succeeds in every row.
    std::string own = own_path();
    ASSERT_FALSE(own.empty());
    std::string link = dir_.file("link to me");
    ASSERT_EQ(0, symlink(own.c_str(), link.c_str()));
    std::string copy = dir_.file("a copy");
    write_text(copy, read_text(own));
    struct Case {
        std::string program;
        DWORD kind;
        DWORD error;
    } cases[] = {
        {own, LOGON_PROGRAM_THIS, 0},
        {link, LOGON_PROGRAM_THIS, 0},
        {copy, LOGON_PROGRAM_OTHER, 0},
        {dir_.file("gone/brightrelay"), LOGON_PROGRAM_MISSING, 0},
        {"brightrelay", LOGON_PROGRAM_UNKNOWN, ERROR_BAD_PATHNAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        ASSERT_TRUE(SetLogonStart(c.program.c_str(), "--stay"));
        LOGON_START start;
        ASSERT_TRUE(QueryLogonStart(&start));
        EXPECT_EQ(c.kind, start.program_kind);
        EXPECT_EQ(c.error, start.program_error);
    }
}

// Unlike the strict reader above, the query accepts blanks around '=' and CR LF line ends, and it
// drops field codes such as %U. The remaining words are joined by single blanks into arguments, as
// "--pid 4" shows. In the quoted row the file holds four backslashes: the escape pass makes two,
// and the quote rule makes one. Hidden=true or X-GNOME-Autostart-enabled=false sets turned_off,
// and an unreadable Exec gives ERROR_BAD_FORMAT.
TEST_F(LogonStartTest, EntriesAsPeopleAndDesktopsWriteThem)
{
    struct Case {
        const char* label;
        const char* entry;
        bool read;
        DWORD error;  // when not read
        const char* program;
        const char* arguments;
        bool turned_off;
    } cases[] = {
        {"blanks around the equals sign, a field code, CR LF",
         "[Desktop Entry]\r\nName=Brightrelay\r\nExec = \"/opt/My Games/brightrelay\"  --stay %U\r\n", true, 0,
         "/opt/My Games/brightrelay", "--stay", false},
        // The value's escapes come first: an escaped blank still parts two arguments.
        {"escaped blank outside quotes", "[Desktop Entry]\nExec=/opt/My\\sGames/brightrelay --stay\n", true, 0,
         "/opt/My", "Games/brightrelay --stay", false},
        {"escaped blank and backslash in quotes", "[Desktop Entry]\nExec=\"/opt/My\\sGames\\\\\\\\x\" --stay\n",
         true, 0, "/opt/My Games\\x", "--stay", false},
        {"other words", "[Desktop Entry]\nExec=/opt/brightrelay --pid 4\n", true, 0, "/opt/brightrelay", "--pid 4",
         false},
        {"hidden", "[Desktop Entry]\nExec=/opt/brightrelay --stay\nHidden=true\n", true, 0, "/opt/brightrelay",
         "--stay", true},
        {"switched off", "[Desktop Entry]\nExec=/opt/brightrelay --stay\nX-GNOME-Autostart-enabled=false\n", true, 0,
         "/opt/brightrelay", "--stay", true},
        {"switched on", "[Desktop Entry]\nExec=/opt/brightrelay --stay\nX-GNOME-Autostart-enabled=true\n", true, 0,
         "/opt/brightrelay", "--stay", false},
        {"Exec only in another group", "[Desktop Entry]\nName=B\n[Desktop Action x]\nExec=/opt/brightrelay\n", false,
         ERROR_BAD_FORMAT, "", "", false},
        {"a quote left open", "[Desktop Entry]\nExec=\"/opt/brightrelay --stay\n", false, ERROR_BAD_FORMAT, "", "",
         false},
        {"empty Exec", "[Desktop Entry]\nExec=\n", false, ERROR_BAD_FORMAT, "", "", false},
    };
    // The first set creates the config and autostart folders, so write_text can then overwrite the
    // entry with each row's text.
    ASSERT_TRUE(SetLogonStart("/opt/kel/brightrelay", "--stay"));  // makes the folders
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_text(entry_, c.entry);
        LOGON_START start;
        // The expected value is spelled as TRUE or FALSE to match the query's BOOL result.
        ASSERT_EQ(c.read ? TRUE : FALSE, QueryLogonStart(&start));
        if (!c.read) {
            EXPECT_EQ(c.error, GetLastError());
            continue;
        }
        EXPECT_STREQ(c.program, start.program);
        EXPECT_STREQ(c.arguments, start.arguments);
        EXPECT_EQ(c.turned_off ? TRUE : FALSE, start.turned_off);
    }
}

}  // namespace

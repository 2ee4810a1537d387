// SPDX-License-Identifier: MIT
// Any folder a player has, on the fake platform's Windows: the program beside names in any script
// reaches its data folder, log, ID, status and check.txt through the wide calls, exactly; a name
// the system cannot convert exactly is an error with its reason, never another folder; the launch
// command goes to CreateProcessW as it came, and its failure names the program alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "check/check.h"
#include "common/limits.h"
#include "entry/mode.h"
#include "fake/fake_platform.h"
#include "files/application_id.h"
#include "files/data_path.h"
#include "files/log.h"
#include "status/snapshot.h"
#include "unit/case_name.h"
#include "unit/log_file.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const char kId[] = "418829376113459201";
const char kStatus[] = "{\"ok\":true,\"in_world\":true,\"ts\":1700000000,\"name\":\"Tamsin\",\"zone\":\"Harbor\"}";

struct FolderCase {
    const char* name;
    const char* folder;     // the program's folder, UTF-8
    std::u16string wide;    // the same in UTF-16, as Windows has it
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class ProgramFolderName : public ::testing::TestWithParam<FolderCase> {
protected:
    void SetUp() override
    {
        fake::reset();
        fake::set_unix_time(1700000000);
        const FolderCase& c = GetParam();
        fake::add_folder(c.folder);
        fake::set_module_path(std::string(c.folder) + "\\brightrelay.exe");
        fake::put_file(data("discord_application_id"), kId);
        fake::put_file(data("discord_kel_status.json"), kStatus);
        fake::set_std_output(fake::StdOutput::redirected);
        fake::pipe(0).present = true;
    }

    static std::string data(const std::string& file = "")
    {
        return std::string(GetParam().folder) + "\\Brightrelay" + (file.empty() ? "" : "\\" + file);
    }
};

TEST_P(ProgramFolderName, DataFolderLogIdStatusAndCheckTxtAreThere)
{
    const FolderCase& c = GetParam();
    char id[kApplicationIdCapacity];
    EXPECT_EQ(1, load_application_id(id, sizeof id));
    EXPECT_STREQ(kId, id);
    std::vector<fake::Call> creates = fake::calls_named("CreateDirectoryW");
    ASSERT_FALSE(creates.empty());
    EXPECT_EQ(c.wide + u"\\Brightrelay", creates[0].wide) << "the folder itself, unit for unit";
    EXPECT_TRUE(fake::folder_exists(data()));

    StatusSnapshot snapshot;
    EXPECT_EQ(1, read_status_snapshot(&snapshot));
    EXPECT_STREQ("Tamsin", snapshot.name);

    log_line("hello");
    EXPECT_THAT(unit::log_messages(data("Brightrelay.log")), ElementsAre("hello"));

    EXPECT_EQ(0, check_run(kCheckPublishNever));
    const std::string report = fake::file_content(data("check.txt"));
    EXPECT_THAT(report, HasSubstr("[ok] Data folder: " + data() + " (exists, writable)\r\n"));
    EXPECT_THAT(report, HasSubstr("[ok] Status file: " + data("discord_kel_status.json") + " (usable)\r\n"));
    EXPECT_THAT(fake::std_output(), HasSubstr("[ok] Data folder: " + data() + " (exists, writable)\n"));
    EXPECT_EQ(0u, fake::open_handle_count());
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ProgramFolderName,
    ::testing::Values(
        FolderCase{"Japanese", "C:\\Users\\\xE3\x82\xB1\xE3\x83\xAB\\Games", u"C:\\Users\\\u30B1\u30EB\\Games"},
        FolderCase{"Czech", "C:\\Users\\Ji\xC5\x99\xC3\xAD", u"C:\\Users\\Ji\u0159\u00ED"},
        FolderCase{"Emoji", "C:\\Games\\Kel \xF0\x9F\x8E\xAE", u"C:\\Games\\Kel \U0001F3AE"}),
    CaseName());

// A lone surrogate in the program's own path: no conversion gives its folder exactly, and a
// replacement character or a dropped unit would name another. Nothing is made, opened or
// written anywhere, and the check says why.
TEST(ProgramPathNotUnicode, IsAnErrorWithItsReasonNeverAnotherFolder)
{
    fake::reset();
    fake::set_std_output(fake::StdOutput::redirected);
    const std::u16string path = u"C:\\Games\\K" + std::u16string(1, static_cast<char16_t>(0xD800)) +
                                u"l\\brightrelay.exe";
    fake::set_module_path_units(path);
    // The folders a replacement would lead to, each with a data folder and its ID.
    const char* const others[] = {"C:\\Games\\K\xEF\xBF\xBDl", "C:\\Games\\Kl", "C:\\Games\\K?l"};
    for (const char* other : others) {
        fake::add_folder(other);
        fake::add_folder(std::string(other) + "\\Brightrelay");
        fake::put_file(std::string(other) + "\\Brightrelay\\discord_application_id", kId);
    }

    char out[64];
    EXPECT_EQ(0, build_data_path(out, sizeof out, "Brightrelay.log"));
    char id[kApplicationIdCapacity];
    EXPECT_EQ(0, load_application_id(id, sizeof id));
    log_line("lost");
    EXPECT_EQ(1, check_run(kCheckPublishNever));

    EXPECT_THAT(fake::std_output(),
                HasSubstr("[!!] Data folder: no path: the program's own path cannot be read (name not valid Unicode).\n"));
    EXPECT_EQ(0u, fake::count_calls("CreateDirectoryW"));
    for (const fake::Call& open : fake::calls_named("CreateFileW")) {
        // The check still tries the status file it has no path for: an empty name, no file.
        EXPECT_EQ("", open.path);
    }
    for (const char* other : others) {
        EXPECT_FALSE(fake::file_exists(std::string(other) + "\\Brightrelay\\check.txt")) << other;
        EXPECT_FALSE(fake::file_exists(std::string(other) + "\\Brightrelay\\Brightrelay.log")) << other;
    }
}

// ---- launch mode ----------------------------------------------------------------------------

class LaunchName : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        fake::add_folder(unit::default_data_folder());
        fake::put_file(std::string(unit::default_data_folder()) + "\\discord_application_id", kId);
    }
};

TEST_F(LaunchName, CommandGoesToCreateProcessWUnitForUnit)
{
    fake::Program game;
    game.runs_ms = 1000;
    fake::script_program(game);
    brightrelay_main("-- \"C:\\\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\\Kel_Nordvale.exe\" -name \"Ji\xC5\x99\xC3\xAD \xF0\x9F\x8E\xAE\"");
    std::vector<fake::Call> starts = fake::calls_named("CreateProcessW");
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ(u"\"C:\\\u30B2\u30FC\u30E0\\Kel_Nordvale.exe\" -name \"Ji\u0159\u00ED \U0001F3AE\"", starts[0].wide);
}

// The command line as Windows hands it (GetCommandLineW): the program's own name, quoted or not,
// is not a word of the modes, and the words reach them converted exactly; words that are not
// valid UTF-16 are not guessed at.
TEST_F(LaunchName, WindowsCommandLineLosesTheProgramsNameAndKeepsEveryCharacter)
{
    struct Case {
        const char* name;
        std::u16string line;
    } cases[] = {
        {"quoted", u"\"C:\\Users\\Ji\u0159\u00ed\\brightrelay.exe\"  -- \"C:\\\u30B2\u30FC\u30E0\\Kel_Nordvale.exe\" -x"},
        {"unquoted", u"brightrelay.exe\t-- \"C:\\\u30B2\u30FC\u30E0\\Kel_Nordvale.exe\" -x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake::Program game;
        game.runs_ms = 1000;
        fake::script_program(game);
        brightrelay_main_wide(reinterpret_cast<const WCHAR*>(c.line.c_str()));
        std::vector<fake::Call> starts = fake::calls_named("CreateProcessW");
        ASSERT_EQ(1u, starts.size());
        EXPECT_EQ(u"\"C:\\\u30B2\u30FC\u30E0\\Kel_Nordvale.exe\" -x", starts[0].wide);
    }

    SetUp();
    const std::u16string lone = u"brightrelay.exe -- game.exe " + std::u16string(1, static_cast<char16_t>(0xDC00));
    EXPECT_EQ(1, brightrelay_main_wide(reinterpret_cast<const WCHAR*>(lone.c_str())));
    EXPECT_EQ(0u, fake::count_calls("CreateProcessW"));
    EXPECT_THAT(unit::log_messages(),
                ElementsAre("Could not read the command line: it is not valid Unicode; Brightrelay exiting."));
}

// A launcher's arguments can carry a session token; the check quotes the line that ended the
// run into the report a player shares.
TEST_F(LaunchName, TokenOfAFailedStartIsNeitherInTheLogNorInCheckTxt)
{
    fake::Program launcher;
    launcher.start_error = ERROR_FILE_NOT_FOUND;
    fake::script_program(launcher);
    EXPECT_EQ(127, brightrelay_main("-- \"C:\\Users\\Ji\xC5\x99\xC3\xAD\\launcher.exe\" --auth-token SECRET-SESSION-123"));
    const std::string line = "Could not start the command C:\\Users\\Ji\xC5\x99\xC3\xAD\\launcher.exe: file not found; "
                             "Brightrelay exiting.";
    EXPECT_THAT(unit::log_messages(), ElementsAre(line));

    fake::set_std_output(fake::StdOutput::redirected);
    check_run(kCheckPublishNever);
    const std::string report = fake::file_content(std::string(unit::default_data_folder()) + "\\check.txt");
    EXPECT_THAT(report, HasSubstr("The log's last run ended: "));
    EXPECT_THAT(report, HasSubstr(line));
    EXPECT_THAT(report, Not(HasSubstr("SECRET")));
    EXPECT_THAT(fake::file_content(unit::default_log_path()), Not(HasSubstr("SECRET")));
}

}  // namespace

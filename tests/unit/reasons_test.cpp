// SPDX-License-Identifier: MIT
// The reasons beside the results: why an application ID file, a status key, a status file or an
// exchange with Discord was judged as it was. Each is asked of the same function that the relay
// uses, so the cases also pin that the relay's own result agrees with the reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "fake/fake_platform.h"
#include "files/application_id.h"
#include "files/data_path.h"
#include "files/log.h"
#include "ipc/connection.h"
#include "ipc/frame.h"
#include "status/compose.h"
#include "status/json_scan.h"
#include "status/snapshot.h"
#include "unit/case_name.h"
#include "unit/log_file.h"

namespace {

using ::testing::HasSubstr;

// The same folder that prepare_data_folder yields in DataFolderReason, so the loader and the
// reader look where the tests stage the file.
const char kIdPath[] = "C:\\Games\\Kel\\Brightrelay\\discord_application_id";
const char kStatusPath[] = "C:\\Games\\Kel\\Brightrelay\\discord_kel_status.json";

// ---- the application ID file -------------------------------------------------------------------

struct IdCase {
    const char* name;
    std::string content;  // "<none>": no file
    ApplicationIdProblem problem;
    // Counts every digit in the content, not only those before a fault: "41882937 6113459201" has
    // 8 + 10 = 18 digits, and "x" followed by 18 digits also gives 18.
    uint32_t digits;
    // Counted from 1: the blank in "41882937 6113459201" is the ninth character, and a leading "x"
    // is at 1.
    uint32_t position;  // kIdNotDigit
    char character;     // kIdNotDigit
    uint32_t zero_at;   // kIdZeroByte
};

// Lets gtest name a failing case by its label instead of dumping the whole struct with its raw
// bytes.
void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }

class ApplicationIdReason : public ::testing::TestWithParam<IdCase> {
protected:
    // Each case starts from an empty fake file system, which the Missing case relies on to find no
    // file at all.
    void SetUp() override { fake::reset(); }
};

TEST_P(ApplicationIdReason, SaysWhatIsWrongAndAgreesWithTheLoader)
{
    const IdCase& c = GetParam();
    // The Missing case stages neither the folder nor the file.
    if (c.content != "<none>") {
        fake::add_folder("C:\\Games\\Kel\\Brightrelay");
        fake::put_file(kIdPath, c.content);
    }
    char id[64];
    ApplicationIdVerdict verdict;
    int valid = read_application_id(id, sizeof id, &verdict);
    EXPECT_EQ(c.problem, verdict.problem);
    // read_application_id gives nonzero exactly when the verdict is kIdValid.
    EXPECT_EQ(c.problem == kIdValid, valid != 0);
    // The digit count is compared only for these three problems; the 18 and 15 in the valid rows
    // are not checked.
    if (c.problem == kIdNotDigit || c.problem == kIdTooShort || c.problem == kIdTooLong) {
        EXPECT_EQ(c.digits, verdict.digits);
    }
    if (c.problem == kIdNotDigit) {
        EXPECT_EQ(c.position, verdict.position);
        EXPECT_EQ(c.character, verdict.character);
    }
    if (c.problem == kIdZeroByte) {
        EXPECT_EQ(c.zero_at, verdict.zero_at);
    }
    // The relay's loader judges alike, and logs the message that belongs to the reason.
    char loaded[64];
    EXPECT_EQ(valid, load_application_id(loaded, sizeof loaded));
    // A missing or unopenable file maps to the "is missing" message; every other problem, from an
    // empty file to bad bytes, maps to "is invalid".
    bool unreachable = c.problem == kIdMissing || c.problem == kIdUnreadable;
    if (c.problem != kIdValid) {
        // Exactly one line after both calls, so read_application_id itself logs nothing and the
        // loader logs once.
        ASSERT_EQ(1u, unit::log_messages().size());
        EXPECT_THAT(unit::log_messages()[0], HasSubstr(unreachable ? "is missing" : "is invalid"));
    }
}

// Split literals such as "\xEF\xBB\xBF" "4..." and "\0" "1" stop a hex or octal escape from
// swallowing the digit after it, and the explicit lengths 19 and 8 keep the zero bytes in the
// string. The rows place 12 digits below and 25 above the accepted lengths, 15 and 18 inside, and
// show that a zero byte after a whole ID ends it while one inside the text is a fault of its own.
INSTANTIATE_TEST_SUITE_P(
    Files, ApplicationIdReason,
    ::testing::Values(IdCase{"Valid", "418829376113459201\r\n", kIdValid, 18, 0, 0, 0},
                      IdCase{"ValidThenZeroAndAnything", std::string("123456789012345\0xyz", 19), kIdValid, 15, 0, 0, 0},
                      IdCase{"Missing", "<none>", kIdMissing, 0, 0, 0, 0},
                      IdCase{"Empty", "", kIdEmpty, 0, 0, 0, 0},
                      IdCase{"WhiteSpaceOnly", " \r\n\t", kIdEmpty, 0, 0, 0, 0},
                      IdCase{"ByteOrderMark", "\xEF\xBB\xBF" "418829376113459201", kIdByteOrderMark, 18, 0, 0, 0},
                      IdCase{"Utf16", std::string("\xFF\xFE" "4\0" "1\0" "8\0", 8), kIdZeroByte, 0, 0, 0, 3},
                      IdCase{"BlankInside", "41882937 6113459201", kIdNotDigit, 18, 9, ' ', 0},
                      IdCase{"LetterFirst", "x418829376113459201", kIdNotDigit, 18, 1, 'x', 0},
                      IdCase{"TwelveDigits", "123456789012", kIdTooShort, 12, 0, 0, 0},
                      IdCase{"TwentyFiveDigits", "1234567890123456789012345", kIdTooLong, 25, 0, 0, 0}),
    CaseName());

TEST(ApplicationIdReasonFault, AFileThatCannotBeOpenedIsUnreadableWithItsError)
{
    fake::reset();
    fake::add_folder("C:\\Games\\Kel\\Brightrelay");
    fake::put_file(kIdPath, "418829376113459201");
    fake::FileFaults faults;
    // Only the open fails; the verdict carries that failure's error, here ERROR_ACCESS_DENIED.
    faults.fail_open = true;
    fake::set_file_faults(kIdPath, faults);
    char id[64];
    ApplicationIdVerdict verdict;
    EXPECT_EQ(0, read_application_id(id, sizeof id, &verdict));
    EXPECT_EQ(kIdUnreadable, verdict.problem);
    EXPECT_EQ(ERROR_ACCESS_DENIED, verdict.error);
}

// ---- the data folder and the log ---------------------------------------------------------------

TEST(DataFolderReason, ExistedCreatedOrNotAndWhetherTheLogCanBeWritten)
{
    // After the reset the folder does not exist, so the first call creates it and the second finds
    // it.
    fake::reset();
    char folder[260];
    DataFolderState state;
    DWORD error = 0;
    ASSERT_EQ(1, prepare_data_folder(folder, sizeof folder, &state, &error));
    EXPECT_STREQ("C:\\Games\\Kel\\Brightrelay", folder);
    EXPECT_EQ(kDataFolderCreated, state);
    EXPECT_EQ(1, log_can_append(&error));
    ASSERT_EQ(1, prepare_data_folder(folder, sizeof folder, &state, &error));
    EXPECT_EQ(kDataFolderExisted, state);

    fake::reset();
    // When creation fails, prepare_data_folder still returns 1 with the path, reports
    // kDataFolderNotCreated and the error, and the log cannot be appended because the folder is
    // absent, hence ERROR_PATH_NOT_FOUND.
    fake::fail_create_directory(true);
    ASSERT_EQ(1, prepare_data_folder(folder, sizeof folder, &state, &error));
    EXPECT_EQ(kDataFolderNotCreated, state);
    EXPECT_EQ(ERROR_ACCESS_DENIED, error);
    EXPECT_EQ(0, log_can_append(&error));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, error);
}

// ---- a required status key ---------------------------------------------------------------------

struct KeyCase {
    const char* name;
    const char* text;
    const char* key;
    // Chooses which finder is cross-checked: json_find_bool for kJsonBoolean, json_find_int64
    // otherwise.
    JsonKind kind;
    JsonKeyState state;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

// No SetUp: both the explainer and the finders work on the text alone, without the fake platform.
class KeyReason : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyReason, ExplainsWhatTheFinderDidNotRead)
{
    const KeyCase& c = GetParam();
    EXPECT_EQ(c.state, json_explain_key(c.text, c.key, c.kind));
    // Found exactly when the finder of the kind reads it.
    int32_t flag = 0;
    int64_t number = 0;
    int found = c.kind == kJsonBoolean ? json_find_bool(c.text, c.key, &flag) : json_find_int64(c.text, c.key, &number);
    EXPECT_EQ(c.state == kJsonFound, found != 0);
}

// Blanks or line breaks between key and colon are never read, while a line break after the colon
// is: before a boolean it is its own state, before an integer ("ts":\n1700000000) the value is
// found.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyReason,
    ::testing::Values(KeyCase{"BoolFound", "{\"ok\": true}", "ok", kJsonBoolean, kJsonFound},
                      KeyCase{"BoolMissing", "{\"in_world\":true}", "ok", kJsonBoolean, kJsonMissing},
                      KeyCase{"BlankBeforeColon", "{\"ok\" : true}", "ok", kJsonBoolean, kJsonBlankBeforeColon},
                      KeyCase{"LineBreakBeforeColon", "{\"ok\"\r\n:true}", "ok", kJsonBoolean, kJsonBlankBeforeColon},
                      KeyCase{"ValueOnTheNextLine", "{\"ok\":\n true}", "ok", kJsonBoolean, kJsonLineBreakBeforeValue},
                      KeyCase{"CapitalLiteral", "{\"ok\":True}", "ok", kJsonBoolean, kJsonNotLowerCaseLiteral},
                      KeyCase{"QuotedLiteral", "{\"ok\":\"true\"}", "ok", kJsonBoolean, kJsonNotLowerCaseLiteral},
                      KeyCase{"NumberForBool", "{\"ok\":1}", "ok", kJsonBoolean, kJsonOtherValue},
                      KeyCase{"IntFound", "{\"ts\":\n1700000000}", "ts", kJsonInteger, kJsonFound},
                      KeyCase{"QuotedNumber", "{\"ts\":\"1700000000\"}", "ts", kJsonInteger, kJsonQuotedNumber},
                      KeyCase{"NullForInt", "{\"ts\":null}", "ts", kJsonInteger, kJsonOtherValue},
                      KeyCase{"IntBlankBeforeColon", "{\"ts\"\t:5}", "ts", kJsonInteger, kJsonBlankBeforeColon}),
    CaseName());

// ---- the status file ---------------------------------------------------------------------------

struct StatusCase {
    const char* name;
    std::string text;
    // The first rule the text breaks, in the order the rows go from NoOk down to NothingToShow.
    StatusVerdict verdict;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StatusReason : public ::testing::TestWithParam<StatusCase> {
protected:
    void SetUp() override
    {
        fake::reset();
        // Freshness is measured against this fixed clock: ts 1699999970 is 30 s behind and still
        // usable, 1699999969 is 31 s behind and too old, and 1700000006 is 6 s ahead.
        fake::set_unix_time(1700000000);
    }
};

TEST_P(StatusReason, TheFirstRuleBrokenIsTheVerdictAndTheReaderAgrees)
{
    const StatusCase& c = GetParam();
    StatusSnapshot snapshot;
    int64_t judged_at = 0;
    EXPECT_EQ(c.verdict, judge_status_text(c.text.c_str(), &snapshot, &judged_at));
    // The same text is then staged as the file so that read_status_snapshot is checked against the
    // verdict.
    fake::add_folder("C:\\Games\\Kel\\Brightrelay");
    fake::put_file(kStatusPath, c.text);
    StatusSnapshot read;
    EXPECT_EQ(c.verdict == kStatusUsable, read_status_snapshot(&read) != 0);
}

// Left open so each row appends its own fields and the closing brace.
const char kFresh[] = "{\"ok\":true,\"in_world\":true,\"ts\":1700000000";

// NoOk uses a blank before the colon and NoTs a quoted number: a key the finder cannot read counts
// as absent, not as false. NotOk and TsZero carry a zone so that only the named rule is broken.
INSTANTIATE_TEST_SUITE_P(
    Files, StatusReason,
    ::testing::Values(StatusCase{"Usable", std::string(kFresh) + ",\"zone\":\"Harbor\"}", kStatusUsable},
                      StatusCase{"NoOk", "{\"ok\" : true,\"in_world\":true,\"ts\":1700000000}", kStatusNoOk},
                      StatusCase{"NoInWorld", "{\"ok\":true,\"ts\":1700000000}", kStatusNoInWorld},
                      StatusCase{"NoTs", "{\"ok\":true,\"in_world\":true,\"ts\":\"1700000000\"}", kStatusNoTs},
                      StatusCase{"NotOk", "{\"ok\":false,\"in_world\":true,\"ts\":1700000000,\"zone\":\"Z\"}", kStatusNotOk},
                      StatusCase{"NotInWorld", "{\"ok\":true,\"in_world\":false,\"ts\":1700000000}", kStatusNotInWorld},
                      StatusCase{"TsZero", "{\"ok\":true,\"in_world\":true,\"ts\":0,\"zone\":\"Z\"}", kStatusTsNotPositive},
                      StatusCase{"Old31", "{\"ok\":true,\"in_world\":true,\"ts\":1699999969,\"zone\":\"Z\"}", kStatusTooOld},
                      StatusCase{"Old30", "{\"ok\":true,\"in_world\":true,\"ts\":1699999970,\"zone\":\"Z\"}", kStatusUsable},
                      StatusCase{"Ahead6", "{\"ok\":true,\"in_world\":true,\"ts\":1700000006,\"zone\":\"Z\"}", kStatusAhead},
                      StatusCase{"GuildOnly", std::string(kFresh) + ",\"guild\":\"Lantern\"}", kStatusNothingToShow}),
    CaseName());

// A value that the end of the text cuts short, before its closing quote, loses an incomplete
// UTF-8 character at its end like a value cut by its field's capacity: the player sees "Caf",
// not "Caf" and a stray Windows-1252 character. A whole value keeps its bytes as they stand.
TEST(StatusCutValue, AnUnclosedValueLosesItsIncompleteLastCharacter)
{
    fake::reset();
    fake::set_unix_time(1700000000);
    struct Case {
        const char* name;
        std::string text;
        std::string state;
        // The flag the snapshot should set in cut_fields, or 0 when no field was cut.
        uint32_t cut;
    } cases[] = {
        {"unclosed", std::string(kFresh) + ",\"zone\":\"Caf\xC3", "\"state\":\"Caf\"", kStatusCutZone},
        {"closed", std::string(kFresh) + ",\"zone\":\"Caf\xC3\"}", "\"state\":\"Caf\xC3\x83\"", 0u},
        {"unclosed whole", std::string(kFresh) + ",\"zone\":\"Caf\xC3\xA9", "\"state\":\"Caf\xC3\xA9\"", kStatusCutZone},
        // An escape the file may not use stops the value between two characters: the
        // Windows-1252 letter before it is whole, not the start of a character cut off.
        {"stopped by an escape", std::string(kFresh) + ",\"zone\":\"Caf\xE9\\u00e9 Row\"}", "\"state\":\"Caf\xC3\xA9\"",
         0u},
        {"filled its field", std::string(kFresh) + ",\"zone\":\"" + std::string(78, 'a') + "\xC3\xA9\"}",
         "\"state\":\"" + std::string(78, 'a') + "\"", kStatusCutZone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusSnapshot snapshot;
        int64_t judged_at = 0;
        ASSERT_EQ(kStatusUsable, judge_status_text(c.text.c_str(), &snapshot, &judged_at));
        EXPECT_EQ(c.cut, snapshot.cut_fields);
        char activity[768];
        compose_activity(&snapshot, activity, sizeof activity, 1);
        EXPECT_THAT(activity, HasSubstr(c.state));
    }
}

// ---- exchanges with Discord --------------------------------------------------------------------

class IpcReason : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The zeroed connection with an invalid pipe is the unconnected state that both connect
        // and publish start from.
        fake::reset();
        memset(&connection_, 0, sizeof connection_);
        connection_.pipe = INVALID_HANDLE_VALUE;
    }
    IpcConnection connection_;
    // Receives the text of Discord's answer, which the tests search for the peer's message.
    char reply_[2048];
};

TEST_F(IpcReason, ConnectTellsNoPipeRefusalOrSilenceWithTheAnswerAndLogsNothing)
{
    // After the reset pipe 0 is absent, so no connection is tried.
    EXPECT_EQ(kIpcNoPipe, ipc_connect_told(&connection_, "123456789012345", reply_, sizeof reply_));

    fake::pipe(0).present = true;
    fake::pipe(0).on_frame = [](fake::PipePeer& peer, const fake::Frame&) {
        // Answering the handshake with a close frame is a refusal, and the connection is left
        // unconnected with the peer's message in reply_.
        peer.reply("{\"code\":4000,\"message\":\"Invalid Client ID\"}", kIpcOpcodeClose);
    };
    EXPECT_EQ(kIpcRefused, ipc_connect_told(&connection_, "123456789012345", reply_, sizeof reply_));
    EXPECT_THAT(reply_, HasSubstr("Invalid Client ID"));
    EXPECT_EQ(INVALID_HANDLE_VALUE, connection_.pipe);

    // A peer that takes the handshake and never answers gives kIpcLost.
    fake::pipe(0).on_frame = [](fake::PipePeer&, const fake::Frame&) {};
    EXPECT_EQ(kIpcLost, ipc_connect_told(&connection_, "123456789012345", reply_, sizeof reply_));

    // With no handler the fake peer answers READY, and the connect succeeds.
    fake::pipe(0).on_frame = nullptr;
    EXPECT_EQ(kIpcOk, ipc_connect_told(&connection_, "123456789012345", reply_, sizeof reply_));
    EXPECT_THAT(reply_, HasSubstr("\"READY\""));
    // None of the told results is logged; logging is left to the caller.
    EXPECT_TRUE(unit::log_messages().empty());
}

TEST_F(IpcReason, PublishTellsUnchangedHeldRefusedAndClosedAndLogsNothing)
{
    fake::pipe(0).present = true;
    ASSERT_EQ(kIpcOk, ipc_connect_told(&connection_, "123456789012345", reply_, sizeof reply_));
    const char activity[] = "{\"details\":\"Tamsin\",\"timestamps\":{\"start\":1}}";
    EXPECT_EQ(kIpcOk, ipc_publish(&connection_, 42, activity, reply_, sizeof reply_));
    // The same text again is not sent, and a new text within the publishing interval is held, not
    // sent.
    EXPECT_EQ(kIpcUnchanged, ipc_publish(&connection_, 42, activity, reply_, sizeof reply_));
    EXPECT_EQ(kIpcHeld, ipc_publish(&connection_, 42, "{\"details\":\"Other\"}", reply_, sizeof reply_));

    Sleep(kIpcPublishIntervalMs);
    fake::pipe(0).on_frame = [](fake::PipePeer& peer, const fake::Frame& frame) {
        // Echoes the request's nonce so that the error reply matches the publish it answers.
        std::string nonce = frame.payload.substr(frame.payload.find("\"nonce\":\"") + 9);
        peer.reply(fake::error_reply(nonce.substr(0, nonce.find('"')), "details too long"));
    };
    EXPECT_EQ(kIpcRefused, ipc_publish(&connection_, 42, "{\"details\":\"Other\"}", reply_, sizeof reply_));
    EXPECT_THAT(reply_, HasSubstr("details too long"));

    Sleep(kIpcPublishIntervalMs);
    fake::pipe(0).on_frame = [](fake::PipePeer& peer, const fake::Frame&) {
        // A close frame in answer to a publish drops the connection, so the next publish finds it
        // not connected.
        peer.reply("{\"code\":1000,\"message\":\"bye\"}", kIpcOpcodeClose);
    };
    EXPECT_EQ(kIpcClosedByPeer, ipc_publish(&connection_, 42, "{\"details\":\"Third\"}", reply_, sizeof reply_));
    EXPECT_THAT(reply_, HasSubstr("bye"));
    EXPECT_EQ(INVALID_HANDLE_VALUE, connection_.pipe);
    EXPECT_EQ(kIpcNotConnected, ipc_publish(&connection_, 42, activity, reply_, sizeof reply_));
    EXPECT_TRUE(unit::log_messages().empty());
}

}  // namespace

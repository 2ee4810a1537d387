// SPDX-License-Identifier: MIT
// The check's judging of any status file: the report a person reads must hold valid UTF-8 with
// no control character but its line ends, its exit status must agree with its summary, and
// check.txt must hold the same report.
//
// Input: one byte of flags (bit 0: the game runs; bit 1: a relay runs beside it; bit 2: a
// Discord pipe that answers READY), then the status file's content. The clock stands at
// 1700000000, the time stamp of the seeds, so fresh status files are reachable.
#include <cstring>
#include <string>

#include "check/check.h"
#include "fake/fake_platform.h"
#include "fuzz_support.h"

namespace {

const int64_t kNow = 1700000000;
const char kCheckPath[] = "C:\\Games\\Kel\\Brightrelay\\check.txt";
const char kId[] = "418829376113459201";
const size_t kMostLineBytes = 1023 + 5 + 1;  // the text, its mark, its line feed

// The length of the well-formed UTF-8 character at text (1 to 4), or 0 where none starts.
size_t character_length(const std::string& text, size_t at)
{
    unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    uint32_t code_point = lead & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) {
        unsigned char next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0u) != 0x80u) {
            return 0;
        }
        code_point = (code_point << 6) | (next & 0x3Fu);
    }
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < kLeast[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return 0;
    }
    return length;
}

void check_shown_text(const std::string& report)
{
    size_t line_start = 0;
    for (size_t at = 0; at < report.size();) {
        size_t length = character_length(report, at);
        FUZZ_CHECK(length != 0);  // valid UTF-8 throughout
        unsigned char first = static_cast<unsigned char>(report[at]);
        if (length == 1) {
            FUZZ_CHECK(first == '\n' || (first >= 0x20 && first != 0x7F));
        }
        if (length == 2) {
            FUZZ_CHECK(!(first == 0xC2 && static_cast<unsigned char>(report[at + 1]) < 0xA0));  // no C1
        }
        if (first == '\n') {
            FUZZ_CHECK(at + 1 - line_start <= kMostLineBytes);
            line_start = at + 1;
        }
        at += length;
    }
    FUZZ_CHECK(!report.empty() && report.back() == '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::reset_machine();
    fake::set_unix_time(kNow);
    fuzz::ByteReader in(data, size);
    const uint8_t flags = in.u8();
    const std::string content = in.rest();

    fake::put_file(fuzz::kApplicationIdPath, kId);
    fake::put_file(fuzz::kStatusPath, content);
    if (flags & 1u) {
        fake::add_process(4242, "Kel_Nordvale.exe");
        if (flags & 2u) {
            fake::add_process(4300, "brightrelay.exe");
        }
    }
    fake::pipe(0).present = (flags & 4u) != 0;
    fake::set_std_output(fake::StdOutput::redirected);

    int status = check_run(kCheckPublishNever);
    const std::string report = fake::std_output();
    check_shown_text(report);

    // The exit status says what the summary says.
    const std::string fine = "[ok] No problems found: the presence would show in full.\n";
    const bool summary_fine = report.size() >= fine.size() && report.compare(report.size() - fine.size(), fine.size(), fine) == 0;
    FUZZ_CHECK((status == 0) == summary_fine);
    FUZZ_CHECK(status == 0 || status == 1);

    // check.txt holds the same report, its lines ended by CR LF.
    std::string kept = fake::file_content(kCheckPath);
    std::string expected;
    for (char c : report) {
        if (c == '\n') {
            expected += '\r';
        }
        expected += c;
    }
    FUZZ_CHECK(kept == expected);
    return 0;
}

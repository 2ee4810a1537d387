// SPDX-License-Identifier: MIT
// The Discord application ID file: read once, trimmed, judged.
#include "files/application_id.h"

#include <string.h>

#include "common/limits.h"
#include "common/small_file.h"
#include "common/text.h"
#include "files/data_path.h"
#include "files/log.h"

const char kExampleApplicationId[] = "123456789012345678";

namespace {

const uint32_t kMinimumCapacity = 25;  // the longest ID, 24 digits, and its terminator
const uint32_t kReadCapacity = 64;     // only the file's first 63 bytes count

const char kMissingMessage[] =
    "discord_application_id is missing. Add your Discord Application ID to Brightrelay\\discord_application_id.";
const char kInvalidMessage[] =
    "discord_application_id is invalid. Replace the file contents with your numeric Discord Application ID.";

int is_id_whitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Trims in place: leading whitespace moved out, trailing whitespace cut.
void trim(char* text)
{
    size_t start = 0;
    while (is_id_whitespace(text[start])) {
        ++start;
    }
    size_t length = strlen(text + start);
    memmove(text, text + start, length + 1);
    while (length > 0 && is_id_whitespace(text[length - 1])) {
        text[--length] = '\0';
    }
}

// Judges a trimmed text: valid when 15 to 24 characters long and all of them digits. Otherwise
// the verdict names the first thing wrong, in the order a person mends it: what the file starts
// with, then a character that does not belong, then the count of digits.
void judge_id(const char* text, ApplicationIdVerdict* verdict)
{
    uint32_t length = static_cast<uint32_t>(strlen(text));
    uint32_t first_other = 0;
    for (uint32_t at = 0; at < length; ++at) {
        if (is_digit(text[at])) {
            verdict->digits += 1;
        } else if (first_other == 0) {
            first_other = at + 1;
        }
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    if (length == 0) {
        verdict->problem = kIdEmpty;
    } else if (length >= 3 && bytes[0] == 0xEFu && bytes[1] == 0xBBu && bytes[2] == 0xBFu) {
        verdict->problem = kIdByteOrderMark;
    } else if (first_other != 0) {
        verdict->problem = kIdNotDigit;
        verdict->position = first_other;
        verdict->character = text[first_other - 1];
    } else if (length < kShortestApplicationId) {
        verdict->problem = kIdTooShort;
    } else if (length > kLongestApplicationId) {
        verdict->problem = kIdTooLong;
    } else {
        verdict->problem = kIdValid;
    }
}

}  // namespace

int read_application_id(char* out, uint32_t capacity, ApplicationIdVerdict* verdict)
{
    memset(verdict, 0, sizeof *verdict);
    if (out == nullptr || capacity < kMinimumCapacity) {
        verdict->problem = kIdNoPath;
        return 0;
    }
    out[0] = '\0';

    char path[kPathCapacity];
    if (!build_data_path(path, kPathCapacity, "discord_application_id")) {
        verdict->problem = kIdNoPath;
        return 0;
    }
    char text[kReadCapacity];
    SmallFileRead read;
    if (!read_small_file_told(path, text, kReadCapacity, &read)) {
        verdict->problem = small_file_absent(&read) ? kIdMissing : kIdUnreadable;
        verdict->error = read.error;
        return 0;
    }
    uint32_t text_length = static_cast<uint32_t>(strlen(text));
    trim(text);
    judge_id(text, verdict);
    if (verdict->problem == kIdValid) {
        copy_bounded(out, capacity, text);
        return 1;
    }
    // A zero byte that cut an invalid text short is what is wrong with it: a file saved as
    // UTF-16 has one after every character. (After a valid ID, whatever follows is not read.)
    if (text_length < read.bytes && verdict->problem != kIdByteOrderMark) {
        verdict->problem = kIdZeroByte;
        verdict->zero_at = text_length;
    }
    return 0;
}

int load_application_id(char* out, uint32_t capacity)
{
    if (out == nullptr || capacity < kMinimumCapacity) {
        return 0;
    }
    ApplicationIdVerdict verdict;
    if (read_application_id(out, capacity, &verdict)) {
        return 1;
    }
    bool unreachable = verdict.problem == kIdNoPath || verdict.problem == kIdMissing ||
                       verdict.problem == kIdUnreadable;
    log_line(unreachable ? kMissingMessage : kInvalidMessage);
    return 0;
}

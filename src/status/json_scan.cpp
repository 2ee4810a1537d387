// SPDX-License-Identifier: MIT
// Reading one value by key out of the status file's flat JSON text, by search, not by parsing.
#include "status/json_scan.h"

#include <stdlib.h>
#include <string.h>

#include "brightrelay_status.h"
#include "common/format.h"
#include "common/utf8.h"

namespace {

// The key pattern ("key": with its quotes) of the current call. One buffer serves all three
// operations: they run on the one thread and never overlap, and no result points into it.
const uint32_t kPatternCapacity = 80;
char g_key_pattern[kPatternCapacity];

// Finds the first occurrence of the key's pattern and returns where its value begins, right
// after the colon; null when the pattern is not in the text. A key too long for the buffer is
// cut with its pattern, which then matches more than the whole pattern would; our keys are short.
const char* find_value(const char* text, const char* key)
{
    if (text == nullptr || key == nullptr) {
        return nullptr;
    }
    format_bounded(g_key_pattern, kPatternCapacity, "\"%s\":", key);
    const char* found = strstr(text, g_key_pattern);
    if (found == nullptr) {
        return nullptr;
    }
    return found + strlen(g_key_pattern);
}

// Spaces and tabs only: a line break between the colon and a literal or string is not allowed.
const char* skip_blanks(const char* value)
{
    while (*value == ' ' || *value == '\t') {
        value++;
    }
    return value;
}

// The character an escape pair stands for; 0 for an escape the status file may not use
// (\b, \f and \u among them: no hexadecimal escapes are understood).
char unescaped(char after_backslash)
{
    switch (after_backslash) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '/':
        return '/';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return 0;
    }
}

}  // namespace

int json_find_bool(const char* text, const char* key, int32_t* out)
{
    const char* value = find_value(text, key);
    if (value == nullptr || out == nullptr) {
        return 0;
    }
    value = skip_blanks(value);
    // Only the literal's own length is compared: "trueish" reads as true.
    if (strncmp(value, "true", 4) == 0) {
        *out = 1;
        return 1;
    }
    if (strncmp(value, "false", 5) == 0) {
        *out = 0;
        return 1;
    }
    return 0;
}

int json_find_int64(const char* text, const char* key, int64_t* out)
{
    const char* value = find_value(text, key);
    if (value == nullptr || out == nullptr) {
        return 0;
    }
    // Read as strtoll reads base 10: all white space skipped (line breaks too), one sign, digits
    // up to the first other character (a fraction is not read), a value beyond the 64-bit range
    // clamped. Done here rather than by strtoll, whose static copy in the Windows program would
    // weigh more than the program's whole reading of the status file.
    const char* at = value;
    while (*at == ' ' || (*at >= '\t' && *at <= '\r')) {
        ++at;
    }
    bool negative = *at == '-';
    if (*at == '-' || *at == '+') {
        ++at;
    }
    if (*at < '0' || *at > '9') {
        return 0;
    }
    // The largest magnitude of the sign read, and the bounds a digit may be added under.
    const uint64_t kMostPositive = 0x7FFFFFFFFFFFFFFFull;
    uint64_t most = negative ? kMostPositive + 1 : kMostPositive;
    uint64_t magnitude = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        uint64_t digit = static_cast<uint64_t>(*at - '0');
        // magnitude * 10 + digit <= most, without a 64-bit division (a call on 32-bit Windows).
        if (magnitude > (most - digit) / 10u) {
            magnitude = most;
        } else {
            magnitude = magnitude * 10u + digit;
        }
    }
    *out = negative ? static_cast<int64_t>(0u - magnitude) : static_cast<int64_t>(magnitude);
    return 1;
}

JsonStringEnd json_read_string(const char* text, const char* key, char* out, uint32_t capacity)
{
    const char* value = find_value(text, key);
    if (value == nullptr || out == nullptr || capacity < 2) {
        return kJsonStringNone;
    }
    value = skip_blanks(value);
    if (*value != '"') {
        return kJsonStringNone;
    }
    const char* next = value + 1;
    uint32_t stored = 0;
    JsonStringEnd end = kJsonStringClosed;
    for (;;) {
        // The closing quote is tested before the capacity, so a value that fills the buffer
        // exactly is still whole.
        if (*next == '\0') {
            end = kJsonStringTextEnded;
            break;
        }
        if (*next == '"') {
            break;
        }
        if (stored == capacity - 1) {
            end = kJsonStringFull;
            break;
        }
        char character = *next;
        if (character == '\\') {
            if (next[1] == '\0') {
                end = kJsonStringTextEnded;  // a trailing backslash ends the text like its end does
                break;
            }
            character = unescaped(next[1]);
            if (character == 0) {
                end = kJsonStringBadEscape;
                break;
            }
            next += 2;
        } else {
            next += 1;
        }
        out[stored] = character;
        stored++;
    }
    out[stored] = '\0';
    return end;
}

int json_find_string(const char* text, const char* key, char* out, uint32_t capacity)
{
    return json_read_string(text, key, out, capacity) == kJsonStringClosed;
}

namespace {

int is_json_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// 1 when the key stands in the text as "key" with white space between it and a colon.
int has_blank_before_colon(const char* text, const char* key)
{
    char quoted[kPatternCapacity];
    format_bounded(quoted, kPatternCapacity, "\"%s\"", key);
    for (const char* at = strstr(text, quoted); at != nullptr; at = strstr(at + 1, quoted)) {
        const char* after = at + strlen(quoted);
        if (!is_json_blank(*after)) {
            continue;
        }
        while (is_json_blank(*after)) {
            ++after;
        }
        if (*after == ':') {
            return 1;
        }
    }
    return 0;
}

// 1 when text begins with word in any case of its letters, quoted or not.
int begins_with_word_in_any_case(const char* text, const char* word)
{
    if (*text == '"') {
        ++text;
    }
    size_t length = strlen(word);
    for (size_t at = 0; at < length; ++at) {
        char c = text[at];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
        }
        if (c != word[at]) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

JsonKeyState json_explain_key(const char* text, const char* key, JsonKind kind)
{
    if (text == nullptr || key == nullptr) {
        return kJsonMissing;
    }
    int32_t flag = 0;
    int64_t number = 0;
    if (kind == kJsonBoolean ? json_find_bool(text, key, &flag) : json_find_int64(text, key, &number)) {
        return kJsonFound;
    }
    const char* value = find_value(text, key);
    if (value == nullptr) {
        return has_blank_before_colon(text, key) ? kJsonBlankBeforeColon : kJsonMissing;
    }
    if (kind == kJsonBoolean) {
        value = skip_blanks(value);
        if (*value == '\r' || *value == '\n') {
            return kJsonLineBreakBeforeValue;
        }
        if (begins_with_word_in_any_case(value, "true") || begins_with_word_in_any_case(value, "false")) {
            return kJsonNotLowerCaseLiteral;
        }
        return kJsonOtherValue;
    }
    // The integer conversion skips every kind of white space itself.
    while (is_json_blank(*value) || *value == '\v' || *value == '\f') {
        ++value;
    }
    if (value[0] == '"' && ((value[1] >= '0' && value[1] <= '9') || value[1] == '-' || value[1] == '+')) {
        return kJsonQuotedNumber;
    }
    return kJsonOtherValue;
}

namespace {

const uint32_t kZeroWidthSpace = 0x200Bu;
const uint32_t kReplacementCharacter = 0xFFFDu;

// The value of the four hexadecimal digits at text; -1 when they are not four such digits.
long hex4(const char* text)
{
    long value = 0;
    for (int k = 0; k < 4; ++k) {
        char c = text[k];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace

int json_find_display_text(const char* text, const char* key, char* out, uint32_t capacity)
{
    const char* value = find_value(text, key);
    if (value == nullptr || out == nullptr || capacity < 1) {
        return 0;
    }
    out[0] = '\0';
    value = skip_blanks(value);
    if (*value != '"') {
        return 0;
    }
    uint32_t stored = 0;
    for (const char* at = value + 1; *at != '\0' && *at != '"';) {
        uint32_t shown = 0;
        long escaped = *at == '\\' && at[1] == 'u' ? hex4(at + 2) : -1;
        if (escaped >= 0) {
            uint32_t code_point = static_cast<uint32_t>(escaped);
            uint32_t length = 6;
            long low = at[6] == '\\' && at[7] == 'u' ? hex4(at + 8) : -1;
            if (code_point >= 0xD800u && code_point <= 0xDBFFu && low >= 0xDC00 && low <= 0xDFFF) {
                code_point = 0x10000u + ((code_point - 0xD800u) << 10) + (static_cast<uint32_t>(low) - 0xDC00u);
                length = 12;
            } else if (code_point >= 0xD800u && code_point <= 0xDFFFu) {
                code_point = kReplacementCharacter;  // a surrogate without its other half
            }
            at += length;
            if (code_point == kZeroWidthSpace) {
                continue;
            }
            shown = brightrelay_status_shown_character(code_point);
        } else if (*at == '\\' && at[1] != '\0') {
            char plain = unescaped(at[1]);
            shown = brightrelay_status_shown_character(static_cast<unsigned char>(plain != 0 ? plain : at[1]));
            at += 2;
        } else {
            // The text rule; the terminator or the closing quote is no continuation byte, so the
            // look never passes the value's end.
            at += brightrelay_status_text_character(at, 4, &shown);
        }
        if (!utf8_put(out, capacity, &stored, shown)) {
            break;
        }
    }
    out[stored] = '\0';
    return 1;
}

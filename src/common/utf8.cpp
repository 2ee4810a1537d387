// UTF-8 encoding and decoding of one character, and text made safe to show.
#include "common/utf8.h"

#include <string.h>

namespace {

const uint32_t kReplacementCharacter = 0xFFFDu;

int is_continuation(unsigned char byte)
{
    return (byte & 0xC0u) == 0x80u;
}

}  // namespace

int utf8_put(char* out, uint32_t capacity, uint32_t* written, uint32_t code_point)
{
    uint32_t needed = code_point < 0x80u ? 1 : code_point < 0x800u ? 2 : code_point < 0x10000u ? 3 : 4;
    if (*written + needed > capacity - 1) {
        return 0;
    }
    // The lead byte carries the length in its high bits; each continuation byte six bits.
    static const unsigned char kLeadMarks[] = {0x00u, 0x00u, 0xC0u, 0xE0u, 0xF0u};
    char* at = out + *written;
    for (uint32_t k = needed - 1; k > 0; --k) {
        at[k] = static_cast<char>(0x80u | (code_point & 0x3Fu));
        code_point >>= 6;
    }
    at[0] = static_cast<char>(kLeadMarks[needed] | code_point);
    *written += needed;
    return 1;
}

uint32_t utf8_character_at(const char* text, uint32_t available, int* cut_short)
{
    *cut_short = 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    unsigned char lead = bytes[0];
    uint32_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        second_low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong three-byte forms
        second_high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        second_low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong four-byte forms
        second_high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    for (uint32_t k = 1; k < length; k++) {
        if (k >= available) {
            *cut_short = 1;
            return length;
        }
        if (k == 1 ? (bytes[1] < second_low || bytes[1] > second_high) : !is_continuation(bytes[k])) {
            return 0;
        }
    }
    return length;
}

int utf8_is_c1_control(const char* text, uint32_t length)
{
    return length == 2 && static_cast<unsigned char>(text[0]) == 0xC2u &&
           static_cast<unsigned char>(text[1]) <= 0x9Fu;
}

void utf8_copy_for_display(const char* text, char* out, uint32_t capacity)
{
    if (capacity == 0) {
        return;
    }
    uint32_t length = static_cast<uint32_t>(strlen(text));
    uint32_t written = 0;
    for (uint32_t at = 0; at < length;) {
        unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80u) {
            if (written + 1 > capacity - 1) {
                break;
            }
            out[written++] = byte < 0x20u || byte == 0x7Fu ? ' ' : static_cast<char>(byte);
            at += 1;
            continue;
        }
        int cut_short = 0;
        uint32_t sequence = utf8_character_at(text + at, length - at, &cut_short);
        if (sequence == 0 || cut_short) {
            if (!utf8_put(out, capacity, &written, kReplacementCharacter)) {
                break;
            }
            at += 1;
            continue;
        }
        if (utf8_is_c1_control(text + at, sequence)) {
            if (written + 1 > capacity - 1) {
                break;
            }
            out[written++] = ' ';
        } else {
            if (written + sequence > capacity - 1) {
                break;
            }
            memcpy(out + written, text + at, sequence);
            written += sequence;
        }
        at += sequence;
    }
    out[written] = '\0';
}

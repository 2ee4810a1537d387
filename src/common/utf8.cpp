// SPDX-License-Identifier: MIT
// UTF-8 encoding of one character.
#include "common/utf8.h"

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

// SPDX-License-Identifier: MIT
// lstrcpynA, and the conversions between UTF-8 and UTF-16, which read UTF-8 by the system's one
// rule (the status writer's).
#include "brightrelay_status.h"
#include "platform/posix/posix_internal.h"

// As on Windows: at most max_length - 1 characters and always a terminator when max_length is
// above 0; nothing is written for 0; the count is taken as unsigned, so a negative one does not
// bound the copy. Null pointers give null instead of the fault Windows would catch.
LPSTR WINAPI lstrcpynA(LPSTR string1, LPCSTR string2, int max_length)
{
    if (string1 == nullptr || string2 == nullptr) {
        return nullptr;
    }
    unsigned count = (unsigned)max_length;
    char* to = string1;
    const char* from = string2;
    while (count > 1 && *from != '\0') {
        *to++ = *from++;
        --count;
    }
    if (count > 0) {
        *to = '\0';
    }
    return string1;
}

// The length of the ill-formed part at bytes (available of them), where no well-formed UTF-8
// character starts: the longest correct beginning of one, which Windows replaces as one, or the
// lone byte.
static int posix_ill_formed_length(const char* bytes, int available)
{
    int length = 1;
    uint32_t code_point = 0;
    int cut_short = 0;
    while (length < available && length < 3) {
        brightrelay_status_utf8_character(bytes, (size_t)length + 1, &code_point, &cut_short);
        if (!cut_short) {
            break;
        }
        ++length;
    }
    return length;
}

// The code point of the UTF-8 character at bytes (available of them, at least 1; not ASCII), with
// its length in *length. Where none is well-formed: with exact (MB_ERR_INVALID_CHARS) the byte itself as
// the lone surrogate U+DC80 to U+DCFF, else U+FFFD for the whole ill-formed part.
static uint32_t posix_utf8_decode(const char* bytes, int available, int exact, int* length)
{
    unsigned char lead = (unsigned char)bytes[0];
    *length = 1;
    uint32_t code_point = 0;
    int cut_short = 0;
    size_t taken = brightrelay_status_utf8_character(bytes, (size_t)available, &code_point, &cut_short);
    if (taken > 0 && !cut_short) {
        *length = (int)taken;
        return code_point;
    }
    if (exact) {
        // A deliberate difference from Windows, which fails here: a Linux name is bytes, and any
        // name must reach the system through the wide calls and come back exactly.
        return 0xDC00u + lead;
    }
    *length = posix_ill_formed_length(bytes, available);
    return 0xFFFDu;
}

// The units a conversion covers: count as given, or for -1 the text through its terminator,
// which is counted, as Windows counts it.
template <typename Unit>
static int posix_units_to_convert(const Unit* text, int count)
{
    if (count != -1) {
        return count;
    }
    int total = 0;
    while (text[total] != 0) {
        ++total;
    }
    return total + 1;
}

// As on Windows: a count of -1 converts through the terminator, which is counted; a wide_count
// of 0 asks for the size needed; a buffer too small gives 0 with ERROR_INSUFFICIENT_BUFFER.
int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi_byte, int multi_byte_count,
                               LPWSTR wide, int wide_count)
{
    if ((code_page != CP_UTF8 && code_page != CP_ACP) || (flags & ~MB_ERR_INVALID_CHARS) != 0 ||
        multi_byte == nullptr || multi_byte_count == 0 || multi_byte_count < -1 || wide_count < 0 ||
        (wide_count > 0 && wide == nullptr)) {
        posix_set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int exact = (flags & MB_ERR_INVALID_CHARS) != 0;
    int total = posix_units_to_convert(multi_byte, multi_byte_count);
    int units = 0;
    for (int at = 0; at < total;) {
        if ((unsigned char)multi_byte[at] < 0x80u) {
            // Most of a path: one unit, without the general case's steps.
            if (wide_count > 0) {
                if (units >= wide_count) {
                    posix_set_last_error(ERROR_INSUFFICIENT_BUFFER);
                    return 0;
                }
                wide[units] = (WCHAR)multi_byte[at];
            }
            ++units;
            ++at;
            continue;
        }
        int length = 1;
        uint32_t code_point = posix_utf8_decode(multi_byte + at, total - at, exact, &length);
        at += length;
        int needed = code_point > 0xFFFFu ? 2 : 1;
        if (wide_count > 0) {
            if (units + needed > wide_count) {
                posix_set_last_error(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            if (needed == 2) {
                uint32_t rest = code_point - 0x10000u;
                wide[units] = (WCHAR)(0xD800u + (rest >> 10));
                wide[units + 1] = (WCHAR)(0xDC00u + (rest & 0x3FFu));
            } else {
                wide[units] = (WCHAR)code_point;
            }
        }
        units += needed;
    }
    return units;
}

// As on Windows: a count of -1 converts through the terminator; a multi_byte_count of 0 asks for
// the size needed; a buffer too small gives 0 with ERROR_INSUFFICIENT_BUFFER. A lone surrogate
// becomes U+FFFD, or with WC_ERR_INVALID_CHARS fails (ERROR_NO_UNICODE_TRANSLATION), but for
// U+DC80 to U+DCFF, the bytes of a Linux name (see MultiByteToWideChar). default_char and
// used_default_char must be null for UTF-8, as on Windows.
int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_count, LPSTR multi_byte,
                               int multi_byte_count, LPCSTR default_char, BOOL* used_default_char)
{
    if ((code_page != CP_UTF8 && code_page != CP_ACP) || (flags & ~WC_ERR_INVALID_CHARS) != 0 || wide == nullptr ||
        wide_count == 0 || wide_count < -1 || multi_byte_count < 0 || (multi_byte_count > 0 && multi_byte == nullptr) ||
        default_char != nullptr || used_default_char != nullptr) {
        posix_set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int exact = (flags & WC_ERR_INVALID_CHARS) != 0;
    int total = posix_units_to_convert(wide, wide_count);
    int bytes = 0;
    for (int at = 0; at < total; ++at) {
        uint32_t code_point = wide[at];
        if (code_point < 0x80u) {
            // Most of a path: one byte, without the general case's steps (a pass converts two).
            if (multi_byte_count > 0) {
                if (bytes >= multi_byte_count) {
                    posix_set_last_error(ERROR_INSUFFICIENT_BUFFER);
                    return 0;
                }
                multi_byte[bytes] = (char)code_point;
            }
            ++bytes;
            continue;
        }
        char encoded[4];
        int length;
        if (code_point >= 0xD800u && code_point <= 0xDBFFu && at + 1 < total && wide[at + 1] >= 0xDC00u &&
            wide[at + 1] <= 0xDFFFu) {
            code_point = 0x10000u + ((code_point - 0xD800u) << 10) + (uint32_t)(wide[at + 1] - 0xDC00u);
            ++at;
        } else if (code_point >= 0xD800u && code_point <= 0xDFFFu) {
            if (exact && code_point < 0xDC80u) {
                posix_set_last_error(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            code_point = exact ? code_point : 0xFFFDu;
        }
        if (code_point >= 0xDC80u && code_point <= 0xDCFFu) {
            encoded[0] = (char)(code_point - 0xDC00u);  // a byte of a Linux name, as it came
            length = 1;
        } else if (code_point < 0x800u) {
            encoded[0] = (char)(0xC0u | (code_point >> 6));
            encoded[1] = (char)(0x80u | (code_point & 0x3Fu));
            length = 2;
        } else if (code_point < 0x10000u) {
            encoded[0] = (char)(0xE0u | (code_point >> 12));
            encoded[1] = (char)(0x80u | ((code_point >> 6) & 0x3Fu));
            encoded[2] = (char)(0x80u | (code_point & 0x3Fu));
            length = 3;
        } else {
            encoded[0] = (char)(0xF0u | (code_point >> 18));
            encoded[1] = (char)(0x80u | ((code_point >> 12) & 0x3Fu));
            encoded[2] = (char)(0x80u | ((code_point >> 6) & 0x3Fu));
            encoded[3] = (char)(0x80u | (code_point & 0x3Fu));
            length = 4;
        }
        if (multi_byte_count > 0) {
            if (bytes + length > multi_byte_count) {
                posix_set_last_error(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            for (int k = 0; k < length; ++k) {
                multi_byte[bytes + k] = encoded[k];
            }
        }
        bytes += length;
    }
    return bytes;
}

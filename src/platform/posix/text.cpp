// lstrcpynA, and the conversions between UTF-8 and UTF-16.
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

// The code point of the well-formed UTF-8 character at bytes (available of them), with its length
// in *length; U+FFFD with the length of the ill-formed part where there is none (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate, beyond U+10FFFF).
static uint32_t posix_utf8_decode(const unsigned char* bytes, int available, int* length)
{
    unsigned char lead = bytes[0];
    *length = 1;
    if (lead < 0x80u) {
        return lead;
    }
    int needed;
    uint32_t code_point;
    unsigned char low = 0x80u;
    unsigned char high = 0xBFu;
    if (lead >= 0xC2u && lead <= 0xDFu) {
        needed = 1;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0u && lead <= 0xEFu) {
        needed = 2;
        code_point = lead & 0x0Fu;
        low = lead == 0xE0u ? 0xA0u : 0x80u;
        high = lead == 0xEDu ? 0x9Fu : 0xBFu;
    } else if (lead >= 0xF0u && lead <= 0xF4u) {
        needed = 3;
        code_point = lead & 0x07u;
        low = lead == 0xF0u ? 0x90u : 0x80u;
        high = lead == 0xF4u ? 0x8Fu : 0xBFu;
    } else {
        return 0xFFFDu;
    }
    for (int k = 1; k <= needed; ++k) {
        if (k >= available || bytes[k] < (k == 1 ? low : 0x80u) || bytes[k] > (k == 1 ? high : 0xBFu)) {
            *length = k;  // the well-formed beginning is replaced as one
            return 0xFFFDu;
        }
        code_point = (code_point << 6) | (bytes[k] & 0x3Fu);
    }
    *length = needed + 1;
    return code_point;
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
    if ((code_page != CP_UTF8 && code_page != CP_ACP) || flags != 0 || multi_byte == nullptr || multi_byte_count == 0 ||
        multi_byte_count < -1 || wide_count < 0 || (wide_count > 0 && wide == nullptr)) {
        posix_set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(multi_byte);
    int total = posix_units_to_convert(bytes, multi_byte_count);
    int units = 0;
    for (int at = 0; at < total;) {
        int length = 1;
        uint32_t code_point = posix_utf8_decode(bytes + at, total - at, &length);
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
// becomes U+FFFD. default_char and used_default_char must be null for UTF-8, as on Windows.
int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_count, LPSTR multi_byte,
                               int multi_byte_count, LPCSTR default_char, BOOL* used_default_char)
{
    if ((code_page != CP_UTF8 && code_page != CP_ACP) || flags != 0 || wide == nullptr || wide_count == 0 ||
        wide_count < -1 || multi_byte_count < 0 || (multi_byte_count > 0 && multi_byte == nullptr) ||
        default_char != nullptr || used_default_char != nullptr) {
        posix_set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int total = posix_units_to_convert(wide, wide_count);
    int bytes = 0;
    for (int at = 0; at < total; ++at) {
        uint32_t code_point = wide[at];
        if (code_point >= 0xD800u && code_point <= 0xDBFFu && at + 1 < total && wide[at + 1] >= 0xDC00u &&
            wide[at + 1] <= 0xDFFFu) {
            code_point = 0x10000u + ((code_point - 0xD800u) << 10) + (uint32_t)(wide[at + 1] - 0xDC00u);
            ++at;
        } else if (code_point >= 0xD800u && code_point <= 0xDFFFu) {
            code_point = 0xFFFDu;
        }
        char encoded[4];
        int length;
        if (code_point < 0x80u) {
            encoded[0] = (char)code_point;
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

// SPDX-License-Identifier: MIT
// The fake platform's conversions between UTF-8 and UTF-16, with Windows' results: without flags
// an ill-formed sequence (and a lone surrogate) becomes U+FFFD; MB_ERR_INVALID_CHARS and
// WC_ERR_INVALID_CHARS make such text fail with ERROR_NO_UNICODE_TRANSLATION. Written apart from
// the system's own reading of UTF-8, so that the tests check that rather than repeat it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fake/fake_state.h"

namespace fake {
namespace detail {

namespace {

// The length of the well-formed UTF-8 character at bytes (count of them), with its code point;
// 0 where none starts.
size_t well_formed(const unsigned char* bytes, size_t count, uint32_t* code_point)
{
    unsigned char lead = bytes[0];
    if (lead < 0x80u) {
        *code_point = lead;
        return 1;
    }
    struct Form {
        unsigned char lead_low, lead_high, second_low, second_high;
        size_t length;
    };
    static const Form kForms[] = {
        {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    for (const Form& form : kForms) {
        if (lead < form.lead_low || lead > form.lead_high) {
            continue;
        }
        if (count < form.length || bytes[1] < form.second_low || bytes[1] > form.second_high) {
            return 0;
        }
        uint32_t value = lead & (0x7Fu >> form.length);
        for (size_t k = 1; k < form.length; ++k) {
            if ((bytes[k] & 0xC0u) != 0x80u) {
                return 0;
            }
            value = (value << 6) | (bytes[k] & 0x3Fu);
        }
        *code_point = value;
        return form.length;
    }
    return 0;
}

}  // namespace

bool utf8_to_units(const char* text, size_t count, bool strict, std::u16string* units)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    units->clear();
    for (size_t at = 0; at < count;) {
        uint32_t code_point = 0;
        size_t length = well_formed(bytes + at, count - at, &code_point);
        if (length == 0) {
            if (strict) {
                return false;
            }
            code_point = 0xFFFDu;
            length = 1;
        }
        at += length;
        if (code_point > 0xFFFFu) {
            units->push_back(static_cast<char16_t>(0xD800u + ((code_point - 0x10000u) >> 10)));
            units->push_back(static_cast<char16_t>(0xDC00u + ((code_point - 0x10000u) & 0x3FFu)));
        } else {
            units->push_back(static_cast<char16_t>(code_point));
        }
    }
    return true;
}

bool units_to_utf8(const WCHAR* units, size_t count, bool strict, std::string* out)
{
    out->clear();
    for (size_t at = 0; at < count; ++at) {
        uint32_t code_point = units[at];
        if (code_point >= 0xD800u && code_point <= 0xDBFFu && at + 1 < count && units[at + 1] >= 0xDC00u &&
            units[at + 1] <= 0xDFFFu) {
            code_point = 0x10000u + ((code_point - 0xD800u) << 10) + (units[at + 1] - 0xDC00u);
            ++at;
        } else if (code_point >= 0xD800u && code_point <= 0xDFFFu) {
            if (strict) {
                return false;
            }
            code_point = 0xFFFDu;
        }
        if (code_point < 0x80u) {
            *out += static_cast<char>(code_point);
        } else if (code_point < 0x800u) {
            *out += static_cast<char>(0xC0u | (code_point >> 6));
            *out += static_cast<char>(0x80u | (code_point & 0x3Fu));
        } else if (code_point < 0x10000u) {
            *out += static_cast<char>(0xE0u | (code_point >> 12));
            *out += static_cast<char>(0x80u | ((code_point >> 6) & 0x3Fu));
            *out += static_cast<char>(0x80u | (code_point & 0x3Fu));
        } else {
            *out += static_cast<char>(0xF0u | (code_point >> 18));
            *out += static_cast<char>(0x80u | ((code_point >> 12) & 0x3Fu));
            *out += static_cast<char>(0x80u | ((code_point >> 6) & 0x3Fu));
            *out += static_cast<char>(0x80u | (code_point & 0x3Fu));
        }
    }
    return true;
}

std::u16string units_of(LPCWSTR name)
{
    std::u16string units;
    for (size_t at = 0; name != nullptr && name[at] != 0; ++at) {
        units.push_back(static_cast<char16_t>(name[at]));
    }
    return units;
}

std::string name_as_utf8(const char* call, LPCWSTR name)
{
    std::u16string units = units_of(name);
    std::string text;
    if (!units_to_utf8(reinterpret_cast<const WCHAR*>(units.data()), units.size(), true, &text)) {
        ADD_FAILURE() << call << " was given a name that is not valid UTF-16";
    }
    return text;
}

}  // namespace detail
}  // namespace fake

using namespace fake;
using namespace fake::detail;

namespace {

// A conversion's result as Windows hands it back: 0 with ERROR_NO_UNICODE_TRANSLATION for text
// it refused; for a capacity of 0 the size needed; else the text, when it fits (0 with
// ERROR_INSUFFICIENT_BUFFER when not), and its size.
template <typename Text, typename Unit>
int deliver(bool converted, const Text& text, Unit* out, int capacity)
{
    if (!converted) {
        fail_with(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (capacity == 0) {
        return static_cast<int>(text.size());
    }
    if (text.size() > static_cast<size_t>(capacity)) {
        fail_with(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), out);
    return static_cast<int>(text.size());
}

}  // namespace

extern "C" {

// The fake's code page, CP_ACP, is UTF-8, as on Linux. A count of -1 converts through the
// terminator, which is counted.
int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi_byte, int multi_byte_count,
                               LPWSTR wide, int wide_count)
{
    record("MultiByteToWideChar");
    if ((code_page != CP_UTF8 && code_page != CP_ACP) || (flags & ~MB_ERR_INVALID_CHARS) != 0 ||
        multi_byte == nullptr || multi_byte_count < -1 || multi_byte_count == 0 || wide_count < 0) {
        fail_with(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t total = multi_byte_count == -1 ? strlen(multi_byte) + 1 : static_cast<size_t>(multi_byte_count);
    std::u16string units;
    bool converted = utf8_to_units(multi_byte, total, (flags & MB_ERR_INVALID_CHARS) != 0, &units);
    return deliver(converted, units, wide, wide_count);
}

int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_count, LPSTR multi_byte,
                               int multi_byte_count, LPCSTR default_char, BOOL* used_default_char)
{
    record("WideCharToMultiByte");
    if ((code_page != CP_UTF8 && code_page != CP_ACP) || (flags & ~WC_ERR_INVALID_CHARS) != 0 || wide == nullptr ||
        wide_count < -1 || wide_count == 0 || multi_byte_count < 0 || default_char != nullptr ||
        used_default_char != nullptr) {
        fail_with(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t total = wide_count == -1 ? units_of(wide).size() + 1 : static_cast<size_t>(wide_count);
    std::string bytes;
    bool converted = units_to_utf8(wide, total, (flags & WC_ERR_INVALID_CHARS) != 0, &bytes);
    return deliver(converted, bytes, multi_byte, multi_byte_count);
}

}  // extern "C"

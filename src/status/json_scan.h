// Reading one value by key out of a flat JSON text, by search rather than by parsing.
#pragma once

#include <stdint.h>

// Each finds the first occurrence of "\"key\":" in text and reads the value right after it.
// 1 when a value of the function's kind was read; 0 otherwise (output mostly untouched).
int json_find_bool(const char* text, const char* key, int32_t* out);
int json_find_int64(const char* text, const char* key, int64_t* out);
int json_find_string(const char* text, const char* key, char* out, uint32_t capacity);

// What became of a key, for a person to read. The finders above decide whether a value is read;
// this only tells why not, by the same search.
enum JsonKeyState {
    kJsonFound,                  // the finder of its kind reads it
    kJsonMissing,                // no "key": anywhere in the text
    kJsonBlankBeforeColon,       // only as "key" with white space before its colon
    kJsonLineBreakBeforeValue,   // a boolean on the line after its colon
    kJsonQuotedNumber,           // an integer written in quotes
    kJsonNotLowerCaseLiteral,    // a boolean written otherwise than true or false (True, "true")
    kJsonOtherValue,             // some other value, not of the kind
};

enum JsonKind {
    kJsonBoolean,
    kJsonInteger,
};

JsonKeyState json_explain_key(const char* text, const char* key, JsonKind kind);

// The string value of key as a person reads it: every escape decoded, \uXXXX (and surrogate
// pairs) included, into UTF-8; the zero-width space, which only pads a value, left out. For
// showing a text this program wrote (an activity); 1 when there is a string value.
int json_find_display_text(const char* text, const char* key, char* out, uint32_t capacity);

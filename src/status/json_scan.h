// SPDX-License-Identifier: MIT
// Reading one value by key out of a flat JSON text, by search rather than by parsing.
#pragma once

#include <stdint.h>

// Each finds the first occurrence of "\"key\":" in text and reads the value right after it.
// 1 when a value of the function's kind was read; 0 otherwise (output mostly untouched).
int json_find_bool(const char* text, const char* key, int32_t* out);
int json_find_int64(const char* text, const char* key, int64_t* out);
int json_find_string(const char* text, const char* key, char* out, uint32_t capacity);

// How the reading of a string value ended.
enum JsonStringEnd {
    kJsonStringNone,        // no string value for the key (nothing stored)
    kJsonStringClosed,      // at its closing quote: the value is whole
    kJsonStringFull,        // the buffer was full before its closing quote
    kJsonStringTextEnded,   // the text ended inside it (a trailing backslash too)
    kJsonStringBadEscape,   // an escape the status file may not use stopped it
};

// json_find_string telling how the value ended: out holds what was read before that end in
// every case but kJsonStringNone. Only a full buffer or the text's end can cut a value inside a
// character; an escape stops it between two characters.
JsonStringEnd json_read_string(const char* text, const char* key, char* out, uint32_t capacity);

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
// pairs) included, into UTF-8; the zero-width space, which only pads a value, left out; a lone
// surrogate as U+FFFD; the rest by the one text rule (the status writer's): a byte that starts no
// well-formed UTF-8 character as its Windows-1252 character, a control character of any range
// as a blank; cut at a character boundary where out is full. For showing a text this program
// wrote (an activity) or a peer's (a name, a message); 1 when there is a string value.
int json_find_display_text(const char* text, const char* key, char* out, uint32_t capacity);

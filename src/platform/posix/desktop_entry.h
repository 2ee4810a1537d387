// SPDX-License-Identifier: MIT
// The Desktop Entry rules for the logon start's entry on Linux (see desktop_entry.cpp).
#pragma once

#include <stddef.h>

#include "platform/win32_subset.h"

// ERROR_SUCCESS when text can stand in a value of a desktop file; ERROR_NO_UNICODE_TRANSLATION
// when it is not UTF-8, ERROR_INVALID_NAME when it holds a control character.
DWORD posix_desktop_text_error(const char* text);

// 1 when every character of words stands in an Exec line as it is, with no quoting.
int posix_desktop_plain_words(const char* words);

// The Exec value that starts program with words into out. 0 when it does not fit.
int posix_desktop_exec_value(const char* program, const char* words, char* out, size_t capacity);

// The value of key in the [Desktop Entry] group of text, into out (capacity bytes). 0 when the
// key is not there; -1 when its value does not fit.
int posix_desktop_value(const char* text, const char* key, char* out, size_t capacity);

// The program and the words after it (one blank apart) of an Exec value (unescaped in place),
// into program and words. 0 when they cannot be read (no program, a quote left open) or do not
// fit.
int posix_desktop_exec_read(char* exec, char* program, size_t program_capacity, char* words, size_t words_capacity);

// SPDX-License-Identifier: MIT
// Writing Unicode characters in UTF-8 within fixed buffers. How bytes are read as characters
// (UTF-8, stray bytes as Windows-1252, controls as blanks) is the one text rule of the status
// writer's header (brightrelay_status_text_character and its kin), which the whole program follows.
#pragma once

#include <stdint.h>

// Appends code_point (U+0000 to U+10FFFF) in UTF-8 at out + *written and advances *written; 0,
// with nothing written, when it does not fit before the terminator of a buffer of capacity.
int utf8_put(char* out, uint32_t capacity, uint32_t* written, uint32_t code_point);

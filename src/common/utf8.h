// Writing Unicode characters in UTF-8 into fixed buffers.
#pragma once

#include <stdint.h>

// Appends code_point (U+0000 to U+10FFFF) in UTF-8 at out + *written and advances *written; 0,
// with nothing written, when it does not fit before the terminator of a buffer of capacity.
int utf8_put(char* out, uint32_t capacity, uint32_t* written, uint32_t code_point);

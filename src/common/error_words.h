// SPDX-License-Identifier: MIT
// A Win32 error told to a person in a few words.
#pragma once

#include <stdint.h>

// A Win32 error as a few words ("access denied", "error 1450"), into out.
void report_error_words(uint32_t error, char* out, uint32_t capacity);

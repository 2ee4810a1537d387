// SPDX-License-Identifier: MIT
// The Discord application ID, read once at start from "discord_application_id".
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// Fills out (capacity at least 25) with the file's ID, 15 to 24 digits after trimming blanks,
// tabs and line ends, and returns 1. Otherwise logs why, leaves out empty and returns 0; a null
// out or a capacity below 25 returns 0 without logging or touching out.
int load_application_id(char* out, uint32_t capacity);

// Why a file's text is or is not an application ID.
enum ApplicationIdProblem {
    kIdValid,
    kIdNoPath,       // the file's path cannot be formed
    kIdMissing,      // the file does not exist
    kIdUnreadable,   // it exists but cannot be opened or read (error says why)
    kIdEmpty,        // nothing but white space
    kIdByteOrderMark,  // starts with the UTF-8 byte-order mark EF BB BF
    kIdZeroByte,     // a zero byte within the first bytes read: saved as UTF-16
    kIdNotDigit,     // a character that is not a digit (character, position)
    kIdTooShort,     // fewer than 15 digits
    kIdTooLong,      // more than 24 digits
};

struct ApplicationIdVerdict {
    ApplicationIdProblem problem;
    DWORD error;         // kIdUnreadable: the Win32 error of the open or the read
    uint32_t digits;     // how many of them are digits
    uint32_t position;   // kIdNotDigit: where the first other character stands (1 is the first)
    char character;      // kIdNotDigit: that character
    uint32_t zero_at;    // kIdZeroByte: the offset of the first zero byte in the file
};

// The placeholder that the release's example file "discord_application_id.example" holds: of
// the ID's form, but no application's, so Discord refuses it.
extern const char kExampleApplicationId[];

// The ID's bounds, in digits.
const uint32_t kShortestApplicationId = 15;
const uint32_t kLongestApplicationId = 24;

// Reads and judges the file as load_application_id does, logging nothing: 1 with the ID in out
// when valid; 0 otherwise. *verdict says which, and why.
int read_application_id(char* out, uint32_t capacity, ApplicationIdVerdict* verdict);

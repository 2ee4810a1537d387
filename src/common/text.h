// SPDX-License-Identifier: MIT
// Bounded copy of terminated texts, and making a text from outside safe for one log line.
#pragma once

#include <stdint.h>

// Copies source into destination, keeping at most capacity - 1 characters and always writing
// the terminator (nothing is written when capacity is 0).
void copy_bounded(char* destination, uint32_t capacity, const char* source);

// Turns line breaks and every other control character of text into blanks, in place, so that
// text from outside (a peer's reply, a file's value) stays one log line and cannot write lines of
// its own or steer a terminal: each character that the status writer's text rule shows as a blank
// (C0, DEL, the C1 controls written in UTF-8, U+009B being a terminal's CSI) becomes one blank.
// Other bytes stay as they are; the log and the report read stray ones by that same rule.
void blank_control_bytes(char* text);

// SPDX-License-Identifier: MIT
// Capacities shared by more than one subsystem (each counts the terminator).
#pragma once

#include <stdint.h>

// Every file path, in UTF-8: any path Windows takes (MAX_PATH UTF-16 units, the terminator
// among them), at most 3 bytes a unit.
const uint32_t kPathCapacity = 3 * 259 + 1;
const uint32_t kApplicationIdCapacity = 64;  // the driver's application ID buffer
const uint32_t kActivityCapacity = 768;      // an activity text: at most 767 characters

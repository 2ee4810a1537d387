// SPDX-License-Identifier: MIT
// The program's log, "Brightrelay.log" in the data folder: one time-stamped line per message.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// The most characters of one line of the log, its line end included.
const uint32_t kLogLineCapacity = 1200;

// How every message that ends a run of the relay ends: "Kel stopped; Brightrelay exiting." and
// the others like it.
extern const char kLogRunEndTail[];

// Appends "YYYY-MM-DD hh:mm:ss <message>\r\n" (local time; at most 1199 characters, the message
// cut between characters beyond). The message is shown by the status writer's text rule: valid
// UTF-8, stray bytes as their Windows-1252 characters, control characters as blanks. A null
// message logs an empty one. Fails silently: the caller is never told.
void log_line(const char* message);

// Logs the line that ends a run: what ended it, then kLogRunEndTail ("Kel stopped" gives "Kel
// stopped; Brightrelay exiting."). The one way such a line is formed, so that the check finds
// every one of them.
void log_run_end(const char* what);

// Opens the log as log_line does and closes it again, writing nothing (the file is created when
// missing): 1 when lines could be appended; 0 with the Win32 error in *error when not.
int log_can_append(DWORD* error);

// The last line of the log that ended a run (its message ends with kLogRunEndTail), as it stands
// there with its date and time, without its line end and with its control characters blanked,
// into out. 0 when the log cannot be read or holds no such line. Reads the log, writes nothing.
int log_last_run_end(char* out, uint32_t capacity);

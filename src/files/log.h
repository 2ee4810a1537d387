// The program's log, "Brightrelay.log" in the data folder: one time-stamped line per message.
#pragma once

#include "platform/platform.h"

// Appends "YYYY-MM-DD hh:mm:ss <message>\r\n" (local time; at most 1199 characters, cut beyond).
// A null message logs an empty one. Fails silently: the caller is never told.
void log_line(const char* message);

// Opens the log as log_line does and closes it again, writing nothing (the file is created when
// missing): 1 when lines could be appended; 0 with the Win32 error in *error when not.
int log_can_append(DWORD* error);

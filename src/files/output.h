// SPDX-License-Identifier: MIT
// Where a mode that answers the person who started it writes (--check, --version): its screen,
// and a file in the data folder that keeps the answer.
#pragma once

#include <stdarg.h>

#include "platform/platform.h"

// The places a report goes to, each INVALID_HANDLE_VALUE when it is not one.
struct Output {
    HANDLE screen;      // the standard output given, or the console of the program that started us
    int screen_is_console;  // written as UTF-16 with WriteConsoleW
    int screen_is_ours;     // opened here (the console), so closed here
    HANDLE file;        // the file in the data folder (check.txt), replaced
};

// The standard output when the program was given one (a redirection, a pipe, a terminal on
// Linux); else the console of the program that started it, when there is one (a Windows program
// without a console of its own, started from a console window); and, unless data_file_name is
// null, also that file in the data folder, replaced, so that the answer of a program started by a
// double-click is kept.
void output_open(Output* out, const char* data_file_name);

// Writes text (UTF-8), one line or the end of one, to every place; a line feed at its end ends
// the line (CR LF in the file).
void output_text(Output* out, const char* text);

// One line (the format as format_bounded's) behind mark ("[ok] " and the like), as valid UTF-8
// without control characters whatever its values hold, written as output_text writes.
void output_line(Output* out, const char* mark, const char* format, va_list arguments);

void output_close(Output* out);

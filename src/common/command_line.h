// SPDX-License-Identifier: MIT
// The program's command line, read once where the program starts, into the record that the
// modes are handed: which mode, the words that steer the check's live test, the --pid value and
// where a command to start stands. This file is the only one that scans the command line's text.
#pragma once

#include <stddef.h>
#include <stdint.h>

// What the program does.
enum ProgramMode {
    kModeRelay,    // the normal run: watch the game, show the presence
    kModeStay,     // "--stay": the relay that stays, following each game in turn until stopped
    kModeCheck,    // "--check": the report of what stands between the player and the presence
    kModeVersion,  // "--version"
    kModeAutostart,  // "--autostart" ["off"]: this program starts at the user's logon, or no longer
};

struct CommandLine {
    const char* text;       // the raw text after the program's name (may be null)
    ProgramMode mode;
    int publish;            // 1 when "--publish" was given
    int no_publish;         // 1 when "--no-publish" was given
    uint32_t pid;           // the "--pid" value before the separator; 0 when none is usable
    int pid_option;         // 1 when "--pid" stands before the separator, usable or not
    const char* separator;  // the "--" before a command to start, in text; null when none
    int autostart_off;      // 1 for "--autostart off"
    // 1 when --autostart stands with a word it cannot go with (any but "off" right after it and
    // "--stay") or with a command after the separator.
    int autostart_misfit;
};

// Reads command_line (the raw text after the program's name; null reads as empty) into *line,
// which points into it. The modes' words ("--version", "--check", "--autostart", "off",
// "--stay", "--publish", "--no-publish") count only as words of their own before the separator,
// whose words are the command's; "--version" wins over "--check", "--check" over "--autostart",
// and "--autostart" over "--stay" (which it sets to start at logon).
void command_line_read(const char* command_line, CommandLine* line);

// The first "--" that stands alone as a word (at the start of command_line or after a blank or
// a tab, and followed by one or the end), or null when there is none: then nothing is launched.
const char* launch_separator(const char* command_line);

// The process id after the first "--pid" in command_line, or 0 when there is none usable: blanks
// and tabs after the option, then the number as strtoul reads it (a sign, an overflow to the
// largest value), kept in 32 bits.
uint32_t parse_pid_option(const char* command_line);

// The process id of the "--pid" option found before separator (anywhere when it is null), as
// parse_pid_option reads it; 0 when there is none usable.
uint32_t pid_option_before(const char* command_line, const char* separator);

// The first word of a command line as Windows reads a program's name there (CommandLineToArgvW's
// first argument; CreateProcess's program when it is given no application name): from a quote at
// its start to the next quote, else to the first blank or tab. Its start into *start and its
// length into *length; returns where the words after it begin (past its closing quote and the
// blanks and tabs after it). For the wide command line Windows hands a program and for the text.
template <typename Unit>
const Unit* command_first_word(const Unit* line, const Unit** start, size_t* length)
{
    const Unit* at = line;
    if (*at == '"') {
        *start = ++at;
        while (*at != 0 && *at != '"') {
            ++at;
        }
        *length = static_cast<size_t>(at - *start);
        if (*at == '"') {
            ++at;
        }
    } else {
        *start = at;
        while (*at != 0 && *at != ' ' && *at != '\t') {
            ++at;
        }
        *length = static_cast<size_t>(at - *start);
    }
    while (*at == ' ' || *at == '\t') {
        ++at;
    }
    return at;
}

// SPDX-License-Identifier: MIT
// Whether this program starts at the user's logon, waiting for the game: the one judgment of it,
// which --autostart reads back and the check reports.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// The words this program starts with at logon: it waits for the game and follows every one.
extern const char kLogonStartArguments[];

enum LogonStartState {
    kLogonStartThisProgram,     // this program with --stay, switched on: as --autostart sets it
    kLogonStartNotSet,
    kLogonStartUnreadable,      // error says why
    kLogonStartOtherProgram,    // another file: another copy
    kLogonStartMissingProgram,  // a file that is no longer there
    kLogonStartUnknownProgram,  // which file it is cannot be told: start.program_error says why
    kLogonStartOtherWords,      // this program, with other words than --stay
    kLogonStartTurnedOff,       // this program with --stay, switched off in the startup settings
};

struct LogonStartFinding {
    LogonStartState state;
    DWORD error;        // kLogonStartUnreadable: the Win32 error
    LOGON_START start;  // what is set; its where in every state
};

// Reads what starts at the user's logon and judges it.
void logon_start_find(LogonStartFinding* finding);

// The finding in words, for a person ("another copy: /opt/brightrelay"), into out: the program a
// logon start names, never the words after it.
void logon_start_describe(const LogonStartFinding* finding, char* out, uint32_t capacity);

// The command a person types to run the program at path with words, into out (room for four
// times the path, and the words): the path quoted for the shell it was made for, a Linux path (it starts with a
// slash) in single quotes with each quote of its own closed, escaped and opened again, a Windows
// path in double quotes, which no Windows name holds.
void logon_start_command(const char* path, const char* words, char* out, uint32_t capacity);

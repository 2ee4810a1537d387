// SPDX-License-Identifier: MIT
// The platform calls of the system's own that make this program start at the user's logon, undo
// that, and tell what starts now. Per user, no administrator; texts in UTF-8 on every platform.
//
// Windows keeps the command in the value "Brightrelay" of the user's Run key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run), whose Task Manager switch lives beside
// it (HKCU\...\Explorer\StartupApproved\Run). Linux keeps it in the desktop's autostart entry
// brightrelay.desktop in $XDG_CONFIG_HOME/autostart (~/.config/autostart when that is not set),
// its Exec line quoted by the Desktop Entry rules.
#pragma once

#define LOGON_START_PROGRAM_CAPACITY 1024u   // UTF-8 bytes of a program's path, terminator included
#define LOGON_START_ARGUMENTS_CAPACITY 256u  // of the words after it
#define LOGON_START_WHERE_CAPACITY 1024u     // of where the logon start is kept

// What the program that starts at logon is, by the file itself rather than by its name: another
// spelling of this program's path (another case, a link) is still this program.
#define LOGON_PROGRAM_THIS 0u     // the running program's own file
#define LOGON_PROGRAM_OTHER 1u    // another file (another copy)
#define LOGON_PROGRAM_MISSING 2u  // no file there (a copy that was moved or deleted)
#define LOGON_PROGRAM_UNKNOWN 3u  // cannot be told: program_error says why (ERROR_BAD_PATHNAME:
                                  // not a full path, which the logon's own search resolves)

typedef struct _LOGON_START {
    CHAR where[LOGON_START_WHERE_CAPACITY];  // for a person: the registry value or the file
    CHAR program[LOGON_START_PROGRAM_CAPACITY];
    CHAR arguments[LOGON_START_ARGUMENTS_CAPACITY];  // the words after the program, one blank apart
    DWORD program_kind;   // LOGON_PROGRAM_...
    DWORD program_error;  // LOGON_PROGRAM_UNKNOWN: the Win32 error; else 0
    BOOL turned_off;      // set, but switched off in the desktop's startup settings (Windows'
                          // Task Manager; Hidden or X-GNOME-Autostart-enabled=false on Linux)
} LOGON_START;

#ifdef __cplusplus
extern "C" {
#endif

// Makes program (a full path) start at the user's logon with arguments (words that need no
// quoting, one blank apart), in place of what started there before, and switched on. Written
// whole or not at all. FALSE with the last error: ERROR_NO_UNICODE_TRANSLATION for a path that
// is not UTF-8 (which neither a Run value nor a desktop file can hold), ERROR_INVALID_NAME for a
// path with a control character (Linux), else what the system said.
BOOL WINAPI SetLogonStart(LPCSTR program, LPCSTR arguments);

// Undoes it: nothing starts at logon from then on. FALSE with ERROR_FILE_NOT_FOUND when nothing
// was set, else with the system's error.
BOOL WINAPI RemoveLogonStart(void);

// Fills *start with what starts at logon. where is filled whatever the result (empty when it
// cannot be known). FALSE with ERROR_FILE_NOT_FOUND when nothing is set, ERROR_BAD_FORMAT when
// what is there cannot be read as a command (Linux: no Exec line, a quote left open), or
// ERROR_INSUFFICIENT_BUFFER when it does not fit the record, else with the system's error.
BOOL WINAPI QueryLogonStart(LOGON_START* start);

#ifdef __cplusplus
}
#endif

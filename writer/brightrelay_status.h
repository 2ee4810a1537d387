/* SPDX-License-Identifier: MIT
 * Copyright (c) 2026 The Brightrelay developers. Licensed under the MIT license (LICENSE): it may be
 * copied into a game and shipped with it, with this notice.
 *
 * Writing the game's status file for Brightrelay: fill one record, make one call.
 *
 * C99, nothing beyond the C library and the system's own calls (Windows and Linux), nothing
 * global and nothing to set up. The relay's reader takes its keys, byte limits, file name and
 * freshness window from this header too, so the two sides cannot drift apart.
 *
 * Threads: every function may be called from any thread, at the same time as any other call in
 * this process or in others (a script's brightrelay-status beside the game): each write has a
 * temporary file of its own, and the last rename wins; a reader never sees a torn file.
 *
 * Texts, the folder included, are UTF-8 on every system. */
#ifndef BRIGHTRELAY_STATUS_H
#define BRIGHTRELAY_STATUS_H

#include <stddef.h>
#include <stdint.h>

/* ---- version ------------------------------------------------------------------------------
 * The version of this writer and of the Brightrelay release it comes with (this is the one place
 * the project's version is set; its build reads it from here). The number compares:
 * MAJOR * 1000000 + MINOR * 1000 + PATCH. brightrelay_status_version() tells the version the
 * source was built as, so that a caller can tell a header from another release's code. */
#define BRIGHTRELAY_STATUS_VERSION_MAJOR 1
#define BRIGHTRELAY_STATUS_VERSION_MINOR 0
#define BRIGHTRELAY_STATUS_VERSION_PATCH 0
#define BRIGHTRELAY_STATUS_VERSION_NUMBER                                                          \
    (BRIGHTRELAY_STATUS_VERSION_MAJOR * 1000000 + BRIGHTRELAY_STATUS_VERSION_MINOR * 1000 +        \
     BRIGHTRELAY_STATUS_VERSION_PATCH)
#define BRIGHTRELAY_STATUS_TEXT_OF_(token) #token
#define BRIGHTRELAY_STATUS_TEXT_OF(token) BRIGHTRELAY_STATUS_TEXT_OF_(token)
/* "1.0.0" */
#define BRIGHTRELAY_STATUS_VERSION                                                                 \
    BRIGHTRELAY_STATUS_TEXT_OF(BRIGHTRELAY_STATUS_VERSION_MAJOR)                                   \
    "." BRIGHTRELAY_STATUS_TEXT_OF(BRIGHTRELAY_STATUS_VERSION_MINOR) "." BRIGHTRELAY_STATUS_TEXT_OF( \
        BRIGHTRELAY_STATUS_VERSION_PATCH)

/* ---- linking --------------------------------------------------------------------------------
 * Compiled into the game (the usual way), nothing is needed. As a shared library: the build of
 * the DLL defines BRIGHTRELAY_STATUS_BUILDING_DLL (the CMake target brightrelay_status_shared
 * does), and a Windows program that uses the DLL defines BRIGHTRELAY_STATUS_DLL before including
 * this header. Elsewhere the functions have default visibility, also in a library built with
 * hidden visibility. */
#ifndef BRIGHTRELAY_STATUS_API
#if defined(_WIN32) && defined(BRIGHTRELAY_STATUS_BUILDING_DLL)
#define BRIGHTRELAY_STATUS_API __declspec(dllexport)
#elif defined(_WIN32) && defined(BRIGHTRELAY_STATUS_DLL)
#define BRIGHTRELAY_STATUS_API __declspec(dllimport)
#elif defined(__GNUC__) && !defined(_WIN32)
#define BRIGHTRELAY_STATUS_API __attribute__((visibility("default")))
#else
#define BRIGHTRELAY_STATUS_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The file, in the data folder "Brightrelay" beside the relay's executable. */
#define BRIGHTRELAY_STATUS_FILE_NAME "discord_kel_status.json"

/* The keys, in the order they are written. */
#define BRIGHTRELAY_STATUS_KEY_OK "ok"
#define BRIGHTRELAY_STATUS_KEY_IN_WORLD "in_world"
#define BRIGHTRELAY_STATUS_KEY_TS "ts"
#define BRIGHTRELAY_STATUS_KEY_NAME "name"
#define BRIGHTRELAY_STATUS_KEY_ZONE "zone"
#define BRIGHTRELAY_STATUS_KEY_GUILD "guild"
#define BRIGHTRELAY_STATUS_KEY_FACTION "faction"
#define BRIGHTRELAY_STATUS_KEY_CLASS "class"
#define BRIGHTRELAY_STATUS_KEY_RACE "race"
#define BRIGHTRELAY_STATUS_KEY_LEVEL "level"

/* The most bytes of each text that the reader keeps. The writer cuts a longer value there, at
 * the boundary of a UTF-8 character, so the reader keeps it whole. Every buffer of the writer is
 * sized from these and checked against them when it is compiled: a raised limit that no longer
 * fits fails the build, it never overflows. */
#define BRIGHTRELAY_STATUS_NAME_BYTES 31
#define BRIGHTRELAY_STATUS_ZONE_BYTES 79
#define BRIGHTRELAY_STATUS_GUILD_BYTES 63
#define BRIGHTRELAY_STATUS_FACTION_BYTES 23
#define BRIGHTRELAY_STATUS_CLASS_BYTES 31
#define BRIGHTRELAY_STATUS_RACE_BYTES 31

/* The reader reads the first 2047 bytes of the file and nothing after them. */
#define BRIGHTRELAY_STATUS_MOST_FILE_BYTES 2047

/* The status is shown while now - 30 <= ts <= now + 5 (the relay's clock, Unix seconds): a
 * game that stops renewing it loses its card within 30 s. Renew it every 5 to 10 s. */
#define BRIGHTRELAY_STATUS_MOST_SECONDS_BEHIND 30
#define BRIGHTRELAY_STATUS_MOST_SECONDS_AHEAD 5
#define BRIGHTRELAY_STATUS_RENEW_SECONDS 5

/* How long a write may wait on Windows, in milliseconds, while a reader's open handle refuses
 * the replace (the relay holds the file only for one read): the call tries again for this long,
 * then fails with the system's error, the old file whole. On top of it come the file calls
 * themselves. A game loop that must never wait calls the writer from a thread of its own. On
 * Linux a replace never waits for a reader. */
#define BRIGHTRELAY_STATUS_MOST_WAIT_MS 250

/* The longest file the writer makes: braces; ten keys of 46 letters in all, each with two
 * quotes and a colon; nine commas; the quotes of six texts; "false" twice; a 64-bit ts and a
 * 32-bit level with their signs; and each text at its limit with every byte escaped (two bytes).
 * 656 bytes, well within what the reader reads. */
#define BRIGHTRELAY_STATUS_LONGEST_FILE                                                          \
    (2 + 10 * 3 + 46 + 9 + 6 * 2 + 2 * 5 + 20 + 11 +                                             \
     2 * (BRIGHTRELAY_STATUS_NAME_BYTES + BRIGHTRELAY_STATUS_ZONE_BYTES +                        \
          BRIGHTRELAY_STATUS_GUILD_BYTES + BRIGHTRELAY_STATUS_FACTION_BYTES +                    \
          BRIGHTRELAY_STATUS_CLASS_BYTES + BRIGHTRELAY_STATUS_RACE_BYTES))

/* What the game knows of the player. A null text is written as an empty one. Texts are UTF-8;
 * control characters become blanks, and bytes that are not UTF-8 are taken as Windows-1252 (as
 * the relay would show them) and written in UTF-8. */
typedef struct BrightrelayStatus {
    int ok;       /* nonzero: the game side works and its values can be trusted */
    int in_world; /* nonzero while the player is in the world; zero: the card shows only the
                     elapsed play time (at the character select, in a loading screen) */
    const char* name;
    const char* zone;
    const char* guild;
    const char* faction;
    const char* class_name;
    const char* race;
    int32_t level; /* shown when above 0 */
} BrightrelayStatus;

/* Writes the status file into folder (the data folder, UTF-8) with ts from the system clock: the
 * whole text into a temporary file of this call's own in that folder, then one rename over the
 * old file. Returns 0, or the system's error (errno on Linux, GetLastError on Windows:
 * brightrelay_status_error_text says it in words); on failure the old file is left whole and no
 * temporary file stays behind. On Windows a folder that is not UTF-8 is an error
 * (ERROR_NO_UNICODE_TRANSLATION), never another folder; on Linux a name is bytes and is used as
 * it is. Bad arguments (a null or empty folder, a null status) give EINVAL or ERROR_INVALID_PARAMETER; a
 * path too long for the system ENAMETOOLONG or ERROR_FILENAME_EXCED_RANGE.
 *
 * Temporary files that writers which ended mid-write left behind (their names are
 * discord_kel_status.json.<hex digits>.tmp) are removed by a later write once they are a minute
 * old: no live write holds one that long. The folder is looked at for them at most about once a
 * minute, so a game may write as often as it likes. */
BRIGHTRELAY_STATUS_API int brightrelay_status_write(const char* folder, const BrightrelayStatus* status);

/* The same with the time stamp given (Unix seconds), for replaying or testing a status. */
BRIGHTRELAY_STATUS_API int brightrelay_status_write_at(const char* folder, const BrightrelayStatus* status,
                                                       int64_t ts);

/* The file's text for status and ts, terminated, into out: its length, or 0 (out empty when
 * capacity allows) when capacity is below the text's length + 1. A capacity of
 * BRIGHTRELAY_STATUS_LONGEST_FILE + 1 always suffices. */
BRIGHTRELAY_STATUS_API size_t brightrelay_status_compose(const BrightrelayStatus* status, int64_t ts, char* out,
                                                         size_t capacity);

/* A sentence for an error a write returned, in UTF-8 with no control character or line end,
 * into out (capacity bytes, at least 1; cut between characters where it is too small): the
 * system's message for it (in the system's language on Windows), else "error N". Its length.
 * Safe from any thread: the text is written into out, never into a buffer of the library's. */
#define BRIGHTRELAY_STATUS_ERROR_TEXT_BYTES 256
BRIGHTRELAY_STATUS_API size_t brightrelay_status_error_text(int error, char* out, size_t capacity);

/* The version the writer's source was built as, as BRIGHTRELAY_STATUS_VERSION and
 * BRIGHTRELAY_STATUS_VERSION_NUMBER are in its header. */
BRIGHTRELAY_STATUS_API const char* brightrelay_status_version(void);
BRIGHTRELAY_STATUS_API int brightrelay_status_version_number(void);

/* ---- the text rule ------------------------------------------------------------------------
 * How any bytes become the text the card shows, the one rule the writer and the relay both
 * follow: a well-formed UTF-8 character stands as it is; every control character (C0, DEL and
 * the C1 controls U+0080 to U+009F) is a blank; a byte that starts no well-formed UTF-8
 * character is the Windows-1252 character it stands for there (the code page of Western
 * Windows), and its five unassigned bytes are blanks. */

/* The well-formed UTF-8 character at text, with available bytes to look at: its length (1 to 4)
 * with its code point in *code_point. 0 where the bytes start none: a stray continuation byte, a
 * lead byte no character starts with (C0, C1, F5 to FF), an overlong form, a surrogate, a code
 * point beyond U+10FFFF. Where they are a correct beginning of a character that available cuts
 * short, *cut_short is 1 and the length the whole character would have is returned (0
 * otherwise). available must be at least 1; a NUL byte is no continuation byte, so a terminated
 * text may be given a larger available without any byte past its end being read. */
BRIGHTRELAY_STATUS_API size_t brightrelay_status_utf8_character(const char* text, size_t available,
                                                                uint32_t* code_point, int* cut_short);

/* The character shown for code_point: a blank for a control character of any range, else the
 * character itself. */
BRIGHTRELAY_STATUS_API uint32_t brightrelay_status_shown_character(uint32_t code_point);

/* The character shown for the bytes at text (available of them, at least 1), by the rule above:
 * the bytes it takes (1 to 4), with the character shown in *shown. A beginning of a character
 * that available cuts short is taken as a stray byte. */
BRIGHTRELAY_STATUS_API size_t brightrelay_status_text_character(const char* text, size_t available,
                                                                uint32_t* shown);

/* value (terminated) as the card shows it, into out: valid UTF-8 by the rule above, at most limit
 * bytes, cut before the first character that does not fit whole, terminated (out holds at least
 * limit + 1 bytes). Its length. A null value is an empty text. */
BRIGHTRELAY_STATUS_API size_t brightrelay_status_clean_text(const char* value, char* out, size_t limit);

#ifdef __cplusplus
}
#endif

#endif

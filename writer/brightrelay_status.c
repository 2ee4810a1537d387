/* SPDX-License-Identifier: MIT
 * Copyright (c) 2026 The Brightrelay developers. Licensed under the MIT license (LICENSE).
 *
 * Writing the game's status file: composing its text by the reader's rules, and replacing the
 * file in one step.
 *
 * Sections: the text rule (how any bytes become the text the card shows); the text of the file;
 * errors and version; the temporary file's name; the file on Windows; the file on Linux. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* O_CLOEXEC, openat, renameat, fstatat, unlinkat, strerror_r (POSIX's) */
#define _DEFAULT_SOURCE         /* syscall: the thread's id and the folder's entries without a heap */
#endif

#include "brightrelay_status.h"

#include <string.h>
#include <time.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <stdio.h> /* renameat */
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

/* A condition the compiler must find true (C99 has no static_assert). */
#define STATUS_CHECK(name, condition) typedef char status_check_##name[(condition) ? 1 : -1]

/* The longest text limit: the working buffer of one cleaned value holds it. */
#define MOST_TEXT_BYTES BRIGHTRELAY_STATUS_ZONE_BYTES
STATUS_CHECK(name_fits_the_value_buffer, BRIGHTRELAY_STATUS_NAME_BYTES <= MOST_TEXT_BYTES);
STATUS_CHECK(guild_fits_the_value_buffer, BRIGHTRELAY_STATUS_GUILD_BYTES <= MOST_TEXT_BYTES);
STATUS_CHECK(faction_fits_the_value_buffer, BRIGHTRELAY_STATUS_FACTION_BYTES <= MOST_TEXT_BYTES);
STATUS_CHECK(class_fits_the_value_buffer, BRIGHTRELAY_STATUS_CLASS_BYTES <= MOST_TEXT_BYTES);
STATUS_CHECK(race_fits_the_value_buffer, BRIGHTRELAY_STATUS_RACE_BYTES <= MOST_TEXT_BYTES);
STATUS_CHECK(longest_file_is_read_whole, BRIGHTRELAY_STATUS_LONGEST_FILE <= BRIGHTRELAY_STATUS_MOST_FILE_BYTES);

/* ---- the text rule -------------------------------------------------------------------- */

/* The Unicode characters of the Windows-1252 bytes 0x80 to 0x9F; 0 for its five unassigned
 * bytes, which are shown as blanks. */
static const uint16_t windows_1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

/* The functions of one character, as the file's own callers use them (a public function may be
 * replaced by another library's at link time, so the calls within go to these, which the
 * compiler can inline into the loops); the public names follow. */

static size_t utf8_character(const char* text, size_t available, uint32_t* code_point, int* cut_short)
{
    const unsigned char* bytes = (const unsigned char*)text;
    unsigned char lead = bytes[0];
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    uint32_t value;
    size_t length;
    size_t k;
    *cut_short = 0;
    if (lead < 0x80) {
        *code_point = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        second_low = lead == 0xE0 ? 0xA0 : 0x80;  /* no overlong three-byte forms */
        second_high = lead == 0xED ? 0x9F : 0xBF; /* no surrogates */
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        second_low = lead == 0xF0 ? 0x90 : 0x80;  /* no overlong four-byte forms */
        second_high = lead == 0xF4 ? 0x8F : 0xBF; /* nothing beyond U+10FFFF */
    } else {
        return 0;
    }
    for (k = 1; k < length; k++) {
        if (k >= available) {
            *cut_short = 1;
            return length;
        }
        if (k == 1 ? (bytes[1] < second_low || bytes[1] > second_high) : (bytes[k] & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (bytes[k] & 0x3Fu);
    }
    *code_point = value;
    return length;
}

static uint32_t shown_character(uint32_t code_point)
{
    /* C0, DEL and C1 (U+0080 to U+009F; U+009B is a terminal's CSI). */
    return code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0) ? 0x20 : code_point;
}

static size_t text_character(const char* text, size_t available, uint32_t* shown)
{
    uint32_t code_point = 0;
    int cut_short = 0;
    size_t length;
    if ((unsigned char)text[0] < 0x80) {
        *shown = shown_character((unsigned char)text[0]);
        return 1;
    }
    length = utf8_character(text, available, &code_point, &cut_short);
    if (length == 0 || cut_short) {
        unsigned char byte = (unsigned char)text[0];
        /* An unassigned byte is 0 here, a control to the line below: a blank. */
        code_point = byte < 0xA0 ? windows_1252_high[byte - 0x80] : byte;
        length = 1;
    }
    *shown = shown_character(code_point);
    return length;
}

size_t brightrelay_status_utf8_character(const char* text, size_t available, uint32_t* code_point,
                                         int* cut_short)
{
    return utf8_character(text, available, code_point, cut_short);
}

uint32_t brightrelay_status_shown_character(uint32_t code_point)
{
    return shown_character(code_point);
}

size_t brightrelay_status_text_character(const char* text, size_t available, uint32_t* shown)
{
    return text_character(text, available, shown);
}

/* code_point in UTF-8 into out; its length. */
static size_t utf8_encode(uint32_t code_point, char* out)
{
    if (code_point < 0x80) {
        out[0] = (char)code_point;
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = (char)(0xC0 | (code_point >> 6));
        out[1] = (char)(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = (char)(0xE0 | (code_point >> 12));
        out[1] = (char)(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = (char)(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (code_point >> 18));
    out[1] = (char)(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = (char)(0x80 | (code_point & 0x3F));
    return 4;
}

size_t brightrelay_status_clean_text(const char* value, char* out, size_t limit)
{
    const char* at = value != NULL ? value : "";
    size_t left = strlen(at);
    size_t length = 0;
    while (left > 0) {
        char piece[4];
        uint32_t shown = 0;
        size_t taken;
        if ((unsigned char)*at < 0x80) {
            /* The common case, one byte for one character, without a call per byte. */
            if (length + 1 > limit) {
                break;
            }
            out[length++] = (char)shown_character((unsigned char)*at);
            at++;
            left--;
            continue;
        }
        taken = text_character(at, left, &shown);
        size_t piece_length = utf8_encode(shown, piece);
        size_t k;
        if (length + piece_length > limit) {
            break;
        }
        for (k = 0; k < piece_length; k++) {
            out[length++] = piece[k];
        }
        at += taken;
        left -= taken;
    }
    out[length] = '\0';
    return length;
}

/* ---- the text of the file -------------------------------------------------------------------- */

/* Appends to a text of fixed capacity; once something does not fit, the text is spoilt and
 * nothing more is added. */
typedef struct StatusText {
    char* out;
    size_t capacity;
    size_t length;
    int spoilt;
} StatusText;

static void put_bytes(StatusText* text, const char* bytes, size_t count)
{
    if (text->spoilt || text->length + count + 1 > text->capacity) {
        text->spoilt = 1;
        return;
    }
    memcpy(text->out + text->length, bytes, count);
    text->length += count;
}

static void put_text(StatusText* text, const char* bytes)
{
    put_bytes(text, bytes, strlen(bytes));
}

/* ,"key": (without the comma for the first key). */
static void put_key(StatusText* text, const char* key)
{
    if (text->length > 1) {
        put_text(text, ",");
    }
    put_text(text, "\"");
    put_text(text, key);
    put_text(text, "\":");
}

static void put_flag(StatusText* text, const char* key, int flag)
{
    put_key(text, key);
    put_text(text, flag ? "true" : "false");
}

/* number as a signed decimal, terminated, at the end of digits (DECIMAL_CAPACITY bytes), without
 * the C library's formatting (the lowest value included); where it begins. */
#define DECIMAL_CAPACITY 21
static const char* decimal(int64_t number, char* digits)
{
    size_t at = DECIMAL_CAPACITY - 1;
    uint64_t magnitude = number < 0 ? (uint64_t)0 - (uint64_t)number : (uint64_t)number;
    digits[at] = '\0';
    do {
        digits[--at] = (char)('0' + (int)(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0) {
        digits[--at] = '-';
    }
    return digits + at;
}

static void put_integer(StatusText* text, const char* key, int64_t number)
{
    char digits[DECIMAL_CAPACITY];
    put_key(text, key);
    put_text(text, decimal(number, digits));
}

/* A text value, cleaned and cut as the reader keeps it; a quote and a backslash are the only
 * characters it holds that need an escape. */
static void put_string(StatusText* text, const char* key, const char* value, size_t limit)
{
    char clean[MOST_TEXT_BYTES + 1];
    const char* at;
    brightrelay_status_clean_text(value, clean, limit);
    put_key(text, key);
    put_text(text, "\"");
    for (at = clean; *at != '\0'; at++) {
        if (*at == '"' || *at == '\\') {
            put_text(text, "\\");
        }
        put_bytes(text, at, 1);
    }
    put_text(text, "\"");
}

size_t brightrelay_status_compose(const BrightrelayStatus* status, int64_t ts, char* out, size_t capacity)
{
    StatusText text;
    if (out == NULL || capacity == 0) {
        return 0;
    }
    out[0] = '\0';
    if (status == NULL) {
        return 0;
    }
    text.out = out;
    text.capacity = capacity;
    text.length = 0;
    text.spoilt = 0;
    put_text(&text, "{");
    put_flag(&text, BRIGHTRELAY_STATUS_KEY_OK, status->ok);
    put_flag(&text, BRIGHTRELAY_STATUS_KEY_IN_WORLD, status->in_world);
    put_integer(&text, BRIGHTRELAY_STATUS_KEY_TS, ts);
    put_string(&text, BRIGHTRELAY_STATUS_KEY_NAME, status->name, BRIGHTRELAY_STATUS_NAME_BYTES);
    put_string(&text, BRIGHTRELAY_STATUS_KEY_ZONE, status->zone, BRIGHTRELAY_STATUS_ZONE_BYTES);
    put_string(&text, BRIGHTRELAY_STATUS_KEY_GUILD, status->guild, BRIGHTRELAY_STATUS_GUILD_BYTES);
    put_string(&text, BRIGHTRELAY_STATUS_KEY_FACTION, status->faction, BRIGHTRELAY_STATUS_FACTION_BYTES);
    put_string(&text, BRIGHTRELAY_STATUS_KEY_CLASS, status->class_name, BRIGHTRELAY_STATUS_CLASS_BYTES);
    put_string(&text, BRIGHTRELAY_STATUS_KEY_RACE, status->race, BRIGHTRELAY_STATUS_RACE_BYTES);
    put_integer(&text, BRIGHTRELAY_STATUS_KEY_LEVEL, status->level);
    put_text(&text, "}");
    if (text.spoilt) {
        out[0] = '\0';
        return 0;
    }
    out[text.length] = '\0';
    return text.length;
}

int brightrelay_status_write(const char* folder, const BrightrelayStatus* status)
{
    return brightrelay_status_write_at(folder, status, (int64_t)time(NULL));
}

/* ---- errors and version -------------------------------------------------------------------- */

/* "error N" into out (at least 1 byte). */
static size_t error_number_text(int error, char* out, size_t capacity)
{
    char digits[DECIMAL_CAPACITY];
    const char* number = decimal(error, digits);
    if (capacity < 7) {
        out[0] = '\0';
        return 0;
    }
    memcpy(out, "error ", 6);
    return 6 + brightrelay_status_clean_text(number, out + 6, capacity - 7);
}

/* message (the system's, in UTF-8 or its own bytes) as one clean line into out, without the line
 * end and blanks the system puts after it; "error N" when nothing is left. */
static size_t error_sentence(int error, const char* message, char* out, size_t capacity)
{
    size_t length;
    if (capacity == 0) {
        return 0;
    }
    length = brightrelay_status_clean_text(message, out, capacity - 1);
    while (length > 0 && out[length - 1] == ' ') {
        out[--length] = '\0';
    }
    return length > 0 ? length : error_number_text(error, out, capacity);
}

const char* brightrelay_status_version(void)
{
    return BRIGHTRELAY_STATUS_VERSION;
}

int brightrelay_status_version_number(void)
{
    return BRIGHTRELAY_STATUS_VERSION_NUMBER;
}

/* ---- the temporary file's name ----------------------------------------------------------------
 * discord_kel_status.json.<16 hex digits>.tmp, the digits mixed from what tells this call from
 * every other one: the process and thread ids, the clock in nanoseconds, where this call's stack
 * lies, and the attempt. Ids repeat across PID namespaces and clocks can agree, so the file is
 * created exclusively, and a name that is taken is followed by another. */

#define TEMPORARY_PREFIX BRIGHTRELAY_STATUS_FILE_NAME "."
#define TEMPORARY_SUFFIX ".tmp"
#define TEMPORARY_DIGITS 16
#define TEMPORARY_NAME_LENGTH (sizeof TEMPORARY_PREFIX - 1 + TEMPORARY_DIGITS + sizeof TEMPORARY_SUFFIX - 1)
/* Names tried before a write gives up (each taken one is another writer's, or a leftover). */
#define TEMPORARY_ATTEMPTS 64
/* A leftover is removed once it is this old: a live write holds its temporary file for the
 * writing of under a kilobyte and one rename (on Windows at most BRIGHTRELAY_STATUS_MOST_WAIT_MS
 * more), and a write stalled for a minute (a stopped process) could only rename a ts that the
 * relay no longer shows; that write then fails, and the file stays whole. */
#define LEFTOVER_SECONDS 60

/* A 64-bit mix in which every input bit changes about half the output bits. */
static uint64_t mixed(uint64_t value)
{
    value ^= value >> 30;
    value *= 0xBF58476D1CE4E5B9u;
    value ^= value >> 27;
    value *= 0x94D049BB133111EBu;
    return value ^ (value >> 31);
}

/* The 16 hex digits of value into digits. */
static void put_hex(uint64_t value, char* digits)
{
    int k;
    for (k = TEMPORARY_DIGITS - 1; k >= 0; k--) {
        digits[k] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    }
}

/* The name the attempt-th try of a write with this seed takes, terminated, into name
 * (TEMPORARY_NAME_LENGTH + 1 bytes). */
static void temporary_name(uint64_t seed, int attempt, char* name)
{
    memcpy(name, TEMPORARY_PREFIX, sizeof TEMPORARY_PREFIX - 1);
    put_hex(mixed(seed + (uint64_t)attempt), name + sizeof TEMPORARY_PREFIX - 1);
    memcpy(name + sizeof TEMPORARY_PREFIX - 1 + TEMPORARY_DIGITS, TEMPORARY_SUFFIX, sizeof TEMPORARY_SUFFIX);
}

/* 1 when name is the name of a temporary file: the prefix, 1 to 16 hex digits (a process id in
 * decimal, in the writer of older releases), the suffix. */
static int is_leftover_name(const char* name)
{
    size_t prefix = sizeof TEMPORARY_PREFIX - 1;
    size_t suffix = sizeof TEMPORARY_SUFFIX - 1;
    size_t length = strlen(name);
    size_t k;
    if (length < prefix + 1 + suffix || length > prefix + TEMPORARY_DIGITS + suffix ||
        memcmp(name, TEMPORARY_PREFIX, prefix) != 0 || memcmp(name + length - suffix, TEMPORARY_SUFFIX, suffix) != 0) {
        return 0;
    }
    for (k = prefix; k < length - suffix; k++) {
        if (!((name[k] >= '0' && name[k] <= '9') || (name[k] >= 'a' && name[k] <= 'f'))) {
            return 0;
        }
    }
    return 1;
}

#if defined(_WIN32)

/* ---- the file on Windows ---------------------------------------------------------------------
 * The folder comes in UTF-8 and every file call is a wide one, so that any folder a player has
 * works whatever the ANSI code page; a name that is not UTF-8 is an error, never a best fit. */

#define REPLACE_PAUSE_MS 5
STATUS_CHECK(leftover_pattern_fits_a_temporary_name,
             sizeof TEMPORARY_PREFIX "*" TEMPORARY_SUFFIX <= TEMPORARY_NAME_LENGTH + 1);
/* FILETIME counts 100 ns. */
#define FILETIME_PER_SECOND 10000000u

size_t brightrelay_status_error_text(int error, char* out, size_t capacity)
{
    WCHAR wide[512];
    char message[3 * 512 + 1]; /* a unit takes at most 3 bytes in UTF-8 (a pair of them 4) */
    DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, (DWORD)error, 0,
                                 wide, sizeof wide / sizeof wide[0], NULL);
    int bytes = units > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, (int)units, message, (int)sizeof message - 1,
                                                NULL, NULL)
                          : 0;
    message[bytes > 0 ? bytes : 0] = '\0';
    return error_sentence(error, message, out, capacity);
}

static int write_whole(HANDLE file, const char* text, size_t length)
{
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(file, text, (DWORD)length, &written, NULL)) {
            return (int)GetLastError();
        }
        if (written == 0) {
            return ERROR_WRITE_FAULT; /* a write that takes nothing would be tried forever */
        }
        text += written;
        length -= written;
    }
    return 0;
}

/* Refusals that a reader's open handle (or another writer's replace) can cause, and that end
 * when it closes. */
static int is_sharing_refusal(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

static uint64_t filetime_value(FILETIME time)
{
    return ((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime;
}

/* folder (UTF-8), a separator unless it ends in one, and the status file's name, into path
 * (MAX_PATH units), with room after the folder for the longest name that follows it there: a
 * temporary file's (the status file's and the leftovers' pattern are shorter). The length of the
 * folder with its separator, or 0 with *error set. */
static size_t status_file_path(WCHAR* path, const char* folder, int* error)
{
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, folder, -1, path, MAX_PATH);
    size_t length;
    if (units <= 0) {
        DWORD reason = GetLastError();
        *error = reason == ERROR_INSUFFICIENT_BUFFER ? ERROR_FILENAME_EXCED_RANGE : (int)reason;
        return 0;
    }
    length = (size_t)units - 1;
    if (path[length - 1] != L'\\' && path[length - 1] != L'/') {
        path[length++] = L'\\';
    }
    if (length + TEMPORARY_NAME_LENGTH + 1 > MAX_PATH) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return 0;
    }
    memcpy(path + length, L"" BRIGHTRELAY_STATUS_FILE_NAME, sizeof(L"" BRIGHTRELAY_STATUS_FILE_NAME));
    return length;
}

/* is_leftover_name for a wide name: its narrow form when it is all ASCII, as such names are. */
static int is_wide_leftover_name(const WCHAR* name)
{
    char narrow[TEMPORARY_NAME_LENGTH + 1];
    size_t k;
    for (k = 0; name[k] != 0; k++) {
        if (k == TEMPORARY_NAME_LENGTH || name[k] >= 0x80) {
            return 0;
        }
        narrow[k] = (char)name[k];
    }
    narrow[k] = '\0';
    return is_leftover_name(narrow);
}

/* Removes the leftovers of writers that ended mid-write, when the status file was last replaced
 * in another minute than now (or is missing): once a minute for a game that writes every frame.
 * path is the status file's, its folder folder_length units, with room for a temporary file's
 * name after the folder. */
static void remove_leftovers(WCHAR* path, size_t folder_length, uint64_t now)
{
    WIN32_FILE_ATTRIBUTE_DATA target;
    WIN32_FIND_DATAW found;
    HANDLE search;
    uint64_t minute = 60u * FILETIME_PER_SECOND;
    if (GetFileAttributesExW(path, GetFileExInfoStandard, &target) &&
        filetime_value(target.ftLastWriteTime) / minute == now / minute) {
        return;
    }
    memcpy(path + folder_length, L"" TEMPORARY_PREFIX "*" TEMPORARY_SUFFIX,
           sizeof(L"" TEMPORARY_PREFIX "*" TEMPORARY_SUFFIX));
    search = FindFirstFileW(path, &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        /* A leftover's name is no longer than a temporary file's (is_wide_leftover_name). */
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !is_wide_leftover_name(found.cFileName) ||
            filetime_value(found.ftLastWriteTime) + LEFTOVER_SECONDS * (uint64_t)FILETIME_PER_SECOND > now) {
            continue;
        }
        memcpy(path + folder_length, found.cFileName, (wcslen(found.cFileName) + 1) * sizeof(WCHAR));
        DeleteFileW(path);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

/* Creates this call's temporary file (its name into path after folder_length, which leaves room
 * for it); the handle, or INVALID_HANDLE_VALUE with *error set. */
static HANDLE create_temporary(WCHAR* path, size_t folder_length, int* error)
{
    int attempt;
    LARGE_INTEGER counter;
    uint64_t seed;
    QueryPerformanceCounter(&counter);
    seed = ((uint64_t)GetCurrentProcessId() << 32) ^ GetCurrentThreadId() ^ mixed((uint64_t)counter.QuadPart) ^
           mixed((uint64_t)(uintptr_t)&counter);
    for (attempt = 0; attempt < TEMPORARY_ATTEMPTS; attempt++) {
        char name[TEMPORARY_NAME_LENGTH + 1];
        HANDLE file;
        size_t k;
        temporary_name(seed, attempt, name);
        for (k = 0; k <= TEMPORARY_NAME_LENGTH; k++) {
            path[folder_length + k] = (WCHAR)name[k];
        }
        file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            return file;
        }
        *error = (int)GetLastError();
        if (*error != ERROR_FILE_EXISTS && *error != ERROR_ALREADY_EXISTS) {
            return INVALID_HANDLE_VALUE;
        }
    }
    return INVALID_HANDLE_VALUE;
}

int brightrelay_status_write_at(const char* folder, const BrightrelayStatus* status, int64_t ts)
{
    char text[BRIGHTRELAY_STATUS_LONGEST_FILE + 1];
    WCHAR target[MAX_PATH];
    WCHAR temporary[MAX_PATH];
    size_t folder_length;
    size_t length;
    HANDLE file;
    int error = 0;
    DWORD started;
    FILETIME now;
    if (folder == NULL || folder[0] == '\0' || status == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    folder_length = status_file_path(target, folder, &error);
    if (folder_length == 0) {
        return error;
    }
    memcpy(temporary, target, sizeof target);
    length = brightrelay_status_compose(status, ts, text, sizeof text);

    GetSystemTimeAsFileTime(&now);
    remove_leftovers(temporary, folder_length, filetime_value(now));
    file = create_temporary(temporary, folder_length, &error);
    if (file == INVALID_HANDLE_VALUE) {
        return error;
    }
    error = write_whole(file, text, length);
    if (!CloseHandle(file) && error == 0) {
        error = (int)GetLastError();
    }
    if (error != 0) {
        DeleteFileW(temporary);
        return error;
    }
    started = GetTickCount();
    while (!MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING)) {
        DWORD refusal = GetLastError();
        if (!is_sharing_refusal(refusal) || GetTickCount() - started >= BRIGHTRELAY_STATUS_MOST_WAIT_MS) {
            DeleteFileW(temporary);
            return (int)refusal;
        }
        Sleep(REPLACE_PAUSE_MS);
    }
    return 0;
}

#else

/* ---- the file on Linux ------------------------------------------------------------------------ */

size_t brightrelay_status_error_text(int error, char* out, size_t capacity)
{
    char message[BRIGHTRELAY_STATUS_ERROR_TEXT_BYTES];
    message[0] = '\0';
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    /* Built with the GNU functions asked for: glibc's strerror_r then returns the text. */
    {
        const char* text = strerror_r(error, message, sizeof message);
        return error_sentence(error, text != NULL ? text : "", out, capacity);
    }
#else
    if (strerror_r(error, message, sizeof message) != 0) {
        message[0] = '\0';
    }
    message[sizeof message - 1] = '\0';
    return error_sentence(error, message, out, capacity);
#endif
}

static int write_whole(int file, const char* text, size_t length)
{
    while (length > 0) {
        ssize_t written = write(file, text, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        text += written;
        length -= (size_t)written;
    }
    return 0;
}

/* An entry of the folder as getdents64 gives it: 8 bytes of inode, 8 of offset, 2 of the entry's
 * own length, 1 of type, then the terminated name. */
#define ENTRY_LENGTH_AT 16
#define ENTRY_NAME_AT 19

/* Removes the leftovers of writers that ended mid-write, when the status file was last replaced
 * in another minute than now (or is missing): once a minute for a game that writes every frame.
 * The folder is read into a buffer on the stack (readdir's would come from the heap). */
static void remove_leftovers(int directory, time_t now)
{
    uint64_t entries[256]; /* 2 KiB, aligned for the entries' numbers */
    const char* bytes = (const char*)entries;
    struct stat seen;
    long got;
    if (fstatat(directory, BRIGHTRELAY_STATUS_FILE_NAME, &seen, 0) == 0 && seen.st_mtime / 60 == now / 60) {
        return;
    }
    while ((got = syscall(SYS_getdents64, directory, entries, sizeof entries)) > 0) {
        long at = 0;
        while (at < got) {
            unsigned short entry_length;
            const char* name = bytes + at + ENTRY_NAME_AT;
            memcpy(&entry_length, bytes + at + ENTRY_LENGTH_AT, sizeof entry_length);
            at += entry_length;
            if (is_leftover_name(name) && fstatat(directory, name, &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(seen.st_mode) && seen.st_mtime + LEFTOVER_SECONDS <= now) {
                unlinkat(directory, name, 0);
            }
        }
    }
}

/* Creates this call's temporary file in directory (its name into name); the descriptor, or -1
 * with *error set. */
static int create_temporary(int directory, char* name, int* error)
{
    struct timespec clock;
    uint64_t seed;
    int attempt;
    clock_gettime(CLOCK_REALTIME, &clock);
    seed = ((uint64_t)getpid() << 32) ^ (uint64_t)syscall(SYS_gettid) ^
           mixed((uint64_t)clock.tv_sec * 1000000000u + (uint64_t)clock.tv_nsec) ^ mixed((uint64_t)(uintptr_t)&clock);
    for (attempt = 0; attempt < TEMPORARY_ATTEMPTS; attempt++) {
        int file;
        temporary_name(seed, attempt, name);
        do {
            file = openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        } while (file < 0 && errno == EINTR);
        if (file >= 0) {
            return file;
        }
        *error = errno;
        if (*error != EEXIST) {
            return -1;
        }
    }
    return -1;
}

/* Every file call is made relative to the folder, opened once, so that the temporary file and
 * the status file are in the one folder even if its path is renamed or replaced meanwhile: the
 * temporary file is never left in a folder that the rename no longer reaches. */
int brightrelay_status_write_at(const char* folder, const BrightrelayStatus* status, int64_t ts)
{
    char text[BRIGHTRELAY_STATUS_LONGEST_FILE + 1];
    char temporary[TEMPORARY_NAME_LENGTH + 1];
    size_t length;
    int directory;
    int file;
    int error = 0;
    if (folder == NULL || folder[0] == '\0' || status == NULL) {
        return EINVAL;
    }
    length = brightrelay_status_compose(status, ts, text, sizeof text);
    do {
        directory = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (directory < 0 && errno == EINTR);
    if (directory < 0) {
        return errno;
    }
    remove_leftovers(directory, time(NULL));
    file = create_temporary(directory, temporary, &error);
    if (file >= 0) {
        error = write_whole(file, text, length);
        /* close's own failure (a delayed write error) means the text may not be whole. */
        if (close(file) != 0 && error == 0 && errno != EINTR) {
            error = errno;
        }
        if (error == 0 && renameat(directory, temporary, directory, BRIGHTRELAY_STATUS_FILE_NAME) != 0) {
            error = errno;
        }
        if (error != 0) {
            unlinkat(directory, temporary, 0);
        }
    }
    close(directory);
    return error;
}

#endif

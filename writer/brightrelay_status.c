/* Writing the game's status file: composing its text by the reader's rules, and replacing the
 * file in one step.
 *
 * Sections: the text rule (how any bytes become the text the card shows); the text of the file;
 * the file (Windows, then Linux). */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* open's O_CLOEXEC, sigaction, nanosleep */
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
#include <stdio.h>
#include <unistd.h>
#endif

typedef char brightrelay_status_fits_what_is_read
    [BRIGHTRELAY_STATUS_LONGEST_FILE <= BRIGHTRELAY_STATUS_MOST_FILE_BYTES ? 1 : -1];

/* ---- the text rule -------------------------------------------------------------------- */

/* The Unicode characters of the Windows-1252 bytes 0x80 to 0x9F; 0 for its five unassigned
 * bytes, which are shown as blanks. */
static const uint16_t windows_1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

size_t brightrelay_status_utf8_character(const char* text, size_t available, uint32_t* code_point,
                                         int* cut_short)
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

size_t brightrelay_status_text_character(const char* text, size_t available, uint32_t* shown)
{
    uint32_t code_point = 0;
    int cut_short = 0;
    size_t length = brightrelay_status_utf8_character(text, available, &code_point, &cut_short);
    if (length == 0 || cut_short) {
        unsigned char byte = (unsigned char)text[0];
        code_point = byte < 0xA0 ? windows_1252_high[byte - 0x80] : byte;
        length = 1;
    }
    /* C0, DEL and C1 (U+0080 to U+009F; U+009B is a terminal's CSI); 0 is an unassigned byte. */
    *shown = code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0) ? 0x20 : code_point;
    return length;
}

/* code_point in UTF-8 into out; its length. */
static size_t utf8_encode(uint32_t code_point, unsigned char* out)
{
    if (code_point < 0x80) {
        out[0] = (unsigned char)code_point;
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = (unsigned char)(0xC0 | (code_point >> 6));
        out[1] = (unsigned char)(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = (unsigned char)(0xE0 | (code_point >> 12));
        out[1] = (unsigned char)(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = (unsigned char)(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = (unsigned char)(0xF0 | (code_point >> 18));
    out[1] = (unsigned char)(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = (unsigned char)(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = (unsigned char)(0x80 | (code_point & 0x3F));
    return 4;
}

size_t brightrelay_status_clean_text(const char* value, char* out, size_t limit)
{
    const char* at = value != NULL ? value : "";
    size_t left = strlen(at);
    size_t length = 0;
    while (left > 0) {
        unsigned char piece[4];
        uint32_t shown = 0;
        size_t taken = brightrelay_status_text_character(at, left, &shown);
        size_t piece_length = utf8_encode(shown, piece);
        if (length + piece_length > limit) {
            break;
        }
        memcpy(out + length, piece, piece_length);
        length += piece_length;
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

/* A signed decimal, without the C library's formatting (the lowest value included). */
static void put_integer(StatusText* text, const char* key, int64_t number)
{
    char digits[21];
    size_t at = sizeof digits;
    uint64_t magnitude = number < 0 ? (uint64_t)0 - (uint64_t)number : (uint64_t)number;
    do {
        digits[--at] = (char)('0' + (int)(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0) {
        digits[--at] = '-';
    }
    put_key(text, key);
    put_bytes(text, digits + at, sizeof digits - at);
}

/* A text value, cleaned and cut as the reader keeps it; a quote and a backslash are the only
 * characters it holds that need an escape. */
static void put_string(StatusText* text, const char* key, const char* value, size_t limit)
{
    char clean[BRIGHTRELAY_STATUS_ZONE_BYTES + 1];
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

/* ---- the file -------------------------------------------------------------------------- */

/* folder, a separator unless it ends in one, and name, into path; 0 when it does not fit. */
static int join_path(char* path, size_t capacity, const char* folder, const char* name, char separator)
{
    size_t folder_length = strlen(folder);
    size_t name_length = strlen(name);
    int add_separator = folder[folder_length - 1] != '/' && folder[folder_length - 1] != separator;
    if (folder_length + (size_t)add_separator + name_length + 1 > capacity) {
        return 0;
    }
    memcpy(path, folder, folder_length);
    if (add_separator) {
        path[folder_length++] = separator;
    }
    memcpy(path + folder_length, name, name_length + 1);
    return 1;
}

/* The temporary file's name: the status file's, the process id and ".tmp", so that two writers
 * (the game and a script) never write into one temporary file. */
static void temporary_name(char* name, unsigned long process_id)
{
    char digits[12];
    size_t at = sizeof digits;
    size_t length = sizeof BRIGHTRELAY_STATUS_FILE_NAME - 1;
    digits[--at] = '\0';
    do {
        digits[--at] = (char)('0' + (int)(process_id % 10));
        process_id /= 10;
    } while (process_id != 0);
    memcpy(name, BRIGHTRELAY_STATUS_FILE_NAME, length);
    name[length++] = '.';
    memcpy(name + length, digits + at, sizeof digits - at - 1);
    length += sizeof digits - at - 1;
    memcpy(name + length, ".tmp", 5);
}

#define TEMPORARY_NAME_CAPACITY (sizeof BRIGHTRELAY_STATUS_FILE_NAME + 1 + 10 + 4)

#if defined(_WIN32)

/* How long a replace that a reader's open handle refuses is tried again: the relay holds the
 * file only for one read. */
#define REPLACE_RETRY_MS 250
#define REPLACE_PAUSE_MS 5

static int write_whole(HANDLE file, const char* text, size_t length)
{
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(file, text, (DWORD)length, &written, NULL)) {
            return (int)GetLastError();
        }
        if (written == 0) {
            return ERROR_WRITE_FAULT;  /* a write that takes nothing would be tried forever */
        }
        text += written;
        length -= written;
    }
    return 0;
}

/* Refusals that a reader's open handle can cause, and that end when it closes. */
static int is_sharing_refusal(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

int brightrelay_status_write_at(const char* folder, const BrightrelayStatus* status, int64_t ts)
{
    char text[BRIGHTRELAY_STATUS_LONGEST_FILE + 1];
    char temporary_file[TEMPORARY_NAME_CAPACITY];
    char target[MAX_PATH];
    char temporary[MAX_PATH];
    size_t length;
    HANDLE file;
    int error;
    DWORD started;
    if (folder == NULL || folder[0] == '\0' || status == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    temporary_name(temporary_file, (unsigned long)GetCurrentProcessId());
    if (!join_path(target, sizeof target, folder, BRIGHTRELAY_STATUS_FILE_NAME, '\\') ||
        !join_path(temporary, sizeof temporary, folder, temporary_file, '\\')) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    length = brightrelay_status_compose(status, ts, text, sizeof text);

    file = CreateFileA(temporary, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return (int)GetLastError();
    }
    error = write_whole(file, text, length);
    if (!CloseHandle(file) && error == 0) {
        error = (int)GetLastError();
    }
    if (error != 0) {
        DeleteFileA(temporary);
        return error;
    }
    started = GetTickCount();
    while (!MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING)) {
        DWORD refusal = GetLastError();
        if (!is_sharing_refusal(refusal) || GetTickCount() - started >= REPLACE_RETRY_MS) {
            DeleteFileA(temporary);
            return (int)refusal;
        }
        Sleep(REPLACE_PAUSE_MS);
    }
    return 0;
}

#else

/* Linux's own bound on a path (PATH_MAX). */
#define POSIX_PATH_CAPACITY 4096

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

int brightrelay_status_write_at(const char* folder, const BrightrelayStatus* status, int64_t ts)
{
    char text[BRIGHTRELAY_STATUS_LONGEST_FILE + 1];
    char temporary_file[TEMPORARY_NAME_CAPACITY];
    char target[POSIX_PATH_CAPACITY];
    char temporary[POSIX_PATH_CAPACITY];
    size_t length;
    int file;
    int error;
    if (folder == NULL || folder[0] == '\0' || status == NULL) {
        return EINVAL;
    }
    temporary_name(temporary_file, (unsigned long)getpid());
    if (!join_path(target, sizeof target, folder, BRIGHTRELAY_STATUS_FILE_NAME, '/') ||
        !join_path(temporary, sizeof temporary, folder, temporary_file, '/')) {
        return ENAMETOOLONG;
    }
    length = brightrelay_status_compose(status, ts, text, sizeof text);

    do {
        file = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (file < 0 && errno == EINTR);
    if (file < 0) {
        return errno;
    }
    error = write_whole(file, text, length);
    /* close's own failure (a delayed write error) means the text may not be whole. */
    if (close(file) != 0 && error == 0 && errno != EINTR) {
        error = errno;
    }
    if (error == 0 && rename(temporary, target) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temporary);
    }
    return error;
}

#endif

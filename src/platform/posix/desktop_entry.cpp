// SPDX-License-Identifier: MIT
// The Desktop Entry rules for the one entry the logon start writes and reads: what a value may
// hold, a key's value, and the Exec line's quoting in its three layers, read in this order: the
// value's own escapes (a backslash is written "\\"), the field codes (a percent sign is written
// "%%"), and the quoting of an argument (in double quotes, '"', '`', '$' and '\' each after a
// backslash).
#include "platform/posix/desktop_entry.h"

#include <stdio.h>
#include <string.h>

#include "brightrelay_status.h"

DWORD posix_desktop_text_error(const char* text)
{
    size_t available = strlen(text);
    const char* at = text;
    while (available > 0) {
        uint32_t code_point = 0;
        int cut_short = 0;
        size_t length = brightrelay_status_utf8_character(at, available, &code_point, &cut_short);
        if (length == 0 || cut_short) {
            return ERROR_NO_UNICODE_TRANSLATION;
        }
        if (code_point < 0x20u || code_point == 0x7Fu) {
            return ERROR_INVALID_NAME;  // a line feed would end the line
        }
        at += length;
        available -= length;
    }
    return ERROR_SUCCESS;
}

int posix_desktop_plain_words(const char* arguments)
{
    for (const char* at = arguments; *at != '\0'; ++at) {
        char c = *at;
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     strchr(" -_=.,/:+", c) != nullptr;
        if (!plain) {
            return 0;
        }
    }
    return 1;
}

// The program as one quoted argument, each of its characters escaped for all three layers.
int posix_desktop_exec_value(const char* program, const char* arguments, char* out, size_t capacity)
{
    size_t length = 0;
    const size_t room = capacity - 1;
    out[length++] = '"';
    for (const char* at = program; *at != '\0'; ++at) {
        const char* written;
        char plain[2] = {*at, '\0'};
        switch (*at) {
        case '"':
            written = "\\\\\"";  // \" in the argument, its backslash escaped in the value
            break;
        case '`':
            written = "\\\\`";
            break;
        case '$':
            written = "\\\\$";
            break;
        case '\\':
            written = "\\\\\\\\";  // \\ in the argument, each backslash escaped in the value
            break;
        case '%':
            written = "%%";
            break;
        default:
            written = plain;
            break;
        }
        size_t piece = strlen(written);
        if (length + piece > room) {
            return 0;
        }
        memcpy(out + length, written, piece);
        length += piece;
    }
    int tail = snprintf(out + length, capacity - length, "\"%s%s", arguments[0] != '\0' ? " " : "", arguments);
    return tail >= 0 && (size_t)tail < capacity - length;
}

// Blanks around the '=' do not count.
int posix_desktop_value(const char* text, const char* key, char* out, size_t capacity)
{
    bool in_group = false;
    size_t key_length = strlen(key);
    for (const char* line = text; *line != '\0';) {
        const char* end = strchr(line, '\n');
        if (end == nullptr) {
            end = line + strlen(line);
        }
        if (line[0] == '[') {
            in_group = strncmp(line, "[Desktop Entry]", 15) == 0;
        } else if (in_group && strncmp(line, key, key_length) == 0) {
            const char* at = line + key_length;
            while (*at == ' ' || *at == '\t') {
                ++at;
            }
            if (*at == '=') {
                do {
                    ++at;
                } while (*at == ' ' || *at == '\t');
                size_t length = (size_t)(end - at);
                if (length > 0 && at[length - 1] == '\r') {
                    --length;
                }
                if (length >= capacity) {
                    return -1;
                }
                memcpy(out, at, length);
                out[length] = '\0';
                return 1;
            }
        }
        line = *end == '\n' ? end + 1 : end;
    }
    return 0;
}

// The value's own escapes, then the field codes, in place: "\s", "\n", "\t", "\r" and "\\"
// become their characters (another backslash stays, for the quoting to read), "%%" becomes
// '%', and any other field code expands to nothing, as it does at logon (no files, no URLs).
static void posix_unescape_value(char* value)
{
    char* to = value;
    for (const char* at = value; *at != '\0'; ++at) {
        if (at[0] == '\\' && at[1] != '\0' && strchr("sntr\\", at[1]) != nullptr) {
            ++at;
            *to++ = *at == 's' ? ' ' : *at == 'n' ? '\n' : *at == 't' ? '\t' : *at == 'r' ? '\r' : '\\';
        } else {
            *to++ = *at;
        }
    }
    *to = '\0';
    to = value;
    for (const char* at = value; *at != '\0'; ++at) {
        if (at[0] != '%') {
            *to++ = *at;
        } else if (at[1] == '%') {
            *to++ = '%';
            ++at;
        } else if (at[1] != '\0') {
            ++at;
        }
    }
    *to = '\0';
}

// The next argument of an unescaped Exec value from *at into out (capacity bytes), with its
// quoting undone; *at moves past it. 0 at the end of the value; -1 for a quote left open or an
// argument that does not fit.
static int posix_next_argument(const char** at, char* out, size_t capacity)
{
    const char* from = *at;
    while (*from == ' ' || *from == '\t') {
        ++from;
    }
    if (*from == '\0') {
        *at = from;
        return 0;
    }
    size_t length = 0;
    bool quoted = false;
    for (; *from != '\0' && (quoted || (*from != ' ' && *from != '\t')); ++from) {
        char c = *from;
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (c == '\\' && from[1] != '\0' && (!quoted || strchr("\"`$\\", from[1]) != nullptr)) {
            c = *++from;
        }
        if (length + 1 >= capacity) {
            return -1;
        }
        out[length++] = c;
    }
    if (quoted) {
        return -1;
    }
    out[length] = '\0';
    *at = from;
    return 1;
}

int posix_desktop_exec_read(char* exec, char* program, size_t program_capacity, char* words, size_t words_capacity)
{
    posix_unescape_value(exec);
    const char* at = exec;
    if (posix_next_argument(&at, program, program_capacity) <= 0) {
        return 0;
    }
    size_t length = 0;
    words[0] = '\0';
    char word[256];
    int found;
    while ((found = posix_next_argument(&at, word, sizeof word)) > 0) {
        int added = snprintf(words + length, words_capacity - length, "%s%s", length > 0 ? " " : "", word);
        if (added < 0 || (size_t)added >= words_capacity - length) {
            return 0;
        }
        length += (size_t)added;
    }
    return found == 0;
}



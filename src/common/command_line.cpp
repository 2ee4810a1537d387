// SPDX-License-Identifier: MIT
// Reading the command line: the one scan of its text, by words and the --pid option.
#include "common/command_line.h"

#include <stdlib.h>
#include <string.h>

namespace {

const char kPidOption[] = "--pid";

int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The first place where word stands alone (between blanks, tabs or the ends) in command_line
// before end (the end of the text when end is null); null when it does not.
const char* find_word(const char* command_line, const char* word, const char* end)
{
    size_t length = strlen(word);
    for (const char* at = strstr(command_line, word); at != nullptr && (end == nullptr || at < end);
         at = strstr(at + 1, word)) {
        bool starts_word = at == command_line || is_blank(at[-1]);
        bool ends_word = at[length] == '\0' || is_blank(at[length]);
        if (starts_word && ends_word) {
            return at;
        }
    }
    return nullptr;
}

int has_word(const char* command_line, const char* word, const char* end)
{
    return find_word(command_line, word, end) != nullptr;
}

// 1 when the word of length characters at word is expected.
int is_word(const char* word, size_t length, const char* expected)
{
    return strlen(expected) == length && strncmp(word, expected, length) == 0;
}

// The words of --autostart: "off" right after it, and any word before the separator that it
// cannot go with. A mistyped "off" must not set what it meant to undo, and a --pid or a command
// cannot be what starts at logon.
void read_autostart_words(const char* command_line, CommandLine* line)
{
    const char* end = line->separator != nullptr ? line->separator : command_line + strlen(command_line);
    line->autostart_misfit = line->separator != nullptr;
    bool after_autostart = false;
    for (const char* at = command_line; at < end;) {
        const char* word = at;
        while (at < end && !is_blank(*at)) {
            ++at;
        }
        size_t length = static_cast<size_t>(at - word);
        bool is_off = after_autostart && is_word(word, length, "off");
        after_autostart = is_word(word, length, "--autostart");
        line->autostart_off |= is_off;
        line->autostart_misfit |= length > 0 && !after_autostart && !is_off && !is_word(word, length, "--stay");
        while (at < end && is_blank(*at)) {
            ++at;
        }
    }
}

}  // namespace

void command_line_read(const char* command_line, CommandLine* line)
{
    memset(line, 0, sizeof *line);
    line->text = command_line;
    line->mode = kModeRelay;
    if (command_line == nullptr) {
        return;
    }
    line->separator = launch_separator(command_line);
    line->pid = pid_option_before(command_line, line->separator);
    const char* pid_option = strstr(command_line, kPidOption);
    line->pid_option = pid_option != nullptr && (line->separator == nullptr || pid_option < line->separator);
    if (has_word(command_line, "--version", line->separator)) {
        line->mode = kModeVersion;
    } else if (has_word(command_line, "--check", line->separator)) {
        line->mode = kModeCheck;
    } else if (has_word(command_line, "--autostart", line->separator)) {
        line->mode = kModeAutostart;
        read_autostart_words(command_line, line);
    } else if (has_word(command_line, "--stay", line->separator)) {
        line->mode = kModeStay;
    }
    line->no_publish = has_word(command_line, "--no-publish", line->separator);
    line->publish = has_word(command_line, "--publish", line->separator);
}

const char* launch_separator(const char* command_line)
{
    return command_line != nullptr ? find_word(command_line, "--", nullptr) : nullptr;
}

uint32_t parse_pid_option(const char* command_line)
{
    if (command_line == nullptr) {
        return 0;
    }
    const char* option = strstr(command_line, kPidOption);
    if (option == nullptr) {
        return 0;
    }
    const char* value = option + (sizeof kPidOption - 1);
    while (*value == ' ' || *value == '\t') {
        ++value;
    }
    if (*value == '\0') {
        return 0;
    }
    char* end = nullptr;
    unsigned long id = strtoul(value, &end, 10);
    if (end == value) {
        return 0;
    }
    // Where unsigned long is 64 bits wide, a number beyond the 32-bit range must still give
    // the largest 32-bit value, and a minus sign must negate in 32-bit arithmetic, as they do
    // where it is 32 bits wide.
    if (sizeof(unsigned long) > 4) {
        const char* digits = value;
        while (*digits == ' ' || (*digits >= '\t' && *digits <= '\r')) {
            ++digits;
        }
        int negative = *digits == '-';
        unsigned long magnitude = negative ? (0 - id) : id;
        if (magnitude > 0xFFFFFFFFul) {
            return 0xFFFFFFFFu;
        }
        return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(magnitude)) : static_cast<uint32_t>(id);
    }
    return static_cast<uint32_t>(id);
}

uint32_t pid_option_before(const char* command_line, const char* separator)
{
    if (separator == nullptr) {
        return parse_pid_option(command_line);
    }
    // The options of the command belong to the command.
    const char* option = strstr(command_line, kPidOption);
    return option != nullptr && option < separator ? parse_pid_option(option) : 0;
}

// The choice of the program's mode from its command line.
#include "driver/mode.h"

#include <string.h>

#include "check/check.h"
#include "driver/driver.h"
#include "driver/launch.h"

namespace {

int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// 1 when word stands alone (between blanks, tabs or the ends) in command_line before end (the
// end of the text when end is null).
int has_word(const char* command_line, const char* word, const char* end)
{
    size_t length = strlen(word);
    for (const char* at = strstr(command_line, word); at != nullptr && (end == nullptr || at < end);
         at = strstr(at + 1, word)) {
        bool starts_word = at == command_line || is_blank(at[-1]);
        bool ends_word = at[length] == '\0' || is_blank(at[length]);
        if (starts_word && ends_word) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

int brightrelay_main(const char* command_line)
{
    if (command_line == nullptr) {
        return brightrelay_run(command_line);
    }
    const char* command = launch_separator(command_line);
    if (has_word(command_line, "--version", command)) {
        return check_print_version();
    }
    if (has_word(command_line, "--check", command)) {
        CheckPublish publish = kCheckPublishUnlessGameRuns;
        if (has_word(command_line, "--no-publish", command)) {
            publish = kCheckPublishNever;
        } else if (has_word(command_line, "--publish", command)) {
            publish = kCheckPublishAlways;
        }
        return check_run(publish);
    }
    return brightrelay_run(command_line);
}

// SPDX-License-Identifier: MIT
// Bounded copy through the platform's lstrcpynA; control characters blanked for the log.
#include "common/text.h"

#include <string.h>

#include "brightrelay_status.h"
#include "platform/platform.h"

// Copies a terminated text into a bounded buffer through lstrcpynA, and rewrites a text in place
// so that each character the status writer's rule shows as a blank becomes one blank.
void copy_bounded(char* destination, uint32_t capacity, const char* source)
{
    if (destination == nullptr || capacity == 0) {
        return;
    }
    // lstrcpynA takes an int count, so capacity is held below 2^31.
    if (capacity > 0x7FFFFFFFu) {
        capacity = 0x7FFFFFFFu;
    }
    lstrcpynA(destination, source != nullptr ? source : "", static_cast<int>(capacity));
}

void blank_control_bytes(char* text)
{
    char* out = text;
    const char* at = text;
    size_t left = strlen(text);
    while (left > 0) {
        uint32_t shown = 0;
        size_t taken = brightrelay_status_text_character(at, left, &shown);
        // A blank is one byte, never more than taken, so out never passes at.
        if (shown == ' ') {
            *out++ = ' ';
        } else {
            memmove(out, at, taken);
            out += taken;
        }
        at += taken;
        left -= taken;
    }
    *out = '\0';
}

// Bounded copy through the platform's lstrcpynA; control characters blanked for the log.
#include "common/text.h"

#include "platform/platform.h"

void copy_bounded(char* destination, uint32_t capacity, const char* source)
{
    if (destination == nullptr || capacity == 0) {
        return;
    }
    if (capacity > 0x7FFFFFFFu) {
        capacity = 0x7FFFFFFFu;
    }
    lstrcpynA(destination, source != nullptr ? source : "", static_cast<int>(capacity));
}

void blank_control_bytes(char* text)
{
    char* out = text;
    for (const char* at = text; *at != '\0'; ++at) {
        unsigned char byte = static_cast<unsigned char>(*at);
        unsigned char next = static_cast<unsigned char>(at[1]);
        if (byte == 0xC2u && next >= 0x80u && next <= 0x9Fu) {
            *out++ = ' ';
            ++at;
        } else {
            *out++ = byte < 0x20u || byte == 0x7Fu ? ' ' : static_cast<char>(byte);
        }
    }
    *out = '\0';
}

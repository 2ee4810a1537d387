// Reading and writing Unicode characters in UTF-8 within fixed buffers.
#pragma once

#include <stdint.h>

// Appends code_point (U+0000 to U+10FFFF) in UTF-8 at out + *written and advances *written; 0,
// with nothing written, when it does not fit before the terminator of a buffer of capacity.
int utf8_put(char* out, uint32_t capacity, uint32_t* written, uint32_t code_point);

// The well-formed UTF-8 character at text, with available bytes to look at: its length (2 to
// 4), or 0 where the bytes start none (an ASCII byte, a stray continuation byte, a lead byte
// that cannot start a character (C0, C1, F5 and above), an overlong form, a surrogate, a code
// point beyond U+10FFFF). When the bytes there are a correct beginning of a character that the
// end of the text cuts short, *cut_short is set and the length it would have is returned.
uint32_t utf8_character_at(const char* text, uint32_t available, int* cut_short);

// 1 when the character of length bytes at text is a control character of the C1 range
// (U+0080 to U+009F; U+009B is a terminal's CSI), which is shown as a blank like the C0 ones.
int utf8_is_c1_control(const char* text, uint32_t length);

// Copies text into out (capacity at least 1) as valid UTF-8 fit for a terminal, a file or a
// card: every control character (C0, DEL, C1) becomes a blank, every byte that starts no
// well-formed character becomes U+FFFD, and the copy is cut at a character boundary.
void utf8_copy_for_display(const char* text, char* out, uint32_t capacity);

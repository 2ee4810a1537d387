// SPDX-License-Identifier: MIT
// Bounded printf-style formatting into fixed character buffers.
#pragma once

#include <stdarg.h>
#include <stdint.h>

// The formatter follows the C99 conversions on every platform. On Windows the compiler's plain
// "printf" check means msvcrt's rules (which know neither %lld nor %zu), so it is told C99's.
// FORMAT_CHECKED(f, a): the format is argument f, its values start at argument a.
#if defined(_WIN32)
#define FORMAT_CHECKED(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define FORMAT_CHECKED(f, a) __attribute__((format(printf, f, a)))
#endif
#define FORMAT_BOUNDED_CHECK FORMAT_CHECKED(3, 4)

// Formats into buffer, never writing past capacity bytes. Leaves the whole output when it fits,
// else its first capacity - 1 characters; always terminated when capacity is at least 1.
void format_bounded(char* buffer, uint32_t capacity, const char* format, ...) FORMAT_BOUNDED_CHECK;

// The same with the format's arguments as a va_list, for functions that format on a caller's
// behalf.
void format_bounded_list(char* buffer, uint32_t capacity, const char* format, va_list arguments);

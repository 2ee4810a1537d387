// SPDX-License-Identifier: MIT
// Reading the program's small input files (application ID, status) the one way they are read.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// How a read went: the bytes read when it worked, else the Win32 error of the open or the read.
struct SmallFileRead {
    int opened;   // 1 when the file could be opened
    DWORD bytes;  // bytes read (the text may end earlier, at a zero byte)
    DWORD error;  // the Win32 error of the failed open or read; 0 when it worked
};

// Opens path for reading, sharing read, write and delete with other processes; reads once, at
// most capacity - 1 bytes; closes the file (also after a failed read) and terminates the text
// right after the bytes read. Returns 1 when the bytes are in buffer, 0 when the file could not
// be opened or read (buffer then holds no usable text). A longer file is cut; nothing is read
// twice. Capacity must be at least 1.
int read_small_file(const char* path, char* buffer, uint32_t capacity);

// The same read, telling how it went in *read.
int read_small_file_told(const char* path, char* buffer, uint32_t capacity, SmallFileRead* read);

// 1 when a read that failed found no file there at all (rather than one it could not open or
// read).
int small_file_absent(const SmallFileRead* read);

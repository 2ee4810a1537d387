// SPDX-License-Identifier: MIT
/* A reader that holds a file without delete sharing, as some Windows readers do: for the status
 * writer's tests, whose replace must wait for it (briefly) or fail (when it lasts).
 *
 *   file_holder.exe FILE HOLD_MS PAUSE_MS SECONDS READY_FILE
 *
 * Opens FILE for reading with read and write sharing only, keeps it open HOLD_MS, closes it,
 * waits PAUSE_MS, and again, for SECONDS; writes READY_FILE once it holds FILE the first time.
 * Exit status 0, or 1 when FILE could not be opened the first time.
 *
 *   file_holder.exe --acp
 *
 * Prints the ANSI code page the prefix gives its programs (GetACP), for the scenarios whose
 * names the old ANSI conversion would have mangled. */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
    DWORD hold_ms;
    DWORD pause_ms;
    DWORD seconds;
    DWORD started;
    int first = 1;
    if (argc == 2 && strcmp(argv[1], "--acp") == 0) {
        printf("%u\n", GetACP());
        return 0;
    }
    if (argc != 6) {
        fprintf(stderr, "usage: file_holder.exe FILE HOLD_MS PAUSE_MS SECONDS READY_FILE\n");
        return 2;
    }
    hold_ms = (DWORD)strtoul(argv[2], NULL, 10);
    pause_ms = (DWORD)strtoul(argv[3], NULL, 10);
    seconds = (DWORD)strtoul(argv[4], NULL, 10);
    started = GetTickCount();
    while (first || GetTickCount() - started < seconds * 1000) {
        HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            if (first) {
                fprintf(stderr, "file_holder: cannot open %s (error %lu)\n", argv[1], GetLastError());
                return 1;
            }
            Sleep(1); /* replaced at this moment: open the new one */
            continue;
        }
        if (first) {
            FILE* ready = fopen(argv[5], "wb");
            if (ready != NULL) {
                fclose(ready);
            }
            first = 0;
        }
        Sleep(hold_ms);
        CloseHandle(file);
        Sleep(pause_ms);
    }
    return 0;
}

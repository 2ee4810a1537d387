// SPDX-License-Identifier: MIT
// QueryProcessStartMark on Windows: it cannot tell. A process snapshot there is one kernel call
// that costs little, so every look for the game takes one.
#include "platform/platform.h"

extern "C" BOOL WINAPI QueryProcessStartMark(DWORD* mark)
{
    (void)mark;
    return FALSE;
}

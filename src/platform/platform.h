// SPDX-License-Identifier: MIT
// The one header through which the system's code reaches the platform, under the Win32 names.
//
// On Windows this is the Windows headers themselves. Everywhere else it is the subset of the
// Win32 API that the system uses, declared in win32_subset.h and implemented over POSIX/Linux
// in src/platform/posix/ (and, for the unit tests, by the fake platform under tests/fake/).
// Beside them stand calls of the system's own that Win32 does not have, with their Windows side
// in src/platform/win32/: QueryPipePlaces (pipe_places.h), which explains where a pipe name
// leads, the logon start (logon_start.h), which makes this program start at the user's logon,
// the claim on a folder (folder_claim.h), which lets one relay run per data folder, and the
// process start mark (process_start_mark.h), which tells a look for the game that no process can
// have started since the last.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <tlhelp32.h>
#else
#include "platform/win32_subset.h"
#endif

#include "platform/logon_start.h"
#include "platform/folder_claim.h"
#include "platform/pipe_places.h"
#include "platform/process_start_mark.h"

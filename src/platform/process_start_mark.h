// SPDX-License-Identifier: MIT
// A platform call of the system's own that Win32 does not have: a mark that moves whenever a
// process or a thread starts, so that a caller that looks at the process list again and again can
// tell that nothing can have joined it since its last look, without listing it.
//
// Elsewhere than Windows the mark is the last process id the kernel handed out in this process's
// PID namespace (the last field of /proc/loadavg). Every process and every thread started in that
// namespace, or in one below it, takes the next free id there in turn, so the mark moves; a
// process that renames itself or execs another program keeps its id, and the mark stays. It is
// told only where it speaks for the list that CreateToolhelp32Snapshot walks: where /proc lists
// this very namespace (src/platform/posix/process_start_mark.cpp). Windows cannot tell: its
// process snapshot is one cheap kernel call, and every look takes one.
#pragma once

#ifdef __cplusplus
// Where the mark is told, the process list keeps the names it has read, and reads a process's
// name again at a listing only while the process is young (first listed less than
// kProcessNameYoungMs ago: a program renames itself in place, or a script execs another, in its
// first moments) or once the name was read kProcessNameRefreshMs ago or more (a process that
// execs another program late in its life). A caller that leaves listings out by the mark keeps
// to the same times.
const DWORD kProcessNameYoungMs = 30000;
const DWORD kProcessNameRefreshMs = 120000;

extern "C" {
#endif

// TRUE with *mark when the platform can tell it now; FALSE when it cannot (on Windows, never).
// Two marks that differ mean that a process or thread has started in between. Two that are the
// same mean that none has, with two exceptions a caller must allow for: the ids went round the
// whole of their range in between (the kernel hands them out in turn up to its largest, then from
// the low ones again) and came back to the same one; or a process was made with an id chosen for
// it (a checkpoint's restore does that), which does not move the mark.
BOOL WINAPI QueryProcessStartMark(DWORD* mark);

#ifdef __cplusplus
}
#endif

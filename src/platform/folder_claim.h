// SPDX-License-Identifier: MIT
// The claim on a folder: a system-own platform call family, beside QueryPipePlaces, that Win32
// does not have. One process at a time holds the claim on a folder, for as long as it wants it
// or until it ends however it ends (a crash, a kill): the system takes it so that one relay runs
// per data folder. Others read who holds it, and what the holder said it does, without taking it.
//
// The claim belongs to the folder itself, not to the way its path is spelled: a symbolic link,
// another case of the letters or a short 8.3 name on Windows, a junction all reach the same
// claim, and two folders never share one. It works in a folder that may be read but not written.
// On Windows the folder's volume serial number and file index name a mutex (the claim; one whose
// holder ended is free) and a small shared memory that holds the holder's record; elsewhere the
// folder opened for reading carries a lock (src/platform/posix/folder_claim.cpp).
#pragma once

// What the holder says it does (FOLDER_CLAIM's state).
#define FOLDER_CLAIM_SHOWING 0x1u  // it follows a game and shows it
#define FOLDER_CLAIM_STAYS 0x2u    // it stays, waiting for each game in turn

typedef struct _FOLDER_CLAIM {
    DWORD process_id;  // the holder; 0 when nobody holds the claim (or it could not be told)
    DWORD state;       // FOLDER_CLAIM_... of the holder
} FOLDER_CLAIM;

#ifdef __cplusplus
extern "C" {
#endif

// Takes the claim on folder (UTF-8 text, converted exactly to the system's form) for this
// process, with the state given. A handle when taken, held until ReleaseFolderClaim or the
// process's end. Otherwise null with GetLastError: ERROR_ALREADY_EXISTS when a process holds it
// (holder then names it, with process_id 0 when its record did not appear within a moment; a
// process holds one claim at most, so while it holds one, this one is named), or why the folder
// could not be claimed (it does not exist, its name cannot be converted...). holder may be null.
HANDLE WINAPI ClaimFolder(LPCSTR folder, DWORD state, FOLDER_CLAIM* holder);

// Says what the holder does now, for the others to read.
BOOL WINAPI SetFolderClaimState(HANDLE claim, DWORD state);

// Gives the claim up.
void WINAPI ReleaseFolderClaim(HANDLE claim);

// Who holds the claim on folder, read without taking it: TRUE with *holder (process_id 0 when
// nobody does); FALSE with GetLastError when the folder cannot be looked at.
BOOL WINAPI QueryFolderClaim(LPCSTR folder, FOLDER_CLAIM* holder);

#ifdef __cplusplus
}
#endif

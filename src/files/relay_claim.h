// SPDX-License-Identifier: MIT
// The relay's claim on its data folder: one relay per data folder, known by what the running
// one holds (platform/folder_claim.h), never guessed from process names. Every mode of the relay
// holds it for its whole run; the check only reads it.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

struct RelayClaim {
    HANDLE handle;  // null when none is held
    DWORD state;    // FOLDER_CLAIM_... as the others read it
};

// Takes the claim on the data folder with state, for the run. When another relay holds it, logs
// "Brightrelay already runs for this folder (process N); <then>" and returns 0: this run does
// not relay. 1 otherwise: taken, or none to take (a data folder that cannot be had or looked at;
// the run relays as it would without the claim, holding nothing).
int relay_claim_take(RelayClaim* claim, DWORD state, const char* then);

// Sets (on) or clears the bits of state in what the others read; nothing when none is held.
void relay_claim_mark(RelayClaim* claim, DWORD bits, int on);

// Gives the claim up (nothing when none is held).
void relay_claim_release(RelayClaim* claim);

// Who holds the claim on the data folder at folder, read without taking it: 1 with *holder
// (process_id 0 when nobody does); 0 when the folder cannot be looked at.
int relay_claim_read(const char* folder, FOLDER_CLAIM* holder);

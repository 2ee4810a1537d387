// SPDX-License-Identifier: MIT
// The relay's claim on its data folder: taken for the run, marked as the run goes, read by the
// check.
#include "files/relay_claim.h"

#include "common/format.h"
#include "common/limits.h"
#include "files/data_path.h"
#include "files/log.h"

int relay_claim_take(RelayClaim* claim, DWORD state, const char* then)
{
    claim->handle = nullptr;
    claim->state = state;
    char folder[kPathCapacity];
    DataFolderState folder_state;
    DWORD error = 0;
    if (!prepare_data_folder(folder, sizeof folder, &folder_state, &error)) {
        return 1;
    }
    FOLDER_CLAIM holder = {0, 0};
    claim->handle = ClaimFolder(folder, state, &holder);
    if (claim->handle != nullptr || GetLastError() != ERROR_ALREADY_EXISTS) {
        return 1;
    }
    // Not a line that ends a run: the check quotes the running relay's last run end, not this.
    char process[32] = "";
    if (holder.process_id != 0) {
        format_bounded(process, sizeof process, " (process %lu)", static_cast<unsigned long>(holder.process_id));
    }
    char message[kLogLineCapacity];
    format_bounded(message, sizeof message, "Brightrelay already runs for this folder%s; %s", process, then);
    log_line(message);
    return 0;
}

void relay_claim_mark(RelayClaim* claim, DWORD bits, int on)
{
    if (claim == nullptr || claim->handle == nullptr) {
        return;
    }
    claim->state = on ? (claim->state | bits) : (claim->state & ~bits);
    SetFolderClaimState(claim->handle, claim->state);
}

void relay_claim_release(RelayClaim* claim)
{
    if (claim->handle != nullptr) {
        ReleaseFolderClaim(claim->handle);
        claim->handle = nullptr;
    }
}

int relay_claim_read(const char* folder, FOLDER_CLAIM* holder)
{
    holder->process_id = 0;
    holder->state = 0;
    return QueryFolderClaim(folder, holder) ? 1 : 0;
}

// SPDX-License-Identifier: MIT
// The fake platform's folder claims: ClaimFolder and its family, with claims of other processes
// and folder identities staged by the tests.
#include <gtest/gtest.h>

#include "fake/fake_state.h"

namespace fake {
namespace detail {

namespace {

// A path with no staged identity is its own identity, so two paths share one claim only when they
// are spelled alike or a test staged the same identity for both.
std::string identity_of(const std::string& path)
{
    const Machine& m = machine();
    auto found = m.folder_identities.find(path);
    return found != m.folder_identities.end() ? found->second : path;
}

// The holder of the claim on identity; process_id 0 when nobody holds it.
FOLDER_CLAIM holder_of(const std::string& identity)
{
    // Claims live in a map keyed by identity; an absent entry comes back as {0, 0}.
    const Machine& m = machine();
    auto found = m.claims.find(identity);
    return found != m.claims.end() ? found->second : FOLDER_CLAIM{0, 0};
}

// 0 with the error set when the folder cannot be looked at.
bool folder_can_be_claimed(LPCSTR folder)
{
    // The error staged by fail_folder_claims is tested first, so it wins over a missing folder;
    // ClaimFolder and QueryFolderClaim both fail through here with the same error.
    Machine& m = machine();
    if (m.claim_error != ERROR_SUCCESS) {
        fail_with(m.claim_error);
        return false;
    }
    if (folder == nullptr || !folder_exists(folder)) {
        fail_with(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

}  // namespace

}  // namespace detail

using namespace detail;

void set_folder_identity(const std::string& path, const std::string& identity)
{
    // Claims are keyed by the identity found when each claim call ran, so staging an identity
    // afterwards does not move an existing claim.
    machine().folder_identities[path] = identity;
}

void hold_folder_claim(const std::string& path, DWORD pid, DWORD state)
{
    // Overwrites whoever held the identity and opens no slot, so no handle can release this claim;
    // drop_folder_claim removes it.
    machine().claims[identity_of(path)] = FOLDER_CLAIM{pid, state};
}

void drop_folder_claim(const std::string& path)
{
    // Only the map entry goes; a slot opened by ClaimFolder for this identity stays open.
    machine().claims.erase(identity_of(path));
}

FOLDER_CLAIM folder_claim(const std::string& path)
{
    return holder_of(identity_of(path));
}

void fail_folder_claims(DWORD error)
{
    // Stays in force for every later claim call until a test sets ERROR_SUCCESS again.
    machine().claim_error = error;
}

}  // namespace fake

using namespace fake;
using namespace fake::detail;

extern "C" {

HANDLE WINAPI ClaimFolder(LPCSTR folder, DWORD state, FOLDER_CLAIM* holder)
{
    Machine& m = machine();
    Call& call = record("ClaimFolder");
    // The requested state is recorded in the call's size field.
    call.path = folder != nullptr ? folder : "";
    call.size = state;
    // Cleared before any test, so a caller sees {0, 0} in every failure except a claim held by
    // someone.
    if (holder != nullptr) {
        *holder = FOLDER_CLAIM{0, 0};
    }
    if (!folder_can_be_claimed(folder)) {
        return nullptr;
    }
    std::string identity = identity_of(folder);
    FOLDER_CLAIM held = holder_of(identity);
    // Any holder blocks, the current process included: a second ClaimFolder on one identity fails
    // with ERROR_ALREADY_EXISTS.
    if (held.process_id != 0) {
        if (holder != nullptr) {
            *holder = held;
        }
        fail_with(ERROR_ALREADY_EXISTS);
        return nullptr;
    }
    // Held under the id set by set_current_process_id.
    m.claims[identity] = FOLDER_CLAIM{m.current_process_id, state};
    ClaimSlot slot;
    slot.open = true;
    slot.identity = identity;
    m.claim_slots.push_back(slot);
    // Slots are only appended, never reused, so the new slot's index is size - 1 and each claim
    // gets its own handle.
    HANDLE handle = make_handle(kind_claim, m.claim_slots.size() - 1);
    call.handle = handle;
    return handle;
}

BOOL WINAPI SetFolderClaimState(HANDLE claim, DWORD state)
{
    Machine& m = machine();
    Call& call = record("SetFolderClaimState");
    call.handle = claim;
    call.size = state;
    long slot = open_slot(claim, kind_claim);
    if (slot < 0) {
        fail_with(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Only the state changes; the holder's process id stays as it was.
    m.claims[m.claim_slots[static_cast<size_t>(slot)].identity].state = state;
    return TRUE;
}

void WINAPI ReleaseFolderClaim(HANDLE claim)
{
    Machine& m = machine();
    record("ReleaseFolderClaim").handle = claim;
    long slot = open_slot(claim, kind_claim);
    if (slot < 0) {
        // The function returns nothing, so a release of a closed or foreign handle fails the test
        // instead of setting an error.
        ADD_FAILURE() << "ReleaseFolderClaim of a handle that holds no claim";
        return;
    }
    ClaimSlot& held = m.claim_slots[static_cast<size_t>(slot)];
    m.claims.erase(held.identity);
    held.open = false;
}

BOOL WINAPI QueryFolderClaim(LPCSTR folder, FOLDER_CLAIM* holder)
{
    Call& call = record("QueryFolderClaim");
    call.path = folder != nullptr ? folder : "";
    // A null holder fails before the folder is looked at.
    if (holder == nullptr) {
        fail_with(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *holder = FOLDER_CLAIM{0, 0};
    if (!folder_can_be_claimed(folder)) {
        return FALSE;
    }
    *holder = holder_of(identity_of(folder));
    return TRUE;
}

}  // extern "C"

// SPDX-License-Identifier: MIT
// The allocation counter of alloc_guard.h: replaced operator new, wrapped C allocators, and the
// wrapped platform functions that raise the platform depth around the fake.
#include "soak/alloc_guard.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"

// operator new calls the real allocator directly, so each of its blocks is counted once, in
// note_allocation, and not also through __wrap_malloc.
extern "C" void* __real_malloc(size_t size);

namespace {

// One thread runs everything; thread_local keeps the counter honest if gtest ever adds one.
thread_local int t_program_depth = 0;
// Above zero while a wrapped platform function runs; allocations made inside it are left out of
// the count even within program depth.
thread_local int t_platform_depth = 0;
// One running total for the whole run; nothing here resets it, so a caller compares two readings
// of program_allocations taken before and after the code it checks.
size_t g_program_allocations = 0;

// Counts an allocation only inside at least one alloc_guard_enter and outside every wrapped
// platform call. For example, after one enter, a malloc made by the fake inside CreateFileW sees
// depths 1 and 1 and is not counted, while a malloc the program makes itself sees 1 and 0 and is.
void note_allocation()
{
    if (t_program_depth > 0 && t_platform_depth == 0) {
        ++g_program_allocations;
    }
}

// Raises the platform depth for the lifetime of one wrapped call.
struct PlatformScope {
    // The constructor raises the depth and the destructor lowers it on every way out of the
    // wrapped call, returns and exceptions alike; nested wrapped calls simply raise it further.
    PlatformScope() { ++t_platform_depth; }
    ~PlatformScope() { --t_platform_depth; }
    // Copying is deleted so that no second object can lower the depth a second time.
    PlatformScope(const PlatformScope&) = delete;
    PlatformScope& operator=(const PlatformScope&) = delete;
};

// A size of zero is turned into one byte so that operator new still gets a unique non-null block;
// a null block from the real allocator becomes std::bad_alloc, as the throwing forms require.
void* allocate_or_throw(size_t size)
{
    note_allocation();
    void* block = __real_malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

namespace soak {

// Enter and leave must be paired; nesting only raises the depth. A leave without its enter drives
// the depth below zero, and nothing is counted until the calls balance again.
void alloc_guard_enter() { ++t_program_depth; }
void alloc_guard_leave() { --t_program_depth; }
size_t program_allocations() { return g_program_allocations; }

}  // namespace soak

// ---- operator new, every form that allocates -------------------------------------------------
void* operator new(size_t size) { return allocate_or_throw(size); }
// The array form takes the same counting and zero-size path as the single-object form.
void* operator new[](size_t size) { return allocate_or_throw(size); }
// The nothrow forms are counted the same way but hand back null on failure instead of throwing.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    note_allocation();
    return __real_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    note_allocation();
    return __real_malloc(size == 0 ? 1 : size);
}
// Every form frees with std::free, matching blocks that came from __real_malloc; freeing is never
// counted, and the sized forms ignore the size they are given.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

extern "C" {

// ---- the C allocators, as referenced from the program's objects (--wrap) ----------------------
void* __real_calloc(size_t count, size_t size);
// These resolve at link time to the C library's own functions, which the wrappers below forward to
// after counting.
void* __real_realloc(void* block, size_t size);
char* __real_strdup(const char* text);
char* __real_strndup(const char* text, size_t size);

// Each C wrapper notes the call and then forwards it unchanged; unlike operator new, a size of
// zero is passed straight through to the real allocator.
void* __wrap_malloc(size_t size)
{
    note_allocation();
    return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size)
{
    note_allocation();
    return __real_calloc(count, size);
}
void* __wrap_realloc(void* block, size_t size)
{
    note_allocation();
    // Every realloc call is counted, whether it grows, shrinks or moves an existing block.
    return __real_realloc(block, size);
}
char* __wrap_strdup(const char* text)
{
    note_allocation();
    // strdup and strndup allocate on the caller's behalf, so they are counted like malloc.
    return __real_strdup(text);
}
char* __wrap_strndup(const char* text, size_t size)
{
    note_allocation();
    return __real_strndup(text, size);
}

// ---- the platform functions: the fake runs at platform depth ----------------------------------
HANDLE WINAPI __real_CreateFileA(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
// The real platform functions, reached through the linker's wrapping, so the wrappers below add
// only the depth around each call.
HANDLE WINAPI __real_CreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
BOOL WINAPI __real_ReadFile(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
BOOL WINAPI __real_WriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
BOOL WINAPI __real_PeekNamedPipe(HANDLE, LPVOID, DWORD, LPDWORD, LPDWORD, LPDWORD);
BOOL WINAPI __real_CloseHandle(HANDLE);
BOOL WINAPI __real_CreateDirectoryW(LPCWSTR, LPSECURITY_ATTRIBUTES);
DWORD WINAPI __real_GetModuleFileNameW(HMODULE, LPWSTR, DWORD);
DWORD WINAPI __real_GetLastError(void);
void WINAPI __real_SetLastError(DWORD);
int WINAPI __real_MultiByteToWideChar(UINT, DWORD, LPCSTR, int, LPWSTR, int);
int WINAPI __real_WideCharToMultiByte(UINT, DWORD, LPCWSTR, int, LPSTR, int, LPCSTR, BOOL*);
void WINAPI __real_GetLocalTime(LPSYSTEMTIME);
void WINAPI __real_GetSystemTimeAsFileTime(LPFILETIME);
DWORD WINAPI __real_GetTickCount(void);
void WINAPI __real_Sleep(DWORD);
LPSTR WINAPI __real_lstrcpynA(LPSTR, LPCSTR, int);
HANDLE WINAPI __real_CreateToolhelp32Snapshot(DWORD, DWORD);
BOOL WINAPI __real_Process32First(HANDLE, LPPROCESSENTRY32);
BOOL WINAPI __real_Process32Next(HANDLE, LPPROCESSENTRY32);
HANDLE WINAPI __real_OpenProcess(DWORD, BOOL, DWORD);
DWORD WINAPI __real_WaitForSingleObject(HANDLE, DWORD);
HANDLE WINAPI __real_ClaimFolder(LPCSTR, DWORD, FOLDER_CLAIM*);
BOOL WINAPI __real_SetFolderClaimState(HANDLE, DWORD);
void WINAPI __real_ReleaseFolderClaim(HANDLE);

// Each platform wrapper holds a PlatformScope for the length of the real call, so whatever the
// fake allocates while doing its work never counts against the program.
HANDLE WINAPI __wrap_CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE template_file)
{
    PlatformScope scope;
    return __real_CreateFileA(name, access, share, security, disposition, flags, template_file);
}
HANDLE WINAPI __wrap_CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE template_file)
{
    PlatformScope scope;
    return __real_CreateFileW(name, access, share, security, disposition, flags, template_file);
}
BOOL WINAPI __wrap_ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    PlatformScope scope;
    return __real_ReadFile(file, buffer, size, done, overlapped);
}
BOOL WINAPI __wrap_WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    PlatformScope scope;
    return __real_WriteFile(file, buffer, size, done, overlapped);
}
BOOL WINAPI __wrap_PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD size, LPDWORD read, LPDWORD available,
                                 LPDWORD left)
{
    PlatformScope scope;
    return __real_PeekNamedPipe(pipe, buffer, size, read, available, left);
}
BOOL WINAPI __wrap_CloseHandle(HANDLE object)
{
    PlatformScope scope;
    return __real_CloseHandle(object);
}
BOOL WINAPI __wrap_CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security)
{
    PlatformScope scope;
    return __real_CreateDirectoryW(path, security);
}
DWORD WINAPI __wrap_GetModuleFileNameW(HMODULE module, LPWSTR name, DWORD size)
{
    PlatformScope scope;
    return __real_GetModuleFileNameW(module, name, size);
}
// Even the error-code functions are wrapped, so any allocation the fake makes while keeping the
// last error is left out of the count.
DWORD WINAPI __wrap_GetLastError(void)
{
    PlatformScope scope;
    return __real_GetLastError();
}
void WINAPI __wrap_SetLastError(DWORD error)
{
    PlatformScope scope;
    __real_SetLastError(error);
}
int WINAPI __wrap_MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int count, LPWSTR wide,
                                      int wide_count)
{
    PlatformScope scope;
    return __real_MultiByteToWideChar(code_page, flags, text, count, wide, wide_count);
}
int WINAPI __wrap_WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int count, LPSTR text,
                                      int text_count, LPCSTR default_char, BOOL* used_default)
{
    PlatformScope scope;
    return __real_WideCharToMultiByte(code_page, flags, wide, count, text, text_count, default_char, used_default);
}
void WINAPI __wrap_GetLocalTime(LPSYSTEMTIME local)
{
    PlatformScope scope;
    __real_GetLocalTime(local);
}
void WINAPI __wrap_GetSystemTimeAsFileTime(LPFILETIME utc)
{
    PlatformScope scope;
    __real_GetSystemTimeAsFileTime(utc);
}
DWORD WINAPI __wrap_GetTickCount(void)
{
    PlatformScope scope;
    return __real_GetTickCount();
}
void WINAPI __wrap_Sleep(DWORD milliseconds)
{
    PlatformScope scope;
    __real_Sleep(milliseconds);
}
LPSTR WINAPI __wrap_lstrcpynA(LPSTR out, LPCSTR text, int max_length)
{
    PlatformScope scope;
    return __real_lstrcpynA(out, text, max_length);
}
HANDLE WINAPI __wrap_CreateToolhelp32Snapshot(DWORD flags, DWORD pid)
{
    PlatformScope scope;
    return __real_CreateToolhelp32Snapshot(flags, pid);
}
BOOL WINAPI __wrap_Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry)
{
    PlatformScope scope;
    return __real_Process32First(snapshot, entry);
}
BOOL WINAPI __wrap_Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry)
{
    PlatformScope scope;
    return __real_Process32Next(snapshot, entry);
}
HANDLE WINAPI __wrap_OpenProcess(DWORD access, BOOL inherit, DWORD pid)
{
    PlatformScope scope;
    return __real_OpenProcess(access, inherit, pid);
}
DWORD WINAPI __wrap_WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    PlatformScope scope;
    return __real_WaitForSingleObject(handle, milliseconds);
}
// The folder-claim functions are wrapped the same way; their arguments and results pass through
// untouched.
HANDLE WINAPI __wrap_ClaimFolder(LPCSTR folder, DWORD state, FOLDER_CLAIM* holder)
{
    PlatformScope scope;
    return __real_ClaimFolder(folder, state, holder);
}
BOOL WINAPI __wrap_SetFolderClaimState(HANDLE claim, DWORD state)
{
    PlatformScope scope;
    return __real_SetFolderClaimState(claim, state);
}
// ReleaseFolderClaim returns nothing, so the scope only has to last until the real call ends.
void WINAPI __wrap_ReleaseFolderClaim(HANDLE claim)
{
    PlatformScope scope;
    __real_ReleaseFolderClaim(claim);
}

}  // extern "C"

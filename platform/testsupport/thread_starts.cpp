// Linked into every Windows test program: before the program ends, every
// thread it created has got past its start-up.
//
// Why: Google Test starts a watcher thread the first time a thread uses one
// of its thread-local values (SCOPED_TRACE, a failure report). A short test
// program ends a moment later. Under load the watcher may not have run yet,
// and Wine's ending of a thread that is still in its own start-up (no thread
// block yet) faults inside Wine: the program dies of SIGSEGV after it has
// printed PASSED. A thread that has run its attach notifications has its
// thread block and ends cleanly, so the end of the test program waits
// (bounded) until every other thread of the process has got that far.
#include "thread_starts.h"

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Ids of the threads that have attached and not yet detached; 0 is a free slot.
constexpr int kSlots = 1024;
std::atomic<DWORD> g_started[kSlots];
std::atomic<bool> g_overflow{false};

void NTAPI OnThreadNotice(PVOID, DWORD reason, PVOID)
{
    const DWORD id = GetCurrentThreadId();
    if (reason == DLL_THREAD_ATTACH) {
        for (auto& slot : g_started) {
            DWORD free = 0;
            if (slot.compare_exchange_strong(free, id))
                return;
        }
        g_overflow = true;  // too many at once to track: waiting stops guessing
    } else if (reason == DLL_THREAD_DETACH) {
        for (auto& slot : g_started) {
            DWORD mine = id;
            if (slot.compare_exchange_strong(mine, 0))
                return;
        }
    }
}

bool HasStarted(DWORD id)
{
    if (g_overflow)
        return true;
    for (const auto& slot : g_started)
        if (slot.load() == id)
            return true;
    return false;
}

// The program's threads other than the caller that have not attached yet.
int ThreadsStillStarting()
{
    const DWORD self = GetCurrentThreadId(), pid = GetCurrentProcessId();
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return 0;
    int starting = 0;
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == pid && te.th32ThreadID != self && !HasStarted(te.th32ThreadID))
            ++starting;
    CloseHandle(snap);
    return starting;
}

class WaitAtProgramEnd : public testing::EmptyTestEventListener {
    void OnTestProgramEnd(const testing::UnitTest&) override { ZvWaitForThreadStarts(10000); }
};

}  // namespace

// The program's TLS callbacks run in every new thread before its start
// routine (the main thread is older than any of them and is the caller).
extern "C" {
extern const IMAGE_TLS_DIRECTORY _tls_used;
__attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK zv_thread_notice = OnThreadNotice;
}

int ZvWaitForThreadStarts(unsigned long boundMs)
{
    // Keeps the image's TLS directory (and with it the callback) linked in.
    static const void* volatile tlsDirectory = &_tls_used;
    (void)tlsDirectory;
    const DWORD start = GetTickCount();
    for (;;) {
        const int starting = ThreadsStillStarting();
        if (starting == 0 || GetTickCount() - start >= boundMs)
            return starting;
        Sleep(5);
    }
}

namespace {
[[maybe_unused]] const bool listening =
    (testing::UnitTest::GetInstance()->listeners().Append(new WaitAtProgramEnd), true);
}  // namespace

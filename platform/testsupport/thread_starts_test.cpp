// The wait at the end of every Windows test program: a thread counts as
// started once it has run its attach notifications, not when it exists.
#include "thread_starts.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

DWORD WINAPI WaitForEvent(LPVOID event)
{
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
}

TEST(ThreadStarts, ACreatedThreadCountsOnlyOnceItRuns)
{
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(release, nullptr);
    ASSERT_EQ(ZvWaitForThreadStarts(5000), 0);  // nothing else runs yet
    HANDLE thread = CreateThread(nullptr, 0, WaitForEvent, release, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    // Suspended before its start-up: still starting when the bound runs out.
    EXPECT_EQ(ZvWaitForThreadStarts(50), 1);
    ResumeThread(thread);
    EXPECT_EQ(ZvWaitForThreadStarts(10000), 0);
    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    // An ended thread is not waited for.
    EXPECT_EQ(ZvWaitForThreadStarts(5000), 0);
    CloseHandle(release);
}

}  // namespace

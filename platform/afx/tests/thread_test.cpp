/*
 * Tests the locks, events, worker threads and application start-up. The thread tests pass a Shared
 * object on the test's stack to a worker and use its events to fix the order of steps, so no
 * sleeps are needed. The application tests drive AfxWinMain with a small CWinApp subclass that
 * counts calls and marks its exit code.
 */
#include "zvafx/app.h"
#include "zvafx/sync.h"
#include "zvafx/thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

constexpr DWORD kBound = 10000;  // generous bound for any wait

// Both events start unsignalled and stay set once signalled. The worker holds a plain pointer to
// this object, so the test must keep it alive while the worker uses it.
struct Shared {
    CCriticalSection lock;
    CEvent started{FALSE, TRUE};
    CEvent release{FALSE, TRUE};
    std::atomic<int> value{0};
};

// Takes the lock before signalling started, so a test that has seen the event knows the lock is
// held. It keeps the lock until release is set or the wait times out; the guard then unlocks on
// return, and 7 becomes the thread's exit code.
UINT HoldLock(LPVOID p)
{
    auto* s = static_cast<Shared*>(p);
    CSingleLock guard(&s->lock, TRUE);
    s->started.SetEvent();
    s->release.Lock(kBound);
    s->value = 1;
    return 7;
}

UINT SetValue(LPVOID p)
{
    // Stored before the event is set, so whoever wakes on started reads 42.
    static_cast<Shared*>(p)->value = 42;
    static_cast<Shared*>(p)->started.SetEvent();
    return 0;
}

}  // namespace

TEST(CCriticalSection, IsReentrantAndExcludesOtherThreads)
{
    Shared s;
    {
        CSingleLock outer(&s.lock, TRUE);
        CSingleLock inner(&s.lock, TRUE);  // the holder may lock again
        EXPECT_TRUE(inner.IsLocked());
    }
    // Started suspended so that m_bAutoDelete can be cleared before the worker runs. Otherwise the
    // object could delete itself, and the later uses of m_hThread and the delete would touch freed
    // memory.
    CWinThread* t = AfxBeginThread(HoldLock, &s, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(t, nullptr);
    t->m_bAutoDelete = FALSE;
    t->ResumeThread();
    ASSERT_TRUE(s.started.Lock(kBound));
    // The lock is reentrant, so only a thread other than the holder can see it refused.
    EXPECT_FALSE(s.lock.TryLock());
    s.release.SetEvent();
    ASSERT_EQ(WaitForSingleObject(t->m_hThread, kBound), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t->m_hThread, &code);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(s.value, 1);
    EXPECT_TRUE(s.lock.TryLock());
    s.lock.Unlock();
    delete t;
}

TEST(CEvent, ManualAndAutomaticReset)
{
    CEvent manual(FALSE, TRUE);
    EXPECT_FALSE(manual.Lock(0));
    manual.SetEvent();
    EXPECT_TRUE(manual.Lock(0));
    EXPECT_TRUE(manual.Lock(0));
    manual.ResetEvent();
    EXPECT_FALSE(manual.Lock(0));

    // Starts signalled and resets automatically: the first wait uses up the signal, so the second
    // fails.
    CEvent automatic(TRUE);
    EXPECT_TRUE(automatic.Lock(0));
    EXPECT_FALSE(automatic.Lock(0));
}

TEST(AfxBeginThread, RunsTheWorkerWhichDeletesItsObject)
{
    Shared s;
    // The pointer is only compared with null, because the object may be gone as soon as the worker
    // ends.
    ASSERT_NE(AfxBeginThread(SetValue, &s), nullptr);
    ASSERT_TRUE(s.started.Lock(kBound));
    EXPECT_EQ(s.value, 42);
}

namespace {

class TestApp : public CWinApp {
public:
    BOOL InitInstance() override
    {
        ++inits;
        if (!runLoop)
            return FALSE;
        // Posted before the message loop starts, so the loop finds the quit message and ends with
        // code 5.
        PostQuitMessage(5);
        return TRUE;
    }
    int ExitInstance() override
    {
        ++exits;
        // Adding 100 shows that AfxWinMain returns the value from this override, and keeps the
        // base result visible in it.
        return CWinApp::ExitInstance() + 100;
    }
    bool runLoop = false;
    int inits = 0;
    int exits = 0;
};

}  // namespace

TEST(CWinApp, StartUpRefusedEndsAtOnce)
{
    TestApp app;
    EXPECT_EQ(AfxGetApp(), &app);
    // A refused InitInstance skips the loop but still calls ExitInstance: 0 from the base plus
    // 100.
    EXPECT_EQ(AfxWinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>("-s"), SW_HIDE), 100);
    EXPECT_EQ(app.inits, 1);
    EXPECT_EQ(app.exits, 1);
    EXPECT_STREQ(app.m_lpCmdLine, "-s");
    EXPECT_EQ(app.m_nCmdShow, SW_HIDE);
}

TEST(CWinApp, RunEndsWithTheQuitCode)
{
    TestApp app;
    app.runLoop = true;
    // The quit code 5 passes through the base ExitInstance and gains 100. The null command line
    // must read back as an empty string.
    EXPECT_EQ(AfxWinMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOW), 105);
    EXPECT_EQ(app.exits, 1);
    EXPECT_STREQ(app.m_lpCmdLine, "");
}

TEST(CWinApp, GlobalAccessorsFollowTheApplication)
{
    {
        // The inner block destroys the application, after which AfxGetApp must return null, not a
        // stale pointer.
        TestApp app;
        EXPECT_EQ(AfxGetInstanceHandle(), GetModuleHandleA(nullptr));
        EXPECT_EQ(AfxGetResourceHandle(), GetModuleHandleA(nullptr));
        EXPECT_EQ(AfxGetMainWnd(), nullptr);
    }
    EXPECT_EQ(AfxGetApp(), nullptr);
}

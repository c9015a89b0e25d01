// Locks and events of the user programs, thin owners of the Win32 objects.
#pragma once

#include <windows.h>

class CSyncObject {
public:
    virtual ~CSyncObject() = default;
    virtual BOOL Lock(DWORD dwTimeout = INFINITE) = 0;
    virtual BOOL Unlock() = 0;

protected:
    CSyncObject() = default;
    CSyncObject(const CSyncObject&) = delete;
    CSyncObject& operator=(const CSyncObject&) = delete;
};

// A re-entrant critical section: its holder may lock it again.
class CCriticalSection : public CSyncObject {
public:
    CCriticalSection() { ::InitializeCriticalSection(&m_sect); }
    ~CCriticalSection() override { ::DeleteCriticalSection(&m_sect); }
    // A critical section has no time-out; any value waits until it is free.
    BOOL Lock(DWORD = INFINITE) override { ::EnterCriticalSection(&m_sect); return TRUE; }
    BOOL Unlock() override { ::LeaveCriticalSection(&m_sect); return TRUE; }
    BOOL TryLock() { return ::TryEnterCriticalSection(&m_sect); }
    operator CRITICAL_SECTION*() { return &m_sect; }

private:
    CRITICAL_SECTION m_sect;
};

// A Win32 event; automatic reset unless bManualReset.
class CEvent : public CSyncObject {
public:
    explicit CEvent(BOOL bInitiallyOwn = FALSE, BOOL bManualReset = FALSE, const char* pszName = nullptr)
        : m_hObject(::CreateEventA(nullptr, bManualReset, bInitiallyOwn, pszName)) {}
    ~CEvent() override { if (m_hObject) ::CloseHandle(m_hObject); }
    BOOL SetEvent() { return ::SetEvent(m_hObject); }
    BOOL ResetEvent() { return ::ResetEvent(m_hObject); }
    BOOL PulseEvent() { return ::PulseEvent(m_hObject); }
    // Waits for the event; FALSE when the time-out passed first.
    BOOL Lock(DWORD dwTimeout = INFINITE) override
    {
        return ::WaitForSingleObject(m_hObject, dwTimeout) == WAIT_OBJECT_0;
    }
    BOOL Unlock() override { return TRUE; }
    operator HANDLE() const { return m_hObject; }

    HANDLE m_hObject;
};

class CMutex : public CSyncObject {
public:
    explicit CMutex(BOOL bInitiallyOwn = FALSE, const char* pszName = nullptr)
        : m_hObject(::CreateMutexA(nullptr, bInitiallyOwn, pszName)) {}
    ~CMutex() override { if (m_hObject) ::CloseHandle(m_hObject); }
    BOOL Lock(DWORD dwTimeout = INFINITE) override
    {
        DWORD r = ::WaitForSingleObject(m_hObject, dwTimeout);
        return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    }
    BOOL Unlock() override { return ::ReleaseMutex(m_hObject); }
    operator HANDLE() const { return m_hObject; }

    HANDLE m_hObject;
};

// Holds a sync object for a scope.
class CSingleLock {
public:
    explicit CSingleLock(CSyncObject* pObject, BOOL bInitialLock = FALSE) : m_pObject(pObject)
    {
        if (bInitialLock)
            Lock();
    }
    ~CSingleLock() { Unlock(); }
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;

    BOOL Lock(DWORD dwTimeout = INFINITE)
    {
        if (!m_bAcquired && m_pObject)
            m_bAcquired = m_pObject->Lock(dwTimeout);
        return m_bAcquired;
    }
    BOOL Unlock()
    {
        if (m_bAcquired && m_pObject) {
            m_pObject->Unlock();
            m_bAcquired = FALSE;
        }
        return TRUE;
    }
    BOOL IsLocked() const { return m_bAcquired; }

private:
    CSyncObject* m_pObject;
    BOOL m_bAcquired = FALSE;
};

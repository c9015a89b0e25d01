/*
 * Gives user-mode style code its calls for devices, events, waits and deferred work, on top of the
 * kernel objects and the scheduler. A typical call gets an NTSTATUS from the layer below and
 * passes it through Fail or Done, which record the outcome per thread and supply the BOOL result.
 * Waits and queued work go through the shared Scheduler, which counts in microseconds, so
 * millisecond arguments are multiplied by 1000.
 */
#include "kuser.h"
#include "ksched.h"

namespace zvu {

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
thread_local NTSTATUS t_lastStatus = STATUS_SUCCESS;

// Returns 0 so that a BOOL call can record the failure and return it in one expression.
BOOL Fail(NTSTATUS status)
{
    t_lastStatus = status;
    t_lastError = ErrorFromStatus(status);
    return 0;
}

// Resets only the status: after a success GetLastError still gives the error of an earlier
// failure.
BOOL Done()
{
    t_lastStatus = STATUS_SUCCESS;
    return 1;
}

// Holds a reference while fn runs, so the event outlives a handle closed meanwhile. A handle of
// another type, or one without the requested access, fails before fn is called.
NTSTATUS WithEvent(HANDLE handle, ACCESS_MASK access, void (*fn)(KEVENT*))
{
    PVOID body;
    NTSTATUS status = ObReferenceObjectByHandle(handle, access, ExEventObjectType, UserMode, &body, nullptr);
    if (!NT_SUCCESS(status)) return status;
    fn(static_cast<KEVENT*>(body));
    ObDereferenceObject(body);
    return STATUS_SUCCESS;
}
} // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }
NTSTATUS GetLastNtStatus() { return t_lastStatus; }

// Several statuses share one error, so the mapping cannot be reversed; GetLastNtStatus keeps the
// exact one. An unlisted status such as STATUS_UNSUCCESSFUL becomes ERROR_GEN_FAILURE.
DWORD ErrorFromStatus(NTSTATUS status)
{
    switch (status) {
    case STATUS_SUCCESS: return ERROR_SUCCESS;
    case STATUS_INVALID_HANDLE:
    case STATUS_OBJECT_TYPE_MISMATCH: return ERROR_INVALID_HANDLE;
    case STATUS_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case STATUS_OBJECT_NAME_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    case STATUS_OBJECT_NAME_INVALID: return ERROR_INVALID_NAME;
    case STATUS_OBJECT_NAME_COLLISION: return ERROR_ALREADY_EXISTS;
    case STATUS_INVALID_DEVICE_REQUEST: return ERROR_INVALID_FUNCTION;
    case STATUS_DEVICE_DOES_NOT_EXIST:
    case STATUS_DEVICE_NOT_CONNECTED: return ERROR_DEV_NOT_EXIST;
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_BUFFER_TOO_SMALL: return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_INSUFFICIENT_RESOURCES: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
    }
}

HANDLE CreateFile(const std::string& name, DWORD desiredAccess)
{
    HANDLE h;
    NTSTATUS status = zvk::IoOpenDevice(name, desiredAccess, &h);
    if (!NT_SUCCESS(status)) {
        Fail(status);
        // Failure is INVALID_HANDLE_VALUE here but null in CreateEvent, so callers must test each
        // call for its own value.
        return INVALID_HANDLE_VALUE;
    }
    Done();
    return h;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
                     DWORD* returned)
{
    ULONG n = 0;
    NTSTATUS status = zvk::IoDeviceControl(device, code, in, inLength, out, outLength, &n);
    // Written on failure too, with 0 unless the call below stored a count.
    if (returned) *returned = n;
    return NT_SUCCESS(status) ? Done() : Fail(status);
}

BOOL CloseHandle(HANDLE handle)
{
    NTSTATUS status = zvk::ObCloseHandle(handle);
    return NT_SUCCESS(status) ? Done() : Fail(status);
}

HANDLE CreateEvent(BOOL manualReset, BOOL initialState)
{
    HANDLE h;
    NTSTATUS status = zvk::ObCreateEvent(manualReset != 0, initialState != 0, &h);
    if (!NT_SUCCESS(status)) {
        Fail(status);
        return nullptr;
    }
    Done();
    return h;
}

BOOL SetEvent(HANDLE event)
{
    NTSTATUS status = WithEvent(event, EVENT_MODIFY_STATE, [](KEVENT* e) { KeSetEvent(e, 0, FALSE); });
    return NT_SUCCESS(status) ? Done() : Fail(status);
}

BOOL ResetEvent(HANDLE event)
{
    NTSTATUS status = WithEvent(event, EVENT_MODIFY_STATE, [](KEVENT* e) { KeClearEvent(e); });
    return NT_SUCCESS(status) ? Done() : Fail(status);
}

BOOL DuplicateHandle(HANDLE source, HANDLE* target, DWORD desiredAccess)
{
    if (!target) return Fail(STATUS_INVALID_PARAMETER);
    NTSTATUS status = zvk::ObDuplicateHandle(source, desiredAccess, target);
    return NT_SUCCESS(status) ? Done() : Fail(status);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    KEVENT* event;
    bool manualReset;
    NTSTATUS status = zvk::ObReferenceEventForWait(handle, &event, &manualReset);
    if (!NT_SUCCESS(status)) {
        Fail(status);
        return WAIT_FAILED;
    }
    // An auto-reset event is consumed by the wait it satisfies.
    bool got = false;
    // The result is latched in got because the exchange consumes an auto-reset signal: a second
    // evaluation would find the event clear and lose the wait that had already succeeded.
    auto satisfied = [&] {
        if (!got) got = manualReset ? event->signaled.load() : event->signaled.exchange(false);
        return got;
    };
    auto& sched = zvk::Scheduler::Get();
    // In Threaded mode an empty queue does not end the loop, which then runs until the event is
    // set.
    if (milliseconds == INFINITE) {
        // Step through the world a second at a time; stop when it is idle
        // and the event is still not set (no one is left to set it).
        while (!sched.WaitUntil(satisfied, sched.Now() + 1'000'000))
            if (sched.Mode() != zvk::SchedMode::Threaded && sched.PendingCount() == 0) break;
    } else {
        // Widened before multiplying: 5,000,000 ms is 5,000,000,000 microseconds, more than 32
        // bits hold.
        sched.WaitUntil(satisfied, sched.Now() + uint64_t(milliseconds) * 1000);
    }
    // Released only now, because satisfied reads the event on each evaluation.
    ObDereferenceObject(event);
    if (got) {
        Done();
        return WAIT_OBJECT_0;
    }
    // Reached without the signal only when the infinite wait gave up on an idle world. That is a
    // failure with ERROR_GEN_FAILURE, while a finite time-out below counts as a successful call.
    if (milliseconds == INFINITE) {
        Fail(STATUS_UNSUCCESSFUL);
        return WAIT_FAILED;
    }
    Done();
    return WAIT_TIMEOUT;
}

void QueueUserWork(DWORD delayMs, std::function<void()> work)
{
    zvk::Scheduler::Get().Post(
        uint64_t(delayMs) * 1000,
        [work = std::move(work)] {
            // Created inside the posted function so that the level holds exactly while work runs.
            IrqlScope passive(PASSIVE_LEVEL);
            work();
        },
        "user-mode work", zvk::EventContext::Device);
}

} // namespace zvu

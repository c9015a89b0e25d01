// What a user-mode program sees of the stand-in: the handful of Win32 calls
// a utility makes to reach a driver's control device and its events.
// Handles, last-error codes and the return conventions are Win32's, so that
// code written against these reads as it would on Windows, and the bridge to
// the Windows programs can forward calls one for one.
//
// Waits run on the simulated clock: in virtual time a wait lets the world
// run until the event is signalled or the time-out has passed.
#pragma once

#include <functional>
#include <string>

#include "kdevice.h"

namespace zvu {

using BOOL = int;
using DWORD = uint32_t;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_DEV_NOT_EXIST = 55;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD INFINITE = 0xFFFFFFFF;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

// The last error of the calling thread, and the status it came from.
DWORD GetLastError();
void SetLastError(DWORD error);
NTSTATUS GetLastNtStatus();
DWORD ErrorFromStatus(NTSTATUS status);

// Opens a device by its DOS name ("\\.\ZvxlUSBM0"). INVALID_HANDLE_VALUE on
// failure, with the reason in GetLastError.
HANDLE CreateFile(const std::string& name, DWORD desiredAccess = GENERIC_READ | GENERIC_WRITE);
BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
                     DWORD* returned);
BOOL CloseHandle(HANDLE handle);

// Events: null on failure. Handles come with EVENT_ALL_ACCESS;
// DuplicateHandle makes one with fewer rights.
HANDLE CreateEvent(BOOL manualReset, BOOL initialState);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL DuplicateHandle(HANDLE source, HANDLE* target, DWORD desiredAccess);
// WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED. An infinite wait in virtual
// time that nothing can ever end (no event left in the world) answers
// WAIT_FAILED instead of hanging.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Runs `work` as a thread of the user-mode program would, `delayMs` from now
// on the simulated clock: at PASSIVE_LEVEL, between the world's events. This
// is how a utility reacts (to its halt event, say) while the driver waits.
void QueueUserWork(DWORD delayMs, std::function<void()> work);

} // namespace zvu

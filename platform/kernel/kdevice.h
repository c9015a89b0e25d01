// Named devices, the object manager and the handle table of the stand-in.
//
// A miniport registers a control device with NdisMRegisterDevice: a device
// name, a DOS name that user mode opens, and a table of dispatch routines by
// major function. The I/O manager here turns a user-mode open, ioctl and
// close into CREATE, DEVICE_CONTROL and CLOSE requests on that device.
//
// Objects (events, open files) carry a type and a reference count; user
// mode holds them through handles, each with the access it was granted.
// ObReferenceObjectByHandle checks both the type and, for requests from user
// mode, the access, as the kernel does.
#pragma once

#include "kndis.h"
#include "kusb.h"

using HANDLE = void*;
using ACCESS_MASK = uint32_t;

enum KPROCESSOR_MODE : uint8_t { KernelMode = 0, UserMode = 1 };

// --- access rights ---
constexpr ACCESS_MASK DELETE = 0x00010000;
constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
constexpr ACCESS_MASK STANDARD_RIGHTS_REQUIRED = 0x000F0000;
constexpr ACCESS_MASK EVENT_QUERY_STATE = 0x0001;
constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
constexpr ACCESS_MASK EVENT_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3;
constexpr ACCESS_MASK FILE_READ_DATA = 0x0001;
constexpr ACCESS_MASK FILE_WRITE_DATA = 0x0002;
constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;

// --- status values of the object manager and the I/O manager ---
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010);
constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = static_cast<NTSTATUS>(0xC0000024);
constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS STATUS_DELETE_PENDING = static_cast<NTSTATUS>(0xC0000056);
constexpr NTSTATUS STATUS_DEVICE_DOES_NOT_EXIST = static_cast<NTSTATUS>(0xC00000C0);

// --- device objects ---
constexpr ULONG DO_BUFFERED_IO = 0x00000004;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr int IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

// IOCTL codes as user mode and the driver both build them.
constexpr ULONG FILE_DEVICE_NETWORK = 0x00000012;
constexpr ULONG METHOD_BUFFERED = 0;
constexpr ULONG FILE_ANY_ACCESS = 0;
constexpr ULONG FILE_READ_ACCESS = 1;
constexpr ULONG FILE_WRITE_ACCESS = 2;
constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access)
{
    return deviceType << 16 | access << 14 | function << 2 | method;
}

// Registers a named device of the miniport whose wrapper handle is given.
// `majorFunctions` has IRP_MJ_MAXIMUM_FUNCTION + 1 entries; an empty entry
// answers STATUS_INVALID_DEVICE_REQUEST. Fails with
// STATUS_OBJECT_NAME_COLLISION when either name is taken.
NDIS_STATUS NdisMRegisterDevice(NDIS_HANDLE wrapperHandle, NDIS_STRING* deviceName, NDIS_STRING* symbolicName,
                                PDRIVER_DISPATCH majorFunctions[], DEVICE_OBJECT** deviceObject,
                                NDIS_HANDLE* ndisDeviceHandle);
// Removes both names at once, so that nothing new can open the device, then
// waits until the requests already inside the driver have returned. Handles
// still open stay valid but every further request on them fails without
// reaching the driver.
NDIS_STATUS NdisMDeregisterDevice(NDIS_HANDLE ndisDeviceHandle);

// True when the system offers WDM at least at major.minor (1.0x20 unless a
// test says otherwise).
BOOLEAN IoIsWdmVersionAvailable(UCHAR major, UCHAR minor);

// --- objects and handles ---
struct OBJECT_TYPE {
    const char* Name;
};
using POBJECT_TYPE = OBJECT_TYPE*;
extern POBJECT_TYPE ExEventObjectType;
extern POBJECT_TYPE IoFileObjectType;

// On success *object holds a reference that ObDereferenceObject gives back.
// From UserMode the handle must have been granted every desired right.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object, PVOID handleInformation);
void ObReferenceObject(PVOID object);
void ObDereferenceObject(PVOID object);

namespace zvk {
// The I/O manager's view for user mode (kuser.h builds on these).
NTSTATUS IoOpenDevice(const std::string& name, ACCESS_MASK access, HANDLE* handle);
NTSTATUS IoDeviceControl(HANDLE file, ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                         ULONG* returned);
NTSTATUS ObCreateEvent(bool manualReset, bool initialState, HANDLE* handle);
NTSTATUS ObDuplicateHandle(HANDLE source, ACCESS_MASK access, HANDLE* target);
NTSTATUS ObCloseHandle(HANDLE handle);
// The KEVENT of an event handle, referenced (SYNCHRONIZE needed); with its
// reset mode.
NTSTATUS ObReferenceEventForWait(HANDLE handle, KEVENT** event, bool* manualReset);

// Accounting for tests: live objects, open handles, registered devices,
// and the references held on one object.
size_t ObLiveObjectCount();
size_t ObHandleCount();
size_t IoRegisteredDeviceCount();
long ObReferenceCount(PVOID object);
// Fault knob: the next NdisMRegisterDevice fails with NDIS_STATUS_RESOURCES.
void IoFailNextDeviceRegistration();
// The WDM version the system reports (IoIsWdmVersionAvailable).
void IoSetWdmVersion(UCHAR major, UCHAR minor);
// Forgets every handle and device (between tests). Objects still referenced
// by a driver are left to it.
void IoResetNamespace();
} // namespace zvk

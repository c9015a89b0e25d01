/*
 * Models the part of the I/O and object managers that lets a program open a driver's control
 * device and send it requests. A driver registers a device under two names; an open looks the name
 * up, creates a file object and sends CREATE, and a handle is issued once the driver accepts.
 * Control requests travel as IRPs through SendRequest and Dispatch to the driver's routine, and
 * the last reference to an open file sends CLOSE. Files and events share one handle table and one
 * reference counting scheme under g_mu. Deregistering hides the names, refuses new requests and
 * waits for the running ones.
 */
#include "kdevice.h"
#include "ksched.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Types are told apart by the address of these objects, not by the name in them, through the
// exported pointers further down.
OBJECT_TYPE g_eventType{"Event"};
OBJECT_TYPE g_fileType{"File"};

struct RegisteredDevice;

// Every object starts with this header; the pointer drivers see is `body`.
struct ObHeader {
    POBJECT_TYPE type = nullptr;
    // The initial reference is the one the first handle takes over. An event that is created,
    // duplicated and then referenced by a driver stands at 3, and is deleted after two closes and
    // one dereference.
    long refs = 1;
    PVOID body = nullptr;
    virtual ~ObHeader() = default;
};

struct EventObject : ObHeader {
    KEVENT event;
    bool manualReset = false;
};

struct FileObject : ObHeader {
    RegisteredDevice* device = nullptr;
    ACCESS_MASK access = 0;
    bool created = false; // CREATE succeeded, so CLOSE is owed
};

struct RegisteredDevice {
    DEVICE_OBJECT object{};
    PDRIVER_DISPATCH major[IRP_MJ_MAXIMUM_FUNCTION + 1]{};
    std::string deviceName, symbolicName;
    bool deleted = false;
    long active = 0; // requests inside the driver
    long refs = 1;   // the registration plus one per file object
};

// Rights belong to the handle and not to the object, so two handles to one object can differ in
// what they allow.
struct HandleEntry {
    ObHeader* object;
    ACCESS_MASK granted;
};

// One lock for the namespace, the handle table and the reference counts.
// Never held while a driver routine runs.
std::mutex g_mu;
std::map<PVOID, ObHeader*> g_objects;                 // body -> header
std::map<uintptr_t, HandleEntry> g_handles;
// Values run 0x40, 0x44, 0x48 and so on. They are not reused, not even after IoResetNamespace, so
// a closed handle is not mistaken for a newer one.
uintptr_t g_nextHandle = 0x40;
std::map<std::string, RegisteredDevice*> g_names;     // folded names of both kinds
std::map<DEVICE_OBJECT*, RegisteredDevice*> g_devices;
bool g_failNextRegistration = false;
UCHAR g_wdmMajor = 1, g_wdmMinor = 0x20;

std::string Fold(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string FromNdisString(const NDIS_STRING* s)
{
    std::string out;
    if (!s || !s->Buffer) return out;
    // Length counts bytes and a character takes two, hence the division. A null string or buffer
    // gives an empty name, which NdisMRegisterDevice refuses.
    for (USHORT i = 0; i < s->Length / 2; ++i) out.push_back(static_cast<char>(s->Buffer[i] & 0x7F));
    return out;
}

// Caller holds g_mu.
void ReleaseDeviceLocked(RegisteredDevice* d)
{
    if (--d->refs == 0) {
        g_devices.erase(&d->object);
        delete d;
    }
}

NTSTATUS Dispatch(DEVICE_OBJECT* device, IRP* irp)
{
    PDRIVER_DISPATCH fn = nullptr;
    {
        // The routine is looked up under the lock but called after its release: the driver may
        // call back into functions here that take g_mu, and a std::mutex cannot be taken twice by
        // one thread.
        std::lock_guard<std::mutex> lock(g_mu);
        auto it = g_devices.find(device);
        UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
        if (it != g_devices.end() && major <= IRP_MJ_MAXIMUM_FUNCTION) fn = it->second->major[major];
    }
    if (!fn) {
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, 0);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return fn(device, irp);
}

// Sends one request to the device and waits for its completion. A device
// that is being deregistered gets nothing more.
NTSTATUS SendRequest(RegisteredDevice* d, UCHAR major, ULONG code, void* systemBuffer, ULONG inLength,
                     ULONG outLength, ULONG_PTR* information)
{
    *information = 0;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        // Testing deleted and raising active in one locked step closes the gap with
        // NdisMDeregisterDevice, which sets deleted under the same lock and then waits for active
        // to reach 0. A request is thus either refused here or counted there before the wait can
        // end.
        if (d->deleted) return STATUS_DEVICE_DOES_NOT_EXIST;
        ++d->active;
    }
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (IRP* irp = IoAllocateIrp(1, FALSE)) {
        IO_STACK_LOCATION* s = IoGetNextIrpStackLocation(irp);
        s->MajorFunction = major;
        s->Parameters.IoControlCode = code;
        s->Parameters.InputBufferLength = inLength;
        s->Parameters.OutputBufferLength = outLength;
        irp->AssociatedIrpSystemBuffer = systemBuffer;
        irp->IoStatus.Status = STATUS_PENDING;
        if (IoCallDriver(&d->object, irp) == STATUS_PENDING)
            zvk::Scheduler::Get().WaitUntil([irp] { return !irp->InFlight; }, UINT64_MAX / 4);
        if (irp->InFlight) {
            // Never completed: the request is leaked rather than freed under
            // the driver's feet.
            status = STATUS_UNSUCCESSFUL;
        } else {
            status = irp->IoStatus.Status;
            *information = irp->IoStatus.Information;
            IoFreeIrp(irp);
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_mu);
        --d->active;
    }
    // A deregistration may be waiting for active to drop to 0, so the scheduler is told to test
    // its condition again.
    zvk::Scheduler::Get().Notify();
    return status;
}

// Drops one reference; the last one of an open file sends CLOSE first.
void Dereference(ObHeader* h)
{
    RegisteredDevice* closeOn = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        if (--h->refs > 0) return;
        g_objects.erase(h->body);
        if (auto* f = dynamic_cast<FileObject*>(h); f && f->device) {
            // A file that still owes a CLOSE keeps its device reference until SendRequest is done,
            // because the request needs the device alive. After a refused CREATE, or once the
            // device is marked deleted, no CLOSE is sent and the reference goes back at once.
            if (f->created && !f->device->deleted) closeOn = f->device;
            else ReleaseDeviceLocked(f->device);
        }
    }
    if (closeOn) {
        ULONG_PTR info;
        SendRequest(closeOn, IRP_MJ_CLOSE, 0, nullptr, 0, 0, &info);
        std::lock_guard<std::mutex> lock(g_mu);
        ReleaseDeviceLocked(closeOn);
    }
    delete h;
}

HANDLE InsertHandleLocked(ObHeader* h, ACCESS_MASK granted)
{
    uintptr_t v = g_nextHandle;
    g_nextHandle += 4;
    g_handles[v] = {h, granted};
    return reinterpret_cast<HANDLE>(v);
}

ObHeader* LookupObjectLocked(PVOID body)
{
    auto it = g_objects.find(body);
    ZV_KASSERT(it != g_objects.end(), "reference count change on something that is not an object");
    return it->second;
}

} // namespace

POBJECT_TYPE ExEventObjectType = &g_eventType;
POBJECT_TYPE IoFileObjectType = &g_fileType;

NDIS_STATUS NdisMRegisterDevice(NDIS_HANDLE wrapperHandle, NDIS_STRING* deviceName, NDIS_STRING* symbolicName,
                                PDRIVER_DISPATCH majorFunctions[], DEVICE_OBJECT** deviceObject,
                                NDIS_HANDLE* ndisDeviceHandle)
{
    ZV_KASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL, "NdisMRegisterDevice above PASSIVE_LEVEL");
    if (deviceObject) *deviceObject = nullptr;
    if (ndisDeviceHandle) *ndisDeviceHandle = nullptr;
    if (!wrapperHandle || !deviceObject || !ndisDeviceHandle || !majorFunctions) return NDIS_STATUS_FAILURE;
    std::string dev = Fold(FromNdisString(deviceName));
    std::string sym = Fold(FromNdisString(symbolicName));
    // Both names become keys of the same map, so a device cannot use one name for both.
    if (dev.empty() || sym.empty() || dev == sym) return STATUS_OBJECT_NAME_INVALID;

    std::lock_guard<std::mutex> lock(g_mu);
    // The planned failure is used up here, after the argument checks and before the collision
    // check; a call with bad arguments leaves it pending for the next one.
    if (g_failNextRegistration) {
        g_failNextRegistration = false;
        return NDIS_STATUS_RESOURCES;
    }
    if (g_names.count(dev) || g_names.count(sym)) return STATUS_OBJECT_NAME_COLLISION;
    auto* d = new RegisteredDevice;
    d->object.StackSize = 1;
    d->object.Dispatch = Dispatch;
    // The table is copied, so the caller's array need not outlive this call, but it must hold
    // IRP_MJ_MAXIMUM_FUNCTION + 1 entries. Null entries are allowed: Dispatch completes such
    // requests as invalid.
    std::copy(majorFunctions, majorFunctions + IRP_MJ_MAXIMUM_FUNCTION + 1, d->major);
    d->deviceName = dev;
    d->symbolicName = sym;
    g_names[dev] = d;
    g_names[sym] = d;
    g_devices[&d->object] = d;
    *deviceObject = &d->object;
    *ndisDeviceHandle = d;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NdisMDeregisterDevice(NDIS_HANDLE ndisDeviceHandle)
{
    ZV_KASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL, "NdisMDeregisterDevice above PASSIVE_LEVEL");
    auto* d = static_cast<RegisteredDevice*>(ndisDeviceHandle);
    {
        std::lock_guard<std::mutex> lock(g_mu);
        bool known = false;
        // The handle is compared with the known devices before it is dereferenced, so one whose
        // device has been deleted gives a failure and not an access to freed memory.
        for (auto& [obj, dev] : g_devices) known = known || dev == d;
        if (!known || d->deleted) return NDIS_STATUS_FAILURE;
        d->deleted = true;
        g_names.erase(d->deviceName);
        g_names.erase(d->symbolicName);
    }
    // Requests already inside the driver finish first: only then may it
    // free what they use.
    zvk::Scheduler::Get().WaitUntil(
        [d] {
            // The condition takes g_mu itself, which is why the block above ends, and releases it,
            // before the wait begins.
            std::lock_guard<std::mutex> lock(g_mu);
            return d->active == 0;
        },
        UINT64_MAX / 4);
    std::lock_guard<std::mutex> lock(g_mu);
    // Drops the registration's own reference. Files still open hold theirs, so the memory stays
    // until the last of them is gone.
    ReleaseDeviceLocked(d);
    return NDIS_STATUS_SUCCESS;
}

BOOLEAN IoIsWdmVersionAvailable(UCHAR major, UCHAR minor)
{
    std::lock_guard<std::mutex> lock(g_mu);
    // With the default version 1 and 0x20, a request for 1 and 0x10 is met, 1 and 0x30 is not, and
    // major 0 is met with whatever minor.
    return (major < g_wdmMajor || (major == g_wdmMajor && minor <= g_wdmMinor)) ? TRUE : FALSE;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object, PVOID)
{
    if (object) *object = nullptr;
    if (!object) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == g_handles.end()) return STATUS_INVALID_HANDLE;
    ObHeader* h = it->second.object;
    if (objectType && h->type != objectType) return STATUS_OBJECT_TYPE_MISMATCH;
    // Rights are checked for UserMode callers alone. All requested bits must be granted: with 0x3
    // granted, 0x1 passes and 0x5 is refused.
    if (accessMode == UserMode && (it->second.granted & desiredAccess) != desiredAccess) return STATUS_ACCESS_DENIED;
    ++h->refs;
    *object = h->body;
    return STATUS_SUCCESS;
}

void ObReferenceObject(PVOID object)
{
    std::lock_guard<std::mutex> lock(g_mu);
    ++LookupObjectLocked(object)->refs;
}

void ObDereferenceObject(PVOID object)
{
    ObHeader* h;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        h = LookupObjectLocked(object);
    }
    Dereference(h);
}

namespace zvk {

NTSTATUS IoOpenDevice(const std::string& name, ACCESS_MASK access, HANDLE* handle)
{
    ZV_KASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL, "open above PASSIVE_LEVEL");
    *handle = nullptr;
    std::string n = Fold(name);
    // Both user-mode prefixes are mapped to the form under which symbolic names are looked up:
    // \\.\Foo is folded to \\.\foo and becomes \dosdevices\foo. Other names are looked up as they
    // are, after folding.
    for (const char* prefix : {"\\\\.\\", "\\??\\"})
        if (n.rfind(prefix, 0) == 0) n = "\\dosdevices\\" + n.substr(std::char_traits<char>::length(prefix));
    if (n.empty()) return STATUS_OBJECT_NAME_INVALID;

    auto* f = new FileObject;
    f->type = IoFileObjectType;
    f->body = f;
    if (access & GENERIC_READ) access |= FILE_READ_DATA;
    if (access & GENERIC_WRITE) access |= FILE_WRITE_DATA;
    f->access = access;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        auto it = g_names.find(n);
        if (it == g_names.end()) {
            delete f;
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        f->device = it->second;
        // Counted under the same lock as the name lookup, so the device cannot be deleted between
        // finding it and sending CREATE.
        ++f->device->refs;
        g_objects[f->body] = f;
    }
    ULONG_PTR info;
    NTSTATUS status = SendRequest(f->device, IRP_MJ_CREATE, 0, nullptr, 0, 0, &info);
    if (!NT_SUCCESS(status)) {
        Dereference(f); // no CLOSE follows a refused CREATE
        return status;
    }
    std::lock_guard<std::mutex> lock(g_mu);
    f->created = true;
    *handle = InsertHandleLocked(f, access);
    return STATUS_SUCCESS;
}

NTSTATUS IoDeviceControl(HANDLE file, ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                         ULONG* returned)
{
    ZV_KASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL, "ioctl above PASSIVE_LEVEL");
    if (returned) *returned = 0;
    if ((inLength && !in) || (outLength && !out)) return STATUS_INVALID_PARAMETER;
    PVOID body;
    // The reference keeps the file alive during the request even if its handle is closed
    // meanwhile; the CLOSE then goes out from the dereference at the end. No rights are asked for
    // here, as they are checked against the file below.
    NTSTATUS status = ObReferenceObjectByHandle(file, 0, IoFileObjectType, UserMode, &body, nullptr);
    if (!NT_SUCCESS(status)) return status;
    auto* f = static_cast<FileObject*>(body);
    // Bits 14 and 15 of a control code name the access it needs, and the lowest two bits the
    // transfer method. For 0x22E000 the shift gives 139, and 139 & 3 is 3, so both read and write
    // access are required.
    ULONG required = (code >> 14) & 3;
    if (((required & FILE_READ_ACCESS) && !(f->access & FILE_READ_DATA)) ||
        ((required & FILE_WRITE_ACCESS) && !(f->access & FILE_WRITE_DATA))) {
        ObDereferenceObject(body);
        return STATUS_ACCESS_DENIED;
    }
    if ((code & 3) != METHOD_BUFFERED) {
        ObDereferenceObject(body);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // METHOD_BUFFERED: one system buffer as large as the larger of the two,
    // the input copied in, the output copied back only up to what the
    // driver reports and the caller has room for.
    ULONG size = std::max(inLength, outLength);
    std::unique_ptr<uint8_t[]> system(size ? new uint8_t[size] : nullptr);
    if (size) std::memset(system.get(), 0, size);
    if (inLength) std::memcpy(system.get(), in, inLength);
    ULONG_PTR info = 0;
    status = SendRequest(f->device, IRP_MJ_DEVICE_CONTROL, code, system.get(), inLength, outLength, &info);
    // If the driver reports 100 bytes and the caller has room for 64, then 64 are copied and
    // returned. On a failure status nothing is copied and the count is 0.
    ULONG copied = static_cast<ULONG>(std::min<ULONG_PTR>(info, outLength));
    if (NT_SUCCESS(status) && copied) std::memcpy(out, system.get(), copied);
    if (returned) *returned = NT_SUCCESS(status) ? copied : 0;
    ObDereferenceObject(body);
    return status;
}

NTSTATUS ObCreateEvent(bool manualReset, bool initialState, HANDLE* handle)
{
    auto* e = new EventObject;
    e->type = ExEventObjectType;
    e->body = &e->event;
    e->manualReset = manualReset;
    KeInitializeEvent(&e->event, 0, initialState ? TRUE : FALSE);
    std::lock_guard<std::mutex> lock(g_mu);
    g_objects[e->body] = e;
    *handle = InsertHandleLocked(e, EVENT_ALL_ACCESS);
    return STATUS_SUCCESS;
}

NTSTATUS ObDuplicateHandle(HANDLE source, ACCESS_MASK access, HANDLE* target)
{
    *target = nullptr;
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(source));
    if (it == g_handles.end()) return STATUS_INVALID_HANDLE;
    // A duplicate never has more rights than its source.
    if ((it->second.granted & access) != access) return STATUS_ACCESS_DENIED;
    ++it->second.object->refs;
    *target = InsertHandleLocked(it->second.object, access);
    return STATUS_SUCCESS;
}

NTSTATUS ObCloseHandle(HANDLE handle)
{
    ObHeader* h;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
        if (it == g_handles.end()) return STATUS_INVALID_HANDLE;
        h = it->second.object;
        // The entry goes first, so a second close of the same value finds nothing and returns
        // STATUS_INVALID_HANDLE. Dereference must run outside this block because it takes g_mu
        // again and may call the driver.
        g_handles.erase(it);
    }
    Dereference(h);
    return STATUS_SUCCESS;
}

NTSTATUS ObReferenceEventForWait(HANDLE handle, KEVENT** event, bool* manualReset)
{
    PVOID body;
    NTSTATUS status = ObReferenceObjectByHandle(handle, SYNCHRONIZE, ExEventObjectType, UserMode, &body, nullptr);
    if (!NT_SUCCESS(status)) return status;
    std::lock_guard<std::mutex> lock(g_mu);
    // An event's body is the KEVENT inside its object and not the object's start, so the header
    // has to be looked up; a cast would give a wrong address. The reference taken above passes to
    // the caller, who ends it with ObDereferenceObject on the returned event.
    auto* e = static_cast<EventObject*>(LookupObjectLocked(body));
    *event = &e->event;
    *manualReset = e->manualReset;
    return STATUS_SUCCESS;
}

size_t ObLiveObjectCount()
{
    std::lock_guard<std::mutex> lock(g_mu);
    return g_objects.size();
}

size_t ObHandleCount()
{
    std::lock_guard<std::mutex> lock(g_mu);
    return g_handles.size();
}

size_t IoRegisteredDeviceCount()
{
    std::lock_guard<std::mutex> lock(g_mu);
    size_t n = 0;
    // A deregistered device stays in the map while files still refer to it, and is not counted.
    for (auto& [obj, d] : g_devices) n += d->deleted ? 0 : 1;
    return n;
}

long ObReferenceCount(PVOID object)
{
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_objects.find(object);
    return it == g_objects.end() ? 0 : it->second->refs;
}

void IoFailNextDeviceRegistration()
{
    std::lock_guard<std::mutex> lock(g_mu);
    g_failNextRegistration = true;
}

void IoSetWdmVersion(UCHAR major, UCHAR minor)
{
    std::lock_guard<std::mutex> lock(g_mu);
    g_wdmMajor = major;
    g_wdmMinor = minor;
}

void IoResetNamespace()
{
    std::lock_guard<std::mutex> lock(g_mu);
    for (auto& [v, e] : g_handles) {
        // Handles lose their references without a CLOSE to the driver, as g_mu is held throughout.
        // An object referenced elsewhere survives and is deleted by its last dereference.
        if (--e.object->refs == 0) {
            g_objects.erase(e.object->body);
            if (auto* f = dynamic_cast<FileObject*>(e.object); f && f->device) ReleaseDeviceLocked(f->device);
            delete e.object;
        }
    }
    g_handles.clear();
    // The devices are copied out first because ReleaseDeviceLocked erases from g_devices, which
    // would invalidate the iterator of a loop over the map itself.
    std::vector<RegisteredDevice*> live;
    for (auto& [obj, d] : g_devices) live.push_back(d);
    for (RegisteredDevice* d : live) {
        if (!d->deleted) {
            d->deleted = true;
            ReleaseDeviceLocked(d);
        }
    }
    g_names.clear();
    g_failNextRegistration = false;
    g_wdmMajor = 1;
    g_wdmMinor = 0x20;
}

} // namespace zvk

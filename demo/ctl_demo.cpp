// What a user-mode tool sees of the adapter: the driver is loaded, the
// simulated USB adapter is initialised (firmware download and start
// sequence), and a utility opens the control device, reads the adapter's
// figures through OID queries, registers its events and follows them until
// the adapter halts.
//
// The station layer and the device-level OID handlers are not part of the
// driver yet; a small layer of this program stands in for them and answers
// the read-only device figures from the device object the foundation filled
// at start. Everything between the utility and that layer is the driver's
// own: the control device, its IOCTLs, the OID dispatch with its gates and
// the user-event ring.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ctl.h"
#include "device.h"
#include "kuser.h"
#include "miniport.h"
#include "oid.h"
#include "rig.h"

namespace {

using namespace zvu;

// --- the stand-in layer ---
struct DemoLayer {
    // Has to stay the first member: the driver passes back a pointer to this part alone, and Of
    // casts it to the whole layer without any offset.
    Dot11Common common;
    // Both tables live inside the layer, so the pointers to them in common stay valid exactly as
    // long as the layer does.
    Dot11Ops ops;
    Dot11RoleHooks hooks;
};

DemoLayer* Of(Dot11Ctx c) { return reinterpret_cast<DemoLayer*>(c); }

// Answers a value of fixed size whole or not at all. A short buffer is left untouched, and the
// size required goes to *needed so that the caller can ask again with enough room.
NDIS_STATUS Answer(const void* v, uint32_t size, void* buffer, uint32_t length, uint32_t* written, uint32_t* needed)
{
    if (length < size) {
        *needed = size;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    std::memcpy(buffer, v, size);
    *written = size;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Answer32(uint32_t v, void* buffer, uint32_t length, uint32_t* written, uint32_t* needed)
{
    // The value is stored through DrvPut32, the counterpart of the DrvGet32 with which the utility
    // reads it, so both ends agree on the byte order.
    uint8_t b[4];
    DrvPut32(b, v);
    return Answer(b, 4, buffer, length, written, needed);
}

// The unit is 100 bit/s, as NDIS defines for this OID: 110'000 is 11 Mbit/s and 10'000 is 1
// Mbit/s. A linkSpeed of 0 gives the fixed 11 Mbit/s; otherwise the fastest of the eight send and
// eight receive samples counts, or 1 Mbit/s while they are all zero.
uint32_t LinkSpeed(const DevObject* dev)
{
    if (dev->linkSpeed == 0) return 110'000;
    uint32_t best = 0;
    for (uint32_t i = 0; i < 8; ++i) best = std::max({best, dev->txRates[i], dev->rxRates[i]});
    return best ? best : 10'000;
}

// The layer's end of the OID dispatch, called through ops.QueryInformation. The utility also asks
// for the driver version and the supported GUIDs; these have no case here and would get
// NDIS_STATUS_NOT_SUPPORTED if they came this far.
NDIS_STATUS DemoQuery(MpAdapter* a, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* written, uint32_t* needed)
{
    DevObject* dev = a->links->dev;
    switch (oid) {
    case OID_GEN_SUPPORTED_LIST: {
        // Each entry has a case in this switch. A new case needs an entry here as well, or tools
        // that go by the list will not know of it.
        static const uint32_t mine[] = {OID_GEN_LINK_SPEED,           OID_GEN_VENDOR_DESCRIPTION,
                                        OID_GEN_VENDOR_DRIVER_VERSION, OID_802_3_PERMANENT_ADDRESS,
                                        OID_802_3_CURRENT_ADDRESS,     OID_PRIV_DEVICE_DESCRIPTION,
                                        OID_PRIV_REGION_CODE,          OID_PRIV_HW_VERSION,
                                        OID_PRIV_USER_EVENTS,          OID_GEN_SUPPORTED_LIST};
        // A length of zero asks for the size alone and succeeds: ten entries of four bytes add 40
        // to *needed. This and the filled answer below add to the counts where Answer assigns
        // them, so what the caller has already counted is kept.
        if (length == 0) {
            *needed += sizeof mine;
            return NDIS_STATUS_SUCCESS;
        }
        if (length < sizeof mine) {
            *needed = sizeof mine;
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        for (size_t i = 0; i < std::size(mine); ++i) DrvPut32(static_cast<uint8_t*>(buffer) + 4 * i, mine[i]);
        *written += sizeof mine;
        return NDIS_STATUS_SUCCESS;
    }
    case OID_GEN_LINK_SPEED: return Answer32(LinkSpeed(dev), buffer, length, written, needed);
    case OID_GEN_VENDOR_DESCRIPTION: {
        uint32_t size = 0;
        const char* text = MpGetDescription(a->links, &size);
        return Answer(text, static_cast<uint32_t>(strnlen(text, size) + 1), buffer, length, written, needed);
    }
    case OID_GEN_VENDOR_DRIVER_VERSION: return Answer32(dev->fwVersion, buffer, length, written, needed);
    case OID_802_3_PERMANENT_ADDRESS: return Answer(dev->permanentMac, 6, buffer, length, written, needed);
    case OID_802_3_CURRENT_ADDRESS: return Answer(dev->currentMac, 6, buffer, length, written, needed);
    case OID_PRIV_DEVICE_DESCRIPTION: {
        // The array is sent whole, so the answer is 25 bytes: 23 characters and two zeros. The
        // utility can print it as a C string because the terminator travels with it.
        char text[25] = "Zorvex Z4400 802.11 NIC";
        return Answer(text, sizeof text, buffer, length, written, needed);
    }
    case OID_PRIV_REGION_CODE: return Answer32(dev->regionCode, buffer, length, written, needed);
    case OID_PRIV_HW_VERSION: return Answer32(dev->hwVersion, buffer, length, written, needed);
    // The events come from the driver's own ring and not from this layer, which merely passes the
    // buffer on.
    case OID_PRIV_USER_EVENTS: return CtlQueryUserEvents(a, buffer, length, written, needed);
    default: return NDIS_STATUS_NOT_SUPPORTED;
    }
}

// Reports the whole input as read whatever the OID. Apart from the scan request, everything is
// declined.
DrvStatus DemoSet(MpAdapter* a, NDIS_OID oid, void*, uint32_t length, uint32_t* read, uint32_t*)
{
    *read = length;
    if (oid == OID_802_11_BSSID_LIST_SCAN) {
        // A scan of the stand-in takes 1.5 s and finds nothing.
        MpLinks* links = a->links;
        // Post returns at once, so the set succeeds while the scan is still pending; its end is
        // told later by the user event. The callback keeps the links pointer, which must therefore
        // still be valid 1.5 s of virtual time later.
        zvk::Scheduler::Get().Post(1'500'000, [links] { CtlPostEvent(links, CtlEvtScanComplete, nullptr, 0); },
                                   "scan done");
        return DRV_SUCCESS;
    }
    return DRV_NOT_ACCEPTED;
}

DrvStatus Init(Dot11Ctx c) { return RegReadSettings(c); }
// Stops the device but frees nothing; freeing is left to Destroy. The device may be absent, since
// the layer exists before it does.
DrvStatus Halt(Dot11Ctx c, uint8_t flag)
{
    if (c->links->dev) DevStop(c->links->dev, flag);
    return DRV_SUCCESS;
}
DrvStatus Destroy(Dot11Ctx c)
{
    // Fetched first because c lies in the memory freed at the end, and the allocator is still
    // needed then.
    OsObject* os = c->links->os;
    if (c->links->dev) DevDestroy(c->links->dev);
    // Cleared only if it still names this layer, so that a pointer to another one is not lost.
    if (c->links->layer == c) c->links->layer = nullptr;
    DemoLayer* t = Of(c);
    // The object was built by placement new in the driver's memory, so its destructor is called by
    // hand and the memory goes back with the same size it was allocated with.
    t->~DemoLayer();
    os->vtbl->FreeMemory(os, t, sizeof(DemoLayer), 0, nullptr);
    return DRV_SUCCESS;
}
// Received frames are not looked at. The buffer must still go back to the device, which would
// otherwise run out of buffers to receive into.
DrvStatus ReturnRx(Dot11Ctx c, OsTxDesc* desc, uint32_t)
{
    DevReturnRxBuffer(c->links->dev, desc);
    return DRV_SUCCESS;
}
bool NoWork(Dot11Ctx) { return false; }
void Nothing(Dot11Ctx) {}
void RadioOff(Dot11Ctx) {}
// RequestRadioOff does nothing, so this reports the radio as off from the start, and code that
// asks for it and then checks has nothing to wait for.
bool RadioIsOff(Dot11Ctx) { return true; }

// Allocates the layer, fills its tables, publishes it in links and then creates the device. On
// failure it returns null with the reason in *status, and nothing of the layer remains.
Dot11Common* DemoLayerCreate(DrvStatus* status, MpLinks* links)
{
    OsObject* os = links->os;
    void* mem = nullptr;
    DrvStatus s = os->vtbl->AllocMemory(os, &mem, sizeof(DemoLayer), 0, nullptr);
    if (s != DRV_SUCCESS) {
        *status = s;
        return nullptr;
    }
    // The parentheses zero the members first, so that nothing starts out as leftover memory
    // contents.
    auto* t = new (mem) DemoLayer();
    t->ops.Init = Init;
    t->ops.Halt = Halt;
    t->ops.ReceiveFrame = ReturnRx;
    t->ops.Destroy = Destroy;
    t->ops.QueryInformation = DemoQuery;
    t->ops.SetInformation = DemoSet;
    t->ops.PumpTx = NoWork;
    t->ops.PumpAux = NoWork;
    t->ops.Start = Nothing;
    t->ops.Shutdown = Nothing;
    t->ops.ApplyConfiguration = Nothing;
    t->hooks.RequestRadioOff = RadioOff;
    t->hooks.IsRadioOff = RadioIsOff;
    t->common.ops = &t->ops;
    t->common.hooks = &t->hooks;
    t->common.links = links;
    t->common.radioOn = 1;
    // Set before DevCreate, which is given links and not the layer. Destroy clears it again if the
    // creation fails.
    links->layer = &t->common;
    s = t->ops.Init(&t->common);
    // If DevCreate returns null but leaves s at zero, DRV_RESOURCES takes its place, so that the
    // failure is not taken for success below.
    if (s == DRV_SUCCESS && !DevCreate(&s, links)) s = s ? s : DRV_RESOURCES;
    if (s != DRV_SUCCESS) {
        // Copes with a half-built layer, as it skips a missing device. The layer's memory is gone
        // after this call.
        t->ops.Destroy(&t->common);
        *status = s;
        return nullptr;
    }
    *status = DRV_SUCCESS;
    return &t->common;
}

// --- the utility ---
double Seconds() { return static_cast<double>(zvk::Scheduler::Get().Now()) / 1e6; }

struct Reply {
    // Starts as a failure, so a query whose IOCTL did not go through cannot be mistaken for an
    // answer.
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    std::vector<uint8_t> data;
};

Reply Query(HANDLE dev, NDIS_OID oid, DWORD room = 512)
{
    // One buffer serves both directions. The OID goes in through the first four bytes; on return
    // they hold the NDIS status and the data follows, so room counts the data alone.
    std::vector<uint8_t> out(4 + room);
    DrvPut32(out.data(), oid);
    DWORD got = 0;
    Reply r;
    // The IOCTL's success and the OID's status are separate. Fewer than four bytes back means
    // there is no status to read, which counts as a failed IOCTL.
    if (!DeviceIoControl(dev, CtlIoctlQueryOid, out.data(), 4, out.data(), static_cast<DWORD>(out.size()), &got) ||
        got < 4) {
        std::printf("  query %s: IOCTL failed (error %u)\n", OidName(oid), GetLastError());
        return r;
    }
    r.status = static_cast<NDIS_STATUS>(DrvGet32(out.data()));
    r.data.assign(out.begin() + 4, out.begin() + got);
    return r;
}

NDIS_STATUS Set(HANDLE dev, NDIS_OID oid, uint32_t value)
{
    uint8_t in[8];
    DrvPut32(in, oid);
    DrvPut32(in + 4, value);
    uint8_t out[4] = {};
    DWORD got = 0;
    // A failed IOCTL is folded into NDIS_STATUS_FAILURE; otherwise the result is the status the
    // driver wrote for the OID itself.
    if (!DeviceIoControl(dev, CtlIoctlSetOid, in, 8, out, 4, &got)) return NDIS_STATUS_FAILURE;
    return static_cast<NDIS_STATUS>(DrvGet32(out));
}

std::string Mac(const std::vector<uint8_t>& d)
{
    if (d.size() < 6) return "?";
    char s[18];
    std::snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", d[0], d[1], d[2], d[3], d[4], d[5]);
    return s;
}

// Returns 0 for a missing or short answer as well as for a true zero.
uint32_t U32(const Reply& r) { return r.data.size() >= 4 ? DrvGet32(r.data.data()) : 0; }

const char* EventName(uint32_t code)
{
    switch (code) {
    case CtlEvtInfraDisconnected: return "infrastructure disconnected";
    case CtlEvtConnected: return "connected";
    case CtlEvtHalting: return "halting";
    case CtlEvtScanComplete: return "scan complete";
    case CtlEvtAddKeyIgnored: return "add-key from the system ignored";
    default: return "event";
    }
}

void PrintEvents(HANDLE dev)
{
    // Makes room for the count word and ten records.
    Reply r = Query(dev, OID_PRIV_USER_EVENTS, 4 + 10 * sizeof(CtlEventRecord));
    if (r.status != NDIS_STATUS_SUCCESS || r.data.size() < 4) {
        std::printf("  [%7.3f s] reading events: status 0x%08X\n", Seconds(), static_cast<uint32_t>(r.status));
        return;
    }
    uint32_t n = DrvGet32(r.data.data());
    for (uint32_t i = 0; i < n; ++i) {
        // The records follow the four-byte count at a fixed stride, so the second starts at 4 +
        // sizeof(CtlEventRecord). In each, the code is at offset 4 and the data length at offset
        // 8.
        const uint8_t* rec = r.data.data() + 4 + i * sizeof(CtlEventRecord);
        uint32_t code = DrvGet32(rec + 4);
        std::printf("  [%7.3f s] event %u (%s), %u bytes of data\n", Seconds(), code, EventName(code),
                    DrvGet32(rec + 8));
    }
}

} // namespace

int main()
{
    zvk::Scheduler::Get().Reset(zvk::SchedMode::Virtual);
    zvk::Scheduler::Get().SetTraceEnabled(false);
    // The driver builds its layer through these constructors, so they are set before it is loaded.
    // Both slots get the same one.
    WlanLayerSetConstructors(DemoLayerCreate, DemoLayerCreate);
    static DRIVER_OBJECT driver{"zvxw05"};
    static char16_t path[] = u"\\Registry\\Machine\\Services\\zvxw05";
    static UNICODE_STRING registry{sizeof(path) - 2, sizeof(path), path};
    if (DriverEntry(&driver, &registry) != STATUS_SUCCESS) {
        std::printf("driver did not load\n");
        return 1;
    }

    zvsim::AdapterRig rig;
    rig.config.SetString("DriverDesc", "Zorvex Z4400 USB Wireless LAN Adapter");
    std::printf("== initialising the adapter on the simulated USB bus ==\n");
    NDIS_STATUS s = rig.Initialize();
    if (s != NDIS_STATUS_SUCCESS) {
        std::printf("MpInitialize failed: 0x%08X\n", static_cast<uint32_t>(s));
        return 1;
    }
    zvk::Scheduler::Get().RunFor(100'000);
    auto* adapter = static_cast<MpAdapter*>(rig.block.adapterContext);
    std::printf("  firmware: %zu blocks downloaded, booted %s; adapter state %u at %.3f s\n",
                rig.firmware.downloads.size(), rig.firmware.booted ? "yes" : "no", adapter->state.load(), Seconds());
    char16_t devName[32], dosName[32];
    CtlDeviceNames(0, 0, devName, dosName);
    std::string names;
    for (const char16_t* n : {devName, dosName}) {
        names += names.empty() ? "" : " as ";
        // Narrows each character by a cast, which keeps the text intact as long as the names are
        // plain ASCII.
        for (; *n; ++n) names += static_cast<char>(*n);
    }
    std::printf("  control device: %s\n", CtlIsRegistered(adapter) ? names.c_str() : "not registered");

    std::printf("\n== the utility ==\n");
    const char* name = "\\\\.\\ZvxlUSBM0";
    HANDLE dev = CreateFile(name);
    if (dev == INVALID_HANDLE_VALUE) {
        std::printf("  cannot open %s: error %u\n", name, GetLastError());
        return 1;
    }
    std::printf("  opened %s\n", name);

    // The queries are all made before the table is printed, so a message about a failed one
    // appears above the table and not inside it.
    Reply mac = Query(dev, OID_802_3_CURRENT_ADDRESS);
    Reply perm = Query(dev, OID_802_3_PERMANENT_ADDRESS);
    Reply speed = Query(dev, OID_GEN_LINK_SPEED);
    Reply desc = Query(dev, OID_GEN_VENDOR_DESCRIPTION);
    Reply product = Query(dev, OID_PRIV_DEVICE_DESCRIPTION);
    Reply fw = Query(dev, OID_GEN_VENDOR_DRIVER_VERSION);
    Reply hw = Query(dev, OID_PRIV_HW_VERSION);
    Reply region = Query(dev, OID_PRIV_REGION_CODE);
    Reply version = Query(dev, OID_GEN_DRIVER_VERSION);
    Reply guids = Query(dev, OID_GEN_SUPPORTED_GUIDS);
    Reply list = Query(dev, OID_GEN_SUPPORTED_LIST);
    std::printf("  MAC address          %s (permanent %s)\n", Mac(mac.data).c_str(), Mac(perm.data).c_str());
    // 10'000 is what LinkSpeed returns when it has no samples, hence the note. A reading of
    // 110'000 prints as 11.0.
    std::printf("  link speed           %.1f Mbit/s%s\n", U32(speed) / 10'000.0,
                U32(speed) == 10'000 ? " (no rate sampled yet)" : "");
    std::printf("  description          %s\n", desc.data.empty() ? "?" : reinterpret_cast<const char*>(desc.data.data()));
    std::printf("  device               %s\n",
                product.data.empty() ? "?" : reinterpret_cast<const char*>(product.data.data()));
    std::printf("  firmware word        0x%08X\n", U32(fw));
    std::printf("  hardware version     %u, region code 0x%02X\n", U32(hw), U32(region));
    // The major number is in the second byte: the bytes 01 05 print as 5.1.
    std::printf("  NDIS version         %u.%u\n", version.data.size() >= 2 ? version.data[1] : 0,
                version.data.empty() ? 0 : version.data[0]);
    std::printf("  WMI GUIDs            %zu\n", guids.data.size() / sizeof(MpWmiGuid));
    std::printf("  supported OIDs       %zu:", list.data.size() / 4);
    for (size_t i = 0; i + 4 <= list.data.size(); i += 4) std::printf(" %08X", DrvGet32(list.data.data() + i));
    std::printf("\n");

    std::printf("\n== events ==\n");
    HANDLE events = CreateEvent(FALSE, FALSE);
    HANDLE halt = CreateEvent(TRUE, FALSE);
    // The handles cross the IOCTL as 64-bit values, so the input is eight bytes whatever the size
    // of a pointer.
    uint64_t h = reinterpret_cast<uintptr_t>(events), hh = reinterpret_cast<uintptr_t>(halt);
    DWORD got;
    bool registered = DeviceIoControl(dev, CtlIoctlRegisterEvent, &h, 8, nullptr, 0, &got) &&
                      DeviceIoControl(dev, CtlIoctlRegisterHaltEvent, &hh, 8, nullptr, 0, &got);
    std::printf("  events registered: %s\n", registered ? "yes" : "no");

    std::printf("  [%7.3f s] utility asks for a scan: status 0x%08X\n", Seconds(),
                static_cast<uint32_t>(Set(dev, OID_802_11_BSSID_LIST_SCAN, 0)));
    // The request has already returned; the five seconds leave ample room for the 1.5 s that
    // DemoSet lets a scan take.
    if (WaitForSingleObject(events, 5000) == WAIT_OBJECT_0) PrintEvents(dev);

    std::printf("  [%7.3f s] utility keeps the connection (owner 0); the system sets a key\n", Seconds());
    // Ownership is set before the key arrives, because the next call shows how the driver answers
    // a key from the system while the utility holds the connection. That call goes to the
    // miniport's set handler directly, as the system's would, and not through the control device.
    Set(dev, OID_PRIV_CONNECTION_OWNER, 0);
    uint8_t key[32] = {};
    ULONG read = 0, needed = 0;
    NDIS_STATUS ks = zvk::NdisHost::Get().Characteristics().SetInformationHandler(adapter, OID_802_11_ADD_KEY, key,
                                                                                   sizeof key, &read, &needed);
    std::printf("  [%7.3f s] the system's OID_802_11_ADD_KEY answered 0x%08X\n", Seconds(), static_cast<uint32_t>(ks));
    if (WaitForSingleObject(events, 1000) == WAIT_OBJECT_0) PrintEvents(dev);

    std::printf("\n== halt ==\n");
    // The utility's thread watches the halt event, reads what is left and
    // closes; the halt waits for that close.
    QueueUserWork(700, [&] {
        // A timeout of zero only tests the event. If no halt has been signalled, the work ends
        // with the handle still open.
        if (WaitForSingleObject(halt, 0) != WAIT_OBJECT_0) return;
        std::printf("  [%7.3f s] utility sees the halt event\n", Seconds());
        // Reading comes before the close, since the query needs the handle.
        PrintEvents(dev);
        CloseHandle(dev);
        std::printf("  [%7.3f s] utility closed its handle\n", Seconds());
    });
    double start = Seconds();
    rig.Halt();
    std::printf("  [%7.3f s] adapter halted (the halt took %.3f s)\n", Seconds(), Seconds() - start);
    // The driver was given both events, so they are closed after the halt. Counting handles and
    // objects after that makes whatever remains a leftover.
    CloseHandle(events);
    CloseHandle(halt);
    std::printf("  open handles left: %zu, live objects: %zu, pool: %s\n", zvk::ObHandleCount(),
                zvk::ObLiveObjectCount(), zvk::PoolReport().c_str());
    return 0;
}

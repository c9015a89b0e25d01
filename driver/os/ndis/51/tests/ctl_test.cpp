// The control device as a user-mode utility meets it: open, the five
// IOCTLs, user events, two adapters side by side, and the halt.
#include <thread>

#include "ctl_fixture.h"

namespace {

using namespace zvu;
using zvtest::CtlWorld;
using zvtest::TestAdapter;

// Sends a utility's requests to the control device of one or more scripted adapters and checks
// both the reply and what reached the layer. QueryOid, SetOid, RegisterEvent and ReadEvents pack a
// request, pass it through DeviceIoControl and unpack the answer. ControlDevice starts with a
// registered adapter, an open handle and a registered event; Registration starts with none, so its
// tests choose the order of registration, open and halt themselves. Handles have to be closed and
// adapters deregistered before a test counts live objects.
constexpr const char* kDevice0 = "\\\\.\\ZvxlUSBM0";
// The second adapter to register gets slot 1 and with it this name.
constexpr const char* kDevice1 = "\\\\.\\ZvxlUSBM1";

// ok tells whether the IOCTL itself went through, status what the OID answered. data leaves out
// the four status bytes. status and data stay zero and empty if fewer than four bytes came back.
struct OidReply {
    BOOL ok;
    DWORD returned;
    NDIS_STATUS status;
    std::vector<uint8_t> data;
};

// Sends the OID followed by any extra input. outLength includes the four status bytes, so a
// six-byte answer needs at least 10.
OidReply QueryOid(HANDLE h, NDIS_OID oid, DWORD outLength, std::vector<uint8_t> extra = {})
{
    std::vector<uint8_t> in(4);
    DrvPut32(in.data(), oid);
    in.insert(in.end(), extra.begin(), extra.end());
    std::vector<uint8_t> out(outLength);
    OidReply r{};
    r.ok = DeviceIoControl(h, CtlIoctlQueryOid, in.data(), static_cast<DWORD>(in.size()), out.data(), outLength,
                           &r.returned);
    // Without four returned bytes there is no status to decode.
    if (r.ok && r.returned >= 4) {
        r.status = static_cast<NDIS_STATUS>(DrvGet32(out.data()));
        r.data.assign(out.begin() + 4, out.begin() + r.returned);
    }
    return r;
}

// Sends the OID and its data as one input buffer. The reply starts with the status, which the
// default outLength just fits.
OidReply SetOid(HANDLE h, NDIS_OID oid, std::vector<uint8_t> data, DWORD outLength = 4)
{
    std::vector<uint8_t> in(4);
    DrvPut32(in.data(), oid);
    in.insert(in.end(), data.begin(), data.end());
    std::vector<uint8_t> out(outLength);
    OidReply r{};
    r.ok = DeviceIoControl(h, CtlIoctlSetOid, in.data(), static_cast<DWORD>(in.size()), out.data(), outLength,
                           &r.returned);
    // With less than four bytes of room the status stays at its initial zero, so such a caller
    // should look at returned instead.
    if (r.ok && r.returned >= 4) r.status = static_cast<NDIS_STATUS>(DrvGet32(out.data()));
    return r;
}

BOOL RegisterEvent(HANDLE dev, HANDLE event, DWORD code = CtlIoctlRegisterEvent)
{
    // The driver takes the handle as a 64-bit value whatever the size of a pointer, and refuses
    // fewer than 8 bytes.
    uint64_t v = reinterpret_cast<uintptr_t>(event);
    DWORD got;
    return DeviceIoControl(dev, code, &v, 8, nullptr, 0, &got);
}

// The records of OID_PRIV_USER_EVENTS as {code, data}.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> ReadEvents(HANDLE dev, DWORD room = 4 + 10 * 1612)
{
    // room counts the ring's own bytes and the extra 4 hold the status. By default it fits the
    // record count and ten records of 1612 bytes, each 12 bytes of header and 1600 of data.
    OidReply r = QueryOid(dev, OID_PRIV_USER_EVENTS, room + 4);
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    if (r.data.size() < 4) return out;
    uint32_t n = DrvGet32(r.data.data());
    EXPECT_EQ(r.data.size(), 4u + n * 1612);
    // Bounded by the bytes received as well as by the reported count, so a wrong count fails the
    // check above without reading past the data.
    for (uint32_t i = 0; i < n && 4 + (i + 1) * 1612 <= r.data.size(); ++i) {
        const uint8_t* rec = r.data.data() + 4 + i * 1612;
        EXPECT_EQ(DrvGet32(rec), 1612u);
        uint32_t len = DrvGet32(rec + 8);
        // The header is record size, code and data length, at offsets 0, 4 and 8. The length is
        // capped at 1600 so that the copy stays inside the record.
        out.emplace_back(DrvGet32(rec + 4), std::vector<uint8_t>(rec + 12, rec + 12 + std::min(len, 1600u)));
    }
    return out;
}

// Gives each test one adapter in slot 0, an open handle and a registered event, and checks
// afterwards that no object survives.
class ControlDevice : public CtlWorld {
protected:
    void SetUp() override
    {
        // The base clears the device table, so it has to run before the registration.
        CtlWorld::SetUp();
        ASSERT_EQ(CtlRegisterDevice(t.A()), NDIS_STATUS_SUCCESS);
        dev = CreateFile(kDevice0);
        ASSERT_NE(dev, INVALID_HANDLE_VALUE);
        // Auto reset: each successful wait consumes the signal, so a later wait shows only newer
        // posts.
        event = CreateEvent(FALSE, FALSE);
        ASSERT_TRUE(RegisterEvent(dev, event));
    }
    void TearDown() override
    {
        // The handles go first, so that the deregistration finds no open client and the count
        // below can reach zero.
        CloseHandle(dev);
        CloseHandle(event);
        CtlDeregisterDevice(t.A());
        EXPECT_EQ(zvk::ObLiveObjectCount(), 0u);
        CtlWorld::TearDown();
    }
    TestAdapter t;
    HANDLE dev = nullptr, event = nullptr;
};

TEST_F(ControlDevice, NamesFollowDeviceKindAndSlot)
{
    // The slot is the last digit of both names. Kinds 0 and 2 share 4703 and the letter M, while
    // kinds 1 and 5 use 4701 and 4702 with the letter K.
    struct Case {
        uint16_t kind;
        uint32_t slot;
        std::u16string dev, dos;
    } cases[] = {
        {0, 0, u"\\Device\\Zvxl47030", u"\\DosDevices\\ZvxlUSBM0"},
        {0, 3, u"\\Device\\Zvxl47033", u"\\DosDevices\\ZvxlUSBM3"},
        {1, 2, u"\\Device\\Zvxl47012", u"\\DosDevices\\ZvxlUSBK2"},
        {5, 1, u"\\Device\\Zvxl47021", u"\\DosDevices\\ZvxlUSBK1"},
        {2, 1, u"\\Device\\Zvxl47031", u"\\DosDevices\\ZvxlUSBM1"},
    };
    for (const Case& c : cases) {
        char16_t d[32], s[32];
        CtlDeviceNames(c.kind, c.slot, d, s);
        EXPECT_EQ(std::u16string(d), c.dev);
        EXPECT_EQ(std::u16string(s), c.dos);
    }
    // The device also opens under its kernel name, not just through the DOS link.
    HANDLE byDeviceName = CreateFile("\\Device\\Zvxl47030");
    EXPECT_NE(byDeviceName, INVALID_HANDLE_VALUE);
    CloseHandle(byDeviceName);
}

TEST_F(ControlDevice, QueryAndSetOidCarryTheStatusAndTheData)
{
    OidReply r = QueryOid(dev, OID_802_3_CURRENT_ADDRESS, 16);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.data, (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(t.adapter->queryFromControl, 0); // only for the call

    // The OID's own failure is a successful IOCTL with the status inside.
    r = QueryOid(dev, OID_802_3_CURRENT_ADDRESS, 9);
    ASSERT_TRUE(r.ok);
    // Nine bytes less the status leave 5, one too few for the address.
    EXPECT_EQ(r.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(r.returned, 4u);
    r = QueryOid(dev, 0xFF0F0F0F, 16);
    EXPECT_EQ(r.status, NDIS_STATUS_NOT_SUPPORTED);

    r = SetOid(dev, OID_PRIV_CONNECTION_OWNER, zvtest::U32(1), 16);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.returned, 8u); // status and the 4 bytes read
    // The value lands in the adapter record itself; the check on setData further down shows that
    // this set never got to the layer.
    EXPECT_EQ(t.adapter->connectionOwner, 1u);
    r = SetOid(dev, OID_802_11_RSSI_TRIGGER, {1, 2, 3, 4, 5, 6}, 2);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 2u); // never more than the caller's room
    // There were two sets but only one arrived, the one the layer has to handle.
    ASSERT_EQ(t.setData.size(), 1u);
    EXPECT_EQ(t.setData[0], (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(t.adapter->setFromControl, 0);
}

// Requests through the control device count as the utility's for both
// gates, and as nobody's once they are over.
TEST_F(ControlDevice, IoctlRequestsPassTheGatesAsTheUtilitysOwn)
{
    t.adapter->connectionOwner = 1; // the system keeps the connection
    std::vector<uint8_t> ssid(36, 0);
    OidReply r = SetOid(dev, OID_802_11_SSID, ssid);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(t.sets.empty()); // acknowledged and dropped
    ULONG read, needed;
    // The same set from the system's side passes, so it is the origin and not the OID that
    // decides.
    EXPECT_EQ(MpSetInformation(t.A(), OID_802_11_SSID, ssid.data(), 36, &read, &needed), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(t.sets, std::vector<NDIS_OID>{OID_802_11_SSID});

    // On an adapter in mode 1 the gate works the other way: the utility may use the SSID OID and
    // the system may not.
    TestAdapter ap(1);
    ASSERT_EQ(CtlRegisterDevice(ap.A()), NDIS_STATUS_SUCCESS);
    HANDLE h = CreateFile(kDevice1);
    r = QueryOid(h, OID_802_11_SSID, 64);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    // 40 bytes come back in all, 4 of status and the 36-byte record.
    EXPECT_EQ(r.data.size(), 36u);
    EXPECT_EQ(SetOid(h, OID_802_11_SSID, ssid).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ap.sets, std::vector<NDIS_OID>{OID_802_11_SSID});
    ULONG written;
    uint8_t buf[64];
    // The marker that let the utility's query through must not leak into this one.
    EXPECT_EQ(MpQueryInformation(ap.A(), OID_802_11_SSID, buf, 64, &written, &needed), NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(ap.adapter->queryFromControl, 0);
    EXPECT_EQ(ap.adapter->setFromControl, 0);
    CloseHandle(h);
    CtlDeregisterDevice(ap.A());
}

TEST_F(ControlDevice, FixedSizeStationRecordsNeedTheirRoom)
{
    // The statistics take 104 bytes and the SSID record 36, each plus 4 for the status. A room of
    // 39 leaves 35 and fails, 40 is just enough, and a refusal returns only the status.
    struct Case {
        NDIS_OID oid;
        DWORD out;
        NDIS_STATUS status;
        DWORD returned;
    } cases[] = {
        {OID_802_11_STATISTICS, 100, NDIS_STATUS_BUFFER_TOO_SHORT, 4},
        {OID_802_11_STATISTICS, 108, NDIS_STATUS_SUCCESS, 108},
        {OID_802_11_SSID, 39, NDIS_STATUS_BUFFER_TOO_SHORT, 4},
        {OID_802_11_SSID, 40, NDIS_STATUS_SUCCESS, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(OidName(c.oid)) + " into " + std::to_string(c.out));
        OidReply r = QueryOid(dev, c.oid, c.out);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.returned, c.returned);
    }
}

TEST_F(ControlDevice, MalformedRequestsFailWithoutEffect)
{
    HANDLE syncOnly;
    // Valid and an event, but without the right to change its state, which the driver needs in
    // order to signal it.
    ASSERT_TRUE(DuplicateHandle(event, &syncOnly, SYNCHRONIZE));
    HANDLE closed = CreateEvent(FALSE, FALSE);
    CloseHandle(closed);
    uint8_t in[16] = {}, out[16] = {};
    // The OID is a good one, so in the query and set cases the lengths alone cause the failure.
    DrvPut32(in, OID_802_3_CURRENT_ADDRESS);
    // A live handle of the wrong object type, so the type check has to reject it.
    uint64_t handleOf = reinterpret_cast<uintptr_t>(dev);
    struct Case {
        const char* what;
        ULONG code;
        const void* in;
        DWORD inLength, outLength;
    } cases[] = {
        {"query: output under 8", CtlIoctlQueryOid, in, 4, 7},
        {"query: no OID", CtlIoctlQueryOid, nullptr, 0, 16},
        {"query: OID cut short", CtlIoctlQueryOid, in, 3, 16},
        {"set: input under 8", CtlIoctlSetOid, in, 7, 16},
        {"event: handle under 8 bytes", CtlIoctlRegisterEvent, &handleOf, 4, 0},
        {"event: a file handle", CtlIoctlRegisterEvent, &handleOf, 8, 0},
        {"halt event: a file handle", CtlIoctlRegisterHaltEvent, &handleOf, 8, 0},
        {"halt event: handle under 8 bytes", CtlIoctlRegisterHaltEvent, &handleOf, 7, 0},
        {"unknown code", 0x00122540, in, 8, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Preset to a value no case returns, so the zero below proves that it was written.
        DWORD got = 77;
        EXPECT_FALSE(DeviceIoControl(dev, c.code, c.in, c.inLength, out, c.outLength, &got));
        EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
        EXPECT_EQ(got, 0u);
    }
    // Three ways for a handle to be unusable: too few rights, already closed, and never issued.
    for (HANDLE bad : {syncOnly, closed, reinterpret_cast<HANDLE>(0x5555)}) {
        EXPECT_FALSE(RegisterEvent(dev, bad));
        EXPECT_FALSE(RegisterEvent(dev, bad, CtlIoctlRegisterHaltEvent));
    }
    // Every request was turned away before it reached the layer.
    EXPECT_TRUE(t.queries.empty());
    EXPECT_TRUE(t.sets.empty());

    // The earlier registration is still in place.
    CtlPostEvent(t.links.get(), CtlEvtScanComplete, nullptr, 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(syncOnly);
}

TEST_F(ControlDevice, RequestsFailOnAStoppedOrRemovedAdapter)
{
    DWORD got;
    EXPECT_TRUE(DeviceIoControl(dev, CtlIoctlCheckAdapter, nullptr, 0, nullptr, 0, &got));
    // Each flag is raised alone and cleared again, so every failure below has exactly one cause.
    t.dev->stopValue = 1;
    EXPECT_FALSE(DeviceIoControl(dev, CtlIoctlCheckAdapter, nullptr, 0, nullptr, 0, &got));
    EXPECT_FALSE(QueryOid(dev, OID_GEN_DRIVER_VERSION, 16).ok);
    EXPECT_EQ(CreateFile(kDevice0), INVALID_HANDLE_VALUE);
    // Its own events the utility can still drain.
    t.dev->stopValue = 0;
    // Posted while the adapter still runs, then read after it has stopped.
    CtlPostEvent(t.links.get(), CtlEvtLinkReset, nullptr, 0);
    t.dev->stopValue = 1;
    auto drained = ReadEvents(dev);
    ASSERT_EQ(drained.size(), 1u);
    EXPECT_EQ(drained[0].first, CtlEvtLinkReset);
    // The drain did not go through the layer either, so a stopped device is not touched.
    EXPECT_TRUE(t.queries.empty());
    t.dev->stopValue = 0;
    // Removal is a flag of its own and blocks requests even though the device is not marked as
    // stopped.
    t.adapter->removed = 1;
    EXPECT_FALSE(DeviceIoControl(dev, CtlIoctlCheckAdapter, nullptr, 0, nullptr, 0, &got));
    EXPECT_FALSE(SetOid(dev, OID_PRIV_CONNECTION_OWNER, zvtest::U32(1)).ok);
    t.adapter->removed = 0;
    // Not ready: the IOCTL goes through, the OID says why it failed.
    t.adapter->state = MP_STATE_INITIALIZING;
    OidReply r = QueryOid(dev, OID_GEN_DRIVER_VERSION, 16);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, NDIS_STATUS_ADAPTER_NOT_READY);
    t.adapter->state = MP_STATE_READY;
}

TEST_F(ControlDevice, UtilityStaysAttachedWhileAnyOpenRemains)
{
    HANDLE second = CreateFile(kDevice0);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    // Opens are counted per adapter, and the utility counts as attached until the count is back at
    // zero.
    EXPECT_EQ(CtlOpenCount(t.A()), 2u);
    CloseHandle(second);
    EXPECT_EQ(t.adapter->utilityAttached, 1);
    EXPECT_EQ(CtlOpenCount(t.A()), 1u);
    CtlPostEvent(t.links.get(), CtlEvtConnected, nullptr, 0);
    EXPECT_EQ(CtlPendingEvents(t.A()), 1u);
    CloseHandle(dev);
    // TearDown closes dev as well, and must not close the same handle twice.
    dev = nullptr;
    EXPECT_EQ(t.adapter->utilityAttached, 0);
    // Detached: posts stop, the ring keeps what it holds.
    CtlPostEvent(t.links.get(), CtlEvtLinkReset, nullptr, 0);
    EXPECT_EQ(CtlPendingEvents(t.A()), 1u);
}

TEST_F(ControlDevice, EventsArriveInOrderWithTheirData)
{
    // The five events cover no data, four bytes, two bytes, more than a record holds, and a code
    // formed by adding a step number to a base.
    const uint32_t micFlags = 6;
    const uint16_t tag = 0xBEEF;
    CtlPostEvent(t.links.get(), CtlEvtScanComplete, nullptr, 0);
    CtlPostEvent(t.links.get(), CtlEvtMicFailure, &micFlags, 4);
    CtlPostEvent(t.links.get(), CtlEvtTxStatus, &tag, 2);
    std::vector<uint8_t> big(2000, 0x7E);
    CtlPostEvent(t.links.get(), CtlEvtEapolFrame, big.data(), 2000);
    CtlPostEvent(t.links.get(), CtlEvtVendorHskStep + 3, nullptr, 0);
    // Five posts leave one signal, so a reader has to drain all pending records after a single
    // wait.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

    auto events = ReadEvents(dev);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].first, CtlEvtScanComplete);
    EXPECT_TRUE(events[0].second.empty());
    EXPECT_EQ(events[1].first, CtlEvtMicFailure);
    EXPECT_EQ(events[1].second, zvtest::U32(6));
    // The length is that of the posted data, not padded to four bytes.
    EXPECT_EQ(events[2].second, (std::vector<uint8_t>{0xEF, 0xBE}));
    EXPECT_EQ(events[3].second, std::vector<uint8_t>(1600, 0x7E)); // cut at the record's size
    EXPECT_EQ(events[4].first, 0xF0000003u);
    EXPECT_TRUE(ReadEvents(dev).empty()); // read once
}

TEST_F(ControlDevice, FullRingKeepsTheOldestAndCountsTheRest)
{
    // The values 0 to 12 are posted into room for ten, so 0 to 9 stay and the last three are only
    // counted.
    for (uint32_t i = 0; i < 13; ++i) CtlPostEvent(t.links.get(), CtlEvtApStationCount, &i, 4);
    EXPECT_EQ(CtlPendingEvents(t.A()), 10u);
    EXPECT_EQ(CtlDroppedEvents(t.A()), 3u);

    // Too short for what is pending: told the size, ring untouched.
    OidReply r = QueryOid(dev, OID_PRIV_USER_EVENTS, 4 + 4 + 9 * 1612);
    ASSERT_TRUE(r.ok);
    // The buffer holds the status, the count and nine records, one short of the ten pending. The
    // query refuses outright rather than handing over a part.
    EXPECT_EQ(r.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(CtlPendingEvents(t.A()), 10u);

    // A reader that holds only three gets the first three, the rest stay.
    std::vector<uint8_t> three(4 + 3 * 1612 + 100);
    // Unlike the query, this call copies the whole records that fit: the spare 100 bytes are too
    // few for a fourth, so 4 + 3 * 1612 = 4840 bytes are written.
    EXPECT_EQ(CtlCopyEvents(t.A(), three.data(), static_cast<uint32_t>(three.size())), 4u + 3 * 1612);
    EXPECT_EQ(DrvGet32(three.data()), 3u);
    // Skips the count, two records and the 12-byte header to reach the data of the third record,
    // which carries the value 2.
    EXPECT_EQ(DrvGet32(three.data() + 4 + 2 * 1612 + 12), 2u);

    auto rest = ReadEvents(dev);
    ASSERT_EQ(rest.size(), 7u);
    // The earlier partial read consumed 0, 1 and 2, so the rest begins at 3.
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(DrvGet32(rest[i].second.data()), 3 + i);
    // Room again: records flow, wrapping round the ring.
    for (uint32_t i = 20; i < 25; ++i) CtlPostEvent(t.links.get(), CtlEvtApStationCount, &i, 4);
    auto next = ReadEvents(dev);
    ASSERT_EQ(next.size(), 5u);
    EXPECT_EQ(DrvGet32(next[4].second.data()), 24u);
}

TEST_F(ControlDevice, RegisteringTheEventEmptiesTheRingAndReplacesTheOldReference)
{
    // Leaves both a pending record and a signal; the wait consumes the signal, so the first event
    // is clear for the check near the end.
    CtlPostEvent(t.links.get(), CtlEvtConnected, nullptr, 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // Manual reset and already signalled, so the driver's reset on registration can be seen.
    HANDLE second = CreateEvent(TRUE, TRUE);
    PVOID firstBody, secondBody;
    // The test takes references of its own, which gives it the object bodies to count on and keeps
    // them alive while handles and the driver come and go.
    ASSERT_EQ(ObReferenceObjectByHandle(event, 0, ExEventObjectType, KernelMode, &firstBody, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(ObReferenceObjectByHandle(second, 0, ExEventObjectType, KernelMode, &secondBody, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(zvk::ObReferenceCount(firstBody), 3); // handle, driver, us

    ASSERT_TRUE(RegisterEvent(dev, second));
    EXPECT_EQ(zvk::ObReferenceCount(firstBody), 2); // the driver let go
    EXPECT_EQ(zvk::ObReferenceCount(secondBody), 3);
    EXPECT_EQ(CtlPendingEvents(t.A()), 0u);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT); // reset on registration

    CtlPostEvent(t.links.get(), CtlEvtLinkReset, nullptr, 0);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    // The replaced event gets no further signals.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // Without these releases both events would still be live objects when TearDown counts.
    ObDereferenceObject(firstBody);
    ObDereferenceObject(secondBody);
    CloseHandle(second);
}

TEST_F(ControlDevice, NoEventsWithoutARegisteredEvent)
{
    // The fixture's adapter already has an event, so a second one is opened here without
    // registering any.
    TestAdapter other;
    ASSERT_EQ(CtlRegisterDevice(other.A()), NDIS_STATUS_SUCCESS);
    HANDLE h = CreateFile(kDevice1);
    CtlPostEvent(other.links.get(), CtlEvtConnected, nullptr, 0);
    // The post is not stored for later: an open handle alone does not start the ring.
    EXPECT_EQ(CtlPendingEvents(other.A()), 0u);
    CloseHandle(h);
    CtlDeregisterDevice(other.A());
}

TEST_F(ControlDevice, BssidListIsExportedEntryByEntry)
{
    // Seven entries of 104 bytes, more than the reply below has room for.
    std::vector<uint8_t> table(7 * 104, 0);
    std::vector<BssVendorRecord> vendor(7);
    for (uint32_t i = 0; i < 7; ++i) {
        uint8_t* e = &table[i * 104];
        DrvPut32(e, 104);
        e[4] = 0x02;
        // The last BSSID byte carries the index, which lets the callback and the checks recognise
        // an entry.
        e[9] = static_cast<uint8_t>(i);
        DrvPut32(e + 12, 3);
        std::memcpy(e + 16, "net", 3);
        // The frequency is in kHz, and steps of 5 MHz from 2412 MHz put entry i on channel i + 1.
        DrvPut32(e + 72, 2'412'000 + 5'000 * i);
        e[96] = 0x82;
        // Each entry gets element bytes but only entry 1 is marked as having them, so an export
        // that ignored the mark would fail on entry 0.
        vendor[i].present = i == 1;
        vendor[i].element[0] = 0xDD;
        vendor[i].element[1] = 30;
    }
    BssExportSource source{table.data(), 7, vendor.data(),
                           [](const void*, const uint8_t bssid[6], uint32_t, BssHtInfo* out) {
                               // Capabilities and MCS bytes are filled in for every entry, but
                               // only entry 1 claims ht. Entry 0 must therefore export zeros in
                               // spite of the values set here.
                               out->wmm = true;
                               out->ht = bssid[5] == 1;
                               out->htCapabilities = 0x186E;
                               out->mcs[0] = 0xFF;
                               return true;
                           },
                           nullptr};
    t.bssSource = &source;
    OidReply r = QueryOid(dev, OID_802_11_BSSID_LIST, 1004);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    // Of the 1004 bytes, 4 are status and 4 the count, which leaves 996. At 180 bytes per entry
    // five fit, so the list takes 4 + 5 * 180 = 904.
    ASSERT_EQ(r.returned, 4u + 904);
    EXPECT_EQ(DrvGet32(r.data.data()), 5u);
    // Entry 1 starts after the count and one exported entry.
    const uint8_t* e1 = r.data.data() + 4 + 180;
    EXPECT_EQ(DrvGet32(e1), 180u);
    EXPECT_EQ(e1[9], 1);
    EXPECT_EQ(DrvGet32(e1 + 116), 2u); // 2,417 MHz
    EXPECT_EQ(DrvGet32(e1 + 112), 1u); // no rate beyond the fifth
    EXPECT_EQ(e1[120], 0xDD);
    // The wmm flag; the ht flag, the capabilities and the MCS bytes follow at 156, 160 and 162.
    EXPECT_EQ(DrvGet32(e1 + 152), 1u);
    EXPECT_EQ(DrvGet32(e1 + 156), 1u);
    EXPECT_EQ(DrvGet16(e1 + 160), 0x186E);
    EXPECT_EQ(e1[162], 0xFF);
    const uint8_t* e0 = r.data.data() + 4;
    EXPECT_EQ(e0[120], 0); // no vendor element advertised
    EXPECT_EQ(DrvGet32(e0 + 156), 0u);
    EXPECT_EQ(e0[162], 0);
    // The list was built from the driver's own table without asking the layer.
    EXPECT_TRUE(t.queries.empty());

    // Without a table of its own the list comes from the layer's answer.
    t.bssSource = nullptr;
    // The scripted layer does not support this OID, so the reply is ignored and only the routing
    // is checked.
    QueryOid(dev, OID_802_11_BSSID_LIST, 1004);
    EXPECT_EQ(t.queries, std::vector<NDIS_OID>{OID_802_11_BSSID_LIST});
}

TEST(BssExport, ChannelAndPhyClassFromTheFrequency)
{
    // Both lists begin with the same four rates and gRates fills the other four places. In the 2.4
    // GHz cases this turns class 1 into 0, while the two higher bands give 2 for both.
    const uint8_t bRates[8] = {0x82, 0x84, 0x8B, 0x96};
    const uint8_t gRates[8] = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
    struct Case {
        // Channels are 5 MHz apart: (2472 - 2407) / 5 = 13, (5180 - 5000) / 5 = 36 and (4920 -
        // 4000) / 5 = 184. Channel 14 at 2484 MHz is off that grid, and frequencies outside the
        // bands give 0.
        uint32_t kHz;
        uint32_t channel, phyB, phyG;
    } cases[] = {
        {2'412'000, 1, 1, 0}, {2'472'000, 13, 1, 0}, {2'484'000, 14, 1, 0}, {5'180'000, 36, 2, 2},
        {4'920'000, 184, 2, 2}, {0, 0, 1, 0},        {2'000'000, 0, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BssChannelFromFrequency(c.kHz), c.channel) << c.kHz;
        EXPECT_EQ(BssPhyClass(c.kHz, bRates), c.phyB) << c.kHz;
        EXPECT_EQ(BssPhyClass(c.kHz, gRates), c.phyG) << c.kHz;
    }
    uint8_t tiny[3];
    // Preset so that the zero below is known to be written: three bytes cannot even hold the entry
    // count.
    uint32_t written = 9;
    BssListExport(BssExportSource{}, tiny, 3, &written);
    EXPECT_EQ(written, 0u);
}

// Clean world without any adapter, for tests that do their own registering.
class Registration : public CtlWorld {};

TEST_F(Registration, TwoAdaptersEachReachTheirOwnDeviceAndEvents)
{
    TestAdapter a, b;
    ASSERT_EQ(CtlRegisterDevice(a.A()), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(CtlRegisterDevice(b.A()), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(CtlRegisterDevice(b.A()), NDIS_STATUS_SUCCESS); // already registered: nothing new
    // The repeated registration above succeeded without creating a third device.
    EXPECT_EQ(zvk::IoRegisteredDeviceCount(), 2u);
    HANDLE ha = CreateFile(kDevice0), hb = CreateFile(kDevice1);
    HANDLE ea = CreateEvent(FALSE, FALSE), eb = CreateEvent(FALSE, FALSE);
    ASSERT_TRUE(RegisterEvent(ha, ea));
    ASSERT_TRUE(RegisterEvent(hb, eb));

    EXPECT_EQ(SetOid(ha, OID_PRIV_CONNECTION_OWNER, zvtest::U32(1)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.adapter->connectionOwner, 1u);
    EXPECT_EQ(b.adapter->connectionOwner, 0u);

    CtlPostEvent(b.links.get(), CtlEvtScanComplete, nullptr, 0);
    // Each adapter has its own event and ring, so a post on one stays invisible to the other's
    // client.
    EXPECT_EQ(WaitForSingleObject(ea, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(eb, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReadEvents(ha).empty());
    EXPECT_EQ(ReadEvents(hb).size(), 1u);

    // The first adapter goes: the second keeps its device, client and events.
    EXPECT_EQ(CtlDeregisterDevice(a.A()), NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(CtlIsRegistered(a.A()));
    EXPECT_EQ(a.adapter->controlRegistered, 0);
    // The handle is still open, but its device no longer has an adapter behind it.
    EXPECT_FALSE(QueryOid(ha, OID_GEN_DRIVER_VERSION, 16).ok);
    OidReply r = QueryOid(hb, OID_GEN_DRIVER_VERSION, 16);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    CtlPostEvent(b.links.get(), CtlEvtConnected, nullptr, 0);
    EXPECT_EQ(ReadEvents(hb).size(), 1u);

    // Its slot is free for the next adapter.
    TestAdapter c;
    ASSERT_EQ(CtlRegisterDevice(c.A()), NDIS_STATUS_SUCCESS);
    HANDLE hc = CreateFile(kDevice0);
    EXPECT_NE(hc, INVALID_HANDLE_VALUE);
    // ha is still open under the same name, yet belongs to the earlier device, so only hc counts
    // here.
    EXPECT_EQ(CtlOpenCount(c.A()), 1u);
    EXPECT_EQ(CtlOpenCount(b.A()), 1u);

    // Closing ha has to work although its device went long before.
    for (HANDLE h : {ha, hb, hc, ea, eb}) CloseHandle(h);
    CtlDeregisterDevice(b.A());
    CtlDeregisterDevice(c.A());
    EXPECT_EQ(zvk::IoRegisteredDeviceCount(), 0u);
    EXPECT_EQ(zvk::ObLiveObjectCount(), 0u);
}

TEST_F(Registration, FailedOrImpossibleRegistrationLeavesNoTrace)
{
    TestAdapter a;
    // Makes just the next device registration fail, so the ones further down succeed.
    zvk::IoFailNextDeviceRegistration();
    EXPECT_NE(CtlRegisterDevice(a.A()), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.adapter->controlRegistered, 0);
    EXPECT_FALSE(CtlIsRegistered(a.A()));
    // Deregistering an adapter that holds no slot is reported as a failure and changes nothing.
    EXPECT_EQ(CtlDeregisterDevice(a.A()), NDIS_STATUS_FAILURE);

    std::vector<std::unique_ptr<TestAdapter>> four;
    for (int i = 0; i < 4; ++i) {
        // Held by pointer, because a TestAdapter cannot be moved and its address must stay the
        // same while the vector grows.
        four.push_back(std::make_unique<TestAdapter>());
        ASSERT_EQ(CtlRegisterDevice(four.back()->A()), NDIS_STATUS_SUCCESS);
    }
    EXPECT_NE(CtlRegisterDevice(a.A()), NDIS_STATUS_SUCCESS); // four in use
    EXPECT_EQ(a.adapter->controlRegistered, 0);
    EXPECT_EQ(zvk::IoRegisteredDeviceCount(), 4u);
    CtlDeregisterDevice(four[2]->A());
    // The only free slot is the one in the middle, so this adapter takes number 2 and its name,
    // opened below.
    ASSERT_EQ(CtlRegisterDevice(a.A()), NDIS_STATUS_SUCCESS);
    HANDLE h = CreateFile("\\\\.\\ZvxlUSBM2");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CtlOpenCount(a.A()), 1u);
    CloseHandle(h);
    // four[2] is already deregistered; its second call fails without effect and the result is
    // ignored.
    for (auto& t : four) CtlDeregisterDevice(t->A());
    CtlDeregisterDevice(a.A());
}

TEST_F(Registration, HaltSignalsTheClientWaitsForItsCloseAndLeavesNothingBehind)
{
    // On the heap, so that the adapter can be destroyed while handles are still open.
    auto t = std::make_unique<TestAdapter>();
    ASSERT_EQ(CtlRegisterDevice(t->A()), NDIS_STATUS_SUCCESS);
    // The halt event is manual reset because both the utility's work item and the test wait on it.
    HANDLE dev = CreateFile(kDevice0), events = CreateEvent(FALSE, FALSE), halt = CreateEvent(TRUE, FALSE);
    ASSERT_TRUE(RegisterEvent(dev, events));
    ASSERT_TRUE(RegisterEvent(dev, halt, CtlIoctlRegisterHaltEvent));

    // The utility's thread notices the halt event 1.2 s into the halt,
    // reads the last records and closes.
    auto& sched = zvk::Scheduler::Get();
    std::vector<uint32_t> lastCodes;
    bool closed = false;
    QueueUserWork(1200, [&] {
        // If the halt had not been signalled yet, the handle would stay open and the checks on
        // closed and on the elapsed time would fail.
        if (WaitForSingleObject(halt, 0) != WAIT_OBJECT_0) return;
        // Reading still works although the adapter is already marked as removed, and this is how
        // the halting record gets out.
        for (auto& e : ReadEvents(dev)) lastCodes.push_back(e.first);
        closed = CloseHandle(dev) != 0;
    });

    t->adapter->removed = 1; // as the halt has it by then
    zvk::VTime start = sched.Now();
    // Returns only when the client has closed or the bound is reached; the work item queued above
    // runs in the meantime.
    CtlOnReleaseLinks(t->links.get());
    EXPECT_TRUE(closed);
    EXPECT_EQ(sched.Now() - start, 1'500'000u); // the third check after the close
    // The halting record was queued before the wait began, so a client that reacts to the signal
    // finds it.
    EXPECT_EQ(lastCodes, std::vector<uint32_t>{CtlEvtHalting});
    EXPECT_EQ(WaitForSingleObject(halt, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(CtlIsRegistered(t->A()));
    t.reset(); // the adapter's memory is gone
    for (HANDLE h : {events, halt}) CloseHandle(h);
    EXPECT_EQ(zvk::ObLiveObjectCount(), 0u);
}

TEST_F(Registration, HaltWithAClientThatNeverClosesEndsAfterTheBoundAndCutsItOff)
{
    auto t = std::make_unique<TestAdapter>(1); // access point: no halting record
    ASSERT_EQ(CtlRegisterDevice(t->A()), NDIS_STATUS_SUCCESS);
    HANDLE dev = CreateFile(kDevice0), halt = CreateEvent(TRUE, FALSE);
    ASSERT_TRUE(RegisterEvent(dev, halt, CtlIoctlRegisterHaltEvent));
    HANDLE events = CreateEvent(FALSE, FALSE);
    ASSERT_TRUE(RegisterEvent(dev, events));

    auto& sched = zvk::Scheduler::Get();
    zvk::VTime start = sched.Now();
    t->adapter->removed = 1;
    CtlOnReleaseLinks(t->links.get());
    // The wait is 199 pauses of 500 ms, or 99.5 s on the simulated clock.
    EXPECT_EQ(sched.Now() - start, 199 * 500'000u);
    EXPECT_EQ(WaitForSingleObject(halt, 0), WAIT_OBJECT_0);
    // In this mode no halting record is posted, so the event for records stays silent and only the
    // halt event fires.
    EXPECT_EQ(WaitForSingleObject(events, 0), WAIT_TIMEOUT);
    // dev is still open here, so the calls below come from a handle whose adapter has been freed.
    t.reset();

    // The handle outlives the adapter; nothing it does reaches the driver.
    DWORD got;
    EXPECT_FALSE(DeviceIoControl(dev, CtlIoctlCheckAdapter, nullptr, 0, nullptr, 0, &got));
    EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
    EXPECT_TRUE(CloseHandle(dev));
    for (HANDLE h : {events, halt}) CloseHandle(h);
    EXPECT_EQ(zvk::ObLiveObjectCount(), 0u);
}

TEST_F(Registration, OldWdmDoesNotWaitForTheUtility)
{
    zvk::IoSetWdmVersion(1, 0x05);
    // The level is kept from the last probe, so a changed version takes effect only after another
    // one.
    CtlProbeWdmVersion();
    EXPECT_EQ(CtlWdmLevel(), 2u);
    EXPECT_TRUE(CtlIsOldWdm());
    TestAdapter t;
    ASSERT_EQ(CtlRegisterDevice(t.A()), NDIS_STATUS_SUCCESS);
    HANDLE dev = CreateFile(kDevice0);
    zvk::VTime start = zvk::Scheduler::Get().Now();
    CtlOnReleaseLinks(t.links.get());
    // The handle is open, yet no time passes: at this level the release does not wait for the
    // close.
    EXPECT_EQ(zvk::Scheduler::Get().Now(), start);
    CloseHandle(dev);
    // The version is global, so it is put back and probed again for the tests that follow.
    zvk::IoSetWdmVersion(1, 0x20);
    CtlProbeWdmVersion();
    EXPECT_EQ(CtlWdmLevel(), 4u);
}

} // namespace

namespace {

// Posters on several processors at once and a reader draining: every
// record is read once or counted as dropped, none is torn or repeated.
TEST_F(Registration, ConcurrentPostersNeitherLoseNorRepeatRecords)
{
    // Replaces the mode set by the base fixture, since this test needs real threads that run at
    // once.
    zvk::Scheduler::Get().Reset(zvk::SchedMode::Threaded);
    TestAdapter t;
    ASSERT_EQ(CtlRegisterDevice(t.A()), NDIS_STATUS_SUCCESS);
    HANDLE dev = CreateFile(kDevice0), event = CreateEvent(FALSE, FALSE);
    ASSERT_TRUE(RegisterEvent(dev, event));

    constexpr uint32_t kPosters = 4, kEach = 300;
    // Starts at the full number, before any thread exists, so the drain loop cannot end early.
    std::atomic<int> running{kPosters};
    std::vector<std::thread> posters;
    for (uint32_t p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old); // as a timer or completion would
            for (uint32_t i = 0; i < kEach; ++i) {
                // 400 words are 1600 bytes, exactly the data of one record, so nothing is cut and
                // a tear anywhere would show.
                uint32_t v[400];
                for (uint32_t& w : v) w = p << 16 | i; // a torn record shows as mixed words
                CtlPostEvent(t.links.get(), CtlEvtEapolFrame, v, sizeof v);
            }
            KeLowerIrql(old);
            // Counted down only after the last post, so when the loop below sees zero all records
            // are either stored or dropped.
            --running;
        });
    }
    // One counter for each poster and sequence number.
    std::vector<int> seen(kPosters * kEach, 0);
    uint32_t read = 0;
    // Checks each record and ticks it off. A failed ASSERT leaves only this lambda, not the test.
    auto drain = [&] {
        for (auto& [code, data] : ReadEvents(dev)) {
            ASSERT_EQ(code, CtlEvtEapolFrame);
            ASSERT_EQ(data.size(), 1600u);
            uint32_t first = DrvGet32(data.data());
            for (size_t k = 0; k < 1600; k += 4) ASSERT_EQ(DrvGet32(data.data() + k), first);
            // Undoes the packing: poster 2 with number 5 sent 0x00020005, which is counter 2 * 300
            // + 5 = 605.
            uint32_t p = first >> 16, i = first & 0xFFFF;
            ASSERT_LT(p, kPosters);
            ASSERT_LT(i, kEach);
            ++seen[p * kEach + i];
            ++read;
        }
    };
    while (running > 0) drain();
    for (auto& th : posters) th.join();
    // Fetches what was posted between the loop's last read and the end of the threads; without it
    // the sum below could come up short.
    drain();
    // All 1200 posts are accounted for, either read or counted as dropped.
    EXPECT_EQ(read + CtlDroppedEvents(t.A()), kPosters * kEach);
    // A dropped record leaves its counter at 0, so only values above 1 are wrong.
    for (int n : seen) EXPECT_LE(n, 1);
    CloseHandle(dev);
    CloseHandle(event);
    CtlDeregisterDevice(t.A());
}

} // namespace

// OID dispatch: the general answers, the supported list, the gates in front
// of the 802.11 layer, the status map and the request serialisation.
#include <chrono>
#include <thread>

#include "ctl_fixture.h"
#include "kwmi.h"

namespace {

using zvtest::CtlWorld;
using zvtest::TestAdapter;
using zvtest::U32;

// Drives the miniport's query and set entry points against a simulated adapter whose layer records
// what reaches it, and checks the OID table helpers directly. In the dispatch tests a request
// first meets the adapter's state and removal checks. After that it is either answered by the
// miniport, set aside or refused by a gate, or handed to the layer, and the layer's status comes
// back mapped to an NDIS one. The tests therefore look at two things: the returned status with its
// byte counts, and the adapter's lists of queries and sets, which show whether the layer was
// reached.
TEST(OidTable, HoldsEveryOidOnceInAscendingOrderWithAHandlerForSomeDirection)
{
    ASSERT_EQ(kOidTableCount, 153u);
    // A strict less-than between neighbours proves both the order and the absence of repeats, so a
    // new row has to go in at its sorted place and raise the count above.
    for (size_t i = 1; i < kOidTableCount; ++i) EXPECT_LT(kOidTable[i - 1].oid, kOidTable[i].oid) << i;
    for (size_t i = 0; i < kOidTableCount; ++i) {
        EXPECT_TRUE(kOidTable[i].query || kOidTable[i].set) << kOidTable[i].name;
        // Comparing addresses, not contents, proves that the lookup lands on this very row, the
        // first and last ones included.
        EXPECT_EQ(OidFind(kOidTable[i].oid), &kOidTable[i]);
    }
    EXPECT_STREQ(OidName(OID_PRIV_USER_EVENTS), "OID_PRIV_USER_EVENTS");
    // An unknown OID yields a printable "?", so callers can put the name into a message without a
    // null check.
    EXPECT_STREQ(OidName(0x12345678), "?");
    EXPECT_EQ(OidFind(OID_GEN_DRIVER_VERSION)->query, kOidMp);
    EXPECT_EQ(OidFind(OID_PRIV_CONNECTION_OWNER)->set, kOidMp);
    EXPECT_EQ(OidFind(OID_802_11_SSID)->set, kOidSta | kOidAp);
}

TEST(OidTable, StatusMapFollowsTheTable)
{
    // Codes 4 to 9 share NDIS_STATUS_NOT_RECOGNIZED with codes past the end of the map: 22 is the
    // first of those and 0xFFFFFFFF the largest possible.
    const std::pair<DrvStatus, NDIS_STATUS> cases[] = {
        {0, NDIS_STATUS_SUCCESS},           {1, NDIS_STATUS_RESOURCES},          {2, NDIS_STATUS_PENDING},
        {3, NDIS_STATUS_FAILURE},           {4, NDIS_STATUS_NOT_RECOGNIZED},     {5, NDIS_STATUS_NOT_RECOGNIZED},
        {6, NDIS_STATUS_NOT_RECOGNIZED},    {7, NDIS_STATUS_NOT_RECOGNIZED},     {8, NDIS_STATUS_NOT_RECOGNIZED},
        {9, NDIS_STATUS_NOT_RECOGNIZED},    {10, NDIS_STATUS_UNSUPPORTED_MEDIA}, {11, NDIS_STATUS_NOT_RESETTABLE},
        {12, NDIS_STATUS_INVALID_LENGTH},   {13, NDIS_STATUS_INVALID_DATA},      {14, NDIS_STATUS_BUFFER_TOO_SHORT},
        {15, NDIS_STATUS_INVALID_OID},      {16, NDIS_STATUS_ADAPTER_NOT_FOUND}, {17, NDIS_STATUS_ADAPTER_NOT_READY},
        {18, NDIS_STATUS_NOT_SUPPORTED},    {19, NDIS_STATUS_NOT_ACCEPTED},      {20, NDIS_STATUS_ADAPTER_REMOVED},
        {21, NDIS_STATUS_RESET_IN_PROGRESS}, {22, NDIS_STATUS_NOT_RECOGNIZED},   {0xFFFFFFFF, NDIS_STATUS_NOT_RECOGNIZED},
    };
    for (auto [code, status] : cases) EXPECT_EQ(MpMapStatus(code), status) << code;
}

TEST(OidTable, SortsAsUnsignedAndDropsRepeatsAtAnyAlignment)
{
    // Seven values with two repeated, so five remain. Compared as signed numbers, 0xFF010220 and
    // 0xFFCCA000 would be negative and come before 0x00010101.
    const uint32_t in[] = {0xFF010220, 0x00010101, 0x0D010102, 0x00010101, 0xFFCCA000, 0x01010102, 0xFF010220};
    // The extra leading byte shifts the list by one, so the sort cannot count on 4-byte alignment
    // and has to work through byte copies or the like.
    uint8_t raw[1 + sizeof in];
    std::memcpy(raw + 1, in, sizeof in);
    // The return value is the number of distinct entries left at the front; what lies behind them
    // is not looked at.
    size_t n = OidSortUnique(raw + 1, 7);
    std::vector<uint32_t> out(n);
    std::memcpy(out.data(), raw + 1, 4 * n);
    EXPECT_EQ(out, (std::vector<uint32_t>{0x00010101, 0x01010102, 0x0D010102, 0xFF010220, 0xFFCCA000}));
}

TEST(OidTable, WmiGuidsMapToTheirOidsAndTheRoamingStatus)
{
    // Eight rows of 28 bytes: a 16-byte GUID, then the OID or status at offset 16, the size at 20
    // and the flags at 24.
    uint8_t out[224];
    MpWriteWmiGuids(out);
    // {21190696-118D-4654-9E9A-C69CA7C795B8} as it lies in memory.
    const uint8_t first[16] = {0x96, 0x06, 0x19, 0x21, 0x8D, 0x11, 0x54, 0x46,
                               0x9E, 0x9A, 0xC6, 0x9C, 0xA7, 0xC7, 0x95, 0xB8};
    // The first three GUID fields are stored low byte first, so 0x21190696 becomes 96 06 19 21,
    // while the last eight bytes keep their written order.
    EXPECT_EQ(std::memcmp(out, first, 16), 0);
    EXPECT_EQ(DrvGet32(out + 16), OID_PRIV_WMI_A000);
    EXPECT_EQ(DrvGet32(out + 20), 4u);
    EXPECT_EQ(DrvGet32(out + 24), 0x61u);
    // Row 5, at byte 140, describes a status and not an OID: its size field is 0xFFFFFFFF and its
    // flags differ from those of row 0.
    const uint8_t* status = out + 5 * 28;
    EXPECT_EQ(DrvGet32(status + 16), 0xFFCCA005u);
    EXPECT_EQ(DrvGet32(status + 20), 0xFFFFFFFFu);
    EXPECT_EQ(DrvGet32(status + 24), 0x62u);
    // Rows 6 and 7 are A007 then A006, as listed.
    EXPECT_EQ(DrvGet32(out + 6 * 28 + 16), OID_PRIV_WMI_A007);
    EXPECT_EQ(DrvGet32(out + 7 * 28 + 16), OID_PRIV_WMI_A006);

    WmiGuid g{0xF5190942, 0x6D90, 0x4858, {0x8A, 0xDF, 0x08, 0x6A, 0x2F, 0xA5, 0xB7, 0xEB}};
    ASSERT_NE(MpFindWmiGuid(g), nullptr);
    EXPECT_EQ(MpFindWmiGuid(g)->oidOrStatus, OID_PRIV_WMI_A006);
    EXPECT_EQ(MpFindWmiGuid(g)->size, 32u);
    // Flips the lowest bit of the last byte, 0xEB to 0xEA. The lookup must then fail, which shows
    // that the comparison runs to the end of the GUID.
    g.data4[7] ^= 1;
    EXPECT_EQ(MpFindWmiGuid(g), nullptr);
}

// Fixture that sends requests through the origin-aware entry points and keeps the byte counts of
// the latest call. Each helper overwrites its counts, so a test has to check them before the next
// request.
class OidDispatch : public CtlWorld {
protected:
    NDIS_STATUS Query(TestAdapter& t, NDIS_OID oid, std::vector<uint8_t>& buf,
                      MpRequestOrigin origin = MpRequestOrigin::Ndis)
    {
        // 0xEEEE is a marker: a check for 0 or for a real size fails if the entry point left the
        // count untouched.
        written = needed = 0xEEEE;
        return MpQueryInformationFrom(t.A(), oid, buf.data(), static_cast<ULONG>(buf.size()), &written, &needed,
                                      origin);
    }
    // Takes the buffer by value so that tests can pass temporaries. Query takes a reference
    // instead, because its caller needs to read the answer.
    NDIS_STATUS Set(TestAdapter& t, NDIS_OID oid, std::vector<uint8_t> buf,
                    MpRequestOrigin origin = MpRequestOrigin::Ndis)
    {
        read = needed = 0xEEEE;
        return MpSetInformationFrom(t.A(), oid, buf.data(), static_cast<ULONG>(buf.size()), &read, &needed, origin);
    }
    ULONG written = 0, read = 0, needed = 0;
};

TEST_F(OidDispatch, RequestsWaitForAReadyAdapterAndRefuseARemovedOne)
{
    TestAdapter t;
    std::vector<uint8_t> buf(64);
    // Removal outranks the state: a removed adapter answers NOT_ACCEPTED even while its state
    // still says ready, whereas an adapter that is merely not ready answers ADAPTER_NOT_READY.
    struct Case {
        const char* what;
        uint32_t state;
        uint8_t removed;
        NDIS_STATUS expect;
    } cases[] = {
        {"initializing", MP_STATE_INITIALIZING, 0, NDIS_STATUS_ADAPTER_NOT_READY},
        {"allocated", MP_STATE_ALLOCATED, 0, NDIS_STATUS_ADAPTER_NOT_READY},
        {"hung", MP_STATE_HUNG, 0, NDIS_STATUS_ADAPTER_NOT_READY},
        {"surprise-removed", MP_STATE_HALTED, 1, NDIS_STATUS_NOT_ACCEPTED},
        {"removed while ready", MP_STATE_READY, 1, NDIS_STATUS_NOT_ACCEPTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        t.adapter->state = c.state;
        t.adapter->removed = c.removed;
        // The control device gets no way around these checks; both origins must see the same
        // status.
        for (auto origin : {MpRequestOrigin::Ndis, MpRequestOrigin::ControlDevice}) {
            EXPECT_EQ(Query(t, OID_GEN_DRIVER_VERSION, buf, origin), c.expect);
            EXPECT_EQ(Set(t, OID_PRIV_CONNECTION_OWNER, U32(1), origin), c.expect);
        }
    }
    // Each refused set carried the value 1, so an owner of 0 shows that none of them was applied
    // before the refusal.
    EXPECT_EQ(t.adapter->connectionOwner, 0u);

    // Puts the adapter back in order first, so that the failures below can come only from the
    // missing count pointers.
    t.adapter->state = MP_STATE_READY;
    t.adapter->removed = 0;
    ULONG w;
    EXPECT_EQ(MpQueryInformation(t.A(), OID_GEN_DRIVER_VERSION, buf.data(), 64, nullptr, &w), NDIS_STATUS_FAILURE);
    EXPECT_EQ(MpQueryInformation(t.A(), OID_GEN_DRIVER_VERSION, buf.data(), 64, &w, nullptr), NDIS_STATUS_FAILURE);
    EXPECT_EQ(MpSetInformation(t.A(), OID_PRIV_CONNECTION_OWNER, buf.data(), 4, nullptr, &w), NDIS_STATUS_FAILURE);
    EXPECT_TRUE(t.queries.empty());
    EXPECT_TRUE(t.sets.empty());
}

TEST_F(OidDispatch, GeneralAnswersTellTheSizeTheyNeed)
{
    TestAdapter t;
    // Sizes of the fixed-length answers; 224 is the eight GUID rows of 28 bytes.
    struct Case {
        NDIS_OID oid;
        ULONG size;
    } cases[] = {{OID_GEN_DRIVER_VERSION, 2}, {OID_GEN_MAXIMUM_SEND_PACKETS, 4}, {OID_GEN_SUPPORTED_GUIDS, 224}};
    for (const Case& c : cases) {
        SCOPED_TRACE(OidName(c.oid));
        // One byte too few, for example 223 for the GUID list, must report the full size in needed
        // and claim nothing written.
        std::vector<uint8_t> shortBuf(c.size - 1);
        EXPECT_EQ(Query(t, c.oid, shortBuf), NDIS_STATUS_BUFFER_TOO_SHORT);
        EXPECT_EQ(needed, c.size);
        EXPECT_EQ(written, 0u);
        // Eight spare bytes show that written is the length of the answer and not that of the
        // buffer.
        std::vector<uint8_t> buf(c.size + 8);
        EXPECT_EQ(Query(t, c.oid, buf), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(written, c.size);
    }
    std::vector<uint8_t> buf(4);
    Query(t, OID_GEN_DRIVER_VERSION, buf);
    // Major version in the high byte and minor in the low one: 0x0501 is NDIS 5.1.
    EXPECT_EQ(DrvGet16(buf.data()), 0x0501);
    Query(t, OID_GEN_MAXIMUM_SEND_PACKETS, buf);
    EXPECT_EQ(DrvGet32(buf.data()), 1u);
    EXPECT_TRUE(t.queries.empty()); // none of them reached the layer
}

TEST_F(OidDispatch, SupportedListIsTheSortedUnionWithoutRepeats)
{
    TestAdapter t;
    // 4 own OIDs + 6 of the layer, OID_GEN_SUPPORTED_LIST in both.
    const ULONG total = 16 + 24;
    // 36 bytes would hold the final nine OIDs, yet the request is refused, because the room asked
    // for is counted before repeats are dropped: 4 + 6 entries, 40 bytes.
    std::vector<uint8_t> oneShort(total - 4);
    EXPECT_EQ(Query(t, OID_GEN_SUPPORTED_LIST, oneShort), NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(needed, total);

    std::vector<uint8_t> buf(total);
    ASSERT_EQ(Query(t, OID_GEN_SUPPORTED_LIST, buf), NDIS_STATUS_SUCCESS);
    // One OID is in both lists, so 40 bytes are demanded but only 36 are reported as written.
    ASSERT_EQ(written, total - 4);
    std::vector<uint32_t> got(written / 4);
    std::memcpy(got.data(), buf.data(), written);
    EXPECT_EQ(got, (std::vector<uint32_t>{OID_GEN_SUPPORTED_LIST, 0x00010107, OID_GEN_DRIVER_VERSION,
                                          OID_GEN_MAXIMUM_SEND_PACKETS, OID_GEN_SUPPORTED_GUIDS, 0x01010102,
                                          0x0D010102, 0xFF010220, 0xFF110453}));

    // A layer that cannot size its part makes the answer "too short" too.
    t.supported.assign(400, 0x00010107);
    // 64 bytes take the miniport's own 16 but not the layer's 400 entries of 4 bytes. The size
    // reported is again the sum of both parts, 1616.
    std::vector<uint8_t> small(64);
    EXPECT_EQ(Query(t, OID_GEN_SUPPORTED_LIST, small), NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(needed, 16u + 1600u);
}

TEST_F(OidDispatch, OtherOidsGoToTheLayerAndPendingReadsAnswerAtOnce)
{
    TestAdapter t;
    std::vector<uint8_t> buf(16);
    EXPECT_EQ(Query(t, OID_802_3_CURRENT_ADDRESS, buf), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(buf[5], 0x55);
    EXPECT_EQ(Query(t, 0xFF0F0F0F, buf), NDIS_STATUS_NOT_SUPPORTED);
    // A register read whose value comes only as an event never holds the
    // request.
    EXPECT_EQ(Query(t, OID_PRIV_REG32_ACCESS, buf), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(written, 0u);

    EXPECT_EQ(Set(t, OID_802_11_RSSI_TRIGGER, U32(0xFFFFFFB0)), NDIS_STATUS_SUCCESS);
    // Makes the layer answer kStatusOid with a chosen code, so the path through the status map is
    // tested from end to end.
    t.statusOidAnswer = DRV_INVALID_LENGTH;
    EXPECT_EQ(Set(t, zvtest::kStatusOid, U32(0)), NDIS_STATUS_INVALID_LENGTH);
    t.statusOidAnswer = 7; // file not found
    EXPECT_EQ(Set(t, zvtest::kStatusOid, U32(0)), NDIS_STATUS_NOT_RECOGNIZED);

    // Without a layer: nothing to answer, nothing to accept.
    t.links->layer = nullptr;
    // The two directions fail differently without a layer: a query says NOT_SUPPORTED, a set
    // NOT_ACCEPTED.
    EXPECT_EQ(Query(t, OID_802_3_CURRENT_ADDRESS, buf), NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Set(t, OID_802_11_RSSI_TRIGGER, U32(0)), NDIS_STATUS_NOT_ACCEPTED);
}

TEST_F(OidDispatch, AccessPointTakes80211OidsOnlyFromTheControlDevice)
{
    TestAdapter ap(1);
    std::vector<uint8_t> buf(64);
    EXPECT_EQ(Query(ap, OID_802_11_SSID, buf), NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Set(ap, OID_802_11_SSID, std::vector<uint8_t>(36)), NDIS_STATUS_NOT_SUPPORTED);
    // Empty lists show that the refusal comes from the gate in front of the layer and not from the
    // layer itself.
    EXPECT_TRUE(ap.queries.empty());
    EXPECT_TRUE(ap.sets.empty());
    EXPECT_EQ(Query(ap, OID_802_11_SSID, buf, MpRequestOrigin::ControlDevice), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Set(ap, OID_802_11_SSID, std::vector<uint8_t>(36), MpRequestOrigin::ControlDevice),
              NDIS_STATUS_SUCCESS);
    // Two sets were sent and one is recorded, the one from the control device.
    EXPECT_EQ(ap.sets, std::vector<NDIS_OID>{OID_802_11_SSID});
    // Other OIDs pass from NDIS as usual; the station has no such gate.
    EXPECT_EQ(Query(ap, OID_802_3_CURRENT_ADDRESS, buf), NDIS_STATUS_SUCCESS);
    // An adapter built without an argument is a station, and there the same query from NDIS goes
    // through.
    TestAdapter sta;
    EXPECT_EQ(Query(sta, OID_802_11_SSID, buf), NDIS_STATUS_SUCCESS);
}

// Station, utility attached: who keeps the connection decides whose
// connection requests take effect.
TEST_F(OidDispatch, ConnectionOwnerGateDecidesWhoseConnectionRequestsCount)
{
    using O = MpRequestOrigin;
    // One request and its expected fate. Owner 1 lets NDIS through and sets the utility's
    // connection requests aside; other values, 0 and 7 here, do the reverse. The scan is lopsided:
    // the utility's is set aside under owner 1, but NDIS's still passes under owner 0. Only the
    // key, authentication and encryption requests raise an event when NDIS is the one set aside.
    struct Case {
        uint32_t owner;
        O origin;
        NDIS_OID oid;
        bool reachesLayer;
        bool addKeyIgnoredEvent;
    } cases[] = {
        {1, O::ControlDevice, OID_802_11_SSID, false, false},
        {1, O::ControlDevice, OID_802_11_BSSID_LIST_SCAN, false, false},
        {1, O::Ndis, OID_802_11_SSID, true, false},
        {1, O::Ndis, OID_802_11_ADD_KEY, true, false},
        {0, O::ControlDevice, OID_802_11_SSID, true, false},
        {0, O::ControlDevice, OID_802_11_ADD_KEY, true, false},
        {0, O::Ndis, OID_802_11_ADD_KEY, false, true},
        {0, O::Ndis, OID_802_11_AUTHENTICATION_MODE, false, true},
        {0, O::Ndis, OID_802_11_ENCRYPTION_STATUS, false, true},
        {0, O::Ndis, OID_802_11_BSSID_LIST_SCAN, true, false},
        {0, O::Ndis, OID_802_11_SSID, false, false},
        {0, O::Ndis, OID_802_11_BSSID, false, false},
        {0, O::Ndis, OID_802_11_INFRASTRUCTURE_MODE, false, false},
        {7, O::Ndis, OID_802_11_INFRASTRUCTURE_MODE, false, false},
        {0, O::Ndis, OID_802_11_RSSI_TRIGGER, true, false}, // not a connection OID
    };
    TestAdapter t;
    // The device has to be registered before its path can be opened. The open handle and the
    // registered event then put the utility in place, without which the gate would not act.
    ASSERT_EQ(CtlRegisterDevice(t.A()), NDIS_STATUS_SUCCESS);
    HANDLE dev = zvu::CreateFile("\\\\.\\ZvxlUSBM0");
    ASSERT_NE(dev, zvu::INVALID_HANDLE_VALUE);
    HANDLE event = zvu::CreateEvent(FALSE, FALSE);
    zvu::DWORD got;
    ASSERT_TRUE(zvu::DeviceIoControl(dev, CtlIoctlRegisterEvent, &event, 8, nullptr, 0, &got));

    // A request set aside leaves one debugger line that names it and its
    // sender; the ones let through leave none.
    auto setAsideLines = [] {
        // The trace keeps growing over the whole test, so callers compare the number of lines
        // before and after a request.
        std::vector<std::string> lines;
        for (const std::string& line : zvk::Scheduler::Get().Trace())
            if (line.find("set aside") != std::string::npos) lines.push_back(line);
        return lines;
    };
    for (const Case& c : cases) {
        std::string sender = c.origin == O::Ndis ? "NDIS" : "the utility";
        SCOPED_TRACE(std::string(OidName(c.oid)) + " from " + sender + ", owner " + std::to_string(c.owner));
        // Written straight into the adapter, so that the gate is tested apart from the OID that
        // normally sets the owner.
        t.adapter->connectionOwner = c.owner;
        t.sets.clear();
        // Events are not drained between cases, hence the difference between two readings and not
        // an absolute count.
        uint32_t before = CtlPendingEvents(t.A());
        size_t linesBefore = setAsideLines().size();
        // A request set aside still reports success, so the sender cannot tell from the status
        // that it had no effect; the trace line and, for some OIDs, the event are the only signs.
        EXPECT_EQ(Set(t, c.oid, U32(1), c.origin), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(t.sets.size(), c.reachesLayer ? 1u : 0u);
        EXPECT_EQ(CtlPendingEvents(t.A()) - before, c.addKeyIgnoredEvent ? 1u : 0u);
        std::vector<std::string> lines = setAsideLines();
        // Has to be an ASSERT: if no line was written at all, lines.back() below would read from
        // an empty vector.
        ASSERT_EQ(lines.size() - linesBefore, c.reachesLayer ? 0u : 1u);
        if (!c.reachesLayer) {
            EXPECT_NE(lines.back().find(std::string(OidName(c.oid)) + " from " + sender + " set aside"),
                      std::string::npos)
                << lines.back();
            EXPECT_NE(lines.back().find("owner " + std::to_string(c.owner)), std::string::npos) << lines.back();
        }
    }
    std::vector<uint8_t> events(4 + 10 * 1612);
    uint32_t n = CtlCopyEvents(t.A(), events.data(), static_cast<uint32_t>(events.size()));
    // There is room for ten events, but three cases raise one, so the copy is a 4-byte head and 3
    // records of 1612 bytes, 4840 in all.
    ASSERT_EQ(n, 4u + 3 * 1612);
    // Skips the 4-byte head and then the first 4 bytes of the first record to reach the event
    // code.
    EXPECT_EQ(DrvGet32(events.data() + 4 + 4), CtlEvtAddKeyIgnored);

    // Utility gone: no gate, every request reaches the layer.
    zvu::CloseHandle(dev);
    // Runs the same cases again but ignores reachesLayer: with no utility attached, the owner
    // value no longer matters.
    for (const Case& c : cases) {
        t.adapter->connectionOwner = c.owner;
        t.sets.clear();
        EXPECT_EQ(Set(t, c.oid, U32(1), c.origin), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(t.sets.size(), 1u) << OidName(c.oid);
    }
    // The access point has no connection gate.
    TestAdapter ap(1);
    // Marks the utility as attached by hand, since this adapter has no control device of its own.
    ap.adapter->utilityAttached = 1;
    EXPECT_EQ(Set(ap, OID_802_11_SSID, U32(1), O::ControlDevice), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ap.sets.size(), 1u);
    zvu::CloseHandle(event);
    CtlDeregisterDevice(t.A());
}

TEST_F(OidDispatch, ConnectionOwnerAndTestOidAreAnsweredHere)
{
    TestAdapter t;
    // Three bytes cannot hold the 32-bit owner, so the set is refused and needed names the 4 bytes
    // required.
    EXPECT_EQ(Set(t, OID_PRIV_CONNECTION_OWNER, {1, 0, 0}), NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(needed, 4u);
    EXPECT_EQ(Set(t, OID_PRIV_CONNECTION_OWNER, U32(1)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(t.adapter->connectionOwner, 1u);

    // Builds a test request: a 32-bit length that counts the 8-byte head itself, a 32-bit type,
    // then the data. Three data bytes give a length of 11.
    auto test = [](uint32_t type, std::vector<uint8_t> data) {
        std::vector<uint8_t> b(8);
        DrvPut32(b.data(), static_cast<uint32_t>(8 + data.size()));
        DrvPut32(b.data() + 4, type);
        b.insert(b.end(), data.begin(), data.end());
        return b;
    };
    EXPECT_EQ(Set(t, OID_802_11_TEST, test(1, {0xAA, 0xBB, 0xCC})), NDIS_STATUS_SUCCESS);
    // Type 2 passes on exactly four data bytes, so the trailing 0x99 must not show up in the
    // indication. Type 1 above passes on all it was given.
    EXPECT_EQ(Set(t, OID_802_11_TEST, test(2, {0xB0, 0xFF, 0xFF, 0xFF, 0x99})), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(t.protocol.statuses.size(), 2u);
    EXPECT_EQ(t.protocol.statuses[0].first, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION);
    EXPECT_EQ(t.protocol.statuses[0].second, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(t.protocol.statuses[1].second, (std::vector<uint8_t>{0xB0, 0xFF, 0xFF, 0xFF}));
    // Each status indication has to be followed by its own completion, so two indications make two
    // completions.
    EXPECT_EQ(t.protocol.statusCompletes, 2);

    // Requests that must be refused: 7 bytes do not fill the 8-byte head, type 2 with 3 data bytes
    // has 11 of the 12 it needs, and type 3 is unknown. The last is no matter of size, so needed
    // must be 0 and not the leftover marker.
    struct Bad {
        std::vector<uint8_t> buf;
        NDIS_STATUS status;
        ULONG needed;
    } bad[] = {
        {{1, 2, 3, 4, 5, 6, 7}, NDIS_STATUS_BUFFER_TOO_SHORT, 8},
        {test(2, {1, 2, 3}), NDIS_STATUS_BUFFER_TOO_SHORT, 12},
        {test(3, {1, 2, 3, 4}), NDIS_STATUS_INVALID_DATA, 0},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(Set(t, OID_802_11_TEST, b.buf), b.status);
        EXPECT_EQ(needed, b.needed);
    }
    // Still the two from before, so a refused request indicates nothing.
    EXPECT_EQ(t.protocol.statuses.size(), 2u);
    EXPECT_TRUE(t.sets.empty());
}

// A second request from inside the simulated world (a timer while the
// first one waits in the layer) is refused, not let through.
TEST_F(OidDispatch, RequestThatCannotWaitIsRefusedNeverOverlapped)
{
    TestAdapter t;
    // A marker that no entry point returns here; if the timer never ran, the check below would
    // fail.
    NDIS_STATUS inner = 0x1234;
    // Due 10 ms of simulated time from now, which falls while the slow request below is inside the
    // layer. The callback captures locals by reference, so it has to run before this test returns.
    zvk::Scheduler::Get().Post(10'000, [&] {
        ULONG r, n;
        uint8_t b[4] = {};
        inner = MpSetInformation(t.A(), OID_802_11_RSSI_TRIGGER, b, 4, &r, &n);
    }, "second request");
    EXPECT_EQ(Set(t, zvtest::kSlowOid, U32(0)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(inner, NDIS_STATUS_RESOURCES);
    EXPECT_EQ(t.maxInLayer.load(), 1);
    // Only the slow request is recorded; the refused one did not get as far as the layer.
    EXPECT_EQ(t.sets, std::vector<NDIS_OID>{zvtest::kSlowOid});
    // The first request gave the gate back, and the refused one did not upset it.
    EXPECT_EQ(t.adapter->requestGate, 0);
}

// A request on another processor keeps the adapter past the wait bound: the
// waiting request gives up, reaches nothing and leaves the other's hold.
TEST_F(OidDispatch, RequestGivesUpWhenAnotherHoldsTheAdapterPastTheBound)
{
    TestAdapter t;
    // Taking the gate by hand plays the part of a request on another processor that does not
    // finish.
    t.adapter->requestGate = 1;
    const zvk::VTime start = zvk::Scheduler::Get().Now();
    EXPECT_EQ(Set(t, zvtest::kSlowOid, U32(0)), NDIS_STATUS_RESOURCES);
    // Simulated time counts microseconds, so the bound in milliseconds is multiplied by 1000. The
    // match is exact because the clock moves only with the simulation.
    EXPECT_EQ(zvk::Scheduler::Get().Now() - start, zvk::VTime(MP_REQUEST_WAIT_MS) * 1000);
    EXPECT_TRUE(t.sets.empty());
    // Must still be 1: a request that gave up never owned the gate, and clearing it would let a
    // third one in beside the holder.
    EXPECT_EQ(t.adapter->requestGate, 1);
    t.adapter->requestGate = 0;
}

// Real threads: an NDIS request and a utility request meet; the second
// waits for the first instead of running beside it, and is let in as soon
// as the first leaves (not at the end of its wait bound).
TEST_F(OidDispatch, RequestsFromNdisAndTheUtilityRunOneAtATime)
{
    // Switches the scheduler to real threads before the adapter is built, so that no part of the
    // test runs under the simulated clock.
    zvk::Scheduler::Get().Reset(zvk::SchedMode::Threaded);
    TestAdapter t;
    // Holds a slow request in the layer for 30 ms, long enough for the other threads to arrive and
    // have to wait.
    t.slowMicroseconds = 30'000;
    t.adapter->utilityAttached = 1;
    t.adapter->connectionOwner = 0;
    // Starts at values other than NDIS_STATUS_SUCCESS, so a request that never wrote its status
    // cannot pass.
    NDIS_STATUS a = 1, b = 1, c = 1;
    const auto began = std::chrono::steady_clock::now();
    std::thread first([&] {
        ULONG r, n;
        uint8_t buf[4] = {};
        a = MpSetInformationFrom(t.A(), zvtest::kSlowOid, buf, 4, &r, &n, MpRequestOrigin::Ndis);
    });
    std::thread second([&] {
        ULONG r, n;
        uint8_t buf[4] = {};
        b = MpSetInformationFrom(t.A(), zvtest::kSlowOid, buf, 4, &r, &n, MpRequestOrigin::ControlDevice);
    });
    std::thread third([&] {
        ULONG w, n;
        uint8_t buf[4] = {};
        c = MpQueryInformationFrom(t.A(), zvtest::kSlowOid, buf, 4, &w, &n, MpRequestOrigin::ControlDevice);
    });
    // All threads must be joined before the statuses are read, as they are plain variables written
    // by those threads.
    first.join();
    second.join();
    third.join();
    // Taking turns costs a few times 30 ms. A waiter that slept out its whole bound instead of
    // being woken would overshoot half of it.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(MP_REQUEST_WAIT_MS / 2));
    EXPECT_EQ(a, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(b, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(c, NDIS_STATUS_SUCCESS);
    // The highest number of requests seen in the layer at once; 2 would mean that the gate let
    // them overlap.
    EXPECT_EQ(t.maxInLayer.load(), 1);
    // Two of the three requests are sets; the third is a query and is not listed here.
    EXPECT_EQ(t.sets.size(), 2u);
    EXPECT_EQ(t.adapter->requestGate, 0);
}

// WMI clients reach the private OIDs through the GUID table the miniport
// answers, with the NDIS stand-in doing the mapping.
TEST_F(OidDispatch, WmiGuidsReachTheirOidsAndTheRoamingStatusRaisesItsEvent)
{
    // Clears what an earlier test may have registered, so that the host uses the handlers set up
    // below.
    zvk::NdisHost::Get().Reset();
    NDIS51_MINIPORT_CHARACTERISTICS chars{};
    chars.MajorNdisVersion = 5;
    chars.MinorNdisVersion = 1;
    // Never meant to bring up an adapter; it only fills the slot, as the test supplies its own.
    chars.InitializeHandler = [](NDIS_STATUS*, UINT*, NDIS_MEDIUM*, UINT, NDIS_HANDLE, NDIS_HANDLE) {
        return NDIS_STATUS_FAILURE;
    };
    chars.HaltHandler = [](NDIS_HANDLE) {};
    chars.QueryInformationHandler = MpQueryInformation;
    chars.SetInformationHandler = MpSetInformation;
    NDIS_HANDLE wrapper;
    NdisMInitializeWrapper(&wrapper, nullptr, nullptr, nullptr);
    ASSERT_EQ(NdisMRegisterMiniport(wrapper, &chars, sizeof chars), NDIS_STATUS_SUCCESS);
    TestAdapter t;
    // The context the host hands to the query and set handlers, which ties them to this adapter.
    t.block.adapterContext = t.A();

    std::vector<zvk::WmiGuidRow> rows;
    ASSERT_EQ(zvk::WmiReadGuids(&t.block, &rows), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(rows.size(), 8u);
    // Finds a GUID by the OID or status of its row; the fallback of 16 zero bytes keeps data()
    // pointing at a full GUID when no row matches.
    auto guidOf = [&](uint32_t oidOrStatus) {
        for (auto& r : rows)
            if (r.oidOrStatus == oidOrStatus) return std::vector<uint8_t>(r.guid, r.guid + 16);
        return std::vector<uint8_t>(16, 0);
    };
    std::vector<uint8_t> data;
    EXPECT_EQ(zvk::WmiQuery(&t.block, guidOf(OID_PRIV_WMI_A000).data(), &data), NDIS_STATUS_SUCCESS);
    // The value 0x2A as a 32-bit number, low byte first, matching the size of 4 in this OID's row.
    EXPECT_EQ(data, (std::vector<uint8_t>{0x2A, 0, 0, 0}));
    EXPECT_EQ(zvk::WmiSet(&t.block, guidOf(OID_PRIV_WMI_A006).data(), std::vector<uint8_t>(32, 1)),
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(t.sets, std::vector<NDIS_OID>{OID_PRIV_WMI_A006});
    // The row gives this OID a size of 32, so 31 bytes are refused as a wrong length.
    EXPECT_EQ(zvk::WmiSet(&t.block, guidOf(OID_PRIV_WMI_A006).data(), std::vector<uint8_t>(31, 1)),
              NDIS_STATUS_INVALID_LENGTH);
    // A status GUID is no OID, and an unknown GUID is nothing.
    EXPECT_EQ(zvk::WmiQuery(&t.block, guidOf(0xFFCCA005).data(), &data), NDIS_STATUS_NOT_SUPPORTED);
    std::vector<uint8_t> unknown(16, 0x77);
    EXPECT_EQ(zvk::WmiQuery(&t.block, unknown.data(), &data), NDIS_STATUS_NOT_SUPPORTED);

    uint8_t event[16];
    ASSERT_TRUE(zvk::WmiEventForStatus(&t.block, static_cast<NDIS_STATUS>(0xFFCCA005), event));
    EXPECT_EQ(std::vector<uint8_t>(event, event + 16), guidOf(0xFFCCA005));
    EXPECT_EQ(DrvGet32(event), 0x8C389E47u);
    // An ordinary NDIS status has no row in the table and so raises no WMI event.
    EXPECT_FALSE(zvk::WmiEventForStatus(&t.block, NDIS_STATUS_MEDIA_CONNECT, event));
    // Drops the registration, so that later tests do not find this test's handlers in the host.
    zvk::NdisHost::Get().Reset();
}

} // namespace

// The access point's OIDs on a bare context: answer sizes, the too-short
// rules, the station list, the event history read-out, the security block
// both ways, channels and the value checks of the sets.
#include "apoid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "apdata.h"
#include "apbss.h"
#include "apfixture.h"
#include "oid.h"

namespace {

using ::testing::ElementsAre;

// Copies the bytes because a field may sit at an address not aligned for uint32_t; the value is
// read in the machine's own byte order.
uint32_t Word(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

class ApOidTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        w.InitTables();
        ctx->configs[0].active = 1;
        ctx->wdsAttrMode = 0;
    }

    // Fills the buffer with 0xEE, so that bytes the driver did not write can be told apart, and
    // clears both counts so that none is left from an earlier query. Length 0 is passed as a null
    // buffer.
    NDIS_STATUS Query(NDIS_OID oid, uint32_t length)
    {
        out.assign(length, 0xEE);
        written = needed = 0;
        return ApQueryInformation(ctx, oid, length != 0 ? out.data() : nullptr, length, &written, &needed);
    }
    DrvStatus Set(NDIS_OID oid, const std::vector<uint8_t>& in)
    {
        read = needed = 0;
        return ApSetInformation(ctx, oid, in.data(), static_cast<uint32_t>(in.size()), &read, &needed);
    }
    // Puts a station straight into the given state, without frames or machines. An associated one
    // also gets an id, but this helper does not raise ctx->associatedCount itself.
    ApStation* Station(unsigned n, uint32_t state)
    {
        uint8_t a[6];
        MakeAddress(a, n);
        ApStation* s = ApAddStation(ctx, a);
        s->state = state;
        if (state == ApStaAssociated) {
            s->aid = ApAidAlloc(ctx);
        }
        return s;
    }

    ApTestWorld w;
    ApContext* ctx = w.ctx.get();
    std::vector<uint8_t> out;
    uint32_t written = 0, needed = 0, read = 0;
};

TEST_F(ApOidTest, CountersAnswerEightOrFourBytes)
{
    ctx->framesSent = 7;
    struct Row {
        uint32_t length;
        NDIS_STATUS status;
        uint32_t written, needed;
    };
    // A buffer of 4 bytes gets the short form and counts as complete. One too small for that is
    // told to come back with 8, the full size, not with 4.
    const Row rows[] = {{8, NDIS_STATUS_SUCCESS, 8, 8}, {4, NDIS_STATUS_SUCCESS, 4, 4},
                        {2, NDIS_STATUS_BUFFER_TOO_SHORT, 0, 8}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.length);
        EXPECT_EQ(Query(OID_GEN_XMIT_OK, r.length), r.status);
        EXPECT_EQ(written, r.written);
        EXPECT_EQ(needed, r.needed);
        if (r.status == NDIS_STATUS_SUCCESS) {
            EXPECT_EQ(Word(out.data()), 7u);
        }
    }
}

TEST_F(ApOidTest, StationListShowsAssociatedAndAuthenticatedStationsButNoWdsPartner)
{
    Station(1, ApStaAssociated);
    Station(2, ApStaAssociated)->powerState = ApPowerDozing;
    Station(3, ApStaAuthenticated);
    Station(4, ApStaNone);
    EXPECT_EQ(Query(OID_PRIV_AP_STATION_LIST, 20), NDIS_STATUS_BUFFER_TOO_SHORT);
    // A count of 4 bytes and three records of 8 make 28; the station in ApStaNone takes no room.
    EXPECT_EQ(needed, 28u);

    // A WDS partner's entry makes room for one more record but is not listed.
    uint8_t partner[6];
    MakeAddress(partner, 9);
    ApAddWdsPartner(ctx, partner, true, false, false);
    ASSERT_EQ(Query(OID_PRIV_AP_STATION_LIST, 64), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(written, 28u);
    ASSERT_EQ(Word(out.data()), 3u);
    std::vector<uint8_t> flags;
    for (int i = 0; i < 3; ++i) {
        // The flags are the last byte of each 8-byte record, at 11, 19 and 27. The expected 0x01
        // is an associated station, 0x81 an associated and dozing one, 0x00 one that is only
        // authenticated.
        flags.push_back(out[4 + 8 * i + 7]);
    }
    EXPECT_THAT(flags, ElementsAre(0x01, 0x81, 0x00));
}

TEST_F(ApOidTest, EventHistoryIsReadOnceThenEmpty)
{
    ApLogEvent(ctx, ApEvtAuthSent);
    ApLogEvent(ctx, ApEvtAssocAccepted);
    EXPECT_EQ(Query(OID_PRIV_AP_EVENT_LOG, 100), NDIS_STATUS_BUFFER_TOO_SHORT);
    // 8 bytes of header and 100 records of 56 make 5608. The refused query must not use up the
    // history, since the next one still finds both events.
    EXPECT_EQ(needed, 5608u);
    ASSERT_EQ(Query(OID_PRIV_AP_EVENT_LOG, 5608), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Word(out.data()), 2u);
    EXPECT_EQ(Word(out.data() + 8), ApEvtAuthSent);
    EXPECT_EQ(Word(out.data() + 8 + 56), ApEvtAssocAccepted);
    ASSERT_EQ(Query(OID_PRIV_AP_EVENT_LOG, 5608), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Word(out.data()), 0u);
    EXPECT_EQ(std::count(out.begin() + 8, out.end(), 0), 5600);
}

// Layout: mode and WPA flag at 0 and 4, the group, wpa and wpa2 words at 8, 12 and 16, transmit
// key index at 20, a WEP key's length at 24 and its bytes at 28, PSK length at 168 and 32 key
// bytes from 172 to the end at 204. The key bytes run 0, 3, 6 and so on.
std::vector<uint8_t> SecurityBlock(uint32_t mode, uint32_t wpaFlag, uint32_t group, uint32_t wpa, uint32_t wpa2,
                                   uint32_t pskLength)
{
    std::vector<uint8_t> b(204, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    put(0, mode);
    put(4, wpaFlag);
    put(8, group);
    put(12, wpa);
    put(16, wpa2);
    put(168, pskLength);
    for (int i = 0; i < 32; ++i) {
        b[172 + i] = static_cast<uint8_t>(i * 3);
    }
    return b;
}

TEST_F(ApOidTest, SecurityBlockSetsAndReadsBack)
{
    // WPA2-PSK with a raw 32-byte key: the key is the PMK as given.
    ASSERT_EQ(Set(OID_PRIV_AP_SECURITY_CONFIG, SecurityBlock(7, 1, 8, 0, 8, 32)), DRV_SUCCESS);
    EXPECT_EQ(read, 204u);
    EXPECT_EQ(ctx->configs[0].rsn, 0x8000008u);
    EXPECT_EQ(ctx->configs[0].group.pmkValid, 1);
    // Byte 1 of the pattern is 3, so a match shows that the key was copied and not hashed as a
    // passphrase would be.
    EXPECT_EQ(ctx->configs[0].group.pmk[1], 3);
    ASSERT_EQ(Query(OID_PRIV_AP_SECURITY_CONFIG, 204), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Word(out.data()), 7u);
    EXPECT_EQ(Word(out.data() + 4), 1u);
    EXPECT_EQ(Word(out.data() + 16), 8u);
    // The key never leaves the driver.
    EXPECT_EQ(std::count(out.begin() + 168, out.end(), 0), 36);

    // WEP keys: their lengths are reported, not the keys.
    std::vector<uint8_t> wep = SecurityBlock(1, 0, 0, 0, 0, 0);
    uint32_t five = 5;
    std::memcpy(wep.data() + 24, &five, 4);
    std::memcpy(wep.data() + 28, "abcde", 5);
    ASSERT_EQ(Set(OID_PRIV_AP_SECURITY_CONFIG, wep), DRV_SUCCESS);
    EXPECT_EQ(ctx->configs[0].auth, ApAuthSharedOnly);
    EXPECT_EQ(ctx->configs[0].rsn, 0u);
    ASSERT_EQ(Query(OID_PRIV_AP_SECURITY_CONFIG, 204), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Word(out.data()), 1u);
    EXPECT_EQ(Word(out.data() + 24), 5u);
    EXPECT_EQ(out[28], 0);

    struct Bad {
        const char* what;
        std::vector<uint8_t> block;
    };
    std::vector<uint8_t> badKeyLength = SecurityBlock(2, 0, 0, 0, 0, 0);
    uint32_t odd = 31;
    std::memcpy(badKeyLength.data() + 24, &odd, 4);
    std::vector<uint8_t> badIndex = SecurityBlock(0, 0, 0, 0, 0, 0);
    badIndex[20] = 4;
    // Every block has one wrong field. Their modes are 7, 2 and 0, while the setting in force came
    // from mode 1, so auth can reveal a block that was applied in part.
    const Bad bad[] = {{"WPA2 without a 32-byte key", SecurityBlock(7, 1, 8, 0, 8, 31)},
                       {"WEP key of 31 bytes", badKeyLength},
                       {"transmit key index 4", badIndex}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(Set(OID_PRIV_AP_SECURITY_CONFIG, b.block), DRV_INVALID_DATA);
        // Nothing changed.
        EXPECT_EQ(ctx->configs[0].auth, ApAuthSharedOnly);
    }
    EXPECT_EQ(Set(OID_PRIV_AP_SECURITY_CONFIG, std::vector<uint8_t>(203)), DRV_BUFFER_TOO_SHORT);
    EXPECT_EQ(needed, 204u);
}

TEST_F(ApOidTest, SetsCheckTheirValues)
{
    struct Row {
        const char* what;
        NDIS_OID oid;
        std::vector<uint8_t> in;
        DrvStatus status;
    };
    std::vector<uint8_t> filter65(4 + 6 * 65, 0);
    filter65[0] = 65;
    std::vector<uint8_t> ssid33(36, 'z'), ssid32(36, 'y');
    // The first four bytes are the length, little-endian, and must be rewritten from the fill
    // character; 32 bytes of name follow.
    ssid33[0] = 33;
    ssid33[1] = ssid33[2] = ssid33[3] = 0;
    ssid32[0] = 32;
    ssid32[1] = ssid32[2] = ssid32[3] = 0;
    // Rows share one context and run in order. A record too short for its count gives the
    // too-short answer: two addresses need 4 + 12 = 16 bytes and get 10. Threshold 512 is sent as
    // the bytes 0, 2, since 2 * 256 = 512.
    const Row rows[] = {
        {"channel 197", OID_PRIV_CHANNEL, {197}, DRV_INVALID_DATA},
        {"channel 11", OID_PRIV_CHANNEL, {11}, DRV_SUCCESS},
        {"65 filter addresses", OID_PRIV_AP_FILTER_LIST, filter65, DRV_INVALID_DATA},
        {"two filter addresses, one missing", OID_PRIV_AP_FILTER_LIST, {2, 0, 0, 0, 1, 2, 3, 4, 5, 6},
         DRV_BUFFER_TOO_SHORT},
        {"fragmentation threshold 36", OID_802_11_FRAGMENTATION_THRESHOLD, {36, 0, 0, 0}, DRV_INVALID_DATA},
        {"fragmentation threshold 512", OID_802_11_FRAGMENTATION_THRESHOLD, {0, 2, 0, 0}, DRV_SUCCESS},
        {"SSID record cut after its length", OID_802_11_SSID, std::vector<uint8_t>{33, 0, 0, 0}, DRV_BUFFER_TOO_SHORT},
        {"SSID of 33 bytes", OID_802_11_SSID, ssid33, DRV_INVALID_DATA},
        {"SSID of 32 bytes", OID_PRIV_SSID, ssid32, DRV_SUCCESS},
        {"protocol options bit 0", OID_GEN_PROTOCOL_OPTIONS, {1, 0, 0, 0}, DRV_INVALID_DATA},
        {"network-layer addresses", OID_GEN_NETWORK_LAYER_ADDRESSES, {1, 0, 0, 0}, DRV_NOT_SUPPORTED},
        {"33 WDS links", OID_PRIV_AP_WDS_LIST, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 33, 0, 0, 0}, DRV_INVALID_DATA},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(Set(r.oid, r.in), r.status);
    }
    EXPECT_EQ(ctx->bss.currentChannel, 11);
    EXPECT_EQ(ctx->fragThreshold, 512u);
    EXPECT_EQ(ctx->configs[0].ssidLength, 32u);
    EXPECT_EQ(ctx->configs[0].ssid[31], 'y');
    // The channel is set with one byte but read back as a 4-byte word.
    ASSERT_EQ(Query(OID_PRIV_CHANNEL, 4), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Word(out.data()), 11u);
}

TEST_F(ApOidTest, WdsListReadOutNeverPassesItsBuffer)
{
    // Attribute mode 11 lists the broadcast entry in front of the partners:
    // with every slot in use that is 33 entries.
    ctx->wdsAttrMode = 11;
    ctx->wdsStatic = 1;
    for (unsigned i = 0; i < 32; ++i) {
        uint8_t a[6];
        MakeAddress(a, 100 + i);
        ASSERT_GE(ApAddWdsPartner(ctx, a, true, false, false), 2);
    }
    EXPECT_EQ(Query(OID_PRIV_AP_WDS_LIST, 200), NDIS_STATUS_BUFFER_TOO_SHORT);
    // The answer is a header of 16 bytes and 8 per entry: 16 + 8 * 32 = 272 and 16 + 8 * 33 = 280.
    // With 272 the read-out stops after 32 of the 33 entries and reports the count it wrote, still
    // as a success.
    ASSERT_EQ(Query(OID_PRIV_AP_WDS_LIST, 272), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(written, 272u);
    EXPECT_EQ(Word(out.data() + 12), 32u);
    ASSERT_EQ(Query(OID_PRIV_AP_WDS_LIST, 300), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(written, 280u);
    EXPECT_EQ(Word(out.data() + 12), 33u);
    EXPECT_EQ(out[280], 0xEE);   // untouched beyond the answer
}

TEST_F(ApOidTest, RestartRunsTheBssSequence)
{
    ASSERT_EQ(Set(OID_PRIV_AP_RESTART, {0, 0, 0, 0}), DRV_SUCCESS);
    std::vector<uint16_t> codes;
    for (const auto& c : w.commands) {
        codes.push_back(c.code);
    }
    // ElementsAre fixes the number of commands and their order, so an added, lost or moved command
    // fails the test. FwCmdBssEnable comes both first and last.
    EXPECT_THAT(codes, ElementsAre(FwCmdBssEnable, FwCmdBssParams, FwCmdBroadcastSsid, 0x1110, FwCmdBssEnable));
}

} // namespace

/*
 * Checks how stored keywords become the access point's running configuration. A test edits kw,
 * calls Apply and reads the outcome from c, the first BSS configuration, or from ctx. Context and
 * keywords live for a whole test, so a later Apply works on what earlier ones left. Where settings
 * go on to the firmware or the LEDs, the recorded commands and the context's ledCalls are compared
 * instead.
 */
#include "apconfig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "apdata.h"
#include "apfixture.h"

namespace {

using ::testing::ElementsAre;

// Stored blobs: IV 01 02 03, key index 0, then the key under
// RC4(IV || "QRB47") (computed apart from the driver's RC4).
ApStoredBlob Blob(const std::string& hex)
{
    ApStoredBlob b{};
    const uint8_t head[4] = {1, 2, 3, 0};
    std::memcpy(b.bytes, head, 4);
    for (size_t i = 0; i < hex.size() / 2; ++i) {
        b.bytes[4 + i] = static_cast<uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    }
    // The length counts the four head bytes too: ten hex digits are five key bytes, giving 9.
    b.length = static_cast<uint16_t>(4 + hex.size() / 2);
    return b;
}
// All three share one IV and secret, hence one key stream: its first byte FC turns 'A' (41) into
// BD, '0' (30) into CC and 'a' (61) into 9D. A new vector needs the same stream.
const char kWep40[] = "bdf7a89a99";                    // "ABCDE"
const char kWep104[] = "cc84d9ede8cf0929c1cc1c03af";   // "0123456789abc"
const char kPass[] = "9dbae1dd4a780bfe35f924f05db0bd2608d65e";  // "a secret passphrase"

class ApConfigTest : public ::testing::Test {
protected:
    void Apply() { ApApplyConfiguration(ctx, kw); }
    // Has to stay ahead of ctx and c, which are initialised from it: members are built in
    // declaration order.
    ApTestWorld w;
    ApContext* ctx = w.ctx.get();
    ApKeywords kw;
    ApBssConfig& c = w.ctx->configs[0];
};

TEST_F(ApConfigTest, SsidFallsBackToDefaultWhenInvalid)
{
    struct Row {
        const char* name;
        std::string ssid;
        std::string expect;
    } rows[] = {
        {"valid", "ZvxNet", "ZvxNet"},
        {"empty", "", "default"},
        {"control character first", "\x01net", "default"},
        {"high byte first", "\xC3net", "default"},
        {"32 bytes", std::string(32, 'x'), std::string(32, 'x')},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Only the length ends the name; bytes of an earlier, longer row stay behind it in the
        // field.
        kw.AP_SSIDLength = static_cast<uint32_t>(r.ssid.size());
        std::memcpy(kw.AP_SSID, r.ssid.data(), r.ssid.size());
        Apply();
        EXPECT_EQ(std::string(reinterpret_cast<char*>(c.ssid), c.ssidLength), r.expect);
        EXPECT_EQ(c.active, 1u);
    }
    kw.AP_SSIDLength = 40;  // longer than the field: invalid
    Apply();
    EXPECT_EQ(c.ssidLength, 7u);
}

TEST_F(ApConfigTest, StoredWepKeysAreUnscrambledOnlyAtTheirLengths)
{
    kw.AP_WepKey[0] = Blob(kWep40);
    kw.AP_WepKey[1] = Blob(kWep104);
    // The accepted lengths are 4 + 5 = 9 and 4 + 13 = 17. One byte more leaves the slot empty
    // instead of being cut to 13.
    kw.AP_WepKey[2] = Blob(std::string(kWep104) + "00");  // 18 bytes
    kw.AP_TxWEPKey = 1;
    Apply();
    EXPECT_EQ(c.wep[0].length, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.wep[0].key), 5), "ABCDE");
    EXPECT_EQ(c.wep[1].length, 13u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.wep[1].key), 13), "0123456789abc");
    EXPECT_EQ(c.wep[2].length, 0u);
    EXPECT_EQ(c.wep[3].length, 0u);
    EXPECT_EQ(c.txKeyIndex, 1u);
}

TEST_F(ApConfigTest, SecretIsASettingWithTheSameDefault)
{
    // No secret is set before the first Apply, so this part passes only if fresh keywords already
    // carry the default.
    kw.AP_PSKPassword = Blob(kPass);
    Apply();
    EXPECT_EQ(c.pskLength, 19u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.psk), c.pskLength), "a secret passphrase");
    EXPECT_EQ(c.psk[19], 0);

    // Another secret unscrambles the same blob to something else.
    std::memcpy(kw.storedKeySecret, "XYZ12", 5);
    // RC4 carries no integrity check, so a wrong secret yields other bytes and not an error.
    Apply();
    EXPECT_NE(std::string(reinterpret_cast<char*>(c.psk), c.pskLength), "a secret passphrase");

    // A blob outside 8..63 bytes leaves the key empty.
    std::memcpy(kw.storedKeySecret, "QRB47", 5);
    // Four head bytes and two key bytes make 6. The right secret is back in place, so only the
    // length can empty the key.
    kw.AP_PSKPassword = Blob("1122");
    Apply();
    EXPECT_EQ(c.pskLength, 0u);
    EXPECT_EQ(c.psk[0], 0);
}

// The word is matched as a whole, not bit by bit: 0x8000000 shares its bit with the accepted
// 0x8000008 and still gives 0. The refused words come after accepted ones, so a value left from
// the previous row would show.
TEST_F(ApConfigTest, RsnWordOutsideTheAllowedListMeansNoWpa)
{
    struct Row {
        uint32_t word;
        uint32_t expect;
    } rows[] = {{0x8080008, 0x8080008}, {0x8000008, 0x8000008}, {0x40004, 0x40004}, {0x10008, 0}, {0x8000000, 0}};
    for (const Row& r : rows) {
        kw.AP_RSNConfig = r.word;
        Apply();
        EXPECT_EQ(c.rsn, r.expect) << std::hex << r.word;
    }
}

TEST_F(ApConfigTest, ApplyingAgainLeavesTheTimerListWhole)
{
    kw.AP_RSNConfig = 0x8000008;
    kw.AP_GroupKeyUpdateInterval = 30;
    Apply();
    // Static because a lambda without captures is needed for the callback pointer; set to 0
    // separately so that a repeated run in one process starts afresh.
    static int fired = 0;
    fired = 0;
    ApTimer other{};
    ApTimerStart(ctx, &other, 1, [](ApContext*, void*) { ++fired; }, nullptr, 3);
    ApInitGroupKeys(ctx);   // the rekey timer goes in front of it
    ASSERT_TRUE(ApTimerIsRunning(&c.group.rekeyTimer));
    // The running rekey timer is embedded in the configuration being rewritten. It has to be
    // unlinked first; wiping its link while it heads the list would cut off the timer behind it,
    // which must still fire on the third tick.
    Apply();
    for (int i = 0; i < 3; ++i) {
        ApTimerTick(ctx);
    }
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(ApTimerIsRunning(&c.group.rekeyTimer));
    EXPECT_EQ(ctx->timers.head, nullptr);
}

// The authentication type matters only while encryption is 0: type 2 gives 0xC1 there, but 0 with
// encryption 1. An unknown type such as 3 also gives 0.
TEST_F(ApConfigTest, AuthenticationByteFollowsEncryptionAndAuthType)
{
    struct Row {
        uint32_t encryption, authType;
        uint8_t expect;
    } rows[] = {{0, 0, 0x01}, {0, 1, 0x81}, {0, 2, 0xC1}, {0, 3, 0}, {1, 0, 0}, {1, 2, 0}};
    for (const Row& r : rows) {
        kw.AP_EncryptionKey = r.encryption;
        kw.AP_AuthType = r.authType;
        Apply();
        EXPECT_EQ(c.auth, r.expect) << r.encryption << "/" << r.authType;
    }
}

TEST_F(ApConfigTest, RatesAndRateIndex)
{
    // Rates count in units of 500 kbit/s, so 22 is 11 Mbit/s and 108 is 54 Mbit/s. A value that is
    // no rate, such as 7, falls back to index 10.
    EXPECT_EQ(ApRateToIndex(22), 3);
    EXPECT_EQ(ApRateToIndex(108), 12);
    EXPECT_EQ(ApRateToIndex(7), 10);
    kw.AP_DataRate = 255;
    Apply();
    EXPECT_EQ(ctx->bss.rateIndex, 12);
    kw.AP_DataRate = 22;
    Apply();
    EXPECT_EQ(ctx->bss.rateIndex, 3);
    // The default list: 1, 2, 5.5, 11 basic; 6 to 54 supported.
    EXPECT_THAT(ctx->bss.basicRates, ElementsAre(2, 4, 11, 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    // Positions here differ from ApRateToIndex: 108 is at 11 in this list but has rate index 12.
    // Four basic and eight further rates fill 0 to 11, so entry 12 is the zero end.
    EXPECT_EQ(ctx->bss.frameRates[4], 12);
    EXPECT_EQ(ctx->bss.frameRates[11], 108);
    EXPECT_EQ(ctx->bss.frameRates[12], 0);
    EXPECT_EQ(ctx->bss.supportedFlags[0], 0x01);  // basic bit taken off
}

TEST_F(ApConfigTest, DataRateAndModeReachTheFirmware)
{
    kw.AP_DataRate = 22;
    kw.AP_Mode = 0;
    Apply();
    ApApplyDataRate(ctx);
    EXPECT_EQ(ctx->bss.fixedRate, 1);
    // Written straight into the context, without Apply; 255 stands for no fixed rate.
    ctx->bss.dataRate = 255;
    ApApplyDataRate(ctx);
    EXPECT_EQ(ctx->bss.fixedRate, 0);
    ApApplyMode(ctx);
    ctx->bss.wirelessMode = 2;
    ApApplyMode(ctx);
    // One command per call and none from Apply: 0 and 1 come from the rate calls, 2 and 3 from the
    // mode calls.
    ASSERT_EQ(w.commands.size(), 4u);
    EXPECT_EQ(w.commands[0].code, 0x0110);
    EXPECT_EQ(w.commands[0].payload.size(), 46u);
    EXPECT_EQ(w.commands[0].payload[0], 0x01);  // 1 Mbit/s supported (basic bit taken off)
    EXPECT_EQ(w.commands[2].code, 0x0114);
    EXPECT_EQ(w.commands[2].payload[2], 0);
    EXPECT_EQ(w.commands[3].payload[2], 1);
}

TEST_F(ApConfigTest, WdsListOfTwoHundredFiftyFiveDisablesWds)
{
    kw.AP_WDSMode = 1;
    kw.AP_WDSAttrMode = 1;
    kw.AP_WDSListNum = 2;
    kw.AP_WDSListLength = 12;
    std::memset(kw.AP_WDSList, 0xFF, 6);
    MakeAddress(kw.AP_WDSList + 6, 4);
    Apply();
    EXPECT_EQ(ctx->wdsMode, 1);
    EXPECT_EQ(ctx->wdsLinkCount, 2);
    EXPECT_EQ(ctx->wdsLinks[0][6], 0);  // broadcast entry is not valid
    EXPECT_EQ(ctx->wdsLinks[1][6], 1);
    EXPECT_EQ(ctx->wdsTrafficMap, 255);

    // 255 acts as a switch and not as a count, whereas 30 is merely cut to the 12 / 6 = 2 stored
    // addresses.
    kw.AP_WDSListNum = 255;
    Apply();
    EXPECT_EQ(ctx->wdsMode, 0);
    EXPECT_EQ(ctx->wdsLinkCount, 0);

    kw.AP_WDSListNum = 30;  // more than the stored list holds
    Apply();
    EXPECT_EQ(ctx->wdsLinkCount, 2);
}

TEST_F(ApConfigTest, TrafficLedFollowsTheBytesOfTheLastSecond)
{
    // Distinct words show which entry was used: 0x103 can only be Led[3].
    for (int i = 0; i < 10; ++i) {
        kw.Led[i] = 0x100 + i;
    }
    Apply();
    struct Row {
        uint64_t bytes;
        // The upper limit is inclusive: 1572864 bytes still select entry 3, one more selects entry
        // 4. The second LED takes the entry five places on.
        uint32_t led0;
    } rows[] = {{0, 0x100}, {1000, 0x102}, {524288, 0x103}, {1572864, 0x103}, {1572865, 0x104}};
    for (const Row& r : rows) {
        ApUpdateTrafficLed(ctx, r.bytes);
        EXPECT_EQ(ctx->ledCalls[0], r.led0) << r.bytes;
        EXPECT_EQ(ctx->ledCalls[1], r.led0 + 5) << r.bytes;
    }
    kw.LEDOffAfterRadioOff = 1;
    Apply();
    ApSetLedState(ctx, 12);
    EXPECT_EQ(ctx->ledCalls[0], 0x101u);  // off values whatever the state
}

TEST_F(ApConfigTest, FilterListIsBoundedByWhatWasStored)
{
    kw.AP_FilterMode = 1;
    kw.AP_FilterListNum = 200;
    kw.AP_FilterListLength = 18;
    Apply();
    EXPECT_EQ(ctx->filterCount, 3);
    // 384 bytes hold 384 / 6 = 64 addresses, as 18 hold 3; the requested 200 never decides the
    // count.
    kw.AP_FilterListLength = 384;
    Apply();
    EXPECT_EQ(ctx->filterCount, 64);
}

}  // namespace

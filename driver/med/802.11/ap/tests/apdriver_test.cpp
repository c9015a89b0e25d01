// The access point as the driver builds it: MpInitialize on a simulated
// adapter with OpMode 1, the firmware model receiving the host commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "apbss.h"
#include "apdot11.h"
#include "device.h"
#include "fwdownload.h"
#include "ksched.h"
#include "miniport.h"
#include "rig.h"

namespace {

using ::testing::ElementsAre;
using zvk::Scheduler;

// Gives each test a freshly reset simulated kernel with the driver loaded. Tests set up a rig with
// Configure, adjust single settings, then call Initialize, since the settings are read there. Most
// keep the rig in an inner block so that it is destroyed before the pool counters are checked for
// leftovers.
class ApDriverTest : public ::testing::Test {
protected:
    ApDriverTest()
    {
        // Time is simulated and counted in microseconds: RunFor(100'000) is one 100 ms tick, with
        // no real waiting.
        Scheduler::Get().Reset(zvk::SchedMode::Virtual);
        zvk::NdisHost::Get().Reset();
        zvk::PoolResetCounters();
        zvk::SetUsbdVersion(0x600, 0x200);
        FwSetImage(nullptr, 0);
        WlanLayerSetConstructors(nullptr, ApCreate);
        static DRIVER_OBJECT driver{"zvxw05"};
        static char16_t path[] = u"\\Registry\\Machine\\Services\\zvxw05";
        // UNICODE_STRING lengths are in bytes: the first leaves out the two-byte terminator, the
        // second includes it. The static storage keeps the path alive after the constructor
        // returns.
        static UNICODE_STRING registry{sizeof(path) - 2, sizeof(path), path};
        DriverEntry(&driver, &registry);
    }
    ~ApDriverTest() override
    {
        Scheduler::Get().Reset(zvk::SchedMode::Virtual);
        // The constructor table outlives the fixture, so ApCreate is withdrawn for whatever test
        // runs next in this process.
        WlanLayerSetConstructors(nullptr, nullptr);
    }

    static void Configure(zvsim::AdapterRig& rig)
    {
        // Base settings shared by the tests; a value set again afterwards replaces the one given
        // here.
        rig.config.SetDword("OpMode", 1);
        rig.config.SetString("AP_SSID", "ZvxNet");
        rig.config.SetDword("AP_Channel", 6);
        rig.config.SetDword("AP_RSNConfig", 0x8000008);
    }

    // Goes through the adapter context, so call it only between a successful Initialize and Halt.
    // The same holds for Ap.
    static DevObject* DevOf(zvsim::AdapterRig& rig)
    {
        return static_cast<MpAdapter*>(rig.block.adapterContext)->links->dev;
    }

    static ApContext* Ap(zvsim::AdapterRig& rig)
    {
        auto* a = static_cast<MpAdapter*>(rig.block.adapterContext);
        return ApLayerOf(a->links->layer)->ap;
    }

    // The records of one code, payload only.
    static std::vector<std::vector<uint8_t>> Payloads(const zvsim::AdapterRig& rig, uint16_t code)
    {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& c : rig.firmware.commands) {
            if (c.code == code) {
                // Drops the eight bytes ahead of the payload, so offsets in the tests count from
                // the payload's start. A record has to be at least that long.
                out.emplace_back(c.record.begin() + 8, c.record.end());
            }
        }
        return out;
    }
};

TEST_F(ApDriverTest, InitializeStartsTheBssWithTheRestartSequence)
{
    {
        zvsim::AdapterRig rig("ap");
        Configure(rig);
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(100'000);

        // After the device start: the BSS off, its parameters, the SSID
        // broadcast setting, the BSS on.
        std::vector<uint16_t> codes = rig.firmware.CommandCodes();
        // Other commands may lie between these, so only the relative order of the three codes is
        // compared.
        std::vector<uint16_t> bss;
        std::copy_if(codes.begin(), codes.end(), std::back_inserter(bss), [](uint16_t c) {
            return c == 0x1100 || c == 0x1101 || c == 0x0050;
        });
        EXPECT_THAT(bss, ElementsAre(0x1100, 0x1101, 0x0050, 0x1100));
        auto first1100 = std::find(codes.begin(), codes.end(), 0x1100);
        // The search stops at the first 0x1100 and returns that position when nothing is found, so
        // inequality means 0x0800 came earlier.
        EXPECT_NE(std::find(codes.begin(), first1100, 0x0800), first1100);  // after the device start

        auto enable = Payloads(rig, 0x1100);
        ASSERT_EQ(enable.size(), 2u);
        EXPECT_EQ(enable[0][0], 0);
        EXPECT_EQ(enable[1][0], 1);
        auto params = Payloads(rig, 0x1101);
        ASSERT_EQ(params.size(), 1u);
        ASSERT_EQ(params[0].size(), ApBssParamsSize);
        const std::vector<uint8_t>& b = params[0];
        EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "ZvxNet");
        // "ZvxNet" has six characters and the channel is 6 as well, so this test alone can't tell
        // bytes 36 and 46 apart. The tests with channels 1 and 11 pin byte 46 as the channel.
        EXPECT_EQ(b[36], 6);
        EXPECT_EQ(b[46], 6);
        // Two bytes of element ID and length plus a 20-byte body, which is the size with one
        // pairwise cipher and one key management suite.
        EXPECT_EQ(b[83], 22);   // the RSN element
        EXPECT_EQ(b[84], 0x30);
        EXPECT_EQ(Payloads(rig, 0x0050)[0][0], 1);

        ApContext* ap = Ap(rig);
        EXPECT_EQ(0, std::memcmp(ap->bss.ownMac, rig.firmware.mac.data(), 6));
        EXPECT_EQ(0, std::memcmp(ap->bss.bssid, rig.firmware.mac.data(), 6));
        EXPECT_EQ(ap->history.records[0].code, ApEvtInitDone);
        // Privacy is announced because Configure sets an accepted RSN word.
        EXPECT_EQ(ap->bss.capability & ApCapPrivacy, ApCapPrivacy);

        EXPECT_EQ(ap->regionCode, rig.firmware.region);

        // The soft timers run on the adapter's 100 ms tick; the traffic LED
        // looks at the device's byte counters every second.
        uint32_t ticks = ap->timers.tickCount;
        // 600,000 bytes lie between the 524,288 and 1,572,864 of the LED test, which gives state
        // 10. The check also clears the counter, so the next second sees no traffic and the state
        // drops to 1.
        DevOf(rig)->bytesSent = 600'000;
        Scheduler::Get().RunFor(1'000'000);
        EXPECT_EQ(ap->timers.tickCount - ticks, 10u);
        EXPECT_EQ(ap->ledState, 10u);
        EXPECT_EQ(DevOf(rig)->bytesSent, 0u);
        Scheduler::Get().RunFor(1'000'000);
        EXPECT_EQ(ap->ledState, 1u);
        rig.Halt();
    }
    // Has to follow the inner block: the rig must be gone before the count can reach zero.
    EXPECT_EQ(zvk::PoolUsageTotal().blocks, 0) << zvk::PoolReport();
    EXPECT_EQ(zvk::ArmedObjectCount(), 0u);
}

TEST_F(ApDriverTest, AutomaticChannelScanRunsOnTheFirmwareRepliesBeforeTheBssStarts)
{
    {
        zvsim::AdapterRig rig("ap");
        Configure(rig);
        // Channel 0 asks for the automatic choice, replacing the 6 from Configure.
        rig.config.SetDword("AP_Channel", 0);
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(100'000);
        std::vector<uint16_t> codes = rig.firmware.CommandCodes();
        auto prepare = std::find(codes.begin(), codes.end(), 0x0107);
        auto bssid = std::find(codes.begin(), codes.end(), 0x0108);
        auto params = std::find(codes.begin(), codes.end(), 0x1101);
        // A missing code leaves its iterator at the end, where the order comparisons and the count
        // would mean nothing, hence the fatal checks first.
        ASSERT_NE(prepare, codes.end());
        ASSERT_NE(bssid, codes.end());
        ASSERT_NE(params, codes.end());
        EXPECT_LT(prepare, bssid);
        EXPECT_LT(bssid, params);
        // Counts only between the first 0x0107 and the first 0x0108, so the same code sent
        // elsewhere doesn't disturb the result.
        EXPECT_EQ(std::count(prepare, bssid, 0x010A), 11);
        EXPECT_EQ(Payloads(rig, 0x1101)[0][46], 1);  // nobody heard: channel 1
        EXPECT_EQ(Ap(rig)->bss.bssFlags & 2, 0u);
        rig.Halt();
    }
    EXPECT_EQ(zvk::PoolUsageTotal().blocks, 0) << zvk::PoolReport();
}

TEST_F(ApDriverTest, NeighbourListIsExportedAsTheControlDeviceReadsIt)
{
    {
        zvsim::AdapterRig rig("ap");
        Configure(rig);
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        auto* a = static_cast<MpAdapter*>(rig.block.adapterContext);
        ApContext* ap = Ap(rig);
        ASSERT_EQ(ApRequestChannelScan(ap, true), 2);
        // A neighbour on the access point's channel 6.
        std::vector<uint8_t> beacon(44, 0);
        beacon[2] = 0x80;
        const uint8_t bssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::memcpy(beacon.data() + 18, bssid, 6);
        beacon[42] = 0x11;  // ESS, privacy
        // Each element is ID, length, value: the SSID "next", the basic rates 1 and 2 Mbit/s
        // (0x82, 0x84), and the channel, 6.
        const uint8_t elements[] = {0, 4, 'n', 'e', 'x', 't', 1, 2, 0x82, 0x84, 3, 1, 6};
        beacon.insert(beacon.end(), std::begin(elements), std::end(elements));
        ApOnNeighbourBeacon(ap, beacon.data(), beacon.size());
        Scheduler::Get().RunFor(1'100'000);

        auto* source = static_cast<const BssExportSource*>(a->links->layer->ops->GetBssTable(a->links));
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(source->count, 1u);
        // Room for the 32-bit entry count and exactly one entry.
        std::vector<uint8_t> out(4 + BSS_EXPORT_ENTRY_SIZE);
        uint32_t written = 0;
        BssListExport(*source, out.data(), static_cast<uint32_t>(out.size()), &written);
        EXPECT_EQ(written, 4 + BSS_EXPORT_ENTRY_SIZE);
        EXPECT_EQ(DrvGet32(out.data()), 1u);
        // Offset 8 is four bytes of count plus four bytes into the entry.
        EXPECT_EQ(0, std::memcmp(out.data() + 8, bssid, 6));
        // The entry holds a frequency, not a channel number, so it is converted back before
        // comparing. It is read from the source table, without the leading count.
        EXPECT_EQ(BssChannelFromFrequency(DrvGet32(source->entries + 72)), 6u);
        rig.Halt();
    }
    EXPECT_EQ(zvk::PoolUsageTotal().blocks, 0) << zvk::PoolReport();
}

TEST_F(ApDriverTest, StoredKeysKeepTheirFormatAndTheSecretIsASetting)
{
    // "ABCDE" stored with IV 01 02 03 under the default secret and under
    // "XYZ12" (computed apart from the driver).
    struct Row {
        const char* name;
        const char* secret;  // null: not set
        std::vector<uint8_t> blob;
    } rows[] = {
        {"default secret", nullptr, {1, 2, 3, 0, 0xbd, 0xf7, 0xa8, 0x9a, 0x99}},
        {"configured secret", "XYZ12", {1, 2, 3, 0, 0x08, 0x3c, 0xbe, 0x52, 0xed}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        zvsim::AdapterRig rig("ap");
        Configure(rig);
        rig.config.SetDword("AP_EncryptionKey", 0);
        rig.config.SetDword("AP_AuthType", 0);
        // Setting names count from 1 and the configuration from 0, so AP_WepKey1 arrives in
        // wep[0].
        rig.config.SetBinary("AP_WepKey1", r.blob);
        // For the first row the setting is left out altogether, so the driver's own default has to
        // fit the blob.
        if (r.secret != nullptr) {
            rig.config.SetString("AP_StoredKeySecret", r.secret);
        }
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        const ApBssConfig& c = Ap(rig)->configs[0];
        EXPECT_EQ(c.wep[0].length, 5u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.wep[0].key), 5), "ABCDE");
        EXPECT_EQ(c.auth, ApAuthOpen);
        rig.Halt();
    }
}

TEST_F(ApDriverTest, TwoAccessPointsEachResetTheirOwnBss)
{
    {
        zvsim::AdapterRig one("ap1");
        zvsim::AdapterRig two("ap2");
        Configure(one);
        Configure(two);
        two.config.SetDword("AP_Channel", 11);
        two.firmware.mac = {{0x02, 0, 0, 0, 0, 0xBB}};
        ASSERT_EQ(one.Initialize(), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(two.Initialize(), NDIS_STATUS_SUCCESS);
        // Both adapters are initialised before simulated time moves on, so their start-up work is
        // pending together. Reset state shared between them would show as a missing flag or the
        // wrong channel below.
        Scheduler::Get().RunFor(100'000);
        EXPECT_EQ(Ap(one)->syncResetDone, 1);
        EXPECT_EQ(Ap(two)->syncResetDone, 1);
        EXPECT_EQ(Payloads(one, 0x1101)[0][46], 6);
        EXPECT_EQ(Payloads(two, 0x1101)[0][46], 11);
        one.Halt();
        two.Halt();
    }
    EXPECT_EQ(zvk::PoolUsageTotal().blocks, 0) << zvk::PoolReport();
}

// Calls the conversion directly, with no rig or driver behind it.
TEST(ApKeywordsTest, SettingsOfTheRegistryReaderBecomeTheKeywords)
{
    auto s = std::make_unique<RegSettings>();
    s->AP_SSID.length = 4;
    std::memcpy(s->AP_SSID.bytes, "home", 4);
    s->AP_Channel = 3;
    s->AP_RSNConfig = 0x8000008;
    s->AP_PSKPassword.length = 70;  // longer than the field holds: bounded
    // Four head bytes and a five-byte key; the mark in byte 8, the last one, shows that the blob
    // is copied to its end.
    s->AP_WepKey[1].length = 9;
    s->AP_WepKey[1].bytes[8] = 0x5A;
    // Each word carries its own index, so the results below reveal where they came from.
    for (uint32_t i = 0; i < REG_LED_WORDS; ++i) {
        s->Led[i] = 0x100 + i;
    }
    const uint8_t address[6] = {2, 3, 4, 5, 6, 7};
    ApKeywords kw;
    ApKeywordsFromSettings(*s, address, &kw);
    EXPECT_EQ(kw.AP_SSIDLength, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(kw.AP_SSID), 4), "home");
    EXPECT_EQ(kw.AP_Channel, 3u);
    EXPECT_EQ(kw.AP_RSNConfig, 0x8000008u);
    EXPECT_EQ(kw.AP_PSKPassword.length, 63u);
    EXPECT_EQ(kw.AP_WepKey[1].length, 9u);
    EXPECT_EQ(kw.AP_WepKey[1].bytes[8], 0x5A);
    // The order is a mapping and not a straight copy: entry 2 comes from word 10 (0x10A), entry 5
    // from word 12, and the radio-off value from word 24 (0x118).
    EXPECT_THAT(kw.Led, ElementsAre(0x100, 0x101, 0x10A, 0x108, 0x106, 0x10C, 0x10D, 0x116, 0x114, 0x112));
    EXPECT_EQ(kw.LEDOffAfterRadioOff, 0x118u);
    EXPECT_EQ(0, std::memcmp(kw.networkAddress, address, 6));
    // No secret was put into the settings, so the default must survive the conversion.
    EXPECT_EQ(0, std::memcmp(kw.storedKeySecret, "QRB47", 5));
}

}  // namespace

// The station role on the driver foundation and the simulated adapter:
// built by the miniport for a station "OpMode", configured from the
// registry and the hardware specification, scanning through the host
// commands, and leaving nothing behind at halt.
#include <gtest/gtest.h>

#include <cstring>

#include "ctl.h"
#include "fwdownload.h"
#include "hostcmd.h"
#include "khost.h"
#include "miniport.h"
#include "oid.h"
#include "rig.h"
#include "stabss.h"
#include "stalayer.h"
#include "stamac.h"
#include "stamactimer.h"
#include "stamlme.h"
#include "stadriver.h"
#include "stascan.h"

namespace {

using zvk::Scheduler;
using zvsim::AdapterRig;

// Each test builds its rig in an inner scope or loop body and calls ExpectClean after that scope
// ends, so the counts are taken once the rig's destructor has run, while driver_ still exists.
// Keep that nesting in new tests: called with the rig still alive, the check would also count what
// the rig itself holds.
class StationLayer : public ::testing::Test {
protected:
    static Dot11Common* Layer(AdapterRig& rig) { return sta::test::LayerOf(rig); }
    sta::test::StationDriver driver_;

    // Checks three global counters: pool blocks, live IRPs and armed objects. They are not tied to
    // one rig, so something left by an earlier pass of a loop still shows up here. The pool report
    // is printed on failure to show what remains.
    static void ExpectClean()
    {
        EXPECT_EQ(zvk::PoolUsageTotal().blocks, 0u) << zvk::PoolReport();
        EXPECT_EQ(zvk::LiveIrpCount(), 0);
        EXPECT_EQ(zvk::ArmedObjectCount(), 0u);
    }
};

// Builds a beacon as the device delivers it: a 2-byte prefix, a 30-byte header with room for a
// fourth address (left zero), then the fixed fields and elements. The frame control is therefore
// at 2, the addresses at 6, 12 and 18, the body at 32, the beacon interval at 40, the capability
// at 42 and the first element at 44.
std::vector<uint8_t> Beacon(uint8_t last, const std::string& ssid, uint8_t channel)
{
    std::vector<uint8_t> f(44, 0);
    f[2] = 0x80;
    std::memset(&f[6], 0xFF, 6);
    const uint8_t bssid[6] = {0x02, 0x5A, 0, 0, 0, last};
    std::memcpy(&f[12], bssid, 6);
    std::memcpy(&f[18], bssid, 6);
    f[40] = 100;
    f[42] = 0x01;
    f.push_back(0);
    f.push_back(static_cast<uint8_t>(ssid.size()));
    f.insert(f.end(), ssid.begin(), ssid.end());
    // Supported rates (element 1, four bytes) and the DS parameter set (element 3, one byte),
    // which carries the channel in the frame itself.
    f.insert(f.end(), {1, 4, 0x82, 0x84, 0x8B, 0x96, 3, 1, channel});
    // The length can be written only after the last element is in. It counts the whole buffer,
    // prefix included: for "office" it is 44 + 2 + 6 + 9 = 61. One byte is enough, as a 32-byte
    // SSID gives 87.
    f[0] = static_cast<uint8_t>(f.size());
    return f;
}

TEST_F(StationLayer, OpModeOtherThanOneBuildsTheStationWithTheDevicesRegion)
{
    // -1 stands for a registry without the value, so the default is tested along with 0 and 2.
    // Each pass gets a rig of its own.
    for (int opMode : {-1, 0, 2}) {
        {
            AdapterRig rig;
            if (opMode >= 0) rig.config.SetDword("OpMode", static_cast<uint32_t>(opMode));
            // The model's region has to be in place before Initialize, since the channel plan
            // checked below is built from it during start-up.
            rig.firmware.region = 0x30;
            ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS) << opMode;
            Scheduler::Get().RunFor(100'000);
            sta::StaContext* s = StaOf(Layer(rig));
            ASSERT_NE(s, nullptr) << opMode;
            EXPECT_EQ(s->plan.regionCode, 0x30);
            // The list is zero-based and holds the 2.4 GHz channels first: index 12 is channel 13,
            // and index 13 is already the first 5 GHz channel.
            EXPECT_EQ(s->channelList[12].channel, 13);
            EXPECT_EQ(s->channelList[13].channel, 36);
            EXPECT_EQ(std::memcmp(s->ownAddress, rig.firmware.mac.data(), 6), 0);
            EXPECT_EQ(s->connState, 0);
            EXPECT_EQ(s->lastLedState, 1) << "started with the power-on LED";
            rig.Halt();
        }
        ExpectClean();
    }
}

TEST_F(StationLayer, ARegionFromTheRegistryWinsOverTheDevices)
{
    {
        AdapterRig rig;
        rig.config.SetDword("RegionCode", 0xF4);
        rig.config.SetDword("NetworkMode", 0);
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(100'000);
        sta::StaContext* s = StaOf(Layer(rig));
        ASSERT_NE(s, nullptr);
        // The source field tells a configured plan from one taken from the device, which the
        // channel list alone could not prove.
        EXPECT_EQ(s->plan.source, sta::kPlanConfigured);
        EXPECT_EQ(s->regionInUse, 0xF4u);
        // This region has 11 channels at 2.4 GHz, at indexes 0 to 10, so channel 36 follows at
        // index 11 and not at 13 as in the test before.
        EXPECT_EQ(s->channelList[11].channel, 36);
        EXPECT_EQ(s->connState, 8) << "ad hoc mode starts in state 8";
        rig.Halt();
    }
    ExpectClean();
}

TEST_F(StationLayer, AScanGoesThroughTheHostCommandsAndFillsTheTable)
{
    {
        AdapterRig rig;
        rig.firmware.capabilities = 0x20000005; // 2.4 GHz and the 5 GHz band of channels 36..165
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(100'000);
        Dot11Common* layer = Layer(rig);
        sta::StaContext* s = StaOf(layer);
        ASSERT_NE(s, nullptr);
        // Start-up sends commands and possibly frames too. Remembering both counts lets the loops
        // below look at what was added after this point.
        const size_t before = rig.firmware.commands.size();
        const size_t framesBefore = rig.firmware.txFrames.size();
        // A utility's scan for one SSID, then a second request while it runs.
        std::vector<uint8_t> office(36, 0);
        // The request is a 4-byte little-endian length followed by a 32-byte SSID field, 36 bytes
        // together; a length of 6 needs just the low byte.
        office[0] = 6;
        std::memcpy(&office[4], "office", 6);
        EXPECT_EQ(rig.Set(OID_PRIV_SCAN_SSID, office).status, NDIS_STATUS_SUCCESS);
        EXPECT_NE(s->scanStep, sta::kScanIdle);
        // This is a copy, not a pointer, because a second scan that was wrongly let in would
        // overwrite the buffer being compared.
        const std::string target(reinterpret_cast<const char*>(s->scanSsid));
        // The second request still reports success although it starts nothing; the unchanged SSID
        // here and the single 0x0107/0x0108 pair below show that it was dropped.
        EXPECT_EQ(rig.Set(OID_802_11_BSSID_LIST_SCAN, {}).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->scanSsid)), target) << "one scan at a time";
        Scheduler::Get().RunFor(300'000);
        zvsim::Firmware::RxFrame rx;
        rx.channel = 6;
        rx.noise = 5;
        rx.signal = 51; // -50 dBm
        rx.data = Beacon(7, "office", 6);
        // The beacon has to arrive while the scan is running. It is delivered 300'000 scheduler
        // units after the request, and the run that follows lets the remaining channels finish.
        rig.firmware.SendRx({rx});
        Scheduler::Get().RunFor(4'000'000);
        EXPECT_EQ(s->scanStep, sta::kScanIdle);

        std::vector<uint16_t> codes;
        std::vector<uint8_t> channels;
        for (size_t i = before; i < rig.firmware.commands.size(); ++i) {
            const auto& c = rig.firmware.commands[i];
            if (c.code == 0x0107 || c.code == 0x0108) codes.push_back(c.code);
            // In the channel command, byte 10 of the record is the channel number; the flags
            // follow from byte 11, as the 40 MHz test reads them.
            if (c.code == 0x010A) channels.push_back(c.record[10]);
        }
        EXPECT_EQ(codes, (std::vector<uint16_t>{0x0107, 0x0108}));
        std::vector<uint8_t> expected;
        for (int ch = 1; ch <= 13; ++ch) expected.push_back(static_cast<uint8_t>(ch));
        for (int ch : {36, 40, 44, 48, 52, 56, 60, 64, 149, 153, 157, 161, 165}) expected.push_back(static_cast<uint8_t>(ch));
        // The plan gives 13 + 8 + 5 = 26 channels. The comparison is exact, so a channel tuned
        // twice, out of order, or by a further 0x010A after the scan would fail it.
        EXPECT_EQ(channels, expected);

        size_t probes = 0;
        for (size_t i = framesBefore; i < rig.firmware.txFrames.size(); ++i) {
            const auto& f = rig.firmware.txFrames[i];
            // The size is tested first because the SSID is read up to byte 39. 0x40 at offset 2 is
            // the frame control of a probe request, so other management frames are passed over.
            if (f.data.size() < 40 || f.data[2] != 0x40) continue;
            ++probes;
            EXPECT_EQ(f.queue, 1);
            // The SSID text starts at 34: 2 bytes of prefix, 30 of header, then the element's id
            // and length.
            EXPECT_EQ(std::string(f.data.begin() + 34, f.data.begin() + 40), "office");
            EXPECT_EQ(std::memcmp(&f.data[12], rig.firmware.mac.data(), 6), 0);
        }
        // That is 4 * 19 = 76 probe requests. The other 7 of the 26 tuned channels are visited
        // without sending.
        EXPECT_EQ(probes, 4u * (11 + 4 + 4)) << "four on each channel that allows probing";

        ASSERT_EQ(s->snapshot.count, 1u);
        EXPECT_EQ(s->snapshot.records[0].rssi, -50);
        EXPECT_EQ(sta::ChannelFromFrequency(s->snapshot.records[0].configuration.dsConfig), 6);
        // The control device's export reads the snapshot through the table slot.
        auto* source = static_cast<const BssExportSource*>(Layer(rig)->ops->GetBssTable(Layer(rig)->links));
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->count, 1u);
        // There is room for two entries although one is expected, so the written size shows what
        // the export produced and not where the buffer ended.
        std::vector<uint8_t> out(4 + 2 * BSS_EXPORT_ENTRY_SIZE);
        uint32_t written = 0;
        BssListExport(*source, out.data(), static_cast<uint32_t>(out.size()), &written);
        EXPECT_EQ(written, 4 + BSS_EXPORT_ENTRY_SIZE);
        EXPECT_EQ(out[4 + 116], 6) << "channel";
        // The address contains zero bytes, so it is compared by length with memcmp and not as a
        // string.
        EXPECT_EQ(std::memcmp(&out[4 + 4], "\x02\x5A\0\0\0\x07", 6), 0);
        rig.Halt();
    }
    ExpectClean();
}

// A station set to 40 MHz tunes every scan channel 20 MHz wide (the scan
// hops across channels whose neighbours it has not checked), and so does a
// join to a network without HT; outside those the width and the extension
// offset in use reach the channel command.
TEST_F(StationLayer, ScansAndJoinsWithoutHtTuneTwentyMegahertzWide)
{
    {
        AdapterRig rig;
        rig.config.SetDword("ChannelWidth", 1);     // 40 MHz
        rig.config.SetDword("ExtChannelOffset", 1); // above
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(100'000);
        Dot11Common* layer = Layer(rig);
        sta::StaContext* s = StaOf(layer);
        ASSERT_NE(s, nullptr);
        // The tests below mean something only if 40 MHz was really taken into use; 4 is the width
        // code that also appears in kForty.
        ASSERT_EQ(layer->ht.widthInUse, 4);
        // The mask covers bits 6 to 12: the width code from bit 6 and the extension offset in bits
        // 11 and 12. Twenty is 2 << 6 = 0x80; forty with the extension above is 0x100 + 0x800 =
        // 0x900. Comparing with kTwenty therefore also demands that no extension offset is sent.
        constexpr uint32_t kWidthBits = 0x1FC0, kTwenty = 2u << 6, kForty = (4u << 6) | (1u << 11);
        auto channelFlagsSince = [&](size_t from) {
            std::vector<uint32_t> flags;
            for (size_t i = from; i < rig.firmware.commands.size(); ++i) {
                const auto& c = rig.firmware.commands[i];
                if (c.code == 0x010A) flags.push_back(DrvGet32(&c.record[11]) & (kWidthBits | 0x1800));
            }
            return flags;
        };

        size_t before = rig.firmware.commands.size();
        EXPECT_EQ(rig.Set(OID_802_11_BSSID_LIST_SCAN, {}).status, NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(6'000'000);
        ASSERT_EQ(s->scanStep, sta::kScanIdle);
        auto scanFlags = channelFlagsSince(before);
        // Without this, an empty list would let the loop after it pass without checking a single
        // command.
        ASSERT_FALSE(scanFlags.empty());
        for (uint32_t f : scanFlags) EXPECT_EQ(f, kTwenty);

        before = rig.firmware.commands.size();
        FwSetChannel(layer->links->dev, nullptr, 6, 0);
        Scheduler::Get().RunFor(100'000);
        EXPECT_EQ(channelFlagsSince(before), std::vector<uint32_t>{kForty}) << "no scan, no join: 40 MHz";

        // A join being set up to a network whose entry carries no HT.
        sta::BssEntry legacy{};
        // The slot and its entry are made up by hand and live on this stack. They carry just
        // enough for the width decision: no HT in the entry, and a join that is preparing its
        // channel.
        sta::BssSlot slot{};
        slot.entry = &legacy;
        s->currentSlot = &slot;
        s->channelPrepared = 1;
        before = rig.firmware.commands.size();
        FwSetChannel(layer->links->dev, nullptr, 6, 0);
        Scheduler::Get().RunFor(100'000);
        EXPECT_EQ(channelFlagsSince(before), std::vector<uint32_t>{kTwenty});
        // The two conditions are now changed one at a time. Twenty is forced with channelPrepared
        // 1 and htKind 0; it is not forced with 1 and 1, nor with 0 and 0.
        legacy.htKind = 1;
        EXPECT_FALSE(sta::StaForce20MHz(s)) << "an HT network may be joined 40 MHz wide";
        s->channelPrepared = 0;
        legacy.htKind = 0;
        EXPECT_FALSE(sta::StaForce20MHz(s)) << "once the join has tuned, the width in use holds";
        // The pointer leads to locals of this test, so it is taken back before Halt tears the
        // station down.
        s->currentSlot = nullptr;
        rig.Halt();
    }
    ExpectClean();
}

TEST_F(StationLayer, HaltDuringAScanLeavesNothingArmed)
{
    {
        AdapterRig rig;
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(100'000);
        rig.Set(OID_802_11_BSSID_LIST_SCAN, {});
        Scheduler::Get().RunFor(250'000);
        rig.Halt();
    }
    // Time goes on after the rig is gone, so a timer that survived the halt would get its chance
    // to fire before the counters are read.
    Scheduler::Get().RunFor(1'000'000);
    ExpectClean();
}

// Handed to the timer as callback data. The host and the timer are included so that the callback
// can act on the very timer that is running it.
struct Fired {
    int count = 0;
    MacTimerHost* host = nullptr;
    MacTimer* self = nullptr;
    bool cancelInside = false;
    uint32_t flagsInside = 0;
};

void OnFire(void*, void* data)
{
    auto* f = static_cast<Fired*>(data);
    ++f->count;
    // The flags are copied before the optional cancel, so they show the state in which the expiry
    // called the function.
    f->flagsInside = f->self->flags;
    if (f->cancelInside) MacTimerCancel(f->host, f->self);
}

TEST_F(StationLayer, MacTimersExcludeExpiryCancelAndRestart)
{
    {
        AdapterRig rig;
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(100'000);
        MacTimerHost* host = StaMacTimers(Layer(rig));
        ASSERT_NE(host, nullptr);
        MacTimer t{};
        Fired f;
        f.host = host;
        f.self = &t;
        ASSERT_EQ(MacTimerInit(host, &t), DRV_SUCCESS);
        // An exact comparison: a fresh timer has the init bit and neither the armed nor the busy
        // bit.
        EXPECT_EQ(t.flags, uint32_t(MAC_TIMER_INIT));

        // Expiry, then a restart that finds nothing armed.
        MacTimerStart(host, &t, OnFire, &f, 0, 20);
        // A period of 20 equals 20'000 on the scheduler, so 25'000 covers one expiry with some
        // margin.
        Scheduler::Get().RunFor(25'000);
        EXPECT_EQ(f.count, 1);
        EXPECT_FALSE(MacTimerRestart(host, &t));
        Scheduler::Get().RunFor(50'000);
        EXPECT_EQ(f.count, 1) << "a restart of an expired timer arms nothing";

        // A cancel inside the callback does nothing: the callback holds the
        // busy bit and the expiry has already cleared the armed bit.
        f.cancelInside = true;
        MacTimerStart(host, &t, OnFire, &f, 0, 20);
        Scheduler::Get().RunFor(25'000);
        EXPECT_EQ(f.count, 2);
        EXPECT_EQ(f.flagsInside & (MAC_TIMER_ARMED | MAC_TIMER_BUSY), uint32_t(MAC_TIMER_BUSY));
        // The busy bit seen inside the callback is given back once it returns; otherwise later
        // expiries would be shut out as in the next step.
        EXPECT_EQ(t.flags & MAC_TIMER_BUSY, 0u);
        f.cancelInside = false;

        // An expiry that comes while another path holds the busy bit is lost;
        // the restart then postpones the timeout by a whole period.
        MacTimerStart(host, &t, OnFire, &f, 0, 20);
        ASSERT_TRUE(MacTimerEnter(host, &t.flags));
        // The busy bit is not recursive: a second enter by the same caller fails until
        // MacTimerLeave.
        EXPECT_FALSE(MacTimerEnter(host, &t.flags));
        Scheduler::Get().RunFor(25'000);
        EXPECT_EQ(f.count, 2);
        MacTimerLeave(host, &t.flags);
        // True here, unlike after a normal expiry: the lost expiry did not run the callback and
        // left the timer armed, so there is something to restart.
        EXPECT_TRUE(MacTimerRestart(host, &t));
        // The two runs bracket the period counted from the restart: nothing by 19'000, fired by
        // 21'000.
        Scheduler::Get().RunFor(19'000);
        EXPECT_EQ(f.count, 2);
        Scheduler::Get().RunFor(2'000);
        EXPECT_EQ(f.count, 3);

        // A cancelled timer stays silent; release forgets it.
        MacTimerStart(host, &t, OnFire, &f, 0, 20);
        MacTimerCancel(host, &t);
        Scheduler::Get().RunFor(50'000);
        EXPECT_EQ(f.count, 3);
        MacTimerStart(host, &t, OnFire, &f, 0, 20);
        // Release is called on an armed timer without a cancel first and must clear both bits. The
        // timer is a local, so it has to be out of the host's hands before this scope ends.
        MacTimerRelease(host, &t);
        EXPECT_EQ(t.flags & (MAC_TIMER_INIT | MAC_TIMER_ARMED), 0u);
        Scheduler::Get().RunFor(50'000);
        EXPECT_EQ(f.count, 3);
        rig.Halt();
    }
    ExpectClean();
}

TEST_F(StationLayer, ManagementFramesWaitingForADescriptorLeaveInTheirOrder)
{
    {
        AdapterRig rig;
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(100'000);
        Dot11Common* layer = Layer(rig);
        sta::StaContext* s = StaOf(layer);
        ASSERT_NE(s, nullptr);
        OsObject* os = layer->links->os;
        // Every transmit descriptor is taken: the frames queue up.
        std::vector<OsTxDesc*> taken;
        while (OsTxDesc* d = os->vtbl->DescListRemoveHead(os, &os->descList)) taken.push_back(d);
        // With no descriptor taken, the frames would not be forced to wait and the order check
        // would prove nothing.
        ASSERT_FALSE(taken.empty());
        const size_t before = rig.firmware.txFrames.size();
        // The reason code serves as a sequence number: 1, 2, 3 in the order of sending.
        for (uint8_t reason = 1; reason <= 3; ++reason) {
            uint8_t f[sta::kDevHeader + 2] = {};
            f[2] = 0xC0;
            f[sta::kDevHeader] = reason;
            ASSERT_TRUE(s->port.SendMgmtFrame(s->port.device, f, sizeof f));
            // Time runs between the frames, so each one meets the empty descriptor list on its own
            // before the next is handed over.
            Scheduler::Get().RunFor(1'000);
        }
        EXPECT_EQ(rig.firmware.txFrames.size(), before);
        for (OsTxDesc* d : taken) os->vtbl->DescListAppend(os, &os->descList, d);
        // The descriptors were put back by hand and not by a completed transmission, so the queue
        // is started explicitly.
        layer->ops->PumpTx(layer);
        Scheduler::Get().RunFor(10'000);
        std::vector<uint8_t> reasons;
        for (size_t i = before; i < rig.firmware.txFrames.size(); ++i) {
            const auto& f = rig.firmware.txFrames[i];
            if (f.data.size() >= sta::kDevHeader + 2 && f.data[2] == 0xC0) reasons.push_back(f.data[sta::kDevHeader]);
        }
        EXPECT_EQ(reasons, (std::vector<uint8_t>{1, 2, 3}));
        rig.Halt();
    }
    ExpectClean();
}

TEST_F(StationLayer, APoolThatFailsOnItsThirdBufferKeepsTwoWholeNodes)
{
    {
        AdapterRig rig;
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(100'000);
        MpLinks* links = Layer(rig)->links;
        OsList list;
        links->os->vtbl->ListInit(links->os, &list);
        // Each node takes two allocations, so the sixth is the buffer of the third node. The
        // fifth, that node itself, must then be given back; ExpectClean would find it otherwise.
        zvk::PoolFailNth(6); // node, buffer, node, buffer, node, buffer
        EXPECT_NE(MacPoolCreate(links, 300, 4, &list), DRV_SUCCESS);
        // Zero switches the failure off again before anything else allocates.
        zvk::PoolFailNth(0);
        // A failed create still leaves its complete nodes on the list, so the caller has to
        // destroy the list even after an error.
        EXPECT_EQ(list.count, 2u);
        for (auto* n = static_cast<OsNode*>(list.head); n; n = n->next) {
            EXPECT_EQ(n->length, 300u);
            EXPECT_EQ(n->data, n->base);
            EXPECT_EQ(n->data[299], 0);
        }
        // The buffer size is passed again and must be the one given to MacPoolCreate.
        MacPoolDestroy(links, 300, &list);
        EXPECT_EQ(list.count, 0u);
        rig.Halt();
    }
    ExpectClean();
}

} // namespace

namespace {

// Writes little-endian whatever the host's order: 0x80000002 becomes 02 00 00 80. There is no
// bounds check, so the buffer must already reach at + 4.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Keys set through NDIS reach the firmware model's key table while
// "EncryptionType" is 0, and leave it again when removed; with software keys
// the device hears of none.
TEST_F(StationLayer, KeysSetByOidReachTheFirmwaresKeyTable)
{
    for (uint32_t encryptionType : {0u, 1u}) {
        SCOPED_TRACE(encryptionType ? "software keys" : "firmware keys");
        AdapterRig rig;
        rig.config.SetDword("EncryptionType", encryptionType);
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(100'000);
        // Start-up may install keys itself, so the software pass compares with this count and not
        // with zero.
        const int installsAtStart = rig.firmware.keys.installs;

        std::vector<uint8_t> wep(12 + 13);
        Put32(wep, 0, 25);
        // Bit 31 marks the transmit key and the low bits are the index, which is why defaultWep is
        // expected to become 2.
        Put32(wep, 4, 0x80000002);
        Put32(wep, 8, 13);
        for (int i = 0; i < 13; ++i) wep[12 + i] = static_cast<uint8_t>(0xA0 + i);
        EXPECT_EQ(rig.Set(OID_802_11_ADD_WEP, wep).status, NDIS_STATUS_SUCCESS);

        std::vector<uint8_t> aes(4);
        Put32(aes, 0, 6);
        EXPECT_EQ(rig.Set(OID_802_11_ENCRYPTION_STATUS, aes).status, NDIS_STATUS_SUCCESS);
        std::vector<uint8_t> key(NDIS_KEY_MATERIAL_OFFSET + 16);
        Put32(key, 0, static_cast<uint32_t>(key.size()));
        // Bit 31 is the transmit flag and bit 30 the pairwise flag, with key index 0.
        Put32(key, NDIS_KEY_INDEX_OFFSET, 0xC0000000);
        Put32(key, NDIS_KEY_LENGTH_OFFSET, 16);
        for (int i = 0; i < 6; ++i) key[NDIS_KEY_BSSID_OFFSET + i] = static_cast<uint8_t>(0x10 + i);
        for (int i = 0; i < 16; ++i) key[NDIS_KEY_MATERIAL_OFFSET + i] = static_cast<uint8_t>(0xC0 + i);
        // No network is known: the key has no table of a network to go in,
        // but the station's own table and the device take it.
        EXPECT_EQ(rig.Set(OID_802_11_ADD_KEY, key).status, NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(50'000);

        // A reference to the live table, so the checks after the removal see the new state without
        // fetching it again.
        const zvsim::Firmware::KeyTable& t = rig.firmware.keys;
        EXPECT_TRUE(rig.firmware.protocolErrors.empty());
        if (encryptionType) {
            EXPECT_EQ(t.installs, installsAtStart);
            EXPECT_FALSE(t.wep[2].valid);
            EXPECT_FALSE(t.pairwise.valid);
        } else {
            ASSERT_TRUE(t.wep[2].valid);
            EXPECT_EQ(t.wep[2].length, 13);
            EXPECT_EQ(t.wep[2].key[0], 0xA0);
            EXPECT_EQ(t.wep[2].key[12], 0xAC);
            EXPECT_EQ(t.defaultWep, 2);
            EXPECT_EQ(t.control, 6) << "the key control followed the encryption status";
            ASSERT_TRUE(t.pairwise.valid);
            EXPECT_EQ(t.pairwise.cipher, 2);
            EXPECT_EQ(t.pairwise.length, 16);
            EXPECT_EQ(t.pairwise.key[15], 0xCF);
            EXPECT_EQ(t.pairwise.peer[0], 0x10);
        }

        // Removed again: the pairwise key and the WEP key.
        std::vector<uint8_t> remove(NDIS_REMOVE_KEY_SIZE);
        Put32(remove, 0, NDIS_REMOVE_KEY_SIZE);
        // Just the pairwise bit is set and the address stays zero; the firmware's pairwise key is
        // expected to go all the same.
        Put32(remove, 4, 0x40000000);
        EXPECT_EQ(rig.Set(OID_802_11_REMOVE_KEY, remove).status, NDIS_STATUS_SUCCESS);
        std::vector<uint8_t> removeWep(4);
        Put32(removeWep, 0, 2);
        EXPECT_EQ(rig.Set(OID_802_11_REMOVE_WEP, removeWep).status, NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(50'000);
        EXPECT_FALSE(t.pairwise.valid);
        EXPECT_FALSE(t.wep[2].valid);
        // -1 means that no default key is selected: removing the key in slot 2 also drops the
        // selection that pointed to it.
        EXPECT_EQ(t.defaultWep, -1);

        // A refused key is reported as such and nothing reaches the device.
        const int installs = t.installs;
        Put32(key, NDIS_KEY_INDEX_OFFSET, 0x40000001);
        EXPECT_EQ(rig.Set(OID_802_11_ADD_KEY, key).status, NDIS_STATUS_INVALID_DATA);
        // One byte of material is missing while the key length field, copied from the full
        // request, still says 16. The index is made valid again so that the size is what gets
        // refused.
        std::vector<uint8_t> shortKey(key.begin(), key.begin() + NDIS_KEY_MATERIAL_OFFSET + 15);
        Put32(shortKey, NDIS_KEY_INDEX_OFFSET, 0xC0000000);
        const auto& cut = rig.Set(OID_802_11_ADD_KEY, shortKey);
        EXPECT_NE(cut.status, NDIS_STATUS_SUCCESS);
        // The needed size is that of the whole request for a 16-byte key, not the one byte that is
        // missing.
        EXPECT_EQ(cut.needed, NDIS_KEY_MATERIAL_OFFSET + 16);
        Scheduler::Get().RunFor(50'000);
        EXPECT_EQ(t.installs, installs);
        rig.Halt();
    }
    ExpectClean();
}

} // namespace

// The host-command channel and catalogue on a started adapter: ordering,
// retries and time-outs in virtual time, reply matching, and the payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <tuple>

#include "ctl.h"
#include "hostcmd.h"
#include "kuser.h"
#include "testlayer.h"

using zvk::Scheduler;
using zvsim::AdapterRig;

namespace {

int g_completions;
void CountCompletion(Dot11Common*) { ++g_completions; }

// A "WSCM" transfer carrying the given record header.
std::vector<uint8_t> Reply(uint16_t code, uint16_t size, uint16_t seq, size_t bytes)
{
    std::vector<uint8_t> t = {'W', 'S', 'C', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
    t.resize(12 + bytes, 0);
    DrvPut16(&t[12], code);
    DrvPut16(&t[14], size);
    DrvPut16(&t[16], seq);
    return t;
}

class HostCmdTest : public ::testing::Test {
protected:
    DriverWorld world;
    AdapterRig rig;
    DevObject* dev = nullptr;
    size_t base = 0; // commands of the start sequence

    void SetUp() override
    {
        g_completions = 0;
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(100'000);
        dev = DevOf(rig);
        base = rig.firmware.commands.size();
    }
    void TearDown() override
    {
        if (rig.block.initialized) rig.Halt();
    }
    std::vector<uint16_t> NewCodes()
    {
        auto all = rig.firmware.CommandCodes();
        return std::vector<uint16_t>(all.begin() + static_cast<long>(base), all.end());
    }
    uint32_t FreeNodes()
    {
        uint32_t n = 0;
        for (FwCmdNode* p = dev->freeHead; p; p = p->next) ++n;
        return n;
    }
};

TEST_F(HostCmdTest, OneCommandAtATimeInOrder)
{
    rig.firmware.replyDelay = 50'000;
    FwSetRtsThreshold(dev);
    FwSendRadioControl(dev);
    Scheduler::Get().RunFor(20'000);
    EXPECT_EQ(NewCodes(), (std::vector<uint16_t>{0x0113}));
    Scheduler::Get().RunFor(100'000);
    EXPECT_EQ(NewCodes(), (std::vector<uint16_t>{0x0113, 0x001C}));
    EXPECT_EQ(rig.firmware.commands[base + 1].sequence, uint16_t(rig.firmware.commands[base].sequence + 1));
    Scheduler::Get().RunFor(100'000);
    EXPECT_TRUE(FwIsCommandChannelIdle(dev));
}

TEST_F(HostCmdTest, UnansweredCommandIsRetriedThenDispatchedAsFailed)
{
    std::vector<zvk::VTime> sentAt;
    rig.firmware.neverAnswer.insert(0x001C);
    rig.firmware.onCommand = [&](uint16_t code) {
        if (code == 0x001C) sentAt.push_back(Scheduler::Get().Now());
    };
    FwSendRadioControlAsync(dev, CountCompletion);
    FwSetRtsThreshold(dev);
    Scheduler::Get().RunFor(2'000'000);
    ASSERT_EQ(sentAt.size(), 2u);
    // Each attempt waits 400 ms from its transfer's completion.
    EXPECT_GE(sentAt[1] - sentAt[0], 400'000u);
    EXPECT_LT(sentAt[1] - sentAt[0], 401'000u);
    EXPECT_EQ(NewCodes(), (std::vector<uint16_t>{0x001C, 0x001C, 0x0113}));
    EXPECT_EQ(rig.firmware.commands[base].sequence, rig.firmware.commands[base + 1].sequence);
    EXPECT_EQ(g_completions, 1); // the consumer still runs, once
    EXPECT_TRUE(FwIsCommandChannelIdle(dev));
}

TEST_F(HostCmdTest, LateReplyAfterResendCompletesOnceAndItsTwinIsIgnored)
{
    rig.firmware.replyDelay = 450'000;
    rig.firmware.onCommand = [this](uint16_t code) {
        if (code == 0x0113) rig.firmware.replyDelay = 150;
    };
    FwSendRadioControlAsync(dev, CountCompletion);
    FwSetRtsThreshold(dev);
    uint32_t ignoredBefore = dev->repliesIgnored;
    Scheduler::Get().RunFor(3'000'000);
    EXPECT_EQ(NewCodes(), (std::vector<uint16_t>{0x001C, 0x001C, 0x0113}));
    EXPECT_EQ(g_completions, 1);
    EXPECT_EQ(dev->repliesIgnored - ignoredBefore, 1u);
    EXPECT_TRUE(FwIsCommandChannelIdle(dev));
}

TEST_F(HostCmdTest, OnlyAReplyOfTheCommandInFlightCompletesIt)
{
    rig.firmware.neverAnswer.insert(0x001C);
    FwSendRadioControlAsync(dev, CountCompletion);
    Scheduler::Get().RunFor(10'000);
    uint16_t seq = dev->currentSeq;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } bad[] = {
        {"same sequence, other code", Reply(0x8119, 16, seq, 16)},
        {"right code, other sequence", Reply(0x801C, 14, static_cast<uint16_t>(seq + 5), 14)},
        {"size past the bytes received", Reply(0x801C, 600, seq, 14)},
        {"size below the header", Reply(0x801C, 4, seq, 14)},
        {"no record at all", {'W', 'S', 'C', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0x1C}},
    };
    for (auto& c : bad) {
        rig.firmware.SendRaw(c.bytes);
        Scheduler::Get().RunFor(5'000);
        EXPECT_EQ(g_completions, 0) << c.name;
        ASSERT_NE(dev->current, nullptr) << c.name;
    }
    rig.firmware.SendRaw(Reply(0x801C, 14, seq, 14));
    Scheduler::Get().RunFor(5'000);
    EXPECT_EQ(g_completions, 1);
    EXPECT_EQ(dev->current, nullptr);
}

TEST_F(HostCmdTest, RemovedAdapterRefusesCommandsWithoutLosingNodes)
{
    uint32_t before = FreeNodes();
    EXPECT_EQ(before, DEV_CMD_NODES);
    EXPECT_EQ(FwSendCommand(dev, 0x7777, 0, nullptr, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(FreeNodes(), before);
    AdapterOf(rig)->removed.store(1);
    EXPECT_EQ(FwSendCommand(dev, FwCmdRtsThreshold, 0, nullptr, nullptr), FW_STATUS_REMOVED);
    EXPECT_EQ(FwEnqueueCommand(dev, nullptr), FW_STATUS_REMOVED);
    EXPECT_EQ(FreeNodes(), before);
}

TEST_F(HostCmdTest, RadioGateRefusesAllButTheAlwaysAllowedCodes)
{
    TestLayer* layer = LayerOf(rig);
    layer->hooks.RadioBlocksCommand = [](Dot11Ctx, uint16_t) { return true; };
    EXPECT_EQ(FwSetChannel(dev, nullptr, 6, 0), static_cast<NTSTATUS>(DRV_FAILURE));
    uint32_t led = 0x0100FF00;
    EXPECT_EQ(FwSendCommand(dev, FwCmdSetLed, 0, nullptr, &led), STATUS_SUCCESS);
    Scheduler::Get().RunFor(100'000);
    EXPECT_EQ(NewCodes(), (std::vector<uint16_t>{0x011C}));
    EXPECT_EQ(rig.firmware.led, led);
}

TEST_F(HostCmdTest, MacAddressIsSentOnlyWhenItChanges)
{
    uint8_t unset[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    FwSetMacAddress(dev, unset);
    EXPECT_EQ(std::memcmp(unset, rig.firmware.mac.data(), 6), 0);
    FwSetMacAddress(dev, unset); // now the current address
    uint8_t other[6] = {0x02, 9, 9, 9, 9, 9};
    FwSetMacAddress(dev, other);
    Scheduler::Get().RunFor(100'000);
    EXPECT_EQ(NewCodes(), (std::vector<uint16_t>{0x0202}));
    EXPECT_EQ(rig.firmware.currentMac[5], 9);
    EXPECT_EQ(dev->currentMac[5], 9);
}

TEST_F(HostCmdTest, ChannelWithAndWithoutPowerEntry)
{
    FwSetChannel(dev, CountCompletion, 0, 0);
    EXPECT_EQ(g_completions, 1);
    dev->txPower20[5][0] = 10; // channel 6
    dev->txPower20[5][1] = 11;
    dev->txPower20[5][2] = 12;
    dev->txPower20[5][3] = 13;
    FwSetChannel(dev, CountCompletion, 6, 0);
    Scheduler::Get().RunFor(100'000);
    EXPECT_EQ(NewCodes(), (std::vector<uint16_t>{0x010A, 0x001E}));
    EXPECT_EQ(g_completions, 2);
    const auto& power = rig.firmware.commands[base + 1].record;
    EXPECT_EQ(DrvGet16(&power[8]), 2);
    EXPECT_EQ(DrvGet16(&power[16]), 10);
    EXPECT_EQ(DrvGet16(&power[22]), 13);
    const auto& chan = rig.firmware.commands[base].record;
    EXPECT_EQ(chan[10], 6);
    EXPECT_EQ(DrvGet32(&chan[11]) & 0x3F, 1u);
    EXPECT_EQ((DrvGet32(&chan[11]) >> 6) & 0x1F, 2u);
    EXPECT_EQ(LayerOf(rig)->common.currentChannel, 6);
}

TEST_F(HostCmdTest, CatalogueBuildsThePayloadsItNames)
{
    Dot11Common& l = LayerOf(rig)->common;
    uint8_t b[DEV_CMD_BUFFER_SIZE];
    auto build = [&](uint16_t code, uint16_t a, const void* d) {
        std::memset(b, 0, sizeof(b));
        return FwBuildCommand(dev, b, code, a, d);
    };
    for (auto [level, want] : {std::pair{1u, 5}, {2u, 10}, {3u, 15}, {4u, 128}, {0u, 128}}) {
        EXPECT_EQ(build(FwCmdRfTxPower, 1, &level), 32);
        EXPECT_EQ(DrvGet16(b + 10), want) << level;
    }
    for (auto [preamble, want] : {std::pair{1u, 5}, {2u, 3}, {3u, 1}, {7u, 5}}) {
        l.preamble = preamble;
        EXPECT_EQ(build(FwCmdRadioControl, 0, nullptr), 14);
        EXPECT_EQ(DrvGet16(b + 10), want) << preamble;
    }
    for (auto [setting, m0, m1] : {std::tuple{uint8_t(4), 3, 1}, {uint8_t(255), 255, 255}, {uint8_t(0), 7, 3}}) {
        EXPECT_EQ(build(FwCmdMimoConfig, 1, &setting), 14);
        EXPECT_EQ(b[12], m0);
        EXPECT_EQ(b[13], m1);
    }
    dev->multicastCount = 0;
    EXPECT_EQ(build(FwCmdMulticastList, 0x000B, nullptr), 204);
    uint8_t d34[4] = {5, 0, 0x2C, 0x01};
    EXPECT_EQ(build(FwCmd0034, 0, d34), 12);
    EXPECT_EQ(std::vector<uint8_t>(b + 8, b + 12), (std::vector<uint8_t>{0x05, 0x00, 0x2C, 0x01}));
    uint8_t key[24 + 105] = {};
    DrvPut32(key + 12, 105);
    EXPECT_EQ(build(FwCmdUpdateKey, 0, key), 129);
    EXPECT_EQ(DrvGet16(b + 6), 0xFF);
    DrvPut32(key + 12, 89);
    EXPECT_EQ(build(FwCmdUpdateKey, 0, key), 113);
    DrvPut32(key + 12, 1);
    EXPECT_EQ(build(FwCmdUpdateKey, 0, key), 25);
    // A key block that cannot fit is refused, also one so long that adding
    // the header would wrap the sum round to a small number.
    for (uint32_t length : {600u, 0xFFFFFFF0u}) {
        DrvPut32(key + 12, length);
        EXPECT_EQ(build(FwCmdUpdateKey, 0, key), 0) << length;
    }
    uint8_t hw[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The parameter word: A-MSDU mode in two bits, A-MPDU type in the third;
    // wider values never spill into the neighbouring bits.
    for (auto [amsdu, ampdu, want] : {std::tuple{2u, 1u, 6u}, {0u, 0u, 0u}, {3u, 0u, 3u}, {1u, 1u, 5u}, {4u, 2u, 0u}}) {
        l.amsduMode = amsdu;
        l.ampduType = ampdu;
        EXPECT_EQ(build(FwCmdGetHwSpec, 0, hw), 76);
        EXPECT_EQ(DrvGet32(b + 72), want) << amsdu << " " << ampdu;
    }
    EXPECT_EQ(build(0x7777, 0, nullptr), 0);
}

// Every code of the catalogue: its size and the payload from offset 8, as
// the catalogue lays them out for the action word and the caller's data.
TEST_F(HostCmdTest, EveryCodeOfTheCatalogueBuildsItsLayout)
{
    using Bytes = std::vector<uint8_t>;
    Dot11Common& l = LayerOf(rig)->common;
    l.rtsThreshold = 0x0908;
    l.rateAdaptMode = 1;
    l.csMode = 2;
    l.txPowerLevel = 3;
    dev->psCountdown = 0x01020304;
    dev->multicastCount = 2;
    const uint8_t groups[12] = {0x01, 0, 0x5E, 0, 0, 1, 0x01, 0, 0x5E, 0, 0, 2};
    std::memcpy(dev->multicast, groups, sizeof groups);
    auto seq = [](size_t n, uint8_t first) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
        return b;
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // A block that the caller prepared in the command's own layout: its size
    // field says how long it is; the builder takes it whole.
    auto prebuilt = [&](uint16_t size) {
        Bytes b = seq(size, 0x40);
        b[2] = static_cast<uint8_t>(size);
        b[3] = static_cast<uint8_t>(size >> 8);
        return b;
    };
    const Bytes block20 = prebuilt(20), aid = prebuilt(34), rates = prebuilt(54), peer = prebuilt(81);
    const Bytes beaconTail = seq(128, 1), fixedRate = seq(72, 1), restart = seq(300, 0), stream = seq(29, 0x20);
    const Bytes words = {0xD4, 0xC3, 0xB2, 0xA1, 0x05, 0x00, 0x00, 0x80};
    const Bytes queue = cat({Bytes(8, 0xEE), {0x0F, 0x00, 0x5E, 0x00, 0x0A, 0x04, 0x02, 0x03}});
    struct Case {
        uint16_t code;
        uint16_t action;
        Bytes data; // empty: no data
        uint16_t size;
        Bytes payload; // bytes 8..size-1
    };
    const Case cases[] = {
        {FwCmdMulticastList, 0x000B, {}, 204, cat({{0x0B, 0, 2, 0}, Bytes(groups, groups + 12), Bytes(180, 0)})},
        {FwCmdGetStatistics, 0, {}, 116, Bytes(108, 0)},
        {FwCmdRegAccessWord, 1, {0x34, 0x12, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1}, 18, {1, 0, 0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0, 0}},
        {FwCmdRegAccessWord, 0, {0x34, 0x12, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1}, 18, {0, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0}},
        {FwCmdRegAccessByteA, 1, {0x34, 0x12, 0, 0, 0x5A}, 16, {1, 0, 0x34, 0x12, 0x5A, 0, 0, 0}},
        {FwCmdRegAccessByteB, 1, {0x35, 0x12, 0, 0, 0xA5}, 16, {1, 0, 0x35, 0x12, 0xA5, 0, 0, 0}},
        {FwCmdRegAccessByteB, 0, {0x35, 0x12, 0, 0, 0xA5}, 16, {0, 0, 0x35, 0x12, 0, 0, 0, 0}},
        {FwCmdRfTxPower, 2, {7, 8, 9, 10}, 32, cat({{2, 0, 0, 0, 0, 0, 0, 0}, {7, 0, 8, 0, 9, 0, 10, 0}, Bytes(8, 0)})},
        {FwCmdRfAntenna, 1, {2, 0}, 12, {1, 0, 2, 0}},
        {FwCmdRfAntenna, 2, {1, 0}, 12, {2, 0, 1, 0}},
        {FwCmd0050, 0, {1}, 12, {1, 0, 0, 0}},
        {FwCmdSetBeacon, 0, block20, 20, Bytes(block20.begin() + 8, block20.end())},
        {FwCmd0107, 0, {}, 12, Bytes(4, 0)},
        {FwCmdSetBssid, 2, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, 18, {2, 0, 0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {FwCmd010C, 0, {}, 8, {}},
        {FwCmdSetAid, 0, aid, 34, Bytes(aid.begin() + 8, aid.end())},
        {FwCmd010E, 0, {}, 8, {}},
        {FwCmd010F, 2, {}, 12, {2, 0, 0, 0}},
        {FwCmd0110, 0, rates, 54, Bytes(rates.begin() + 8, rates.end())},
        {FwCmd0111, 3, beaconTail, 140, cat({{3, 0, 0, 0}, beaconTail})},
        {FwCmdRtsThreshold, 0, {}, 12, {1, 0, 0x08, 0x09}},
        {FwCmd0114, 1, {}, 11, {0, 0, 1}},
        {FwCmdSetQueueParams, 0, queue, 16, Bytes(queue.begin() + 8, queue.end())},
        {FwCmd0116, 1, {2, 3}, 11, {1, 2, 3}},
        {FwCmd0118, 0, {}, 14, Bytes(6, 0)},
        {FwCmd0119, 3, {}, 44, cat({{1, 0, 1, 0}, Bytes(32, 0)})},
        {FwCmd0119, 2, {}, 44, cat({{0, 0, 1, 0}, Bytes(32, 0)})},
        {FwCmd011A, 1, {}, 16, cat({{1, 0}, Bytes(6, 0)})},
        {FwCmd011A, 5, {}, 16, Bytes(8, 0)},
        {FwCmdSetLed, 0, {0x78, 0x56, 0x34, 0x12}, 12, {0x78, 0x56, 0x34, 0x12}},
        {FwCmd0122, 7, {9, 8}, 12, {7, 0, 9, 8}},
        {FwCmd0123, 1, {}, 10, {1, 0}},
        {FwCmd0124, 6, {}, 16, {1, 0, 0, 0, 2, 0, 0, 0}},
        {FwCmd0124, 1, {}, 16, {1, 0, 0, 0, 1, 0, 0, 0}},
        {FwCmd0126, 1, fixedRate, 84, cat({{1, 0, 0, 0}, fixedRate})},
        {FwCmd0126, 2, {}, 84, cat({{2, 0, 0, 0}, Bytes(72, 0)})},
        {FwCmd0127, 0, {0xEF, 0xBE}, 12, {0xEF, 0xBE, 0, 0}},
        {FwCmd0128, 1, {3}, 13, {1, 0, 0, 0, 3}},
        {FwCmd0130, 1, {0xF6, 0xFF, 0xFF, 0xFF}, 12, {1, 0, 0xF6, 0xFF}},
        {FwCmd0201, 4, {}, 10, {4, 0}},
        {FwCmdSetMacAddress, 0, {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}, 14, {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}},
        {FwCmd0203, 0, {}, 12, {1, 0, 1, 0}},
        {FwCmd0204, 0, {}, 12, {1, 0, 2, 0}},
        {FwCmdSleepConfirm, 0, {}, 12, {0x04, 0x03, 0x02, 0x01}},
        {FwCmd0211, 0, {}, 12, {1, 0, 3, 0}},
        {FwCmd0300, 5, {}, 12, {5, 0, 0, 0}},
        {FwCmdStart, 0, {}, 8, {}},
        {FwCmd1100, 0, {1}, 12, {1, 0, 0, 0}},
        {FwCmd1101, 0, restart, 308, restart},
        {FwCmd1103, 0, {0x05, 0x00, 0x00, 0x80}, 14, {5, 0, 0, 0, 0, 0x80}},
        {FwCmd1103, 0, {0x07, 0x00, 0x00, 0x00}, 14, {7, 0, 0, 0, 0, 0}},
        {FwCmd1110, 0, {1}, 12, {1, 0, 0, 0}},
        {FwCmd1113, 0, {0x11, 0x22, 0x33, 0x44}, 12, {0x11, 0x22, 0x33, 0x44}},
        {FwCmd1120, 0, {}, 12, Bytes(4, 0)},
        {FwCmd1121, 0, {0x0B, 0, 0, 0}, 14, {0x0B, 0, 0, 0, 0, 0}},
        {FwCmdUpdatePeer, 0, peer, 81, Bytes(peer.begin() + 8, peer.end())},
        {FwCmdBaStream, 0, stream, 41, cat({{0, 0, 0, 0}, stream})},
        {FwCmdBaStream, 1, cat({words, {0x34, 0x12}}), 41, cat({{1, 0, 0, 0}, words, {0x34, 0x12}, Bytes(19, 0)})},
        {FwCmdBaStream, 2, words, 41, cat({{2, 0, 0, 0}, words, Bytes(21, 0)})},
        {FwCmd1203, 1, words, 18, cat({{1, 0}, words})},
        {FwCmd1203, 0, words, 18, cat({{0, 0}, words})},
        {FwCmd2000, 1, seq(28, 0x60), 40, cat({{1, 0, 0, 0}, seq(28, 0x60)})},
    };
    uint8_t b[DEV_CMD_BUFFER_SIZE];
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << c.code << " action " << c.action);
        std::memset(b, 0, sizeof b);
        const uint16_t size = FwBuildCommand(dev, b, c.code, c.action, c.data.empty() ? nullptr : c.data.data());
        ASSERT_EQ(size, c.size);
        ASSERT_EQ(c.payload.size(), size - 8u) << "the case lists the whole payload";
        EXPECT_EQ(Bytes(b + 8, b + size), c.payload);
    }
    // The prebuilt blocks carry the device's preset answer for keys and peers.
    std::memset(b, 0, sizeof b);
    FwBuildCommand(dev, b, FwCmdUpdatePeer, 0, peer.data());
    EXPECT_EQ(DrvGet16(b + 6), 0xFF);
    // The power-management byte is set once: the command says so only the first time.
    dev->pmByte = 0;
    FwBuildCommand(dev, b, FwCmd0021, 0, nullptr);
    EXPECT_EQ(DrvGet32(b + 8), 1u);
    EXPECT_EQ(dev->pmByte, 1);
    std::memset(b, 0, sizeof b);
    EXPECT_EQ(FwBuildCommand(dev, b, FwCmd0021, 0, nullptr), 12);
    EXPECT_EQ(DrvGet32(b + 8), 0u);
    // A caller's block without a usable size, or no block at all, builds nothing.
    Bytes broken = prebuilt(20);
    broken[2] = 4;
    broken[3] = 0;
    EXPECT_EQ(FwBuildCommand(dev, b, FwCmdSetBeacon, 0, broken.data()), 0);
    EXPECT_EQ(FwBuildCommand(dev, b, FwCmdSetBeacon, 0, nullptr), 0);
    EXPECT_EQ(FwBuildCommand(dev, b, FwCmd1101, 0, nullptr), 0);
}

TEST_F(HostCmdTest, StartSequenceCarriesTheLayerSettings)
{
    // From the start: TxPowerLvl 3 -> level code 15, RTSThsd 2347.
    const auto& power = rig.firmware.commands[2].record;
    EXPECT_EQ(DrvGet16(&power[8]), 1);
    EXPECT_EQ(DrvGet16(&power[10]), 15);
    const auto& rts = rig.firmware.commands[5].record;
    EXPECT_EQ(DrvGet16(&rts[10]), 2347);
    const auto& hw = rig.firmware.commands[0].record;
    EXPECT_EQ(std::vector<uint8_t>(hw.begin() + 12, hw.begin() + 18), std::vector<uint8_t>(6, 0xFF));
}

TEST_F(HostCmdTest, HardwareSpecificationReplyFieldsAndFallbacks)
{
    uint8_t reply[76] = {};
    DrvPut16(reply, 0x8003);
    DrvPut16(reply + 18, 0x77); // a region nobody lists
    DrvPut32(reply + 28, 0x00000040);
    FwOnHwSpec(reply, dev);
    EXPECT_EQ(DevHwCapability(dev, 12), 1u); // band bit 0 forced
    EXPECT_EQ(DevHwCapability(dev, 1), 1u);
    EXPECT_EQ(DevGetRegionIndex(dev), 0);
    EXPECT_EQ(DevGetRegionCode(dev), 0x10);
    EXPECT_EQ(DevMaxAmsduSize(dev), 3839u);
}

TEST_F(HostCmdTest, PowerTablesAreCheckedAgainstWhatWasRead)
{
    std::vector<uint8_t> invalid = {0, 1, 4, 6, 1, 2, 3, 4};
    DevLoadTxPowerTables(dev, invalid.data(), static_cast<uint32_t>(invalid.size()), nullptr, 0);
    EXPECT_EQ(dev->txPower20[5][0], 255);

    // M = 6: four values kept per channel, the next record still read right.
    std::vector<uint8_t> six = {1, 2, 6, 1, 10, 11, 12, 13, 14, 15, 2, 20, 21, 22, 23, 24, 25};
    DevLoadTxPowerTables(dev, six.data(), static_cast<uint32_t>(six.size()), nullptr, 0);
    EXPECT_EQ(std::vector<uint8_t>(dev->txPower20[0], dev->txPower20[0] + 4), (std::vector<uint8_t>{10, 11, 12, 13}));
    EXPECT_EQ(std::vector<uint8_t>(dev->txPower20[1], dev->txPower20[1] + 4), (std::vector<uint8_t>{20, 21, 22, 23}));
    EXPECT_EQ(dev->txPower20[2][0], 255);

    // A table that claims 255 records of 255 values in a handful of bytes.
    std::vector<uint8_t> lying = {1, 255, 255, 3, 1, 1, 1};
    DevLoadTxPowerTables(dev, nullptr, 0, lying.data(), static_cast<uint32_t>(lying.size()));
    EXPECT_EQ(dev->txPower40[2][0], 255);
}

} // namespace

namespace {

bool g_statsFailed;
int g_statsCalls;
void OnStats(Dot11Ctx, const uint8_t*, bool failed)
{
    ++g_statsCalls;
    g_statsFailed = failed;
}

TEST_F(HostCmdTest, CommandGivenUpOnReachesItsConsumerMarkedFailed)
{
    g_statsCalls = 0;
    LayerOf(rig)->hooks.OnStatistics = OnStats;
    FwGetStatistics(dev);
    Scheduler::Get().RunFor(100'000);
    EXPECT_EQ(g_statsCalls, 1);
    EXPECT_FALSE(g_statsFailed);
    rig.firmware.neverAnswer.insert(0x0014);
    FwGetStatistics(dev);
    Scheduler::Get().RunFor(2'000'000);
    EXPECT_EQ(g_statsCalls, 2);
    EXPECT_TRUE(g_statsFailed);
}

TEST_F(HostCmdTest, CommandBuffersStartEmptyOnEveryUse)
{
    // Every node of the pool carries a full payload once ...
    uint8_t block[28];
    std::memset(block, 0xAA, sizeof(block));
    for (uint32_t i = 0; i < DEV_CMD_NODES + 4; ++i) FwSend2000(dev, block, 1);
    Scheduler::Get().RunFor(2'000'000);
    // ... and a command that names none of its bytes sends zeros.
    FwGetStatistics(dev);
    Scheduler::Get().RunFor(100'000);
    const auto& stats = rig.firmware.commands.back().record;
    ASSERT_EQ(stats.size(), 116u);
    EXPECT_EQ(std::count(stats.begin() + 8, stats.end(), 0), 108);
}

} // namespace

namespace {

TEST_F(HostCmdTest, ReplyBeforeItsTransferCompletesArmsNoTimerForTheNextCommand)
{
    // The firmware answers before the bus reports the transfer done; the
    // late completion must not start the next command's reply timer.
    rig.device.outCompletionLag = 300;
    rig.firmware.replyDelay = 50;
    rig.firmware.onCommand = [this](uint16_t code) {
        if (code == 0x0113) rig.firmware.replyDelay = 200'000; // the second answer is slow, but comes
    };
    FwSendRadioControl(dev);
    FwSetRtsThreshold(dev);
    Scheduler::Get().RunFor(3'000'000);
    EXPECT_EQ(NewCodes(), (std::vector<uint16_t>{0x001C, 0x0113})); // no resend of either
    EXPECT_TRUE(FwIsCommandChannelIdle(dev));
}

} // namespace

namespace {

TEST_F(HostCmdTest, ReplyTimerStartsOnlyForTheCommandTheTransferCarried)
{
    EXPECT_FALSE(FwStartReplyTimer(dev, 0)); // nothing in flight
    rig.device.holdOut = true;
    FwSetRtsThreshold(dev);
    ASSERT_NE(dev->current, nullptr);
    uint16_t seq = dev->currentSeq;
    EXPECT_FALSE(FwStartReplyTimer(dev, static_cast<uint16_t>(seq - 1))); // a late completion of the one before
    EXPECT_FALSE(dev->replyTimerArmed);
    EXPECT_TRUE(FwStartReplyTimer(dev, seq));
    EXPECT_TRUE(dev->replyTimerArmed);
}

} // namespace

namespace {

TEST_F(HostCmdTest, RegisterReadsReachTheUtilityAsEvents)
{
    using namespace zvu;
    HANDLE ctl = CreateFile("\\\\.\\ZvxlUSBM0");
    ASSERT_NE(ctl, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEvent(FALSE, FALSE);
    uint64_t h = reinterpret_cast<uintptr_t>(event);
    DWORD got;
    ASSERT_TRUE(DeviceIoControl(ctl, CtlIoctlRegisterEvent, &h, 8, nullptr, 0, &got));

    uint8_t reg[8] = {0x34, 0x12, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE};
    FwWriteRegWord(dev, reg);
    FwReadRegWord(dev, reg);
    rig.firmware.neverAnswer.insert(0x001A);
    FwReadRegByteA(dev, reg); // given up on: no value to report
    Scheduler::Get().RunFor(2'000'000);

    MpAdapter* a = AdapterOf(rig);
    ASSERT_EQ(CtlPendingEvents(a), 1u);
    std::vector<uint8_t> buf(4 + 1612);
    CtlCopyEvents(a, buf.data(), static_cast<uint32_t>(buf.size()));
    EXPECT_EQ(DrvGet32(&buf[4 + 4]), CtlEvtCmdResponse);
    EXPECT_EQ(DrvGet32(&buf[4 + 8]), 4u);
    EXPECT_EQ(DrvGet32(&buf[4 + 12]), 0xDEADBEEFu);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
    CloseHandle(ctl);
}

// The channel on real threads (the scheduler's threaded mode), where a reply
// time-out and the reply to the same command can meet. The simulation runs
// every timer on one thread; the test thread is the other processor on which
// a reply time-out that has already fired runs its routine, so that each
// interleaving is forced rather than hoped for. Every wait is bounded.
class HostCmdThreadedTest : public ::testing::Test {
protected:
    struct Threaded {
        Threaded()
        {
            Scheduler::Get().Reset(zvk::SchedMode::Threaded);
            Scheduler::Get().SetTraceEnabled(false);
        }
    };
    DriverWorld world;
    Threaded threaded;
    AdapterRig rig;
    DevObject* dev = nullptr;
    std::atomic<bool> silenced{false};

    static std::atomic<int> completions;
    static std::function<void()> onFirstCompletion;
    static void Completion(Dot11Common*)
    {
        if (++completions == 1 && onFirstCompletion) onFirstCompletion();
    }

    void SetUp() override
    {
        completions = 0;
        onFirstCompletion = nullptr;
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        dev = DevOf(rig);
        ASSERT_TRUE(WaitFor([&] { return Locked([&] { return !dev->current && !dev->queueHead; }); }));
        // The firmware model reads its settings on the device thread.
        Scheduler::Get().Post(
            0,
            [this] {
                rig.firmware.neverAnswer.insert({0x001C, 0x0113});
                silenced = true;
            },
            "test setting", zvk::EventContext::Device);
        ASSERT_TRUE(WaitFor([&] { return silenced.load(); }));
    }
    void TearDown() override
    {
        if (rig.block.initialized) rig.Halt();
        onFirstCompletion = nullptr;
    }

    static bool WaitFor(const std::function<bool()>& done)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    template <class F>
    auto Locked(F f) -> decltype(f())
    {
        OsObject* os = dev->links->os;
        os->vtbl->AcquireSpinLock(os, &dev->commandLock);
        auto r = f();
        os->vtbl->ReleaseSpinLock(os, &dev->commandLock);
        return r;
    }
    // Free nodes, counted no further than one past the pool: a node freed
    // twice makes the list a loop.
    uint32_t FreeNodes()
    {
        return Locked([&] {
            uint32_t n = 0;
            for (FwCmdNode* p = dev->freeHead; p && n <= DEV_CMD_NODES; p = p->next) ++n;
            return n;
        });
    }
    // Queues commands while the channel holds them back, then lets them go
    // with long time-outs, so that no time-out but the test's own fires.
    void SendHeld(const std::function<void()>& send, uint32_t firstAttempts = 2)
    {
        FwStopCommandIssue(dev);
        send();
        Locked([&] {
            for (FwCmdNode* n = dev->queueHead; n; n = n->next) n->timeoutMs = 60'000;
            dev->queueHead->attempts = firstAttempts;
            return 0;
        });
        FwStartCommandIssue(dev);
    }
    bool WaitReplyTimerArmed(FwCmdNode** node)
    {
        return WaitFor([&] {
            return Locked([&] {
                *node = dev->current;
                return dev->current && dev->replyTimerArmed;
            });
        });
    }
    // The reply timer expires: its routine is taken off the timer queue, to
    // be run by RunExpiredRoutine as another processor would run it.
    NDIS_MINIPORT_TIMER& TakeExpiry()
    {
        NDIS_MINIPORT_TIMER& t = *dev->timers[DEV_TIMER_REPLY].timer.storage;
        BOOLEAN pending = FALSE;
        NdisMCancelTimer(&t, &pending);
        EXPECT_TRUE(pending);
        return t;
    }
    static void RunExpiredRoutine(NDIS_MINIPORT_TIMER& t) { t.Function(nullptr, t.Context, nullptr, nullptr); }
    uint16_t SeqInFlight()
    {
        return Locked([&] { return dev->currentSeq; });
    }
    // Releases a broken free list so that the halt after a failed check does
    // not hang on it (the channel is idle: every node is free).
    void RepairFreeList()
    {
        Locked([&] {
            dev->freeHead = dev->freeTail = nullptr;
            for (uint32_t i = 0; i < DEV_CMD_NODES; ++i) {
                FwCmdNode* n = &dev->nodeArray[i];
                n->next = nullptr;
                if (dev->freeTail) dev->freeTail->next = n;
                else dev->freeHead = n;
                dev->freeTail = n;
            }
            return 0;
        });
    }
};
std::atomic<int> HostCmdThreadedTest::completions{0};
std::function<void()> HostCmdThreadedTest::onFirstCompletion;

// The reply comes while the time-out's routine is on its way: the reply
// completes the command and the next one goes out with a timer of its own;
// the late routine must not count that command's attempts or resend it.
TEST_F(HostCmdThreadedTest, ReplyBeforeAFiredTimeoutsRoutineLeavesTheNextCommandAlone)
{
    SendHeld([&] {
        FwSendRadioControlAsync(dev, Completion);
        FwSetRtsThreshold(dev);
    });
    FwCmdNode* first = nullptr;
    ASSERT_TRUE(WaitReplyTimerArmed(&first));
    NDIS_MINIPORT_TIMER& expiry = TakeExpiry();

    rig.firmware.SendRaw(Reply(0x801C, 14, SeqInFlight(), 14));
    FwCmdNode* next = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        return Locked([&] {
            next = dev->current;
            return next && next != first && dev->replyTimerArmed;
        });
    }));
    EXPECT_EQ(completions.load(), 1);

    RunExpiredRoutine(expiry);
    Locked([&] {
        EXPECT_EQ(dev->current, next);
        EXPECT_EQ(next->attempts, 2u);                      // no attempt spent
        EXPECT_EQ(DrvGet16(next->buffer), 0x0113 | 0x8000); // sent, not marked for resending
        EXPECT_EQ(dev->replyTimerArmed, 1);                 // its own timer still runs
        return 0;
    });
}

// The time-out gives up on the command and, while its consumer runs, the
// reply arrives after all: the command was handled once, as failed; the
// reply is ignored and the node goes back to the pool once.
TEST_F(HostCmdThreadedTest, ReplyWhileAGivenUpCommandIsDispatchedIsIgnored)
{
    uint32_t ignoredBefore = Locked([&] { return dev->repliesIgnored; });
    SendHeld([&] { FwSendRadioControlAsync(dev, Completion); }, 1);
    FwCmdNode* cmd = nullptr;
    ASSERT_TRUE(WaitReplyTimerArmed(&cmd));
    uint16_t seq = SeqInFlight();
    NDIS_MINIPORT_TIMER& expiry = TakeExpiry();

    bool replyHandled = false;
    onFirstCompletion = [&] {
        rig.firmware.SendRaw(Reply(0x801C, 14, seq, 14));
        // The consumer waits with the gate let go, so the reply can come in.
        for (int i = 0; i < 10'000 && !replyHandled; ++i) {
            MpGateSleep(1'000);
            replyHandled = completions.load() > 1 || Locked([&] { return dev->repliesIgnored != ignoredBefore; });
        }
    };
    RunExpiredRoutine(expiry);
    EXPECT_TRUE(replyHandled);
    ASSERT_TRUE(WaitFor([&] { return FwIsCommandChannelIdle(dev); }));

    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(Locked([&] { return dev->repliesIgnored; }), ignoredBefore + 1);
    EXPECT_EQ(FreeNodes(), DEV_CMD_NODES);
    if (FreeNodes() != DEV_CMD_NODES) RepairFreeList();
}

// A second transfer of the command (its resend) completes while its reply is
// being dispatched: the reply already lies in the buffer, yet no timer may
// be armed for a command that is answered.
TEST_F(HostCmdThreadedTest, TransferCompletingWhileTheReplyIsDispatchedArmsNoTimer)
{
    SendHeld([&] { FwSendRadioControlAsync(dev, Completion); });
    FwCmdNode* cmd = nullptr;
    ASSERT_TRUE(WaitReplyTimerArmed(&cmd));
    uint16_t seq = SeqInFlight();

    std::atomic<int> armed{-1};
    onFirstCompletion = [&] { armed = FwStartReplyTimer(dev, seq) ? 1 : 0; };
    rig.firmware.SendRaw(Reply(0x801C, 14, seq, 14));
    ASSERT_TRUE(WaitFor([&] { return armed.load() >= 0 && FwIsCommandChannelIdle(dev); }));
    EXPECT_EQ(armed.load(), 0);
    EXPECT_EQ(Locked([&] { return dev->replyTimerArmed; }), 0);
    EXPECT_EQ(completions.load(), 1);
}

} // namespace

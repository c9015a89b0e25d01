// The host-command channel and catalogue on a started adapter: ordering,
// retries and time-outs in virtual time, reply matching, and the payloads.
#include <gtest/gtest.h>

#include <algorithm>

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
    // A "WSCM" transfer carrying the given record header.
    static std::vector<uint8_t> Reply(uint16_t code, uint16_t size, uint16_t seq, size_t bytes)
    {
        std::vector<uint8_t> t = {'W', 'S', 'C', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
        t.resize(12 + bytes, 0);
        DrvPut16(&t[12], code);
        DrvPut16(&t[14], size);
        DrvPut16(&t[16], seq);
        return t;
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
    EXPECT_EQ(FwSendCommand(dev, FW_CMD_RTS_THRESHOLD, 0, nullptr, nullptr), FW_STATUS_REMOVED);
    EXPECT_EQ(FwEnqueueCommand(dev, nullptr), FW_STATUS_REMOVED);
    EXPECT_EQ(FreeNodes(), before);
}

TEST_F(HostCmdTest, RadioGateRefusesAllButTheAlwaysAllowedCodes)
{
    TestLayer* layer = LayerOf(rig);
    layer->hooks.RadioBlocksCommand = [](Dot11Ctx, uint16_t) { return true; };
    EXPECT_EQ(FwSetChannel(dev, nullptr, 6, 0), static_cast<NTSTATUS>(DRV_FAILURE));
    uint32_t led = 0x0100FF00;
    EXPECT_EQ(FwSendCommand(dev, FW_CMD_SET_LED, 0, nullptr, &led), STATUS_SUCCESS);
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
        EXPECT_EQ(build(FW_CMD_RF_TX_POWER, 1, &level), 32);
        EXPECT_EQ(DrvGet16(b + 10), want) << level;
    }
    for (auto [preamble, want] : {std::pair{1u, 5}, {2u, 3}, {3u, 1}, {7u, 5}}) {
        l.preamble = preamble;
        EXPECT_EQ(build(FW_CMD_RADIO_CONTROL, 0, nullptr), 14);
        EXPECT_EQ(DrvGet16(b + 10), want) << preamble;
    }
    for (auto [setting, m0, m1] : {std::tuple{uint8_t(4), 3, 1}, {uint8_t(255), 255, 255}, {uint8_t(0), 7, 3}}) {
        EXPECT_EQ(build(FW_CMD_MIMO_CONFIG, 1, &setting), 14);
        EXPECT_EQ(b[12], m0);
        EXPECT_EQ(b[13], m1);
    }
    dev->multicastCount = 0;
    EXPECT_EQ(build(FW_CMD_MULTICAST_LIST, 0x000B, nullptr), 204);
    uint8_t d34[4] = {5, 0, 0x2C, 0x01};
    EXPECT_EQ(build(FW_CMD_0034, 0, d34), 12);
    EXPECT_EQ(std::vector<uint8_t>(b + 8, b + 12), (std::vector<uint8_t>{0x05, 0x00, 0x2C, 0x01}));
    uint8_t key[24 + 105] = {};
    DrvPut32(key + 12, 105);
    EXPECT_EQ(build(FW_CMD_UPDATE_KEY, 0, key), 129);
    EXPECT_EQ(DrvGet16(b + 6), 0xFF);
    DrvPut32(key + 12, 89);
    EXPECT_EQ(build(FW_CMD_UPDATE_KEY, 0, key), 113);
    DrvPut32(key + 12, 1);
    EXPECT_EQ(build(FW_CMD_UPDATE_KEY, 0, key), 25);
    // A key block that cannot fit is refused, also one so long that adding
    // the header would wrap the sum round to a small number.
    for (uint32_t length : {600u, 0xFFFFFFF0u}) {
        DrvPut32(key + 12, length);
        EXPECT_EQ(build(FW_CMD_UPDATE_KEY, 0, key), 0) << length;
    }
    uint8_t hw[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The parameter word: A-MSDU mode in two bits, A-MPDU type in the third;
    // wider values never spill into the neighbouring bits.
    for (auto [amsdu, ampdu, want] : {std::tuple{2u, 1u, 6u}, {0u, 0u, 0u}, {3u, 0u, 3u}, {1u, 1u, 5u}, {4u, 2u, 0u}}) {
        l.amsduMode = amsdu;
        l.ampduType = ampdu;
        EXPECT_EQ(build(FW_CMD_GET_HW_SPEC, 0, hw), 76);
        EXPECT_EQ(DrvGet32(b + 72), want) << amsdu << " " << ampdu;
    }
    EXPECT_EQ(build(0x7777, 0, nullptr), 0);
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

} // namespace

// The adapter's life on the simulated device: initialization with the
// firmware download and the start sequence, halt, and every way the start
// can fail, each of which must leave nothing behind.
#include <gtest/gtest.h>

#include <chrono>

#include "fwdownload.h"
#include "hostcmd.h"
#include "testlayer.h"

using zvk::Scheduler;
using zvsim::AdapterRig;

namespace {

// The fixture owns the simulated world that the rigs run in. Tests usually keep the rig in an
// inner block and call ExpectClean after it, so that the rig's destructor has run before leftovers
// are looked for. Tests with several cases also create a fresh world for each pass and ask
// DriverWorld::Clean directly, which lets them name the failing case.
class LifecycleTest : public ::testing::Test {
protected:
    DriverWorld world;
    void ExpectClean()
    {
        std::string why;
        EXPECT_TRUE(DriverWorld::Clean(&why)) << why;
    }
};

// Command codes in the order the device must see them after the download. 0x001C is expected
// twice, and other tests use the length of this list as the base for counting extra commands.
const std::vector<uint16_t> kStartSequence = {0x0003, 0x001C, 0x001E, 0x0203, 0x0204,
                                              0x0113, 0x001C, 0x0800, 0x0300};

TEST_F(LifecycleTest, InitializeRunsTheStartSequenceAndHaltReleasesEverything)
{
    {
        AdapterRig rig;
        // The supported medium stands second in the offered list, so the selected index must be 1.
        // A driver that just reported index 0 would fail.
        ASSERT_EQ(rig.Initialize({NdisMedium802_5, NdisMedium802_3}), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(rig.selectedMedium, 1u);
        EXPECT_TRUE(rig.block.attributesSet);
        EXPECT_EQ(rig.block.hangSeconds, 8u);
        EXPECT_EQ(rig.block.attributes, 0x220u);

        // The whole image went down, block by block, in sequence.
        EXPECT_TRUE(rig.firmware.booted);
        // An assertion, not an expectation: a short download would make the remaining checks
        // meaningless.
        ASSERT_EQ(rig.firmware.downloads.size(), 139u);
        for (size_t i = 0; i < rig.firmware.downloads.size(); ++i) EXPECT_EQ(rig.firmware.downloads[i].sequence, i);
        EXPECT_TRUE(rig.firmware.protocolErrors.empty());

        // Scheduler time is in microseconds, so this gives 100 ms of simulated time to start
        // commands still under way when Initialize returns.
        Scheduler::Get().RunFor(100'000);
        EXPECT_EQ(rig.firmware.CommandCodes(), kStartSequence);
        // Each command has the next sequence number; each transfer too.
        for (size_t i = 1; i < rig.firmware.commands.size(); ++i) {
            // The first command's number is taken as the base, whatever it is, and the cast lets
            // the expected value wrap at 65536 as a 16-bit counter does. The transfer counter is
            // checked against the index itself, so it must start from zero.
            EXPECT_EQ(rig.firmware.commands[i].sequence, uint16_t(rig.firmware.commands[0].sequence + i));
            EXPECT_EQ(rig.firmware.commands[i].transferSequence, uint16_t(i));
        }

        MpAdapter* a = AdapterOf(rig);
        DevObject* dev = DevOf(rig);
        EXPECT_EQ(a->state.load(), MP_STATE_READY);
        // Both addresses must equal the one the simulated firmware reports, since nothing in this
        // configuration overrides it.
        EXPECT_EQ(std::memcmp(dev->currentMac, rig.firmware.mac.data(), 6), 0);
        EXPECT_EQ(std::memcmp(dev->permanentMac, rig.firmware.mac.data(), 6), 0);
        EXPECT_EQ(dev->capabilities, rig.firmware.capabilities);
        EXPECT_EQ(DevMaxAmsduSize(dev), 7935u);
        EXPECT_EQ(LayerOf(rig)->startCalls, 1);
        EXPECT_TRUE(FwIsCommandChannelIdle(dev));
        EXPECT_EQ(rig.device.PendingIn(), USB_RING_SIZE); // the in ring stays full

        rig.Halt();
        // Checked while the rig still exists, so it is Halt that must have taken back the
        // requests, not the rig's destructor.
        EXPECT_EQ(rig.device.HeldRequests(), 0u);
    }
    ExpectClean();
}

TEST_F(LifecycleTest, UnsupportedMediumAllocatesNothing)
{
    AdapterRig rig;
    // Counted after the rig is built, so that allocations made by the rig itself do not matter.
    // The medium must be rejected before the driver takes its first pool block or sends anything.
    uint64_t before = zvk::PoolAllocationCount();
    EXPECT_EQ(rig.Initialize({NdisMedium802_5, NdisMediumWan}), NDIS_STATUS_UNSUPPORTED_MEDIA);
    EXPECT_EQ(zvk::PoolAllocationCount(), before);
    EXPECT_TRUE(rig.device.outLengths.empty());
}

// A first, undisturbed start counts the pool allocations. The start is then repeated that many
// times, with allocation 1, 2, 3 and so on failing. This depends on runs being repeatable, which
// SameScenarioGivesTheSameTrace checks.
TEST_F(LifecycleTest, EveryAllocationOfStartUpMayFail)
{
    uint64_t needed;
    {
        AdapterRig rig;
        uint64_t before = zvk::PoolAllocationCount();
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        needed = zvk::PoolAllocationCount() - before;
        rig.Halt();
    }
    ExpectClean();
    // Guards the loop below: with a count of zero it would run no pass and the test would say
    // nothing.
    ASSERT_GT(needed, 50u);
    RecordProperty("allocations", static_cast<int>(needed));
    int failures = 0;
    for (uint64_t n = 1; n <= needed; ++n) {
        DriverWorld fresh;
        {
            AdapterRig rig;
            // Armed after the rig is built, at the same point where the count was started, so n
            // refers to the driver's nth allocation.
            zvk::PoolFailNth(n);
            NDIS_STATUS st = rig.Initialize();
            if (st == NDIS_STATUS_SUCCESS) {
                // Halt belongs to a successful start. After a failed one it is not called, so
                // Initialize itself must have released what it had taken.
                rig.Halt();
            } else {
                ++failures;
                EXPECT_EQ(rig.device.HeldRequests(), 0u) << "allocation " << n;
            }
        }
        std::string why;
        // Stops at the first allocation that leaves something behind, as later passes would start
        // from a dirty state.
        ASSERT_TRUE(DriverWorld::Clean(&why)) << "allocation " << n << ": " << why;
    }
    // Only the optional reads of the configuration survive a failed allocation.
    EXPECT_GT(failures, static_cast<int>(needed) - 10);
}

// One way to spoil the start: setup changes the rig or the simulated host before Initialize, and
// expected is the status that Initialize must then return.
struct DeviceCase {
    const char* name;
    std::function<void(AdapterRig&)> setup;
    NDIS_STATUS expected;
};

TEST_F(LifecycleTest, ConfigurationAndDescriptorErrorsFailCleanly)
{
    const DeviceCase cases[] = {
        {"registry cannot be opened for the layer", [](AdapterRig& r) { r.config.failOpenAfter = 1; },
         NDIS_STATUS_FAILURE},
        {"USB stack too old", [](AdapterRig&) { zvk::SetUsbdVersion(0x100, 0x200); }, NDIS_STATUS_NOT_SUPPORTED},
        {"descriptor read fails", [](AdapterRig& r) { r.device.failDescriptorRead = true; },
         NDIS_STATUS_ADAPTER_NOT_FOUND},
        {"select configuration fails", [](AdapterRig& r) { r.device.failSelectConfiguration = true; },
         NDIS_STATUS_ADAPTER_NOT_FOUND},
        {"bulk-out packet size 0", [](AdapterRig& r) { r.device.descriptor = zvsim::UsbDevice::StandardDescriptor(512, 0); },
         NDIS_STATUS_ADAPTER_NOT_FOUND},
        {"no bulk-in pipe",
         [](AdapterRig& r) {
             auto d = zvsim::UsbDevice::StandardDescriptor();
             // The descriptor ends with two endpoint descriptors of 7 bytes each, the IN endpoint
             // first. Offset 3 in an endpoint descriptor is its attributes byte, where the value 3
             // means interrupt.
             d[d.size() - 7 - 7 + 3] = 3; // the IN endpoint becomes an interrupt endpoint
             r.device.descriptor = d;
         },
         NDIS_STATUS_ADAPTER_NOT_FOUND},
        {"zero-length descriptor in the walk",
         [](AdapterRig& r) {
             auto d = zvsim::UsbDevice::StandardDescriptor();
             // Goes in right behind the 9-byte configuration descriptor. A walk that advances by
             // the length byte would stay at this entry forever, so the driver has to give up on a
             // length of 0.
             d.insert(d.begin() + 9, {0, 0x24});
             // Keeps the total length in step with the two added bytes, so the zero length is the
             // only error. Just the low byte is written, which needs a descriptor shorter than 256
             // bytes.
             d[2] = static_cast<uint8_t>(d.size());
             r.device.descriptor = d;
         },
         NDIS_STATUS_ADAPTER_NOT_FOUND},
        {"descriptor claims 60000 bytes",
         [](AdapterRig& r) {
             auto d = zvsim::UsbDevice::StandardDescriptor();
             // The total length is little-endian: 0x60, 0xEA is 0xEA60 = 60000, far more than the
             // device has to give.
             d[2] = 0x60;
             d[3] = 0xEA;
             r.device.descriptor = d;
         },
         NDIS_STATUS_ADAPTER_NOT_FOUND},
    };
    for (const auto& c : cases) {
        // A new world for each case, because some settings, such as the USB stack version, are
        // made outside the rig.
        DriverWorld fresh;
        {
            AdapterRig rig;
            c.setup(rig);
            EXPECT_EQ(rig.Initialize(), c.expected) << c.name;
            EXPECT_EQ(rig.device.HeldRequests(), 0u) << c.name;
        }
        std::string why;
        EXPECT_TRUE(DriverWorld::Clean(&why)) << c.name << ": " << why;
    }
}

TEST_F(LifecycleTest, LongConfigurationDescriptorIsReadAgainWhole)
{
    {
        AdapterRig rig;
        rig.device.descriptor = zvsim::UsbDevice::StandardDescriptor(512, 512, 200);
        // Makes sure the descriptor is long enough to need the second read that is expected below.
        // If the standard descriptor shrank, this would fail first and point to the cause.
        ASSERT_GT(rig.device.descriptor.size(), 137u);
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(rig.device.descriptorReads, 2);
        rig.Halt();
    }
    ExpectClean();
}

TEST_F(LifecycleTest, DownloadAnswersDecideTheStart)
{
    // The transfer counts follow from the block numbers, which start at 0. Silence from transfer 9
    // leaves ten sent, 0 to 9. Six resends of block 7 give blocks 0 to 6 plus six attempts, 13 in
    // all, and the sixth request ends the start. Five are still tolerated: 139 blocks and 5
    // repeats make 144.
    struct Case {
        const char* name;
        std::function<void(AdapterRig&)> setup;
        NDIS_STATUS expected;
        size_t transfers; // download transfers the firmware saw
    } cases[] = {
        {"no answer at all", [](AdapterRig& r) { r.firmware.silentFromTransfer = 0; }, NDIS_STATUS_FAILURE, 1},
        {"silence after block 9", [](AdapterRig& r) { r.firmware.silentFromTransfer = 9; }, NDIS_STATUS_FAILURE, 10},
        {"six resends of block 7", [](AdapterRig& r) { r.firmware.resendsForBlock[7] = 6; }, NDIS_STATUS_FAILURE, 7 + 6},
        {"five resends then an ack", [](AdapterRig& r) { r.firmware.resendsForBlock[7] = 5; }, NDIS_STATUS_SUCCESS,
         139 + 5},
    };
    for (const auto& c : cases) {
        DriverWorld fresh;
        {
            AdapterRig rig;
            c.setup(rig);
            zvk::VTime t0 = Scheduler::Get().Now();
            EXPECT_EQ(rig.Initialize(), c.expected) << c.name;
            EXPECT_EQ(rig.firmware.downloads.size(), c.transfers) << c.name;
            if (c.expected == NDIS_STATUS_SUCCESS) {
                // The block asked for again goes with the next sequence number.
                EXPECT_EQ(rig.firmware.downloads[8].sequence, 8u);
                // Transfer 7 is the first attempt at block 7, which the firmware asked for again,
                // so it must not count as acknowledged.
                EXPECT_FALSE(rig.firmware.downloads[7].acknowledged);
                rig.Halt();
            } else if (c.setup && std::string(c.name).find("answer") != std::string::npos) {
                // The name test picks out the case "no answer at all". There the whole time is
                // spent waiting for the first block's answer, so the wait can be measured: between
                // 500 and 600 ms.
                EXPECT_GE(Scheduler::Get().Now() - t0, 500'000u) << c.name;
                EXPECT_LT(Scheduler::Get().Now() - t0, 600'000u) << c.name;
            }
            EXPECT_EQ(rig.device.HeldRequests(), 0u) << c.name;
        }
        std::string why;
        EXPECT_TRUE(DriverWorld::Clean(&why)) << c.name << ": " << why;
    }
}

TEST_F(LifecycleTest, DamagedImageIsRefusedBeforeAnythingIsSent)
{
    std::vector<uint8_t> image = {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}; // data length past the end
    // The image is declared outside the rig's block, so its bytes stay in place for as long as the
    // adapter may read them. Bytes 8 to 11 hold a little-endian length of 65535, while the whole
    // image has 16 bytes.
    FwSetImage(image.data(), image.size());
    {
        AdapterRig rig;
        EXPECT_EQ(rig.Initialize(), NDIS_STATUS_FAILURE);
        EXPECT_TRUE(rig.firmware.downloads.empty());
    }
    ExpectClean();
}

TEST_F(LifecycleTest, TransfersOnAPacketBoundaryCarryOneByteMore)
{
    {
        AdapterRig rig;
        // With 64-byte packets, both 128 and 512 are packet multiples, so the boundary case occurs
        // in an ordinary download.
        rig.device.descriptor = zvsim::UsbDevice::StandardDescriptor(64, 64);
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        // The two 108-byte blocks make 128-byte transfers: both went as 129.
        std::vector<size_t> download(rig.device.outLengths.begin(), rig.device.outLengths.begin() + 139);
        // 108 bytes of data and 20 of framing make 128, exactly two packets, and the extra byte
        // makes 129. A bulk transfer that fills its last packet has no short packet to mark its
        // end.
        EXPECT_EQ(std::count(download.begin(), download.end(), 129u), 2);
        // 532 is 8 * 64 + 20, already off the boundary, so these go out unchanged. The remaining
        // one of the 139 transfers has another length.
        EXPECT_EQ(std::count(download.begin(), download.end(), 532u), 136);
        // Covers the start commands as well as the download. A transfer of length 0 would fail
        // here too.
        for (size_t len : rig.device.outLengths) EXPECT_NE(len % 64, 0u);
        EXPECT_TRUE(rig.firmware.protocolErrors.empty());
        rig.Halt();
    }
    ExpectClean();
}

TEST_F(LifecycleTest, HardwareSpecificationNeverAnsweredFailsAfterTenTries)
{
    {
        AdapterRig rig;
        // The firmware still receives and records the command but gives no reply, so the driver's
        // retries can be counted.
        rig.firmware.neverAnswer.insert(0x0003);
        zvk::VTime t0 = Scheduler::Get().Now();
        EXPECT_EQ(rig.Initialize(), NDIS_STATUS_FAILURE);
        auto codes = rig.firmware.CommandCodes();
        EXPECT_EQ(codes, std::vector<uint16_t>(10, 0x0003));
        // A retry repeats the same command, so it must keep its sequence number instead of taking
        // a new one.
        for (auto& c : rig.firmware.commands) EXPECT_EQ(c.sequence, rig.firmware.commands[0].sequence);
        zvk::VTime spent = Scheduler::Get().Now() - t0;
        // Ten tries of about 100 ms each make one second; the upper limit leaves room for the
        // download before them.
        EXPECT_GE(spent, 1'000'000u);
        EXPECT_LT(spent, 1'200'000u);
        EXPECT_EQ(rig.device.HeldRequests(), 0u);
    }
    ExpectClean();
}

TEST_F(LifecycleTest, HardwareSpecificationTransferThatNeverCompletesIsBounded)
{
    {
        AdapterRig rig;
        // Hold every out transfer once the firmware has booted.
        rig.device.onOut = [&rig, inner = rig.device.onOut](const std::vector<uint8_t>& b) {
            // The rig's own handler, saved in the capture, must run first: it passes the transfer
            // on, and the booted flag is read right after it. Holding earlier would stall the
            // download instead of the first command.
            inner(b);
            if (rig.firmware.booted) rig.device.holdOut = true;
        };
        zvk::VTime t0 = Scheduler::Get().Now();
        EXPECT_EQ(rig.Initialize(), NDIS_STATUS_FAILURE);
        zvk::VTime spent = Scheduler::Get().Now() - t0;
        EXPECT_GE(spent, 5'000'000u); // the bound, not the retries, ended it
        EXPECT_LT(spent, 6'000'000u);
        // The held transfer does not reach the firmware as a command, unlike in the test before,
        // where commands arrive and only the answers are missing.
        EXPECT_TRUE(rig.firmware.commands.empty());
        EXPECT_EQ(rig.device.HeldRequests(), 0u);
    }
    ExpectClean();
}

// A set-up request the bus never completes is cancelled at its bound and
// the start fails, whichever request it is.
TEST_F(LifecycleTest, SetUpRequestThatNeverCompletesIsCancelledAtItsBound)
{
    // The last two numbers say how far the start must get. A held descriptor read leaves the
    // configuration unselected (1 read, 0 selects), while a held select comes after one finished
    // read (1 and 1).
    struct Case {
        const char* name;
        bool read, select; // held
        int reads, selects;
    };
    const Case cases[] = {
        {"descriptor read", true, false, 1, 0},
        {"configuration select", false, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            AdapterRig rig;
            rig.device.holdDescriptorRead = c.read;
            rig.device.holdSelectConfiguration = c.select;
            const zvk::VTime t0 = Scheduler::Get().Now();
            EXPECT_NE(rig.Initialize(), NDIS_STATUS_SUCCESS);
            const zvk::VTime spent = Scheduler::Get().Now() - t0;
            EXPECT_GE(spent, 5'000'000u);
            // The narrow window of 5.0 to 5.1 seconds has room for one bounded wait, so a second
            // attempt at the held request would fail the test.
            EXPECT_LT(spent, 5'100'000u);
            EXPECT_EQ(rig.device.descriptorReads, c.reads);
            EXPECT_EQ(rig.device.selectConfigurations, c.selects);
            EXPECT_TRUE(rig.firmware.downloads.empty());
            EXPECT_EQ(rig.device.HeldRequests(), 0u);
        }
        ExpectClean();
    }
}

TEST_F(LifecycleTest, SurpriseRemovalDuringDownloadFailsTheStart)
{
    {
        AdapterRig rig;
        // Queued before Initialize and due after 20 ms of simulated time, so it fires while
        // Initialize is waiting inside the download.
        Scheduler::Get().Post(20'000, [&rig] { rig.device.SurpriseRemove(); }, "unplug");
        EXPECT_NE(rig.Initialize(), NDIS_STATUS_SUCCESS);
        // Confirms that the unplug came in the middle of the download; with all 139 blocks sent
        // the test would have missed its moment.
        EXPECT_LT(rig.firmware.downloads.size(), 139u);
        EXPECT_EQ(rig.device.HeldRequests(), 0u);
    }
    ExpectClean();
}

TEST_F(LifecycleTest, SurpriseRemovalDuringTheStartCommandsFailsTheStart)
{
    {
        AdapterRig rig;
        // Removes the device from within the firmware's handling of the first start command, so
        // the driver is left waiting for an answer that cannot come.
        rig.firmware.onCommand = [&rig](uint16_t code) {
            if (code == 0x0003) rig.device.SurpriseRemove();
        };
        EXPECT_NE(rig.Initialize(), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(rig.device.HeldRequests(), 0u);
    }
    ExpectClean();
}

TEST_F(LifecycleTest, SurpriseRemovalAfterStartThenHalt)
{
    // OpMode 0 is the station and 1 the access point; the two take different paths through Halt.
    for (uint32_t opMode : {0u, 1u}) {
        DriverWorld fresh;
        {
            AdapterRig rig;
            rig.config.SetDword("OpMode", opMode);
            ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
            Scheduler::Get().RunFor(50'000);
            rig.SurpriseRemove();
            MpAdapter* a = AdapterOf(rig);
            // Checked before Halt: the removal itself must already have marked the adapter,
            // stopped it and drained the transfers in both directions.
            EXPECT_EQ(a->removed.load(), 1);
            EXPECT_EQ(a->state.load(), MP_STATE_HALTED);
            EXPECT_EQ(InterlockedRead(&a->usb.outInFlight), 0);
            EXPECT_EQ(InterlockedRead(&a->usb.inInFlight), 0);
            // Commands are refused once the adapter is gone.
            EXPECT_EQ(FwSendRadioControl(DevOf(rig)), FW_STATUS_REMOVED);
            // Makes a wrongly started radio wait visible. With a radio that does not report off,
            // that wait lasts over five seconds, as HaltWaitsForTheRadioAtMostAHundredPolls shows,
            // against the 100 ms allowed here.
            LayerOf(rig)->radioReportsOff = false;
            zvk::VTime t0 = Scheduler::Get().Now();
            rig.Halt();
            // No radio-off wait on a removed adapter; the station still shuts
            // its layer down, the access point only releases.
            EXPECT_LT(Scheduler::Get().Now() - t0, 100'000u);
            EXPECT_EQ(g_layerStats.radioOffRequests, 0);
            // The statistics are global and compared as absolute counts, so they must start from
            // zero in each pass. Shutdown and halt are expected in station mode alone, destroy in
            // both modes.
            EXPECT_EQ(g_layerStats.shutdowns, opMode == 0 ? 1 : 0);
            EXPECT_EQ(g_layerStats.halts, opMode == 0 ? 1 : 0);
            EXPECT_EQ(g_layerStats.destroys, 1);
            EXPECT_EQ(rig.device.HeldRequests(), 0u);
        }
        std::string why;
        EXPECT_TRUE(DriverWorld::Clean(&why)) << "op mode " << opMode << ": " << why;
    }
}

TEST_F(LifecycleTest, HaltWaitsForTheRadioAtMostAHundredPolls)
{
    {
        AdapterRig rig;
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        TestLayer* layer = LayerOf(rig);
        // With the radio not reporting off, Halt can end only by its own limit. The lower bound
        // shows that it does not give up early, the upper bound that it does not go on waiting.
        layer->radioReportsOff = false;
        zvk::VTime t0 = Scheduler::Get().Now();
        rig.Halt();
        zvk::VTime spent = Scheduler::Get().Now() - t0;
        EXPECT_GE(spent, 5'100'000u);
        EXPECT_LT(spent, 5'300'000u);
    }
    ExpectClean();
}

// Plays one fixed scenario in its own world and returns the scheduler trace followed by the
// commands the firmware saw. Two resends and an additional command bring retry and queueing paths
// into the trace.
std::vector<std::string> RunScenario()
{
    DriverWorld fresh;
    std::vector<std::string> trace;
    {
        AdapterRig rig;
        rig.firmware.resendsForBlock[3] = 2;
        EXPECT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        FwSetRtsThreshold(DevOf(rig));
        Scheduler::Get().RunFor(2'000'000);
        rig.Halt();
        // Taken after Halt, so the shutdown is part of the comparison, and copied while the world
        // still exists.
        trace = Scheduler::Get().Trace();
        for (const auto& c : rig.firmware.commands)
            trace.push_back("cmd " + std::to_string(c.code) + " seq " + std::to_string(c.sequence));
    }
    return trace;
}

TEST_F(LifecycleTest, SameScenarioGivesTheSameTrace)
{
    auto a = RunScenario();
    auto b = RunScenario();
    // Two empty or nearly empty traces would also be equal, so a minimum length is required first.
    EXPECT_GT(a.size(), 500u);
    EXPECT_EQ(a, b);
}

TEST_F(LifecycleTest, TwoAdaptersRunSideBySide)
{
    {
        AdapterRig sta("sta");
        AdapterRig ap("ap");
        // Must be set before Initialize, as the mode is read from the configuration during the
        // start.
        ap.config.SetDword("OpMode", 1);
        // A different last byte lets the checks below tell whether one adapter picked up its
        // neighbour's address.
        ap.firmware.mac = {{0x02, 0, 0, 0, 0, 0xAA}};
        ASSERT_EQ(sta.Initialize(), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(ap.Initialize(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(100'000);
        EXPECT_EQ(sta.firmware.CommandCodes(), kStartSequence);
        // Both modes go through the same start commands; the mode shows in the links, not in this
        // sequence.
        EXPECT_EQ(ap.firmware.CommandCodes(), kStartSequence);
        EXPECT_EQ(MpGetOpMode(AdapterOf(sta)->links), 0u);
        EXPECT_EQ(MpGetOpMode(AdapterOf(ap)->links), 1u);
        EXPECT_EQ(DevOf(ap)->currentMac[5], 0xAA);
        EXPECT_NE(DevOf(sta)->currentMac[5], 0xAA);
        // A command on one adapter reaches only its own device.
        FwSetRtsThreshold(DevOf(ap));
        Scheduler::Get().RunFor(100'000);
        EXPECT_EQ(ap.firmware.commands.size(), kStartSequence.size() + 1);
        // The station's count must not move when the command goes to the access point, which would
        // happen if the two shared a queue or a device.
        EXPECT_EQ(sta.firmware.commands.size(), kStartSequence.size());
        sta.Halt();
        // The other adapter keeps working after its neighbour left.
        FwSetRtsThreshold(DevOf(ap));
        Scheduler::Get().RunFor(100'000);
        EXPECT_EQ(ap.firmware.commands.size(), kStartSequence.size() + 2);
        ap.Halt();
    }
    ExpectClean();
}

} // namespace

namespace {

// The same life with timers, completions and the device on their own
// threads, paced by the wall clock: what ThreadSanitizer runs look at.
TEST_F(LifecycleTest, ThreadedModeInitializesAndHalts)
{
    // Switched before the rig exists, so that no timer or transfer of this test begins under the
    // virtual clock.
    Scheduler::Get().Reset(zvk::SchedMode::Threaded);
    {
        AdapterRig rig;
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        FwSetRtsThreshold(DevOf(rig));
        Scheduler::Get().RunFor(100'000);
        rig.Halt();
        EXPECT_EQ(rig.device.HeldRequests(), 0u);
        // Stop the worker threads before the simulated device goes away.
        Scheduler::Get().Reset(zvk::SchedMode::Virtual);
        // At least, not exactly, the start sequence: the extra threshold command is also sent, and
        // with real threads its timing is not fixed. The list is read after the reset above, when
        // no worker can still be adding to it.
        EXPECT_GE(rig.firmware.commands.size(), kStartSequence.size());
    }
    ExpectClean();
}

} // namespace

namespace {

TEST(DriverEntryTest, RegistersTheMiniportOrFailsCleanly)
{
    DriverWorld world;
    // The test has not called DriverEntry yet; these are the characteristics registered while the
    // world was set up.
    const auto& c = zvk::NdisHost::Get().Characteristics();
    EXPECT_EQ(c.MajorNdisVersion, 5);
    EXPECT_EQ(c.MinorNdisVersion, 1);
    // Sends are taken through the packet-array handler, so the single-packet entry stays empty.
    EXPECT_EQ(c.SendHandler, nullptr);
    EXPECT_NE(c.SendPacketsHandler, nullptr);
    EXPECT_NE(c.PnPEventNotifyHandler, nullptr);
    EXPECT_NE(MpWrapperHandle(), nullptr);

    DRIVER_OBJECT driver{"zvxw05"};
    char16_t path[] = u"x";
    // Both lengths are in bytes: 2 for the one UTF-16 character and 4 for the buffer with its
    // terminator.
    UNICODE_STRING reg{2, 4, path};
    EXPECT_EQ(DriverEntry(nullptr, &reg), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(DriverEntry(&driver, nullptr), STATUS_UNSUCCESSFUL);
    zvk::NdisHost::Get().failWrapper = true;
    EXPECT_EQ(DriverEntry(&driver, &reg), STATUS_UNSUCCESSFUL);
    // Switched off again so that the next call gets past the wrapper and fails at the registration
    // instead.
    zvk::NdisHost::Get().failWrapper = false;
    zvk::NdisHost::Get().failRegister = true;
    EXPECT_NE(DriverEntry(&driver, &reg), STATUS_SUCCESS);
    // By the time registration fails the wrapper has been set up, so DriverEntry has to terminate
    // it on the way out.
    EXPECT_TRUE(zvk::NdisHost::Get().WrapperTerminated());
}

TEST_F(LifecycleTest, ResetHangCheckAndSendsOnAReadyAdapter)
{
    {
        AdapterRig rig;
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        auto& host = zvk::NdisHost::Get();
        EXPECT_FALSE(host.CheckForHang(&rig.block));
        BOOLEAN addressing = FALSE;
        EXPECT_EQ(host.ResetAdapter(&rig.block, &addressing), NDIS_STATUS_SUCCESS);
        // TRUE asks NDIS to set the packet filter and address lists again after the reset.
        EXPECT_TRUE(addressing);
        EXPECT_EQ(AdapterOf(rig)->state.load(), MP_STATE_READY);
        host.PnPEvent(&rig.block, NdisDevicePnPEventPowerProfileChanged);
        EXPECT_EQ(AdapterOf(rig)->removed.load(), 0);

        // No link (the test layer queues nothing): sends complete at once.
        NDIS_STATUS st;
        NDIS_HANDLE pool;
        // Room for four packets, no overflow, and 16 bytes reserved in each for the protocol.
        NdisAllocatePacketPoolEx(&st, &pool, 4, 0, 16);
        PNDIS_PACKET p[2];
        NdisAllocatePacket(&st, &p[0], pool);
        NdisAllocatePacket(&st, &p[1], pool);
        // Calls the registered handler directly with an array of two. Both packets must come back
        // through the completion list, or the protocol would never get them again.
        host.Characteristics().SendPacketsHandler(rig.block.adapterContext, p, 2);
        ASSERT_EQ(rig.protocol.sendCompletes.size(), 2u);
        EXPECT_EQ(rig.protocol.sendCompletes[0].second, NDIS_STATUS_FAILURE);
        // Sets the flag by hand, without a real removal, to reach the refusing paths while the
        // device is still there. The packets can be used again because their first send has
        // completed.
        AdapterOf(rig)->removed.store(1);
        host.Characteristics().SendPacketsHandler(rig.block.adapterContext, p, 1);
        EXPECT_EQ(rig.protocol.sendCompletes.back().second, NDIS_STATUS_NOT_ACCEPTED);
        EXPECT_EQ(host.ResetAdapter(&rig.block, &addressing), NDIS_STATUS_HARD_ERRORS);
        // The variable was TRUE from the first reset, so FALSE here shows that the failing reset
        // wrote it.
        EXPECT_FALSE(addressing);
        EXPECT_EQ(MpIsStopped(AdapterOf(rig)), 1u);
        // Freed only after their completions, when the packets belong to the sender again.
        NdisFreePacket(p[0]);
        NdisFreePacket(p[1]);
        NdisFreePacketPool(pool);
        rig.Halt();
    }
    ExpectClean();
}

// A device whose hang check answers as told and notes whether the adapter's
// gate was held when it was asked (nothing else holds it between events).
struct HangProbe {
    // The members are static because the hook is a plain function pointer that carries no context.
    // The test has to set them again for each case.
    static inline bool answer = false;
    static inline int asked = 0;
    static inline bool gateHeld = true;
    static bool Check(DevObject* dev)
    {
        ++asked;
        // Exchanging 0 for 0 reads the owner atomically and leaves it as it is. An owner of 0
        // means that nobody holds the gate; the flag is cleared then and not set back, so a single
        // call outside the gate is enough to fail.
        if (InterlockedCompareExchange(&dev->links->adapter->gate.owner, 0, 0) == 0) gateHeld = false;
        return answer;
    }
};

TEST_F(LifecycleTest, HangCheckAsksTheDeviceInsideTheGateAndAHangWaitsForTheReset)
{
    // The device may be asked in the ready state alone. In the last three cases the probe would
    // answer that it hangs, yet asked stays 0 and NDIS hears FALSE, so one hang is not reported
    // twice and a reset or removal is not disturbed.
    struct Case {
        const char* name;
        bool answer;
        uint32_t state; // the adapter's state when NDIS asks
        uint8_t removed;
        int asked;
        BOOLEAN hung;
        uint32_t after;
    };
    const Case cases[] = {
        {"ready, device fine", false, MP_STATE_READY, 0, 1, FALSE, MP_STATE_READY},
        {"ready, device hung", true, MP_STATE_READY, 0, 1, TRUE, MP_STATE_HUNG},
        {"already hung", true, MP_STATE_HUNG, 0, 0, FALSE, MP_STATE_HUNG},
        {"in reset", true, MP_STATE_ALLOCATED, 0, 0, FALSE, MP_STATE_ALLOCATED},
        {"removed", true, MP_STATE_READY, 1, 0, FALSE, MP_STATE_READY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            AdapterRig rig;
            ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
            MpAdapter* a = AdapterOf(rig);
            DevObject* dev = DevOf(rig);
            // Kept so that the device's own check can be put back before Halt.
            bool (*const own)(DevObject*) = dev->ops->CheckForHang;
            dev->ops->CheckForHang = HangProbe::Check;
            HangProbe::answer = c.answer;
            HangProbe::asked = 0;
            HangProbe::gateHeld = true;
            // State and flag are forced after a normal start, so each case differs from a working
            // adapter in these values only.
            a->state.store(c.state);
            a->removed.store(c.removed);
            EXPECT_EQ(zvk::NdisHost::Get().CheckForHang(&rig.block), c.hung);
            EXPECT_EQ(HangProbe::asked, c.asked);
            EXPECT_TRUE(HangProbe::gateHeld) << "the device was asked outside the adapter's gate";
            EXPECT_EQ(a->state.load(), c.after);
            EXPECT_EQ(a->gate.owner, 0) << "the gate was let go";
            if (c.hung) {
                // NDIS answers a hang with a reset, which makes the adapter ready.
                BOOLEAN addressing = FALSE;
                EXPECT_EQ(zvk::NdisHost::Get().ResetAdapter(&rig.block, &addressing), NDIS_STATUS_SUCCESS);
                EXPECT_EQ(a->state.load(), MP_STATE_READY);
            }
            dev->ops->CheckForHang = own;
            // Undoes the forced values so that Halt takes the ordinary path; with the removed flag
            // set it would skip part of the shutdown.
            a->state.store(MP_STATE_READY);
            a->removed.store(0);
            rig.Halt();
        }
        ExpectClean();
    }
}

// Calls the entry point directly, leaving out one argument at a time: the open error, the selected
// index, the media list, and last the count of media, given as 0. Each must be refused before
// anything is acquired, which is why the final check can run while the rig still exists.
TEST_F(LifecycleTest, MissingArgumentsFailInitialization)
{
    AdapterRig rig;
    NDIS_STATUS openError;
    UINT selected;
    NDIS_MEDIUM media[1] = {NdisMedium802_3};
    EXPECT_EQ(MpInitialize(nullptr, &selected, media, 1, &rig.block, &rig.config), NDIS_STATUS_FAILURE);
    EXPECT_EQ(MpInitialize(&openError, nullptr, media, 1, &rig.block, &rig.config), NDIS_STATUS_FAILURE);
    EXPECT_EQ(MpInitialize(&openError, &selected, nullptr, 1, &rig.block, &rig.config), NDIS_STATUS_FAILURE);
    EXPECT_EQ(MpInitialize(&openError, &selected, media, 0, &rig.block, &rig.config), NDIS_STATUS_FAILURE);
    ExpectClean();
}

TEST_F(LifecycleTest, RealTimeModeKeepsPaceWithTheWallClock)
{
    // The clock is read before the scheduler takes its own start: pacing is
    // measured from that start, so a stall in between cannot shorten the wait.
    auto t0 = std::chrono::steady_clock::now();
    Scheduler::Get().Reset(zvk::SchedMode::RealTime);
    bool ran = false;
    Scheduler::Get().Post(30'000, [&] { ran = true; }, "later");
    Scheduler::Get().RunUntilIdle();
    EXPECT_TRUE(ran);
    // The event is due after 30'000 microseconds; the limit is one millisecond lower to allow for
    // rounding between the clocks.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(29));
    // The scheduler is shared by the whole process, so the virtual clock is put back for whatever
    // runs next.
    Scheduler::Get().Reset(zvk::SchedMode::Virtual);
}

} // namespace

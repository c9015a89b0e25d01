// The USB transport under load and faults: error runs, command priority,
// failed receive transfers and cancellation at halt.
#include <gtest/gtest.h>

#include "hostcmd.h"
#include "testlayer.h"

using zvk::Scheduler;
using zvsim::AdapterRig;

namespace {

class UsbTransportTest : public ::testing::Test {
protected:
    DriverWorld world;
    AdapterRig rig;
    DevObject* dev = nullptr;
    OsObject* os = nullptr;
    std::vector<uint8_t> frame = std::vector<uint8_t>(64, 0x11);

    void SetUp() override
    {
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        // Lets 100 ms of virtual time pass, so work started by initialization is over before a
        // test counts transfers.
        Scheduler::Get().RunFor(100'000);
        dev = DevOf(rig);
        os = AdapterOf(rig)->links->os;
        DrvPut16(&frame[2], 0x0008);
    }
    void TearDown() override
    {
        // A test may halt the adapter itself, as the cancellation test does; a second halt must
        // not follow.
        if (rig.block.initialized) rig.Halt();
        EXPECT_EQ(rig.device.HeldRequests(), 0u);
        std::string why;
        EXPECT_TRUE(DriverWorld::Clean(&why)) << why;
    }
    // Sends the shared 64-byte frame as a one-node descriptor taken from the free lists. Both are
    // zeroed to drop links left from the lists. The descriptor is released right after
    // DevSendData, so the tests rely on the transport not needing it once that call returns.
    DrvStatus SendFrame()
    {
        OsTxDesc* d = os->vtbl->DescListRemoveHead(os, &os->descList);
        std::memset(d, 0, sizeof(*d));
        OsNode* n = os->vtbl->NodeListRemoveHead(os, &os->nodeList);
        std::memset(n, 0, sizeof(*n));
        n->data = frame.data();
        n->length = static_cast<uint32_t>(frame.size());
        d->nodeHead = d->nodeTail = n;
        d->firstFrame = d->lastFrame = 1;
        DrvStatus s = DevSendData(dev, d);
        OsReleaseTxDesc(os, d);
        return s;
    }
};

// Three failures followed by a success leave the adapter ready, and only that fourth frame reaches
// the firmware. Four failures in a row mark it removed and stop the transport.
TEST_F(UsbTransportTest, ErrorRunsMarkTheAdapterRemovedOnlyAtFour)
{
    MpAdapter* a = AdapterOf(rig);
    for (int i = 0; i < 3; ++i) rig.device.outFailures.push_back(STATUS_UNSUCCESSFUL);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(SendFrame(), DRV_SUCCESS);
    Scheduler::Get().RunFor(10'000);
    EXPECT_EQ(a->state.load(), MP_STATE_READY);
    EXPECT_EQ(a->removed.load(), 0);
    EXPECT_EQ(rig.firmware.txFrames.size(), 1u); // failed transfers never reach the firmware

    for (int i = 0; i < 4; ++i) rig.device.outFailures.push_back(STATUS_UNSUCCESSFUL);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(SendFrame(), DRV_SUCCESS);
    Scheduler::Get().RunFor(10'000);
    EXPECT_EQ(a->removed.load(), 1);
    EXPECT_EQ(a->state.load(), MP_STATE_HALTED);
    EXPECT_EQ(a->usb.running.load(), 0);
    EXPECT_EQ(InterlockedRead(&dev->dataFreeCount), 16); // every buffer came back
}

TEST_F(UsbTransportTest, CommandsOvertakeQueuedData)
{
    std::vector<char> order;
    auto inner = rig.device.onOut;
    // Notes the first byte of each transfer, D for data and W for a command, then passes it on to
    // the original handler so the firmware still sees it.
    rig.device.onOut = [&order, inner](const std::vector<uint8_t>& b) {
        order.push_back(static_cast<char>(b[0]));
        inner(b);
    };
    // The latency keeps transfers on the bus long enough for a queue to form: of six frames four
    // are in flight and two wait when the command is issued.
    rig.device.outLatency = 1'000;
    for (int i = 0; i < 6; ++i) ASSERT_EQ(SendFrame(), DRV_SUCCESS);
    EXPECT_EQ(InterlockedRead(&AdapterOf(rig)->usb.outInFlight), 4);
    FwSetRtsThreshold(dev);
    Scheduler::Get().RunFor(100'000);
    // Four data transfers were already on the bus; the command left next.
    EXPECT_EQ(std::string(order.begin(), order.end()), "DDDDWDD");
}

// The same frame is sent twice. The first transfer fails and delivers nothing; the second arrives
// once. A full set of pending receives at the end shows that the failed one was submitted again.
TEST_F(UsbTransportTest, FailedReceiveTransferIsDiscarded)
{
    std::vector<uint8_t> frameData(40, 0);
    DrvPut16(&frameData[2], 0x0008);
    rig.device.inFailures.push_back(STATUS_UNSUCCESSFUL);
    rig.firmware.SendRx({{5, 6, 60, 0, 0, 0, 0, frameData}});
    Scheduler::Get().RunFor(10'000);
    EXPECT_TRUE(LayerOf(rig)->received.empty());
    rig.firmware.SendRx({{5, 6, 60, 0, 0, 0, 0, frameData}});
    Scheduler::Get().RunFor(10'000);
    EXPECT_EQ(LayerOf(rig)->received.size(), 1u);
    EXPECT_EQ(rig.device.PendingIn(), USB_RING_SIZE);
}

// Three data transfers and one command make the 4 in flight; the device also holds the ring's
// receive requests. TearDown then checks that no request is still held after the halt.
TEST_F(UsbTransportTest, HaltCancelsTransfersTheBusHolds)
{
    rig.device.holdOut = true;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(SendFrame(), DRV_SUCCESS);
    FwSetRtsThreshold(dev);
    Scheduler::Get().RunFor(10'000);
    MpAdapter* a = AdapterOf(rig);
    EXPECT_EQ(InterlockedRead(&a->usb.outInFlight), 4);
    EXPECT_EQ(rig.device.HeldRequests(), 4u + USB_RING_SIZE);
    // Halt: the kick drain gives up after 50 ms, the release cancels
    // everything and waits for each request to come back.
    rig.Halt();
}

TEST_F(UsbTransportTest, ShortCommandReplyAndStrayTagsAreDropped)
{
    rig.firmware.SendRaw({'W', 'S', 'C', 'M', 0, 0, 0, 0, 0, 0, 0, 0});
    rig.firmware.SendRaw({'W', 'G', 'D', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 1, 2});
    rig.firmware.SendRaw({1, 0, 0, 0, 7, 0, 0, 0});
    Scheduler::Get().RunFor(10'000);
    EXPECT_EQ(AdapterOf(rig)->state.load(), MP_STATE_READY);
    // Equal to the ring size, so each receive buffer was handed out again after its contents were
    // dropped.
    EXPECT_EQ(InterlockedRead(&dev->rxHandedOut), static_cast<LONG>(USB_RING_SIZE));
    EXPECT_EQ(AdapterOf(rig)->download.resendRequested, 0);
}

TEST_F(UsbTransportTest, QueriesOfTheTransmitPath)
{
    MpLinks* links = AdapterOf(rig)->links;
    EXPECT_TRUE(UsbIsOutIdle(links));
    rig.device.holdOut = true;
    SendFrame();
    SendFrame();
    EXPECT_EQ(UsbOutPendingCount(links), 2u);
    EXPECT_TRUE(UsbIsOutBusy(links));
    EXPECT_EQ(UsbOutPendingCount(nullptr), 0u);
    // A failed drain must switch kicking back on, or the device would stay unable to send after
    // the refused stop.
    EXPECT_EQ(DevStopKick(dev, true), DRV_FAILURE); // transfers never drain
    EXPECT_EQ(dev->kickEnabled, 1);
}

} // namespace

// Framing on a started adapter: frames packed into "DXTM" transfers and
// "DXRM" transfers split into receive descriptors with their statistics.
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include "hostcmd.h"
#include "testlayer.h"

using zvk::Scheduler;
using zvsim::AdapterRig;

namespace {

// Fills the frame with 0x5A and puts two 16-bit words in front: the byte count after the first 32
// bytes, then the frame control. A length of 100 gives 68, and a length below 32 gives 0. The
// vector must hold at least the four bytes of these words.
std::vector<uint8_t> DeviceFrame(size_t length, uint16_t frameControl)
{
    std::vector<uint8_t> f(length, 0x5A);
    DrvPut16(&f[0], static_cast<uint16_t>(length >= 32 ? length - 32 : 0));
    DrvPut16(&f[2], frameControl);
    return f;
}
// In 802.11 frame control, bits 2 and 3 hold the type and bits 4 to 7 the subtype: 0x0008 is type
// 2, data, and 0x0080 is type 0, management, with subtype 8, beacon.
constexpr uint16_t kData = 0x0008;
constexpr uint16_t kBeacon = 0x0080;

// Send drives the transmit path and FreeRxRecords watches the receive path. Both work on the live
// lists of a started adapter, so simulated time has to run before a test looks at what reached the
// firmware or the layer.
class FramingTest : public ::testing::Test {
protected:
    DriverWorld world;
    AdapterRig rig;
    DevObject* dev = nullptr;
    OsObject* os = nullptr;
    std::vector<std::vector<uint8_t>> frames; // keep the bytes the nodes point at

    void SetUp() override
    {
        // Must be set before Initialize. The acknowledgement policy test relies on this 2, which
        // appears as 0x0040 in bits 5 and 6 of the transmit control.
        rig.config.SetDword("AckPolicy", 2);
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(100'000);
        dev = DevOf(rig);
        os = AdapterOf(rig)->links->os;
        frames.reserve(64);
    }
    void TearDown() override
    {
        if (rig.block.initialized) rig.Halt();
        std::string why;
        EXPECT_TRUE(DriverWorld::Clean(&why)) << why;
    }
    // Sends one frame through DevSendData. The flag first opens a transfer and last closes it, so
    // first without last leaves the buffer open for the next call. The length must be at least 32,
    // or the subtraction for the second piece wraps around.
    DrvStatus Send(size_t length, bool first, bool last, uint16_t txControl = 0, uint16_t fc = kData)
    {
        frames.push_back(DeviceFrame(length, fc));
        OsTxDesc* d = os->vtbl->DescListRemoveHead(os, &os->descList);
        std::memset(d, 0, sizeof(*d));
        // Two pieces, as a frame built from a header and a body is.
        OsNode* a = os->vtbl->NodeListRemoveHead(os, &os->nodeList);
        OsNode* b = os->vtbl->NodeListRemoveHead(os, &os->nodeList);
        std::memset(a, 0, sizeof(*a));
        std::memset(b, 0, sizeof(*b));
        // The nodes point into the stored frame and copy nothing, so the bytes have to outlive
        // this call.
        a->data = frames.back().data();
        a->length = 32;
        b->data = frames.back().data() + 32;
        b->length = static_cast<uint32_t>(length - 32);
        a->next = b;
        d->nodeHead = a;
        d->nodeTail = b;
        d->firstFrame = first;
        d->lastFrame = last;
        d->txControl = txControl;
        d->queue = 1;
        DrvStatus s = DevSendData(dev, d);
        // The descriptor goes back whatever DevSendData answered, so a refused frame does not
        // drain the list.
        OsReleaseTxDesc(os, d);
        return s;
    }
    uint32_t FreeRxRecords()
    {
        uint32_t n = 0;
        // The list is circular and its head is not a record, so reaching the head ends the count;
        // an empty list gives 0.
        for (LIST_ENTRY* e = dev->rxFree.Flink; e != &dev->rxFree; e = e->Flink) ++n;
        return n;
    }
};

TEST_F(FramingTest, LoneFrameTravelsAlone)
{
    size_t before = rig.device.outLengths.size();
    std::vector<size_t> onAir;
    rig.firmware.onTxFrame = [&](const zvsim::Firmware::TxFrame& f) { onAir.push_back(f.data.size()); };
    ASSERT_EQ(Send(100, true, true), DRV_SUCCESS);
    Scheduler::Get().RunFor(10'000);
    EXPECT_EQ(onAir, std::vector<size_t>{100});
    ASSERT_EQ(rig.device.outLengths.size(), before + 1);
    // 100 frame bytes plus a 32-byte header make 132. The bytesSent counter below leaves the
    // header out.
    EXPECT_EQ(rig.device.outLengths.back(), 132u);
    ASSERT_EQ(rig.firmware.txFrames.size(), 1u);
    EXPECT_EQ(rig.firmware.txFrames[0].data, frames.back());
    EXPECT_EQ(rig.firmware.txFrames[0].queue, 1);
    EXPECT_EQ(dev->bytesSent, 100u);
    // All 16 data buffers are free again once the transfer has completed.
    EXPECT_EQ(InterlockedRead(&dev->dataFreeCount), 16);
}

TEST_F(FramingTest, FramesOfOneTransferFollowAtAlignedDistances)
{
    ASSERT_EQ(Send(100, true, false), DRV_SUCCESS);
    ASSERT_EQ(Send(104, false, false), DRV_SUCCESS);
    ASSERT_EQ(Send(50, false, true), DRV_SUCCESS);
    Scheduler::Get().RunFor(10'000);
    // A frame with a follower takes its header, its bytes and 20 more: 32 + 100 + 20 = 152 and 32
    // + 104 + 20 = 156. The last one ends with its own bytes, 32 + 50 = 82.
    EXPECT_EQ(rig.device.outLengths.back(), 152u + 156u + 82u);
    ASSERT_EQ(rig.firmware.txFrames.size(), 3u);
    EXPECT_EQ(rig.firmware.txFrames[1].data, frames[1]);
    EXPECT_TRUE(rig.firmware.protocolErrors.empty());
}

TEST_F(FramingTest, SequenceNumberWrapsAfter254)
{
    // Starting at 253 puts the wrap inside three frames: 253, 254, then 0. The value 255 does not
    // appear.
    dev->frameSequence = 253;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Send(40, true, true), DRV_SUCCESS);
    Scheduler::Get().RunFor(10'000);
    ASSERT_EQ(rig.firmware.txFrames.size(), 3u);
    EXPECT_EQ(rig.firmware.txFrames[0].frameSequence, 253);
    EXPECT_EQ(rig.firmware.txFrames[1].frameSequence, 254);
    EXPECT_EQ(rig.firmware.txFrames[2].frameSequence, 0);
}

TEST_F(FramingTest, AckPolicyFillsBitsFiveAndSixUnlessBothAreSet)
{
    // 0x0060 has both bits set and passes unchanged. In 0x0020 the policy replaces the field,
    // giving 0x0040, and in 0x0003 it fills the empty field and keeps the low bits, giving 0x0043.
    for (uint16_t c : {0x0060, 0x0020, 0x0003}) ASSERT_EQ(Send(40, true, true, c), DRV_SUCCESS);
    Scheduler::Get().RunFor(10'000);
    ASSERT_EQ(rig.firmware.txFrames.size(), 3u);
    EXPECT_EQ(rig.firmware.txFrames[0].txControl, 0x0060);
    EXPECT_EQ(rig.firmware.txFrames[1].txControl, 0x0040);
    EXPECT_EQ(rig.firmware.txFrames[2].txControl, 0x0043);
}

TEST_F(FramingTest, RefusalsSendNothingAndLoseNoBuffer)
{
    size_t before = rig.device.outLengths.size();
    EXPECT_EQ(Send(40, false, true), DRV_FAILURE); // continuation without an open transfer
    // Here the refusal comes from the layer rather than from a check of the framing, and the
    // buffer taken for the frame must still come back.
    LayerOf(rig)->refuseProtection = true;
    EXPECT_EQ(Send(40, true, true), DRV_FAILURE);
    LayerOf(rig)->refuseProtection = false;
    ASSERT_EQ(Send(8000, true, false), DRV_SUCCESS);
    EXPECT_EQ(Send(400, false, true), DRV_FAILURE); // would not fit the rest of the buffer
    // The smaller frame still fits and closes the transfer, which shows that the refusal before it
    // left the open transfer intact.
    ASSERT_EQ(Send(40, false, true), DRV_SUCCESS);
    AdapterOf(rig)->removed.store(1);
    EXPECT_EQ(Send(40, true, true), DRV_ADAPTER_REMOVED);
    // Cleared again before time runs, so that the pending transfer completes and TearDown halts a
    // present adapter.
    AdapterOf(rig)->removed.store(0);
    Scheduler::Get().RunFor(10'000);
    // Of all these calls one transfer goes out, carrying the frames of 8000 and 40 bytes.
    EXPECT_EQ(rig.device.outLengths.size(), before + 1);
    EXPECT_EQ(rig.firmware.txFrames.size(), 2u);
    EXPECT_EQ(InterlockedRead(&dev->dataFreeCount), 16);
}

// A frame is taken into an open transfer only with room behind it for what
// the layer's protection appends: one that would end within that room is
// refused, and nothing is written past the buffer.
TEST_F(FramingTest, ProtectionGrowthHasRoomInTheBuffer)
{
    LayerOf(rig)->protectionGrowth = 12;
    constexpr size_t kHeader = sizeof(UsbTxHeader);
    ASSERT_EQ(Send(6000, true, false), DRV_SUCCESS);
    // openData is the transfer still being filled. Without it the length read below would have no
    // buffer behind it.
    ASSERT_NE(dev->openData, nullptr);
    const size_t at = dev->openData->length;               // where the next frame's header goes
    const size_t fits = DEV_TX_BUFFER_SIZE - at - kHeader; // a frame ending at the buffer's end
    EXPECT_EQ(Send(fits - 4, false, false), DRV_FAILURE) << "its MIC would run 8 bytes past the buffer";
    // This frame ends 16 bytes before the buffer does; 12 bytes of growth leave 4 spare. It also
    // closes the transfer that the refused frame left open.
    EXPECT_EQ(Send(fits - 16, false, true), DRV_SUCCESS);
    Scheduler::Get().RunFor(10'000);
    ASSERT_FALSE(rig.device.outLengths.empty());
    EXPECT_LE(rig.device.outLengths.back(), DEV_TX_BUFFER_SIZE);
    LayerOf(rig)->protectionGrowth = 0;
}

TEST_F(FramingTest, NewBurstSendsTheUnfinishedOneInsteadOfOrphaningIt)
{
    ASSERT_EQ(Send(100, true, false), DRV_SUCCESS);
    ASSERT_EQ(Send(60, false, false), DRV_SUCCESS);
    ASSERT_EQ(Send(70, true, false), DRV_SUCCESS); // a new first frame while one is open
    ASSERT_EQ(Send(80, false, true), DRV_SUCCESS);
    Scheduler::Get().RunFor(10'000);
    // Two transfers carry the four frames, 100 with 60 and 70 with 80. The 60-byte frame was not
    // sent as a last one, yet the firmware must find its transfer well formed.
    EXPECT_EQ(rig.firmware.txFrames.size(), 4u);
    EXPECT_TRUE(rig.firmware.protocolErrors.empty());
    EXPECT_EQ(InterlockedRead(&dev->dataFreeCount), 16);
}

// A "DXRM" transfer of frames with explicit distances (0 distance: the
// natural aligned one).
std::vector<uint8_t> RxTransfer(const std::vector<std::vector<uint8_t>>& fs, uint8_t noise, uint8_t signal,
                                uint16_t claimFirst = 0)
{
    // Each frame gets a 20-byte header: the tag at 0, noise at 5, channel at 6, signal at 7, the
    // 16-bit length at 8 and the 16-bit distance to the next header at 10.
    std::vector<uint8_t> t;
    for (size_t i = 0; i < fs.size(); ++i) {
        size_t at = t.size();
        t.resize(at + 20 + fs[i].size(), 0);
        std::memcpy(&t[at], "DXRM", 4);
        t[at + 5] = noise;
        t[at + 6] = 11;
        t[at + 7] = signal;
        // A nonzero claimFirst makes only the first header state a false length; the bytes behind
        // it keep their real size.
        DrvPut16(&t[at + 8], static_cast<uint16_t>(i == 0 && claimFirst ? claimFirst : fs[i].size()));
        std::memcpy(&t[at + 20], fs[i].data(), fs[i].size());
        if (i + 1 < fs.size()) {
            // Rounds up to a multiple of four: a 40-byte frame gives 60, a 50-byte one 72 instead
            // of 70. The last frame gets neither padding nor a distance, so its field stays 0.
            size_t next = (20 + fs[i].size() + 3) & ~size_t(3);
            t.resize(at + next, 0);
            DrvPut16(&t[at + 10], static_cast<uint16_t>(next));
        }
    }
    return t;
}

TEST_F(FramingTest, ReceivedFrameStatistics)
{
    rig.firmware.SendRaw(RxTransfer({DeviceFrame(64, kData)}, 0, 50));
    Scheduler::Get().RunFor(10'000);
    TestLayer* l = LayerOf(rig);
    ASSERT_EQ(l->received.size(), 1u);
    EXPECT_EQ(l->received[0].size(), 64u);
    EXPECT_EQ(dev->snrBuckets[2], 1u);
    // A noise byte of 0 does not count as zero: 50 - 96 would give -46, while -51 is 50 - 5 - 96.
    EXPECT_EQ(l->common.lastSignal, -51);
    EXPECT_EQ(l->common.linkQuality, 100);
    EXPECT_EQ(l->common.noiseFloor, -92);
    EXPECT_EQ(l->common.lastRxChannel, 11);
    // Only the 64 frame bytes count, without the 20 of the receive header.
    EXPECT_EQ(dev->bytesReceived, 64u);
}

TEST_F(FramingTest, MalformedTransfersDeliverOnlyWhatIsWhole)
{
    // Each case gives the raw bytes and how many frames must still reach the layer. A bad header
    // costs only what follows it: frames already found whole are delivered. The first case is well
    // formed but longer than the five frames taken from one transfer.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t delivered;
    } cases[] = {
        {"six chained frames", RxTransfer(std::vector<std::vector<uint8_t>>(6, DeviceFrame(40, kData)), 5, 60), 5},
        {"first frame claims 8190 bytes", RxTransfer({DeviceFrame(40, kData)}, 5, 60, 8190), 0},
        {"frame longer than the transfer", RxTransfer({DeviceFrame(40, kData)}, 5, 60, 200), 0},
        {"frame shorter than its header", RxTransfer({DeviceFrame(40, kData)}, 5, 60, 10), 0},
        {"second header overlaps the first frame",
         [] {
             auto t = RxTransfer({DeviceFrame(40, kData), DeviceFrame(40, kData)}, 5, 60);
             // The first frame ends at 20 + 40 = 60, so a next header at 24 would lie inside it.
             DrvPut16(&t[10], 24);
             return t;
         }(),
         1},
        {"second header inside the first frame's bytes",
         [] {
             // The first frame's payload carries what looks like a whole
             // receive header and frame; the distance points into it.
             auto inner = RxTransfer({DeviceFrame(40, kData)}, 5, 60);
             auto first = DeviceFrame(100, kData);
             std::copy(inner.begin(), inner.end(), first.begin() + 40);
             auto t = RxTransfer({first, DeviceFrame(40, kData)}, 5, 60);
             // Offset 60 is exactly where the inner header was copied, so its tag and length look
             // right. Only comparing the distance with the end of the first frame, 20 + 100 = 120,
             // exposes it.
             DrvPut16(&t[10], 20 + 40);
             return t;
         }(),
         1},
        {"not a receive transfer", {'W', 'G', 'D', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, 0},
        {"download answer outside a download", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    };
    TestLayer* l = LayerOf(rig);
    for (auto& c : cases) {
        size_t before = l->received.size();
        rig.firmware.SendRaw(c.bytes);
        Scheduler::Get().RunFor(10'000);
        EXPECT_EQ(l->received.size() - before, c.delivered) << c.name;
        // Every record is back or on its way down again: none is lost.
        EXPECT_EQ(FreeRxRecords() + USB_RING_SIZE, DEV_RX_RECORDS) << c.name;
    }
    // Malformed input must not take the adapter out of its ready state.
    EXPECT_EQ(AdapterOf(rig)->state.load(), MP_STATE_READY);
}

// A full transfer whose last frame names a next header two bytes before
// its end: the header is not there, and the parser reads nothing past the
// bytes received to find that out. The rest of each receive buffer is
// poisoned for AddressSanitizer, so that such a read ends the test.
TEST_F(FramingTest, NextHeaderPastTheEndOfAFullTransferIsNotRead)
{
    constexpr size_t kFull = 8192;
    // Header and frame fill 20 + 8170 = 8190 bytes. The distance set below is also 8190, and the
    // two letters appended there begin a valid tag, so a comparison of the whole tag would run
    // past the end.
    auto t = RxTransfer({DeviceFrame(kFull - 2 - 20, kData)}, 5, 60);
    ASSERT_EQ(t.size(), kFull - 2);
    DrvPut16(&t[10], static_cast<uint16_t>(kFull - 2));
    t.push_back('D');
    t.push_back('X');
    // The test does not choose which record receives the transfer, so the tail of every buffer is
    // poisoned. Without AddressSanitizer these macros do nothing.
    for (uint32_t i = 0; i < DEV_RX_RECORDS; ++i)
        ASAN_POISON_MEMORY_REGION(dev->rxBlock + i * DEV_RX_BUFFER_SIZE + kFull, DEV_RX_BUFFER_SIZE - kFull);
    TestLayer* l = LayerOf(rig);
    size_t before = l->received.size();
    rig.firmware.SendRaw(t);
    Scheduler::Get().RunFor(10'000);
    // Lifted before the checks, so that later legitimate use of these buffers is not reported.
    for (uint32_t i = 0; i < DEV_RX_RECORDS; ++i)
        ASAN_UNPOISON_MEMORY_REGION(dev->rxBlock + i * DEV_RX_BUFFER_SIZE + kFull, DEV_RX_BUFFER_SIZE - kFull);
    EXPECT_EQ(l->received.size() - before, 1u);
    EXPECT_EQ(FreeRxRecords() + USB_RING_SIZE, DEV_RX_RECORDS);
}

TEST_F(FramingTest, SignalRingAndSmoothedSignal)
{
    TestLayer* l = LayerOf(rig);
    rig.firmware.SendRaw(RxTransfer({DeviceFrame(40, kBeacon)}, 5, 70));
    Scheduler::Get().RunFor(10'000);
    EXPECT_EQ(dev->signalCount, 0); // management frames leave the ring alone
    EXPECT_EQ(dev->bytesReceived, 0u);
    dev->signalThreshold = 100; // above any smoothed signal
    size_t statusesBefore = rig.protocol.statuses.size();
    // Ten samples of 70 fill the ring and the eleventh is 40. Time runs after each transfer, so
    // the samples arrive one by one.
    for (int i = 0; i < 11; ++i) {
        rig.firmware.SendRaw(RxTransfer({DeviceFrame(40, kData)}, 5, static_cast<uint8_t>(i == 10 ? 40 : 70)));
        Scheduler::Get().RunFor(10'000);
    }
    // The eleventh sample restarted the ring: the average is that sample.
    EXPECT_EQ(dev->signalCount, 1);
    // This gives -61. Had the new sample merely replaced one of ten, the mean would be 67 and the
    // result -34.
    EXPECT_EQ(l->common.avgSignal, 40 - 5 - 96);
    // Eleven data frames reach the fifth and the tenth, hence two indications.
    EXPECT_EQ(rig.protocol.statuses.size() - statusesBefore, 2u); // every fifth data frame
    EXPECT_EQ(rig.protocol.statuses.back().first, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION);
    EXPECT_EQ(rig.protocol.statuses.back().second.size(), 4u);
}

TEST_F(FramingTest, RecordReturnsOnlyAfterItsLastDescriptor)
{
    TestLayer* l = LayerOf(rig);
    // The layer keeps its descriptors instead of returning them, which lets the test choose when
    // each goes back.
    l->holdReceived = true;
    rig.firmware.SendRaw(RxTransfer(std::vector<std::vector<uint8_t>>(3, DeviceFrame(48, kData)), 5, 60));
    Scheduler::Get().RunFor(10'000);
    ASSERT_EQ(l->heldDescs.size(), 3u);
    // Counted while all three descriptors are held, so the record they share is not in it.
    uint32_t free = FreeRxRecords();
    DevReturnRxBuffer(dev, l->heldDescs[0]);
    DevReturnRxBuffer(dev, l->heldDescs[1]);
    EXPECT_EQ(FreeRxRecords(), free);
    DevReturnRxBuffer(dev, l->heldDescs[2]);
    EXPECT_EQ(FreeRxRecords(), free + 1);
    // The descriptors have been given back, so the layer must not keep them as held.
    l->heldDescs.clear();
}

TEST_F(FramingTest, RateWordsDecode)
{
    struct Case {
        // Bit 0 selects HT, bit 1 the short guard interval, bit 2 the 40 MHz channel, and the rate
        // index starts at bit 3. Thus 1 | 7 << 3 is 57, HT index 7.
        uint16_t word;
        // Counted in units of 500 kbit/s: 108 is 54 Mbit/s. Legacy index 14 falls back to 2, the
        // lowest rate, and HT index 20 gives 260, the rate of index 15 on a 20 MHz channel.
        uint32_t rate;
    } cases[] = {
        {0, 2}, {12 << 3, 108}, {13 << 3, 144}, {14 << 3, 2},           // legacy
        {1 | 7 << 3, 130}, {1 | 2 | 7 << 3, 144}, {1 | 4 | 15 << 3, 540}, // HT
        {1 | 2 | 4 | 15 << 3, 600}, {1 | 20 << 3, 260},
    };
    for (auto& c : cases) EXPECT_EQ(DevDecodeRate(c.word), c.rate) << c.word;
}

} // namespace

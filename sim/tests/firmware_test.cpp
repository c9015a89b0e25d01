// The firmware model driven directly through its bulk-OUT entry, without a
// host driver: what it answers and what it refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware.h"
#include "fwimage.h"
#include "ksched.h"

using zvk::Scheduler;

namespace {

// Cuts the block at `at` out of an image and turns it into one bulk-OUT transfer: the 16-byte
// block header, a 4-byte little-endian sequence number, then the payload, whose length stands at
// offset 8 of the header. `at` moves past the block, so repeated calls walk the image; to send a
// block again, pass a copy of the offset. Nothing is bounds-checked, so `at` must point at a whole
// block.
std::vector<uint8_t> DownloadTransfer(const std::vector<uint8_t>& image, size_t& at, uint32_t seq)
{
    // The top byte is widened before its shift; as an int, a value of 0x80 or more would run into
    // the sign bit.
    auto get32 = [&](size_t o) { return image[o] | image[o + 1] << 8 | image[o + 2] << 16 | uint32_t(image[o + 3]) << 24; };
    uint32_t len = get32(at + 8);
    std::vector<uint8_t> t(image.begin() + at, image.begin() + at + 16);
    for (int i = 0; i < 4; ++i) t.push_back(static_cast<uint8_t>(seq >> (8 * i)));
    t.insert(t.end(), image.begin() + at + 16, image.begin() + at + 16 + len);
    at += 16 + len;
    return t;
}

// Builds a command transfer: a 12-byte transfer header, an 8-byte command header, then the
// payload. The size, written at offsets 10 and 14, counts the command header and payload but not
// the transfer header: 4 payload bytes give a size of 12 in a transfer of 24 bytes.
std::vector<uint8_t> Command(uint16_t code, uint16_t seq, std::vector<uint8_t> payload, uint16_t xfer = 0)
{
    uint16_t size = static_cast<uint16_t>(8 + payload.size());
    std::vector<uint8_t> t = {'W', 'B', 'C', 'M', uint8_t(xfer), uint8_t(xfer >> 8), 0, 0, 0x80, 0,
                              uint8_t(size), uint8_t(size >> 8), uint8_t(code), uint8_t(code >> 8),
                              uint8_t(size), uint8_t(size >> 8), uint8_t(seq), uint8_t(seq >> 8), 0, 0};
    t.insert(t.end(), payload.begin(), payload.end());
    return t;
}

// Runs device and firmware model on the virtual clock, so latencies cost no real time. No IN
// request is ever submitted here, which leaves the model's answers in the device's queue, where
// Answers collects them.
class FirmwareTest : public ::testing::Test {
protected:
    void SetUp() override { Scheduler::Get().Reset(zvk::SchedMode::Virtual); }
    // Events must run first, because answers are scheduled rather than given inside onOut. Taking
    // the queue empties it, so each call returns just what came since the last one.
    std::vector<std::vector<uint8_t>> Answers()
    {
        Scheduler::Get().RunUntilIdle();
        return dev.TakeQueuedIn();
    }
    void Boot()
    {
        auto image = zvsim::FwBuildImage({{0x1000, std::vector<uint8_t>(40, 7)}});
        size_t at = 0;
        // One segment makes two transfers, the data block and the closing block, with sequence
        // numbers 0 and 1. Their answers are drained below so that a test counts only the answers
        // to its own commands.
        dev.onOut(DownloadTransfer(image, at, 0));
        dev.onOut(DownloadTransfer(image, at, 1));
        Answers();
        ASSERT_TRUE(fw.booted);
    }
    zvsim::UsbDevice dev;
    // Declared after dev because it is built on it: members are destroyed in reverse order, so the
    // model goes first.
    zvsim::Firmware fw{dev};
};

TEST_F(FirmwareTest, DownloadAnswersAckOrResendAndBootsAfterTheLastBlock)
{
    auto image = zvsim::FwBuildImage({{0x1000, std::vector<uint8_t>(100, 1)}, {0x1064, std::vector<uint8_t>(10, 2)}});
    // Block 1 is refused twice and accepted at the third try: sequences 1 and 2 answer 1, sequence
    // 3 answers 0.
    fw.resendsForBlock[1] = 2;
    size_t at = 0;
    auto b0 = DownloadTransfer(image, at, 0);
    auto b1at = at;
    dev.onOut(b0);
    auto a = Answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0][0], 0); // ack

    // The second block is asked for twice more, each resend with the next sequence number.
    for (uint32_t seq = 1; seq <= 3; ++seq) {
        // A fresh copy of the offset makes every pass send the same block; only the sequence
        // number differs.
        size_t pos = b1at;
        dev.onOut(DownloadTransfer(image, pos, seq));
        a = Answers();
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0][0], seq < 3 ? 1 : 0) << seq;
        at = pos;
    }
    EXPECT_FALSE(fw.booted);
    // The sequence counts transfers, not blocks: the third block goes out as number 4 because of
    // the two resends.
    dev.onOut(DownloadTransfer(image, at, 4));
    EXPECT_EQ(Answers().at(0)[0], 0);
    EXPECT_TRUE(fw.booted);
    EXPECT_TRUE(fw.protocolErrors.empty());
}

TEST_F(FirmwareTest, DownloadRefusesDamagedTransfers)
{
    auto image = zvsim::FwBuildImage({{0x1000, std::vector<uint8_t>(64, 3)}});
    // Each damage hits one check, given the 20 bytes ahead of the payload: 12 bytes cannot hold
    // the headers, 40 leave only 20 payload bytes, byte 16 is the low byte of the sequence number,
    // and byte 30 is payload byte 10, which no longer matches the check word.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        uint8_t error;
    } cases[] = {
        {"short", [](std::vector<uint8_t>& t) { t.resize(12); }, 1},
        {"data cut", [](std::vector<uint8_t>& t) { t.resize(40); }, 2},
        {"sequence skipped", [](std::vector<uint8_t>& t) { t[16] = 9; }, 3},
        {"check word", [](std::vector<uint8_t>& t) { t[30] ^= 1; }, 4},
    };
    for (auto& c : cases) {
        // A new device and model per case, so that no sequence state or block count carries over.
        zvsim::UsbDevice d;
        zvsim::Firmware f(d);
        size_t at = 0;
        auto t = DownloadTransfer(image, at, 0);
        c.damage(t);
        d.onOut(t);
        Scheduler::Get().RunUntilIdle();
        auto a = d.TakeQueuedIn();
        ASSERT_EQ(a.size(), 1u) << c.name;
        EXPECT_EQ(a[0][0], 1) << c.name;
        // Byte 0 says refused, byte 4 says why.
        EXPECT_EQ(a[0][4], c.error) << c.name;
        EXPECT_EQ(f.blocksAccepted, 0) << c.name;
    }
}

TEST_F(FirmwareTest, SilenceKnobStopsAnswers)
{
    auto image = zvsim::FwBuildImage({{0, std::vector<uint8_t>(8, 1)}});
    // Transfers count from 0, so the data block is still answered while the closing one is not,
    // and the model does not boot.
    fw.silentFromTransfer = 1;
    size_t at = 0;
    dev.onOut(DownloadTransfer(image, at, 0));
    dev.onOut(DownloadTransfer(image, at, 1));
    EXPECT_EQ(Answers().size(), 1u);
    EXPECT_FALSE(fw.booted);
}

TEST_F(FirmwareTest, CommandsAreAnsweredWithTheCodeBitAndTheirSequence)
{
    Boot();
    dev.onOut(Command(0x0003, 0x1234, std::vector<uint8_t>(68, 0xFF)));
    dev.onOut(Command(0x0113, 0x1235, {1, 0, 0x2B, 0x09}));
    auto a = Answers();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(std::memcmp(a[0].data(), "WSCM", 4), 0);
    // The answer's record starts after a 12-byte transfer header and is laid out like a command:
    // code at 0, size at 2, sequence at 4. The code is the command's with 0x8000 added, so 0x0003
    // comes back as 0x8003.
    const uint8_t* hw = &a[0][12];
    EXPECT_EQ(hw[0] | hw[1] << 8, 0x8003);
    EXPECT_EQ(hw[4] | hw[5] << 8, 0x1234);
    EXPECT_EQ(std::memcmp(hw + 12, fw.mac.data(), 6), 0);
    EXPECT_EQ(hw[28] | hw[29] << 8 | hw[30] << 16 | uint32_t(hw[31]) << 24, fw.capabilities);
    const uint8_t* rts = &a[1][12];
    EXPECT_EQ(rts[0] | rts[1] << 8, 0x8113);
    EXPECT_EQ(rts[2], 12);
    EXPECT_EQ(rts[4] | rts[5] << 8, 0x1235);
    EXPECT_EQ((std::vector<uint16_t>{0x0003, 0x0113}), fw.CommandCodes());
}

TEST_F(FirmwareTest, TrailingExtraByteIsIgnoredAndMalformedCommandsRefused)
{
    Boot();
    auto c = Command(0x0800, 1, {});
    c.push_back(0xAB); // the +1 byte
    dev.onOut(c);
    auto bad = Command(0x0800, 2, {});
    // Offset 10 is the low byte of the size in the transfer header: it claims 40 bytes where only
    // the 8 of the command header follow.
    bad[10] = 40; // claims more than was sent
    dev.onOut(bad);
    fw.neverAnswer.insert(0x0300);
    dev.onOut(Command(0x0300, 3, {0, 0, 0, 0}));
    EXPECT_EQ(Answers().size(), 1u);
    EXPECT_TRUE(fw.started);
    // The unanswered 0x0300 is still recorded; the malformed command is not, and shows up only as
    // a protocol error.
    EXPECT_EQ(fw.commands.size(), 2u);
    EXPECT_EQ(fw.protocolErrors.size(), 1u);
}

} // namespace

namespace {

TEST_F(FirmwareTest, RegistersAndMeasurementsAreAnsweredWithTheirValues)
{
    Boot();
    // The payload is an action word, the address 0x1234 and the value, all little-endian, so EF BE
    // AD DE is 0xDEADBEEF.
    dev.onOut(Command(0x0019, 1, {1, 0, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0, 0}));   // write
    dev.onOut(Command(0x0019, 2, {0, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0}));              // read
    dev.onOut(Command(0x001A, 3, {0, 0, 0x34, 0x12, 0, 0, 0, 0}));                    // byte read
    dev.onOut(Command(0x011A, 4, {1, 0, 0, 0, 0, 0, 0, 0}));
    auto a = Answers();
    ASSERT_EQ(a.size(), 4u);
    auto get32 = [](const std::vector<uint8_t>& t, size_t o) {
        return t[o] | t[o + 1] << 8 | t[o + 2] << 16 | uint32_t(t[o + 3]) << 24;
    };
    // The value sits at offset 24: 12 bytes of transfer header, 8 of record header, then 4 of
    // action and address. The byte read below returns the lowest byte of the same register, 0xEF.
    EXPECT_EQ(get32(a[1], 12 + 12), 0xDEADBEEFu);
    EXPECT_EQ(a[2][12 + 12], 0xEF);
    EXPECT_EQ(get32(a[3], 12 + 12), fw.channelLoad);
    EXPECT_EQ(a[1][12 + 8], 0); // a read says so in its action word
}

} // namespace

namespace {

// The model judges what the driver sends: a record too short for what its
// code carries, or a data header that points past its transfer, is reported
// and left unanswered, never read beyond what arrived.
TEST_F(FirmwareTest, CommandsShorterThanTheirPayloadAreReportedNotAnswered)
{
    Boot();
    struct Case {
        uint16_t code;
        size_t payload; // bytes after the 8-byte header, one short of the need
    } cases[] = {{0x0019, 7}, {0x001A, 4}, {0x001B, 4}, {0x0118, 5}, {0x0119, 35}, {0x011A, 7}};
    uint16_t seq = 1;
    for (const Case& c : cases) {
        // Errors pile up over the loop, so each case is measured against the count just before it.
        size_t errors = fw.protocolErrors.size();
        dev.onOut(Command(c.code, seq++, std::vector<uint8_t>(c.payload, 0)));
        EXPECT_TRUE(Answers().empty()) << std::hex << c.code;
        EXPECT_EQ(fw.protocolErrors.size(), errors + 1) << std::hex << c.code;
    }
    // One byte more and each is answered.
    for (const Case& c : cases) {
        dev.onOut(Command(c.code, seq++, std::vector<uint8_t>(c.payload + 1, 0)));
        EXPECT_EQ(Answers().size(), 1u) << std::hex << c.code;
    }
}

TEST_F(FirmwareTest, DataHeaderPointingPastItsTransferIsReported)
{
    Boot();
    // A 32-byte header with a 40-byte frame, 72 bytes in all. The frame itself is whole and is
    // still taken; only the step to the next header fails.
    std::vector<uint8_t> t(32 + 40, 0);
    std::memcpy(t.data(), "DXTM", 4);
    t[14] = 40;                    // frame length
    t[22] = 0x00; t[23] = 0x10;    // next header 4,096 bytes on, far past the end
    dev.onOut(t);
    EXPECT_EQ(fw.txFrames.size(), 1u);
    ASSERT_EQ(fw.protocolErrors.size(), 1u);
    EXPECT_EQ(fw.protocolErrors[0], "bad data transfer header");
}

} // namespace

namespace {

// A model that goes away takes its scheduled answers with it: the device
// outlives it and must see nothing from a firmware that no longer exists.
TEST(FirmwareLifetime, AnswersStillPendingWhenTheModelGoesAreDropped)
{
    // There is no fixture here, so the test resets the clock itself.
    Scheduler::Get().Reset(zvk::SchedMode::Virtual);
    zvsim::UsbDevice dev;
    auto image = zvsim::FwBuildImage({{0x1000, std::vector<uint8_t>(40, 7)}});
    {
        zvsim::Firmware fw(dev);
        size_t at = 0;
        dev.onOut(DownloadTransfer(image, at, 0));
        // Proves that an answer really is waiting when the scope ends; without it the empty queue
        // below would show nothing.
        EXPECT_GT(Scheduler::Get().PendingCount(), 0u);
    }
    EXPECT_FALSE(dev.onOut);
    Scheduler::Get().RunUntilIdle();
    EXPECT_TRUE(dev.TakeQueuedIn().empty());
}

} // namespace

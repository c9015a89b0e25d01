/*
 * Exercises FirmwareRadio from both sides: host commands and device-format frames go in at one
 * end, frames on the simulated air at the other. The tests build their buffers byte by byte with
 * Command and DeviceFrame, run the shared scheduler so that transmissions arrive, then inspect
 * what a RecordingPort or the deliver callback collected. The fixture resets that scheduler before
 * and after each test, because it is a singleton that outlives them. The QoS test needs no air, as
 * it calls the two static conversions directly.
 */
#include <gtest/gtest.h>

#include "airtest_util.h"
#include "fwradio.h"
#include "scriptedap.h"

namespace zvair {
namespace {

using test::RecordingPort;

const Mac kOwn{{0x02, 0x5A, 0x1B, 0x40, 0x00, 0x01}};
const Mac kPeer{{0x02, 0x00, 0x00, 0x00, 0x00, 0x07}};

// Writes the code low byte first, then patches single bytes into an otherwise zero buffer. The
// size must be at least 2 and the offsets must lie below it. Command(0x010A, {{10, 6}}, 15) gives
// 0A 01, eight zeros, 6 at byte 10 and four more zeros.
Bytes Command(uint16_t code, std::initializer_list<std::pair<size_t, uint8_t>> bytes, size_t size = 18)
{
    Bytes r(size, 0);
    r[0] = static_cast<uint8_t>(code);
    r[1] = static_cast<uint8_t>(code >> 8);
    for (auto [off, v] : bytes) r[off] = v;
    return r;
}

// Lays out the 32-byte header the device expects in front of a body. The length word counts the
// body alone, so a 4-byte body gives 4 and not 36. Bytes 22 to 31 stay zero; the numbering test
// fills in 24 and 25, the sequence control.
Bytes DeviceFrame(uint16_t fc, const Mac& a1, const Mac& a2, const Mac& a3, const Bytes& body)
{
    Bytes d(32, 0);
    d[0] = static_cast<uint8_t>(body.size());
    d[1] = static_cast<uint8_t>(body.size() >> 8);
    d[2] = static_cast<uint8_t>(fc);
    d[3] = static_cast<uint8_t>(fc >> 8);
    std::copy(a1.begin(), a1.end(), d.begin() + 4);
    std::copy(a2.begin(), a2.end(), d.begin() + 10);
    std::copy(a3.begin(), a3.end(), d.begin() + 16);
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

class FirmwareRadioTest : public ::testing::Test {
protected:
    void SetUp() override { zvk::Scheduler::Get().Reset(); }
    void TearDown() override { zvk::Scheduler::Get().Reset(); }
};

TEST_F(FirmwareRadioTest, ChannelCommandsTuneLeaveAndReturnHome)
{
    Air air;
    FirmwareRadio r(air, "fw", kOwn, 1);
    auto tune = [&](uint8_t ch) {
        Bytes c = Command(0x010A, {{10, ch}}, 15);
        EXPECT_TRUE(r.OnCommand(c.data(), c.size()));
    };
    // At home, tuning moves the home channel too, which is why 6 is the channel expected back
    // after the scan.
    tune(6);
    EXPECT_EQ(r.Channel(), 6);
    Bytes leave = Command(0x0107, {}, 12);
    EXPECT_TRUE(r.OnCommand(leave.data(), leave.size()));
    EXPECT_TRUE(r.OffChannel());
    // After the leave command the same tune command changes just the current channel.
    tune(1);
    tune(11);
    EXPECT_EQ(r.Channel(), 11);
    EXPECT_EQ(r.HomeChannel(), 6) << "scanning does not move the home channel";
    // The return command carries a BSSID in bytes 12 to 17, so setting the first and last of them
    // gives 02:00:00:00:00:07.
    Bytes back = Command(0x0108, {{12, 0x02}, {17, 0x07}});
    EXPECT_TRUE(r.OnCommand(back.data(), back.size()));
    EXPECT_EQ(r.Channel(), 6);
    EXPECT_FALSE(r.OffChannel());
    EXPECT_EQ(r.Bssid(), (Mac{{0x02, 0, 0, 0, 0, 0x07}}));
    tune(0);
    EXPECT_EQ(r.Channel(), 6) << "channel 0 never retunes";
    // A code the radio does not handle is reported by a false return.
    Bytes other = Command(0x011C, {}, 12);
    EXPECT_FALSE(r.OnCommand(other.data(), other.size()));
}

TEST_F(FirmwareRadioTest, TransmitDropsTheLengthWordAndTheUnusedFourthAddress)
{
    Air air;
    FirmwareRadio r(air, "fw", kOwn, 3);
    RecordingPort peer;
    air.Attach(&peer, "peer", 3);
    Bytes body{0, 1, 0xAA, 0xBB};
    Bytes d = DeviceFrame(0x0040, kBroadcast, kOwn, kBroadcast, body);
    d.push_back(0xEE); // the +1 byte a host may send is not part of the frame
    r.Transmit(d.data(), d.size());
    zvk::Scheduler::Get().RunUntilIdle();
    ASSERT_EQ(peer.heard.size(), 1u);
    const Bytes& f = peer.heard[0].frame;
    // The 32-byte device header shrinks to 24 and an FCS of 4 is added, so the 37 bytes handed
    // over go out as 24 + 4 + 4 = 32.
    ASSERT_EQ(f.size(), 24 + body.size() + 4);
    EXPECT_EQ(f[0], 0x40);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), f.begin() + 24));
    EXPECT_TRUE(FcsValid(f));
}

TEST_F(FirmwareRadioTest, QosDataCarriesTheQosControlFromTheTransmitControlWord)
{
    Bytes d = DeviceFrame(0x0188, kPeer, kOwn, kPeer, {0xAA, 0xAA, 3});
    // The low bits of the third argument become the TID, and the two bytes of QoS Control go
    // between the header and the body: 24 + 2 + 3 = 29.
    Bytes qos = FirmwareRadio::DeviceToAir(d.data(), d.size(), 0x0005);
    ASSERT_EQ(qos.size(), 24u + 2 + 3);
    EXPECT_EQ(qos[24], 5);
    // Starts at a value no TID can have, so a conversion that leaves it unwritten is noticed.
    uint16_t tid = 99;
    Bytes back = FirmwareRadio::AirToDevice(qos, &tid);
    EXPECT_EQ(tid, 5);
    ASSERT_EQ(back.size(), 32u + 3);
    // On the way up the length word includes the header, 32 + 3 = 35, unlike the word DeviceFrame
    // writes for sending.
    EXPECT_EQ(back[0], 35);
    EXPECT_EQ(back[26], 5) << "the QoS Control of a received frame sits in the fourth-address slot";
    EXPECT_EQ(back[32], 0xAA);
}

TEST_F(FirmwareRadioTest, TheDeviceNumbersWhatItSendsAndFragmentsShareTheirMsdusNumber)
{
    Air air;
    FirmwareRadio r(air, "fw", kOwn, 3);
    RecordingPort peer;
    air.Attach(&peer, "peer", 3);
    struct Sent {
        uint16_t fc;
        uint8_t fragment;
        uint8_t qosSequence;   // what a QoS sender put in
    };
    // 0x0608 is 0x0208 with the More Fragments bit 0x0400 added. The list is sent in order through
    // one radio, since the numbers expected below depend on what went before.
    const Sent sent[] = {
        {0x00B0, 0, 0},   // authentication
        {0x0208, 0, 0},   // data: a whole MSDU
        {0x0608, 0, 0},   // data: fragment 0, more follow
        {0x0608, 1, 0},
        {0x0208, 2, 0},   // the last fragment
        {0x0288, 0, 7},   // QoS data keeps the number its sender gave it
        {0x0048, 0, 0},   // null data
    };
    for (const Sent& s : sent) {
        Bytes d = DeviceFrame(s.fc, kPeer, kOwn, kPeer, {0xAA, 0xAA, 3, 0, 0, 0, 8, 0});
        // Twelve bits of sequence number sit above four bits of fragment number: sequence 7 with
        // fragment 0 gives 0x70 in byte 24 and 0 in byte 25.
        d[24] = static_cast<uint8_t>(s.qosSequence << 4 | s.fragment);
        d[25] = static_cast<uint8_t>(s.qosSequence >> 4);
        r.Transmit(d.data(), d.size());
    }
    zvk::Scheduler::Get().RunUntilIdle();
    ASSERT_EQ(peer.heard.size(), std::size(sent));
    std::vector<std::pair<uint16_t, uint8_t>> got;
    for (const auto& h : peer.heard) {
        const uint16_t sc = static_cast<uint16_t>(h.frame[22] | h.frame[23] << 8);
        got.emplace_back(static_cast<uint16_t>(sc >> 4), static_cast<uint8_t>(sc & 0x0F));
    }
    // Authentication takes 1, the whole MSDU 2, and fragment 0 takes 3, which fragments 1 and 2
    // reuse. The QoS frame passes with its own 7 and does not advance the counter, so the null
    // frame gets 4.
    const std::vector<std::pair<uint16_t, uint8_t>> want = {{1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {7, 0}, {4, 0}};
    EXPECT_EQ(got, want);
}

TEST_F(FirmwareRadioTest, ReceiveFilterAndRxHeaderValues)
{
    Air air;
    FirmwareRadio r(air, "fw", kOwn, 6);
    std::vector<DeviceRxFrame> up;
    r.deliver = [&](const DeviceRxFrame& f) { up.push_back(f); };
    RecordingPort peerPort;
    auto peer = air.Attach(&peerPort, "peer", 6);
    air.SetLink(peer, r.Port(), {-62, -95, 0, 0});

    struct Case {
        const char* name;
        Bytes frame;
        bool delivered;
    };
    const Mac other{{0x02, 9, 9, 9, 9, 9}};
    // A probe response passes even when addressed to another station, while an authentication
    // frame to another station is filtered out. The last entry has 6 bytes, too few for a header.
    Case cases[] = {
        {"unicast to us", MgmtHeader(kAuth, kOwn, kPeer, kPeer), true},
        {"unicast to another station", MgmtHeader(kAuth, other, kPeer, kPeer), false},
        {"broadcast", MgmtHeader(kDeauth, kBroadcast, kPeer, kPeer), true},
        {"probe response to another station", MgmtHeader(kProbeResp, other, kPeer, kPeer), true},
        {"beacon", MgmtHeader(kBeacon, kBroadcast, kPeer, kPeer), true},
        {"truncated header", Bytes{0x80, 0, 0, 0, 1, 2}, false},
    };
    for (auto& c : cases) {
        up.clear();
        air.Transmit(peer, c.frame);
        zvk::Scheduler::Get().RunUntilIdle();
        ASSERT_EQ(up.size(), c.delivered ? 1u : 0u) << c.name;
        if (!c.delivered) continue;
        const auto& rx = up[0];
        EXPECT_EQ(rx.channel, 6);
        // The signal is reported relative to the noise value with an offset of 96, so for -62 dBm
        // the two fields must differ by 34.
        EXPECT_EQ(int(rx.signal) - int(rx.noise) - 96, -62) << c.name;
        EXPECT_EQ(rx.data.size(), 32u + c.frame.size() - 24);
        EXPECT_EQ(rx.data[0] | rx.data[1] << 8, static_cast<int>(rx.data.size()));
    }
}

} // namespace
} // namespace zvair

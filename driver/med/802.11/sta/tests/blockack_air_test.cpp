// Block Ack agreements on the simulated air: the whole station adapter
// against an HT access point that asks for agreements, sends QoS data out of
// order, Block Ack Requests and DELBAs, and answers the station's requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "apwpa.h"
#include "capture_check.h"
#include "staairstation.h"
#include "stadata.h"
#include "stadataworld.h"

namespace {

using zvk::Scheduler;
using Bytes = std::vector<uint8_t>;
using namespace sta::test;

struct BaWorld {
    explicit BaWorld(const std::string& captureName, uint32_t blockAckMode = 2)
        : w(CapturePath(captureName), "", 1)
    {
        auto& elements = w.ap->MutableScript().elements;
        elements.push_back(ie::HtCap());
        elements.push_back(ie::HtOp(6));
        elements.push_back(ie::WmmParam());
        w.station->rig.config.SetDword("BlockAckMode", blockAckMode);
    }
    bool Join()
    {
        if (!w.Join()) return false;
        std::copy(w.s->ownAddress, w.s->ownAddress + 6, own.begin());
        return true;
    }
    StaPeer* Ap() { return PeerFind(Env(), w.ap->Script().bssid.data()); }
    StaDataEnv Env()
    {
        StaDataEnv e{};
        StaDataEnvOf(w.layer, &e);
        return e;
    }
    // A UDP frame from the host whose payload names its sequence number.
    Bytes Numbered(uint16_t n) const
    {
        return Ethernet(own, kHostMac.data(), 0x0800, Udp(Bytes{static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}));
    }
    // The sequence numbers of the numbered frames NDIS got since `from`.
    std::vector<uint16_t> Got(size_t from) const
    {
        std::vector<uint16_t> out;
        for (size_t i = from; i < w.link->received.size(); ++i) {
            const Bytes& f = w.link->received[i];
            if (f.size() == 14 + 20 + 8 + 2 && f[14 + 9] == 17)
                out.push_back(static_cast<uint16_t>(f[f.size() - 2] << 8 | f[f.size() - 1]));
        }
        return out;
    }
    void Send(std::initializer_list<uint16_t> sequences, uint8_t tid = 5)
    {
        for (uint16_t s : sequences) {
            w.host->SendQosFromHost(Numbered(s), tid, s);
            Scheduler::Get().RunFor(2'000);
        }
    }
    // The last action frame the access point heard, body from the category.
    Bytes LastAction() const
    {
        if (w.host->actionsHeard.empty()) return {};
        const Bytes& f = w.host->actionsHeard.back();
        return Bytes(f.begin() + 24, f.end());
    }
    size_t StreamCommands(uint32_t action) const
    {
        size_t n = 0;
        for (const auto& c : w.station->rig.firmware.commands)
            if (c.code == 0x1125 && c.record.size() >= 12 && c.record[8] == action) ++n;
        return n;
    }

    DataWorld w;
    zvair::Mac own{};
};

uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// The access point asks for an agreement on TID 5; its QoS data then comes
// out of order, with holes, duplicates, old frames and BARs, and NDIS gets
// every MSDU once and in sequence order.
TEST(StationBlockAck, RecipientAgreementPutsFramesBackInOrder)
{
    sta::test::StationDriver driver;
    std::string capture;
    {
        BaWorld b("ba-rx.pcap");
        capture = b.w.capture;
        ASSERT_TRUE(b.Join());
        b.w.host->SendAddbaRequest(5, 100, 100, 0x21);
        Scheduler::Get().RunFor(20'000);
        // The device made a recipient stream; the answer accepts with 64 slots.
        ASSERT_EQ(b.StreamCommands(0), 1u);
        const Bytes rsp = b.LastAction();
        ASSERT_EQ(rsp.size(), 9u);
        EXPECT_EQ(rsp[0], 3);
        EXPECT_EQ(rsp[1], 1);
        EXPECT_EQ(rsp[2], 0x21);
        EXPECT_EQ(Get16(rsp, 3), 0u);
        EXPECT_EQ(Get16(rsp, 5) >> 6, 64u);
        EXPECT_EQ((Get16(rsp, 5) >> 2) & 0xF, 5u);
        StaPeer* ap = b.Ap();
        ASSERT_NE(ap, nullptr);
        BaRecord& r = ap->rxBa[5];
        EXPECT_EQ(r.flags, kBaInUse | kBaEstablished);
        EXPECT_EQ(r.window.winStart, 100u);

        struct Step {
            const char* what;
            std::vector<uint16_t> send;
            std::vector<uint16_t> bar; // a BAR after the frames
            uint32_t waitUs;
            std::vector<uint16_t> delivered;
        };
        const Step steps[] = {
            {"ahead of a hole: held, a repeated one dropped", {101, 102, 102}, {}, 0, {}},
            {"the hole filled: the run goes", {100}, {}, 0, {100, 101, 102}},
            {"a frame already delivered is dropped", {101}, {}, 0, {}},
            {"a hole the timer gives up on", {104, 105}, {}, 25'000, {104, 105}},
            {"after the timer the next frame starts the window", {300}, {}, 0, {300}},
            {"a BAR moves past a hole", {302, 303}, {302}, 0, {302, 303}},
            {"a BAR at the start releases only the run", {305}, {304}, 0, {}},
            {"behind the window: dropped", {200}, {}, 0, {}},
            {"far ahead: the window slides", {304, 400}, {}, 0, {304, 305}},
            {"across the wrap", {4095 - 10}, {}, 0, {}},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            const size_t before = b.w.link->received.size();
            for (uint16_t n : s.send) b.Send({n});
            for (uint16_t n : s.bar) {
                b.w.host->SendBar(5, n);
                Scheduler::Get().RunFor(2'000);
            }
            if (s.waitUs) Scheduler::Get().RunFor(s.waitUs);
            EXPECT_EQ(b.Got(before), s.delivered);
        }
        EXPECT_GE(r.window.counters.duplicates, 1u);
        EXPECT_GE(r.window.counters.behind, 1u);
        EXPECT_EQ(r.window.counters.bars, 2u);
        // 400 waits in the last slot; 4085 is behind it. Let the timer go,
        // then run a sequence across 4095 -> 0 with 0 before 4095.
        Scheduler::Get().RunFor(25'000);
        size_t before = b.w.link->received.size();
        b.Send({4094, 0, 1, 4095});
        EXPECT_EQ(b.Got(before), (std::vector<uint16_t>{4094, 4095, 0, 1}));

        // The access point ends the agreement: frames go up as they come, and
        // the device's stream is gone.
        b.w.host->SendDelba(5, true);
        Scheduler::Get().RunFor(5'000);
        EXPECT_EQ(r.flags, 0u);
        EXPECT_EQ(b.StreamCommands(2), 1u);
        EXPECT_TRUE(b.w.station->rig.firmware.baStreams.empty());
        before = b.w.link->received.size();
        b.Send({10, 9});
        EXPECT_EQ(b.Got(before), (std::vector<uint16_t>{10, 9}));
        b.w.station->rig.Halt();
    }
    if (!sta::test::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(BadFrames(capture), "");
    EXPECT_EQ(LineCount(TsharkFields(capture, "-Y 'wlan.fixed.action_code == 0 && wlan.fixed.category_code == 3' -T fields -e frame.number")), 1u);
    EXPECT_EQ(LineCount(TsharkFields(capture, "-Y 'wlan.fixed.action_code == 1 && wlan.fixed.category_code == 3' -T fields -e frame.number")), 1u);
    EXPECT_EQ(LineCount(TsharkFields(capture, "-Y 'wlan.fc.type_subtype == 0x0018' -T fields -e frame.number")), 2u);
    // The device answered each BAR with a Block Ack.
    EXPECT_EQ(LineCount(TsharkFields(capture, "-Y 'wlan.fc.type_subtype == 0x0019' -T fields -e frame.number")), 2u);
}

// Requests the station answers without an agreement being made, and frames
// and DELBAs or BARs for agreements that do not exist.
TEST(StationBlockAck, RequestsRefusedOrRepeatedAndStrayFramesChangeNothing)
{
    sta::test::StationDriver driver;
    BaWorld b("ba-refused.pcap");
    ASSERT_TRUE(b.Join());
    StaPeer* ap = nullptr;

    // Buffer size 0 is taken as it is.
    b.w.host->SendAddbaRequest(1, 0, 7, 0x31);
    Scheduler::Get().RunFor(20'000);
    ap = b.Ap();
    ASSERT_NE(ap, nullptr);
    EXPECT_EQ(Get16(b.LastAction(), 3), 0u);
    EXPECT_EQ(Get16(b.LastAction(), 5) >> 6, 0u);
    EXPECT_EQ(ap->rxBa[1].flags, kBaInUse | kBaEstablished);

    // A second request on a standing agreement is answered at once, without
    // a new stream, and moves the window start.
    const size_t creates = b.StreamCommands(0);
    b.w.host->SendAddbaRequest(1, 32, 900, 0x32);
    Scheduler::Get().RunFor(20'000);
    EXPECT_EQ(b.StreamCommands(0), creates);
    EXPECT_EQ(b.LastAction()[2], 0x32);
    EXPECT_EQ(Get16(b.LastAction(), 3), 0u);
    EXPECT_EQ(ap->rxBa[1].window.winStart, 900u);
    size_t before = b.w.link->received.size();
    b.Send({901, 900}, 1);
    EXPECT_EQ(b.Got(before), (std::vector<uint16_t>{900, 901}));

    // The device refuses the stream: the peer hears status 37 and the record
    // is free, so that its next request is tried again.
    b.w.station->rig.firmware.baStreamStatus = 1;
    b.w.host->SendAddbaRequest(2, 64, 0, 0x33);
    Scheduler::Get().RunFor(20'000);
    EXPECT_EQ(b.LastAction()[2], 0x33);
    EXPECT_EQ(Get16(b.LastAction(), 3), kBaStatusDeclined);
    EXPECT_EQ(ap->rxBa[2].flags, 0u);
    b.w.station->rig.firmware.baStreamStatus = 0;
    b.w.host->SendAddbaRequest(2, 64, 0, 0x34);
    Scheduler::Get().RunFor(20'000);
    EXPECT_EQ(Get16(b.LastAction(), 3), 0u);
    EXPECT_EQ(ap->rxBa[2].flags, kBaInUse | kBaEstablished);

    // DELBA and BAR for TIDs without an agreement, and a DELBA that names the
    // wrong side, leave every record as it was; data of other TIDs goes up
    // in arrival order.
    const uint32_t flags1 = ap->rxBa[1].flags, start1 = ap->rxBa[1].window.winStart;
    b.w.host->SendDelba(6, true);
    b.w.host->SendDelba(1, false);
    b.w.host->SendBar(6, 50);
    Scheduler::Get().RunFor(10'000);
    EXPECT_EQ(ap->rxBa[1].flags, flags1);
    EXPECT_EQ(ap->rxBa[1].window.winStart, start1);
    EXPECT_EQ(ap->rxBa[6].flags, 0u);
    before = b.w.link->received.size();
    b.Send({12, 11}, 6);
    EXPECT_EQ(b.Got(before), (std::vector<uint16_t>{12, 11}));
    b.w.station->rig.Halt();
}

// "BlockAckMode" 2 (the default) refuses nothing but makes no originator
// agreements; 3 lets the station ask the access point for one, which the
// access point accepts, refuses, or leaves unanswered.
TEST(StationBlockAck, OriginatorAgreements)
{
    struct Case {
        const char* name;
        uint32_t mode;
        bool answer;
        uint16_t status;
        uint32_t flagsAfter;
        size_t requests;
        bool delba;
    };
    const Case cases[] = {
        {"mode 2: none", 2, true, 0, 0, 0, false},
        {"accepted", 3, true, 0, kBaInUse | kBaEstablished, 1, false},
        {"refused by the peer", 3, true, 37, kBaInUse | kBaAddbaSent, 1, false},
        {"never answered", 3, false, 0, kBaFailed, 3, true},
    };
    int index = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        sta::test::StationDriver driver;
        BaWorld b("ba-tx-" + std::to_string(index++) + ".pcap", k.mode);
        b.w.host->answerAddba = k.answer;
        b.w.host->addbaStatus = k.status;
        ASSERT_TRUE(b.Join());
        b.w.Ping(1);
        EXPECT_EQ(EchoReplies(b.w.link->received), 1u);
        Scheduler::Get().RunFor(k.answer ? 50'000 : 160'000'000);
        size_t requests = 0, delbas = 0;
        for (const Bytes& f : b.w.host->actionsHeard) {
            if (f[24] == 3 && f[25] == 0) ++requests;
            if (f[24] == 3 && f[25] == 2) ++delbas;
        }
        EXPECT_EQ(requests, k.requests);
        EXPECT_EQ(delbas, k.delba ? 1u : 0u);
        StaPeer* ap = b.Ap();
        ASSERT_NE(ap, nullptr);
        EXPECT_EQ(ap->txBa[0].flags, k.flagsAfter);
        if (k.requests) {
            // Every request names the sequence number the TID goes on with
            // (the echo request left as QoS data of TID 0 with number 0).
            for (const Bytes& f : b.w.host->actionsHeard) {
                if (f[24] == 3 && f[25] == 0) {
                    EXPECT_EQ(Get16(f, 24 + 7) >> 4, 1u);
                }
            }
        }
        if (k.mode == 3) {
            // Only an accepted agreement keeps its device stream.
            EXPECT_EQ(b.w.station->rig.firmware.baStreams.size(), k.flagsAfter & kBaEstablished ? 1u : 0u);
        }
        // More traffic makes no new attempt on the TID.
        b.w.Ping(2);
        Scheduler::Get().RunFor(50'000);
        EXPECT_EQ(b.StreamCommands(0), k.requests ? 1u : 0u);
        b.w.station->rig.Halt();
    }
}

} // namespace

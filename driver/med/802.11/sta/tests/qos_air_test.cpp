// WMM admission control on the simulated air: an access point whose video
// category needs admission, the station's ADDTS requests with what the
// access point answers, the downgrade meanwhile, DELTS, and the EDCA set the
// device gets from the access point's parameter element.
#include <gtest/gtest.h>

#include <string>

#include "apwpa.h"
#include "capture_check.h"
#include "staairstation.h"
#include "stadata.h"
#include "stadataworld.h"
#include "stawmm.h"

namespace {

using zvk::Scheduler;
using Bytes = std::vector<uint8_t>;
using namespace sta::test;

struct QosWorld {
    explicit QosWorld(const std::string& captureName) : w(CapturePath(captureName), "", 1)
    {
        auto& elements = w.ap->MutableScript().elements;
        elements.push_back(ie::HtCap());
        elements.push_back(ie::HtOp(6));
        elements.push_back(ie::WmmParam(0x04)); // video needs admission
        // Frames take the queue of their access category, and the device
        // gets the EDCA set with the station's adjustments.
        w.station->rig.config.SetDword("EWCTurboMode", 0);
    }
    // A UDP datagram to the host with the IP precedence of a user priority.
    void SendPriority(uint8_t up)
    {
        w.link->Send(PriorityUdp(w.s->ownAddress, up, 20));
        Scheduler::Get().RunFor(5'000);
    }
    // The device queue of the last data frame the station sent.
    int LastDataQueue() const
    {
        const auto& frames = w.station->rig.firmware.txFrames;
        for (auto it = frames.rbegin(); it != frames.rend(); ++it)
            if (it->data.size() > 2 && ((it->data[2] >> 2) & 3) == 2) return it->queue;
        return -1;
    }
    size_t Heard(uint8_t category, uint8_t action) const
    {
        size_t n = 0;
        for (const Bytes& f : w.host->actionsHeard)
            if (f[24] == category && f[25] == action) ++n;
        return n;
    }
    std::vector<std::pair<uint16_t, uint16_t>> MediumTimes() const
    {
        std::vector<std::pair<uint16_t, uint16_t>> out;
        for (const auto& c : w.station->rig.firmware.commands)
            if (c.code == 0x0034 && c.record.size() >= 12)
                out.emplace_back(static_cast<uint16_t>(c.record[8] | c.record[9] << 8),
                                 static_cast<uint16_t>(c.record[10] | c.record[11] << 8));
        return out;
    }
    sta::TspecRecord& Video() { return w.s->tspecs[5]; }

    DataWorld w;
};

// The first priority-5 packet asks for TSID 5 and leaves as best effort;
// once admitted, priority 5 uses the video queue and the device holds the
// medium time; a DELTS puts the priority back to asking.
TEST(StationQos, AdmittedStreamAndDelts)
{
    sta::test::StationDriver driver;
    std::string capture;
    {
        QosWorld q("qos-admit.pcap");
        capture = q.w.capture;
        ASSERT_TRUE(q.w.Join());
        EXPECT_EQ(q.w.s->qosInUse, sta::kQosWmm);
        // Priorities of categories without ACM are usable at once.
        EXPECT_EQ(q.w.s->tspecs[0].flags, sta::kTspecUsable | sta::kTspecNoAdmission);
        EXPECT_EQ(q.Video().flags, 0u);

        q.SendPriority(5);
        EXPECT_EQ(q.Heard(1, 0), 1u);
        EXPECT_EQ(q.LastDataQueue(), 0);
        Scheduler::Get().RunFor(20'000);
        EXPECT_EQ(q.Video().flags & sta::kTspecUsable, sta::kTspecUsable);
        EXPECT_EQ(q.MediumTimes(), (std::vector<std::pair<uint16_t, uint16_t>>{{5, 0x120}}));
        EXPECT_EQ(q.w.s->admittedTime[5], 0x120u);
        q.SendPriority(5);
        EXPECT_EQ(q.LastDataQueue(), 2);
        EXPECT_EQ(q.Heard(1, 0), 1u);

        // The access point deletes the stream: the device's time goes and
        // the next priority-5 packet asks again, sent as best effort.
        q.w.host->answerAddts = false;
        q.w.host->SendDelts({5 << 1 | 0x80, 5 << 3, 0});
        Scheduler::Get().RunFor(5'000);
        EXPECT_EQ(q.w.s->admittedTime[5], 0u);
        EXPECT_EQ(q.MediumTimes().back(), (std::pair<uint16_t, uint16_t>{5, 0}));
        q.SendPriority(5);
        EXPECT_EQ(q.Heard(1, 0), 2u);
        EXPECT_EQ(q.LastDataQueue(), 0);

        // Unanswered: four requests 512 ms apart, then a DELTS, and the
        // priority stays downgraded.
        Scheduler::Get().RunFor(2'100'000);
        EXPECT_EQ(q.Heard(1, 0), 5u);
        EXPECT_EQ(q.Heard(1, 2), 1u);
        EXPECT_EQ(q.Video().flags & sta::kTspecGivenUp, sta::kTspecGivenUp);
        q.SendPriority(5);
        EXPECT_EQ(q.Heard(1, 0), 5u);
        EXPECT_EQ(q.LastDataQueue(), 0);
        q.w.station->rig.Halt();
    }
    if (!sta::test::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(BadFrames(capture), "");
    EXPECT_EQ(LineCount(TsharkFields(capture, "-Y 'wlan.fixed.category_code == 1 && wlan.fixed.action_code == 0' "
                                              "-T fields -e frame.number")),
              5u);
}

// "Try again later" with a TS delay of 1000 time units brings the next
// request 1024 ms after the answer; other refusals end the attempt.
TEST(StationQos, RefusedAndDelayedRequests)
{
    struct Case {
        const char* name;
        uint16_t status;
        uint32_t delayTu;
        uint32_t flag;
        size_t requestsAfterDelay;
    };
    const Case cases[] = {
        {"status 40 with a delay", 40, 1000, sta::kTspecRetryPending, 2},
        {"status 40 without a delay", 40, 0, sta::kTspecRefused, 1},
        {"status 3", 3, 0, sta::kTspecRefused, 1},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sta::test::StationDriver driver;
        QosWorld q("qos-refused-" + std::to_string(index++) + ".pcap");
        q.w.host->addtsStatus = c.status;
        q.w.host->addtsDelayTu = c.delayTu;
        ASSERT_TRUE(q.w.Join());
        q.SendPriority(5);
        Scheduler::Get().RunFor(5'000);
        EXPECT_EQ(q.Heard(1, 0), 1u);
        EXPECT_EQ(q.Video().flags & c.flag, c.flag);
        EXPECT_EQ(q.Video().flags & sta::kTspecUsable, 0u);
        // 1024 ms after the answer, not 1000.
        Scheduler::Get().RunFor(1'012'000);
        EXPECT_EQ(q.Heard(1, 0), 1u);
        Scheduler::Get().RunFor(20'000);
        EXPECT_EQ(q.Heard(1, 0), c.requestsAfterDelay);
        EXPECT_TRUE(q.MediumTimes().empty());
        q.SendPriority(5);
        EXPECT_EQ(q.LastDataQueue(), 0);
        q.w.station->rig.Halt();
    }
}

// The access point's EDCA set reaches the device at association, adjusted
// for best effort and background.
TEST(StationQos, EdcaFromTheParameterElement)
{
    sta::test::StationDriver driver;
    QosWorld q("qos-edca.pcap");
    ASSERT_TRUE(q.w.Join());
    Scheduler::Get().RunFor(50'000);
    std::vector<std::vector<int>> got;
    for (const auto& c : q.w.station->rig.firmware.commands)
        if (c.code == 0x0115 && c.record.size() >= 16 && c.record[8] == 7)
            got.push_back({c.record[15], c.record[13], c.record[12], c.record[14], c.record[10] | c.record[11] << 8});
    // {queue, ECWmin, ECWmax, AIFSN, TXOP}
    const std::vector<std::vector<int>> want = {{0, 5, 10, 3, 0}, {1, 5, 10, 8, 0}, {2, 3, 4, 2, 94}, {3, 2, 3, 2, 47}};
    EXPECT_EQ(got, want);
    q.w.station->rig.Halt();
}

} // namespace

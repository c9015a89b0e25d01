// Helpers shared by the air's tests: a port that records what it hears.
#pragma once

#include <vector>

#include "air.h"
#include "ksched.h"

namespace zvair::test {

struct Heard {
    Bytes frame;
    RxMeta meta;
    uint64_t at;
};

class RecordingPort : public RadioPort {
public:
    void OnAirFrame(const Bytes& frame, const RxMeta& meta) override
    {
        heard.push_back({frame, meta, zvk::Scheduler::Get().Now()});
    }
    std::vector<Heard> heard;
};

inline Bytes ProbeRequest(const Mac& from, const std::string& ssid, const Mac& bssid = kBroadcast)
{
    Bytes f = MgmtHeader(kProbeReq, bssid, from, bssid);
    Bytes ies = SerializeElements({ie::Ssid(ssid), ie::Rates({0x82, 0x84, 0x8B, 0x96})});
    f.insert(f.end(), ies.begin(), ies.end());
    return f;
}

} // namespace zvair::test

// A simulated device for the station's scan, for tests and the demo: host
// commands are answered after a reply delay and timers run on the virtual
// clock. Everything the station asks of it is logged with its time;
// AirDevice (staairdevice.h) puts it on the simulated air.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ksched.h"
#include "stabss.h"
#include "stacontext.h"
#include "staregion.h"
#include "stascan.h"

namespace sta::test {

class ScanDevice {
public:
    struct Event {
        uint64_t at;
        std::string what; // "0107", "chan", "bssid", "probe", "led", "done"
        uint8_t channel;
        std::vector<uint8_t> data;
    };

    // `reuse`: the context of an earlier device, started again from its
    // first state (a fuzz target makes a device per input, and a fresh
    // context of half a megabyte costs it fresh pages every time).
    explicit ScanDevice(uint8_t antenna = 0x7, std::unique_ptr<StaContext> reuse = nullptr) : antenna_(antenna)
    {
        StaPort p;
        p.device = this;
        p.AntennaMask = [](void* d, uint8_t band) -> uint8_t { return Self(d)->antenna_ & band; };
        p.RegionIndex = [](void* d) { return Self(d)->regionIndex; };
        p.RegionCode = [](void* d) { return Self(d)->regionCode; };
        p.DrainAndKick = [](void*) {};
        p.RequestKick = [](void*) {};
        p.IsKicking = [](void* d) { return Self(d)->kickingFor-- > 0; };
        p.Send0107 = [](void* d, StaContext* c, StaCompletion done) {
            uint8_t rec[12] = {0x07, 0x01, 12, 0};
            Self(d)->Command(c, done, "0107", 0, rec, sizeof rec);
        };
        p.SetChannel = [](void* d, StaContext* c, StaCompletion done, uint8_t ch, uint8_t band) {
            uint8_t rec[15] = {0x0A, 0x01, 15, 0};
            rec[10] = ch;
            rec[11] = band;
            Self(d)->Command(c, done, "chan", ch, rec, sizeof rec);
        };
        p.SetBssid = [](void* d, StaContext* c, StaCompletion done, const uint8_t* bssid, uint8_t mode) {
            uint8_t rec[18] = {0x08, 0x01, 18, 0};
            rec[8] = mode;
            std::memcpy(rec + 12, bssid, 6);
            Self(d)->Command(c, done, "bssid", 0, rec, sizeof rec);
        };
        p.SetLed = [](void* d, uint32_t w) { Self(d)->Log("led", 0, {static_cast<uint8_t>(w)}); };
        p.SendMgmtFrame = [](void* d, const uint8_t* f, size_t n) {
            auto* self = Self(d);
            if (self->noFreeNodes) return false;
            self->Log("probe", self->channel, std::vector<uint8_t>(f, f + n));
            self->SendFrame(f, n);
            return true;
        };
        p.ArmTimer = [](void* d, StaContext* c, StaTimerId id, uint32_t ms) { Self(d)->Arm(c, id, ms); };
        p.CancelTimer = [](void* d, StaContext*, StaTimerId id) { Self(d)->Cancel(id); };
        p.OnScanComplete = [](StaContext* c) { Self(c->port.device)->Log("done", 0, {}); };
        p.SetAid = [](void* d, StaContext* c, StaCompletion done, uint16_t aid, const uint8_t* bssid, uint8_t prot,
                      const uint8_t* rates) {
            uint8_t rec[34] = {0x0D, 0x01, 34, 0};
            rec[8] = static_cast<uint8_t>(aid);
            rec[9] = static_cast<uint8_t>(aid >> 8);
            std::memcpy(rec + 10, bssid, 6);
            rec[16] = prot;
            std::memcpy(rec + 20, rates, 14);
            Self(d)->Command(c, done, "aid", 0, rec, sizeof rec);
        };
        p.Command = [](void* d, uint16_t code, uint32_t arg) {
            Self(d)->Log("cmd", 0, {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(arg)});
        };
        p.IndicateMedia = [](void* d, bool up) { Self(d)->Log(up ? "connect" : "disconnect", 0, {}); };
        p.CompleteHeldSet = [](void* d) { Self(d)->Log("setdone", 0, {}); };
        p.PostEvent = [](void* d, uint32_t code) { Self(d)->Log("event", 0, {static_cast<uint8_t>(code)}); };
        p.UtilityAttached = [](void* d) { return Self(d)->utilityAttached; };
        if (reuse) {
            StaContext* c = reuse.get();
            c->~StaContext();
            new (c) StaContext();
            StaContextInit(c, p);
            ctx = std::move(reuse);
        } else {
            ctx = StaContextCreate(p);
        }
        std::memcpy(ctx->ownAddress, kOwn, 6);
    }
    virtual ~ScanDevice()
    {
        for (auto& [id, ev] : timers_) zvk::Scheduler::Get().Cancel(ev);
    }

    static constexpr uint8_t kOwn[6] = {0x02, 0x5A, 0x1B, 0x40, 0x00, 0x01};

    // A wildcard scan request (or a directed one by SSID).
    uint32_t Scan(const std::string& ssid = "", bool passive = false)
    {
        ScanRequest r{};
        std::memset(r.bssid, 0xFF, 6);
        std::memcpy(r.ssid, ssid.data(), std::min<size_t>(ssid.size(), 32));
        r.passive = passive ? 1 : 0;
        return ScanStart(ctx.get(), &r);
    }

    std::vector<Event> Events(const std::string& what) const
    {
        std::vector<Event> out;
        for (const auto& e : log)
            if (e.what == what) out.push_back(e);
        return out;
    }

    std::unique_ptr<StaContext> ctx;
    std::vector<Event> log;
    uint8_t channel = 1;     // where the device is tuned
    uint8_t home = 1;        // the channel it returns to on 0x0108
    uint8_t regionIndex = 0;
    uint8_t regionCode = 0x10;
    uint64_t replyDelayUs = 2000;
    int kickingFor = 0;
    bool noFreeNodes = false;
    bool utilityAttached = true;

    // The user events posted so far, in order.
    std::vector<uint8_t> UserEvents() const
    {
        std::vector<uint8_t> out;
        for (const auto& e : log)
            if (e.what == "event") out.push_back(e.data[0]);
        return out;
    }

protected:
    virtual void OnCommandRecord(const uint8_t* record, size_t)
    {
        const uint16_t code = static_cast<uint16_t>(record[0] | record[1] << 8);
        if (code == 0x010A && record[10]) channel = record[10];
        if (code == 0x0108) channel = home;
    }
    virtual void SendFrame(const uint8_t*, size_t) {}

private:
    static ScanDevice* Self(void* d) { return static_cast<ScanDevice*>(d); }
    void Log(const std::string& what, uint8_t ch, std::vector<uint8_t> data)
    {
        log.push_back({zvk::Scheduler::Get().Now(), what, ch, std::move(data)});
    }
    void Command(StaContext* c, StaCompletion done, const char* what, uint8_t ch, const uint8_t* rec, size_t n)
    {
        Log(what, ch, std::vector<uint8_t>(rec, rec + n));
        OnCommandRecord(rec, n);
        zvk::Scheduler::Get().Post(replyDelayUs, [c, done] { if (done) done(c); }, "command reply");
    }
    void Arm(StaContext* c, StaTimerId id, uint32_t ms)
    {
        Cancel(id);
        timers_[id] = zvk::Scheduler::Get().Post(
            uint64_t(ms) * 1000,
            [this, c, id] {
                timers_.erase(id);
                StaOnTimer(c, id);
            },
            "station timer");
    }
    void Cancel(StaTimerId id)
    {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        zvk::Scheduler::Get().Cancel(it->second);
        timers_.erase(it);
    }

    uint8_t antenna_;
    std::map<StaTimerId, uint64_t> timers_;
};

// A device of a fuzz target, one per input: it takes over the context the
// device of the input before it left behind, started again from its first
// state, and leaves its own for the next.
class RecycledScanDevice : public ScanDevice {
public:
    RecycledScanDevice() : ScanDevice(0x7, std::move(Spare())) {}
    ~RecycledScanDevice() override { Spare() = std::move(ctx); }

private:
    static std::unique_ptr<StaContext>& Spare()
    {
        static auto* spare = new std::unique_ptr<StaContext>();
        return *spare;
    }
};

} // namespace sta::test

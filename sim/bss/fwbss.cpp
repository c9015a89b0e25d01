/*
 * Turns host command records into the state of a simulated access point and turns that state into
 * beacon and probe response frames. ParseBssParams checks a raw parameter block, OnCommand stores
 * the result or records a refusal, and starting the BSS tunes the radio and begins a chain of
 * beacon events in which each event posts its successor. Frames heard by the radio take a second
 * path, where a matching probe request posts a delayed response. Both paths share the stored
 * parameters, the running flag and one sequence counter. A block has to be accepted before the BSS
 * can start. FirmwareBssLink feeds both paths by wrapping the firmware's and the radio's
 * callbacks.
 */
#include "fwbss.h"

#include <algorithm>

#include "firmware.h"
#include "fwairlink.h"
#include "ksched.h"

namespace zvair {
namespace {

constexpr uint16_t kCmdBssEnable = 0x1100;
constexpr uint16_t kCmdBssParams = 0x1101;
constexpr uint16_t kCmdBroadcastSsid = 0x0050;
constexpr uint16_t kCmdProtection = 0x010F;
constexpr uint16_t kCmdApChannel = 0x1121;
constexpr uint16_t kCmdSetChannel = 0x010A;
constexpr uint8_t kFlagHideSsid = 0x01;
constexpr uint8_t kFlagErp = 0x02;
constexpr size_t kDevBody = 32; // device layout: length word, four-address header

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Rates up to the first zero of a 14-byte field.
Bytes RateField(const uint8_t* p)
{
    Bytes out;
    for (size_t i = 0; i < 14 && p[i] != 0; ++i) out.push_back(p[i]);
    return out;
}

// Walks elements that must fill `length` bytes exactly.
bool ElementsFill(const uint8_t* p, size_t length)
{
    // The two-byte check comes first so that the unsigned subtraction after it cannot wrap. Bytes
    // 30 02 AA BB pass with length 4; with length 5 one byte is left over, too short for an id and
    // a length, and the walk fails. Zero length passes.
    size_t at = 0;
    while (at < length) {
        if (length - at < 2 || length - at - 2 < p[at + 1]) return false;
        at += 2 + p[at + 1];
    }
    return true;
}

void Put64(Bytes& b, uint64_t v)
{
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

} // namespace

std::optional<BssParams> ParseBssParams(const uint8_t* b, size_t length, std::string* error)
{
    auto fail = [&](const char* why) -> std::optional<BssParams> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (b == nullptr || length < kBssParamsFixed) return fail("BSS parameters shorter than their fixed part");
    BssParams p;
    // The SSID field is 32 bytes without a terminator, so its length byte must be checked before
    // it bounds the copy.
    if (b[36] > 32) return fail("SSID longer than 32 bytes");
    p.ssid.assign(reinterpret_cast<const char*>(b), b[36]);
    p.bssType = b[32];
    if (p.bssType != 1) return fail("BSS type is not infrastructure");
    p.beaconPeriodTu = Get16(b + 33);
    if (p.beaconPeriodTu == 0) return fail("beacon period 0");
    p.dtimPeriod = b[35];
    if (p.dtimPeriod == 0) return fail("DTIM period 0");
    p.hideSsid = b[37] & kFlagHideSsid;
    p.erp = b[37] & kFlagErp;
    p.mode = b[38];
    p.band = b[39];
    if (b[44] != 3 || b[45] != 1) return fail("no DS parameter set");
    p.channel = b[46];
    if (p.channel == 0) return fail("channel 0");
    p.capability = Get16(b + 53);
    p.basicRates = RateField(b + 55);
    p.operationalRates = RateField(b + 69);
    if (p.operationalRates.empty()) return fail("no operational rates");
    const size_t securityLength = b[83];
    // The block has room for 300 - 84 = 216 bytes of elements, but a shorter command carries
    // fewer: a 100-byte payload allows 16. The subtraction in the next check cannot wrap because
    // the length was held to at least 84 at the top.
    if (securityLength > kBssParamsSize - kBssParamsFixed) return fail("security elements longer than the block");
    if (securityLength > length - kBssParamsFixed) return fail("security elements beyond the command");
    if (!ElementsFill(b + kBssParamsFixed, securityLength)) return fail("security elements do not parse");
    p.security.assign(b + kBssParamsFixed, b + kBssParamsFixed + securityLength);
    return p;
}

// ------------------------------------------------------------------- BSS

FirmwareBss::FirmwareBss(Air& air, FirmwareRadio& radio) : air_(air), radio_(radio) {}

// Clearing the shared flag reaches the copies held by posted events. Probe responses keep no event
// id and cannot be cancelled, so they rely on this flag; Stop cancels only the beacon.
FirmwareBss::~FirmwareBss()
{
    *alive_ = false;
    Stop();
}

// True means the code belongs to the BSS, even when the command was refused. A refusal adds to the
// error list and leaves the earlier parameters and running state as they were.
bool FirmwareBss::OnCommand(const uint8_t* record, size_t length)
{
    if (record == nullptr || length < 8) return false;
    const uint16_t code = Get16(record) & 0x7FFF;
    // What the command carried: never more than its size field claims.
    const size_t carried = std::min<size_t>(length, Get16(record + 2));
    const uint8_t* payload = record + 8;
    // A size field below the 8-byte header gives an empty payload instead of a wrapped length.
    // With 20 bytes arrived and a size field of 12, the payload is 4 bytes.
    const size_t payloadLength = carried > 8 ? carried - 8 : 0;
    switch (code) {
    case kCmdBssParams: {
        std::string why;
        auto parsed = ParseBssParams(payload, payloadLength, &why);
        if (!parsed) {
            Refuse("0x1101: " + why);
            return true;
        }
        // Compared before the old block is replaced. A running BSS keeps its beacon chain and
        // picks up the new contents at its next beacon.
        const bool moved = params_ && params_->channel != parsed->channel;
        params_ = std::move(parsed);
        hidden_ = params_->hideSsid;
        // A new BSS starts unprotected, as the host's protection state does;
        // 0x010F follows when that changes.
        erpBits_ = 0;
        if (running_ && moved) Tune(params_->channel);
        return true;
    }
    case kCmdBssEnable:
        if (payloadLength < 1) {
            Refuse("0x1100 without its argument");
            return true;
        }
        if (payload[0] == 0) {
            Stop();
        } else if (!params_) {
            Refuse("0x1100: BSS on without parameters");
        } else {
            Start();
        }
        return true;
    case kCmdBroadcastSsid:
        if (payloadLength < 1) {
            Refuse("0x0050 without its argument");
            return true;
        }
        hidden_ = payload[0] == 0;
        return true;
    case kCmdProtection:
        if (payloadLength < 1) {
            Refuse("0x010F without its argument");
            return true;
        }
        erpBits_ = payload[0] & 0x07;
        return true;
    case kCmdApChannel:
        if (payloadLength < 1 || payload[0] == 0) {
            Refuse("0x1121 without a channel");
            return true;
        }
        if (params_) {
            // Kept in the parameters even while stopped, so a later start tunes here and the DS
            // element names the new channel.
            params_->channel = payload[0];
            if (running_) Tune(payload[0]);
        }
        return true;
    default:
        return false;
    }
}

void FirmwareBss::Tune(uint8_t channel)
{
    // The same record the host would send to tune, so that the radio keeps
    // its home channel in step.
    const uint8_t record[15] = {static_cast<uint8_t>(kCmdSetChannel), static_cast<uint8_t>(kCmdSetChannel >> 8), 15, 0,
                                0, 0, 0, 0, 1, 0, channel, params_->band, 0, 0, 0};
    radio_.OnCommand(record, sizeof(record));
}

void FirmwareBss::Start()
{
    // Tuning precedes the running check, so a repeated enable retunes the radio without starting a
    // second beacon chain.
    Tune(params_->channel);
    if (running_) return;
    running_ = true;
    ScheduleBeacon(true);
}

// May be called when already stopped, since event id 0 means no beacon is pending. Parameters, ERP
// bits and sequence number survive, so the BSS can start again without a new block.
void FirmwareBss::Stop()
{
    running_ = false;
    if (beaconEvent_) zvk::Scheduler::Get().Cancel(beaconEvent_);
    beaconEvent_ = 0;
}

uint64_t FirmwareBss::IntervalUs() const { return static_cast<uint64_t>(params_->beaconPeriodTu) * 1024; }

// Beacons go out at the target beacon transmission times: whole multiples
// of the beacon interval on the firmware's timer (the virtual clock).
void FirmwareBss::ScheduleBeacon(bool includeNow)
{
    const uint64_t now = zvk::Scheduler::Get().Now();
    const uint64_t interval = IntervalUs();
    // With a period of 100 TU the interval is 102400 us. At time 150000 both forms give 204800. At
    // exactly 204800 the inclusive form gives 204800, a delay of 0, and the other gives 307200.
    const uint64_t next = includeNow ? (now + interval - 1) / interval * interval : (now / interval + 1) * interval;
    auto alive = alive_;
    beaconEvent_ = zvk::Scheduler::Get().Post(
        next - now,
        [this, alive] {
            // The flag is tested first because reading running_ goes through this, which may be
            // gone by then.
            if (!*alive || !running_) return;
            beaconEvent_ = 0;
            // Not while the radio is away on a scan of another channel.
            if (!radio_.OffChannel()) {
                air_.Transmit(radio_.Port(), BuildBeacon());
                ++beacons_;
            }
            // Posted even when the beacon was skipped, so a scan does not end the chain. The
            // current instant must be excluded: this event runs on a beacon time, and including it
            // would post again with no delay.
            ScheduleBeacon(false);
        },
        "firmware beacon", zvk::EventContext::Device);
}

Bytes FirmwareBss::Body(bool beacon, uint8_t dtimCount)
{
    const BssParams& p = *params_;
    Bytes b;
    Put64(b, zvk::Scheduler::Get().Now());
    Put16(b, p.beaconPeriodTu);
    Put16(b, p.capability);

    std::vector<Element> els;
    // Only beacons hide the SSID; a probe response carries it in full.
    els.push_back(ie::Ssid(beacon && hidden_ ? std::string() : p.ssid));
    Bytes rates;
    for (uint8_t r : p.operationalRates) {
        // A rate above 63.5 Mbit/s has no code in the rates elements.
        if (r > 0x7F) continue;
        // The top bit marks a basic rate, so 22 (11 Mbit/s) goes out as 0x96 if basic and 0x16 if
        // not.
        const bool basic = std::find(p.basicRates.begin(), p.basicRates.end(), r) != p.basicRates.end();
        rates.push_back(static_cast<uint8_t>(r | (basic ? 0x80 : 0)));
    }
    // The rates element holds at most eight rates; with twelve, the other four go into the
    // extended rates element.
    const size_t first = std::min<size_t>(rates.size(), 8);
    els.push_back(ie::Rates(Bytes(rates.begin(), rates.begin() + static_cast<long>(first))));
    els.push_back(ie::Ds(p.channel));
    if (beacon) els.push_back(ie::Tim(dtimCount, p.dtimPeriod, 0, {0}));
    if (p.erp && p.band == 0) els.push_back(ie::Erp(erpBits_));
    if (rates.size() > first) els.push_back(ie::ExtRates(Bytes(rates.begin() + static_cast<long>(first), rates.end())));
    Bytes ies = SerializeElements(els);
    b.insert(b.end(), ies.begin(), ies.end());
    b.insert(b.end(), p.security.begin(), p.security.end());
    return b;
}

// Beacons and probe responses draw on the same 12-bit sequence number, which wraps from 4095 to 0.
// Building a frame uses up a number whether or not it is sent.
Bytes FirmwareBss::Frame(uint8_t subtype, const Mac& to, const Bytes& body)
{
    const Mac bssid = radio_.Address();
    Bytes f = MgmtHeader(subtype, to, bssid, bssid, seq_);
    seq_ = static_cast<uint16_t>((seq_ + 1) & 0x0FFF);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

Bytes FirmwareBss::BuildBeacon()
{
    if (!params_) return {};
    const uint64_t tbtt = zvk::Scheduler::Get().Now() / IntervalUs();
    // Counts the beacons left until the next DTIM. With a period of 3, beacon time 4 gives (3 - 1)
    // % 3 = 2 and beacon time 6 gives 0. It follows the clock, not the beacons sent, so skipped
    // beacons do not shift it.
    const uint8_t dtimCount = static_cast<uint8_t>((params_->dtimPeriod - tbtt % params_->dtimPeriod) % params_->dtimPeriod);
    return Frame(kBeacon, kBroadcast, Body(true, dtimCount));
}

Bytes FirmwareBss::BuildProbeResponse(const Mac& to)
{
    if (!params_) return {};
    return Frame(kProbeResp, to, Body(false, 0));
}

void FirmwareBss::OnDeviceFrame(const DeviceRxFrame& rx)
{
    const Bytes& d = rx.data;
    if (!running_ || !params_ || radio_.OffChannel() || d.size() < kDevBody) return;
    const uint8_t fc0 = d[2];
    // Type 0 is management and the high nibble is the subtype, so a probe request has 0x40 here.
    if (((fc0 >> 2) & 3) != 0 || (fc0 >> 4) != kProbeReq) return;
    // The frame ends at its length word or at the end of the buffer, whichever comes first; bytes
    // past that are not parsed as elements.
    const size_t end = std::min<size_t>(d.size(), Get16(d.data()));
    if (end < kDevBody) return;
    Mac a1, a2, a3;
    std::copy(d.begin() + 6, d.begin() + 12, a1.begin());
    std::copy(d.begin() + 12, d.begin() + 18, a2.begin());
    std::copy(d.begin() + 18, d.begin() + 24, a3.begin());
    const Mac own = radio_.Address();
    if ((a1 != kBroadcast && a1 != own) || (a3 != kBroadcast && a3 != own)) return;
    if (a2[0] & 1) return; // a group address never asks

    const Bytes body(d.begin() + static_cast<long>(kDevBody), d.begin() + static_cast<long>(end));
    const auto elements = ParseElements(body, 0);
    auto find = [&](uint8_t id) -> const Element* {
        for (const auto& e : elements)
            if (e.id == id) return &e;
        return nullptr;
    };
    const Element* ssid = find(0);
    if (ssid == nullptr) return;
    const bool wildcard = ssid->body.empty();
    const bool named = std::string(ssid->body.begin(), ssid->body.end()) == params_->ssid;
    // A request naming the SSID is answered even when it is hidden; a wildcard request only while
    // it is broadcast.
    if (!(named || (wildcard && !hidden_))) return;
    // A station that says which channel it probes on is not answered from another.
    const Element* ds = find(3);
    if (ds != nullptr && ds->body.size() == 1 && ds->body[0] != params_->channel) return;

    auto alive = alive_;
    zvk::Scheduler::Get().Post(
        responseDelayUs,
        [this, alive, a2] {
            // Checked again because the BSS may have stopped or the radio left the channel during
            // the delay. The response is built now, so its timestamp and contents are those of the
            // moment it is sent.
            if (!*alive || !running_ || radio_.OffChannel()) return;
            air_.Transmit(radio_.Port(), BuildProbeResponse(a2));
            ++responses_;
        },
        "firmware probe response", zvk::EventContext::Device);
}

// ------------------------------------------------------------------ link

FirmwareBssLink::FirmwareBssLink(zvsim::Firmware& firmware, FirmwareAirLink& link, Air& air)
    : firmware_(firmware),
      radio_(link.Radio()),
      bss_(air, link.Radio()),
      previousOnCommand_(firmware.onCommand),
      previousDeliver_(link.Radio().deliver)
{
    // The earlier handler runs first, so a tune issued by the BSS comes after the radio's own
    // handling of the command. The last entry of the command list must already be the one being
    // reported.
    firmware_.onCommand = [this](uint16_t code) {
        if (previousOnCommand_) previousOnCommand_(code);
        const auto& c = firmware_.commands.back();
        bss_.OnCommand(c.record.data(), c.record.size());
    };
    radio_.deliver = [this](const DeviceRxFrame& rx) {
        bss_.OnDeviceFrame(rx);
        if (previousDeliver_) previousDeliver_(rx);
    };
}

FirmwareBssLink::~FirmwareBssLink()
{
    // Runs before bss_ is destroyed, so neither callback can reach a dead BSS. Handlers installed
    // on top of these later would be overwritten, so such wrappers have to go in reverse order.
    firmware_.onCommand = previousOnCommand_;
    radio_.deliver = previousDeliver_;
}

} // namespace zvair

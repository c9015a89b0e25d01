/*
 * Drives the far side of a scripted access point: it runs the key handshake with the associated
 * station, protects and unprotects data frames, and plays a host that answers ARP, ping and UDP.
 * An association resets the pairwise state and, with a passphrase, builds an authenticator whose
 * callbacks fill tk_ and gtk_, which the send and receive paths then use. Received data goes
 * through OnData (decrypt, replay check, reassembly, Michael, A-MSDU split) to OnBody, which feeds
 * EAPOL to the authenticator or sends the reply of HostReply. Host frames go out through SendData,
 * WithMichael and SendFragment, while the QoS, A-MSDU, action and BAR senders build clear frames
 * themselves. Scheduled work holds a copy of alive_, so it can outlast the object.
 */
#include "apwpa.h"

#include <algorithm>
#include <cstring>

#include "ksched.h"
#include "scriptedsta.h"
#include "tkipframe.h"
#include "wep.h"

namespace zvair {

namespace {

// LLC/SNAP header without its EtherType. Senders append the 802.3 frame from byte 12 on, so the
// EtherType completes the 8-byte header.
constexpr uint8_t kLlc[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};

Bytes ElementBytes(const Element& e)
{
    Bytes b{e.id, static_cast<uint8_t>(e.body.size())};
    b.insert(b.end(), e.body.begin(), e.body.end());
    return b;
}

} // namespace

// Ones' complement sum of big-endian words, an odd last byte counting as the high half of a word.
// Carries are folded back until 16 bits remain: words FFFF and 0002 sum to 10001, fold to 0002 and
// return FFFD. Over data that includes its own correct checksum the result is 0, which HostReply
// uses to check incoming packets.
uint16_t IpChecksum(const uint8_t* data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (length & 1) sum += static_cast<uint32_t>(data[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Builds the reply by editing a copy of the request, so whatever isn't rewritten (IP options, ping
// identifier, payload) returns to the sender unchanged. An empty result means no reply, and OnBody
// relies on that.
Bytes HostReply(const Bytes& e, const Mac& hostMac, const std::array<uint8_t, 4>& ip)
{
    if (e.size() < 14) return {};
    const uint16_t type = static_cast<uint16_t>(e[12] << 8 | e[13]);
    Bytes r(e.begin() + 6, e.begin() + 12); // to the sender
    r.insert(r.end(), hostMac.begin(), hostMac.end());
    r.push_back(e[12]);
    r.push_back(e[13]);
    if (type == 0x0806) {
        if (e.size() < 14 + 28) return {};
        const uint8_t* a = &e[14];
        // Only a request (operation 1) whose target address, at bytes 24-27, is the host's own is
        // answered.
        if (a[6] != 0 || a[7] != 1 || std::memcmp(a + 24, ip.data(), 4) != 0) return {};
        Bytes arp(a, a + 28);
        arp[7] = 2;
        // Sender MAC and IP lie together at bytes 8-17, so one copy of 10 bytes fills both target
        // fields at 18-27. It reads from the request, not from the copy being edited, so the order
        // of these writes doesn't matter.
        std::memcpy(&arp[18], a + 8, 10);     // target: the asker
        std::memcpy(&arp[8], hostMac.data(), 6);
        std::memcpy(&arp[14], ip.data(), 4);
        r.insert(r.end(), arp.begin(), arp.end());
        return r;
    }
    if (type != 0x0800 || e.size() < 14 + 20) return {};
    Bytes p(e.begin() + 14, e.end());
    // The low nibble counts 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes.
    const size_t ihl = static_cast<size_t>(p[0] & 0x0F) * 4;
    const size_t total = static_cast<size_t>(p[2] << 8 | p[3]);
    if ((p[0] >> 4) != 4 || ihl < 20 || total < ihl || total > p.size() || IpChecksum(p.data(), ihl) != 0) return {};
    if (std::memcmp(&p[16], ip.data(), 4) != 0) return {};
    // Cuts off Ethernet padding, which would otherwise be echoed and counted in the ICMP checksum.
    // The l4 pointer is taken after this step because it points into p.
    p.resize(total);
    uint8_t* l4 = &p[ihl];
    const size_t l4Length = total - ihl;
    if (p[9] == 1) {
        if (l4Length < 8 || l4[0] != 8 || IpChecksum(l4, l4Length) != 0) return {};
        l4[0] = 0;
        // The checksum field has to be zero while the new sum is taken, as the sum covers the
        // field itself. The IP header below follows the same order.
        l4[2] = l4[3] = 0;
        const uint16_t c = IpChecksum(l4, l4Length);
        l4[2] = static_cast<uint8_t>(c >> 8);
        l4[3] = static_cast<uint8_t>(c);
    } else if (p[9] == 17) {
        if (l4Length < 8) return {};
        // Exchanges the source port (bytes 0-1) with the destination port (bytes 2-3). The UDP
        // length stays right because the payload is unchanged.
        std::swap_ranges(l4, l4 + 2, l4 + 2);
        l4[6] = l4[7] = 0; // no UDP checksum
    } else {
        return {};
    }
    uint8_t from[4];
    std::memcpy(from, &p[12], 4);
    std::memcpy(&p[12], ip.data(), 4);
    std::memcpy(&p[16], from, 4);
    p[8] = 64;
    p[10] = p[11] = 0;
    const uint16_t c = IpChecksum(p.data(), ihl);
    p[10] = static_cast<uint8_t>(c >> 8);
    p[11] = static_cast<uint8_t>(c);
    r.insert(r.end(), p.begin(), p.end());
    return r;
}

// The hooks capture this, so the object must not move while they are set; copying is deleted and
// the destructor clears them. The access point is held by reference and has to outlive this
// object.
PskApHost::PskApHost(ScriptedAp& ap, ApHostConfig config) : ap_(ap), config_(std::move(config))
{
    ap_.onAssociated = [this](const Mac& station, const Bytes& request) { OnAssociated(station, request); };
    ap_.onDataFrame = [this](const Bytes& frame) { OnData(frame); };
    ap_.onAction = [this](const Bytes& frame) { OnAction(frame); };
}

// Clearing the flag makes scheduled tasks that are still queued return before they touch this
// object. Unhooking does the same for frames that arrive later.
PskApHost::~PskApHost()
{
    *alive_ = false;
    ap_.onAssociated = nullptr;
    ap_.onDataFrame = nullptr;
    ap_.onAction = nullptr;
}

// Starts over for the station that associated; its address also becomes the filter for incoming
// frames and the target of EAPOL and action frames. Dropping the old authenticator here also ends
// its chain of resends, which compares pointers. Without a passphrase auth_ stays null, which the
// rekey and EAPOL paths check for.
void PskApHost::OnAssociated(const Mac& station, const Bytes& request)
{
    station_ = station;
    tk_.clear();
    gtk_.clear();
    pn_ = 0;
    rxPn_ = 0;
    rxPnSeen_ = false;
    auth_.reset();
    if (config_.passphrase.empty()) return;
    zvwpa::AuthenticatorConfig c;
    c.passphrase = config_.passphrase;
    c.ssid.assign(ap_.Script().ssid.begin(), ap_.Script().ssid.end());
    c.own = ap_.Script().bssid;
    c.station = station;
    c.rsn = !config_.tkip;
    c.pairwiseTkip = c.groupTkip = config_.tkip;
    auto isWpa = [](const Element& e) {
        return e.id == 221 && e.body.size() >= 4 && e.body[0] == 0x00 && e.body[1] == 0x50 && e.body[2] == 0xF2 && e.body[3] == 1;
    };
    // The handshake needs both sides' security elements byte for byte as they were on the air,
    // header included. TKIP takes the vendor element with the WPA type, CCMP takes element 48. If
    // several match, the last one wins.
    for (const Element& e : ap_.Script().elements)
        if (config_.tkip ? isWpa(e) : e.id == 48) c.ownElement = ElementBytes(e);
    // Elements begin after the 24-byte management header and 4 bytes of fixed fields.
    for (const Element& e : ParseElements(request, 24 + 4))
        if (config_.tkip ? isWpa(e) : e.id == 48) c.stationElement = ElementBytes(e);
    // The seed depends on nothing but the station's address, so the same station gets the same
    // seed in each run.
    c.seed = "scripted-ap/" + MacText(station);
    auth_ = std::make_unique<zvwpa::Authenticator>(c);
    auth_->send = [this](const Bytes& eapol) { SendEapol(eapol); };
    // Resetting the counters only for a changed key matters: if the same key is reported again,
    // restarting pn_ would use packet numbers twice under one key, and old frames would pass the
    // replay check.
    auth_->onPairwise = [this](const zvwpa::AgreedKey& k) {
        // A new pairwise key starts its packet numbers again, both ways.
        if (k.key != tk_) {
            pn_ = 0;
            rxPnSeen_ = false;
        }
        tk_ = k.key;
    };
    auth_->onGroup = [this](const zvwpa::AgreedKey& k) {
        gtk_ = k.key;
        gtkIndex_ = k.index;
        ++groupKeys_;
    };
    // The copy shares ownership of the flag, so the task can still read it after the object is
    // gone.
    auto alive = alive_;
    zvk::Scheduler::Get().Post(
        config_.handshakeDelayUs,
        [this, alive] {
            // The flag has to be tested first, since reading auth_ goes through this.
            if (!*alive || !auth_) return;
            auth_->Start();
            ScheduleResend(config_.resendUs, 3);
        },
        "scripted ap message 1", zvk::EventContext::Device);
}

// Each task sends at most one retry and queues the next with left reduced by one. Starting from 3
// with the default interval, retries come 1, 2 and 3 seconds after the start, and the task at 4
// seconds finds left at 0 and stops.
void PskApHost::ScheduleResend(uint64_t delay, int left)
{
    auto alive = alive_;
    zvwpa::Authenticator* a = auth_.get();
    zvk::Scheduler::Get().Post(
        delay,
        [this, alive, a, left] {
            // The captured pointer is compared with the current authenticator before it is used,
            // so a chain begun for an earlier association ends here instead of calling into a
            // destroyed object.
            if (!*alive || auth_.get() != a || !a || a->PairwiseDone() || left <= 0) return;
            a->Resend();
            ScheduleResend(config_.resendUs, left - 1);
        },
        "scripted ap resend", zvk::EventContext::Device);
}

// Goes through the normal data path, so the first handshake travels in the clear while tk_ is
// empty, and a later rekey is protected with the pairwise key then in place.
void PskApHost::SendEapol(const Bytes& eapol)
{
    Bytes llc(kLlc, kLlc + 6);
    llc.push_back(0x88);
    llc.push_back(0x8E);
    llc.insert(llc.end(), eapol.begin(), eapol.end());
    SendData(station_, ap_.Script().bssid, llc, false);
}

// Every protected data frame is built here. Address 1 is the receiver, address 2 the BSSID and
// address 3 the original sender, as a frame from the distribution system requires. sc already
// holds the sequence number in its upper 12 bits and the fragment number in the lower 4.
void PskApHost::SendFragment(const Mac& dst, const Mac& src, const Bytes& piece, bool group, uint16_t sc, bool more)
{
    const Mac& bssid = ap_.Script().bssid;
    Bytes f{0x08, static_cast<uint8_t>(0x02 | (more ? 0x04 : 0)), 0x00, 0x00}; // data, from DS
    f.insert(f.end(), dst.begin(), dst.end());
    f.insert(f.end(), bssid.begin(), bssid.end());
    f.insert(f.end(), src.begin(), src.end());
    f.push_back(static_cast<uint8_t>(sc));
    f.push_back(static_cast<uint8_t>(sc >> 8));
    f.insert(f.end(), piece.begin(), piece.end());
    // Empty until the handshake has delivered a key; without WEP the frame then leaves in the
    // clear.
    const Bytes& key = group ? gtk_ : tk_;
    if (!config_.wepKey.empty()) {
        // Each frame takes a fresh IV, so fragments of one MSDU differ in it too.
        const Bytes wep = WepEncrypt(config_.wepKey, config_.wepIndex, wepIv_++, f.data() + 24, f.size() - 24);
        f.resize(24);
        f[1] |= 0x40;
        f.insert(f.end(), wep.begin(), wep.end());
    } else if (!key.empty() && config_.tkip) {
        // The piece carries its share of the MSDU and Michael (WithMichael).
        f = zvwpa::TkipProtect(Bytes(key.begin(), key.begin() + 16), f, 24, group ? ++groupPn_ : ++pn_,
                               group ? gtkIndex_ : 0);
    } else if (!key.empty()) {
        // The counter is raised before use, so the first frame under a new key carries packet
        // number 1. Each fragment consumes a number of its own, and group frames count separately
        // from pairwise ones.
        f = CcmpProtect(key, f, 24, group ? ++groupPn_ : ++pn_, group ? gtkIndex_ : 0);
    }
    // Kept in its final, protected form so that Replay can send exactly the same bytes. It must
    // happen before the frame is moved away below.
    sent.push_back(f);
    // Tells the authenticator the last group packet number used.
    if (auth_ && group) auth_->SetGroupRsc(groupPn_);
    ap_.TransmitFrame(std::move(f));
}

// Under TKIP the MSDU gains Michael, with the authenticator's transmit MIC
// key (key bytes 16-23), before it is cut into fragments.
Bytes PskApHost::WithMichael(const Mac& dst, const Mac& src, const Bytes& llc, bool group)
{
    // WEP, CCMP and keyless frames pass through unchanged; only TKIP adds the 8-byte MIC.
    const Bytes& key = group ? gtk_ : tk_;
    if (!config_.wepKey.empty() || key.empty() || !config_.tkip) return llc;
    Bytes mic = zvwpa::MichaelOf(Bytes(key.begin() + 16, key.begin() + 24), dst, src, 0, llc.data(), llc.size());
    // Works for one MSDU, then clears itself. As the flip comes before TKIP encryption, the frame
    // still decrypts and just the MIC check fails.
    if (corruptNextMichael) {
        mic[0] ^= 0x01;
        corruptNextMichael = false;
    }
    Bytes out = llc;
    out.insert(out.end(), mic.begin(), mic.end());
    return out;
}

// Splits one MSDU into fragments that share a sequence number. With a threshold of 400, a
// 1000-byte body gives (1000 + 399) / 400 = 3 pieces of 400, 400 and 200 bytes; with sequence
// number 5 the last has the control value 0x52. The MIC is added first, so it counts towards the
// size and may itself be split.
void PskApHost::SendData(const Mac& dst, const Mac& src, const Bytes& plainLlc, bool group)
{
    const Bytes llc = WithMichael(dst, src, plainLlc, group);
    const uint16_t seq = static_cast<uint16_t>(seq_++ & 0xFFF);
    // Group frames are never fragmented, whatever the threshold.
    const size_t piece = config_.fragmentThreshold && !group ? config_.fragmentThreshold : llc.size();
    // An empty body still makes one frame, and handling it apart avoids a division by zero when
    // piece is 0.
    const size_t pieces = llc.empty() ? 1 : (llc.size() + piece - 1) / piece;
    for (size_t i = 0; i < pieces; ++i) {
        const size_t at = i * piece;
        const Bytes part(llc.begin() + static_cast<long>(at),
                         llc.begin() + static_cast<long>(std::min(llc.size(), at + piece)));
        SendFragment(dst, src, part, group, static_cast<uint16_t>(seq << 4 | i), i + 1 < pieces);
    }
}

// Builds the whole MSDU, MIC included, on each call and cuts out the requested range, so calls
// with adjoining offsets give pieces that fit together. The offset counts from the LLC header, an
// offset equal to the length gives an empty piece, and seq_ is not advanced.
void PskApHost::SendFragmentOf(const Bytes& e, uint16_t sequence, uint8_t fragment, bool more, size_t offset,
                               size_t length)
{
    if (e.size() < 14) return;
    Mac dst{}, src{};
    std::memcpy(dst.data(), e.data(), 6);
    std::memcpy(src.data(), e.data() + 6, 6);
    Bytes plain(kLlc, kLlc + 6);
    plain.insert(plain.end(), e.begin() + 12, e.end());
    const Bytes llc = WithMichael(dst, src, plain, (dst[0] & 1) != 0);
    if (offset > llc.size()) return;
    const Bytes part(llc.begin() + static_cast<long>(offset),
                     llc.begin() + static_cast<long>(std::min(llc.size(), offset + length)));
    SendFragment(dst, src, part, (dst[0] & 1) != 0, static_cast<uint16_t>((sequence & 0xFFF) << 4 | (fragment & 0xF)),
                 more);
}

void PskApHost::SendFromHost(const Bytes& e)
{
    if (e.size() < 14) return;
    Mac dst{}, src{};
    std::memcpy(dst.data(), e.data(), 6);
    std::memcpy(src.data(), e.data() + 6, 6);
    Bytes llc(kLlc, kLlc + 6);
    llc.insert(llc.end(), e.begin() + 12, e.end());
    // The lowest bit of the first address byte marks broadcast and multicast, which selects the
    // group key.
    SendData(dst, src, llc, (dst[0] & 1) != 0);
}

// Each subframe has its own destination, source and length, so the outer header names the station
// and the BSSID. Frames shorter than an Ethernet header are skipped but still count as an index
// for damaged.
void PskApHost::SendAmsduFromHost(const std::vector<Bytes>& ethernets, uint8_t tid, int damaged, int lengthOverride)
{
    const Mac& bssid = ap_.Script().bssid;
    Bytes f{0x88, 0x02, 0x00, 0x00}; // QoS data, from DS
    f.insert(f.end(), station_.begin(), station_.end());
    f.insert(f.end(), bssid.begin(), bssid.end());
    f.insert(f.end(), bssid.begin(), bssid.end());
    const uint16_t sc = static_cast<uint16_t>((seq_++ & 0xFFF) << 4);
    f.push_back(static_cast<uint8_t>(sc));
    f.push_back(static_cast<uint8_t>(sc >> 8));
    f.push_back(static_cast<uint8_t>(0x80 | (tid & 0x0F)));
    f.push_back(0);
    for (size_t i = 0; i < ethernets.size(); ++i) {
        const Bytes& e = ethernets[i];
        if (e.size() < 14) continue;
        while ((f.size() - 26) % 4) f.push_back(0);
        // The subframe length covers the LLC/SNAP header and payload, not the 14-byte subframe
        // header or the padding. A 60-byte Ethernet frame gives 8 + 60 - 14 = 54.
        uint16_t rest = static_cast<uint16_t>(8 + e.size() - 14);
        // Changes the length field alone; the bytes that follow stay complete.
        if (static_cast<int>(i) == damaged && lengthOverride >= 0) rest = static_cast<uint16_t>(lengthOverride);
        f.insert(f.end(), e.begin(), e.begin() + 12);
        f.push_back(static_cast<uint8_t>(rest >> 8));
        f.push_back(static_cast<uint8_t>(rest));
        f.insert(f.end(), kLlc, kLlc + 6);
        f.insert(f.end(), e.begin() + 12, e.end());
    }
    sent.push_back(f);
    ap_.TransmitFrame(std::move(f));
}

// The caller's sequence number is used as given and seq_ is left alone, so gaps, repeats and
// reordering are possible.
void PskApHost::SendQosFromHost(const Bytes& e, uint8_t tid, uint16_t sequence)
{
    if (e.size() < 14) return;
    const Mac& bssid = ap_.Script().bssid;
    Bytes f{0x88, 0x02, 0x00, 0x00}; // QoS data, from DS
    f.insert(f.end(), e.begin(), e.begin() + 6);
    f.insert(f.end(), bssid.begin(), bssid.end());
    f.insert(f.end(), e.begin() + 6, e.begin() + 12);
    const uint16_t sc = static_cast<uint16_t>((sequence & 0xFFF) << 4);
    f.push_back(static_cast<uint8_t>(sc));
    f.push_back(static_cast<uint8_t>(sc >> 8));
    f.push_back(static_cast<uint8_t>(tid & 0x0F)); // normal ack: the device answers within the agreement
    f.push_back(0);
    f.insert(f.end(), kLlc, kLlc + 6);
    f.insert(f.end(), e.begin() + 12, e.end());
    sent.push_back(f);
    ap_.TransmitFrame(std::move(f));
}

// Draws from the same sequence counter as the data frames. Action frames are not added to sent, so
// Replay indexes don't shift.
void PskApHost::SendAction(const Bytes& body)
{
    const Mac& bssid = ap_.Script().bssid;
    Bytes f = MgmtHeader(kAction, station_, bssid, bssid, static_cast<uint16_t>(seq_++ & 0xFFF));
    f.insert(f.end(), body.begin(), body.end());
    ap_.TransmitFrame(std::move(f));
}

void PskApHost::SendAddbaRequest(uint8_t tid, uint16_t bufferSize, uint16_t start, uint8_t token, uint16_t timeout)
{
    // Bit 1 asks for immediate Block Ack, bits 2-5 hold the TID and bits 6-15 the buffer size. TID
    // 5 with 64 buffers gives 0x1016, sent low byte first.
    const uint16_t params = static_cast<uint16_t>(0x2 | (tid & 0xF) << 2 | (bufferSize & 0x3FF) << 6);
    const uint16_t ssc = static_cast<uint16_t>((start & 0xFFF) << 4);
    SendAction({3, 0, token, static_cast<uint8_t>(params), static_cast<uint8_t>(params >> 8),
                static_cast<uint8_t>(timeout), static_cast<uint8_t>(timeout >> 8), static_cast<uint8_t>(ssc),
                static_cast<uint8_t>(ssc >> 8)});
}

void PskApHost::SendDelba(uint8_t tid, bool initiator, uint16_t reason)
{
    // Bit 11 is the initiator flag and the TID sits in bits 12-15: TID 5 as initiator gives
    // 0x5800.
    const uint16_t params = static_cast<uint16_t>((initiator ? 1 : 0) << 11 | (tid & 0xF) << 12);
    SendAction({3, 2, static_cast<uint8_t>(params), static_cast<uint8_t>(params >> 8), static_cast<uint8_t>(reason),
                static_cast<uint8_t>(reason >> 8)});
}

// A control frame has two addresses and no sequence control, so the BAR fields follow at byte 16.
// The start sequence sits in the upper 12 bits, as in a data frame: 100 is sent as 0x0640.
void PskApHost::SendBar(uint8_t tid, uint16_t start)
{
    const Mac& bssid = ap_.Script().bssid;
    Bytes f{0x84, 0x00, 0x00, 0x00}; // Block Ack Request
    f.insert(f.end(), station_.begin(), station_.end());
    f.insert(f.end(), bssid.begin(), bssid.end());
    const uint16_t control = static_cast<uint16_t>(0x0004 | (tid & 0xF) << 12); // compressed bitmap
    const uint16_t ssc = static_cast<uint16_t>((start & 0xFFF) << 4);
    f.push_back(static_cast<uint8_t>(control));
    f.push_back(static_cast<uint8_t>(control >> 8));
    f.push_back(static_cast<uint8_t>(ssc));
    f.push_back(static_cast<uint8_t>(ssc >> 8));
    ap_.TransmitFrame(std::move(f));
}

void PskApHost::OnAction(const Bytes& f)
{
    if (Addr(f, 2) != station_ || f.size() < 24 + 2) return;
    // Kept before any answer is considered, so requests that go unanswered are recorded too.
    actionsHeard.push_back(f);
    const uint8_t* b = f.data() + 24;
    const size_t n = f.size() - 24;
    // An ADDBA request of the station: answered with the status chosen,
    // its parameters (buffer size at most 64) and timeout taken back.
    if (b[0] == 3 && b[1] == 0 && n >= 9 && answerAddba) {
        uint16_t params = static_cast<uint16_t>(b[3] | b[4] << 8);
        // A buffer size of 0 leaves the choice to the answering side. The low six bits, which hold
        // the policy and TID, are kept: 0x0016 becomes 0x1016.
        if ((params >> 6) > 64 || (params >> 6) == 0) params = static_cast<uint16_t>((params & 0x3F) | 64 << 6);
        SendAction({3, 1, b[2], static_cast<uint8_t>(addbaStatus), static_cast<uint8_t>(addbaStatus >> 8),
                    static_cast<uint8_t>(params), static_cast<uint8_t>(params >> 8), b[5], b[6]});
        ++addbaAnswered;
    }
    // An ADDTS request with a WMM TSPEC: answered with the TSPEC back (its
    // medium time filled in), after a TS Delay element when the answer is
    // "try again later".
    if (b[0] == 1 && b[1] == 0 && n >= 3 + 63 && b[3] == 221 && b[4] == 61 && answerAddts) {
        Bytes body{1, 1, b[2], static_cast<uint8_t>(addtsStatus), static_cast<uint8_t>(addtsStatus >> 8)};
        if (addtsStatus == 40) {
            body.insert(body.end(), {43, 4, static_cast<uint8_t>(addtsDelayTu), static_cast<uint8_t>(addtsDelayTu >> 8),
                                     static_cast<uint8_t>(addtsDelayTu >> 16), static_cast<uint8_t>(addtsDelayTu >> 24)});
        }
        Bytes tspec(b + 3, b + 3 + 63);
        // The medium time is the last two bytes of the 63-byte element, at offsets 61 and 62, low
        // byte first.
        tspec[2 + 6 + 53] = static_cast<uint8_t>(mediumTime);
        tspec[2 + 6 + 54] = static_cast<uint8_t>(mediumTime >> 8);
        body.insert(body.end(), tspec.begin(), tspec.end());
        SendAction(body);
        ++addtsAnswered;
    }
}

void PskApHost::SendDelts(const Bytes& tsInfo)
{
    Bytes body{1, 2};
    // Takes at most three bytes; a shorter input makes a shorter body.
    body.insert(body.end(), tsInfo.begin(), tsInfo.begin() + static_cast<long>(std::min<size_t>(3, tsInfo.size())));
    body.insert(body.end(), {32, 0}); // reason: unspecified QoS
    SendAction(body);
}

// Bypasses SendFragment, so the frame keeps its old packet number and isn't recorded a second
// time. An index past the end does nothing.
void PskApHost::Replay(size_t index)
{
    if (index < sent.size()) ap_.TransmitFrame(sent[index]);
}

void PskApHost::RekeyPairwise()
{
    if (!auth_) return;
    auth_->Start();
    ScheduleResend(config_.resendUs, 3);
}

void PskApHost::RekeyGroup()
{
    if (auth_) auth_->Rekey();
}

// The order of the stages matters: each fragment is decrypted alone, Michael covers the joined
// MSDU, and an A-MSDU can be split only once the MIC is removed. A frame that fails a stage is
// counted and goes no further.
void PskApHost::OnData(const Bytes& f)
{
    if (Addr(f, 2) != station_ || f.size() < 24) return;
    // QoS data has two more header bytes, which hold the TID and the A-MSDU flag.
    const size_t header = (f[0] & 0x80) ? 26 : 24;
    Bytes body;
    if ((f[1] & 0x40) && !config_.wepKey.empty()) {
        if (!WepDecrypt(config_.wepKey, f.data() + header, f.size() - header, &body)) {
            ++undecryptable;
            return;
        }
    } else if (f[1] & 0x40) {
        uint64_t pn = 0;
        const bool good = !tk_.empty() && (config_.tkip ? zvwpa::TkipUnprotect(Bytes(tk_.begin(), tk_.begin() + 16), f,
                                                                               header, &body, &pn)
                                                        : CcmpUnprotect(tk_, f, header, &body, &pn));
        if (!good) {
            ++undecryptable;
            return;
        }
        // Compared after decryption has succeeded, so a damaged frame can't move rxPn_ forward. An
        // equal number counts as a replay, and rxPnSeen_ lets the first frame under a key start at
        // any number.
        if (rxPnSeen_ && pn <= rxPn_) {
            ++replaysRefused;
            return;
        }
        rxPn_ = pn;
        rxPnSeen_ = true;
    } else {
        body.assign(f.begin() + static_cast<long>(header), f.end());
    }
    // Fragments of one MSDU are joined in order; anything else ends the set.
    const uint16_t sc = static_cast<uint16_t>(f[22] | f[23] << 8);
    const bool more = (f[1] & 0x04) != 0;
    if ((sc & 0xF) || more) {
        ++fragmentsReceived;
        const int number = sc & 0xF;
        // Fragment 0 starts a new set and overwrites what an unfinished one had gathered. Later
        // ones must carry the same sequence number and the next fragment number: after control
        // value 0x70 only 0x71 is accepted.
        if (number == 0) {
            reassembly_ = body;
            reassemblySeq_ = sc >> 4;
            reassemblyNext_ = 1;
        } else if (number == reassemblyNext_ && (sc >> 4) == reassemblySeq_) {
            reassembly_.insert(reassembly_.end(), body.begin(), body.end());
            ++reassemblyNext_;
        } else {
            ++fragmentSetsDropped;
            // No fragment number equals -1, so the remaining pieces of a broken set can't be
            // joined until a new fragment 0 arrives.
            reassemblyNext_ = -1;
            return;
        }
        if (more) return;
        reassemblyNext_ = -1;
        // From here on the joined MSDU is treated like one that came in a single frame.
        body = reassembly_;
    }
    if ((f[1] & 0x40) && config_.wepKey.empty() && config_.tkip) {
        // Michael over the whole MSDU, with the supplicant's transmit MIC key
        // (key bytes 24-31).
        if (body.size() < 8) {
            ++michaelFailures;
            return;
        }
        const size_t n = body.size() - 8;
        // The MIC covers the priority, so the TID of a QoS frame has to enter the calculation;
        // plain data uses 0.
        const uint8_t priority = (f[0] & 0x80) ? static_cast<uint8_t>(f[24] & 0x0F) : 0;
        const Bytes mic =
            zvwpa::MichaelOf(Bytes(tk_.begin() + 24, tk_.end()), Addr(f, 3), Addr(f, 2), priority, body.data(), n);
        if (!std::equal(mic.begin(), mic.end(), body.begin() + static_cast<long>(n))) {
            ++michaelFailures;
            return;
        }
        body.resize(n);
    }
    if ((f[0] & 0x80) && header == 26 && (f[24] & 0x80)) {
        // An A-MSDU: each subframe is an MSDU of its own, its addresses in
        // its subframe header. A subframe past the end drops the rest.
        ++amsdusReceived;
        for (size_t at = 0; at + 14 <= body.size();) {
            const size_t length = static_cast<size_t>(body[at + 12] << 8 | body[at + 13]);
            if (at + 14 + length > body.size()) {
                ++amsdusMalformed;
                break;
            }
            // Gives OnBody a header that looks like that of a plain frame: the subframe's
            // destination goes into address 3 and its source into address 2. The flags are copied
            // along, so the check for clear frames still sees the protected bit.
            Bytes frame(f.begin(), f.begin() + 24);
            std::copy(body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + 6), frame.begin() + 16);
            std::copy(body.begin() + static_cast<long>(at + 6), body.begin() + static_cast<long>(at + 12), frame.begin() + 10);
            OnBody(frame, Bytes(body.begin() + static_cast<long>(at + 14), body.begin() + static_cast<long>(at + 14 + length)));
            at += 14 + length;
            // Subframes start on 4-byte boundaries counted from the start of the body: one of 14 +
            // 47 = 61 bytes puts the next at 64.
            at = (at + 3) & ~static_cast<size_t>(3);
        }
        return;
    }
    OnBody(f, body);
}

// Receives one complete MSDU and needs the header just for its flags and addresses 2 and 3.
void PskApHost::OnBody(const Bytes& f, const Bytes& body)
{
    if (body.size() < 8 || std::memcmp(body.data(), kLlc, 6) != 0) return;
    const uint16_t type = static_cast<uint16_t>(body[6] << 8 | body[7]);
    // Once a key is in use, clear data is refused, but EAPOL still passes because the handshake
    // may run unprotected.
    if (!(f[1] & 0x40) && (!tk_.empty() || !config_.wepKey.empty()) && type != 0x888E) {
        ++clearRefused;
        return;
    }
    if (type == 0x888E) {
        if (auth_) auth_->OnEapol(Bytes(body.begin() + 8, body.end()));
        return;
    }
    Bytes e;
    const Mac da = Addr(f, 3), sa = Addr(f, 2);
    e.insert(e.end(), da.begin(), da.end());
    e.insert(e.end(), sa.begin(), sa.end());
    // Dropping the 6 LLC bytes and keeping the EtherType turns the body back into an 802.3 frame.
    e.insert(e.end(), body.begin() + 6, body.end());
    received.push_back(e);
    // Frames for other hosts are recorded in received but get no answer.
    if (da != config_.hostMac && !(da[0] & 1)) return;
    const Bytes reply = HostReply(e, config_.hostMac, config_.hostIp);
    if (reply.empty()) return;
    ++answered;
    SendFromHost(reply);
}

} // namespace zvair

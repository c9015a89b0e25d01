#include "fwairlink.h"

#include "ckipframe.h"
#include "scriptedsta.h"
#include "tkipframe.h"
#include "wep.h"

#include <algorithm>

namespace zvair {

using zvwpa::MichaelOf;
using zvwpa::TkipProtect;
using zvwpa::TkipUnprotect;

FirmwareAirLink::FirmwareAirLink(zvsim::Firmware& firmware, zvsim::UsbDevice& device, Air& air,
                                 const std::string& name, uint8_t channel)
    : firmware_(firmware),
      device_(device),
      radio_(air, name, Mac{firmware.mac}, channel),
      previousOut_(device.onOut),
      previousOnCommand_(firmware.onCommand),
      framesSent_(firmware.txFrames.size())
{
    radio_.processor = &firmware_.processor;
    firmware_.onCommand = [this](uint16_t code) {
        const auto& c = firmware_.commands.back();
        radio_.OnCommand(c.record.data(), c.record.size());
        if (code == 0x0202) radio_.SetAddress(Mac{firmware_.currentMac});
        if (code == 0x1122) {
            // The radio protects frames with the WEP keys the key table holds.
            const auto& keys = firmware_.keys;
            for (uint8_t i = 0; i < 4; ++i) {
                const auto& k = keys.wep[i];
                radio_.SetWepKey(i, k.valid ? Bytes(k.key.begin(), k.key.begin() + std::min<size_t>(k.length, 16))
                                            : Bytes{});
            }
            if (keys.defaultWep >= 0) radio_.SetWepTxIndex(static_cast<uint8_t>(keys.defaultWep));
        }
        if (previousOnCommand_) previousOnCommand_(code);
    };
    device_.onOut = [this](const std::vector<uint8_t>& bytes) {
        std::lock_guard<std::recursive_mutex> turn(firmware_.processor);
        if (previousOut_) previousOut_(bytes);
        while (framesSent_ < firmware_.txFrames.size()) {
            const auto& f = firmware_.txFrames[framesSent_++];
            // A radio that is off sends nothing; the frame counts as failed.
            if (!firmware_.radioOn) {
                ++firmware_.statisticsCounters[2];
                continue;
            }
            radio_.Transmit(f.data.data(), f.data.size(), f.txControl);
        }
    };
    radio_.mayBeacon = [this] { return firmware_.radioOn && !firmware_.asleep; };
    radio_.protectData = [this](Bytes& f) { return Protect(f); };
    radio_.unprotectData = [this](Bytes& f, uint16_t* rxInfo2) { return Unprotect(f, rxInfo2); };
    radio_.deliver = [this](const DeviceRxFrame& rx) {
        if (!firmware_.radioOn) return; // a radio that is off hears nothing
        AnswerBar(rx.data);
        NoteAssociation(rx.data);
        zvsim::Firmware::RxFrame f;
        f.noise = rx.noise;
        f.channel = rx.channel;
        f.signal = rx.signal;
        f.rxInfo1 = rx.rxInfo1;
        f.rxInfo2 = rx.rxInfo2;
        f.rxRate = rx.rxRate;
        f.data = rx.data;
        if (firmware_.asleep) {
            heldWhileAsleep_.push_back(std::move(f));
            return;
        }
        firmware_.SendRx({f});
    };
    firmware_.onWake = [this] {
        // What came while the device dozed, in order, up to five a transfer.
        for (size_t i = 0; i < heldWhileAsleep_.size(); i += 5)
            firmware_.SendRx(std::vector<zvsim::Firmware::RxFrame>(
                heldWhileAsleep_.begin() + i, heldWhileAsleep_.begin() + std::min(i + 5, heldWhileAsleep_.size())));
        heldWhileAsleep_.clear();
    };
}

namespace {

size_t HeaderLength(const Bytes& f)
{
    size_t h = (f[1] & 3) == 3 ? 30 : 24;
    if (f[0] & 0x80) h += 2;
    return h;
}

} // namespace

// WEP and CCMP with the keys the host installed; the packet number is the
// one the host wrote into the CCMP header, the WEP IV the firmware's own. A
// frame the firmware holds no key for leaves as the host built it.
void FirmwareAirLink::AnswerBar(const Bytes& d)
{
    // A Block Ack Request (device layout: header from byte 2) on a recipient
    // stream the host made is answered at once with a compressed Block Ack.
    // The model keeps no record of what it received: the bitmap is empty.
    if (d.size() < 22 || d[2] != 0x84 || !std::equal(d.begin() + 6, d.begin() + 12, radio_.Address().begin())) return;
    const uint8_t tid = d[19] >> 4;
    bool stream = false;
    for (const auto& [id, s] : firmware_.baStreams)
        stream |= s.kind == 3 && s.tid == tid && std::equal(s.peer.begin(), s.peer.end(), d.begin() + 12);
    if (!stream) return;
    Bytes ba(32 + 4, 0);
    ba[0] = 4; // the bitmap's last four bytes follow the header
    ba[2] = 0x94;
    std::copy(d.begin() + 12, d.begin() + 18, ba.begin() + 6); // to the requester
    std::copy(radio_.Address().begin(), radio_.Address().end(), ba.begin() + 12);
    ba[18] = 0x04; // compressed bitmap
    ba[19] = static_cast<uint8_t>(tid << 4);
    ba[20] = d[20]; // the request's starting sequence control
    ba[21] = d[21];
    radio_.Transmit(ba.data(), ba.size());
}

bool FirmwareAirLink::Protect(Bytes& f)
{
    // Key control 1: the host protects frames itself; they leave as they are.
    if (firmware_.keys.control == 1) return true;
    const size_t h = HeaderLength(f);
    if (f.size() < h + 8) return false;
    if (ckipMode_) return ProtectCkip(f, h);
    const zvsim::Firmware::KeyTable& keys = firmware_.keys;
    const bool group = (f[4] & 1) != 0;
    const uint8_t* iv = &f[h];
    {
        const zvsim::Firmware::Key& k = group ? keys.group : keys.pairwise;
        if (k.valid && k.cipher == 1) return ProtectTkip(f, h, k, group);
    }
    if (iv[3] & 0x20) {
        const zvsim::Firmware::Key& k = group ? keys.group : keys.pairwise;
        // No key of the firmware's for it: the host protected it itself.
        if (!k.valid || k.cipher != 2 || f.size() < h + 16) return true;
        const uint64_t pn = uint64_t(iv[0]) | uint64_t(iv[1]) << 8 | uint64_t(iv[4]) << 16 | uint64_t(iv[5]) << 24 |
                            uint64_t(iv[6]) << 32 | uint64_t(iv[7]) << 40;
        Bytes plain(f.begin(), f.begin() + static_cast<long>(h));
        plain.insert(plain.end(), f.begin() + static_cast<long>(h + 8), f.end() - 8);
        f = CcmpProtect(Bytes(k.key.begin(), k.key.end()), plain, h, pn, static_cast<uint8_t>(iv[3] >> 6));
        ++protectedFrames;
        return true;
    }
    if (keys.defaultWep < 0 || !keys.wep[static_cast<size_t>(keys.defaultWep)].valid) return true;
    const zvsim::Firmware::Key& k = keys.wep[static_cast<size_t>(keys.defaultWep)];
    const Bytes key(k.key.begin(), k.key.begin() + k.length);
    const Bytes wep = WepEncrypt(key, static_cast<uint8_t>(keys.defaultWep), wepIv_++, &f[h + 4], f.size() - h - 8);
    f.resize(h);
    f.insert(f.end(), wep.begin(), wep.end());
    ++protectedFrames;
    return true;
}

bool FirmwareAirLink::Unprotect(Bytes& f, uint16_t* rxInfo2)
{
    if (firmware_.keys.control == 1) return false;
    const size_t h = HeaderLength(f);
    if (f.size() < h + 8) return false;
    if (ckipMode_) return UnprotectCkip(f, h);
    const zvsim::Firmware::KeyTable& keys = firmware_.keys;
    const bool group = (f[4] & 1) != 0;
    Bytes plain;
    {
        const zvsim::Firmware::Key& k = group ? keys.group : keys.pairwise;
        if (k.valid && k.cipher == 1 && (f[h + 3] & 0x20)) return UnprotectTkip(f, h, k, group, rxInfo2);
    }
    if (f[h + 3] & 0x20) {
        const zvsim::Firmware::Key& k = group ? keys.group : keys.pairwise;
        if (!k.valid || k.cipher != 2) return false; // the host decrypts it (TKIP, or no key here)
        uint64_t pn = 0;
        if (!CcmpUnprotect(Bytes(k.key.begin(), k.key.end()), f, h, &plain, &pn)) {
            ++droppedFrames;
            f.clear();
            return false;
        }
        auto it = rxPn_.find(group ? 1 : 0);
        if (it != rxPn_.end() && it->second.key == k.key && pn <= it->second.pn) {
            ++droppedFrames;
            f.clear();
            return false;
        }
        rxPn_[group ? 1 : 0] = PnState{k.key, pn};
    } else {
        const size_t index = f[h + 3] >> 6;
        const zvsim::Firmware::Key& k = keys.wep[index];
        if (!k.valid) return false;
        if (!WepDecrypt(Bytes(k.key.begin(), k.key.begin() + k.length), &f[h], f.size() - h, &plain))
            return Dropped(f);
    }
    return Unprotected(f, h, plain);
}

namespace {

uint8_t PriorityOf(const Bytes& f)
{
    return (f[0] & 0x80) ? static_cast<uint8_t>(f[(f[1] & 3) == 3 ? 30 : 24] & 0x0F) : 0;
}
Mac At(const Bytes& f, size_t offset)
{
    Mac m{};
    std::copy(f.begin() + static_cast<long>(offset), f.begin() + static_cast<long>(offset + 6), m.begin());
    return m;
}
// Michael's (and the CKIP MIC's) destination and source: to the
// distribution system the final destination is address 3; from it the
// original source is.
Mac MichaelDestination(const Bytes& f) { return (f[1] & 1) ? At(f, 16) : At(f, 4); }
Mac MichaelSource(const Bytes& f) { return (f[1] & 2) ? At(f, 16) : At(f, 10); }
uint64_t TscOf(const zvsim::Firmware::Key& k) { return uint64_t(k.tscHigh) << 16 | k.tscLow; }
uint64_t RscOf(const zvsim::Firmware::Key& k) { return uint64_t(k.rscHigh) << 16 | k.rscLow; }

} // namespace

// TKIP with the firmware's own counter, starting past the one the host
// installed with the key. The host leaves room for the IV (8 bytes), and
// behind the body for the ICV (4) and, on an MSDU's last fragment, Michael
// (8); Michael covers the whole MSDU, so earlier fragments are kept until
// the last one comes.
bool FirmwareAirLink::ProtectTkip(Bytes& f, size_t h, const zvsim::Firmware::Key& k, bool group)
{
    const bool moreFragments = (f[1] & 0x04) != 0;
    const size_t trailer = moreFragments ? 4 : 12;
    if (f.size() < h + 8 + trailer) return false;
    const int slot = group ? 1 : 0;
    TxState& st = tkipTx_[slot];
    if (!st.started || st.key != k.key) {
        st = TxState{};
        st.started = true;
        st.key = k.key;
        st.tsc = TscOf(k);
    }
    const uint8_t fragment = f[22] & 0x0F;
    const uint16_t sequence = static_cast<uint16_t>((f[22] | f[23] << 8) >> 4);
    if (fragment == 0) st.msdu.clear();
    else if (sequence != st.sequence) return false; // a fragment without its first
    st.sequence = sequence;
    const auto bodyBegin = f.begin() + static_cast<long>(h + 8);
    const auto bodyEnd = f.end() - static_cast<long>(trailer);
    st.msdu.insert(st.msdu.end(), bodyBegin, bodyEnd);
    Bytes plain(f.begin(), f.begin() + static_cast<long>(h));
    plain.insert(plain.end(), bodyBegin, bodyEnd);
    if (!moreFragments) {
        const Bytes mic = MichaelOf(Bytes(k.mic1.begin(), k.mic1.end()), MichaelDestination(f), MichaelSource(f),
                                    PriorityOf(f), st.msdu.data(), st.msdu.size());
        plain.insert(plain.end(), mic.begin(), mic.end());
        st.msdu.clear();
    }
    const uint8_t index = group ? static_cast<uint8_t>(f[h + 3] >> 6) : 0;
    f = TkipProtect(Bytes(k.key.begin(), k.key.end()), plain, h, ++st.tsc, index);
    ++protectedFrames;
    return true;
}

// TKIP frames and fragments. The host gets each frame decrypted; an MSDU in
// fragments comes up fragment by fragment for the host to join, Michael
// checked over the whole MSDU when its last fragment comes. A frame whose
// ICV or counter fails never comes up; one whose Michael fails comes up
// with the failure in its receive status, for the host to count and report.
bool FirmwareAirLink::UnprotectTkip(Bytes& f, size_t h, const zvsim::Firmware::Key& k, bool group,
                                    uint16_t* rxInfo2)
{
    RxState& st = tkipRx_[group ? 1 : 0];
    if (!st.started || st.key != k.key) {
        st = RxState{};
        st.started = true;
        st.key = k.key;
        st.tsc = RscOf(k);
    }
    auto drop = [&] {
        ++droppedFrames;
        st.msdu.clear();
        st.nextFragment = 0;
        f.clear();
        return false;
    };
    Bytes plain;
    uint64_t tsc = 0;
    if (!TkipUnprotect(Bytes(k.key.begin(), k.key.end()), f, h, &plain, &tsc)) return drop();
    const uint8_t fragment = f[22] & 0x0F;
    // The counter moves for good only with a Michael that held; within an
    // MSDU each fragment must still be beyond the one before it.
    if (fragment != 0 ? tsc <= st.fragmentTsc : st.seen ? tsc <= st.tsc : tsc < st.tsc) return drop();
    const uint16_t sequence = static_cast<uint16_t>((f[22] | f[23] << 8) >> 4);
    const bool more = (f[1] & 0x04) != 0;
    if (fragment == 0) {
        st.msdu.clear();
        st.nextFragment = 0;
        st.sequence = sequence;
    } else if (st.nextFragment != fragment || st.sequence != sequence) {
        return drop(); // out of order, or a fragment of another MSDU
    }
    if (!more && plain.size() < 8) return drop();
    const size_t body = more ? plain.size() : plain.size() - 8;
    st.msdu.insert(st.msdu.end(), plain.begin(), plain.begin() + static_cast<long>(body));
    st.fragmentTsc = tsc;
    if (more) {
        st.nextFragment = static_cast<uint8_t>(fragment + 1);
    } else {
        const Bytes mic = MichaelOf(Bytes(k.mic2.begin(), k.mic2.end()), MichaelDestination(f), MichaelSource(f),
                                    PriorityOf(f), st.msdu.data(), st.msdu.size());
        const bool good = std::equal(mic.begin(), mic.end(), plain.begin() + static_cast<long>(body));
        st.msdu.clear();
        st.nextFragment = 0;
        if (good) {
            st.tsc = tsc;
            st.seen = true;
        } else {
            ++michaelFailures;
            const uint8_t index = static_cast<uint8_t>(f[h + 3] >> 6);
            if (rxInfo2) *rxInfo2 = static_cast<uint16_t>(0x0004 | 0x0008 | (index & 3) << 4);
        }
    }
    plain.resize(body);
    return Unprotected(f, h, plain);
}

// An association or reassociation response to us that admits us: the
// mode of its first element 133 of 28 bytes or more (byte 10 counted from
// the element's id), else 0. Counters start again with each association.
void FirmwareAirLink::NoteAssociation(const Bytes& d)
{
    if (d.size() < 38 || (d[2] != 0x10 && d[2] != 0x30) || d[34] != 0 || d[35] != 0) return;
    if (!std::equal(d.begin() + 6, d.begin() + 12, radio_.Address().begin())) return;
    uint8_t mode = 0;
    for (size_t at = 38; at + 2 <= d.size() && at + 2 + d[at + 1] <= d.size(); at += 2 + d[at + 1]) {
        if (d[at] == 133 && d[at + 1] >= 28) {
            mode = d[at + 10] & (zvwpa::kCkipPermutation | zvwpa::kCkipMic);
            break;
        }
    }
    ckipMode_ = mode;
    ckipSequence_ = {};
}

// The key a CKIP frame goes under: the cipher key the host installed for
// its kind (unicast or group) when it is one of the TKIP slot's, else the
// WEP key of the index (`index` in: from the frame; out: the one used).
const zvsim::Firmware::Key* FirmwareAirLink::CkipKey(const Bytes& f, size_t, bool* tkip, uint8_t* index) const
{
    const zvsim::Firmware::KeyTable& keys = firmware_.keys;
    const zvsim::Firmware::Key& cipher = (f[4] & 1) ? keys.group : keys.pairwise;
    *tkip = cipher.valid && cipher.cipher == 1;
    if (*tkip) return &cipher;
    if (*index > 3 || !keys.wep[*index].valid) return nullptr;
    return &keys.wep[*index];
}

namespace {

zvwpa::Bytes Key16(const zvsim::Firmware::Key& k)
{
    return zvwpa::CkipKey16(zvwpa::Bytes(k.key.begin(), k.key.begin() + std::min<size_t>(k.length, 16)));
}
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void PutBe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
bool IsCkipBody(const Bytes& b) { return b.size() >= 8 && std::equal(b.begin(), b.begin() + 8, zvwpa::kCkipSnap); }

} // namespace

// CKIP with the firmware's keys: the host left 4 bytes for the IV and room
// for the ICV (TKIP: for Michael as well), and a CKIP data header without
// its sequence number and MIC, which are filled in here.
bool FirmwareAirLink::ProtectCkip(Bytes& f, size_t h)
{
    bool tkip = false;
    uint8_t index = static_cast<uint8_t>(std::max(firmware_.keys.defaultWep, 0));
    const zvsim::Firmware::Key* k = CkipKey(f, h, &tkip, &index);
    if (tkip) index = 0;
    // No key yet: a frame the host marked protected does not leave in the clear.
    if (!k) return false;
    const size_t trailer = tkip && !(f[1] & 0x04) ? 12 : 4;
    if (f.size() < h + 4 + trailer) return false;
    const Bytes key16 = Key16(*k);
    Bytes plain(f.begin() + static_cast<long>(h + 4), f.end() - static_cast<long>(trailer));
    if ((ckipMode_ & zvwpa::kCkipMic) && IsCkipBody(plain)) {
        if (plain.size() < zvwpa::kCkipDataHeader) return false;
        PutBe32(&plain[12], ckipSequence_[index]);
        ckipSequence_[index] += 2;
        PutBe32(&plain[8], zvwpa::CkipMicOf(key16, MichaelDestination(f), MichaelSource(f), plain.data(), plain.size()));
    }
    Bytes out(f.begin(), f.begin() + static_cast<long>(h));
    if (tkip || (ckipMode_ & zvwpa::kCkipPermutation)) {
        out.insert(out.end(), plain.begin(), plain.end());
        f = zvwpa::CkipProtect(key16, ckipMode_, out, h, wepIv_++, index);
    } else {
        // The MIC alone on a WEP network: WEP under the key as it is.
        const Bytes wep = WepEncrypt(Bytes(k->key.begin(), k->key.begin() + k->length), index, wepIv_++,
                                     plain.data(), plain.size());
        out.insert(out.end(), wep.begin(), wep.end());
        f = std::move(out);
    }
    ++protectedFrames;
    return true;
}

bool FirmwareAirLink::UnprotectCkip(Bytes& f, size_t h)
{
    bool tkip = false;
    uint8_t index = static_cast<uint8_t>(f[h + 3] >> 6);
    const zvsim::Firmware::Key* k = CkipKey(f, h, &tkip, &index);
    if (!k) return false; // the host decrypts it
    const Bytes key16 = Key16(*k);
    Bytes plain;
    const bool ok = tkip || (ckipMode_ & zvwpa::kCkipPermutation)
                        ? zvwpa::CkipUnprotect(key16, ckipMode_, f, h, &plain)
                        : WepDecrypt(Bytes(k->key.begin(), k->key.begin() + k->length), &f[h], f.size() - h, &plain);
    bool good = ok;
    if (ok && (ckipMode_ & zvwpa::kCkipMic) && IsCkipBody(plain))
        good = plain.size() >= zvwpa::kCkipDataHeader &&
               zvwpa::CkipMicOf(key16, MichaelDestination(f), MichaelSource(f), plain.data(), plain.size()) ==
                   Be32(&plain[8]);
    if (!good) return Dropped(f);
    return Unprotected(f, h, plain);
}

// A frame that failed its checks: it does not go up.
bool FirmwareAirLink::Dropped(Bytes& f)
{
    ++droppedFrames;
    f.clear();
    return false;
}

// The frame goes up with its plain body, no longer marked protected.
bool FirmwareAirLink::Unprotected(Bytes& f, size_t h, const Bytes& plain)
{
    f.resize(h);
    f[1] = static_cast<uint8_t>(f[1] & ~0x40);
    f.insert(f.end(), plain.begin(), plain.end());
    ++unprotectedFrames;
    return true;
}

FirmwareAirLink::~FirmwareAirLink()
{
    firmware_.onCommand = previousOnCommand_;
    device_.onOut = previousOut_;
    radio_.deliver = nullptr;
    firmware_.onWake = nullptr;
}

} // namespace zvair

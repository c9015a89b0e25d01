/*
 * Plays the access point's half of a four-message handshake by hooking the data-frame callback of
 * a ScriptedAp. A matching frame is parsed and recorded, message 1 also yields the decrypted
 * passphrase, and the reply is built at once but sent later through the scheduler. Because a
 * queued reply can outlast the peer, it shares a liveness flag with it. The script decides how
 * many messages are answered and with what status and type.
 */
#include "vendorpeer.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "ksched.h"

namespace zvair {
namespace {
constexpr uint8_t kChipOui[3] = {0x02, 0x5A, 0x1B};
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Fills a 64-byte block with the address over and over, ten full copies and its first four bytes,
// and hashes that.
std::array<uint8_t, 16> Md5Repeated(const Mac& a)
{
    uint8_t block[64];
    for (size_t i = 0; i < 64; ++i) block[i] = a[i % 6];
    std::array<uint8_t, 16> out{};
    unsigned int n = 0;
    EVP_Digest(block, sizeof block, out.data(), &n, EVP_md5(), nullptr);
    return out;
}
} // namespace

VendorHskPeer::VendorHskPeer(ScriptedAp& ap, VendorPeerScript script)
    : ap_(ap), script_(std::move(script)), previous_(ap.onDataFrame)
{
    // Chains rather than replaces: the earlier handler still gets the frame afterwards. The
    // destructor puts that handler back, so peers stacked on one access point must be destroyed in
    // reverse order.
    ap_.onDataFrame = [this](const Bytes& f) {
        OnData(f);
        if (previous_) previous_(f);
    };
}

VendorHskPeer::~VendorHskPeer()
{
    *alive_ = false;
    ap_.onDataFrame = previous_;
}

// Works in place, and the same call encrypts and decrypts. The key length must not be 0, as it is
// used as a divisor.
void VendorHskPeer::Rc4(const uint8_t* key, size_t keyLength, uint8_t* data, size_t length)
{
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[static_cast<size_t>(i) % keyLength]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    for (size_t n = 0, i = 0, j = 0; n < length; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        data[n] ^= s[(s[i] + s[j]) & 0xFF];
    }
}

std::array<uint8_t, 16> VendorHskPeer::PairValue(const Mac& a, const Mac& b) const
{
    const auto x = Md5Repeated(a), y = Md5Repeated(b);
    std::array<uint8_t, 16> out{};
    // XOR makes the order of the addresses irrelevant, so both ends derive the same key; two equal
    // addresses cancel out and leave the base.
    for (size_t i = 0; i < 16; ++i) out[i] = script_.pairBase[i] ^ x[i] ^ y[i];
    return out;
}

void VendorHskPeer::OnData(const Bytes& f)
{
    // A data frame to the BSS: header 24, then LLC/SNAP of the chip maker, protocol 00 01.
    if (f.size() < 24 + 16 || f[24] != 0xAA || f[25] != 0xAA || f[26] != 0x03 ||
        !std::equal(kChipOui, kChipOui + 3, f.begin() + 27) || f[30] != 0x00 || f[31] != 0x01)
        return;
    Message m;
    m.type = Get16(&f[32]);
    m.length = Get16(&f[34]);
    m.sequence = Get16(&f[36]);
    m.status = Get16(&f[38]);
    m.frameLength = f.size();
    m.body.assign(f.begin() + 40, f.end());
    const Mac station = Addr(f, 2);
    const Mac bssid = Addr(f, 1);
    if (m.type == 1 && m.body.size() >= 32) {
        const auto key = PairValue(bssid, station);
        passphrase_.assign(m.body.begin(), m.body.begin() + 32);
        Rc4(key.data(), key.size(), passphrase_.data(), passphrase_.size());
    }
    // Recorded before the checks below, so tests also see messages that get no answer.
    heard_.push_back(m);
    const int k = m.sequence;
    // The sequence field, not the type, selects the reply. With answerMessages at 2, messages 3
    // and 4 are met with silence.
    if (k < 1 || k > 4 || k > script_.answerMessages) return;
    static constexpr uint16_t kReply[5] = {0, 0x8001, 0x8003, 0x8004, 0x8002};
    const uint16_t type = script_.replyType[k - 1] ? script_.replyType[k - 1] : kReply[k];
    Bytes r(24 + 16, 0);
    r[0] = 0x08;
    r[1] = 0x02; // from the distribution system
    std::copy(station.begin(), station.end(), r.begin() + 4);
    std::copy(bssid.begin(), bssid.end(), r.begin() + 10);
    std::copy(bssid.begin(), bssid.end(), r.begin() + 16);
    // The low four bits are the fragment number and stay 0, so the third reply, with the counter
    // at 2, carries 0x0020.
    Put16(r, 22, static_cast<uint16_t>(seq_++ << 4));
    r[24] = 0xAA;
    r[25] = 0xAA;
    r[26] = 0x03;
    std::copy(kChipOui, kChipOui + 3, r.begin() + 27);
    Put16(r, 32, type);
    Put16(r, 36, static_cast<uint16_t>(k));
    Put16(r, 38, script_.status[k - 1]);
    // The body follows the type actually sent, including one the script substituted. Text is cut
    // at 32 bytes and zero-padded, and value B ends exactly at byte 94.
    if (type == 0x8001) {
        r.resize(24 + 70, 0);
        std::copy_n(script_.text.begin(), std::min<size_t>(script_.text.size(), 32), r.begin() + 40);
        std::copy(script_.valueA.begin(), script_.valueA.end(), r.begin() + 78);
        std::copy(script_.valueB.begin(), script_.valueB.end(), r.begin() + 86);
    } else if (type == 0x8003) {
        r.resize(24 + 16 + 128, 0);
        for (size_t i = 0; i < 128; ++i) r[40 + i] = static_cast<uint8_t>(i * 7);
    }
    // Set last because the size depends on the body. It counts from byte 32, so a reply without a
    // body says 8 and type 0x8003 says 136.
    Put16(r, 34, static_cast<uint16_t>(r.size() - 32));
    auto alive = alive_;
    // Captures the flag by value and tests it before touching the peer, which may be gone by then.
    // Replies are counted when sent, not when queued.
    zvk::Scheduler::Get().Post(script_.replyDelayUs, [this, alive, r] {
        if (!*alive) return;
        ap_.TransmitFrame(r);
        ++replies_;
    }, "vendor handshake reply", zvk::EventContext::Device);
}

} // namespace zvair

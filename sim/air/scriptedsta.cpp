/*
 * Plays a client station whose steps the test triggers, while the replies of the key handshake
 * follow by themselves. Frames heard pass from OnAirFrame to OnData, which decrypts and
 * reassembles them, and EAPOL payloads go on to OnEapol, which derives the keys and answers.
 * Everything sent goes through Send, which delays it on the virtual clock. The length of tk_
 * selects the cipher, 32 bytes for TKIP and 16 for CCMP, and pairwiseInstalled says whether
 * outgoing data uses it. Tests read the results from the lists of statuses, reasons and payloads.
 */
#include "scriptedsta.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>

#include "ksched.h"
#include "wep.h"

namespace zvair {
namespace {

// Byte offsets into an EAPOL-Key frame, counted from the start of its 4-byte EAPOL header. kData
// is also the length of a frame without key data and so the least that OnEapol accepts.
constexpr size_t kDescType = 4, kKeyInfo = 5, kReplay = 9, kNonce = 17, kRsc = 65, kMic = 81, kDataLen = 97,
                 kData = 99;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void PutBe16(uint8_t* p, size_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The buffer starts at the largest digest size and is cut to the real one: 16 bytes for MD5, 20
// for SHA-1.
Bytes Hmac(const EVP_MD* md, const Bytes& key, const uint8_t* data, size_t n)
{
    unsigned int len = 0;
    Bytes out(EVP_MAX_MD_SIZE);
    HMAC(md, key.data(), static_cast<int>(key.size()), data, n, out.data(), &len);
    out.resize(len);
    return out;
}

// Hashes label, a zero byte, data and a round counter, and joins the digests until there is
// enough. For 64 bytes that takes four rounds of 20, and the last 16 of the 80 are dropped.
Bytes Prf(const Bytes& key, const std::string& label, const Bytes& data, size_t bytes)
{
    Bytes out;
    for (uint8_t i = 0; out.size() < bytes; ++i) {
        Bytes m(label.begin(), label.end());
        m.push_back(0);
        m.insert(m.end(), data.begin(), data.end());
        m.push_back(i);
        Bytes h = Hmac(EVP_sha1(), key, m.data(), m.size());
        out.insert(out.end(), h.begin(), h.end());
    }
    out.resize(bytes);
    return out;
}

// AES key unwrap: the input is whole 8-byte blocks and the result is 8 bytes shorter, so 24 bytes
// yield a 16-byte key. A failed integrity check returns false and leaves out empty. The KEK must
// hold 16 bytes.
bool Unwrap(const Bytes& kek, const uint8_t* in, size_t n, Bytes* out)
{
    if (n < 16 || n % 8 != 0) return false;
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    // OpenSSL refuses the wrap ciphers on a context without this flag.
    EVP_CIPHER_CTX_set_flags(c, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    out->assign(n, 0);
    int len = 0, fin = 0;
    bool ok = EVP_DecryptInit_ex(c, EVP_aes_128_wrap(), nullptr, kek.data(), nullptr) == 1 &&
              EVP_DecryptUpdate(c, out->data(), &len, in, static_cast<int>(n)) == 1 &&
              EVP_DecryptFinal_ex(c, out->data() + len, &fin) == 1;
    EVP_CIPHER_CTX_free(c);
    out->resize(ok ? static_cast<size_t>(len + fin) : 0);
    return ok;
}

// Nonce and additional data of CCMP; a QoS data frame's TID is its
// priority and its QoS Control (TID only) ends the additional data.
void NonceAad(const Bytes& frame, size_t headerLength, uint64_t pn, uint8_t nonce[13], Bytes* aad)
{
    const bool fourAddresses = (frame[1] & 3) == 3;
    // A header length that leaves no room for the QoS Control makes the frame count as non-QoS,
    // with priority 0.
    const bool qos = ((frame[0] >> 2) & 3) == 2 && (frame[0] & 0x80) && headerLength >= (fourAddresses ? 32u : 26u);
    const uint8_t tid = qos ? static_cast<uint8_t>(frame[fourAddresses ? 30 : 24] & 0x0F) : 0;
    nonce[0] = tid;
    std::memcpy(nonce + 1, frame.data() + 10, 6);
    // The packet number goes into the nonce high byte first, though the CCMP header carries it low
    // byte first: number 1 puts its 1 in nonce[12].
    for (int i = 0; i < 6; ++i) nonce[7 + i] = static_cast<uint8_t>(pn >> (8 * (5 - i)));
    aad->clear();
    uint16_t fc = Le16(frame.data());
    // Clears the retry, power management and more-data bits and the low subtype bits, then sets
    // the protected bit. Both sides thus authenticate the same value, even for a retransmission or
    // a header not yet marked protected.
    fc &= 0xC78F;
    fc |= 0x4000;
    aad->push_back(static_cast<uint8_t>(fc));
    aad->push_back(static_cast<uint8_t>(fc >> 8));
    aad->insert(aad->end(), frame.begin() + 4, frame.begin() + 22);
    // Only the fragment number is authenticated; the sequence number is replaced by zeros.
    aad->push_back(frame[22] & 0x0F);
    aad->push_back(0);
    if (fourAddresses && headerLength >= 30) aad->insert(aad->end(), frame.begin() + 24, frame.begin() + 30);
    if (qos) {
        aad->push_back(tid);
        aad->push_back(0);
    }
}

} // namespace

// Stretches the passphrase with 4096 rounds, salted by the SSID, into the 32-byte pairwise master
// key.
Bytes PbkdfPmk(const std::string& passphrase, const std::string& ssid)
{
    Bytes pmk(32);
    PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                           reinterpret_cast<const unsigned char*>(ssid.data()), static_cast<int>(ssid.size()), 4096, 32,
                           pmk.data());
    return pmk;
}

// Returns header, 8-byte CCMP header, ciphertext and 8-byte tag, so the frame grows by 16 bytes.
// tk must hold 16 bytes, and the caller must use a fresh pn for every frame under one key, because
// the nonce is built from it.
Bytes CcmpProtect(const Bytes& tk, const Bytes& frame, size_t headerLength, uint64_t pn, uint8_t keyIndex)
{
    uint8_t nonce[13];
    Bytes aad;
    NonceAad(frame, headerLength, pn, nonce, &aad);
    Bytes out(frame.begin(), frame.begin() + static_cast<long>(headerLength));
    out[1] |= 0x40;
    // The packet number is split around the key byte: two bytes before it, four after. Bit 0x20
    // announces this 8-byte form, so key index 1 gives 0x60.
    uint8_t hdr[8] = {static_cast<uint8_t>(pn), static_cast<uint8_t>(pn >> 8), 0,
                      static_cast<uint8_t>(keyIndex << 6 | 0x20), static_cast<uint8_t>(pn >> 16),
                      static_cast<uint8_t>(pn >> 24), static_cast<uint8_t>(pn >> 32), static_cast<uint8_t>(pn >> 40)};
    out.insert(out.end(), hdr, hdr + 8);
    const uint8_t* plain = frame.data() + headerLength;
    int n = static_cast<int>(frame.size() - headerLength);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(c, EVP_aes_128_ccm(), nullptr, nullptr, nullptr);
    // CCM needs a fixed order: nonce and tag lengths before the key and nonce, then the total
    // plaintext length, then the additional data, then the plaintext in a single call.
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_CCM_SET_IVLEN, 13, nullptr);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_CCM_SET_TAG, 8, nullptr);
    EVP_EncryptInit_ex(c, nullptr, nullptr, tk.data(), nonce);
    EVP_EncryptUpdate(c, nullptr, &len, nullptr, n);
    EVP_EncryptUpdate(c, nullptr, &len, aad.data(), static_cast<int>(aad.size()));
    Bytes cipher(static_cast<size_t>(n) + 16);
    EVP_EncryptUpdate(c, cipher.data(), &len, plain, n);
    int fin = 0;
    EVP_EncryptFinal_ex(c, cipher.data() + len, &fin);
    uint8_t tag[8];
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_CCM_GET_TAG, 8, tag);
    EVP_CIPHER_CTX_free(c);
    out.insert(out.end(), cipher.begin(), cipher.begin() + n);
    out.insert(out.end(), tag, tag + 8);
    return out;
}

// Reverses CcmpProtect and returns false when the frame is too short or its tag does not match.
// After a tag mismatch plain still has its full length and pnOut is set, so callers must go by the
// return value.
bool CcmpUnprotect(const Bytes& tk, const Bytes& frame, size_t headerLength, Bytes* plain, uint64_t* pnOut)
{
    if (frame.size() < headerLength + 16) return false;
    const uint8_t* h = frame.data() + headerLength;
    uint64_t pn = uint64_t(h[0]) | uint64_t(h[1]) << 8 | uint64_t(h[4]) << 16 | uint64_t(h[5]) << 24 |
                  uint64_t(h[6]) << 32 | uint64_t(h[7]) << 40;
    uint8_t nonce[13];
    Bytes aad;
    NonceAad(frame, headerLength, pn, nonce, &aad);
    int n = static_cast<int>(frame.size() - headerLength - 16);
    Bytes tag(frame.end() - 8, frame.end());
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_DecryptInit_ex(c, EVP_aes_128_ccm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_CCM_SET_IVLEN, 13, nullptr);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_CCM_SET_TAG, 8, tag.data());
    EVP_DecryptInit_ex(c, nullptr, nullptr, tk.data(), nonce);
    EVP_DecryptUpdate(c, nullptr, &len, nullptr, n);
    EVP_DecryptUpdate(c, nullptr, &len, aad.data(), static_cast<int>(aad.size()));
    plain->assign(static_cast<size_t>(n) + 16, 0);
    // For CCM this call checks the tag as well, so its result is the verdict and no final call
    // follows.
    bool ok = EVP_DecryptUpdate(c, plain->data(), &len, h + 8, n) == 1;
    EVP_CIPHER_CTX_free(c);
    plain->resize(static_cast<size_t>(n));
    if (pnOut) *pnOut = pn;
    return ok;
}

ScriptedSta::ScriptedSta(Air& air, StaScript script, const std::string& name)
    : air_(air), script_(std::move(script)), port_(air.Attach(this, name, script_.channel))
{
}

// Queued frames are not cancelled; their events find the shared flag false and do nothing.
ScriptedSta::~ScriptedSta()
{
    *alive_ = false;
    air_.Detach(port_);
}

void ScriptedSta::Send(Bytes frame)
{
    // Copied before the move below empties the frame. It shows what was queued last, which may not
    // be on the air yet.
    lastSent = frame;
    auto alive = alive_;
    zvk::Scheduler::Get().Post(
        script_.responseDelayUs,
        [this, alive, frame = std::move(frame)] {
            if (*alive) air_.Transmit(port_, frame);
        },
        "scripted station", zvk::EventContext::Device);
}

void ScriptedSta::SendRaw(const Bytes& frame) { Send(frame); }

void ScriptedSta::Authenticate(uint16_t algorithm, uint16_t sequence)
{
    Bytes f = MgmtHeader(kAuth, script_.bssid, script_.address, script_.bssid, seq_++ & 0xFFF);
    uint8_t b[6] = {static_cast<uint8_t>(algorithm), static_cast<uint8_t>(algorithm >> 8),
                    static_cast<uint8_t>(sequence), static_cast<uint8_t>(sequence >> 8), 0, 0};
    f.insert(f.end(), b, b + 6);
    Send(f);
}

void ScriptedSta::Associate(bool reassoc)
{
    // Subtype 2 is a reassociation request. It has the current access point's address between the
    // listen interval and the elements, and here that is the same BSSID.
    Bytes f = MgmtHeader(reassoc ? 2 : kAssocReq, script_.bssid, script_.address, script_.bssid, seq_++ & 0xFFF);
    f.push_back(static_cast<uint8_t>(script_.capability));
    f.push_back(static_cast<uint8_t>(script_.capability >> 8));
    f.push_back(10);
    f.push_back(0);
    if (reassoc) f.insert(f.end(), script_.bssid.begin(), script_.bssid.end());
    std::vector<Element> e{ie::Ssid(script_.ssid)};
    if (!script_.rates.empty()) e.push_back(ie::Rates(script_.rates));
    if (!script_.extRates.empty()) e.push_back(ie::ExtRates(script_.extRates));
    Bytes ies = SerializeElements(e);
    f.insert(f.end(), ies.begin(), ies.end());
    // Appended as raw bytes, so the script must supply the element with its id and length.
    f.insert(f.end(), script_.securityElement.begin(), script_.securityElement.end());
    Send(f);
}

void ScriptedSta::Deauthenticate(uint16_t reason)
{
    Bytes f = MgmtHeader(kDeauth, script_.bssid, script_.address, script_.bssid, seq_++ & 0xFFF);
    f.push_back(static_cast<uint8_t>(reason));
    f.push_back(static_cast<uint8_t>(reason >> 8));
    Send(f);
}

void ScriptedSta::Disassociate(uint16_t reason)
{
    Bytes f = MgmtHeader(kDisassoc, script_.bssid, script_.address, script_.bssid, seq_++ & 0xFFF);
    f.push_back(static_cast<uint8_t>(reason));
    f.push_back(static_cast<uint8_t>(reason >> 8));
    Send(f);
}

void ScriptedSta::SendAction(const Bytes& body)
{
    Bytes f = MgmtHeader(kAction, script_.bssid, script_.address, script_.bssid, seq_++ & 0xFFF);
    f.insert(f.end(), body.begin(), body.end());
    Send(f);
}

// A 24-byte to-DS header: address 1 the BSSID, address 2 this station, address 3 the final
// destination. Each call uses up a sequence number, which sits above the 4 fragment bits: number 5
// is stored as 0x0050.
Bytes ScriptedSta::DataHeader(const Mac& dst, bool protect)
{
    Bytes h{0x08, static_cast<uint8_t>(0x01 | (protect ? 0x40 : 0)), 0, 0};
    h.insert(h.end(), script_.bssid.begin(), script_.bssid.end());
    h.insert(h.end(), script_.address.begin(), script_.address.end());
    h.insert(h.end(), dst.begin(), dst.end());
    uint16_t sc = static_cast<uint16_t>((seq_++ & 0xFFF) << 4);
    h.push_back(static_cast<uint8_t>(sc));
    h.push_back(static_cast<uint8_t>(sc >> 8));
    return h;
}

// Picks the protection in order: TKIP or CCMP once the pairwise key is installed, otherwise WEP if
// the script has a key, otherwise none. plain skips all of them.
void ScriptedSta::SendData(const Mac& dst, uint16_t etherType, const Bytes& payload, bool plain)
{
    Bytes f = DataHeader(dst, false);
    const uint8_t llc[8] = {0xAA, 0xAA, 0x03, 0, 0, 0, static_cast<uint8_t>(etherType >> 8),
                            static_cast<uint8_t>(etherType)};
    f.insert(f.end(), llc, llc + 8);
    f.insert(f.end(), payload.begin(), payload.end());
    if (!plain && pairwiseInstalled && tk_.size() == 32) {
        // TKIP is supplied by the test; without the hook nothing is sent.
        if (!script_.tkipProtect) return;
        f = script_.tkipProtect(tk_, f, pn_++, 0, true);
    } else if (!plain && pairwiseInstalled) {
        f = CcmpProtect(tk_, f, 24, pn_++, 0);
    } else if (!plain && !script_.wepKey.empty()) {
        // Encrypts from behind the header, which must stay readable. Adding seq_ gives successive
        // frames different IVs.
        Bytes wep = WepEncrypt(script_.wepKey, script_.wepIndex, 0x010203u + seq_, f.data() + 24, f.size() - 24);
        f.resize(24);
        f[1] |= 0x40;
        f.insert(f.end(), wep.begin(), wep.end());
    }
    Send(f);
}

// Sends the pieces in the given order, so a test can swap, repeat or leave out fragments.
// fragmentSize must not be 0, and numbers in order must be below the fragment count and fit in 4
// bits.
void ScriptedSta::SendFragments(const Mac& dst, uint16_t etherType, const Bytes& payload, size_t fragmentSize,
                                const std::vector<uint8_t>& order)
{
    Bytes body{0xAA, 0xAA, 0x03, 0, 0, 0, static_cast<uint8_t>(etherType >> 8), static_cast<uint8_t>(etherType)};
    body.insert(body.end(), payload.begin(), payload.end());
    const bool tkip = pairwiseInstalled && tk_.size() == 32;
    if (tkip) {
        // Michael covers the whole MSDU and travels at its end.
        if (!script_.tkipProtect || !script_.tkipMichael) return;
        Bytes mic = script_.tkipMichael(tk_, dst, script_.address, body, true);
        body.insert(body.end(), mic.begin(), mic.end());
    }
    // Rounds up: a 1492-byte payload makes a 1500-byte body, and with fragmentSize 600 that is
    // three fragments of 600, 600 and 300 bytes.
    const size_t count = (body.size() + fragmentSize - 1) / fragmentSize;
    std::vector<uint8_t> numbers = order;
    if (numbers.empty()) {
        for (size_t i = 0; i < count; ++i) numbers.push_back(static_cast<uint8_t>(i));
    }
    const uint16_t seq = seq_++ & 0xFFF;
    for (uint8_t i : numbers) {
        // Depends on the fragment's number and not on its place in order, so the highest number
        // lacks the more-fragments bit even when sent first.
        const bool more = i + 1u < count;
        Bytes f = DataHeader(dst, false);
        f[1] = static_cast<uint8_t>(f[1] | (more ? 0x04 : 0));
        // Replaces the number DataHeader just gave, because fragments are joined by a common
        // sequence number. Sequence 5, fragment 2 becomes 0x0052.
        const uint16_t sc = static_cast<uint16_t>(seq << 4 | i);
        f[22] = static_cast<uint8_t>(sc);
        f[23] = static_cast<uint8_t>(sc >> 8);
        const size_t at = i * fragmentSize;
        const size_t n = std::min(fragmentSize, body.size() - at);
        f.insert(f.end(), body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + n));
        if (tkip) {
            // The last argument is false here and true in SendData: the Michael MIC is already
            // part of the fragmented body.
            f = script_.tkipProtect(tk_, f, pn_++, 0, false);
        } else if (pairwiseInstalled && tk_.size() == 16) {
            f = CcmpProtect(tk_, f, 24, pn_++, 0);
        }
        Send(f);
    }
}

// protect permits encryption but does not force it: before a key is installed, and without a WEP
// key, the frame still goes out in clear.
void ScriptedSta::SendEapol(const Bytes& eapol, bool protect)
{
    Bytes payload = eapol;
    SendData(script_.bssid, 0x888E, payload, !protect);
}

void ScriptedSta::OnAirFrame(const Bytes& frame, const RxMeta&)
{
    if (!FcsValid(frame) || frame.size() < 28) return;
    Bytes f(frame.begin(), frame.end() - 4);
    Mac a1 = Addr(f, 1);
    // Accepts frames to this station and to group addresses, which have the lowest bit of the
    // first byte set.
    if (a1 != script_.address && !(a1[0] & 1)) return;
    if (FrameType(f) == 0 && Addr(f, 2) != script_.bssid) return;
    if (FrameType(f) == 2) {
        OnData(f);
        return;
    }
    // Group-addressed management frames end here, so a broadcast deauthentication is not recorded.
    if (FrameType(f) != 0 || a1 != script_.address) return;
    const uint8_t* body = f.data() + 24;
    size_t n = f.size() - 24;
    switch (FrameSubtype(f)) {
    case kAuth: {
        if (n < 6) return;
        uint16_t algorithm = Le16(body), seq = Le16(body + 2), status = Le16(body + 4);
        authStatuses.push_back(status);
        // A challenge has 6 fixed bytes, then element 16 with its length byte and 128 bytes of
        // text, hence at least 136.
        if (algorithm == 1 && seq == 2 && status == 0 && n >= 8 + 128 && body[6] == 16) {
            // Frame 3: the challenge back under WEP.
            Bytes plain = MgmtHeader(kAuth, script_.bssid, script_.address, script_.bssid, seq_++ & 0xFFF);
            uint8_t b[6] = {1, 0, 3, 0, 0, 0};
            Bytes inner(b, b + 6);
            // Copies the challenge element whole, id and length included, behind algorithm 1,
            // sequence 3, status 0.
            inner.insert(inner.end(), body + 6, body + 6 + 2 + body[7]);
            Bytes wep = WepEncrypt(script_.wepKey, script_.wepIndex, 0x0A0B0Cu, inner.data(), inner.size());
            plain[1] |= 0x40;
            plain.insert(plain.end(), wep.begin(), wep.end());
            Send(plain);
        }
        return;
    }
    case kAssocResp:
    // Subtype 3 is the reassociation response, which has the same layout.
    case 3:
        if (n < 6) return;
        assocResponses.push_back(f);
        assocStatuses.push_back(Le16(body + 2));
        // Removes the two top bits that are set on the air: 0xC001 becomes 1.
        if (Le16(body + 2) == 0) aid = Le16(body + 4) & 0x3FFF;
        return;
    case kDeauth:
        if (n >= 2) deauthReasons.push_back(Le16(body));
        // Data sent from now on no longer uses the pairwise key. The key bytes themselves stay,
        // and a disassociation does not touch these flags.
        pairwiseInstalled = groupInstalled = false;
        return;
    case kDisassoc:
        if (n >= 2) disassocReasons.push_back(Le16(body));
        return;
    case kAction:
        actionsHeard.emplace_back(body, body + n);
        return;
    default:
        return;
    }
}

// Builds a key request telling the access point of a Michael failure. It takes descriptor type,
// version and KCK from the handshake, so OnEapol must have handled message 1 before.
void ScriptedSta::ReportMicFailure()
{
    Bytes r(kData, 0);
    r[0] = 2;
    r[1] = 3;
    r[kDescType] = descType_;
    // Sets the MIC, secure, error and request bits. The pairwise bit stays clear, so the report is
    // about the group key; with version 1 the field is 0x0F01.
    PutBe16(r.data() + kKeyInfo, 0x0F00 | version_);
    ++requestCounter_;
    // Requests count on a counter of their own, written high byte first, instead of echoing the
    // access point's.
    for (int i = 0; i < 8; ++i) r[kReplay + i] = static_cast<uint8_t>(requestCounter_ >> (8 * (7 - i)));
    // The length leaves out the 4-byte EAPOL header, so 99 bytes are announced as 95.
    PutBe16(r.data() + 2, r.size() - 4);
    // Computed last and while the MIC field is still zero, as the receiver will do. A SHA-1 digest
    // is cut to the field's 16 bytes.
    Bytes h = Hmac(version_ == 1 ? EVP_md5() : EVP_sha1(), kck_, r.data(), r.size());
    std::copy(h.begin(), h.begin() + 16, r.begin() + kMic);
    SendEapol(r, true);
}

// Decrypts, reassembles and unpacks one frame. Frames that cannot be decrypted only raise
// undecryptable. EAPOL payloads go to OnEapol and are kept in eapolHeard instead of dataHeard.
void ScriptedSta::OnData(const Bytes& frame)
{
    if ((frame[1] & 3) != 2) return;   // from the distribution system only
    Bytes f = frame;
    Mac dst = Addr(f, 1);
    Mac src = Addr(f, 3);
    Bytes body;
    uint16_t sc = static_cast<uint16_t>(f[22] | f[23] << 8);
    bool more = f[1] & 0x04;
    // The last fragment has no more-fragments bit and is recognised by its nonzero number.
    const bool fragment = more || (sc & 0x0F) != 0;
    bool tkip = false;
    if (f[1] & 0x40) {
        // Bit 0x20 of the key byte marks the 8-byte header of TKIP and CCMP; without it the frame
        // is taken as WEP.
        if (f.size() >= 32 && (f[27] & 0x20)) {
            bool group = dst[0] & 1;
            // A group frame names its key: during a rekey both are held.
            const Bytes& key = group ? gtks[f[27] >> 6] : tk_;
            // The length of the key, not the frame, tells TKIP from CCMP. The key index is in the
            // top two bits, so 0x60 selects gtks[1].
            if (key.size() == 32) {
                tkip = true;
                // The last argument is false for a fragment, whose Michael MIC can only be checked
                // after joining.
                if (!script_.tkipUnprotect || !script_.tkipUnprotect(key, f, &body, !fragment)) {
                    ++undecryptable;
                    return;
                }
            } else if (key.size() < 16 ||
                       !CcmpUnprotect(Bytes(key.begin(), key.begin() + 16), f, 24, &body, nullptr)) {
                ++undecryptable;
                return;
            }
        } else if (!script_.wepKey.empty()) {
            if (!WepDecrypt(script_.wepKey, f.data() + 24, f.size() - 24, &body)) {
                ++undecryptable;
                return;
            }
        } else {
            ++undecryptable;
            return;
        }
    } else {
        body.assign(f.begin() + 24, f.end());
    }
    // Fragments: each decrypted on its own, joined in order.
    if (fragment) {
        ++fragmentsHeard;
        uint16_t seq = sc >> 4;
        uint8_t number = sc & 0x0F;
        // Fragment 0 starts over and discards an unfinished frame. After that only the next number
        // of the same sequence is accepted.
        if (number == 0) {
            fragments_ = body;
            fragSeq_ = seq;
            fragNext_ = 1;
        } else if (seq == fragSeq_ && number == fragNext_) {
            fragments_.insert(fragments_.end(), body.begin(), body.end());
            ++fragNext_;
        } else {
            // A gap or a repeated fragment gives up the whole frame: 0xFFFF cannot equal a 12-bit
            // sequence number, so the remaining fragments are dropped until a new fragment 0.
            fragSeq_ = 0xFFFF;
            return;
        }
        if (more) return;
        body = fragments_;
        fragSeq_ = 0xFFFF;
        // Unfragmented TKIP frames had this check in tkipUnprotect; joined ones are counted in
        // michaelFailures here.
        if (tkip) {
            // The MSDU's Michael MIC, at its end, is checked once it is whole.
            if (!script_.tkipMichael || body.size() < 8) {
                ++undecryptable;
                return;
            }
            Bytes msdu(body.begin(), body.end() - 8);
            if (script_.tkipMichael(dst[0] & 1 ? gtks[f[27] >> 6] : tk_, dst, src, msdu, false) != Bytes(body.end() - 8, body.end())) {
                ++michaelFailures;
                return;
            }
            body = msdu;
        }
    }
    // Expects an LLC/SNAP header, whose last two of 8 bytes are the EtherType.
    if (body.size() < 8 || body[0] != 0xAA || body[1] != 0xAA) return;
    Heard h;
    h.dst = dst;
    h.src = src;
    h.group = dst[0] & 1;
    h.etherType = Be16(body.data() + 6);
    h.payload.assign(body.begin() + 8, body.end());
    if (h.etherType == 0x888E) {
        eapolHeard.push_back(h.payload);
        OnEapol(h.payload);
        return;
    }
    dataHeard.push_back(std::move(h));
}

// Tells the handshake messages apart by two bits of the key information: pairwise without a MIC is
// message 1, pairwise with one is message 3, and a MIC without the pairwise bit is the group
// message.
void ScriptedSta::OnEapol(const Bytes& e)
{
    if (e.size() < kData || e[1] != 3) return;
    uint16_t info = Be16(e.data() + kKeyInfo);
    uint8_t version = info & 7;
    version_ = version;
    descType_ = e[kDescType];
    // Descriptor version 1 uses HMAC-MD5 for the MIC; other versions take HMAC-SHA1 here.
    const EVP_MD* md = version == 1 ? EVP_md5() : EVP_sha1();
    // Clears the MIC field before hashing, because the MIC is defined over a frame with zeros
    // there. It must be the last change to a reply, as a later edit makes the MIC wrong.
    auto mic = [&](Bytes& m) {
        std::fill(m.begin() + kMic, m.begin() + kMic + 16, 0);
        Bytes h = Hmac(md, kck_, m.data(), m.size());
        std::copy(h.begin(), h.begin() + 16, m.begin() + kMic);
    };
    auto verify = [&](const Bytes& m) {
        Bytes copy = m;
        mic(copy);
        return std::equal(copy.begin() + kMic, copy.begin() + kMic + 16, m.begin() + kMic);
    };
    auto reply = [&](uint16_t keyInfo, const Bytes& data) {
        Bytes r(kData, 0);
        r[0] = e[0];
        r[1] = 3;
        r[kDescType] = e[kDescType];
        PutBe16(r.data() + kKeyInfo, keyInfo | version);
        // The replay counter is echoed so that the access point can match the reply to its
        // request.
        std::copy(e.begin() + kReplay, e.begin() + kReplay + 8, r.begin() + kReplay);
        // Includes the station's nonce unless the secure bit is set without the pairwise bit, as
        // in the group reply. Message 4 gets it too and clears it afterwards.
        if (!(keyInfo & 0x0200) || (keyInfo & 0x0008)) {
            std::copy(snonce_.begin(), snonce_.end(), r.begin() + kNonce);
        }
        PutBe16(r.data() + kDataLen, data.size());
        r.insert(r.end(), data.begin(), data.end());
        PutBe16(r.data() + 2, r.size() - 4);
        return r;
    };
    bool pairwise = info & 0x0008;
    bool hasMic = info & 0x0100;
    if (pairwise && !hasMic) {
        // Message 1.
        if (!script_.answerMsg1) return;
        anonce.assign(e.begin() + kNonce, e.begin() + kNonce + 32);
        pmk_ = PbkdfPmk(script_.passphrase, script_.ssid);
        snonce_.assign(32, 0);
        // Depends only on the position and the last address byte, so a test run produces the same
        // keys again when the access point's nonce is the same.
        for (size_t i = 0; i < 32; ++i) snonce_[i] = static_cast<uint8_t>(0x5A ^ (i * 7) ^ script_.address[5]);
        const Mac& aa = script_.bssid;
        const Mac& spa = script_.address;
        Bytes data;
        // Both sides must hash the same bytes, so addresses and nonces go in by size and not by
        // role.
        const Mac& lo = std::min(aa, spa);
        const Mac& hi = std::max(aa, spa);
        data.insert(data.end(), lo.begin(), lo.end());
        data.insert(data.end(), hi.begin(), hi.end());
        const Bytes& n1 = std::min(anonce, snonce_);
        const Bytes& n2 = std::max(anonce, snonce_);
        data.insert(data.end(), n1.begin(), n1.end());
        data.insert(data.end(), n2.begin(), n2.end());
        // The 64 bytes are split into KCK (0-15, for MICs), KEK (16-31, for key data) and the
        // temporal key from 32 on.
        Bytes ptk = Prf(pmk_, "Pairwise key expansion", data, 64);
        kck_.assign(ptk.begin(), ptk.begin() + 16);
        kek_.assign(ptk.begin() + 16, ptk.begin() + 32);
        // TKIP (key length 32) keeps its two Michael keys behind the key.
        bool tkip = Be16(e.data() + 7) == 32;
        // tk_ is set now, but SendData uses it only after message 3 sets pairwiseInstalled.
        tk_.assign(ptk.begin() + 32, ptk.begin() + (tkip ? 64 : 48));
        const Bytes& element = script_.msg2Element.empty() ? script_.securityElement : script_.msg2Element;
        Bytes m2 = reply(0x0108, element);
        mic(m2);
        // Flipped after the MIC is computed, so that nothing but the MIC is wrong. A later replay
        // of message 2 repeats the spoiled copy.
        if (script_.badMicInMsg2) m2[kMic] ^= 0x01;
        lastMsg2_ = m2;
        SendEapol(m2, false);
        return;
    }
    if (pairwise && hasMic) {
        // Message 3.
        if (!verify(e) || !std::equal(anonce.begin(), anonce.end(), e.begin() + kNonce)) return;
        if (script_.replayMsg2AfterMsg3 && !lastMsg2_.empty()) {
            SendEapol(lastMsg2_, false);
            // Cleared in the script itself, so the replay happens once.
            script_.replayMsg2AfterMsg3 = false;
        }
        if (!script_.answerMsg3) return;
        size_t dl = Be16(e.data() + kDataLen);
        if (kData + dl > e.size()) return;
        Bytes kd;
        // The group key is taken from message 3 only if its key data is encrypted and the version
        // is 2. Otherwise groupInstalled stays as it is, and the key can come with the group
        // message.
        if ((info & 0x1000) && version == 2 && Unwrap(kek_, e.data() + kData, dl, &kd)) {
            // Walks the id-length-value items and stops at one that runs past the end.
            for (size_t i = 0; i + 2 <= kd.size();) {
                uint8_t id = kd[i], len = kd[i + 1];
                if (i + 2 + len > kd.size()) break;
                if (id == 0xDD && len >= 6 && kd[i + 2] == 0x00 && kd[i + 3] == 0x0F && kd[i + 4] == 0xAC &&
                    kd[i + 5] == 0x01) {
                    groupKeyIndex = kd[i + 6] & 3;
                    // Four bytes of type, one with the key index and one reserved precede the key,
                    // so an item of length 22 holds a 16-byte key.
                    gtk.assign(kd.begin() + static_cast<long>(i) + 8, kd.begin() + static_cast<long>(i) + 2 + len);
                    groupInstalled = true;
                    gtks[groupKeyIndex] = gtk;
                }
                i += 2 + len;
            }
        }
        groupRsc = 0;
        // The receive counter is stored low byte first, so it is read from its sixth byte down.
        for (int i = 5; i >= 0; --i) groupRsc = groupRsc << 8 | e[kRsc + i];
        // Descriptor type 2 adds the secure bit to the reply; other types get the same bits as
        // message 2.
        Bytes m4 = reply(e[kDescType] == 2 ? 0x0308 : 0x0108, {});
        // Message 4 carries no nonce, and clearing it must come before the MIC is computed.
        std::fill(m4.begin() + kNonce, m4.begin() + kNonce + 32, 0);
        mic(m4);
        SendEapol(m4, false);
        // Set last: message 4 itself goes in clear, and data sent after it is encrypted.
        pairwiseInstalled = true;
        return;
    }
    if (!pairwise && hasMic) {
        // Group message 1.
        if (!verify(e) || !script_.answerGroupMsg1) return;
        size_t dl = Be16(e.data() + kDataLen);
        if (kData + dl > e.size()) return;
        Bytes kd;
        bool opened = false;
        if (version == 2) {
            opened = Unwrap(kek_, e.data() + kData, dl, &kd);
        } else {
            // RC4 keyed with the key IV and the KEK, its first 256 bytes dropped.
            Bytes key(e.begin() + 49, e.begin() + 65);
            key.insert(key.end(), kek_.begin(), kek_.end());
            // Encrypting zeros exposes the bare key stream; its first 256 bytes are skipped by the
            // XOR below, which starts at stream[256].
            Bytes stream(256 + dl, 0), zeros(256 + dl, 0);
            Rc4(key, zeros.data(), stream.data(), stream.size());
            kd.assign(e.begin() + kData, e.begin() + static_cast<long>(kData + dl));
            for (size_t i = 0; i < dl; ++i) kd[i] ^= stream[256 + i];
            opened = true;
        }
        if (opened) {
            // Descriptor type 2 packs the key into an item as in message 3. With other types the
            // whole key data is the key.
            if (e[kDescType] == 2) {
                for (size_t i = 0; i + 2 <= kd.size();) {
                    uint8_t len = kd[i + 1];
                    if (i + 2 + len > kd.size()) break;
                    if (kd[i] == 0xDD && len >= 6 && kd[i + 5] == 0x01) {
                        groupKeyIndex = kd[i + 6] & 3;
                        gtk.assign(kd.begin() + static_cast<long>(i) + 8,
                                   kd.begin() + static_cast<long>(i) + 2 + len);
                        groupInstalled = true;
                        gtks[groupKeyIndex] = gtk;
                    }
                    i += 2 + len;
                }
            } else {
                gtk = kd;
                // The index comes from bits 4 and 5 of the key information: 0x0391 gives 1.
                groupKeyIndex = (info >> 4) & 3;
                groupInstalled = true;
                // Stored by index, so the previous group key stays usable while frames under
                // either key arrive.
                gtks[groupKeyIndex] = gtk;
            }
        }
        // Sent even when no key could be taken out, so the reply alone does not show that the
        // group key is installed.
        Bytes g2 = reply(0x0300, {});
        std::fill(g2.begin() + kNonce, g2.begin() + kNonce + 32, 0);
        mic(g2);
        // Unlike messages 2 and 4, this reply is encrypted with the pairwise key once that is
        // installed.
        SendEapol(g2, true);
    }
}

} // namespace zvair

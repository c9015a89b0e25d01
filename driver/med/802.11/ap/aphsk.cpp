// The WPA/WPA2-PSK authenticator: the 4-way and group key handshakes of each
// station (the KeyMgmtHsk machine), the group keys of each configuration
// with their periodic update, and the TKIP countermeasures.
#include <cstring>

#include "apbss.h"
#include "apdata.h"
#include "keymaterial.h"

namespace {

// Key Information bits. Each builder ORs its own set, and NewKeyFrame adds the descriptor version
// in the low bits: message 1 is 0x0008 | 0x0080 = 0x0088, which goes out as 0x008A for version 2.
constexpr uint16_t kKeyInfoPairwise = 0x0008;
constexpr uint16_t kKeyInfoInstall = 0x0040;
constexpr uint16_t kKeyInfoAck = 0x0080;
constexpr uint16_t kKeyInfoMic = 0x0100;
constexpr uint16_t kKeyInfoSecure = 0x0200;
constexpr uint16_t kKeyInfoError = 0x0400;
constexpr uint16_t kKeyInfoRequest = 0x0800;
constexpr uint16_t kKeyInfoEncrypted = 0x1000;

// Offsets in an EAPOL-Key packet (from the EAPOL header).
constexpr size_t kEapolDescType = 4;
// The fields follow one another without gaps except between the RSC and the MIC: the RSC takes 65
// to 72, and 73 to 80 stay zero in frames built here. The key data starts at 99, so 99 is also the
// size of a key packet without data and the smallest one accepted.
constexpr size_t kEapolKeyInfo = 5;
constexpr size_t kEapolKeyLength = 7;
constexpr size_t kEapolReplay = 9;
constexpr size_t kEapolNonce = 17;
constexpr size_t kEapolKeyIv = 49;
constexpr size_t kEapolRsc = 65;
constexpr size_t kEapolMic = 81;
constexpr size_t kEapolDataLength = 97;
constexpr size_t kEapolData = 99;

// Signals the machine reacts to: ApHskStart posts 0, ApHskReceiveEapolKey dispatches 1 with the
// packet attached, and ApRekeyAllStations posts 3.
constexpr int32_t kEvAssociated = 0;
constexpr int32_t kEvEapolKey = 1;
constexpr int32_t kEvRekey = 3;

// Wait for an answer before a retry: 10 ticks of 100 ms, one second.
constexpr uint16_t kHskTicks = 10;

// The helpers work byte by byte, so the odd field offsets of a key packet cause no unaligned
// access.
uint16_t GetBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void PutBe16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
uint64_t GetBe64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v = v << 8 | p[i];
    }
    return v;
}
void PutBe64(uint8_t* p, uint64_t v)
{
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// The cast holds only while sm sits at offset 0 of KeyMgmtHsk, because the pointer handed in is
// &sta->hsk.sm. Keep it the first member.
KeyMgmtHsk* Hsk(SmMachine* m) { return reinterpret_cast<KeyMgmtHsk*>(m); }

// ---- random draws ----
//
// HMAC-SHA1 over a per-access-point state that every draw folds the time
// into; the state starts from the address and the time of the first draw.
struct DrawState {
    // As long as a SHA-1 digest, because each update replaces the whole key with a digest.
    uint8_t key[20];
    // Goes up for each 16-byte block, so two draws at the same clock reading still hash different
    // input.
    uint32_t counter;
    // Zero until the first draw has filled the key, so the context has to start out zeroed.
    uint8_t seeded;
};

DrawState& StateOf(ApContext* ctx)
{
    // The state lives in raw bytes of the context; growing DrawState beyond that array stops the
    // build here instead of overwriting the members behind it.
    static_assert(sizeof(DrawState) <= sizeof(ApContext::drawState), "room for the draw state");
    return *reinterpret_cast<DrawState*>(ctx->drawState);
}

// Fills 32 bytes from two rounds, each giving the first 16 of 20 digest bytes. Callers that need
// less, such as the key IV, use the front part.
void Draw(ApContext* ctx, uint8_t out[32])
{
    DrawState& s = StateOf(ctx);
    uint64_t now = ApQuerySystemTime();
    uint8_t msg[32];
    if (s.seeded == 0) {
        std::memcpy(msg, ctx->bss.ownMac, 6);
        std::memcpy(msg + 6, &now, 8);
        // The first 14 bytes are the address (6) and the time (8). The label is used as a 20-byte
        // key, without its terminator.
        HmacSha1(msg, 14, reinterpret_cast<const uint8_t*>("zv access point draw"), 20, s.key);
        s.seeded = 1;
    }
    for (int block = 0; block < 2; ++block) {
        ++s.counter;
        std::memcpy(msg, &s.counter, 4);
        std::memcpy(msg + 4, &now, 8);
        // The block number, 0 or 1, is the 13th byte of the input. The state update puts 0xFF
        // there, so its input differs from that of either output.
        msg[12] = static_cast<uint8_t>(block);
        uint8_t digest[20];
        HmacSha1(msg, 13, s.key, sizeof(s.key), digest);
        std::memcpy(out + block * 16, digest, 16);
        // The state moves on, so an output never reveals earlier ones.
        msg[12] = 0xFF;
        // Key and result are the same buffer: the digest replaces the key it was computed with.
        HmacSha1(msg, 13, s.key, sizeof(s.key), s.key);
        ApSecureZero(digest, sizeof(digest));
    }
    ApSecureZero(msg, sizeof(msg));
}

// Gives the station a full wait from now. An answer that arrives in time leaves the timer running
// when the next message goes out, hence the restart branch; otherwise the timer is started afresh,
// and its expiry reaches the machine through ApOnHskTimer.
void StartTimer(ApContext* ctx, ApStation* sta)
{
    if (ApTimerIsRunning(&sta->hskTimer)) {
        ApTimerRestart(ctx, &sta->hskTimer, kHskTicks);
    } else {
        ApTimerStart(ctx, &sta->hskTimer, 1, ApOnHskTimer, sta, kHskTicks);
    }
}

// Must run before a message is built, since NewKeyFrame copies the counter into the frame. Retries
// take a new value too, so a late answer to an earlier transmission no longer matches in
// ApHskReceiveEapolKey.
void NewReplayCounter(ApStation* sta) { ++sta->keys.replayCounter; }

// The MIC of an EAPOL-Key packet with the station's KCK.
void KeyMic(const ApStation* sta, const uint8_t* eapol, size_t length, uint8_t out[16])
{
    ApEapolKeyMic(nullptr, eapol, length, sta->keys.kck, 16, out, sta->keys.version);
}

bool MicValid(const ApStation* sta, const uint8_t* eapol, size_t length)
{
    // The upper limit is the size of the stack copy; the lower one guarantees that the MIC field
    // lies inside the packet.
    if (length > 512 || length < kEapolData) {
        return false;
    }
    uint8_t copy[512];
    std::memcpy(copy, eapol, length);
    // The sender computed the MIC over a packet whose MIC field was zero, so the field is cleared
    // in a copy and the received bytes stay as they are for the comparison.
    std::memset(copy + kEapolMic, 0, 16);
    uint8_t mic[16];
    KeyMic(sta, copy, length, mic);
    // Differences are collected over all 16 bytes, so the running time does not tell where the
    // first mismatch is.
    uint8_t diff = 0;
    for (int i = 0; i < 16; ++i) {
        diff = static_cast<uint8_t>(diff | (mic[i] ^ eapol[kEapolMic + i]));
    }
    ApSecureZero(copy, sizeof(copy));
    return diff == 0;
}

// A new EAPOL-Key frame in a pool buffer: the 802.3 header to the station,
// the EAPOL header and the key descriptor's fixed part. Null when the pool
// is empty.
OsNode* NewKeyFrame(ApContext* ctx, ApStation* sta, uint16_t keyInfo, uint8_t** eapolOut)
{
    OsNode* n = ApFrameAlloc(ctx);
    if (n == nullptr) {
        return nullptr;
    }
    uint8_t* f = n->data;
    // Pool buffers are reused, so the header, the fixed part and 256 bytes of key data are
    // cleared. The builders rely on this: fields they skip go out as zero, and the MIC field is
    // zero when the MIC is computed.
    std::memset(f, 0, 14 + kEapolData + 256);
    std::memcpy(f, sta->address, 6);
    std::memcpy(f + 6, ctx->bss.ownMac, 6);
    // EtherType 0x888E, EAPOL.
    f[12] = 0x88;
    f[13] = 0x8E;
    uint8_t* e = f + 14;
    e[kEapolDescType] = sta->keys.descriptorType;
    PutBe16(e + kEapolKeyInfo, keyInfo | sta->keys.version);
    PutBe64(e + kEapolReplay, sta->keys.replayCounter);
    *eapolOut = e;
    return n;
}

// Closes a key frame: lengths, the EAPOL header, the MIC (computed last)
// when asked; the built message goes to the caller.
void FinishKeyFrame(ApStation* sta, OsNode* n, uint8_t* e, size_t dataLength, bool mic, ApHskFrame* out)
{
    // The data length and the EAPOL header are covered by the MIC, so both must be in place before
    // it is computed.
    PutBe16(e + kEapolDataLength, static_cast<uint32_t>(dataLength));
    // Counts the 4-byte EAPOL header, while the header's own length field does not. Message 1 has
    // no data: 99 bytes here, 95 in the header and 113 for the whole frame with its 14-byte 802.3
    // header.
    size_t eapolLength = kEapolData + dataLength;
    // 802.1X-2004 frames for RSN stations, the original version for WPA.
    ApEapolSetHeader(e, static_cast<uint16_t>(eapolLength - 4), sta->keys.descriptorType == 2 ? 2 : 1);
    if (mic) {
        KeyMic(sta, e, eapolLength, e + kEapolMic);
    }
    out->length = static_cast<uint32_t>(14 + eapolLength);
    out->data = n->data;
    out->node = n;
}

// Builds a message and queues it; 1 (nothing queued) when it could not be
// built.
using HskBuilder = int (*)(ApContext*, ApStation*, ApHskFrame*);
int SendMessage(ApContext* ctx, ApStation* sta, HskBuilder build)
{
    // The builder leaves the frame's length beside the node, and it is stored in the node just
    // before queueing. The node is not touched after it has been queued.
    ApHskFrame frame{};
    if (build(ctx, sta, &frame) != 0) {
        return 1;
    }
    frame.node->length = frame.length;
    ApQueueEapol(ctx, frame.node);
    return 0;
}

// The builders refuse other ciphers, because their key length field is chosen between just two
// values: 16 bytes for cipher 8 and 32 for cipher 4.
bool CipherKnown(const ApStation* sta) { return sta->keys.cipher == 4 || sta->keys.cipher == 8; }

}  // namespace

int ApHskBuildMsg1(ApContext* ctx, ApStation* sta, ApHskFrame* out)
{
    if (!CipherKnown(sta)) {
        return 1;
    }
    uint8_t* e;
    // No MIC bit and no MIC: the station cannot know the KCK before it has this nonce.
    OsNode* n = NewKeyFrame(ctx, sta, kKeyInfoPairwise | kKeyInfoAck, &e);
    if (n == nullptr) {
        return 1;
    }
    PutBe16(e + kEapolKeyLength, sta->keys.cipher == 8 ? 16 : 32);
    // The nonce is drawn in HskStartState and not here, so a retried message 1 carries the same
    // nonce and message 2 can be checked against it whichever copy the station used.
    std::memcpy(e + kEapolNonce, sta->keys.anonce, 32);
    FinishKeyFrame(sta, n, e, 0, false, out);
    return 0;
}

namespace {

// Depends on the low four bits of the configuration's rsn value, not on the station's own cipher:
// 8 gives 16 bytes, other values 32.
size_t GroupKeyLength(const ApBssConfig* cfg) { return (cfg->rsn & 0xF) == 8 ? 16 : 32; }

void PutRsc(uint8_t* e, uint64_t pn)
{
    // Least significant byte first, unlike the big-endian length and replay fields: packet number
    // 0x0102 is written as 02 01 00 00 00 00. The last two of the eight RSC bytes stay zero.
    for (int i = 0; i < 6; ++i) {
        e[kEapolRsc + i] = static_cast<uint8_t>(pn >> (8 * i));
    }
}

// Encrypts key data in place (length a multiple of 8 for AES); answers the
// length on the wire.
size_t ProtectKeyData(ApContext* ctx, ApStation* sta, uint8_t* e, uint8_t* data, size_t length)
{
    // Version 2 uses AES key wrap, which adds 8 bytes, so the caller's buffer needs that much room
    // after the data. A return of 0 means the wrap failed and the frame must be dropped.
    if (sta->keys.version == 2) {
        uint8_t wrapped[AES_KEY_WRAP_MAX + 8];
        if (AesKeyWrap(data, wrapped, sta->keys.kek, static_cast<uint32_t>(length)) == 0) {
            return 0;
        }
        std::memcpy(data, wrapped, length + 8);
        ApSecureZero(wrapped, sizeof(wrapped));
        return length + 8;
    }
    uint8_t iv[32];
    Draw(ctx, iv);
    // The IV travels in the clear in the frame, because the station needs it to rebuild the RC4
    // key. It has to be written before FinishKeyFrame computes the MIC over it.
    std::memcpy(e + kEapolKeyIv, iv, 16);
    ApRc4KeyData(sta->keys.kek, e + kEapolKeyIv, data, length);
    return length;
}

// The GTK key data encapsulation, padded to a multiple of 8.
size_t GtkKde(const ApBssConfig* cfg, uint8_t* out)
{
    // The result is 8 bytes longer than the key: 24 for a 16-byte key and 40 for a 32-byte one.
    // Both are multiples of 8, so PadKeyData adds nothing when this element stands alone.
    size_t gtkLength = GroupKeyLength(cfg);
    size_t n = 0;
    out[n++] = 0xDD;
    // Counts what follows the length byte: four bytes of OUI and type, two of key index and
    // reserved, then the key. A 16-byte key gives 22.
    out[n++] = static_cast<uint8_t>(6 + gtkLength);
    out[n++] = 0x00;
    out[n++] = 0x0F;
    out[n++] = 0xAC;
    out[n++] = 0x01;
    // The station needs the index to put the new key beside the old one; two bits hold the values
    // 1 and 3 used here.
    out[n++] = static_cast<uint8_t>(cfg->group.keyIndex & 3);
    out[n++] = 0;
    std::memcpy(out + n, cfg->group.gtk, gtkLength);
    n += gtkLength;
    return n;
}

size_t PadKeyData(uint8_t* data, size_t n)
{
    // Data of 46 bytes becomes 48 with 0xDD 0x00 appended. Data already a multiple of 8 is left
    // alone, and the padding never exceeds 7 bytes.
    if (n % 8 != 0) {
        data[n++] = 0xDD;
        while (n % 8 != 0) {
            data[n++] = 0;
        }
    }
    return n;
}

}  // namespace

int ApHskBuildMsg3(ApContext* ctx, ApStation* sta, ApHskFrame* out)
{
    if (!CipherKnown(sta)) {
        return 1;
    }
    ApBssConfig* cfg = sta->config;
    bool rsn = sta->keys.descriptorType == 2;
    uint16_t info = kKeyInfoPairwise | kKeyInfoInstall | kKeyInfoAck | kKeyInfoMic;
    // An RSN station gets the group key already in this message, so the key data must be
    // encrypted. A WPA station gets just the information element, in the clear, and receives its
    // group key in the group message.
    if (rsn) {
        info |= kKeyInfoSecure | kKeyInfoEncrypted;
    }
    uint8_t* e;
    OsNode* n = NewKeyFrame(ctx, sta, info, &e);
    if (n == nullptr) {
        return 1;
    }
    PutBe16(e + kEapolKeyLength, sta->keys.cipher == 8 ? 16 : 32);
    std::memcpy(e + kEapolNonce, sta->keys.anonce, 32);
    uint8_t* data = e + kEapolData;
    size_t length;
    if (rsn) {
        std::memcpy(data, cfg->group.rsnIe, RSN_IE_LENGTH);
        length = RSN_IE_LENGTH;
        length += GtkKde(cfg, data + length);
        length = PadKeyData(data, length);
        // The packet number belongs to the same key as the GTK above: both are replaced together
        // on a group rekey, even while the previous key is still used for sending.
        PutRsc(e, ApPnToNumber(cfg->group.txPn));
        // Encryption comes before FinishKeyFrame, since the MIC covers the encrypted bytes and the
        // length after wrapping.
        length = ProtectKeyData(ctx, sta, e, data, length);
        if (length == 0) {
            // The frame has not been queued, so it must go back to the pool here.
            ApFrameFree(ctx, n);
            return 1;
        }
    } else {
        std::memcpy(data, cfg->group.wpaIe, WPA_IE_LENGTH);
        length = WPA_IE_LENGTH;
    }
    FinishKeyFrame(sta, n, e, length, true, out);
    return 0;
}

int ApHskBuildGroupMsg1(ApContext* ctx, ApStation* sta, ApHskFrame* out)
{
    if (!CipherKnown(sta)) {
        return 1;
    }
    ApBssConfig* cfg = sta->config;
    bool rsn = sta->keys.descriptorType == 2;
    uint16_t info = kKeyInfoAck | kKeyInfoMic | kKeyInfoSecure;
    if (rsn) {
        info |= kKeyInfoEncrypted;
    } else {
        // WPA key data is the bare key with no element around it, so the index travels in bits 4
        // and 5 of the key information: index 3 gives 0x0030. RSN stations find it in the GTK
        // element.
        info |= static_cast<uint16_t>((cfg->group.keyIndex & 3) << 4);
    }
    uint8_t* e;
    OsNode* n = NewKeyFrame(ctx, sta, info, &e);
    if (n == nullptr) {
        return 1;
    }
    size_t gtkLength = GroupKeyLength(cfg);
    // An RSN station takes the key's size from the GTK element, so the field is 0 there.
    PutBe16(e + kEapolKeyLength, rsn ? 0 : static_cast<uint32_t>(gtkLength));
    std::memcpy(e + kEapolNonce, cfg->group.gnonce, 32);
    PutRsc(e, ApPnToNumber(cfg->group.txPn));
    uint8_t* data = e + kEapolData;
    size_t length;
    if (rsn) {
        length = PadKeyData(data, GtkKde(cfg, data));
    } else {
        std::memcpy(data, cfg->group.gtk, gtkLength);
        length = gtkLength;
    }
    // Both kinds are encrypted under the station's KEK; the version decides between AES wrap and
    // RC4, so the length may grow by 8.
    length = ProtectKeyData(ctx, sta, e, data, length);
    if (length == 0) {
        ApFrameFree(ctx, n);
        return 1;
    }
    FinishKeyFrame(sta, n, e, length, true, out);
    return 0;
}

void ApHskRemoveStation(ApContext* ctx, ApStation* sta)
{
    // Timers and the association id are released here for stations that got as far as
    // authentication and are not WDS links.
    if ((sta->state == ApStaAuthenticated || sta->state == ApStaAssociated) && sta->wdsLink == 0) {
        ApStationStopTimers(ctx, sta);
        // Just an associated station holds an id and is part of the associated count; lowering the
        // count for others would make it drift.
        if (sta->state == ApStaAssociated) {
            ApAidFree(ctx, sta->aid);
            sta->aid = 0;
            ApCountAssociated(ctx, false);
        }
    }
    ApSlotFree(ctx, sta->slot);
    sta->slot = 0;
    sta->state = ApStaNone;
    // The delete works on the entry that holds this address, so it is given a copy.
    uint8_t address[6];
    std::memcpy(address, sta->address, 6);
    ApStationDelete(ctx, address, ApFindPlain);
}

namespace {

// The reason tells the station what ended the handshake: 15 when message 2 or 4 stays out, 16 when
// the group answer does, 17 when the element in message 2 differs from the saved one.
void Failure(ApContext* ctx, ApStation* sta, uint16_t reason)
{
    ApLogEvent(ctx, ApEvtRefused, sta->address, 6);
    // Both notices are sent while the entry still exists, because the removal that follows gives
    // it up.
    ApSendDisassoc(ctx, sta->address, false, reason);
    ApSendDeauth(ctx, sta->address, false, reason);
    ApHskRemoveStation(ctx, sta);
}

// The received EAPOL-Key packet handed to the machine with event 1.
struct KeyEvent {
    // Points into the received packet, and the event itself is on the receiver's stack, so a state
    // must copy whatever it wants to keep after the dispatch.
    const uint8_t* eapol;
    size_t length;
};

// A key message that carries a MIC, has the pairwise bit the state expects,
// and whose MIC verifies under the station's current key.
bool SignedKeyMessage(const ApStation* sta, const SmEvent* e, bool pairwise)
{
    const KeyEvent* k = static_cast<const KeyEvent*>(e->data);
    uint16_t info = GetBe16(k->eapol + kEapolKeyInfo);
    // The pairwise bit separates message 4 from the answer to the group message; both are signed
    // with the same KCK, so the MIC alone could not tell them apart.
    return (info & kKeyInfoMic) != 0 && ((info & kKeyInfoPairwise) != 0) == pairwise &&
           MicValid(sta, k->eapol, k->length);
}

// The outermost handler: starting the machine leads on to keyMgmtHsk, and events that no inner
// state took end here.
SmEvent* TopHandler(ApContext*, SmMachine* m, SmEvent* e)
{
    if (e->signal == SmSigInit) {
        return SmInitialTransition(m, &Hsk(m)->keyMgmtHsk);
    }
    return nullptr;
}

// Parent of the five handshake states. Returning e leaves the event to the state outside; null
// marks it as dealt with.
SmEvent* KeyMgmtHskState(ApContext*, SmMachine* m, SmEvent* e)
{
    if (e->signal == SmSigInit) {
        return SmInitialTransition(m, &Hsk(m)->hskStart);
    }
    return e->signal == SmSigEntry || e->signal == SmSigExit ? nullptr : e;
}

SmEvent* HskStartState(ApContext* ctx, SmMachine* m, SmEvent* e)
{
    KeyMgmtHsk* h = Hsk(m);
    ApStation* sta = h->owner;
    if (e->signal == kEvAssociated) {
        // Counter and nonce must both be new before message 1 is built, as the builder copies
        // them. If the build fails the state is kept, so a later association event can begin
        // again.
        NewReplayCounter(sta);
        Draw(ctx, sta->keys.anonce);
        if (SendMessage(ctx, sta, ApHskBuildMsg1) != 0) {
            return nullptr;
        }
        h->retries = 0;
        StartTimer(ctx, sta);
        return SmTransition(ctx, m, &h->waiting4Msg2);
    }
    return e->signal == SmSigEntry || e->signal == SmSigExit || e->signal == SmSigInit ? nullptr : e;
}

// A timeout while waiting for an answer: send again (new replay counter)
// until the tries run out, then give up with the reason.
SmEvent* RetryOrFail(ApContext* ctx, SmMachine* m, uint32_t maxRetries, uint16_t reason, HskBuilder build)
{
    KeyMgmtHsk* h = Hsk(m);
    ApStation* sta = h->owner;
    // With a limit of 2, the first two timeouts send again and the third gives up, making three
    // transmissions in all. The state that sends first resets the count to 0.
    if (++h->retries > maxRetries) {
        Failure(ctx, sta, reason);
        return SmTransition(ctx, m, &h->hskEnd);
    }
    NewReplayCounter(sta);
    if (SendMessage(ctx, sta, build) == 0) {
        StartTimer(ctx, sta);
    }
    return nullptr;
}

SmEvent* Waiting4Msg2(ApContext* ctx, SmMachine* m, SmEvent* e)
{
    KeyMgmtHsk* h = Hsk(m);
    ApStation* sta = h->owner;
    if (e->signal == SmSigTimeout) {
        return RetryOrFail(ctx, m, 2, 15, ApHskBuildMsg1);
    }
    if (e->signal == kEvEapolKey) {
        const KeyEvent* k = static_cast<const KeyEvent*>(e->data);
        const uint8_t* eapol = k->eapol;
        // Message 2 carries the station's nonce and its security element.
        uint16_t info = GetBe16(eapol + kEapolKeyInfo);
        // Messages without these bits cannot be message 2 and are ignored, so the wait and its
        // timer go on.
        if ((info & kKeyInfoMic) == 0 || (info & kKeyInfoPairwise) == 0) {
            return nullptr;
        }
        uint8_t ptk[64];
        // The result is split as bytes 0-15 KCK, 16-31 KEK and 32-63 the traffic keys. The
        // station's nonce comes from a packet not yet verified, so nothing else is stored until
        // the MIC has been checked.
        ApDerivePtk(ctx->bss.ownMac, sta->address, sta->keys.anonce, eapol + kEapolNonce, ptk, sta->config->group.pmk);
        uint8_t kck[16];
        std::memcpy(kck, sta->keys.kck, 16);
        // MicValid reads the KCK from the station, so the candidate is put in place for the check
        // and the earlier one restored if it fails. A wrong passphrase ends up here, since it
        // yields a different KCK.
        std::memcpy(sta->keys.kck, ptk, 16);
        if (!MicValid(sta, eapol, k->length)) {
            std::memcpy(sta->keys.kck, kck, 16);
            ApSecureZero(ptk, sizeof(ptk));
            return nullptr;
        }
        std::memcpy(sta->keys.kek, ptk + 16, 16);
        // Traffic keys wait here until message 4; the keys in use are not changed yet.
        std::memcpy(sta->keys.pending, ptk + 32, 32);
        std::memcpy(sta->keys.snonce, eapol + kEapolNonce, 32);
        ApSecureZero(ptk, sizeof(ptk));
        size_t dataLength = GetBe16(eapol + kEapolDataLength);
        size_t need = sta->keys.savedElementLength;
        // The element must repeat the one saved for this station, so that a change of the security
        // choice between association and handshake is noticed. Bytes beyond the saved length are
        // not compared.
        if (dataLength < need || kEapolData + dataLength > k->length ||
            std::memcmp(eapol + kEapolData, sta->keys.savedElement, need) != 0) {
            Failure(ctx, sta, 17);
            return SmTransition(ctx, m, &h->hskEnd);
        }
        NewReplayCounter(sta);
        // If message 3 cannot be built the machine stays here with the timer from message 1 still
        // running, and its expiry sends message 1 again.
        if (SendMessage(ctx, sta, ApHskBuildMsg3) != 0) {
            return nullptr;
        }
        h->retries = 0;
        StartTimer(ctx, sta);
        return SmTransition(ctx, m, &h->waiting4Msg4);
    }
    return e->signal == SmSigEntry || e->signal == SmSigExit || e->signal == SmSigInit ? nullptr : e;
}

void InstallPairwise(ApStation* sta)
{
    ApPairwiseKeys& k = sta->keys;
    // The 32 pending bytes are the 16-byte temporal key, then the MIC key for sending and the one
    // for receiving, 8 bytes each, seen from the access point.
    std::memcpy(k.tk, k.pending, 16);
    std::memcpy(k.txMic, k.pending + 16, 8);
    std::memcpy(k.rxMic, k.pending + 24, 8);
    ApSecureZero(k.pending, sizeof(k.pending));
    // A new key starts its own packet numbering; the first frame goes with the number 1 setting.
    ApPnFromNumber(&k.txPn, 1);
    // No frame has been accepted yet: the first packet number counts.
    std::memset(k.rxReplay, 0, sizeof(k.rxReplay));
    std::memset(k.rxReplaySeen, 0, sizeof(k.rxReplaySeen));
    // The schedule is derived from tk and must be rebuilt whenever tk changes.
    AesSetEncryptKey(k.tk, &k.tkSchedule);
    k.portOpen = 1;
}

SmEvent* Waiting4Msg4(ApContext* ctx, SmMachine* m, SmEvent* e)
{
    KeyMgmtHsk* h = Hsk(m);
    ApStation* sta = h->owner;
    if (e->signal == SmSigTimeout) {
        return RetryOrFail(ctx, m, 2, 15, ApHskBuildMsg3);
    }
    if (e->signal == kEvEapolKey) {
        if (!SignedKeyMessage(sta, e, true)) {
            return nullptr;
        }
        // Message 4 confirms that the station has message 3, so the pending keys take effect now
        // and not earlier.
        InstallPairwise(sta);
        NewReplayCounter(sta);
        // Sent to RSN stations as well, although message 3 already gave them the group key; the
        // handshake ends for both kinds with the group answer.
        if (SendMessage(ctx, sta, ApHskBuildGroupMsg1) != 0) {
            return nullptr;
        }
        h->retries = 0;
        StartTimer(ctx, sta);
        return SmTransition(ctx, m, &h->waiting4GrpMsg2);
    }
    return e->signal == SmSigEntry || e->signal == SmSigExit || e->signal == SmSigInit ? nullptr : e;
}

SmEvent* Waiting4GrpMsg2(ApContext* ctx, SmMachine* m, SmEvent* e)
{
    KeyMgmtHsk* h = Hsk(m);
    ApStation* sta = h->owner;
    if (e->signal == SmSigTimeout) {
        // Five retries, so six transmissions, before the station is dropped.
        return RetryOrFail(ctx, m, 5, 16, ApHskBuildGroupMsg1);
    }
    if (e->signal == kEvEapolKey) {
        if (!SignedKeyMessage(sta, e, false)) {
            return nullptr;
        }
        // hskEnd waits for no answer; a timer left running would deliver a timeout there.
        ApTimerStop(ctx, &sta->hskTimer);
        // Done after the first completed group handshake of a station; later group rekeys pass
        // through this state too and find the mark set. Three copies go out, as group frames are
        // not acknowledged, with 1 for a single associated station and 2 otherwise.
        if (sta->vendorAnnounced == 0 && ctx->vendorLinkMode != 1) {
            static const uint8_t kAll[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            for (int i = 0; i < 3; ++i) {
                ApSendVendorModeFrame(ctx, kAll, ctx->associatedCount == 1 ? 1 : 2);
            }
        }
        sta->vendorAnnounced = 1;
        return SmTransition(ctx, m, &h->hskEnd);
    }
    return e->signal == SmSigEntry || e->signal == SmSigExit || e->signal == SmSigInit ? nullptr : e;
}

SmEvent* HskEndState(ApContext* ctx, SmMachine* m, SmEvent* e)
{
    KeyMgmtHsk* h = Hsk(m);
    ApStation* sta = h->owner;
    if (e->signal == kEvRekey) {
        // This state is reached after a failure as well as after success, so the open port shows
        // that pairwise keys exist to protect the group message.
        if (sta->keys.portOpen == 0) {
            return nullptr;
        }
        NewReplayCounter(sta);
        if (SendMessage(ctx, sta, ApHskBuildGroupMsg1) != 0) {
            return nullptr;
        }
        h->retries = 0;
        StartTimer(ctx, sta);
        return SmTransition(ctx, m, &h->waiting4GrpMsg2);
    }
    return e->signal == SmSigEntry || e->signal == SmSigExit || e->signal == SmSigInit ? nullptr : e;
}

bool Printable(const uint8_t* p, size_t n)
{
    // Accepts ASCII 32 to 126, the range a WPA passphrase may use; an empty input counts as
    // printable.
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < 32 || p[i] > 126) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- EAPOL-Key pieces ----

void ApEapolSetHeader(uint8_t* eapol, uint16_t bodyLength, uint8_t version)
{
    eapol[0] = version;
    // Packet type 3 is EAPOL-Key, the same value ApHskReceiveEapolKey insists on.
    eapol[1] = 3;
    PutBe16(eapol + 2, bodyLength);
}

void ApEapolKeyMic(ApContext*, const uint8_t* eapol, size_t length, const uint8_t* key, size_t keyLength,
                   uint8_t out[16], uint8_t version)
{
    // Room for a SHA-1 digest of 20 bytes; the MIC field takes the first 16. An MD5 digest fits it
    // exactly.
    uint8_t digest[20];
    if (version == 1) {
        HmacMd5(eapol, static_cast<uint32_t>(length), key, static_cast<uint32_t>(keyLength), digest);
    } else if (version == 2) {
        HmacSha1(eapol, static_cast<uint32_t>(length), key, static_cast<uint32_t>(keyLength), digest);
    } else {
        return;
    }
    std::memcpy(out, digest, 16);
    ApSecureZero(digest, sizeof(digest));
}

void ApRc4KeyData(const uint8_t kek[16], const uint8_t iv[16], uint8_t* data, size_t length)
{
    uint8_t key[32];
    // The IV comes before the KEK. The station builds its RC4 key in the same order, so swapping
    // them would make the key data unreadable to it.
    std::memcpy(key, iv, 16);
    std::memcpy(key + 16, kek, 16);
    Rc4State rc4;
    Rc4Init(key, 32, &rc4);
    uint8_t discard[256];
    std::memset(discard, 0, sizeof(discard));
    // Running the cipher over 256 spare bytes discards the start of the key stream, as the
    // EAPOL-Key format requires; the data begins at stream byte 256.
    Rc4Crypt(discard, sizeof(discard), &rc4);
    Rc4Crypt(data, static_cast<uint32_t>(length), &rc4);
    ApSecureZero(&rc4, sizeof(rc4));
    ApSecureZero(key, sizeof(key));
}

// ---- timers ----

void ApOnHskTimer(ApContext* ctx, void* argument)
{
    auto* sta = static_cast<ApStation*>(argument);
    // The entry may have changed since the timer was started, so an expiry counts only for an
    // associated station whose machine has been built.
    if (sta != nullptr && sta->inUse != 0 && sta->state == ApStaAssociated && sta->hskBuilt != 0) {
        ApStationDispatch(ctx, sta, &sta->hsk.sm, SmSigTimeout, nullptr);
    }
}

void ApOnGroupRekeyTimer(ApContext* ctx, void* argument)
{
    auto* cfg = static_cast<ApBssConfig*>(argument);
    ApGroupKeys& g = cfg->group;
    // The stations hold the key in use: it stays in force until each has the
    // new one (or has left).
    std::memcpy(g.previousGtk, g.gtk, sizeof(g.gtk));
    // The old key, schedule, index and packet number have to be saved as a set before
    // ApGroupKeyExpand overwrites the current ones.
    g.previousSchedule = g.gtkSchedule;
    g.previousKeyIndex = g.keyIndex;
    g.previousTxPn = g.txPn;
    g.previousInForce = 1;
    // Alternates between 1 and 3, so a station can hold the old and the new key side by side
    // during the change.
    cfg->group.keyIndex = cfg->group.keyIndex == 1 ? 3 : 1;
    ApPnFromNumber(&cfg->group.txPn, 1);
    // While this is 0, ApTkipCountermeasure ignores reports, so it stays clear until the new key
    // is complete and has been announced.
    cfg->group.ready = 0;
    ApGroupKeyExpand(ctx, cfg);
    ApRekeyAllStations(ctx);
    cfg->group.ready = 1;
    // With no station waiting for the new key, as when none is associated, the old one is dropped
    // at once.
    ApGroupKeyCheckDone(ctx, cfg);
}

// Hands out pointers into the configuration, including the packet number that goes with the chosen
// key, so a sender advances the right counter. They must not be kept across ApGroupKeyCheckDone,
// which wipes the previous key.
ApGroupTxKey ApGroupTransmitKey(ApBssConfig* cfg)
{
    ApGroupKeys& g = cfg->group;
    if (g.previousInForce != 0) {
        return {g.previousGtk, &g.previousSchedule, g.previousKeyIndex, &g.previousTxPn};
    }
    return {g.gtk, &g.gtkSchedule, g.keyIndex, &g.txPn};
}

void ApGroupKeyCheckDone(ApContext* ctx, ApBssConfig* cfg)
{
    ApGroupKeys& g = cfg->group;
    if (g.previousInForce == 0) {
        return;
    }
    ApStationTable* t = &ctx->stations;
    // One station of this configuration still waiting for its group answer is enough to keep the
    // old key. Stations of other configurations are skipped, and an absent table counts as nobody
    // waiting.
    for (uint16_t i = 0; t->entries != nullptr && i < t->capacity; ++i) {
        ApStation& s = t->entries[i].sta;
        if (s.inUse != 0 && s.config == cfg && s.state == ApStaAssociated && s.hskBuilt != 0 &&
            s.hsk.sm.current == &s.hsk.waiting4GrpMsg2) {
            return;
        }
    }
    g.previousInForce = 0;
    ApSecureZero(g.previousGtk, sizeof(g.previousGtk));
    ApSecureZero(&g.previousSchedule, sizeof(g.previousSchedule));
}

void ApOnCountermeasureTimer(ApContext*, void* argument)
{
    auto* cfg = static_cast<ApBssConfig*>(argument);
    // State 1 expires when no second report followed the first within the period; state 2 expires
    // when the blocking period is over.
    if (cfg->group.cmState == 1) {
        cfg->group.cmState = 0;
    } else if (cfg->group.cmState == 2) {
        cfg->group.blocking = 0;
        cfg->group.cmState = 0;
    }
}

// ---- keys ----

void ApDerivePtk(const uint8_t* a, const uint8_t* b, const uint8_t* nonceA, const uint8_t* nonceB, uint8_t out[64],
                 const uint8_t pmk[32])
{
    // 6 + 6 + 32 + 32 bytes: both addresses, then both nonces, each pair with the smaller first.
    // Both sides thus hash the same bytes, whichever of them is a or b.
    uint8_t data[76];
    bool aFirst = std::memcmp(a, b, 6) < 0;
    std::memcpy(data, aFirst ? a : b, 6);
    std::memcpy(data + 6, aFirst ? b : a, 6);
    bool nFirst = std::memcmp(nonceA, nonceB, 32) < 0;
    std::memcpy(data + 12, nFirst ? nonceA : nonceB, 32);
    std::memcpy(data + 44, nFirst ? nonceB : nonceA, 32);
    static const char kLabel[] = "Pairwise key expansion";
    uint8_t ptk[PrfOutputRoom(64)];
    Prf80211i(pmk, 32, reinterpret_cast<const uint8_t*>(kLabel), sizeof(kLabel) - 1, data, sizeof(data), ptk, 64);
    std::memcpy(out, ptk, 64);
    ApSecureZero(ptk, sizeof(ptk));
    ApSecureZero(data, sizeof(data));
}

void ApDerivePmk(ApContext*, ApBssConfig* cfg)
{
    ApGroupKeys& g = cfg->group;
    // Cleared first, so a key of unusable length or a failed derivation leaves the configuration
    // invalid and ApHskPostEvent starts no handshake with it.
    g.pmkValid = 0;
    ApSecureZero(g.pmk, sizeof(g.pmk));
    size_t n = cfg->pskLength;
    // A 32-byte value could be a raw key or a passphrase. It is raw when marked so or when some
    // byte is not printable; 32 printable bytes without the mark go through the passphrase branch.
    if (n == 32 && (cfg->pskRaw != 0 || !Printable(cfg->psk, n))) {
        std::memcpy(g.pmk, cfg->psk, 32);   // a raw key
        g.pmkValid = 1;
        return;
    }
    if (n >= 8 && n <= 63 && Printable(cfg->psk, n)) {
        // One byte more than the longest passphrase, so the text stays zero-terminated.
        char passphrase[64] = {};
        std::memcpy(passphrase, cfg->psk, n);
        uint8_t out[PSK_OUTPUT_LENGTH];
        if (Pbkdf2Psk(passphrase, cfg->ssid, cfg->ssidLength, out) != 0) {
            std::memcpy(g.pmk, out, 32);
            g.pmkValid = 1;
        }
        ApSecureZero(out, sizeof(out));
        ApSecureZero(passphrase, sizeof(passphrase));
    }
}

void ApGroupKeyExpand(ApContext* ctx, ApBssConfig* cfg)
{
    // Replaces nonce, master key, group key and schedule, but leaves the key index and packet
    // number to the callers, which set them just before the call.
    ApGroupKeys& g = cfg->group;
    Draw(ctx, g.gnonce);
    Draw(ctx, g.gmk);
    uint8_t data[38];
    std::memcpy(data, ctx->bss.ownMac, 6);
    std::memcpy(data + 6, g.gnonce, 32);
    static const char kLabel[] = "Group key expansion";
    uint8_t gtk[PrfOutputRoom(32)];
    // 32 bytes are derived whatever the cipher; GroupKeyLength decides how many are handed to the
    // stations.
    Prf80211i(g.gmk, 32, reinterpret_cast<const uint8_t*>(kLabel), sizeof(kLabel) - 1, data, sizeof(data), gtk, 32);
    std::memcpy(g.gtk, gtk, 32);
    ApSecureZero(gtk, sizeof(gtk));
    AesSetEncryptKey(g.gtk, &g.gtkSchedule);
}

void ApInitGroupKeys(ApContext* ctx)
{
    for (size_t i = 0; i < 3; ++i) {
        ApBssConfig* cfg = &ctx->configs[i];
        ApGroupKeys& g = cfg->group;
        // A configuration may have lost its security since the last call, so its rekey timer is
        // stopped before it is skipped.
        if (cfg->active == 0 || cfg->rsn == 0) {
            ApTimerStop(ctx, &g.rekeyTimer);
            continue;
        }
        CryptoBuildWpaIe(g.wpaIe, cfg->rsn);
        CryptoBuildRsnIe(g.rsnIe, cfg->rsn);
        ApDerivePmk(ctx, cfg);
        ApPnFromNumber(&g.txPn, 1);
        g.keyIndex = 1;
        ApGroupKeyExpand(ctx, cfg);
        // The periodic update covers the first two configurations; the third keeps the key made
        // here until the next call.
        if (i < 2) {
            if (cfg->groupKeyInterval != 0) {
                // Ticks of 100 ms in 16 bits: longer intervals are clamped
                // instead of wrapping into a rekey every few ticks.
                uint32_t ticks = cfg->groupKeyInterval * 10u;
                // 6553 seconds give 65530 ticks and still fit, while 6554 would give 65540. The
                // second test also catches an interval so large that the product wrapped around in
                // 32 bits.
                if (ticks > 0xFFFF || cfg->groupKeyInterval > 6553) {
                    ticks = 0xFFFF;
                }
                // Stopped first, because an earlier call may have left it running with another
                // interval.
                ApTimerStop(ctx, &g.rekeyTimer);
                ApTimerStartPeriodic(ctx, &g.rekeyTimer, 1, ApOnGroupRekeyTimer, cfg, static_cast<uint16_t>(ticks));
            } else {
                ApTimerStop(ctx, &g.rekeyTimer);
            }
        }
        g.blocking = 0;
        g.ready = 1;
        g.cmState = 0;
        // The key made above is the sole valid one now, so a changeover that was under way is
        // dropped along with its key.
        g.previousInForce = 0;
        ApSecureZero(g.previousGtk, sizeof(g.previousGtk));
        ApSecureZero(&g.previousSchedule, sizeof(g.previousSchedule));
    }
    AesInitTables();
}

void ApTkipCountermeasure(ApContext* ctx, ApBssConfig* cfg)
{
    ApGroupKeys& g = cfg->group;
    if (g.ready == 0) {
        return;
    }
    if (g.cmState == 0) {
        ApTimerStop(ctx, &g.cmTimer);
        // 600 ticks are 60 seconds. The first report just opens this window; a second one inside
        // it triggers the countermeasures.
        ApTimerStart(ctx, &g.cmTimer, 1, ApOnCountermeasureTimer, cfg, 600);
        g.cmState = 1;
    } else if (g.cmState == 1) {
        // Blocking is set before the stations are disconnected, so it is already in force when
        // they try to return. The timer restarts for a full period, and further reports in state 2
        // change nothing.
        g.blocking = 1;
        g.cmState = 2;
        ApDisconnectAll(ctx, 0);
        ApTimerStop(ctx, &g.cmTimer);
        ApTimerStart(ctx, &g.cmTimer, 1, ApOnCountermeasureTimer, cfg, 600);
    }
}

// ---- the machine ----

void ApCreateKeyMgmtHsk(ApContext* ctx, ApStation* sta)
{
    KeyMgmtHsk* h = &sta->hsk;
    SmInitMachine(&h->sm, "KeyMgmtHsk", TopHandler);
    // The second argument names the state for the machine and the third is its parent: keyMgmtHsk
    // lies under top, and the five handshake states lie under keyMgmtHsk.
    SmInitState(&h->keyMgmtHsk, "KeyMgmtHsk", &h->sm.top, KeyMgmtHskState);
    SmInitState(&h->hskStart, "hsk_start", &h->keyMgmtHsk, HskStartState);
    SmInitState(&h->waiting4Msg2, "waiting_4_msg_2", &h->keyMgmtHsk, Waiting4Msg2);
    SmInitState(&h->waiting4Msg4, "waiting_4_msg_4", &h->keyMgmtHsk, Waiting4Msg4);
    SmInitState(&h->waiting4GrpMsg2, "waiting_4_grpmsg_2", &h->keyMgmtHsk, Waiting4GrpMsg2);
    SmInitState(&h->hskEnd, "hsk_end", &h->keyMgmtHsk, HskEndState);
    h->owner = sta;
    h->retries = 0;
    sta->hskBuilt = 1;
    // Comes last, because starting runs the initial transitions through these states down to
    // hskStart, and the handlers find the station through owner.
    SmStart(ctx, &h->sm);
}

void ApHskStart(ApContext* ctx, const uint8_t* address)
{
    ApHskPostEvent(ctx, address, kEvAssociated);
}

// Delivers events without data, so kEvEapolKey must not be sent this way: its handlers read the
// packet through the data pointer. Without a valid PMK nothing is delivered.
void ApHskPostEvent(ApContext* ctx, const uint8_t* address, int32_t event)
{
    ApStation* sta = ApStationFind(ctx, address, ApFindPlain);
    if (sta == nullptr || sta->state != ApStaAssociated || sta->hskBuilt == 0 || sta->config == nullptr ||
        sta->config->group.pmkValid == 0) {
        return;
    }
    ApStationDispatch(ctx, sta, &sta->hsk.sm, event, nullptr);
}

void ApHskReceiveEapolKey(ApContext* ctx, const uint8_t* eapol, size_t length, const uint8_t* address)
{
    if (length < 4 || eapol[1] != 3) {
        return;
    }
    // The declared body must lie inside what arrived; padding after it is
    // not part of the MIC.
    size_t declared = static_cast<size_t>(GetBe16(eapol + 2)) + 4;
    // Checked before any field past the header is read, as the offsets used below reach up to byte
    // 98.
    if (declared > length || declared < kEapolData) {
        return;
    }
    // From here on length is the declared size, so a 99-byte packet padded by the link is checked
    // over its 99 bytes.
    length = declared;
    if (kEapolData + GetBe16(eapol + kEapolDataLength) > length) {
        return;
    }
    ApStation* sta = ApStationFind(ctx, address, ApFindPlain);
    if (sta == nullptr || sta->state != ApStaAssociated || sta->hskBuilt == 0) {
        return;
    }
    if (eapol[kEapolDescType] != sta->keys.descriptorType) {
        return;
    }
    uint16_t info = GetBe16(eapol + kEapolKeyInfo);
    uint64_t replay = GetBe64(eapol + kEapolReplay);
    if ((info & kKeyInfoError) != 0 && (info & kKeyInfoRequest) != 0) {
        // A Michael failure report counts only when it is genuine and new.
        if (sta->keys.portOpen != 0 && replay > sta->keys.requestReplay && MicValid(sta, eapol, length)) {
            sta->keys.requestReplay = replay;
            ApTkipCountermeasure(ctx, sta->config);
        }
        return;
    }
    // Other requests, such as one for a new handshake, are not served.
    if ((info & kKeyInfoRequest) != 0) {
        return;
    }
    // Answers carry the counter of the message they answer.
    if (replay != sta->keys.replayCounter) {
        return;
    }
    KeyEvent k{eapol, length};
    ApStationDispatch(ctx, sta, &sta->hsk.sm, kEvEapolKey, &k);
}

void ApRekeyAllStations(ApContext* ctx)
{
    ApStationTable* t = &ctx->stations;
    if (t->entries == nullptr) {
        return;
    }
    for (uint16_t i = 0; i < t->capacity; ++i) {
        ApStation& s = t->entries[i].sta;
        // WDS links are passed over. The configuration is not looked at, so stations of each one
        // get the event and are sent the current key of their own configuration.
        if (s.inUse != 0 && s.state == ApStaAssociated && s.wdsLink == 0) {
            uint8_t address[6];
            // The event finds the station again by address, so it is given a copy that does not
            // depend on the entry. A station in mid-handshake is not in hskEnd and takes no action
            // on it.
            std::memcpy(address, s.address, 6);
            ApHskPostEvent(ctx, address, kEvRekey);
        }
    }
}

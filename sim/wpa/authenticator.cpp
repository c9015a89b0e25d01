/*
 * Plays the access point in the WPA and RSN key handshakes. Start sends message 1, and OnEapol
 * checks the station's frames against the current step and the last replay counter, answers
 * message 2 with message 3 and hands out the keys after message 4. RSN carries the group key
 * inside message 3, while WPA sends it afterwards through SendGroup1, which Rekey also uses for a
 * new key. A refused frame changes only the refusal count and reason.
 */
#include "authenticator.h"

#include <algorithm>
#include <utility>

namespace zvwpa {

Authenticator::Authenticator(AuthenticatorConfig config)
    : config_(std::move(config)), pairwiseTkip_(config_.pairwiseTkip)
{
    // A key of exactly 32 bytes is used as it is; with any other length, including none, it is
    // derived from passphrase and SSID.
    pmk_ = config_.pmk.size() == 32 ? config_.pmk : PskFromPassphrase(config_.passphrase, config_.ssid);
    gtk_.index = 2; // the first NewGtk moves it to 1
    NewGtk();
}

// Alternates between index 1 and 2, so the new key does not overwrite the one in use. The counter
// makes each key differ, while the same seed and call order give the same keys again.
void Authenticator::NewGtk()
{
    gtk_.index = gtk_.index == 1 ? 2 : 1;
    gtk_.key = SeededBytes(config_.seed + "/gtk", counter_++, config_.groupTkip ? 32 : 16);
    gtk_.rsc = 0;
}

void Authenticator::Refuse(const char* why)
{
    ++refused_;
    lastRefusal_ = why;
}

void Authenticator::Emit(Bytes eapol)
{
    last_ = std::move(eapol);
    if (send) send(last_);
}

void Authenticator::Start()
{
    pairwiseDone_ = false;
    anonce_ = SeededBytes(config_.seed + "/anonce", counter_++, 32);
    EapolKey m1;
    m1.descriptor = config_.rsn ? kDescriptorRsn : kDescriptorWpa;
    m1.info = static_cast<uint16_t>(Version() | kInfoPairwise | kInfoAck);
    m1.keyLength = pairwiseTkip_ ? 32 : 16;
    m1.replay = ++replay_;
    m1.nonce = anonce_;
    // The step is set before sending, so that an answer arriving from inside send already meets
    // the right state.
    step_ = Step::SentM1;
    Emit(BuildEapolKey(m1));
}

void Authenticator::Resend()
{
    if (last_.empty() || step_ == Step::Done || step_ == Step::Idle) return;
    // A resent message carries a new replay counter (and a new MIC).
    WriteBe64(&last_[kOffReplay], ++replay_);
    // The MIC covers the replay counter, so it is redone after the change. Message 1 has none, and
    // no pairwise key exists yet to make one.
    if (step_ != Step::SentM1) SignEapolKey(last_, ptk_.kck);
    if (send) send(last_);
}

void Authenticator::OnEapol(const Bytes& eapol)
{
    const std::optional<EapolKey> k = ParseEapolKey(eapol);
    if (!k) return Refuse("not a whole EAPOL-Key frame");
    if (k->descriptor != (config_.rsn ? kDescriptorRsn : kDescriptorWpa)) return Refuse("wrong key descriptor");
    if (!(k->info & kInfoMic)) return Refuse("station frame without MIC");
    // Handled ahead of the replay check because a request is started by the station and answers no
    // message. It needs the pairwise key for its MIC, hence the refusal before message 2 has been
    // accepted.
    if (k->info & kInfoRequest) {
        if (step_ == Step::Idle || step_ == Step::SentM1 || !VerifyEapolKey(eapol, ptk_.kck))
            return Refuse("request MIC mismatch");
        if (k->info & kInfoError) ++micFailures_;
        return;
    }
    // Only the newest counter counts: after a Resend, an answer to the earlier copy is refused.
    if (k->replay != replay_) return Refuse("replay counter of another message");
    if (step_ == Step::SentM1 && (k->info & kInfoPairwise)) {
        // Kept local until MIC and element have passed, so a refused message 2 leaves ptk_ as it
        // was.
        const Ptk ptk = DerivePtk(pmk_, config_.own, config_.station, anonce_, k->nonce, pairwiseTkip_);
        if (!VerifyEapolKey(eapol, ptk.kck)) return Refuse("message 2 MIC mismatch");
        if (!config_.stationElement.empty() && k->data != config_.stationElement)
            return Refuse("message 2 element differs from the association request");
        ptk_ = ptk;
        EapolKey m3;
        m3.descriptor = config_.rsn ? kDescriptorRsn : kDescriptorWpa;
        m3.info = static_cast<uint16_t>(Version() | kInfoPairwise | kInfoInstall | kInfoAck | kInfoMic |
                                        (config_.rsn ? kInfoSecure | kInfoEncrypted : 0));
        m3.keyLength = pairwiseTkip_ ? 32 : 16;
        m3.replay = ++replay_;
        m3.nonce = anonce_;
        Bytes data = config_.ownElement;
        if (config_.rsn) {
            for (int i = 0; i < 6; ++i) m3.rsc[i] = static_cast<uint8_t>(gtk_.rsc >> (8 * i));
            const Bytes kde = BuildGtkKde({gtk_.index, gtk_.key});
            data.insert(data.end(), kde.begin(), kde.end());
            // Version 1 encrypts the key data with RC4 under a fresh IV; otherwise AES key wrap is
            // used, which works on whole 8-byte blocks and so needs the padding.
            if (Version() == 1) {
                m3.keyIv = SeededBytes(config_.seed + "/keyiv", counter_++, 16);
                data = Rc4KeyData(m3.keyIv, ptk_.kek, data);
            } else {
                data = AesWrap(ptk_.kek, PadKeyData(data));
            }
        }
        m3.data = data;
        Bytes frame = BuildEapolKey(m3);
        // Signed last, since the MIC covers the finished frame with its encrypted data.
        SignEapolKey(frame, ptk_.kck);
        step_ = Step::SentM3;
        return Emit(frame);
    }
    if (step_ == Step::SentM3 && (k->info & kInfoPairwise)) {
        if (!VerifyEapolKey(eapol, ptk_.kck)) return Refuse("message 4 MIC mismatch");
        pairwiseDone_ = true;
        step_ = Step::Done;
        if (onPairwise) onPairwise({0, ptk_.tk, 0});
        if (config_.rsn) {
            // With RSN the station received the group key in message 3, so message 4 confirms both
            // keys.
            if (onGroup) onGroup(gtk_);
        } else {
            SendGroup1();
        }
        return;
    }
    if (step_ == Step::SentG1 && !(k->info & kInfoPairwise)) {
        if (!VerifyEapolKey(eapol, ptk_.kck)) return Refuse("group message 2 MIC mismatch");
        step_ = Step::Done;
        ++groupDone_;
        if (onGroup) onGroup(gtk_);
        return;
    }
    Refuse("message out of order");
}

void Authenticator::SendGroup1()
{
    EapolKey g1;
    g1.descriptor = config_.rsn ? kDescriptorRsn : kDescriptorWpa;
    // WPA has no key data element to name the index, so it goes into bits 4 and 5 of the info
    // field: index 2 gives 0x20.
    g1.info = static_cast<uint16_t>(Version() | kInfoAck | kInfoMic | kInfoSecure |
                                    (config_.rsn ? kInfoEncrypted : (gtk_.index & 3) << 4));
    g1.keyLength = config_.rsn ? 0 : static_cast<uint16_t>(gtk_.key.size());
    g1.replay = ++replay_;
    for (int i = 0; i < 6; ++i) g1.rsc[i] = static_cast<uint8_t>(gtk_.rsc >> (8 * i));
    Bytes data = config_.rsn ? BuildGtkKde({gtk_.index, gtk_.key}) : gtk_.key;
    if (Version() == 1) {
        g1.keyIv = SeededBytes(config_.seed + "/keyiv", counter_++, 16);
        g1.data = Rc4KeyData(g1.keyIv, ptk_.kek, data);
    } else {
        g1.data = AesWrap(ptk_.kek, PadKeyData(data));
    }
    Bytes frame = BuildEapolKey(g1);
    SignEapolKey(frame, ptk_.kck);
    step_ = Step::SentG1;
    Emit(frame);
}

void Authenticator::Rekey()
{
    // Until message 4 has arrived, the station has not confirmed the pairwise key that protects
    // the group message. The new group key reaches onGroup only once the station has answered.
    if (!pairwiseDone_) return;
    NewGtk();
    SendGroup1();
}

} // namespace zvwpa

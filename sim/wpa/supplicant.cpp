/*
 * Answers the access point's handshake messages and hands out the keys they agree on. OnFrame
 * filters each frame and passes it to one of three handlers: message 1 derives the PTK, message 3
 * proves the other side knows it and stages the keys, and a group message brings a new group key.
 * The owner must call OnSendComplete after a send, because keys staged by message 3 are installed
 * only there. A refusal is counted with its reason and sends no answer.
 */
#include "supplicant.h"

#include <algorithm>
#include <utility>

namespace zvwpa {

// pairwiseTkip_ reads config_ and not the moved-from parameter, which works because config_ is
// declared, and so initialised, first.
Supplicant::Supplicant(SupplicantConfig config) : config_(std::move(config)), pairwiseTkip_(config_.pairwiseTkip)
{
    // A PMK of any length but 32 is passed over in favour of the passphrase.
    pmk_ = config_.pmk.size() == 32 ? config_.pmk : PskFromPassphrase(config_.passphrase, config_.ssid);
}

void Supplicant::Reset()
{
    // Clearing replaySeen_ is enough to disarm lastReplay_, so the next association may start its
    // counter anywhere.
    ptkValid_ = replaySeen_ = pairwiseDone_ = installPending_ = false;
    pendingGroup_.reset();
    anonce_.clear();
}

void Supplicant::Refuse(const char* why)
{
    ++refused_;
    lastRefusal_ = why;
}

void Supplicant::Send(EapolKey k, bool sign)
{
    k.version = config_.eapolVersion;
    k.descriptor = config_.rsn ? kDescriptorRsn : kDescriptorWpa;
    Bytes eapol = BuildEapolKey(k);
    // Signing comes after the build, since the MIC covers the version and descriptor filled in
    // above.
    if (sign) SignEapolKey(eapol, ptk_.kck);
    if (send) send(EthernetFrame(config_.authenticator, config_.own, eapol));
}

void Supplicant::OnFrame(const Bytes& frame)
{
    Mac source{};
    const std::optional<Bytes> eapol = EapolOfEthernet(frame, &source);
    if (!eapol) return Refuse("not an EAPOL frame");
    if (source != config_.authenticator) return Refuse("EAPOL frame from another sender");
    const std::optional<EapolKey> k = ParseEapolKey(*eapol);
    if (!k) return Refuse("not a whole EAPOL-Key frame");
    if (k->descriptor != (config_.rsn ? kDescriptorRsn : kDescriptorWpa)) return Refuse("wrong key descriptor");
    if (pmk_.size() != 32) return Refuse("no PMK");
    // Ack marks messages that expect an answer, which the authenticator sends; Request marks those
    // of a supplicant.
    if (!(k->info & kInfoAck) || (k->info & kInfoRequest)) return Refuse("not a message of the authenticator");
    // Replay counters only grow (message 1 may repeat its own value).
    if (replaySeen_ && k->replay <= lastReplay_ && !((k->info & kInfoPairwise) && !(k->info & kInfoMic)))
        return Refuse("replay counter did not grow");
    // The Pairwise bit without a MIC means message 1, with a MIC message 3, and no Pairwise bit
    // the group handshake.
    if (k->info & kInfoPairwise) {
        if (!(k->info & kInfoMic)) return OnMessage1(*k);
        return OnMessage3(*eapol, *k);
    }
    return OnGroupMessage1(*eapol, *k);
}

void Supplicant::OnMessage1(const EapolKey& k)
{
    // An equal counter passes, so a message 1 sent again is answered again.
    if (replaySeen_ && k.replay < lastReplay_) return Refuse("message 1 replayed");
    replaySeen_ = true;
    lastReplay_ = k.replay;
    // Descriptor version 1 forces TKIP whatever the configuration says; other versions leave the
    // choice to it.
    pairwiseTkip_ = (k.info & kInfoVersionMask) == 1 ? true : config_.pairwiseTkip;
    anonce_ = k.nonce;
    // An SNonce already 32 bytes long is kept, so a repeated message 1 with the same ANonce leads
    // to the same PTK, and a value from SetSnonce is used as it is.
    if (snonce_.size() != 32) snonce_ = SeededBytes(config_.seed + "/snonce", nonceCounter_++, 32);
    ptk_ = DerivePtk(pmk_, config_.authenticator, config_.own, anonce_, snonce_, pairwiseTkip_);
    ptkValid_ = true;
    EapolKey m2;
    // The version bits are echoed because SignEapolKey picks the MIC algorithm from them.
    m2.info = static_cast<uint16_t>((k.info & kInfoVersionMask) | kInfoPairwise | kInfoMic);
    m2.keyLength = k.keyLength;
    m2.replay = k.replay;
    m2.nonce = snonce_;
    m2.data = config_.ownElement;
    Send(m2, true);
}

void Supplicant::OnMessage3(const Bytes& raw, const EapolKey& k)
{
    if (!ptkValid_) return Refuse("message 3 before message 1");
    if (k.nonce != anonce_) return Refuse("ANonce of message 3 differs from message 1");
    if (!(k.info & kInfoInstall)) return Refuse("message 3 without Install");
    if (!VerifyEapolKey(raw, ptk_.kck)) return Refuse("message 3 MIC mismatch");
    // The counter moves only once the MIC has proved the sender; otherwise a forged frame with a
    // high counter would shut out the real ones.
    lastReplay_ = k.replay;
    Bytes data = k.data;
    if (k.info & kInfoEncrypted) {
        Bytes plain;
        if ((k.info & kInfoVersionMask) == 1) plain = Rc4KeyData(k.keyIv, ptk_.kek, data);
        else if (!AesUnwrap(ptk_.kek, data, &plain)) return Refuse("message 3 key data does not unwrap");
        data = plain;
    }
    // The element must open the key data; what follows it, such as the GTK KDE, is not compared.
    if (!config_.apElement.empty() &&
        (data.size() < config_.apElement.size() ||
         !std::equal(config_.apElement.begin(), config_.apElement.end(), data.begin())))
        return Refuse("message 3 carries another security element than the beacon");
    // A group key staged by an earlier message 3 must not survive into this one; for WPA nothing
    // takes its place.
    pendingGroup_.reset();
    if (config_.rsn) {
        const std::optional<GtkKde> gtk = FindGtkKde(data);
        if (!gtk) return Refuse("message 3 without a GTK");
        KeyInstall g;
        g.index = gtk->index;
        g.key = gtk->key;
        g.rsc = RscValue(k.rsc);
        g.hasRsc = true;
        g.bssid = config_.authenticator;
        pendingGroup_ = g;
    }
    EapolKey m4;
    m4.info = static_cast<uint16_t>((k.info & kInfoVersionMask) | kInfoPairwise | kInfoMic |
                                    (config_.rsn ? kInfoSecure : 0));
    m4.keyLength = k.keyLength;
    m4.replay = k.replay;
    pendingPairwise_ = KeyInstall{};
    pendingPairwise_.pairwise = true;
    pendingPairwise_.index = 0;
    pendingPairwise_.key = ptk_.tk;
    pendingPairwise_.bssid = config_.authenticator;
    // Set before Send, because the send callback may report completion before it returns, and
    // OnSendComplete would then find nothing to install.
    installPending_ = true;
    Send(m4, true);
}

void Supplicant::OnSendComplete()
{
    // Completions of other frames, such as message 2, end here.
    if (!installPending_) return;
    // Cleared before the callbacks run, so a second completion cannot install the same keys again.
    installPending_ = false;
    pairwiseDone_ = true;
    if (install) install(pendingPairwise_);
    if (pendingGroup_) {
        ++groupKeys_;
        if (install) install(*pendingGroup_);
        pendingGroup_.reset();
    }
}

void Supplicant::OnGroupMessage1(const Bytes& raw, const EapolKey& k)
{
    // A pending install is enough, as the group message may arrive before the completion of
    // message 4 is reported.
    if (!ptkValid_ || !(pairwiseDone_ || installPending_)) return Refuse("group message before the 4-way handshake");
    if (!(k.info & kInfoMic) || !VerifyEapolKey(raw, ptk_.kck)) return Refuse("group message 1 MIC mismatch");
    lastReplay_ = k.replay;
    KeyInstall g;
    g.rsc = RscValue(k.rsc);
    g.hasRsc = true;
    g.bssid = config_.authenticator;
    const int version = k.info & kInfoVersionMask;
    Bytes data;
    if (version == 1) data = Rc4KeyData(k.keyIv, ptk_.kek, k.data);
    else if (!AesUnwrap(ptk_.kek, k.data, &data)) return Refuse("group key data does not unwrap");
    if (config_.rsn) {
        const std::optional<GtkKde> gtk = FindGtkKde(data);
        if (!gtk) return Refuse("group message without a GTK");
        g.index = gtk->index;
        g.key = gtk->key;
    } else {
        // In WPA the decrypted data is the bare key, so the frame's key length says how much of it
        // to take.
        if (k.keyLength == 0 || k.keyLength > data.size()) return Refuse("group key length");
        // The index sits in bits 4 and 5: 0x0020 gives 2.
        g.index = static_cast<uint8_t>((k.info & kInfoIndexMask) >> 4);
        g.key.assign(data.begin(), data.begin() + k.keyLength);
    }
    EapolKey m2;
    m2.info = static_cast<uint16_t>(version | kInfoMic | kInfoSecure | (config_.rsn ? 0 : (k.info & kInfoIndexMask)));
    m2.replay = k.replay;
    Send(m2, true);
    ++groupKeys_;
    if (install) install(g);
}

void Supplicant::ReportMicFailure(bool pairwise)
{
    // Without a PTK there is no key to sign the report with.
    if (!ptkValid_) return;
    EapolKey r;
    r.info = static_cast<uint16_t>(KeyVersion() | kInfoMic | kInfoSecure | kInfoError | kInfoRequest |
                                   (pairwise ? kInfoPairwise : 0));
    // Requests count on their own from 1, apart from the authenticator's counter in lastReplay_.
    r.replay = ++requestReplay_;
    Send(r, true);
}

} // namespace zvwpa

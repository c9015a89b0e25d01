// The supplicant and the authenticator against recorded handshakes of real
// devices and against each other.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "authenticator.h"
#include "supplicant.h"
#include "tkipframe.h"

namespace zvwpa {
namespace {

// Two digits make one byte, so "0a1f" gives 0A 1F; an odd last digit is dropped and an empty
// string gives no bytes.
Bytes Hex(const std::string& hex)
{
    Bytes out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

// The text must hold at most 12 digits, since everything decoded is copied into the six bytes; a
// shorter one leaves zeros at the end.
Mac MacHex(const std::string& hex)
{
    Mac m{};
    const Bytes b = Hex(hex);
    std::copy(b.begin(), b.end(), m.begin());
    return m;
}

// Reads the file anew on each call and returns a copy of the entry. An unknown id throws, so a
// test with a mistyped id fails by name instead of running on empty data.
nlohmann::json Vector(const std::string& id, const char* fileName = "eapol_4way.json")
{
    std::ifstream in(std::string(ZV_TESTDATA) + "/tests/vectors/" + fileName);
    const nlohmann::json file = nlohmann::json::parse(in);
    for (const auto& v : file.at("vectors"))
        if (v.at("id") == id) return v;
    throw std::runtime_error("no vector " + id);
}

// A missing field or one that is not a string throws, which fails the test.
std::string S(const nlohmann::json& v, const char* field) { return v.at(field).get<std::string>(); }

// What a supplicant sent and installed.
struct Recorder {
    std::vector<Bytes> sent;
    std::vector<KeyInstall> installed;
    // The callbacks keep a pointer to this recorder, so it must stay in place for as long as the
    // supplicant may call them.
    void Attach(Supplicant& s)
    {
        s.send = [this](const Bytes& f) { sent.push_back(f); };
        s.install = [this](const KeyInstall& k) { installed.push_back(k); };
    }
};

// Only for frames known to carry EAPOL: the result is dereferenced unchecked.
Bytes EapolOf(const Bytes& ethernet) { return *EapolOfEthernet(ethernet); }

// The recorded WPA2 handshake: given message 1 and the recorded SNonce the
// supplicant writes message 2 byte for byte, accepts the real access point's
// message 3, writes its message 4 byte for byte and installs the recorded
// keys, the pairwise one only once message 4 has left.
TEST(SupplicantRecorded, Wpa2HandshakeOfARealAccessPoint)
{
    const auto v = Vector("aircrack-wpa2-eapol-cap");
    const Mac aa = MacHex(S(v, "aa_hex")), spa = MacHex(S(v, "spa_hex"));
    const Bytes m2 = Hex(S(v, "eapol_m2_hex"));
    SupplicantConfig c;
    c.passphrase = S(v, "passphrase_ascii");
    c.ssid = Hex(S(v, "ssid_hex"));
    c.own = spa;
    c.authenticator = aa;
    // Key data starts at byte 99 and runs to the end of the recorded frame.
    c.ownElement.assign(m2.begin() + kOffData, m2.end()); // the station's RSN element
    Supplicant s(c);
    Recorder r;
    r.Attach(s);
    // Must come before message 1: the SNonce goes into both message 2 and the PTK, so a generated
    // one would match neither recording.
    s.SetSnonce(Hex(S(v, "snonce_hex")));

    // The destination comes first, then the source, so this frame appears to come from the access
    // point.
    s.OnFrame(EthernetFrame(spa, aa, Hex(S(v, "eapol_m1_hex"))));
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(EapolOf(r.sent[0]), m2);
    EXPECT_EQ(s.CurrentPtk().tk, Hex(S(v, "tk_hex")));

    s.OnFrame(EthernetFrame(spa, aa, Hex(S(v, "eapol_m3_hex"))));
    ASSERT_EQ(r.sent.size(), 2u) << s.LastRefusal();
    EXPECT_EQ(EapolOf(r.sent[1]), Hex(S(v, "eapol_m4_hex")));
    // Nothing has reported the send as complete yet, so both keys are still staged.
    EXPECT_TRUE(r.installed.empty());
    s.OnSendComplete();
    // One pairwise key and the GTK that RSN carries in message 3, in that order.
    ASSERT_EQ(r.installed.size(), 2u);
    EXPECT_TRUE(r.installed[0].pairwise);
    EXPECT_EQ(r.installed[0].key, Hex(S(v, "tk_hex")));
    EXPECT_FALSE(r.installed[1].pairwise);
    EXPECT_EQ(r.installed[1].key.size(), 16u);
    // The RSC is little-endian in the frame, so this also checks the byte order of RscValue.
    EXPECT_EQ(r.installed[1].rsc, 0x37u);
    EXPECT_EQ(s.Refused(), 0u);
}

// The recorded WPA (TKIP, HMAC-MD5) handshake: message 2 byte for byte, the
// real message 3 accepted, and the real message 4's MIC matches the keys.
TEST(SupplicantRecorded, WpaHandshakeOfARealAccessPoint)
{
    const auto v = Vector("aircrack-wpa-cap-tkip");
    const Mac aa = MacHex(S(v, "aa_hex")), spa = MacHex(S(v, "spa_hex"));
    const Bytes m2 = Hex(S(v, "eapol_m2_hex"));
    SupplicantConfig c;
    c.passphrase = S(v, "passphrase_ascii");
    c.ssid = Hex(S(v, "ssid_hex"));
    c.own = spa;
    c.authenticator = aa;
    // Selects descriptor 254; with the RSN one the recorded message 1 would be refused at once.
    c.rsn = false;
    c.pairwiseTkip = true;
    c.ownElement.assign(m2.begin() + kOffData, m2.end());
    Supplicant s(c);
    Recorder r;
    r.Attach(s);
    s.SetSnonce(Hex(S(v, "snonce_hex")));
    s.OnFrame(EthernetFrame(spa, aa, Hex(S(v, "eapol_m1_hex"))));
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(EapolOf(r.sent[0]), m2);
    s.OnFrame(EthernetFrame(spa, aa, Hex(S(v, "eapol_m3_hex"))));
    ASSERT_EQ(r.sent.size(), 2u) << s.LastRefusal();
    // The recorded message 4 is checked only through its MIC: if it verifies, passphrase, nonces
    // and addresses led to the same KCK the real station had.
    EXPECT_TRUE(VerifyEapolKey(Hex(S(v, "eapol_m4_hex")), s.CurrentPtk().kck));
    EXPECT_TRUE(VerifyEapolKey(EapolOf(r.sent[1]), s.CurrentPtk().kck));
    s.OnSendComplete();
    ASSERT_EQ(r.installed.size(), 1u); // WPA: the group key comes in a handshake of its own
    // 16 bytes of temporal key and two MIC keys of 8.
    EXPECT_EQ(r.installed[0].key.size(), 32u);
}

// A supplicant and an authenticator wired back to back.
struct Pair {
    Supplicant supplicant;
    Authenticator authenticator;
    Recorder recorder;
    std::vector<AgreedKey> apPairwise, apGroup;
    // When false, the test itself must call OnSendComplete for the keys to be installed.
    bool completeSends = true;

    static SupplicantConfig SupConfig(bool rsn, bool tkip)
    {
        SupplicantConfig c;
        c.passphrase = "correct horse battery";
        c.ssid = {'Z', 'v', 'N', 'e', 't'};
        c.own = {0x02, 0, 0, 0, 0, 0x10};
        c.authenticator = {0x02, 0, 0, 0, 0, 0x01};
        c.rsn = rsn;
        c.pairwiseTkip = tkip;
        // The supplicant sends and compares these bytes without reading the cipher suites in them,
        // so one RSN element serves the CCMP and the TKIP flavour alike.
        c.ownElement = rsn ? Bytes{0x30, 0x14, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 2, 0, 0}
                           : Bytes{0xDD, 0x16, 0, 0x50, 0xF2, 1, 1, 0, 0, 0x50, 0xF2, 2, 1, 0, 0, 0x50, 0xF2, 2, 1, 0, 0, 0x50, 0xF2, 2};
        // The access point repeats its element in message 3, so using one element for both sides
        // lets that check pass.
        c.apElement = c.ownElement;
        return c;
    }
    static AuthenticatorConfig AuthConfig(bool rsn, bool tkip)
    {
        // Taken from the supplicant's settings, so that the passphrase, SSID, elements and crossed
        // addresses cannot drift apart.
        const SupplicantConfig s = SupConfig(rsn, tkip);
        AuthenticatorConfig c;
        c.passphrase = s.passphrase;
        c.ssid = s.ssid;
        c.own = s.authenticator;
        c.station = s.own;
        c.rsn = rsn;
        c.pairwiseTkip = tkip;
        c.groupTkip = tkip;
        c.ownElement = s.ownElement;
        c.stationElement = s.ownElement;
        return c;
    }
    // The callbacks capture this, so a Pair must not be copied or moved once it is built.
    Pair(bool rsn, bool tkip) : supplicant(SupConfig(rsn, tkip)), authenticator(AuthConfig(rsn, tkip))
    {
        // Attach has to come first: it sets send too, and would otherwise replace the wiring below
        // with plain recording.
        recorder.Attach(supplicant);
        supplicant.send = [this](const Bytes& f) {
            recorder.sent.push_back(f);
            // Delivery is a direct call, so whatever the authenticator answers at once reaches the
            // supplicant before this send is reported complete. A whole handshake thus runs nested
            // inside Start().
            authenticator.OnEapol(EapolOf(f));
            if (completeSends) supplicant.OnSendComplete();
        };
        authenticator.send = [this](const Bytes& e) {
            // The addresses are the same in each flavour, so the arguments given to SupConfig here
            // do not matter.
            supplicant.OnFrame(EthernetFrame(SupConfig(true, false).own, SupConfig(true, false).authenticator, e));
        };
        authenticator.onPairwise = [this](const AgreedKey& k) { apPairwise.push_back(k); };
        authenticator.onGroup = [this](const AgreedKey& k) { apGroup.push_back(k); };
    }
    // Searches from the newest entry back. The pointer goes into the recorder's vector and is
    // valid only until the next key is installed; null means no group key so far.
    const KeyInstall* LastGroupInstalled() const
    {
        for (auto it = recorder.installed.rbegin(); it != recorder.installed.rend(); ++it)
            if (!it->pairwise) return &*it;
        return nullptr;
    }
};

struct Flavour {
    const char* name;
    bool rsn, tkip;
};

class HandshakeRoundTrip : public ::testing::TestWithParam<Flavour> {};

// Both ends agree on the pairwise key and on every group key, through the
// first handshake and two rekeys (the group index alternates).
TEST_P(HandshakeRoundTrip, BothEndsAgreeOnEveryKey)
{
    Pair p(GetParam().rsn, GetParam().tkip);
    p.authenticator.Start();
    // Start() returns only after the exchange has run through, so the outcome can be checked right
    // away.
    ASSERT_TRUE(p.supplicant.PairwiseDone()) << p.supplicant.LastRefusal() << " / " << p.authenticator.LastRefusal();
    ASSERT_TRUE(p.authenticator.PairwiseDone()) << p.authenticator.LastRefusal();
    ASSERT_EQ(p.apPairwise.size(), 1u);
    ASSERT_FALSE(p.recorder.installed.empty());
    EXPECT_TRUE(p.recorder.installed[0].pairwise);
    // Each side derived this key by itself; it never crossed the wire.
    EXPECT_EQ(p.recorder.installed[0].key, p.apPairwise[0].key);
    EXPECT_EQ(p.recorder.installed[0].key.size(), GetParam().tkip ? 32u : 16u);

    // Round 0 looks at the group key of the first handshake; rounds 1 and 2 each ask for a new one
    // first.
    for (int round = 0; round < 3; ++round) {
        if (round > 0) p.authenticator.Rekey();
        // Fetched again each round, because the rekey adds to the vector behind the pointer.
        const KeyInstall* g = p.LastGroupInstalled();
        ASSERT_NE(g, nullptr) << "round " << round;
        ASSERT_FALSE(p.apGroup.empty());
        EXPECT_EQ(g->key, p.apGroup.back().key) << "round " << round;
        EXPECT_EQ(g->index, p.apGroup.back().index) << "round " << round;
        // The expected indexes run 1, 2, 1.
        EXPECT_EQ(g->index, round % 2 == 0 ? 1 : 2);
    }
    EXPECT_EQ(p.supplicant.Refused(), 0u) << p.supplicant.LastRefusal();
    EXPECT_EQ(p.authenticator.Refused(), 0u) << p.authenticator.LastRefusal();

    // Reported after the refusal counts are checked; a count of one shows the authenticator
    // accepted the MIC and the Error and Request bits.
    p.supplicant.ReportMicFailure(true);
    EXPECT_EQ(p.authenticator.MicFailureReports(), 1u);
}

// Wpa2Tkip covers the mixed case: the GTK travels as a KDE in message 3, but under descriptor
// version 1, so its key data is RC4 and not AES key wrap.
INSTANTIATE_TEST_SUITE_P(Flavours, HandshakeRoundTrip,
                         ::testing::Values(Flavour{"Wpa2Ccmp", true, false}, Flavour{"WpaTkip", false, true},
                                           Flavour{"Wpa2Tkip", true, true}),
                         [](const auto& i) { return std::string(i.param.name); });

// Message 4 leaves before the pairwise key exists: without the send
// completion nothing is installed.
TEST(SupplicantOrder, PairwiseKeyWaitsForMessage4ToLeave)
{
    Pair p(true, false);
    // Must be set before Start(), which runs the whole handshake before it returns.
    p.completeSends = false;
    p.authenticator.Start();
    // Message 4 has arrived, so the access point is done although the station still holds its keys
    // back.
    EXPECT_TRUE(p.authenticator.PairwiseDone());
    EXPECT_TRUE(p.recorder.installed.empty());
    p.supplicant.OnSendComplete();
    ASSERT_EQ(p.recorder.installed.size(), 2u);
    EXPECT_TRUE(p.recorder.installed[0].pairwise);
}

// Message 3 variants a supplicant must refuse: nothing is answered or
// installed.
TEST(SupplicantRefusal, ForgedOrReplayedMessage3)
{
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
        bool resign; // signed again with the right key: only the named check can refuse it
    };
    // The unsigned changes to MIC and key data fail the MIC. Signed again, the flipped key data
    // fails the AES unwrap, and the others meet the checks on nonce, counter and Install bit. The
    // truncated frame is nine bytes shorter than its length field says, so EapolOfEthernet already
    // turns it down.
    const std::vector<Case> cases = {
        {"MicFlipped", [](Bytes& e) { e[kOffMic] ^= 1; }, false},
        {"KeyDataFlipped", [](Bytes& e) { e.back() ^= 0x80; }, false},
        {"KeyDataFlippedSigned", [](Bytes& e) { e.back() ^= 0x80; }, true},
        {"OtherAnonce", [](Bytes& e) { e[kOffNonce] ^= 1; }, true},
        {"ReplayCounterNotGrown", [](Bytes& e) { WriteBe64(&e[kOffReplay], 1); }, true},
        {"WithoutInstall", [](Bytes& e) { e[kOffInfo + 1] &= ~kInfoInstall; }, true},
        {"Truncated", [](Bytes& e) { e.resize(e.size() - 9); }, false},
    };
    for (const Case& c : cases) {
        // A fresh pair for each case, since refusals and replay counters would carry over.
        Pair p(true, false);
        Bytes m3;
        p.authenticator.send = [&](const Bytes& e) {
            // The Install bit singles out message 3, which is held back for spoiling; the other
            // frames pass, so the supplicant has its PTK by then.
            if (ParseEapolKey(e) && (ParseEapolKey(e)->info & kInfoInstall)) m3 = e;
            else p.supplicant.OnFrame(EthernetFrame(p.SupConfig(true, false).own, p.SupConfig(true, false).authenticator, e));
        };
        p.authenticator.Start();
        ASSERT_FALSE(m3.empty()) << c.name;
        // Taken after message 2 has gone, so an unchanged count later means no message 4.
        const size_t sent = p.recorder.sent.size();
        c.spoil(m3);
        // Signing comes after the change, so that the MIC matches the spoiled bytes.
        if (c.resign) SignEapolKey(m3, p.authenticator.CurrentPtk().kck);
        p.supplicant.OnFrame(EthernetFrame(p.SupConfig(true, false).own, p.SupConfig(true, false).authenticator, m3));
        EXPECT_EQ(p.recorder.sent.size(), sent) << c.name;
        EXPECT_TRUE(p.recorder.installed.empty()) << c.name;
        // Exactly one refusal: the frames before it were accepted and the spoiled one was counted
        // once.
        EXPECT_EQ(p.supplicant.Refused(), 1u) << c.name;
    }
}

// The authenticator refuses a message 2 whose element is not the one of the
// association request, and one signed with another passphrase.
TEST(AuthenticatorRefusal, Message2WithOtherElementOrPassphrase)
{
    for (int variant = 0; variant < 2; ++variant) {
        SupplicantConfig sc = Pair::SupConfig(true, false);
        // Only the station's copy changes. The authenticator still expects the old element, while
        // the keys and the MIC stay right, so the element alone is at fault.
        if (variant == 0) sc.ownElement.back() ^= 1;
        else sc.passphrase = "another passphrase";
        Supplicant s(sc);
        Authenticator a(Pair::AuthConfig(true, false));
        // Both lambdas refer to local objects, which live until the end of this round.
        s.send = [&](const Bytes& f) { a.OnEapol(EapolOf(f)); };
        a.send = [&](const Bytes& e) { s.OnFrame(EthernetFrame(sc.own, sc.authenticator, e)); };
        a.Start();
        EXPECT_FALSE(a.PairwiseDone()) << variant;
        EXPECT_EQ(a.Refused(), 1u) << variant;
    }
}

// Frames that are not EAPOL-Key from the access point are ignored.
TEST(SupplicantRefusal, FramesOfOtherSendersOrKinds)
{
    Pair p(true, false);
    Bytes m1;
    // Message 1 is caught and not delivered, so the supplicant is still untouched when the odd
    // frames arrive.
    p.authenticator.send = [&](const Bytes& e) { m1 = e; };
    p.authenticator.Start();
    const Mac own = Pair::SupConfig(true, false).own;
    const Mac stranger{0x02, 0, 0, 0, 0, 0x77};
    // A valid message 1 in all but its source address.
    p.supplicant.OnFrame(EthernetFrame(own, stranger, m1));
    Bytes ip = EthernetFrame(own, Pair::SupConfig(true, false).authenticator, m1);
    // 0x0800 is the EtherType of IPv4; the sender and the rest of the frame stay right.
    ip[12] = 0x08;
    ip[13] = 0x00;
    p.supplicant.OnFrame(ip);
    // Too short even for an Ethernet header, so the type must not be read.
    p.supplicant.OnFrame(Bytes(10, 0));
    EXPECT_TRUE(p.recorder.sent.empty());
    EXPECT_EQ(p.supplicant.Refused(), 3u);
}

// Key data helpers: the GTK KDE is found among other elements and padding.
TEST(KeyData, GtkKdeAmongOtherElements)
{
    const Bytes gtk{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // A small element of another kind in front, which the search has to step over by its length.
    Bytes data{0x30, 0x02, 1, 0};
    const Bytes kde = BuildGtkKde({2, gtk});
    data.insert(data.end(), kde.begin(), kde.end());
    // 4 bytes of element and 24 of KDE make 28, so 0xDD and three zeros are added to reach 32.
    data = PadKeyData(data);
    EXPECT_EQ(data.size() % 8, 0u);
    const auto found = FindGtkKde(data);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->index, 2);
    EXPECT_EQ(found->key, gtk);
    // The element claims 16 bytes but only one follows, so the search must stop without reading
    // past the end.
    EXPECT_FALSE(FindGtkKde(Bytes{0x30, 0x10, 1}));
}

// The simulated world's TKIP against the published mixing vectors and the
// annex MPDU: per-frame keys, Michael, the protected frame, and back.
TEST(SimTkip, PublishedVectors)
{
    for (int i = 1; i <= 8; ++i) {
        const auto v = Vector("tkip-mix-" + std::to_string(i), "tkip.json");
        // The two parts form one 48-bit counter with IV32 on top: an IV32 of 1 and an IV16 of 2
        // give 0x10002.
        const uint64_t tsc = std::stoull(S(v, "iv32_hex"), nullptr, 16) << 16 | std::stoull(S(v, "iv16_hex"), nullptr, 16);
        EXPECT_EQ(TkipFrameKey(Hex(S(v, "tk_hex")), MacHex(S(v, "ta_hex")), tsc), Hex(S(v, "rc4_key_hex"))) << i;
    }
    const auto v = Vector("tkip-mpdu-1", "tkip.json");
    const Bytes msdu = Hex(S(v, "msdu_hex"));
    const Bytes mic = MichaelOf(Hex(S(v, "michael_key_tx_hex")), MacHex(S(v, "da_hex")), MacHex(S(v, "sa_hex")), 0,
                                msdu.data(), msdu.size());
    EXPECT_EQ(mic, Hex(S(v, "mic_hex")));
    Bytes frame = Hex(S(v, "header_hex"));
    // Clears the Protected bit, so that the comparison with the recorded frame also shows
    // TkipProtect setting it.
    frame[1] &= ~0x40;
    frame.insert(frame.end(), msdu.begin(), msdu.end());
    // The Michael MIC belongs to the plaintext and must be in place before the frame is sealed.
    frame.insert(frame.end(), mic.begin(), mic.end());
    const Bytes sealed = TkipProtect(Hex(S(v, "tk_hex")), frame, 24, 1, 0);
    EXPECT_EQ(sealed, Hex(S(v, "encrypted_mpdu_hex")));
    Bytes plain;
    uint64_t tsc = 0;
    ASSERT_TRUE(TkipUnprotect(Hex(S(v, "tk_hex")), sealed, 24, &plain, &tsc));
    EXPECT_EQ(tsc, 1u);
    // The opened body still ends in the 8-byte Michael MIC, which is cut off before the
    // comparison.
    EXPECT_EQ(Bytes(plain.begin(), plain.end() - 8), msdu);
    Bytes broken = sealed;
    // Byte 40 lies past the 24-byte header and the 8 bytes of IV, so the flipped bit is in the
    // encrypted part and must break the ICV.
    broken[40] ^= 1;
    EXPECT_FALSE(TkipUnprotect(Hex(S(v, "tk_hex")), broken, 24, &plain, &tsc));
}

} // namespace
} // namespace zvwpa

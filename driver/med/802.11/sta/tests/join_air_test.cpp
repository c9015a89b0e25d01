// Joining networks on the simulated air: the station's MLME and connection
// control drive a device whose radio is the firmware model's radio side,
// against scripted access points that authenticate and associate it.
#include <gtest/gtest.h>

#include <memory>

#include "scriptedap.h"
#include "staairdevice.h"
#include "stakeys.h"
#include "stamlme.h"
#include "wep.h"

namespace sta {
namespace {

using test::AirDevice;
using zvair::ApScript;
using zvair::Bytes;
using zvair::ScriptedAp;
namespace ie = zvair::ie;
using zvk::Scheduler;

// The scheduler counts in microseconds, so Run(6000 * kMs) lets six simulated seconds pass.
constexpr uint64_t kMs = 1000;
// Tests pick the station's frames off the air by this address and send frames to it, so it must
// equal the address the AirDevice transmits from.
const zvair::Mac kStation{{0x02, 0x5A, 0x1B, 0x40, 0x00, 0x01}};

zvair::Mac Bssid(uint8_t n) { return {{0x02, 0x5A, 0x00, 0x00, 0x00, n}}; }

// The whole name is copied, so it must fit the ssid array. The length field marks its end, not a
// terminator.
NdisSsid SsidOf(const std::string& s)
{
    NdisSsid out{};
    out.length = static_cast<uint32_t>(s.size());
    std::memcpy(out.ssid, s.data(), s.size());
    return out;
}

// Sets the identity of the network and leaves the other script fields at their defaults; a test
// changes those it needs before handing the script to Ap.
ApScript Open(uint8_t n, const std::string& ssid, uint8_t channel)
{
    ApScript s;
    s.bssid = Bssid(n);
    s.ssid = ssid;
    s.channel = channel;
    return s;
}

// One simulated air with its access points and one station. The scheduler is shared by the whole
// process, so a World resets it at both ends; otherwise timers left by one case could run in the
// next.
struct World {
    World() { Scheduler::Get().Reset(); }
    ~World()
    {
        // Access points and device hold on to the air and may have events queued, so they go
        // first, then the scheduler is emptied, and the air is destroyed last as a member.
        aps.clear();
        dev.reset();
        Scheduler::Get().Reset();
    }
    // Adds an access point and puts it on the air. The vector holds pointers, so the returned
    // reference stays valid when later calls make the vector grow.
    ScriptedAp& Ap(ApScript s, int8_t signalDbm)
    {
        aps.push_back(std::make_unique<ScriptedAp>(air, std::move(s), "ap" + std::to_string(aps.size())));
        // The link is set before Start, so that the first beacon already arrives with the wanted
        // signal strength.
        air.SetDefaultLink(aps.back()->Port(), {signalDbm, -95, 0.0, 0});
        aps.back()->Start();
        return *aps.back();
    }
    StaContext* Ctx() { return dev->ctx.get(); }
    // Only starts an attempt. The tests expect 2 from it and then call Run, because scan,
    // authentication and association happen in scheduled events.
    uint32_t Connect(const std::string& ssid, uint32_t kind = kOidSsid)
    {
        const NdisSsid s = SsidOf(ssid);
        return StaConnectRequest(Ctx(), &s, kind);
    }
    void Run(uint64_t us) { Scheduler::Get().RunFor(us); }
    size_t Count(const std::string& what) const { return dev->Events(what).size(); }
    // Both halves are needed: the state machine must stand at associated and the link must have
    // been reported up.
    bool Connected() { return Ctx()->connState == kStateAssociated && Ctx()->mediaConnected; }

    // Declared ahead of aps and dev because both are built with a reference to it, and members are
    // destroyed in reverse order.
    zvair::Air air;
    std::vector<std::unique_ptr<ScriptedAp>> aps;
    std::unique_ptr<AirDevice> dev = std::make_unique<AirDevice>(air);
};

// Reads a little-endian 16-bit field: bytes 0x11, 0x04 give 0x0411. The caller makes sure that at
// + 1 lies inside the frame.
uint16_t Field(const Bytes& f, size_t at) { return static_cast<uint16_t>(f[at] | f[at + 1] << 8); }

TEST(Join, OpenNetworkAmongOthersIsAuthenticatedAssociatedAndReported)
{
    World w;
    // Both other networks are stronger than "home" (-30 and -40 against -50), so the choice must
    // come from the name and not from the signal.
    w.Ap(Open(1, "other", 1), -30);
    ApScript s = Open(2, "home", 6);
    s.aid = 5;
    ScriptedAp& home = w.Ap(s, -50);
    w.Ap(Open(3, "third", 11), -40);

    ASSERT_EQ(w.Connect("home"), 2u);
    w.Run(6000 * kMs);

    ASSERT_TRUE(w.Connected());
    StaContext* c = w.Ctx();
    EXPECT_EQ(0, std::memcmp(c->currentBssid, Bssid(2).data(), 6));
    EXPECT_EQ(c->currentChannel, 6);
    EXPECT_EQ(c->aid, 5) << "the two top bits of the field are not part of the id";
    EXPECT_EQ(w.dev->radio.Aid(), 5);
    EXPECT_EQ(w.dev->radio.AssocBssid(), Bssid(2));
    EXPECT_EQ(w.dev->radio.Channel(), 6);
    EXPECT_EQ(w.Count("connect"), 1u);
    EXPECT_EQ(w.Count("disconnect"), 0u);
    // scan complete, then connected
    EXPECT_EQ(w.dev->UserEvents(), (std::vector<uint8_t>{6, 1}));

    ASSERT_EQ(home.AuthFramesHeard().size(), 1u);
    // Frames heard on the air have a 24-byte header, so an authentication frame carries its
    // algorithm at 24, its sequence number at 26 and its status at 28.
    const Bytes& auth = home.AuthFramesHeard()[0];
    EXPECT_EQ(Field(auth, 24), 0) << "open system";
    EXPECT_EQ(Field(auth, 26), 1);
    ASSERT_EQ(home.AssocRequestsHeard().size(), 1u);
    // In an association request the capability field is at 24 and the listen interval at 26; the
    // elements start at 28, where the searches below begin.
    const Bytes& req = home.AssocRequestsHeard()[0];
    EXPECT_EQ(Field(req, 24) & 0x0001, 1) << "ESS";
    EXPECT_EQ(Field(req, 24) & 0x0010, 0) << "no privacy on an open network";
    EXPECT_EQ(Field(req, 26), 10) << "listen interval";
    auto ssid = zvair::FindElement(req, 28, 0);
    ASSERT_TRUE(ssid);
    EXPECT_EQ(std::string(ssid->body.begin(), ssid->body.end()), "home");
    auto rates = zvair::FindElement(req, 28, 1);
    ASSERT_TRUE(rates);
    // 802.11b/g network: the four CCK rates keep the basic marks the network gave.
    EXPECT_EQ(rates->body, (Bytes{0x82, 0x84, 0x8B, 0x96, 0x0C, 0x18, 0x30, 0x48}));
    // The rates element holds at most eight rates, so the remaining four of the twelve go into
    // element 50. In units of 500 kb/s, 0x12 is 9 Mb/s and 0x6C is 54 Mb/s.
    auto ext = zvair::FindElement(req, 28, 50);
    ASSERT_TRUE(ext);
    EXPECT_EQ(ext->body, (Bytes{0x12, 0x24, 0x60, 0x6C}));
    // The saved record has 32 bytes in front of the body where the frame on the air has 24, so a
    // request of 80 bytes is saved as 88.
    EXPECT_EQ(c->savedRequestLength, req.size() - 24 + 32);
    // 38 is the 32 bytes in front plus the six fixed bytes of a response, so anything above it
    // means that elements were saved too.
    EXPECT_GT(c->savedResponseLength, 38u);
}

TEST(Join, HiddenNetworkIsFoundAndJoinedByName)
{
    World w;
    ApScript s = Open(4, "secret", 11);
    s.hidden = true;
    w.Ap(s, -60);
    ASSERT_EQ(w.Connect("secret"), 2u);
    w.Run(6000 * kMs);
    ASSERT_TRUE(w.Connected());
    // The beacons of a hidden network do not give its name, so the name of the current network is
    // checked as well as the link.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.Ctx()->currentSsid.ssid), w.Ctx()->currentSsid.length),
              "secret");
}

TEST(Join, SharedKeyChallengeIsAnsweredEncryptedByTheDevice)
{
    World w;
    const Bytes key{0x01, 0x02, 0x03, 0x04, 0x05};
    ApScript s = Open(2, "wep", 6);
    // 0x0411 sets ESS (0x0001), privacy (0x0010) and short slot time (0x0400). The privacy bit is
    // the one these WEP tests depend on.
    s.capability = 0x0411;
    s.sharedKey = true;
    s.wepKey = key;
    ScriptedAp& ap = w.Ap(s, -50);
    // The key goes to the radio and not to the driver's key table, since in this test the device
    // does the encrypting.
    w.dev->radio.SetWepKey(0, key);
    w.Ctx()->authMode = 1;
    w.Ctx()->encryptionStatus = kStatusWep;

    ASSERT_EQ(w.Connect("wep"), 2u);
    w.Run(6000 * kMs);
    ASSERT_TRUE(w.Connected());
    EXPECT_TRUE(ap.ChallengeVerified());
    // Shared key authentication takes four frames. The station sends the first and the third, so
    // the access point hears two, and index 1 is the encrypted answer to the challenge.
    ASSERT_EQ(ap.AuthFramesHeard().size(), 2u);
    EXPECT_TRUE(ap.AuthFramesHeard()[1][1] & 0x40) << "frame 3 is protected";
    EXPECT_EQ(w.dev->radio.FramesEncrypted(), 1u);
    EXPECT_EQ(Field(ap.AssocRequestsHeard().at(0), 24) & 0x0010, 0x0010) << "privacy with WEP";
}

TEST(Join, SharedKeyWithTheWrongKeyFailsTheConnection)
{
    World w;
    ApScript s = Open(2, "wep", 6);
    s.capability = 0x0411;
    s.sharedKey = true;
    s.wepKey = {0x01, 0x02, 0x03, 0x04, 0x05};
    ScriptedAp& ap = w.Ap(s, -50);
    w.dev->radio.SetWepKey(0, {0x09, 0x09, 0x09, 0x09, 0x09});
    w.Ctx()->authMode = 1;
    w.Ctx()->encryptionStatus = kStatusWep;

    ASSERT_EQ(w.Connect("wep"), 2u);
    w.Run(6000 * kMs);
    EXPECT_FALSE(w.Connected());
    EXPECT_FALSE(ap.ChallengeVerified());
    // The access point refuses the answer it cannot verify, so the attempt must stop before
    // association and must leave no connect flag behind.
    EXPECT_EQ(ap.Associations(), 0u);
    EXPECT_EQ(w.Ctx()->flags & kFlagConnect, 0u) << "the attempt ended";
    EXPECT_EQ(w.Count("connect"), 0u);
}

// With the driver protecting frames, frame 3 leaves encrypted by the driver's
// own WEP under the transmit key; the device adds nothing.
TEST(Join, SharedKeyChallengeUnderSoftwareProtectionIsEncryptedByTheDriver)
{
    const Bytes apKey{0x01, 0x02, 0x03, 0x04, 0x05};
    // joins and answers are separate because a wrong key still lets frame 3 out, encrypted, and
    // fails only at the access point, while a missing key must keep frame 3 from leaving at all.
    struct Case {
        const char* name;
        Bytes stationKey; // empty: no transmit key
        uint32_t keyIndex;
        bool joins;
        bool answers; // frame 3 leaves
    } cases[] = {
        {"the AP's key", apKey, 0, true, true},
        {"the AP's key as transmit key 2", apKey, 2, true, true},
        {"a wrong key", {0x09, 0x09, 0x09, 0x09, 0x09}, 0, false, true},
        {"no transmit key", {}, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        ApScript s = Open(2, "wep", 6);
        s.capability = 0x0411;
        s.sharedKey = true;
        s.wepKey = apKey;
        ScriptedAp& ap = w.Ap(s, -50);
        StaContext* ctx = w.Ctx();
        ctx->softwareCrypto = 1;
        ctx->authMode = kAuthShared;
        ctx->encryptionStatus = kStatusWep;
        // -1 stands for no transmit key. The case with an empty stationKey skips the block below
        // and keeps this value.
        ctx->txWepKeyIndex = -1;
        if (!c.stationKey.empty()) {
            WepKeyEntry& k = ctx->wepKeys[c.keyIndex];
            // The entry's length counts the three 32-bit fields in front of the key material as
            // well, so a 5-byte key gives 17.
            k.length = 12 + static_cast<uint32_t>(c.stationKey.size());
            // The top bit marks the key as the transmit key and the low bits hold its index: index
            // 2 is stored as 0x80000002.
            k.keyIndex = 0x80000000u | c.keyIndex;
            k.keyLength = static_cast<uint32_t>(c.stationKey.size());
            std::memcpy(k.keyMaterial, c.stationKey.data(), c.stationKey.size());
            ctx->txWepKeyIndex = static_cast<int32_t>(c.keyIndex);
        }

        ASSERT_EQ(w.Connect("wep"), 2u);
        w.Run(6000 * kMs);
        EXPECT_EQ(w.Connected(), c.joins);
        EXPECT_EQ(ap.ChallengeVerified(), c.joins);
        EXPECT_EQ(w.dev->radio.FramesEncrypted(), 0u) << "the device protects nothing itself";
        ASSERT_GE(ap.AuthFramesHeard().size(), 1u);
        if (c.answers) {
            ASSERT_GE(ap.AuthFramesHeard().size(), 2u);
            const Bytes& f3 = ap.AuthFramesHeard()[1];
            EXPECT_TRUE(f3[1] & 0x40) << "frame 3 is protected";
            ASSERT_GE(f3.size(), 28u);
            // The IV follows the 24-byte header: three bytes, then one whose top two bits are the
            // key index. Index 2 gives 0x80, and 0x80 >> 6 is 2 again. The size check above covers
            // byte 27.
            EXPECT_EQ(f3[27] >> 6, c.keyIndex) << "the IV names the transmit key";
        } else {
            // Only requests (sequence 1, in the clear): nothing marked protected leaves unprotected.
            for (const Bytes& f : ap.AuthFramesHeard()) {
                EXPECT_FALSE(f[1] & 0x40);
                EXPECT_EQ(Field(f, 26), 1u);
            }
        }
    }
}

TEST(Join, SharedKeyRefusedFallsBackToOpenSystemOnTheSameNetwork)
{
    World w;
    ApScript s = Open(2, "wep", 6);
    s.capability = 0x0411;
    s.sharedKey = false; // refuses algorithm 1 with status 13
    ScriptedAp& ap = w.Ap(s, -50);
    w.Ctx()->authMode = 1;
    // This flag permits the change of algorithm after a refusal. The two frames heard then carry
    // algorithm 1 and algorithm 0, and authMode is left at open system.
    w.Ctx()->authAutoSwitch = 1;
    w.Ctx()->encryptionStatus = kStatusWep;

    ASSERT_EQ(w.Connect("wep"), 2u);
    w.Run(6000 * kMs);
    ASSERT_TRUE(w.Connected());
    ASSERT_EQ(ap.AuthFramesHeard().size(), 2u);
    EXPECT_EQ(Field(ap.AuthFramesHeard()[0], 24), 1);
    EXPECT_EQ(Field(ap.AuthFramesHeard()[1], 24), 0);
    EXPECT_EQ(w.Ctx()->authMode, kAuthOpen);
}

// Every refusal ends in the same place: a bounded number of attempts and a
// failed connection; a WPS exchange takes any status as success.
TEST(Join, NoFreeFrameBufferForTheAuthenticationIsRetriedAfterTheTimeout)
{
    World w;
    ScriptedAp& ap = w.Ap(Open(1, "home", 6), -50);
    ASSERT_EQ(w.Connect("home"), 2u);
    // Up to the moment the network's channel is being set; its completion
    // then finds no buffer for the authentication request.
    for (int i = 0; i < 100'000 && !w.Ctx()->channelPrepared; ++i) w.Run(100);
    // The loop stops after 100,000 steps of 100 µs, ten seconds, at the latest. This check tells
    // reaching the wanted moment from running out of steps.
    ASSERT_EQ(w.Ctx()->channelPrepared, 1);
    w.dev->noFreeNodes = true;
    // 100 ms is well inside the 512 ms answer timeout, so no retry is due yet and the silence
    // comes from the missing buffer.
    w.Run(100 * kMs);
    EXPECT_EQ(ap.AuthFramesHeard().size(), 0u);
    w.dev->noFreeNodes = false;
    w.Run(6000 * kMs);
    EXPECT_TRUE(w.Connected()) << "the attempt goes on once buffers are free again";
    EXPECT_EQ(w.Ctx()->flags, 0u);
}

TEST(Join, RefusalsByStatusCode)
{
    // assocRequests follows from where an attempt stops: a refused authentication never gets to
    // association (0), a refused association is tried twice (2), and the WPS case is content with
    // its first answer (1).
    struct Case {
        const char* name;
        uint16_t authStatus, assocStatus;
        bool wps;
        bool joined;
        size_t assocRequests;
        uint32_t kind = kOidSsid;
    };
    constexpr uint32_t kUtilitySsid = 0xFF01020F; // the utility's own SSID request
    const Case cases[] = {
        {"authentication refused", 1, 0, false, false, 0},
        {"unsupported algorithm", 13, 0, false, false, 0},
        {"association refused", 0, 1, false, false, 2},
        {"too many stations", 0, 17, false, false, 2},
        {"rates not supported, utility's request", 0, 18, false, false, 2, kUtilitySsid},
        {"WPS takes any status", 0, 17, true, true, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        World w;
        ApScript s = Open(2, "net", 6);
        s.authStatus = k.authStatus;
        s.assocStatus = k.assocStatus;
        ScriptedAp& ap = w.Ap(s, -50);
        w.Ctx()->wpsInProgress = k.wps;
        ASSERT_EQ(w.Connect("net", k.kind), 2u);
        // Long enough for both attempts to run out, so the counts below are final.
        w.Run(8000 * kMs);
        EXPECT_EQ(w.Connected(), k.joined);
        EXPECT_EQ(ap.AssocRequestsHeard().size(), k.assocRequests);
        if (!k.joined) {
            EXPECT_EQ(ap.AuthFramesHeard().size(), 2u) << "one retry, then the attempt fails";
            EXPECT_EQ(w.Ctx()->flags & kFlagConnect, 0u);
            EXPECT_EQ(w.Ctx()->connState, kStateIdle);
            EXPECT_EQ(w.Count("disconnect"), 1u) << "NDIS hears the failure once";
            // The utility's own request hears "infrastructure disconnected" (0)
            // before the link reset (5); NDIS's request only the reset.
            const auto ev = w.dev->UserEvents();
            // Just the last two events are compared, since the scans of the attempts can put
            // others in front of them.
            const std::vector<uint8_t> tail = k.kind == kOidSsid ? std::vector<uint8_t>{6, 5} : std::vector<uint8_t>{0, 5};
            EXPECT_EQ(std::vector<uint8_t>(ev.end() - 2, ev.end()), tail);
        }
    }
}

TEST(Join, AuthenticationAndAssociationTimeOutAfter512MillisecondsAndAreRetried)
{
    struct Case {
        const char* name;
        bool answerAuth, answerAssoc;
    };
    for (const Case& k : {Case{"no authentication answer", false, true}, Case{"no association answer", true, false}}) {
        SCOPED_TRACE(k.name);
        World w;
        ApScript s = Open(2, "net", 6);
        s.answerAuth = k.answerAuth;
        s.answerAssoc = k.answerAssoc;
        ScriptedAp& ap = w.Ap(s, -50);
        std::vector<uint64_t> sent; // when the station's auth or assoc requests went on the air
        std::vector<uint64_t> deauths;
        // The hook sees all traffic on the air, including the access point's own frames, so it
        // first filters on the transmitter address and then sorts by frame type.
        w.air.onTransmit = [&](const zvair::Air::Sent& f) {
            if (zvair::Addr(f.frame, 2) != kStation) return;
            if (zvair::IsMgmt(f.frame, zvair::kAuth) || zvair::IsMgmt(f.frame, zvair::kAssocReq))
                sent.push_back(f.startUs);
            if (zvair::IsMgmt(f.frame, zvair::kDeauth)) deauths.push_back(f.startUs);
        };
        ASSERT_EQ(w.Connect("net"), 2u);
        w.Run(8000 * kMs);
        EXPECT_FALSE(w.Connected());
        // An attempt sends one request if authentication gets no answer, and two if association
        // gets none. In the second case sent[1] is the unanswered association request and sent[2]
        // the authentication request of the retry, so the gap below is taken between those two.
        const size_t perAttempt = k.answerAuth ? 2 : 1;
        ASSERT_EQ(sent.size(), 2 * perAttempt);
        EXPECT_EQ(ap.AuthFramesHeard().size(), 2u);
        // The retry follows the guard timer, which runs from the unanswered request.
        const uint64_t gap = sent[perAttempt] - sent[perAttempt - 1];
        EXPECT_GE(gap, 512 * kMs);
        // The 88 ms above the timer leave room for the steps between the timeout and the next
        // request on the air.
        EXPECT_LT(gap, 600 * kMs);
        // A failed association is closed with a deauthentication (reason 3) each time.
        EXPECT_EQ(deauths.size(), k.answerAssoc ? 0u : 2u);
        EXPECT_EQ(w.Count("disconnect"), 1u);
    }
}

// A World whose station has already had six seconds to join one access point. The outcome is not
// checked here, so the tests assert Connected() before they go on.
struct Joined : World {
    // Ap can be called in the initializer because the World base, with its air, is complete by
    // then. The vector in World owns the access point; ap only points to it.
    explicit Joined(ApScript s = Open(2, "net", 6), int8_t dbm = -50) : ap(&Ap(std::move(s), dbm))
    {
        Connect(ap->Script().ssid);
        Run(6000 * kMs);
    }
    ScriptedAp* ap;
};

TEST(Link, DeauthenticationByTheAccessPointStartsAReconnect)
{
    Joined w;
    ASSERT_TRUE(w.Connected());
    w.ap->SendDeauth(kStation, 2);
    w.Run(6000 * kMs);
    EXPECT_TRUE(w.Connected());
    // One exchange belongs to the join and one to the reconnect, so the station came back at the
    // first try.
    EXPECT_EQ(w.ap->AuthFramesHeard().size(), 2u);
    EXPECT_EQ(w.ap->Associations(), 2u);
    EXPECT_EQ(w.Ctx()->reconnectCount, 0u) << "cleared by the new link";
    // The reconnect is the driver's own: a media connect, no held set to complete.
    EXPECT_EQ(w.Count("connect"), 2u);
}

TEST(Link, SixDeauthenticationsWithoutALinkBetweenThemDisconnect)
{
    Joined w;
    ASSERT_TRUE(w.Connected());
    // A quick burst, all heard before the reconnect scan leaves the channel.
    w.ap->MutableScript().rate500k = 108;
    for (int i = 0; i < 6; ++i) w.ap->SendDeauth(kStation, 2);
    w.Run(8000 * kMs);
    EXPECT_FALSE(w.Connected());
    EXPECT_EQ(w.Count("disconnect"), 1u);
    EXPECT_EQ(w.ap->AuthFramesHeard().size(), 1u) << "the reconnect given up starts nothing";
}

TEST(Link, AfterADisassociateRequestADeauthenticationNeverReconnects)
{
    Joined w;
    ASSERT_TRUE(w.Connected());
    // The frame sent next is the same as in the reconnect test; this flag alone makes the station
    // stay down.
    w.Ctx()->disassocRequested = 1;
    w.ap->SendDeauth(kStation, 2);
    w.Run(6000 * kMs);
    EXPECT_FALSE(w.Connected());
    EXPECT_EQ(w.ap->AuthFramesHeard().size(), 1u);
    EXPECT_EQ(w.Count("disconnect"), 1u);
}

TEST(Link, DisassociationFromTheAccessPointTakesTheLinkDown)
{
    Joined w;
    ASSERT_TRUE(w.Connected());
    w.ap->SendDisassoc(kStation, 8);
    // Ten milliseconds cover the delivery of the frame, so the link is checked right after it was
    // handled.
    w.Run(10 * kMs);
    EXPECT_FALSE(w.Ctx()->mediaConnected);
    EXPECT_EQ(w.Count("disconnect"), 1u);
    // Once idle, another one starts nothing.
    w.ap->SendDisassoc(kStation, 8);
    w.Run(3000 * kMs);
    EXPECT_EQ(w.Ctx()->connState, kStateIdle);
    // The one authentication is that of the join. Unlike a deauthentication, a disassociation
    // leads to no reconnect.
    EXPECT_EQ(w.ap->AuthFramesHeard().size(), 1u);
    EXPECT_EQ(w.Count("disconnect"), 1u);
}

TEST(Link, BroadcastDeauthenticationAndDisassociationByTheirAddresses)
{
    const zvair::Mac all = zvair::kBroadcast;
    struct Case {
        const char* name;
        uint8_t subtype;
        zvair::Mac a1, a3;
        bool acted;
    };
    // The two frame types treat address 3 differently: a deauthentication is taken with the
    // broadcast address there, while a disassociation must name our BSS. Address 2 is our access
    // point in each case, so it does not decide the result.
    const Case cases[] = {
        {"broadcast deauthentication", 12, all, all, true},
        {"deauthentication from another BSS", 12, kStation, Bssid(7), false},
        {"broadcast disassociation of our BSS", 10, all, Bssid(2), true},
        {"broadcast disassociation of any BSS", 10, all, all, false},
        {"disassociation for another station", 10, Bssid(9), Bssid(2), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Joined w;
        ASSERT_TRUE(w.Connected());
        // StaRxMgmtFrame takes the driver's layout: a two-byte length, the 802.11 header from
        // offset 2 (addresses at 6, 12 and 18), zeros up to byte 32, then the body.
        Bytes f(32, 0);
        f[2] = static_cast<uint8_t>(k.subtype << 4);
        std::copy(k.a1.begin(), k.a1.end(), f.begin() + 6);
        const zvair::Mac ap = Bssid(2);
        std::copy(ap.begin(), ap.end(), f.begin() + 12);
        std::copy(k.a3.begin(), k.a3.end(), f.begin() + 18);
        f.insert(f.end(), {3, 0});
        // The length counts the whole buffer, so it is written after the body is added: 32 + 2 =
        // 34. One byte is enough for the short frames here.
        f[0] = static_cast<uint8_t>(f.size());
        StaRxMgmtFrame(w.Ctx(), f.data(), f.size(), 6, -50);
        // The frame is handled within the call, so the state can be read at once without running
        // the scheduler.
        EXPECT_EQ(w.Ctx()->connState != kStateAssociated, k.acted);
    }
}

TEST(Link, ADeauthenticationToAStationWithoutANetworkStartsNothing)
{
    // Nobody asked this station to connect: a broadcast deauthentication
    // (some access point leaving the air) is about no link of ours and must
    // not make it join whatever network is around.
    World w;
    ScriptedAp& ap = w.Ap(Open(1, "open", 1), -40);
    // The station shares the air with a working open network for a while, so there is one it could
    // wrongly join.
    w.Run(300 * kMs);
    Bytes f(32, 0);
    f[2] = 0xC0;
    std::fill(f.begin() + 6, f.begin() + 12, 0xFF);
    const zvair::Mac ap1 = Bssid(1);
    std::copy(ap1.begin(), ap1.end(), f.begin() + 12);
    std::fill(f.begin() + 18, f.begin() + 24, 0xFF);
    f.insert(f.end(), {3, 0});
    f[0] = static_cast<uint8_t>(f.size());
    StaRxMgmtFrame(w.Ctx(), f.data(), f.size(), 1, -40);
    w.Run(6000 * kMs);
    EXPECT_FALSE(w.Connected());
    EXPECT_EQ(ap.AuthFramesHeard().size(), 0u);
    EXPECT_EQ(w.Ctx()->flags, 0u) << "no connect attempt, no scan";
    EXPECT_EQ(w.Count("connect"), 0u);
}

TEST(Link, BeaconLossEndsTheLinkAfterFortyMissedTicks)
{
    Joined w;
    ASSERT_TRUE(w.Connected());
    // The time of the last possible beacon; the disconnect is measured from here.
    const uint64_t lost = Scheduler::Get().Now();
    w.ap->StopBeacons();
    // Beacon interval 100 TU: the watchdog ticks every 150 ms.
    w.Run(5500 * kMs);
    // 5.5 s holds about 36 ticks of 150 ms, which is still short of forty.
    EXPECT_TRUE(w.Ctx()->mediaConnected) << "still up before forty ticks";
    EXPECT_GE(w.Ctx()->missedBeacons, 20) << "the roam scan found nothing and left the count";
    // Twenty ticks, the roam scan that finds nothing, twenty more.
    w.Run(7000 * kMs);
    EXPECT_FALSE(w.Ctx()->mediaConnected);
    EXPECT_EQ(w.Ctx()->lostNetwork, 1);
    EXPECT_EQ(w.Count("disconnect"), 1u);
    const auto d = w.dev->Events("disconnect");
    // Forty ticks make six seconds. The roam scan in the middle can only add to that, so this is a
    // lower bound.
    EXPECT_GE(d[0].at - lost, 40 * 150 * kMs);
}

TEST(Link, BeaconsKeepTheLinkUp)
{
    Joined w;
    ASSERT_TRUE(w.Connected());
    w.Run(10000 * kMs);
    EXPECT_TRUE(w.Connected());
    // Beacons come every 102.4 ms, about 97 in ten seconds; the limit of 90 leaves some slack.
    EXPECT_GT(w.Ctx()->beaconsReceived, 90u);
    // One missed tick is allowed, because the check may fall between a tick and the beacon that
    // clears the count.
    EXPECT_LT(w.Ctx()->missedBeacons, 2);
}

TEST(Link, WithTkipAnIdleLinkSendsANullFrameEveryTenthBeacon)
{
    Joined w;
    ASSERT_TRUE(w.Connected());
    // Changed after the join, so that the connection itself was made as on an open network.
    w.Ctx()->encryptionStatus = kStatusTkip;
    const uint32_t before = w.Ctx()->beaconsReceived;
    // Null frames are recorded under the "probe" event too, together with frames sent earlier, so
    // the loop below starts after those and picks by frame control.
    const size_t framesBefore = w.dev->Events("probe").size();
    w.Run(3100 * kMs);
    size_t nulls = 0;
    const auto sent = w.dev->Events("probe");
    for (size_t i = framesBefore; i < sent.size(); ++i) {
        const auto& f = sent[i].data;
        // Frame control follows the two-byte length in this layout. 0x48 is a data frame of
        // subtype null, and 32 bytes in total mean that it has no body.
        if (f[2] == 0x48) {
            ++nulls;
            EXPECT_EQ(f[3], 0x01) << "to the distribution system, no power-management bit";
            EXPECT_EQ(0, std::memcmp(&f[6], Bssid(2).data(), 6));
            EXPECT_EQ(f.size(), 32u);
        }
    }
    const uint32_t beacons = w.Ctx()->beaconsReceived - before;
    // 3.1 s holds about 30 beacons, which makes three null frames by the division below.
    EXPECT_GE(beacons, 29u);
    EXPECT_EQ(nulls, beacons / 10);
}

TEST(Link, LosingTheAccessPointRoamsToAnotherOfTheSameNetwork)
{
    // The other access point: weaker, or stronger and switched on after the join.
    for (int8_t otherDbm : {int8_t{-70}, int8_t{-30}}) {
        SCOPED_TRACE(otherDbm);
        World w;
        ScriptedAp& first = w.Ap(Open(1, "corp", 1), -50);
        ApScript s = Open(2, "corp", 11);
        s.aid = 9;
        // Kept outside w.aps so that the test can choose when it starts. It refers to w.air and
        // therefore has to be gone before w is.
        auto second = std::make_unique<ScriptedAp>(w.air, s, "second");
        w.air.SetDefaultLink(second->Port(), {otherDbm, -95, 0.0, 0});
        // The weaker one may be on the air during the join, because the first still wins. The
        // stronger one would be joined in its place and so has to wait.
        if (otherDbm < -50) second->Start();
        ASSERT_EQ(w.Connect("corp"), 2u);
        w.Run(6000 * kMs);
        ASSERT_TRUE(w.Connected());
        ASSERT_EQ(0, std::memcmp(w.Ctx()->currentBssid, Bssid(1).data(), 6));
        second->Start();

        first.StopBeacons();
        w.Run(10000 * kMs);
        ASSERT_TRUE(w.Connected());
        EXPECT_EQ(0, std::memcmp(w.Ctx()->currentBssid, Bssid(2).data(), 6));
        EXPECT_EQ(w.Ctx()->currentChannel, 11);
        EXPECT_EQ(w.Ctx()->aid, 9);
        EXPECT_EQ(w.dev->radio.AssocBssid(), Bssid(2));
        EXPECT_EQ(second->Associations(), 1u);
        EXPECT_EQ(w.Count("disconnect"), 0u) << "a roam is not a disconnection";
        // The join and the roam both report a connect, although no disconnect lies between them.
        EXPECT_EQ(w.Count("connect"), 2u);
        second.reset();
    }
}

TEST(Link, ARoamThatGetsNoAnswerIsRetriedThenTheOldLinkIsKept)
{
    World w;
    ScriptedAp& first = w.Ap(Open(1, "corp", 1), -50);
    ASSERT_EQ(w.Connect("corp"), 2u);
    w.Run(6000 * kMs);
    ASSERT_TRUE(w.Connected());
    ApScript s = Open(2, "corp", 11);
    s.answerAuth = false;
    // Added after the join and stronger than the first, so it is the candidate for the roam, yet
    // it never answers an authentication request.
    ScriptedAp& second = w.Ap(s, -40);

    first.StopBeacons();
    // Steps of 50 ms for at most 20 s; the loop ends as soon as the fourth request is heard.
    for (int i = 0; i < 400 && second.AuthFramesHeard().size() < 4; ++i) w.Run(50 * kMs);
    ASSERT_EQ(second.AuthFramesHeard().size(), 4u) << "the roam and three retries";
    // Longer than the 512 ms timeout, so the last unanswered request has expired and the old
    // connection has been restored.
    w.Run(600 * kMs);
    EXPECT_EQ(w.Ctx()->connState, kStateAssociated) << "the saved connection is back";
    EXPECT_EQ(w.dev->radio.Channel(), 1) << "and the device on its channel";
    // The network the station keeps is the old one in every respect: the
    // link checks and the next scan read it from the current-network copy.
    const StaContext* c = w.Ctx();
    ASSERT_NE(c->currentSlot, nullptr);
    EXPECT_EQ(0, std::memcmp(c->currentSlot->record->macAddress, Bssid(1).data(), 6));
    EXPECT_EQ(0, std::memcmp(c->currentSlot->entry->bssid, Bssid(1).data(), 6));
    EXPECT_EQ(ChannelFromFrequency(c->currentSlot->record->configuration.dsConfig), 1);
    // The log holds all earlier frames too, so counting starts here and leaves out the probes of
    // the roam itself.
    const size_t logged = w.air.Log().size();
    w.Run(1000 * kMs);
    size_t probesToTheOther = 0;
    for (size_t i = logged; i < w.air.Log().size(); ++i) {
        const zvair::Bytes& f = w.air.Log()[i].frame;
        if (zvair::IsMgmt(f, zvair::kProbeReq) && zvair::Addr(f, 1) == Bssid(2)) ++probesToTheOther;
    }
    EXPECT_EQ(probesToTheOther, 0u) << "the link checks probe the kept network";
    // The beacons have to return before the missed ticks reach their limit, or the kept link would
    // end as well.
    first.ResumeBeacons();
    w.Run(3000 * kMs);
    EXPECT_TRUE(w.Connected());
    EXPECT_EQ(0, std::memcmp(w.Ctx()->currentBssid, Bssid(1).data(), 6));
    EXPECT_LT(w.Ctx()->missedBeacons, 2);
    EXPECT_EQ(second.AuthFramesHeard().size(), 4u);
    EXPECT_EQ(w.Count("disconnect"), 0u);
}

TEST(Link, AnnouncedChannelSwitchIsFollowedOnlyToAListedChannel)
{
    ApScript s = Open(2, "net", 1);
    s.elements = {ie::Rates({0x82, 0x84, 0x8B, 0x96}), ie::Ds(1), ie::Tim(0, 1, 0, {0})};
    Joined w(s);
    ASSERT_TRUE(w.Connected());
    // Element 37 announces a channel switch: mode 1, new channel 6, count 3.
    zvair::Element csa{37, {1, 6, 3}};

    // Channel 200 is in no channel list: the announcement is not taken.
    w.ap->MutableScript().elements.push_back({37, {1, 200, 3}});
    // 300 ms is nearly three beacon intervals, enough for the changed beacon to be heard.
    w.Run(300 * kMs);
    EXPECT_EQ(w.Ctx()->channelSwitch.pending, 0);

    // Takes the place of the announcement for channel 200, so a beacon never carries both.
    w.ap->MutableScript().elements.back() = csa;
    w.Run(300 * kMs);
    EXPECT_EQ(w.Ctx()->channelSwitch.pending, 1);
    // The access point moves; the station counts down on its silence and follows.
    w.ap->MutableScript().channel = 6;
    w.ap->MutableScript().elements = {ie::Rates({0x82, 0x84, 0x8B, 0x96}), ie::Ds(6), ie::Tim(0, 1, 0, {0})};
    // The elements set what the beacons say and this sets where they are sent; the two must agree
    // for the station to find the network on channel 6.
    w.air.SetChannel(w.ap->Port(), 6);
    w.Run(3000 * kMs);
    EXPECT_TRUE(w.Connected());
    EXPECT_EQ(w.Ctx()->currentChannel, 6);
    EXPECT_EQ(w.dev->radio.Channel(), 6);
    EXPECT_LT(w.Ctx()->missedBeacons, 2);
}

// Frames that are not an answer to our own request change nothing.
TEST(Mlme, UnsolicitedOrMisaddressedAnswersAreIgnored)
{
    World w;
    ApScript s = Open(2, "net", 6);
    // With no answer from the access point the station stays in the waiting state, so the answers
    // it gets are those injected below.
    s.answerAuth = false;
    w.Ap(s, -50);
    ASSERT_EQ(w.Connect("net"), 2u);
    // Run until the authentication request is out.
    for (int i = 0; i < 8000 && w.Ctx()->connState != kStateAuthSent; ++i) w.Run(1 * kMs);
    ASSERT_EQ(w.Ctx()->connState, kStateAuthSent);

    auto frame = [&](uint8_t subtype, const uint8_t* a1, const zvair::Mac& a2, const zvair::Mac& a3, Bytes body) {
        Bytes f(32, 0);
        f[2] = static_cast<uint8_t>(subtype << 4);
        std::memcpy(&f[6], a1, 6);
        std::memcpy(&f[12], a2.data(), 6);
        std::memcpy(&f[18], a3.data(), 6);
        f.insert(f.end(), body.begin(), body.end());
        f[0] = static_cast<uint8_t>(f.size());
        return f;
    };
    // Three little-endian fields: algorithm 0, sequence 2, status 13. It would end the attempt if
    // it were accepted, so an unchanged state proves that it was ignored.
    const Bytes refusal{0, 0, 2, 0, 13, 0};
    const uint8_t* own = w.Ctx()->ownAddress;
    const uint8_t other[6] = {0x02, 9, 9, 9, 9, 9};
    struct Case {
        const char* name;
        Bytes f;
    };
    const Case cases[] = {
        {"from another BSS", frame(11, own, Bssid(7), Bssid(7), refusal)},
        {"address 2 not the BSS", frame(11, own, Bssid(7), Bssid(2), refusal)},
        {"for another station", frame(11, other, Bssid(2), Bssid(2), refusal)},
        {"sequence 1 from the access point", frame(11, own, Bssid(2), Bssid(2), {0, 0, 1, 0, 0, 0})},
        {"association response before association", frame(1, own, Bssid(2), Bssid(2), {1, 0, 0, 0, 1, 0})},
        {"truncated authentication", frame(11, own, Bssid(2), Bssid(2), {0, 0})},
    };
    // The cases share one World, and simulated time stands still between them. A change of state
    // could therefore come only from the frame just given, not from the answer timeout.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(StaRxMgmtFrame(w.Ctx(), k.f.data(), k.f.size(), 6, -50), 0u);
        EXPECT_EQ(w.Ctx()->connState, kStateAuthSent);
        EXPECT_TRUE(w.Ctx()->flags & kFlagConnect);
    }
    // The real refusal from the network being joined does count.
    const Bytes real = frame(11, own, Bssid(2), Bssid(2), refusal);
    // The same body with the right addresses now returns 3 where ignored frames return 0, and the
    // station leaves the waiting state.
    EXPECT_EQ(StaRxMgmtFrame(w.Ctx(), real.data(), real.size(), 6, -50), 3u);
    EXPECT_NE(w.Ctx()->connState, kStateAuthSent);
}

// The association twin: a successful association response counts only
// from the network being joined and addressed to us; any other would
// associate the station with a network it never joined, or with nothing.
TEST(Mlme, MisaddressedAssociationResponsesAreIgnored)
{
    World w;
    w.Ap(Open(7, "elsewhere", 6), -50);  // a second network the station knows from its scan
    ApScript s = Open(2, "net", 6);
    // Authentication is answered and association is not, which holds the station in the one state
    // where an association response is expected.
    s.answerAssoc = false;
    w.Ap(s, -50);
    ASSERT_EQ(w.Connect("net"), 2u);
    for (int i = 0; i < 8000 && w.Ctx()->connState != kStateAssocSent; ++i) w.Run(1 * kMs);
    ASSERT_EQ(w.Ctx()->connState, kStateAssocSent);

    auto frame = [&](const uint8_t* a1, const zvair::Mac& a2, const zvair::Mac& a3) {
        Bytes f(32, 0);
        f[2] = 1 << 4;
        std::memcpy(&f[6], a1, 6);
        std::memcpy(&f[12], a2.data(), 6);
        std::memcpy(&f[18], a3.data(), 6);
        // Capability 0x0001, status 0, then the id as 0xC005: its two top bits are set and must be
        // masked off to give 5. A rates element with four rates follows.
        const Bytes body{0x01, 0x00, 0x00, 0x00, 0x05, 0xC0, 1, 4, 0x82, 0x84, 0x8B, 0x96};  // success, AID 5
        f.insert(f.end(), body.begin(), body.end());
        f[0] = static_cast<uint8_t>(f.size());
        return f;
    };
    const uint8_t* own = w.Ctx()->ownAddress;
    const uint8_t other[6] = {0x02, 9, 9, 9, 9, 9};
    struct Case {
        const char* name;
        Bytes f;
    };
    const Case cases[] = {
        {"from another BSS", frame(own, Bssid(7), Bssid(7))},
        {"address 2 not the BSS", frame(own, Bssid(7), Bssid(2))},
        {"address 3 not the BSS", frame(own, Bssid(2), Bssid(7))},
        {"for another station", frame(other, Bssid(2), Bssid(2))},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(StaRxMgmtFrame(w.Ctx(), k.f.data(), k.f.size(), 6, -50), 0u);
        // An accepted success returns 0 as well, so the return value cannot tell the two apart;
        // the state and the id have to.
        EXPECT_EQ(w.Ctx()->connState, kStateAssocSent);
        EXPECT_TRUE(w.Ctx()->flags & kFlagConnect);
        EXPECT_EQ(w.Ctx()->aid, 0);
    }
    // The answer from the network being joined does count.
    const Bytes real = frame(own, Bssid(2), Bssid(2));
    EXPECT_EQ(StaRxMgmtFrame(w.Ctx(), real.data(), real.size(), 6, -50), 0u);
    EXPECT_EQ(w.Ctx()->connState, kStateAssociated);
    EXPECT_EQ(w.Ctx()->aid, 5);
    EXPECT_EQ(0, std::memcmp(w.Ctx()->currentBssid, Bssid(2).data(), 6));
}

TEST(Mlme, AssociationResponseIsSavedOnlyWhenItFits)
{
    for (size_t extra : {size_t{10}, size_t{250}}) {
        SCOPED_TRACE(extra);
        ApScript s = Open(2, "net", 6);
        s.assocElements = {ie::Rates({0x82, 0x84, 0x8B, 0x96}), ie::Vendor(Bytes(extra, 0x11))};
        s.assocElements[1].body[0] = 0x02;
        Joined w(s);
        ASSERT_TRUE(w.Connected());
        // 32 bytes in front, 6 fixed bytes, 6 for the rates element (2 + 4), 2 for the vendor
        // element's header, then its body. An extra of 10 gives 56 and is saved; 250 gives 296,
        // over the limit of 256, and nothing is saved, not even a part.
        const size_t record = 32 + 6 + 6 + 2 + extra;
        if (record <= 256) {
            EXPECT_EQ(w.Ctx()->savedResponseLength, record);
            EXPECT_EQ(w.Ctx()->savedResponse[record - 1], 0x11);
        } else {
            EXPECT_EQ(w.Ctx()->savedResponseLength, 0u);
        }
    }
}

TEST(Mlme, TwoAdaptersKeepTheirOwnLinks)
{
    World w;
    w.Ap(Open(1, "one", 1), -50);
    w.Ap(Open(2, "two", 6), -50);
    AirDevice second(w.air);
    const uint8_t other[6] = {0x02, 0x5A, 0x1B, 0x40, 0x00, 0x02};
    // Both devices are built the same way, so the second needs an address of its own before it
    // connects, in the driver's context as well as in the radio; otherwise both would answer to
    // the same frames.
    std::memcpy(second.ctx->ownAddress, other, 6);
    second.radio.SetAddress(zvair::Mac{{other[0], other[1], other[2], other[3], other[4], other[5]}});
    const NdisSsid two = SsidOf("two");
    // Both attempts run at the same time on one scheduler but on different channels, so state
    // shared between the adapters would show up in the channels below.
    ASSERT_EQ(w.Connect("one"), 2u);
    ASSERT_EQ(StaConnectRequest(second.ctx.get(), &two, kOidSsid), 2u);
    w.Run(6000 * kMs);
    EXPECT_TRUE(w.Connected());
    EXPECT_EQ(second.ctx->connState, kStateAssociated);
    EXPECT_EQ(w.Ctx()->currentChannel, 1);
    EXPECT_EQ(second.ctx->currentChannel, 6);
    EXPECT_GT(w.Ctx()->beaconsReceived, 0u);
    EXPECT_GT(second.ctx->beaconsReceived, 0u);
}

// The RSN element of the association request names the PMKIDs cached for the
// network it goes to: those of the table, then those a later set dropped, and
// never another network's.
TEST(Join, AssociationRequestListsTheCachedPmkidsOfItsNetwork)
{
    struct Entry {
        uint8_t network; // last BSSID byte
        uint8_t pmkid;   // fill byte of the 16-byte PMKID
    };
    struct Case {
        const char* name;
        std::vector<std::vector<Entry>> sets; // OID_802_11_PMKID sets in order
        std::vector<uint8_t> expected;        // fill bytes of the listed PMKIDs
    };
    // One set with more entries than an RSN element can name. An element body holds 255 bytes: 22
    // + 16 * 14 = 246 fits, while a fifteenth would make 262, so 14 are listed.
    const std::vector<Entry> sixteen(16, Entry{2, 0x50});
    const std::vector<Case> cases = {
        {"nothing cached", {}, {}},
        {"another network's only", {{{7, 0x11}}}, {}},
        {"one among another network's", {{{7, 0x11}, {2, 0x22}}}, {0x22}},
        {"dropped by a later set", {{{2, 0x33}}, {{7, 0x55}}}, {0x33}},
        {"table first, then the dropped ring", {{{2, 0x33}}, {{7, 0x55}}, {{7, 0x55}, {2, 0x44}}}, {0x44, 0x33}},
        {"no more than the element length holds", {sixteen}, std::vector<uint8_t>(14, 0x50)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        World w;
        ApScript s = Open(2, "corp", 6);
        s.capability = 0x0411;
        s.elements = {ie::Rates({0x82, 0x84, 0x8B, 0x96}), ie::Ds(6), ie::Tim(0, 1, 0, {0}), ie::RsnPsk()};
        ScriptedAp& ap = w.Ap(s, -50);
        StaContext* c = w.Ctx();
        c->authMode = kAuthWpa2Psk;
        c->encryptionStatus = kStatusAes;
        // The sets are applied in order and before the connect, since a later set replaces the
        // table and the request is built from what is cached by then.
        for (const auto& set : k.sets) {
            Bytes oid(8, 0);
            for (const Entry& e : set) {
                PmkidEntry p{};
                std::memcpy(p.bssid, Bssid(e.network).data(), 6);
                std::memset(p.pmkid, e.pmkid, 16);
                const auto* raw = reinterpret_cast<const uint8_t*>(&p);
                oid.insert(oid.end(), raw, raw + sizeof p);
            }
            // Fills the eight bytes kept free in front of the entries: the total length in the
            // first four and the number of entries in the next four, both little-endian. This
            // comes last because the length is known only now.
            for (int i = 0; i < 4; ++i) {
                oid[i] = static_cast<uint8_t>(oid.size() >> (8 * i));
                oid[4 + i] = static_cast<uint8_t>(set.size() >> (8 * i));
            }
            uint32_t read = 0, needed = 0;
            ASSERT_EQ(StaSetPmkid(c, oid.data(), static_cast<uint32_t>(oid.size()), &read, &needed), 0u);
        }
        ASSERT_EQ(w.Connect("corp"), 2u);
        w.Run(6000 * kMs);

        ASSERT_FALSE(ap.AssocRequestsHeard().empty());
        const Bytes& req = ap.AssocRequestsHeard()[0];
        auto rsn = zvair::FindElement(req, 28, 48);
        ASSERT_TRUE(rsn);
        const Bytes& b = rsn->body;
        // version, group, one pairwise, one key management, capabilities
        ASSERT_GE(b.size(), 20u);
        // Two bytes of version and four of group suite come first, so the pairwise list starts at
        // 6: a count of 1, then the suite.
        EXPECT_EQ(Bytes(b.begin() + 6, b.begin() + 12), (Bytes{1, 0, 0x00, 0x0F, 0xAC, 4})) << "CCMP";
        EXPECT_EQ(Bytes(b.begin() + 12, b.begin() + 18), (Bytes{1, 0, 0x00, 0x0F, 0xAC, 2})) << "PSK";
        // 20 bytes up to the capabilities, two for the PMKID count, then 16 for each PMKID. The
        // count is present even when it is zero.
        ASSERT_EQ(b.size(), 22u + 16 * k.expected.size());
        EXPECT_EQ(Field(b, 20), k.expected.size());
        for (size_t i = 0; i < k.expected.size(); ++i)
            EXPECT_EQ(Bytes(b.begin() + 22 + 16 * i, b.begin() + 38 + 16 * i), Bytes(16, k.expected[i])) << i;
    }
}

// The lambdas put into the port hooks capture nothing, so these globals carry values between a
// hook and its test. A test sets what it uses before running, because values outlive a case.
bool gAsleep;
bool gRemoved;
std::vector<uint32_t> gRemovedKeys;

TEST(Link, TwentySilentTicksDropTheKeysUnlessTheDeviceDozes)
{
    for (const bool asleep : {false, true}) {
        SCOPED_TRACE(asleep ? "dozing" : "awake");
        Joined w;
        ASSERT_TRUE(w.Connected());
        gAsleep = asleep;
        gRemovedKeys.clear();
        StaPort& p = w.Ctx()->port;
        p.DeviceAsleep = [](void*) { return gAsleep; };
        p.RemoveKey = [](void*, uint32_t, uint32_t index, const uint8_t*) { gRemovedKeys.push_back(index); };
        w.Ctx()->encryptionStatus = kStatusAes;
        // Marked by hand, since the network is open and the join installed no key.
        w.Ctx()->keys[0].flags = KEY_VALID | KEY_PAIRWISE;
        w.ap->StopBeacons();
        // Beacon interval 100 TU: twenty ticks of 150 ms.
        w.Run(20 * 150 * kMs + 100 * kMs);
        if (asleep) {
            EXPECT_LT(w.Ctx()->missedBeacons, 20) << "the count starts again";
            EXPECT_EQ(w.Ctx()->connState, kStateAssociated);
            EXPECT_NE(w.Ctx()->keys[0].flags & KEY_VALID, 0u);
            EXPECT_TRUE(gRemovedKeys.empty());
        } else {
            EXPECT_EQ(w.Ctx()->keys[0].flags & KEY_VALID, 0u);
            // All four key indexes are removed from the device, although only key 0 was marked
            // valid.
            EXPECT_EQ(gRemovedKeys, (std::vector<uint32_t>{0, 1, 2, 3}));
            EXPECT_EQ(w.Ctx()->requestKind, kReqReconnect) << "the reconnect scan runs";
        }
    }
}

TEST(Link, ARemovedAdapterStopsTheLinkTick)
{
    Joined w;
    ASSERT_TRUE(w.Connected());
    gRemoved = true;
    w.Ctx()->port.AdapterRemoved = [](void*) { return gRemoved; };
    w.ap->StopBeacons();
    // Eight seconds is more than fifty tick lengths, so a tick that was still running would have
    // counted missed beacons.
    w.Run(8000 * kMs);
    // The tick must look for the removed adapter before it counts, or missedBeacons would not be
    // zero.
    EXPECT_EQ(w.Ctx()->linkTickMs, 0u);
    EXPECT_EQ(w.Ctx()->missedBeacons, 0) << "nothing counted";
    EXPECT_EQ(w.Count("disconnect"), 0u);
}

// Builds an action frame as it goes over the air, with the 24-byte header and without the length
// field and filler of the driver's layout. The body therefore starts at 24, and addresses 2 and 3
// are both the BSSID.
Bytes ActionFrom(const zvair::Mac& bssid, std::initializer_list<uint8_t> body)
{
    Bytes f{0xD0, 0x00, 0x00, 0x00};
    f.insert(f.end(), kStation.begin(), kStation.end());
    f.insert(f.end(), bssid.begin(), bssid.end());
    f.insert(f.end(), bssid.begin(), bssid.end());
    f.push_back(0);
    f.push_back(0);
    f.insert(f.end(), body);
    return f;
}

TEST(Coexistence, TheNetworksRequestStartsAScanThatEndsWithTheReport)
{
    Joined w;
    ASSERT_TRUE(w.Connected());
    // No roaming scans in between: only the coexistence scans run.
    w.Ctx()->signalThreshold = -200;
    w.Ctx()->port.CancelTimer(w.dev.get(), w.Ctx(), StaTimerId::Signal);
    std::vector<Bytes> reports;
    w.air.onTransmit = [&](const zvair::Air::Sent& f) {
        // The length is tested before bytes 24 and 25 are read, and 27 bytes also cover the report
        // byte at 26 that is checked later.
        if (zvair::Addr(f.frame, 2) == kStation && zvair::IsMgmt(f.frame, 0xD) && f.frame.size() >= 27 &&
            f.frame[24] == 7 && f.frame[25] == 8)
            reports.push_back(f.frame);
    };
    // The scan of the join is already in this count, so the checks below compare against it and
    // not against zero.
    const size_t scansBefore = w.Count("done");
    w.Run(10000 * kMs);
    EXPECT_EQ(w.Count("done"), scansBefore) << "no coexistence scan before the network asks";
    w.Ctx()->intolerantSeen = 1;
    w.ap->TransmitFrame(ActionFrom(Bssid(2), {5, 0}));
    w.Run(3900 * kMs);
    EXPECT_EQ(w.Count("done"), scansBefore) << "4 s after the request";
    w.Run(3000 * kMs);
    ASSERT_EQ(w.Count("done"), scansBefore + 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(zvair::Addr(reports[0], 1), Bssid(2));
    EXPECT_EQ(reports[0][26], 2) << "an intolerant network was seen; 20 MHz in use";
    // The report uses up the observation, so a later one starts from a clean state.
    EXPECT_EQ(w.Ctx()->intolerantSeen, 0);
    EXPECT_EQ(w.Ctx()->coexReportDue, 1);
    EXPECT_TRUE(w.Connected());
    // Without a new request no further scan runs.
    w.Run(10000 * kMs);
    EXPECT_EQ(w.Count("done"), scansBefore + 1);
    w.ap->TransmitFrame(ActionFrom(Bssid(2), {5, 0}));
    w.Run(7000 * kMs);
    EXPECT_EQ(w.Count("done"), scansBefore + 2);
    EXPECT_EQ(reports.size(), 2u);
}

uint8_t gDtimPeriod;
size_t gDtimCalls, gPowerSaveCalls;

TEST(Link, TheFirstBeaconGivesTheDeviceTheDtimPeriodAndOnlyBeaconsTimeThePowerSave)
{
    // World is used here and not Joined, because the hooks must be in place before the first
    // beacon of the new link arrives.
    World w;
    ApScript s = Open(2, "net", 6);
    ScriptedAp& ap = w.Ap(s, -50);
    gDtimCalls = gPowerSaveCalls = 0;
    w.Ctx()->port.SetDtimPeriod = [](void*, uint8_t period, const uint8_t* block, size_t length) {
        gDtimPeriod = period;
        ++gDtimCalls;
        // A beacon body starts with 12 fixed bytes: timestamp 8, interval 2, capability 2. A
        // shorter block could not be a complete one.
        EXPECT_GE(length, 12u);
        (void)block;
    };
    w.Ctx()->port.PowerSaveParams = [](void*, uint8_t, uint32_t, uint8_t, uint8_t) { ++gPowerSaveCalls; };
    w.Connect("net");
    w.Run(6000 * kMs);
    ASSERT_TRUE(w.Connected());
    EXPECT_EQ(gDtimCalls, 1u) << "once, at the first beacon";
    EXPECT_EQ(gDtimPeriod, w.Ctx()->currentSlot->entry->dtimPeriod);
    const size_t beacons = gPowerSaveCalls;
    EXPECT_GT(beacons, 0u);
    // A probe response of the network counts for the watchdog only.
    const uint32_t seen = w.Ctx()->beaconsReceived;
    // The beacons stop while probes are still answered, so what the station hears from now on is
    // probe responses. They must raise beaconsReceived and leave the power-save count as it was.
    ap.StopBeacons(false);
    w.Run(3000 * kMs);
    EXPECT_GT(w.Ctx()->beaconsReceived, seen) << "the watchdog's probes are answered";
    EXPECT_EQ(gPowerSaveCalls, beacons);
}

} // namespace
} // namespace sta

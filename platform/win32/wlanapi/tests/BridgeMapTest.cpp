// The mapping between Native Wifi and the driver's OIDs that the bridge
// backend uses: BSSID lists as the driver answers them (and as a faulty one
// might), profiles into connection requests, the driver's values back.
#include "bridgemap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zvsim::bridgemap;
using Bytes = std::vector<uint8_t>;

// Stores v little-endian, low byte first, as NDIS structures hold their numbers. It overwrites in
// place and never grows b, so at + 4 must not exceed b.size().
void Put32At(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One NDIS_WLAN_BSSID_EX record, laid out field by field.
struct Record {
    uint8_t last = 1;  // last byte of the BSSID
    std::string ssid = "Net";
    uint32_t ssidLength = 0xFFFFFFFF;  // the SSID's own when left so
    // Ends up as capability only when ies is empty; with fixed fields present, the capability
    // comes from those.
    uint32_t privacy = 0;
    int32_t rssi = -50;
    uint32_t frequency = 2437000;
    uint32_t infrastructure = 1;
    Bytes ies;  // fixed fields and elements
    // Unsigned, so a negative change is written as its wrapped value and the sum in Build() comes
    // out smaller.
    uint32_t lengthDelta = 0;    // added to the record's stated length
    uint32_t ieLengthDelta = 0;  // added to its stated element length

    // Lays out a 116-byte fixed part, then ies. Fields the tests don't set stay zero, such as the
    // reserved bytes after the BSSID and the supported rates. The two deltas alter only the stated
    // lengths, never the bytes really present, which is how a lying driver is imitated.
    Bytes Build() const
    {
        Bytes r(116 + ies.size());
        Put32At(r, 0, static_cast<uint32_t>(r.size()) + lengthDelta);
        r[4] = 0x02;
        r[9] = last;
        Put32At(r, 12, ssidLength == 0xFFFFFFFF ? static_cast<uint32_t>(ssid.size()) : ssidLength);
        // The SSID field holds 32 bytes, from 16 to 47; copying more would run into the privacy
        // field at 48. The stated length at 12 is independent of this.
        std::memcpy(r.data() + 16, ssid.data(), std::min<size_t>(ssid.size(), 32));
        Put32At(r, 48, privacy);
        Put32At(r, 52, static_cast<uint32_t>(rssi));
        Put32At(r, 72, frequency);
        Put32At(r, 92, infrastructure);
        Put32At(r, 112, static_cast<uint32_t>(ies.size()) + ieLengthDelta);
        std::copy(ies.begin(), ies.end(), r.begin() + 116);
        return r;
    }
};

// A 4-byte count followed by the records back to back, without padding. The default count means
// the true number of records; passing another makes the header disagree with what follows.
Bytes List(std::initializer_list<Record> records, uint32_t count = 0xFFFFFFFF)
{
    Bytes b(4);
    Put32At(b, 0, count == 0xFFFFFFFF ? static_cast<uint32_t>(records.size()) : count);
    for (const Record& r : records) {
        Bytes one = r.Build();
        b.insert(b.end(), one.begin(), one.end());
    }
    return b;
}

// Timestamp, beacon interval, capability (privacy and ESS), then an RSN
// element.
const Bytes kSecuredIes = {1, 2, 3, 4, 5, 6, 7, 8, 100, 0, 0x11, 0x04, 48, 2, 1, 0};

TEST(BridgeMap, BssidListRecordsBecomeEntries)
{
    Record secured;
    secured.ssid = "ZvxNet";
    secured.ies = kSecuredIes;
    secured.rssi = -48;
    Record adhoc;
    adhoc.last = 2;
    adhoc.infrastructure = 0;
    adhoc.privacy = 1;  // no element bytes: the privacy field stands for the capability
    adhoc.frequency = 2484000;
    Bytes answer = List({secured, adhoc});
    std::vector<BssEntry> list = ParseBssidList(answer.data(), answer.size());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].ssid, "ZvxNet");
    EXPECT_EQ(list[0].bssid[5], 1);
    EXPECT_EQ(list[0].rssi, -48);
    // Bytes 10 and 11 of the fixed fields, 0x11 and 0x04, read little-endian.
    EXPECT_EQ(list[0].capability, 0x0411);
    EXPECT_EQ(list[0].bssType, 1u);
    EXPECT_EQ(list[0].frequencyKHz, 2437000u);
    EXPECT_EQ(list[0].ies, (Bytes{48, 2, 1, 0})) << "the fixed fields are not elements";
    // The two numberings differ: NDIS has 0 for ad hoc and 1 for infrastructure, Native Wifi has 1
    // for infrastructure and 2 for independent.
    EXPECT_EQ(list[1].bssType, 2u);
    // Only the privacy bit is set; without fixed fields there is nothing to take the other bits
    // from.
    EXPECT_EQ(list[1].capability, 0x0010);
    EXPECT_TRUE(list[1].ies.empty());
}

// A list the driver got wrong never makes the reader leave the answer: a
// record that does not fit ends the list, what came before it stands.
TEST(BridgeMap, MalformedBssidListsEndAtTheFirstBadRecord)
{
    // 116 fixed bytes plus 16 of ies, so 132 in all; the variants below change one claim each.
    Record good;
    good.ies = kSecuredIes;
    Record longer = good, ieTooLong = good, tooShort = good, longSsid = good;
    longer.lengthDelta = 4;  // claims 4 bytes past the answer
    // States 17 element bytes where the record has room for 16.
    ieTooLong.ieLengthDelta = 1;
    // 132 - 100 = 32 is taken off, so the record claims 100 bytes, less than the 116 of its fixed
    // part. With no usable length the next record can't be located, hence no entries even though a
    // good one follows.
    tooShort.lengthDelta = static_cast<uint32_t>(-static_cast<int32_t>(good.Build().size() - 100));
    longSsid.ssid = std::string(32, 'S');
    // Unlike the other faults this one keeps the entry: the record's own length is still right, so
    // only the name has to be limited.
    longSsid.ssidLength = 200;
    const struct {
        const char* what;
        Bytes answer;
        size_t entries;
    } cases[] = {
        {"count past the records", List({good}, 3), 1},
        {"record longer than what is left", List({good, longer}), 1},
        {"elements longer than their record", List({good, ieTooLong}), 1},
        {"record shorter than its fixed part", List({tooShort, good}), 0},
        {"SSID length past 32 is cut", List({longSsid}), 1},
        {"only a count", Bytes{5, 0, 0, 0}, 0},
        {"less than a count", Bytes{1, 0}, 0},
    };
    for (const auto& c : cases) {
        std::vector<BssEntry> list = ParseBssidList(c.answer.data(), c.answer.size());
        EXPECT_EQ(list.size(), c.entries) << c.what;
        for (const BssEntry& e : list)
            EXPECT_LE(e.ssid.size(), 32u) << c.what;
    }
    // Leaves the second record 131 of its 132 bytes while the count still says two.
    Bytes truncated = List({good, good});
    truncated.resize(truncated.size() - 1);
    EXPECT_EQ(ParseBssidList(truncated.data(), truncated.size()).size(), 1u) << "answer cut inside a record";
}

// A passphrase profile for one fixed network. Nothing is checked here, so the refusal cases also
// use it for combinations PlanConnect must reject.
ProfileSettings Psk(const char* auth, const char* cipher, const char* key)
{
    ProfileSettings p;
    p.ssid = "ZvxNet";
    p.authentication = auth;
    p.encryption = cipher;
    p.keyType = "passPhrase";
    p.key = key;
    return p;
}

TEST(BridgeMap, ProfilesBecomeTheConnectionRequests)
{
    ConnectPlan wpa2 = PlanConnect(Psk("WPA2PSK", "AES", "zvx net passphrase"));
    ASSERT_EQ(wpa2.error, 0u);
    EXPECT_EQ(wpa2.infrastructureMode, 1u);
    // NDIS numbering: authentication mode 7 is WPA2-PSK and 4 WPA-PSK; encryption status 6 is AES,
    // 4 TKIP, 1 encryption off and 0 WEP.
    EXPECT_EQ(wpa2.authenticationMode, 7u);
    EXPECT_EQ(wpa2.encryptionStatus, 6u);
    EXPECT_EQ(wpa2.passphrase, "zvx net passphrase");
    EXPECT_TRUE(wpa2.wep.empty());
    // The SSID travels as a 4-byte length and a name field of fixed size, so the 6-byte name is
    // padded with zeros to 4 + 32 = 36 bytes.
    Bytes ssid{6, 0, 0, 0, 'Z', 'v', 'x', 'N', 'e', 't'};
    ssid.resize(36);
    EXPECT_EQ(wpa2.ssid, ssid);

    ConnectPlan wpa = PlanConnect(Psk("WPAPSK", "TKIP", "12345678"));
    ASSERT_EQ(wpa.error, 0u);
    EXPECT_EQ(wpa.authenticationMode, 4u);
    EXPECT_EQ(wpa.encryptionStatus, 4u);

    // Authentication, encryption and key are left at their defaults, which have to mean an open
    // network without a key.
    ProfileSettings open;
    open.ssid = "ZvxCafe";
    open.independent = true;
    ConnectPlan o = PlanConnect(open);
    ASSERT_EQ(o.error, 0u);
    EXPECT_EQ(o.infrastructureMode, 0u);
    EXPECT_EQ(o.authenticationMode, 0u);
    EXPECT_EQ(o.encryptionStatus, 1u);
    EXPECT_TRUE(o.passphrase.empty());

    ProfileSettings wep;
    wep.ssid = "Old";
    wep.authentication = "shared";
    wep.encryption = "WEP";
    wep.keyType = "networkKey";
    // Ten hex digits give a 5-byte key; further down, five characters are taken as the key bytes
    // themselves.
    wep.key = "0102030405";
    wep.keyIndex = 2;
    ConnectPlan w = PlanConnect(wep);
    ASSERT_EQ(w.error, 0u);
    EXPECT_EQ(w.authenticationMode, 1u);
    EXPECT_EQ(w.encryptionStatus, 0u);
    // Total length 17 (12 of header and 5 of key), key index 2 with the top bit marking the
    // transmit key (0x80000002), key length 5, then the key.
    EXPECT_EQ(w.wep, (Bytes{17, 0, 0, 0, 2, 0, 0, 0x80, 5, 0, 0, 0, 1, 2, 3, 4, 5}));
    wep.authentication = "open";
    wep.key = "abcde";
    w = PlanConnect(wep);
    ASSERT_EQ(w.error, 0u);
    EXPECT_EQ(w.wep, (Bytes{17, 0, 0, 0, 2, 0, 0, 0x80, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'}));
}

TEST(BridgeMap, ProfilesThatCannotBeAppliedAreRefused)
{
    // ERROR_BAD_PROFILE is for profiles that contradict themselves or are malformed,
    // ERROR_NOT_SUPPORTED for well-formed ones that this backend can't carry out.
    constexpr uint32_t kBadProfile = 1206, kNotSupported = 50;
    // Takes the profile by value, so each case changes its own copy and base stays valid.
    auto with = [](ProfileSettings p, auto change) {
        change(p);
        return p;
    };
    // Valid as it stands, so a refusal comes from the change made to it. The dynamic WEP case
    // keeps this passphrase, which is no WEP key, and still expects "not supported": 802.1X must
    // be judged before the key.
    const ProfileSettings base = Psk("WPA2PSK", "AES", "zvx net passphrase");
    const struct {
        const char* what;
        ProfileSettings profile;
        uint32_t error;
    } cases[] = {
        {"802.1X", Psk("WPA2", "AES", ""), kNotSupported},
        {"dynamic WEP", with(base, [](ProfileSettings& p) { p.authentication = "open", p.encryption = "WEP", p.oneX = true; }),
         kNotSupported},
        {"raw 64-digit key", with(base, [](ProfileSettings& p) { p.keyType = "networkKey", p.key = std::string(64, 'a'); }),
         kNotSupported},
        {"passphrase too short", Psk("WPA2PSK", "AES", "1234567"), kBadProfile},
        {"passphrase too long", Psk("WPA2PSK", "AES", std::string(64, 'p').c_str()), kBadProfile},
        {"passphrase with a control character", Psk("WPA2PSK", "AES", "abc\tdefgh"), kBadProfile},
        {"PSK without a key", with(base, [](ProfileSettings& p) { p.keyType.clear(), p.key.clear(); }), kBadProfile},
        {"PSK with WEP", Psk("WPA2PSK", "WEP", "zvx net passphrase"), kBadProfile},
        {"shared key without WEP", with(base, [](ProfileSettings& p) { p.authentication = "shared", p.encryption = "none"; }),
         kBadProfile},
        {"WEP key of 6", with(base, [](ProfileSettings& p) {
             // Six characters fit neither a 5-character key nor one of 10 hex digits.
             p.authentication = "open", p.encryption = "WEP", p.keyType = "networkKey", p.key = "abcdef";
         }),
         kBadProfile},
        {"WEP key not hex", with(base, [](ProfileSettings& p) {
             p.authentication = "open", p.encryption = "WEP", p.keyType = "networkKey", p.key = "0102030g05";
         }),
         kBadProfile},
        {"WEP key index 4", with(base, [](ProfileSettings& p) {
             // WEP has four key slots, numbered 0 to 3.
             p.authentication = "open", p.encryption = "WEP", p.keyType = "networkKey", p.key = "abcde", p.keyIndex = 4;
         }),
         kBadProfile},
        {"protected key", with(base, [](ProfileSettings& p) { p.keyProtected = true; }), kBadProfile},
        {"no SSID", with(base, [](ProfileSettings& p) { p.ssid.clear(); }), kBadProfile},
        {"SSID of 33", with(base, [](ProfileSettings& p) { p.ssid = std::string(33, 's'); }), kBadProfile},
        {"unknown authentication", Psk("WPA3SAE", "AES", "zvx net passphrase"), kBadProfile},
    };
    for (const auto& c : cases) {
        const ConnectPlan plan = PlanConnect(c.profile);
        EXPECT_EQ(plan.error, c.error) << c.what;
        EXPECT_TRUE(plan.ssid.empty()) << c.what << ": nothing is asked of the driver";
    }
}

// What an available network's security reads as, from the elements its
// beacons carry.
TEST(BridgeMap, AnnouncedSecurityBecomesTheNetworksDefaults)
{
    // Version 1, group cipher CCMP (suite 4), one pairwise cipher CCMP, one key management suite
    // PSK (2), then capabilities. The EAP element below has suite 1, 802.1X, and omits the
    // capabilities, which are optional.
    const Bytes rsnPsk = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
    const Bytes rsnEap = {48, 18, 1, 0, 0x00, 0x0F, 0xAC, 2, 1, 0, 0x00, 0x0F, 0xAC, 2, 1, 0, 0x00, 0x0F, 0xAC, 1};
    // WPA's vendor element: the same order of fields after a 4-byte OUI and type, with suites
    // under 00-50-F2.
    const Bytes wpaPsk = {221, 22, 0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, 2, 1, 0,
                          0x00, 0x50, 0xF2, 2, 1, 0, 0x00, 0x50, 0xF2, 2};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The 12 bytes left are version, group cipher, pairwise count and pairwise cipher (2 + 4 + 2 +
    // 4), so no key management suite can be read. Length and buffer still agree, which sets this
    // apart from overrun.
    Bytes rsnCut = rsnPsk;
    rsnCut[1] = 12;  // stops inside the key management count
    rsnCut.resize(14);
    // The second element claims 30 bytes with 2 remaining.
    const Bytes overrun = {0, 3, 'a', 'b', 'c', 48, 30, 1, 0};
    const struct {
        const char* what;
        Bytes ies;
        bool privacy;
        uint32_t auth, cipher;
        bool enabled;
    } cases[] = {
        {"RSN with PSK and CCMP", cat({{0, 3, 'N', 'e', 't'}, rsnPsk}), true, 7, 4, true},
        {"RSN with 802.1X and TKIP", rsnEap, true, 6, 2, true},
        {"WPA with PSK and TKIP", wpaPsk, true, 4, 2, true},
        {"RSN wins over a WPA element before it", cat({wpaPsk, rsnPsk}), true, 7, 4, true},
        {"a cut RSN element is passed over", rsnCut, true, 1, 0x101, true},
        {"an element past the end ends the walk", overrun, false, 1, 0, false},
        {"privacy alone is WEP", {}, true, 1, 0x101, true},
        {"open", {}, false, 1, 0, false},
    };
    // Expected values are Native Wifi's: authentication 1 is open, 4 WPA-PSK, 6 WPA2 and 7
    // WPA2-PSK; cipher 2 is TKIP, 4 CCMP and 0x101 WEP. Privacy matters once no usable security
    // element is found.
    for (const auto& c : cases) {
        const Security s = SecurityOf(c.ies.data(), c.ies.size(), c.privacy);
        EXPECT_EQ(s.authAlgorithm, c.auth) << c.what;
        EXPECT_EQ(s.cipherAlgorithm, c.cipher) << c.what;
        EXPECT_EQ(s.enabled, c.enabled) << c.what;
    }
}

TEST(BridgeMap, DriverValuesBecomeNativeWifiValues)
{
    // Mostly one higher or equal: open and shared shift by one, 3 to 7 coincide. Auto-switch (2)
    // and unknown values read as open.
    const struct {
        uint32_t ndis, auth;
    } auths[] = {{0, 1}, {1, 2}, {2, 1}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {99, 1}};
    for (const auto& a : auths)
        EXPECT_EQ(AuthAlgorithm(a.ndis), a.auth) << a.ndis;
    // NDIS reports separate states for a cipher with and without its key; 4 and 5 both read as
    // TKIP, 6 and 7 both as CCMP. Unknown values read as no cipher.
    const struct {
        uint32_t ndis, cipher;
    } ciphers[] = {{0, 0x101}, {1, 0}, {2, 0}, {3, 0}, {4, 2}, {5, 2}, {6, 4}, {7, 4}, {255, 0}};
    for (const auto& c : ciphers)
        EXPECT_EQ(CipherAlgorithm(c.ndis), c.cipher) << c.ndis;
    // Channels are 5 MHz apart, so 2437 MHz is (2437 - 2407) / 5 = 6 and 5180 MHz is (5180 - 5000)
    // / 5 = 36. Channel 14 lies off that grid and needs its own case; 0 means no known channel.
    const struct {
        uint32_t khz, channel;
    } channels[] = {{2412000, 1}, {2437000, 6}, {2472000, 13}, {2484000, 14}, {5180000, 36}, {4920000, 0}, {0, 0}};
    for (const auto& c : channels)
        EXPECT_EQ(ChannelOf(c.khz), c.channel) << c.khz;
}

}  // namespace

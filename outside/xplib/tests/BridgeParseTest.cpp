// How the bridge backend reads the driver's BSSID list and a typed WEP key.
// The list comes from outside the library: a record that lies about its
// length or its elements is skipped or cut, never read past.
#include "BridgeBackend.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Bytes = std::vector<uint8_t>;
using xpsim::Network;

// Writes v with its least significant byte first, the order the parser is expected to read. The
// vector must already hold at + 4 bytes, because nothing here makes it grow.
void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One record as the driver writes it: fixed part, 12 bytes of fixed
// elements, then the elements given.
Bytes Record(const std::string& ssid, int32_t rssi, uint32_t kHz, bool privacy, const Bytes& elements,
             uint32_t infrastructure = 1)
{
    // The element length counts the 12 fixed bytes but not the padding added below. With the 22
    // bytes of Rsn it is 34, so the record needs 116 + 34 = 150 bytes, and both its stated length
    // and its buffer round up to 152.
    const uint32_t ieLength = static_cast<uint32_t>(12 + elements.size());
    Bytes r(116 + ieLength);
    Put32(r, 0, static_cast<uint32_t>((r.size() + 3) & ~size_t(3)));
    r.resize((r.size() + 3) & ~size_t(3));
    const uint8_t bssid[6] = {2, 0, 0, 0, 0, static_cast<uint8_t>(ssid.size())};
    std::memcpy(r.data() + 4, bssid, 6);
    Put32(r, 12, static_cast<uint32_t>(ssid.size()));
    // The SSID field runs from 16 to 48, where the privacy flag begins, so a test name must not
    // exceed 32 characters.
    std::memcpy(r.data() + 16, ssid.data(), ssid.size());
    Put32(r, 48, privacy ? 1 : 0);
    // The cast keeps the two's complement bits: -60 is stored as C4 FF FF FF.
    Put32(r, 52, static_cast<uint32_t>(rssi));
    Put32(r, 72, kHz);
    Put32(r, 92, infrastructure);
    Put32(r, 112, ieLength);
    std::memcpy(r.data() + 116 + 12, elements.data(), elements.size());
    return r;
}

// Joins the records behind a 32-bit count. The default 0xFFFFFFFF stands for the true number of
// records; another value is written as given, so a test can claim 9 records and supply two.
Bytes List(std::initializer_list<Bytes> records, uint32_t count = 0xFFFFFFFF)
{
    Bytes b(4);
    Put32(b, 0, count == 0xFFFFFFFF ? static_cast<uint32_t>(records.size()) : count);
    for (const auto& r : records)
        b.insert(b.end(), r.begin(), r.end());
    return b;
}

// RSN: version, group CCMP, one pairwise suite, one AKM suite.
Bytes Rsn(uint8_t pairwise, uint8_t akm)
{
    // The group suite is fixed at CCMP, so the TKIP case passes only if the security comes from
    // the pairwise suite.
    return {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, pairwise, 1, 0, 0x00, 0x0F, 0xAC, akm, 0, 0};
}

// Here the group suite is fixed at TKIP, the reverse of Rsn, so the CCMP case catches a parser
// that reads the group suite instead.
Bytes Wpa(uint8_t pairwise, uint8_t akm)
{
    return {221, 22, 0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, 2, 1, 0, 0x00, 0x50, 0xF2, pairwise, 1, 0,
            0x00, 0x50, 0xF2, akm};
}

// Each record is parsed in a list of its own, so a failure points at one case. The channel follows
// from the frequency, as in (2437 - 2407) / 5 = 6; 2484 is the exception that gives 14, and a
// frequency off the band gives 0. Privacy without a usable RSN or WPA element reads as WEP, which
// is why the two damaged elements expect security 1 and authentication 0.
TEST(BridgeParse, SecurityChannelAndTypeOfEachRecord)
{
    struct Case {
        const char* name;
        Bytes record;
        int security, auth, channel, type;
    } cases[] = {
        {"open", Record("open", -60, 2412000, false, {}), 0, 0, 1, 1},
        {"WEP: privacy alone", Record("wep", -60, 2437000, true, {}), 1, 0, 6, 1},
        {"WPA2-PSK with CCMP", Record("wpa2psk", -60, 2437000, true, Rsn(4, 2)), 3, 7, 6, 1},
        {"WPA2 enterprise with TKIP", Record("wpa2", -60, 2462000, true, Rsn(2, 1)), 2, 6, 11, 1},
        {"WPA-PSK with TKIP", Record("wpapsk", -60, 2472000, true, Wpa(2, 2)), 2, 4, 13, 1},
        {"WPA enterprise with CCMP", Record("wpa", -60, 2412000, true, Wpa(4, 1)), 3, 3, 1, 1},
        {"RSN wins over WPA", Record("both", -60, 2412000, true, [] { Bytes e = Wpa(2, 2); Bytes r = Rsn(4, 2); e.insert(e.end(), r.begin(), r.end()); return e; }()), 3, 7, 1, 1},
        {"channel 14", Record("japan", -60, 2484000, false, {}), 0, 0, 14, 1},
        {"a frequency off the band", Record("odd", -60, 5180000, false, {}), 0, 0, 0, 1},
        {"ad hoc", Record("adhoc", -60, 2412000, false, {}, 0), 0, 0, 1, 2},
        {"ad hoc WPA-None", Record("none", -60, 2412000, true, Wpa(2, 2), 0), 2, 5, 1, 2},
        // An element that claims more than the record holds is not read.
        {"element past the record", Record("cut", -60, 2412000, true, Bytes{48, 200, 1, 0}), 1, 0, 1, 1},
        {"RSN body too short", Record("short", -60, 2412000, true, Bytes{48, 4, 1, 0, 0, 0x0F}), 1, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Network> found = xpsim::ParseBssidList(List({c.record}));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].security, c.security);
        EXPECT_EQ(found[0].auth, c.auth);
        EXPECT_EQ(found[0].channel, c.channel);
        EXPECT_EQ(found[0].type, c.type);
    }
}

// A record whose stated length cannot be right is dropped, and the good one before it must
// survive. A wrong SSID length is milder: the record's bounds still hold, so it stays with its
// name cut.
TEST(BridgeParse, ListsThatLieAreCutWhereTheyStopMakingSense)
{
    const Bytes a = Record("first", -50, 2412000, false, {});
    const Bytes b = Record("second", -70, 2437000, false, {});
    Bytes shortLength = b;
    Put32(shortLength, 0, 40); // shorter than the fixed part
    Bytes longLength = b;
    Put32(longLength, 0, 100000);
    // The expected name is "second" followed by 26 zero bytes, built with an explicit length
    // because a plain C string would end at the first zero.
    Bytes longSsid = b;
    Put32(longSsid, 12, 200); // at most 32 bytes are an SSID
    // Both records take 128 bytes, so the list has 4 + 256 = 260. Dropping 20 leaves the second
    // record 108 bytes, less than its fixed part.
    Bytes cut = List({a, b});
    cut.resize(cut.size() - 20);
    struct Case {
        const char* name;
        Bytes list;
        std::vector<std::string> ssids;
    } cases[] = {
        {"whole", List({a, b}), {"first", "second"}},
        {"count past the records", List({a, b}, 9), {"first", "second"}},
        {"count short of the records", List({a, b}, 1), {"first"}},
        {"record length under the fixed part", List({a, shortLength}), {"first"}},
        {"record length past the list", List({a, longLength}), {"first"}},
        {"list cut inside a record", cut, {"first"}},
        {"no count", Bytes{1, 0}, {}},
        {"empty", List({}), {}},
        {"SSID length past 32", List({longSsid}), {std::string(reinterpret_cast<const char*>(longSsid.data() + 16), 32)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        for (const Network& n : xpsim::ParseBssidList(c.list))
            got.push_back(n.ssid);
        EXPECT_EQ(got, c.ssids);
    }
}

TEST(BridgeParse, SignalAndWepKeyText)
{
    // The percentage is twice the distance above -100, held between 0 and 100: -75 gives 50.
    EXPECT_EQ(xpsim::SignalPercent(-120), 0);
    EXPECT_EQ(xpsim::SignalPercent(-100), 0);
    EXPECT_EQ(xpsim::SignalPercent(-75), 50);
    EXPECT_EQ(xpsim::SignalPercent(-50), 100);
    EXPECT_EQ(xpsim::SignalPercent(-20), 100);

    // A key of 5 or 13 characters is taken as it stands, one of 10 or 26 as hex digits, two to a
    // byte. "abcdef" is all hex and still yields nothing, because 6 is none of these lengths.
    EXPECT_EQ(xpsim::WepKeyBytes("abcde"), (Bytes{'a', 'b', 'c', 'd', 'e'}));
    EXPECT_EQ(xpsim::WepKeyBytes("0102030405"), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(xpsim::WepKeyBytes("A0b1C2d3E4f5A6b7C8d9E0f1A2").size(), 13u);
    EXPECT_EQ(xpsim::WepKeyBytes("13 characters").size(), 13u);
    EXPECT_TRUE(xpsim::WepKeyBytes("010203040g").empty()) << "not hex";
    EXPECT_TRUE(xpsim::WepKeyBytes("abcdef").empty()) << "no WEP key length";
    EXPECT_TRUE(xpsim::WepKeyBytes("").empty());
}

}  // namespace

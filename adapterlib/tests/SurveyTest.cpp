// PWK_Sitesurvey: records built from the simulated beacons' elements.
#include "PwkClient.h"

#include <mutex>

namespace {

using Bytes = std::vector<BYTE>;

// The parts keep their order, which matters because the elements are walked from front to back and
// a cut one ends the walk.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// WPA element: group cipher type, one pairwise TKIP, one AKM of the given type
Bytes Wpa(BYTE group, BYTE akm)
{
    // Length 22 covers the OUI with its type (4), version (2), group suite (4), pairwise count and
    // suite (6) and AKM count and suite (6). With the id and length bytes the element is 24 bytes,
    // and the low byte of the pairwise count sits at index 12, which the malformed-element test
    // overwrites.
    return {221, 22, 0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, group, 1, 0, 0x00, 0x50, 0xF2, 2,
            1,   0,  0x00, 0x50, 0xF2, akm};
}

// RSN element with capabilities (length 20)
Bytes Rsn(BYTE group, BYTE akm)
{
    // The pairwise suite is fixed at type 4 (CCMP), so the group argument is the one cipher that
    // varies between the cases.
    return {48, 20, 1, 0, 0x00, 0x0F, 0xAC, group, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, akm, 0, 0};
}

// RSN element without the capabilities field (length 18), valid all the same
Bytes RsnShort(BYTE group, BYTE akm)
{
    return {48, 18, 1, 0, 0x00, 0x0F, 0xAC, group, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, akm};
}

const Bytes kSsidElement = {0, 4, 'T', 'e', 's', 't'};
// This shares id 221 with the WPA element, so the reader has to tell them apart by the OUI bytes
// and not by the id.
const Bytes kVendorHt = {221, 6, 0x00, 0x90, 0x4C, 0x33, 0x2C, 0x01};

// Filled on the callback's side and read by the test, hence the lock. The signal tells the test
// that a complete set of records is in place.
struct Results {
    std::mutex lock;
    std::vector<PWKBSSID> records;
    int calls = 0;
    Signal done;
};
// The survey callback receives nothing but the list, so it has to find its test's results through
// a global.
Results* g_results = nullptr;

// Copies the records by value, so that a test never holds pointers into the library's list. Each
// call replaces the records of the one before, while the call count keeps growing. The signal is
// set last, so a woken test finds the full set.
void WINAPI OnSurvey(void* list)
{
    auto* l = static_cast<PWKLIST*>(list);
    std::lock_guard<std::mutex> g(g_results->lock);
    g_results->records.clear();
    for (INT32 k = 0; k < l->count; ++k)
        g_results->records.push_back(*static_cast<PWKBSSID*>(l->items[k]));
    g_results->calls++;
    g_results->done.Set();
}

class SurveyTest : public PwkTest {
protected:
    void SetUp() override
    {
        PwkTest::SetUp();
        // Set before any survey can start, since the callback dereferences it without a check.
        g_results = &results;
        // A fatal failure in the base SetUp leaves only that function, so it has to be asked for
        // here before an adapter is selected.
        if (!HasFatalFailure())
            Select();
    }
    void TearDown() override
    {
        // The base tear-down runs first, so a callback that still arrives during it finds a valid
        // g_results.
        PwkTest::TearDown();
        g_results = nullptr;
    }

    // One simulated access point. The last BSSID byte tells beacons apart, and bssType 1 is an
    // infrastructure network, 2 an ad hoc one.
    struct Beacon {
        std::string ssid;
        BYTE lastBssidByte;
        USHORT capability;
        ULONG kHz;
        Bytes ies;
        DWORD bssType = 1;
    };
    // Turns the beacons into the simulation's list. The element bytes are first copied to m_ies,
    // because the list entries hold plain pointers to them; as a member it keeps them valid after
    // Air returns, until the next call.
    void Air(const std::vector<Beacon>& beacons, std::vector<ZvSimBss>* raw = nullptr)
    {
        m_ies.clear();
        for (auto& b : beacons)
            m_ies.push_back(b.ies);
        std::vector<ZvSimBss> list;
        for (size_t k = 0; k < beacons.size(); ++k) {
            ZvSimBss e{};
            std::strncpy(e.ssid, beacons[k].ssid.c_str(), 32);
            BYTE bssid[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, beacons[k].lastBssidByte};
            std::memcpy(e.bssid, bssid, 6);
            e.bssType = beacons[k].bssType;
            // Signal strength falls by one per beacon: the first has -40, the second -41.
            e.rssi = -40 - static_cast<LONG>(k);
            e.capability = beacons[k].capability;
            e.frequencyKHz = beacons[k].kHz;
            e.ies = m_ies[k].data();
            e.ieSize = static_cast<ULONG>(m_ies[k].size());
            list.push_back(e);
        }
        // Overrides are matched by position, so aiming one at the fifth beacon takes four default
        // entries before it. Surplus entries are ignored.
        if (raw)
            for (size_t k = 0; k < raw->size() && k < list.size(); ++k) {
                list[k].ssidLengthOverride = (*raw)[k].ssidLengthOverride;
                list[k].ieOffsetOverride = (*raw)[k].ieOffsetOverride;
                list[k].ieSizeOverride = (*raw)[k].ieSizeOverride;
            }
        ASSERT_EQ(0u, sim.SetBssList(&iface, list.data(), static_cast<DWORD>(list.size()), FALSE));
    }
    // Runs one survey to its end and returns a copy of its records. The signal is reset before the
    // call, or one left from an earlier survey would end the wait at once. The checks are EXPECT
    // because gtest's ASSERT macros need a function returning void.
    std::vector<PWKBSSID> Survey()
    {
        results.done.Reset();
        EXPECT_EQ(0u, pwk.Sitesurvey(OnSurvey, 1));
        EXPECT_TRUE(results.done.Wait());
        std::lock_guard<std::mutex> g(results.lock);
        return results.records;
    }
    // The survey asks for its scan after the callback has returned, so the
    // scan is awaited rather than assumed to have happened with the callback.
    bool WaitForScans(DWORD count)
    {
        // 2000 rounds of 10 ms give the scan at least 20 seconds. More scans than asked for also
        // count as success, so a test that needs an exact number checks it afterwards.
        for (int k = 0; k < 2000; ++k) {
            if (sim.CallCount("WlanScan") >= count)
                return true;
            Sleep(10);
        }
        return false;
    }
    // The result points into the vector passed in, so that vector must outlive it.
    const PWKBSSID* Find(const std::vector<PWKBSSID>& r, const char* ssid)
    {
        for (auto& b : r)
            if (std::strcmp(b.ssid, ssid) == 0)
                return &b;
        return nullptr;
    }

    Results results;
    std::vector<Bytes> m_ies;
};

struct Classification {
    const char* ssid;
    USHORT capability;
    Bytes ies;
    int auth, cipher, ht;
};

TEST_F(SurveyTest, SecurityAndHtComeFromTheElements)
{
    // The expected cipher follows the group suite: "wpa-psk-ccmp" has a TKIP pairwise suite but
    // group 4 and gives 3, "rsn-psk-tkip" has a CCMP one but group 2 and gives 2. The exception is
    // "wpa-1x", where group 4 still gives 2. Without a security element the privacy bit 0x0010
    // decides between auth 0 and 1, and WPA together with RSN gives 9.
    const Classification cases[] = {
        {"open", 0, kSsidElement, 0, 2, 0},
        {"wep", 0x0010, kSsidElement, 1, 2, 0},
        {"wpa-psk-tkip", 0x0010, Wpa(2, 2), 2, 2, 0},
        {"wpa-psk-ccmp", 0x0010, Wpa(4, 2), 2, 3, 0},
        {"wpa-1x", 0x0010, Wpa(4, 1), 4, 2, 0},
        {"rsn-psk-ccmp", 0x0010, Rsn(4, 2), 3, 3, 0},
        {"rsn-psk-tkip", 0x0010, Rsn(2, 2), 3, 2, 0},
        {"rsn-1x", 0x0010, Rsn(4, 1), 5, 3, 0},
        {"rsn-no-caps", 0x0010, RsnShort(4, 2), 3, 3, 0},
        {"mixed-ccmp", 0x0010, Cat({Wpa(2, 2), Rsn(4, 2)}), 9, 3, 0},
        {"mixed-tkip", 0x0010, Cat({Wpa(2, 2), Rsn(2, 2)}), 9, 2, 0},
        {"ht-open", 0, Cat({kSsidElement, kVendorHt}), 0, 2, 1},
        {"ht-rsn", 0x0010, Cat({Rsn(4, 2), kVendorHt}), 3, 3, 1},
    };
    std::vector<Beacon> beacons;
    BYTE n = 1;
    // Each beacon gets its own BSSID byte, and 2437000 kHz is channel 6: (2437 - 2407) / 5.
    for (auto& c : cases)
        beacons.push_back(Beacon{c.ssid, n++, c.capability, 2437000, c.ies});
    Air(beacons);
    auto records = Survey();
    ASSERT_EQ(std::size(cases), records.size());
    for (auto& c : cases) {
        SCOPED_TRACE(c.ssid);
        const PWKBSSID* r = Find(records, c.ssid);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(c.auth, r->auth);
        EXPECT_EQ(c.cipher, r->cipher);
        EXPECT_EQ(c.ht, r->flags & 1);
        EXPECT_EQ(6, r->channel);
        EXPECT_EQ(0, r->netType);
    }
    const PWKBSSID* open = Find(records, "open");
    BYTE bssid[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 1};
    EXPECT_EQ(0, std::memcmp(bssid, open->bssid, 6));
    EXPECT_EQ(-40, open->rssi);
}

TEST_F(SurveyTest, ChannelAndNetworkType)
{
    struct {
        ULONG kHz;
        // In the 2.4 GHz band the channel is (MHz - 2407) / 5, so 2472 gives 13, but 2484 is the
        // special case 14. In the 5 GHz band it is (MHz - 5000) / 5, so 5180 gives 36. Frequencies
        // outside both, here 4920 and 2400, are reported as channel 1.
        int channel;
    } cases[] = {{2412000, 1}, {2472000, 13}, {2484000, 14}, {5180000, 36}, {5825000, 165}, {4920000, 1}, {2400000, 1}};
    std::vector<Beacon> beacons;
    BYTE n = 1;
    for (auto& c : cases)
        beacons.push_back(Beacon{"f" + std::to_string(c.kHz), n++, 0, c.kHz, {}});
    beacons.push_back(Beacon{"adhoc", n++, 0, 2412000, {}, 2});
    Air(beacons);
    auto records = Survey();
    for (auto& c : cases) {
        const PWKBSSID* r = Find(records, ("f" + std::to_string(c.kHz)).c_str());
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(c.channel, r->channel) << c.kHz;
    }
    ASSERT_NE(nullptr, Find(records, "adhoc"));
    EXPECT_EQ(1, Find(records, "adhoc")->netType);
}

TEST_F(SurveyTest, MalformedElementsAreReadOnlyInsideTheirBounds)
{
    Bytes truncatedRsn = Rsn(4, 2);
    truncatedRsn.resize(10);  // claims 20 bytes, has 8
    // The pairwise count 0xFFFF would need 65535 * 4 = 262140 bytes, far more than the 20 the
    // element has.
    Bytes hugePairwise = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 0xFF, 0xFF, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
    Bytes wpaHugePairwise = Wpa(2, 2);
    wpaHugePairwise[12] = 0x40;  // 64 pairwise suites in a 24-byte element
    Bytes shortVendor = {221, 2, 0x00, 0x50};
    Bytes zeroLength = {48, 0};
    // The privacy bit on the damaged security elements makes the skip visible: with the element
    // ignored, the record falls back to auth 1.
    std::vector<Beacon> beacons = {
        {"truncated", 1, 0x0010, 2412000, Cat({Wpa(2, 2), truncatedRsn})},
        {"huge-pairwise", 2, 0x0010, 2412000, hugePairwise},
        {"wpa-huge-pairwise", 3, 0x0010, 2412000, wpaHugePairwise},
        {"short-vendor", 4, 0, 2412000, Cat({shortVendor, zeroLength, kVendorHt})},
        {"ies-outside", 5, 0x0010, 2412000, Rsn(4, 2)},
        {"long-ssid", 6, 0, 2412000, {}},
    };
    std::vector<ZvSimBss> raw(6);
    raw[4].ieOffsetOverride = 0x7FFFFFF0;  // points far past the list
    raw[5].ssidLengthOverride = 200;
    Air(beacons, &raw);
    auto records = Survey();
    ASSERT_EQ(6u, records.size());
    // Looks records up by BSSID because one SSID length is falsified. The fallback to the first
    // record relies on the size check above.
    auto at = [&](BYTE last) -> const PWKBSSID& {
        for (auto& r : records)
            if (r.bssid[5] == last)
                return r;
        return records[0];
    };
    EXPECT_EQ(2, at(1).auth) << "the whole WPA element counts; the cut RSN element ends the walk";
    EXPECT_EQ(1, at(2).auth) << "an RSN element too short for its suites is skipped";
    EXPECT_EQ(1, at(3).auth);
    EXPECT_EQ(1, at(4).flags & 1) << "elements after short ones are still read";
    EXPECT_EQ(1, at(5).auth) << "elements outside the list are not read";
    EXPECT_STREQ("long-ssid", at(6).ssid) << "an SSID length over 32 is cut to the 32 bytes there are";
}

TEST_F(SurveyTest, DuplicatesAreDroppedBySsidAndBssid)
{
    // Only the second beacon repeats both SSID and BSSID; the third differs in its BSSID and
    // stays.
    Air({{"same", 1, 0, 2412000, {}}, {"same", 1, 0, 2412000, {}}, {"same", 2, 0, 2412000, {}}});
    EXPECT_EQ(2u, Survey().size());
}

TEST_F(SurveyTest, OneSurveyAtATimeAndAScanAfterTheCallback)
{
    Air({{"first", 1, 0, 2412000, {}}});
    ZvSimBss next{};
    std::strcpy(next.ssid, "after-scan");
    next.frequencyKHz = 2412000;
    // With TRUE the new list takes effect at the next scan, while Air's FALSE replaces the current
    // one at once.
    ASSERT_EQ(0u, sim.SetBssList(&iface, &next, 1, TRUE));
    results.done.Reset();
    ASSERT_EQ(0u, pwk.Sitesurvey(OnSurvey, 1));
    EXPECT_EQ(170u, pwk.Sitesurvey(OnSurvey, 1)) << "busy";
    ASSERT_TRUE(results.done.Wait());
    {
        std::lock_guard<std::mutex> g(results.lock);
        ASSERT_EQ(1u, results.records.size());
        EXPECT_STREQ("first", results.records[0].ssid) << "a survey reports what the previous scan found";
    }
    // the scan is asked for after the callback; the next survey sees its result
    ASSERT_TRUE(WaitForScans(1));
    auto second = Survey();
    ASSERT_EQ(1u, second.size());
    EXPECT_STREQ("after-scan", second[0].ssid);
    // Two callbacks for three calls: the refused one brought none.
    EXPECT_EQ(2, results.calls);
    ASSERT_TRUE(WaitForScans(2));
    EXPECT_EQ(2u, sim.CallCount("WlanScan"));
}

TEST_F(SurveyTest, FailedBssListStillCallsBack)
{
    Air({{"x", 1, 0, 2412000, {}}});
    // The error is injected for one call, so the survey after it succeeds and shows that a failure
    // does not leave the library busy.
    sim.InjectError("WlanGetNetworkBssList", ERROR_NOT_READY, 1);
    EXPECT_TRUE(Survey().empty());
    EXPECT_EQ(1u, Survey().size()) << "the busy flag was cleared";
}

// A survey started from inside the callback must not free the list the
// callback is still reading.
struct Nested {
    PwkClient* pwk;
    std::vector<std::string> seenAfterRestart;
    // 99 is a value no check expects, so a restart that never ran cannot pass for success.
    DWORD restart = 99;
    Signal first, second;
    int calls = 0;
};
Nested* g_nested = nullptr;

void WINAPI OnNestedSurvey(void* list)
{
    auto* l = static_cast<PWKLIST*>(list);
    if (g_nested->calls++ == 0) {
        // The restart comes before the list is read, which is the order under test. It can return
        // 0 only if the busy flag is already clear while the callback runs.
        g_nested->restart = g_nested->pwk->Sitesurvey(OnNestedSurvey, 1);
        for (INT32 k = 0; k < l->count; ++k)
            g_nested->seenAfterRestart.push_back(static_cast<PWKBSSID*>(l->items[k])->ssid);
        g_nested->first.Set();
    } else {
        g_nested->second.Set();
    }
}

TEST_F(SurveyTest, SurveyStartedFromTheCallbackKeepsTheListAlive)
{
    Air({{"alpha", 1, 0, 2412000, {}}, {"beta", 2, 0, 2412000, {}}});
    Nested nested;
    nested.pwk = &pwk;
    g_nested = &nested;
    ASSERT_EQ(0u, pwk.Sitesurvey(OnNestedSurvey, 1));
    ASSERT_TRUE(nested.first.Wait());
    EXPECT_EQ(0u, nested.restart);
    EXPECT_EQ((std::vector<std::string>{"alpha", "beta"}), nested.seenAfterRestart);
    // The second callback also goes through g_nested, so it must have arrived before the pointer
    // is cleared and the local object ends.
    ASSERT_TRUE(nested.second.Wait());
    g_nested = nullptr;
}

}  // namespace

// The stand-in WLAN library: its scenario format, the lists it reports, its
// checks of what callers hand it, and failures injected per call.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/survey.h"
#include "core/wlan_lists.h"
#include "scenario.h"
#include "zvxlan.h"

extern "C" {
int __cdecl ZvxlanStandInLoad(const char* text);
uint32_t __cdecl ZvxlanStandInLog(char* out, uint32_t capacity);
}

namespace {

namespace wl = zv::pairwell::wlan;

TEST(ZvxlanScenario, ReadsEveryKey) {
  const char* text =
      "# comment\n[adapter]\ndescription = USB adapter\nmac = 02:00:00:00:00:07\n"
      "[ap]\nssid = One\nbssid = 02:1B:2C:3D:4E:01\nquality = 70\nphy = 4\nfreq = 5180000\nsecurity = 1\n"
      "profile = 1\nwps = pin\nregistrar = pin\npin = 87654325\ncred_ssid = Other\ncred_auth = 0x02\n"
      "cred_encr = 4\ncred_key = k\n"
      "; another\n[ap]\nssid = Two\n"
      "[fail]\nZvxlanWlanScan = 5\nZvxlanSetBssid = 87*3\n";
  zvxlan::Scenario s;
  std::string error;
  ASSERT_TRUE(zvxlan::parseScenario(text, s, error)) << error;
  EXPECT_EQ(s.description, "USB adapter");
  EXPECT_EQ(s.mac[5], 7);
  ASSERT_EQ(s.aps.size(), 2u);
  const zvxlan::AccessPoint& a = s.aps[0];
  EXPECT_EQ(a.radio.ssid, "One");
  EXPECT_EQ(a.radio.bssid[5], 1);
  EXPECT_EQ(a.radio.quality, 70u);
  EXPECT_EQ(a.radio.phyType, 4u);
  EXPECT_EQ(a.radio.centreKHz, 5180000u);
  EXPECT_EQ(a.radio.securityEnabled, 1u);
  EXPECT_TRUE(a.radio.hasProfile);
  EXPECT_EQ(a.registrar.kind, "pin");
  EXPECT_EQ(a.registrar.pin, "87654325");
  EXPECT_EQ(a.registrar.ssid, "Other");
  EXPECT_EQ(a.registrar.auth, 2);
  EXPECT_EQ(a.registrar.encr, 4);
  EXPECT_EQ(s.aps[1].registrar.ssid, "Two");  // defaults to the AP's own SSID
  EXPECT_EQ(s.failures["ZvxlanWlanScan"].code, 5);
  EXPECT_EQ(s.failures["ZvxlanWlanScan"].times, -1);
  EXPECT_EQ(s.failures["ZvxlanSetBssid"].times, 3);
}

TEST(ZvxlanScenario, MalformedTextsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[ap]\nssid = 123456789012345678901234567890123\n", "line 2: SSID longer than 32"},
      {"[ap]\nbssid = 02:1B:2C:3D:4E\n", "line 2: bad BSSID"},
      {"[ap]\nquality = 101\n", "line 2: bad quality"},
      {"[ap]\nwps = maybe\n", "line 2: bad wps kind"},
      {"[adapter]\nmac = zz\n", "line 2: bad MAC address"},
      {"[radio]\n", "line 1: unknown section [radio]"},
      {"ssid = x\n", "line 1: key outside a section"},
      {"[ap\n", "line 1: unclosed section"},
      {"[ap]\nssid\n", "line 2: expected key = value"},
      {"[fail]\nZvxlanWlanScan = 0\n", "line 2: bad error code"},
      {"[fail]\nZvxlanWlanScan = 5*x\n", "line 2: bad count"},
      {"[ap]\ncolour = blue\n", "line 2: unknown key colour"},
  };
  for (const Case& c : cases) {
    zvxlan::Scenario s;
    std::string error;
    EXPECT_FALSE(zvxlan::parseScenario(c.text, s, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(ZvxlanScenario, WpsElementsSayWhatTheyAreFor) {
  struct Case {
    const char* kind;
    bool found;
    uint32_t parsedKind;
    bool pbc;
  } cases[] = {{"pbc", true, 1, true}, {"pin", true, 2, false}, {"idle", true, 1, false}, {"none", false, 1, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> ie = zvxlan::wpsElementFor(c.kind);
    zv::pairwell::WpsElementInfo info = zv::pairwell::FindWPSElement(ie.data(), ie.size());
    EXPECT_EQ(info.found, c.found) << c.kind;
    EXPECT_EQ(info.kind, c.parsedKind) << c.kind;
    EXPECT_EQ(info.pushButton, c.pbc) << c.kind;
  }
}

class ZvxlanExports : public ::testing::Test {
 protected:
  HANDLE h = nullptr;
  GUID iface{};
  std::vector<uint8_t> buf = std::vector<uint8_t>(wl::kNetworkListBytes);

  void load(const char* text, const char* description = "any") {
    ASSERT_EQ(ZvxlanStandInLoad(text), 0);
    ASSERT_EQ(ZvxlanOpenHandle(&h), 0);
    WLAN_INTERFACE_INFO info{};
    ASSERT_EQ(ZvxlanFindWlanDevice(h, description, uint32_t(std::strlen(description)), &info), 0);
    iface = info.InterfaceGuid;
  }
};

TEST_F(ZvxlanExports, ListsGroupNetworksAndPlaceElementsInsideTheBuffer) {
  load("[ap]\nssid = Net\nbssid = 02:00:00:00:00:01\nquality = 40\n"
       "[ap]\nssid = Net\nbssid = 02:00:00:00:00:02\nquality = 90\nwps = pin\n"
       "[ap]\nssid = Known\nbssid = 02:00:00:00:00:03\nprofile = 1\n");
  ASSERT_EQ(ZvxlanWlanGetAvailableNetworkList(h, &iface, buf.data()), 0);
  ASSERT_EQ(wl::rd32(buf.data()), 2u);
  const uint8_t* net = buf.data() + wl::kNetListFirst;
  EXPECT_EQ(wl::rd32(net + wl::kNetQuality), 90u);  // the best of its access points
  EXPECT_EQ(wl::rd32(net + wl::kNetEntry + wl::kNetFlags), wl::kNetFlagHasProfile);

  DOT11_SSID ssid{3, {'N', 'e', 't'}};
  std::vector<uint8_t> bss(wl::kBssListBytes);
  ASSERT_EQ(ZvxlanWlanGetNetworkBssList(h, &iface, &ssid, 1, FALSE, bss.data()), 0);
  ASSERT_EQ(wl::rd32(bss.data() + wl::kBssListCount), 2u);
  for (int i = 0; i < 2; ++i) {
    const size_t at = wl::kBssListFirst + size_t(i) * wl::kBssEntry;
    const uint8_t* e = bss.data() + at;
    const uint32_t off = wl::rd32(e + wl::kBssIeOffset), size = wl::rd32(e + wl::kBssIeSize);
    ASSERT_LE(at + off + size, bss.size());
    zv::pairwell::WpsElementInfo info = zv::pairwell::FindWPSElement(e + off, size);
    EXPECT_EQ(info.kind, i == 0 ? 1u : 2u);
    EXPECT_EQ(e[wl::kBssBssid + 5], i + 1);
  }
  DOT11_SSID unknown{4, {'N', 'o', 'n', 'e'}};
  ASSERT_EQ(ZvxlanWlanGetNetworkBssList(h, &iface, &unknown, 1, FALSE, bss.data()), 0);
  EXPECT_EQ(wl::rd32(bss.data() + wl::kBssListCount), 0u);
  DOT11_SSID tooLong{33, {}};
  EXPECT_EQ(ZvxlanWlanGetNetworkBssList(h, &iface, &tooLong, 1, FALSE, bss.data()), ERROR_INVALID_PARAMETER);
}

TEST_F(ZvxlanExports, CallersMustHandOverWhatTheyPromise) {
  load("[adapter]\ndescription = the adapter\n", "the adapter");
  WLAN_INTERFACE_INFO info{};
  EXPECT_EQ(ZvxlanFindWlanDevice(h, "another", 7, &info), ERROR_NOT_FOUND);
  GUID other{};
  EXPECT_EQ(ZvxlanWlanScan(h, &other), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ZvxlanWlanScan(reinterpret_cast<HANDLE>(1), &iface), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ZvxlanSetWlanMode(h, &iface, 3), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ZvxlanSetNetworkMode(h, &iface, 0), ERROR_INVALID_PARAMETER);
  const uint8_t bssid[6] = {2, 0, 0, 0, 0, 1};
  EXPECT_EQ(ZvxlanSetBssid(h, &iface, bssid, 5), ERROR_INVALID_PARAMETER);

  WLAN_CONNECTION_PARAMETERS p{};
  p.wlanConnectionMode = wlan_connection_mode_profile;
  p.strProfile = L"<?xml version=\"1.0\" ?><WLANProfile/>";
  p.dot11BssType = dot11_BSS_type_infrastructure;
  p.dwFlags = WLAN_CONNECTION_EAPOL_PASSTHROUGH;
  EXPECT_EQ(ZvxlanWlanConnect(h, &iface, &p), ERROR_BAD_PROFILE);  // not a temporary profile
  p.wlanConnectionMode = wlan_connection_mode_temporary_profile;
  p.strProfile = L"not xml";
  EXPECT_EQ(ZvxlanWlanConnect(h, &iface, &p), ERROR_BAD_PROFILE);
  std::wstring huge = L"<?xml" + std::wstring(5000, L' ');
  p.strProfile = huge.c_str();
  EXPECT_EQ(ZvxlanWlanConnect(h, &iface, &p), ERROR_BAD_PROFILE);
}

TEST_F(ZvxlanExports, FailuresAreInjectedPerCall) {
  load("[fail]\nZvxlanWlanScan = 5*2\nZvxlanGetMacAddress = 31\n");
  EXPECT_EQ(ZvxlanWlanScan(h, &iface), 5);
  EXPECT_EQ(ZvxlanWlanScan(h, &iface), 5);
  EXPECT_EQ(ZvxlanWlanScan(h, &iface), 0);
  uint8_t mac[6];
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ZvxlanGetMacAddress(h, &iface, mac, 6), 31);
  std::string log(ZvxlanStandInLog(nullptr, 0), '\0');
  ZvxlanStandInLog(log.data(), uint32_t(log.size()));
  EXPECT_EQ(log.substr(0, 17), "ZvxlanOpenHandle\n");
  EXPECT_EQ(ZvxlanStandInLoad("[fail]\nZvxlanWlanScan = nope\n"), ERROR_INVALID_PARAMETER);
}

}  // namespace

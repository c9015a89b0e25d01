// Pairwell.dll under Wine with the stand-in WLAN library: its exports by
// ordinal, the adapter lookup, and whole WPS sessions in which Enrolkit.dll
// runs a real exchange against a registrar playing the access point.
#include <gtest/gtest.h>
#include <windows.h>
#include <iphlpapi.h>
#include <msxml2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/pin.h"
#include "core/worker.h"
#include "event_window_stop.h"
#include "host_adapters.h"
#include "pairwell.h"

extern "C" {
int __cdecl ZvxlanStandInLoad(const char* text);
uint32_t __cdecl ZvxlanStandInLog(char* out, uint32_t capacity);
uint32_t __cdecl ZvxlanStandInProfile(char* out, uint32_t capacity);
}

namespace zv::pairwell {
namespace {

struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<uint32_t> events;
  std::vector<std::string> ssids;
  WPSCredential result{};
  bool stopOnSuccess = true;

  bool waitFor(uint32_t code, int seconds) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(seconds),
                       [&] { return std::find(events.begin(), events.end(), code) != events.end(); });
  }
  std::vector<uint32_t> snapshot() {
    std::lock_guard<std::mutex> g(m);
    return events;
  }
};
Recorder* recorder = nullptr;
std::atomic<int> firstCallbackCalls{0};
void __cdecl firstCallback(uint32_t, void*) { ++firstCallbackCalls; }

// IXMLDOMDocument's interface id (the toolchain declares it but ships no definition).
const IID kIidXmlDomDocument = {0x2933BF81, 0x7B36, 0x11d2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// This process's event windows (tests in other processes have their own).
BOOL CALLBACK countEventWindows(HWND h, LPARAM count) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid != GetCurrentProcessId()) return TRUE;
  char title[64] = {};
  GetWindowTextA(h, title, sizeof title);
  if (std::strcmp(title, "_PWK_EVENT_WINDOW_") == 0) ++*reinterpret_cast<int*>(count);
  return TRUE;
}

void __cdecl onEvent(uint32_t code, void* record) {
  // As the WPS agent does: the session is stopped from inside the success event.
  if (code == WPS_OK_ProtocolSuccess && recorder->stopOnSuccess) WPSStop();
  std::lock_guard<std::mutex> g(recorder->m);
  recorder->events.push_back(code);
  if (code == WPS_EVT_SelectedAP && record) recorder->ssids.push_back(static_cast<const char*>(record));
  if (code == WPS_OK_ProtocolSuccess && record) std::memcpy(&recorder->result, record, sizeof(WPSCredential));
  recorder->cv.notify_all();
}

std::string callLog() {
  std::string s(ZvxlanStandInLog(nullptr, 0), '\0');
  ZvxlanStandInLog(s.data(), uint32_t(s.size()));
  s.resize(s.size() - 1);
  return s;
}

// The first adapter with a MAC address that the system lists. Other programs
// add and remove interfaces meanwhile (the hostapd tests' veth pairs), so
// the list is read as the library reads it, not with a single sized call.
bool hostAdapter(uint8_t mac[6], std::string& description) {
  std::vector<uint8_t> buf;
  const uint32_t r = readHostAdapters(buf);
  if (r != ERROR_SUCCESS) return false;
  for (auto* i = reinterpret_cast<IP_ADAPTER_INFO*>(buf.data()); i; i = i->Next) {
    if (i->AddressLength != 6) continue;
    std::memcpy(mac, i->Address, 6);
    description = i->Description;
    return true;
  }
  return false;
}

const char* const kHome =
    "[adapter]\nmac = 02:0D:88:1A:2B:3C\n"
    "[ap]\nssid = Cafe\nbssid = 02:1B:2C:3D:4E:02\nquality = 95\nwps = idle\n"
    "[ap]\nssid = HomeNet\nbssid = 02:1B:2C:3D:4E:01\nquality = 70\nwps = pbc\nregistrar = pbc\n"
    "cred_ssid = HomeNet\ncred_auth = 0x20\ncred_encr = 0x08\ncred_key = correct horse battery\n"
    "[ap]\nssid = Office\nbssid = 02:1B:2C:3D:4E:03\nquality = 60\nwps = pin\nregistrar = pin\npin = 12345670\n"
    "cred_ssid = Office\ncred_auth = 0x02\ncred_encr = 0x04\ncred_key = office key 2\n";

class PairwellDll : public ::testing::Test {
 protected:
  Recorder rec;
  uint8_t mac[6] = {};
  std::string description;

  void SetUp() override {
    recorder = &rec;
    if (!hostAdapter(mac, description)) GTEST_SKIP() << "the system lists no adapter with a MAC address";
    ASSERT_EQ(ZvxlanStandInLoad(kHome), 0);
    ASSERT_EQ(WPSInitial(mac), 0u);
    // A second registration replaces the first: its callback and its window.
    ASSERT_EQ(WPSRegEvents(firstCallback), 0u);
    ASSERT_EQ(WPSRegEvents(onEvent), 0u);
  }
  void TearDown() override {
    WPSStop();
    recorder = nullptr;
  }
};

// The process ends with no Pairwell window thread left, as the agent does.
class EndEventWindows : public ::testing::Environment {
 public:
  void TearDown() override { stopEventWindows(); }
};
[[maybe_unused]] const auto* const kEndEventWindows = ::testing::AddGlobalTestEnvironment(new EndEventWindows);

TEST(PairwellExports, OrdinalsOneToSixAreTheSixFunctions) {
  HMODULE m = GetModuleHandleW(L"Pairwell.dll");
  ASSERT_NE(m, nullptr);
  const char* names[] = {"WPSInitial", "WPSStop", "WPSPushButton", "WPSPinCode", "WPSGetPin", "WPSRegEvents"};
  for (int i = 0; i < 6; ++i) {
    FARPROC byOrdinal = GetProcAddress(m, MAKEINTRESOURCEA(i + 1));
    EXPECT_NE(byOrdinal, nullptr) << i + 1;
    EXPECT_EQ(byOrdinal, GetProcAddress(m, names[i])) << names[i];
  }
}

TEST(PairwellExports, GetPinGivesCheckedEightDigitPins) {
  char a[9], b[9];
  ASSERT_EQ(WPSGetPin(a), 0u);
  ASSERT_EQ(WPSGetPin(b), 0u);
  for (const char* pin : {a, b}) {
    EXPECT_EQ(std::strlen(pin), 8u);
    EXPECT_NE(pin[0], '0');
    EXPECT_TRUE(validPin(pin, 9)) << pin;
  }
  EXPECT_STRNE(a, b);
  EXPECT_EQ(WPSGetPin(nullptr), uint32_t(ERROR_INVALID_PARAMETER));
}

TEST(PairwellExports, InitialFindsTheAdapterByItsAddress) {
  uint8_t mac[6];
  std::string description;
  if (!hostAdapter(mac, description)) GTEST_SKIP() << "the system lists no adapter with a MAC address";
  ASSERT_EQ(ZvxlanStandInLoad("[adapter]\ndescription = *\n"), 0);
  const uint8_t unknown[6] = {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
  EXPECT_EQ(WPSInitial(unknown), uint32_t(ERROR_NOT_FOUND));
  EXPECT_EQ(WPSInitial(mac), 0u);
  EXPECT_NE(callLog().find("ZvxlanFindWlanDevice " + description), std::string::npos) << callLog();

  // The outside library's own failures come back as they are.
  ASSERT_EQ(ZvxlanStandInLoad("[fail]\nZvxlanOpenHandle = 31\n"), 0);
  EXPECT_EQ(WPSInitial(mac), 31u);
  ASSERT_EQ(ZvxlanStandInLoad("[adapter]\ndescription = some other adapter\n"), 0);
  EXPECT_EQ(WPSInitial(mac), uint32_t(ERROR_NOT_FOUND));
}

TEST_F(PairwellDll, PushButtonSessionDeliversTheCredential) {
  ASSERT_EQ(WPSPushButton(0), 0u);
  ASSERT_TRUE(rec.waitFor(WPS_OK_ProtocolSuccess, 30)) << callLog();
  std::vector<uint32_t> ev = rec.snapshot();
  ASSERT_GE(ev.size(), 4u);
  EXPECT_EQ(ev[0], WPS_EVT_ScanningAP);
  EXPECT_EQ(ev[1], WPS_EVT_SelectedAP);
  EXPECT_EQ(rec.ssids, (std::vector<std::string>{"HomeNet"}));
  EXPECT_NE(std::find(ev.begin(), ev.end(), WPS_EVT_MsgStart), ev.end());
  EXPECT_NE(std::find(ev.begin(), ev.end(), WPS_EVT_Associating), ev.end());
  EXPECT_STREQ(rec.result.ssid, "HomeNet");
  EXPECT_STREQ(rec.result.networkKey, "correct horse battery");
  EXPECT_EQ(rec.result.authentication, 3);
  EXPECT_EQ(rec.result.encryption, 3);
  EXPECT_EQ(rec.result.bssid[0], 0x02);  // the credential's MAC: the enrollee's own

  // The callback's WPSStop ended the session and withdrew the start.
  const std::string log = callLog();
  EXPECT_NE(log.find("ZvxlanWlanConnect mode=1 flags=8 type=1"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.rfind("ZvxlanSetWPSStart")), "ZvxlanSetWPSStart 0\n");
  std::string profile(ZvxlanStandInProfile(nullptr, 0), '\0');
  ZvxlanStandInProfile(profile.data(), uint32_t(profile.size()));
  EXPECT_NE(profile.find("<name>HomeNet</name>"), std::string::npos);
}

TEST_F(PairwellDll, OnlyTheNewestRegistrationHasAWindowAndHearsEvents) {
  int windows = 0;
  EnumWindows(countEventWindows, reinterpret_cast<LPARAM>(&windows));
  EXPECT_EQ(windows, 1);
  firstCallbackCalls = 0;
  ASSERT_EQ(WPSPushButton(0), 0u);
  ASSERT_TRUE(rec.waitFor(WPS_OK_ProtocolSuccess, 30)) << callLog();
  EXPECT_EQ(firstCallbackCalls, 0);
}

TEST_F(PairwellDll, StopWithoutASessionStillWithdrawsTheStart) {
  EXPECT_EQ(WPSStop(), 0u);
  EXPECT_EQ(callLog().substr(callLog().rfind("ZvxlanSetWPSStart")), "ZvxlanSetWPSStart 0\n");
}

// The temporary profile, read back by the system's XML parser: an SSID with
// markup characters stays one text and adds no elements.
TEST_F(PairwellDll, ProfileOfAnSsidWithMarkupParsesAsThatSsid) {
  const std::string ssid = "Tom & <Jerry>";
  ASSERT_EQ(ZvxlanStandInLoad(("[ap]\nssid = " + ssid + "\nbssid = 02:1B:2C:3D:4E:07\nwps = pbc\nregistrar = pbc\n").c_str()), 0);
  ASSERT_EQ(WPSPushButton(0), 0u);
  ASSERT_TRUE(rec.waitFor(WPS_OK_ProtocolSuccess, 30)) << callLog();
  std::string profile(ZvxlanStandInProfile(nullptr, 0), '\0');
  ZvxlanStandInProfile(profile.data(), uint32_t(profile.size()));
  profile.resize(profile.size() - 1);

  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    IXMLDOMDocument* doc = nullptr;
    CLSID clsid{};
    ASSERT_TRUE(SUCCEEDED(CLSIDFromProgID(L"Msxml2.DOMDocument.3.0", &clsid)));
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kIidXmlDomDocument,
                                           reinterpret_cast<void**>(&doc))));
    auto parse = [&](const std::string& text) {
      std::wstring w(text.begin(), text.end());
      BSTR b = SysAllocString(w.c_str());
      VARIANT_BOOL ok = VARIANT_FALSE;
      doc->loadXML(b, &ok);
      SysFreeString(b);
      return ok == VARIANT_TRUE;
    };
    ASSERT_TRUE(parse(profile)) << profile;
    IXMLDOMNodeList* names = nullptr;
    BSTR tag = SysAllocString(L"name");
    ASSERT_TRUE(SUCCEEDED(doc->getElementsByTagName(tag, &names)));
    SysFreeString(tag);
    long count = 0;
    names->get_length(&count);
    EXPECT_EQ(count, 2);  // the profile's name and the SSID's
    for (long i = 0; i < count; ++i) {
      IXMLDOMNode* n = nullptr;
      names->get_item(i, &n);
      BSTR text = nullptr;
      n->get_text(&text);
      EXPECT_EQ(std::wstring(text), std::wstring(ssid.begin(), ssid.end()));
      SysFreeString(text);
      n->Release();
    }
    names->Release();
    // The same SSID pasted in unescaped is not well-formed: the parser is a real judge.
    std::string pasted = profile;
    pasted.replace(pasted.find("Tom &amp; &lt;Jerry&gt;"), 23, ssid);
    EXPECT_FALSE(parse(pasted));
    doc->Release();
  }
  CoUninitialize();
}

TEST_F(PairwellDll, PinSessionWithTheAccessPointGiven) {
  WPSCredential req{};
  std::memcpy(req.pin, "12345670", 9);
  const uint8_t office[6] = {0x02, 0x1B, 0x2C, 0x3D, 0x4E, 0x03};
  std::memcpy(req.bssid, office, 6);
  ASSERT_EQ(WPSPinCode(&req), 0u);
  ASSERT_TRUE(rec.waitFor(WPS_OK_ProtocolSuccess, 30)) << callLog();
  EXPECT_EQ(rec.ssids, (std::vector<std::string>{"Office"}));
  EXPECT_STREQ(rec.result.ssid, "Office");
  EXPECT_STREQ(rec.result.networkKey, "office key 2");
  EXPECT_EQ(rec.result.authentication, 2);
  EXPECT_EQ(rec.result.encryption, 2);
}

TEST_F(PairwellDll, PinsWithoutTheirChecksumStartNothing) {
  for (const char* bad : {"12345671", "1234567", "abcdefgh", ""}) {
    WPSCredential req{};
    std::memcpy(req.pin, bad, std::strlen(bad));
    EXPECT_EQ(WPSPinCode(&req), uint32_t(ERROR_INVALID_PARAMETER)) << bad;
  }
  EXPECT_EQ(WPSPinCode(nullptr), uint32_t(ERROR_INVALID_PARAMETER));
  Sleep(300);
  EXPECT_EQ(callLog().find("ZvxlanWlanScan"), std::string::npos);
  EXPECT_TRUE(rec.snapshot().empty());
}

// An access point whose registrar never answers: after its 20 s the attempt
// is withdrawn and the next scan cycle begins. (Enrolkit's own 20-second
// message watchdog races with it; its report is relayed as the table below
// shows.)
TEST_F(PairwellDll, SilentRegistrarIsGivenUpAfterItsTime) {
  ASSERT_EQ(ZvxlanStandInLoad("[ap]\nssid = Mute\nbssid = 02:1B:2C:3D:4E:09\nwps = pbc\nregistrar = silent\n"), 0);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(WPSPushButton(0), 0u);
  std::string log;
  for (int i = 0; i < 500; ++i) {
    log = callLog();
    const size_t withdrawn = log.find("ZvxlanSetWPSStart 0");
    if (withdrawn != std::string::npos && log.find("ZvxlanWlanScan", withdrawn) != std::string::npos) break;
    Sleep(100);
  }
  const size_t withdrawn = log.find("ZvxlanSetWPSStart 0");
  ASSERT_NE(withdrawn, std::string::npos) << log;
  EXPECT_NE(log.find("ZvxlanWlanScan", withdrawn), std::string::npos) << log;  // the next cycle
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  std::vector<uint32_t> ev = rec.snapshot();
  EXPECT_EQ(std::find(ev.begin(), ev.end(), WPS_OK_ProtocolSuccess), ev.end());
}

BOOL CALLBACK findEventWindow(HWND h, LPARAM found) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  char title[32] = {};
  if (pid == GetCurrentProcessId() && GetWindowTextA(h, title, sizeof title) &&
      std::strcmp(title, "_PWK_EVENT_WINDOW_") == 0)
    *reinterpret_cast<HWND*>(found) = h;
  return TRUE;
}

HWND ownEventWindow() {
  HWND found = nullptr;
  EnumWindows(findEventWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Statuses as the outside library sends them, to the real event window.
TEST_F(PairwellDll, EventWindowRelaysStatusesAndHandsOverCredentials) {
  rec.stopOnSuccess = false;
  HWND w = ownEventWindow();
  ASSERT_NE(w, nullptr);
  struct Case {
    std::vector<uint32_t> statuses;
    std::vector<uint32_t> events;
  } cases[] = {
      {{4, 25, 2}, {WPS_EVT_MsgStart, WPS_EVT_Associating, WPS_OK_ProtocolSuccess}},
      {{4, 2}, {WPS_EVT_MsgStart}},              // no WSC_Done: no credentials
      {{25, 4, 2}, {5, 7}},                      // an identity request starts afresh
      {{32, 31, 33, 35, 30}, {109, 106, 108}},   // time-outs; 35 and 30 give none
      {{26, 27, 34, 1}, {103, 103, 103, 1}},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> g(rec.m);
      rec.events.clear();
    }
    for (uint32_t st : c.statuses) SendMessageW(w, WM_APP, 2001, reinterpret_cast<LPARAM>(&st));
    SendMessageW(w, WM_APP, 2000, 0);  // other wParam values are ignored
    // The hand-over is posted, so it comes after the statuses; then a while
    // for anything that should not come.
    for (int i = 0; i < 100 && rec.snapshot().size() < c.events.size(); ++i) Sleep(50);
    Sleep(300);
    EXPECT_EQ(rec.snapshot(), c.events) << c.statuses.size();
  }
}

TEST_F(PairwellDll, TwoPushButtonCallsRunOneSession) {
  ASSERT_EQ(ZvxlanStandInLoad("[ap]\nssid = Mute\nbssid = 02:1B:2C:3D:4E:09\nwps = pbc\nregistrar = silent\n"), 0);
  ASSERT_EQ(WPSPushButton(0), 0u);
  ASSERT_EQ(WPSPushButton(0), 0u);
  ASSERT_TRUE(rec.waitFor(WPS_EVT_SelectedAP, 10));
  Sleep(500);
  const std::string log = callLog();
  size_t scans = 0;
  for (size_t at = log.find("ZvxlanWlanScan"); at != std::string::npos; at = log.find("ZvxlanWlanScan", at + 1))
    ++scans;
  EXPECT_EQ(scans, 1u) << log;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(WPSStop(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));  // polled once a second
}

}  // namespace
}  // namespace zv::pairwell

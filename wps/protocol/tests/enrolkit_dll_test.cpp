// Enrolkit.dll under Wine: its exports by name, the one session driven
// through them against our registrar engine, status messages at a window.
#include <gtest/gtest.h>

#include <windows.h>
#include <dbghelp.h>

#include <cstring>
#include <string>

#include "enrolkit.h"
#include "notify_window.h"
#include "wsc_test_util.h"

namespace zv::wsc {
namespace {

using test::Bytes;
using test::NotifyWindow;

// The first octet 0x02 sets the locally administered bit and leaves the multicast bit clear, so
// neither address can collide with a vendor-assigned one.
const uint8_t kStaMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kApMac[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

TEST(EnrolkitDll, ExportsEveryFunctionByName) {
  HMODULE m = GetModuleHandleW(L"Enrolkit.dll");
  // GetModuleHandleW finds only a DLL that is already loaded and adds no reference, so there is
  // nothing to free afterwards.
  ASSERT_NE(m, nullptr);
  for (const char* name : {"ZvxlanWSC_Init", "ZvxlanWSC_DeInit", "ZvxlanWSC_BuildPacket", "ZvxlanWSC_MessageHandle",
                           "ZvxlanWSC_RegBuildPacket", "ZvxlanWSC_RegMessageHandle", "ZvxlanWSC_GetProfile",
                           "ZvxlanWSC_GetDeviceInfo", "ZvxlanWSC_SetDeviceInfo", "ZvxlanWSC_GetWPSStatus",
                           "ZvxlanWSC_RegUPnPInit", "ZvxlanWSC_RegUPnPDiscovery",
                           "ZvxlanWSC_RegUPnPEnterPINForEnrollee", "ZvxlanWSC_RegUPnPRelease"})
    EXPECT_NE(GetProcAddress(m, name), nullptr) << name;
}

// Callers bind the decorated names; the system's own undecorator reads them
// back as the signatures the library promises.
TEST(EnrolkitDll, ExportsTheDecoratedNamesOfItsSignatures) {
  HMODULE m = GetModuleHandleW(L"Enrolkit.dll");
  ASSERT_NE(m, nullptr);
  // In the decorated names YA means __cdecl, K unsigned long and PAE unsigned char *. A digit
  // repeats an earlier parameter type, counted from 0 and skipping one-letter types: in
  // ZvxlanWSC_Init, 1 is PBE again and 2 is PAE. Pointers written PA rather than PEA are the
  // 32-bit form, so the table fits only a 32-bit build.
  struct Case {
    const char* plain;
    const char* decorated;
    const char* signature;
  } cases[] = {
      {"ZvxlanWSC_Init", "?ZvxlanWSC_Init@@YAKPAUHWND__@@PBE1PAEKKPAU_ZVX_NEW_AP_CONFIG@@2@Z",
       "(struct HWND__ *,unsigned char const *,unsigned char const *,unsigned char *,unsigned long,unsigned long,"
       "struct _ZVX_NEW_AP_CONFIG *,unsigned char *)"},
      {"ZvxlanWSC_DeInit", "?ZvxlanWSC_DeInit@@YAKXZ", "(void)"},
      {"ZvxlanWSC_BuildPacket", "?ZvxlanWSC_BuildPacket@@YAKEEPAEK0PAK@Z",
       "(unsigned char,unsigned char,unsigned char *,unsigned long,unsigned char *,unsigned long *)"},
      {"ZvxlanWSC_MessageHandle", "?ZvxlanWSC_MessageHandle@@YAKPAEK0PAK@Z",
       "(unsigned char *,unsigned long,unsigned char *,unsigned long *)"},
      {"ZvxlanWSC_RegBuildPacket", "?ZvxlanWSC_RegBuildPacket@@YAKEPAEK0PAK@Z",
       "(unsigned char,unsigned char *,unsigned long,unsigned char *,unsigned long *)"},
      {"ZvxlanWSC_RegMessageHandle", "?ZvxlanWSC_RegMessageHandle@@YAKPAEK0PAK@Z",
       "(unsigned char *,unsigned long,unsigned char *,unsigned long *)"},
      {"ZvxlanWSC_GetProfile", "?ZvxlanWSC_GetProfile@@YAKPAU_ZVX_MULTIPLE_CREDENTIALS@@@Z",
       "(struct _ZVX_MULTIPLE_CREDENTIALS *)"},
      {"ZvxlanWSC_GetDeviceInfo", "?ZvxlanWSC_GetDeviceInfo@@YAKPAU_ZVXL_WPS_DEVICE_INFO@@@Z",
       "(struct _ZVXL_WPS_DEVICE_INFO *)"},
      {"ZvxlanWSC_SetDeviceInfo", "?ZvxlanWSC_SetDeviceInfo@@YAKPAE@Z", "(unsigned char *)"},
      {"ZvxlanWSC_GetWPSStatus", "?ZvxlanWSC_GetWPSStatus@@YAKPAK@Z", "(unsigned long *)"},
      {"ZvxlanWSC_RegUPnPInit", "?ZvxlanWSC_RegUPnPInit@@YAKPAUHWND__@@PAU_ZVX_NEW_AP_CONFIG@@PAE@Z",
       "(struct HWND__ *,struct _ZVX_NEW_AP_CONFIG *,unsigned char *)"},
      {"ZvxlanWSC_RegUPnPDiscovery", "?ZvxlanWSC_RegUPnPDiscovery@@YAKXZ", "(void)"},
      {"ZvxlanWSC_RegUPnPEnterPINForEnrollee", "?ZvxlanWSC_RegUPnPEnterPINForEnrollee@@YAKPAE@Z",
       "(unsigned char *)"},
      {"ZvxlanWSC_RegUPnPRelease", "?ZvxlanWSC_RegUPnPRelease@@YAKXZ", "(void)"},
  };
  for (const Case& c : cases) {
    FARPROC decorated = GetProcAddress(m, c.decorated);
    EXPECT_NE(decorated, nullptr) << c.decorated;
    // Both names must resolve to the same address, so a caller reaches one function whichever name
    // it binds.
    EXPECT_EQ(decorated, GetProcAddress(m, c.plain)) << c.plain;
    char text[512] = {};
    ASSERT_NE(UnDecorateSymbolName(c.decorated, text, sizeof text, UNDNAME_COMPLETE), 0u) << c.decorated;
    std::string want = std::string("unsigned long __cdecl ") + c.plain + c.signature;
    std::string got = text;
    // Spacing differs between undecorators; the words and their order count.
    auto squeeze = [](std::string s) {
      // Dropping every space makes "HWND__ *" and "HWND__*" compare equal.
      std::string o;
      for (char ch : s)
        if (ch != ' ') o += ch;
      return o;
    };
    EXPECT_EQ(squeeze(got), squeeze(want)) << got;
  }
}

TEST(EnrolkitDll, StatusIsZeroBeforeAnySession) {
  // A nonzero start value shows that the call really writes the 0.
  uint32_t st = 77;
  EXPECT_EQ(ZvxlanWSC_GetWPSStatus(&st), 0u);
  EXPECT_EQ(st, 0u);
}

// The DLL is the enrollee; a registrar engine of the test hands it a credential.
class DllEnrollee : public ::testing::Test {
 protected:
  // ZvxlanWSC_Init receives this window's handle and the fixture has no TearDown, so each test
  // calls ZvxlanWSC_DeInit itself while the window still exists.
  NotifyWindow window;
  // The clock and regNote are declared ahead of reg because members are built in declaration order
  // and reg is constructed from both.
  SteadyClock clock;
  test::RecordingNotifier regNote;
  Session reg{clock, regNote};
  test::Relay relay;
  ZVX_NEW_AP_CONFIG cfg = test::apConfig("DllNet", "dll-secret-key", 0x20, 0x08);

  void SetUp() override {
    ZVXL_WPS_DEVICE_INFO d = test::deviceInfo();
    ASSERT_EQ(ZvxlanWSC_SetDeviceInfo(reinterpret_cast<const uint8_t*>(&d)), 0u);
    // Both sides need the same PIN. Its last digit is the WPS checksum: 3*(1+3+5+7) + (2+4+6) + 0
    // = 60, a multiple of 10.
    ASSERT_EQ(ZvxlanWSC_Init(window.hwnd(), kStaMac, kApMac, reinterpret_cast<const uint8_t*>("12345670"), 8,
                             WSC_ROLE_ENROLLEE, nullptr, nullptr),
              0u);
    reg.upnpInit(&cfg, 0);
    // Length 9 counts the literal's terminating null, whereas ZvxlanWSC_Init above is given the 8
    // digits alone.
    reg.upnpEnterPin(reinterpret_cast<const uint8_t*>("12345670"), 9);
  }
  // Empty input is passed as a null pointer with length 0, which is how a test starts the run. len
  // carries the buffer's capacity in and the frame's length out; for a result other than kSend the
  // output is ignored.
  Bytes dll(const Bytes& in, uint32_t expect = kSend) {
    uint8_t out[2048];
    uint32_t len = sizeof out;
    EXPECT_EQ(ZvxlanWSC_MessageHandle(in.empty() ? nullptr : in.data(), uint32_t(in.size()), out, &len), expect);
    return expect == kSend ? Bytes(out, out + len) : Bytes{};
  }
  Bytes toRegistrar(const Bytes& frame) {
    test::Out o = test::call(
        [&](const uint8_t* i, uint32_t l, uint8_t* op, uint32_t* ol) { return reg.regMessageHandle(i, l, op, ol); },
        relay.request(frame));
    // The registrar must have a reply to send, so this helper suits only the rounds up to M8.
    EXPECT_EQ(o.result, kSend);
    return o.frame;
  }
};

TEST_F(DllEnrollee, CompleteRunDeliversStatusesAndTheCredential) {
  // An EAPOL-Start frame: version 1, type 1, and a two-byte body length of 0.
  EXPECT_EQ(dll({}), (Bytes{1, 1, 0, 0}));
  dll(relay.identityRequest());
  Bytes f = dll(relay.wscStart());
  // f enters as M1. Each round trades it for the registrar's reply and the DLL's next message: M2
  // and M3, M4 and M5, M6 and M7, then M8 and WSC_Done.
  for (int i = 0; i < 4; ++i) f = dll(relay.request(toRegistrar(f)));
  // 4 bytes of EAPOL header, 14 of expanded EAP header and 50 of attributes: version 5, message
  // type 5 and two nonces of 20 each.
  EXPECT_EQ(f.size(), 68u);  // WSC_Done
  // A WPS exchange ends in EAP-Failure even when it succeeds, hence kFinished here.
  dll(relay.failure(), kFinished);
  ASSERT_TRUE(window.waitFor([](const auto& e) { return e.size() >= 14; }));
  EXPECT_EQ(window.statuses(), (std::vector<uint32_t>{3, 4, 5, 7, 8, 13, 14, 17, 18, 21, 22, 25, 26, 2}));
  ZVX_MULTIPLE_CREDENTIALS c{};
  ASSERT_EQ(ZvxlanWSC_GetProfile(&c), 0u);
  // The unary plus makes a temporary value, so the macro binds no reference to the struct's own
  // field.
  ASSERT_EQ(+c.count, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.cred[0].ssid)), "DllNet");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.cred[0].key), c.cred[0].keyLen), "dll-secret-key");
  uint32_t st = 0;
  ZvxlanWSC_GetWPSStatus(&st);
  // The closing 2 reaches the window only; the polled status stays at the last protocol step, 26.
  EXPECT_EQ(st, 26u);
  ZvxlanWSC_DeInit();
  // The credentials outlive DeInit.
  ZvxlanWSC_GetProfile(&c);
  EXPECT_EQ(+c.count, 1u);
}

// DeInit called from the notify window's own thread while a run is under
// way: the protocol watchdog's report reaches that very window meanwhile,
// and DeInit still returns with both watchdogs ended.
TEST_F(DllEnrollee, DeInitOnTheWindowThreadDuringARun) {
  dll({});
  dll(relay.identityRequest());
  dll(relay.wscStart());
  // While DeInit occupies this thread, the window's usual message loop stands still. A message
  // sent from another thread completes only if this one handles sent messages, so a plain blocking
  // wait could hang here.
  window.runOnWindowThread([] { ZvxlanWSC_DeInit(); });
  ASSERT_TRUE(window.waitFor([](const auto& e) { return e.size() >= 5; }));
  // The first four match the start of a complete run, which stops here after M1; 2 then closes the
  // list.
  EXPECT_EQ(window.statuses(), (std::vector<uint32_t>{3, 4, 5, 7, 2}));
  uint32_t st = 9;
  ZvxlanWSC_GetWPSStatus(&st);
  // Unlike the credentials, the status does not outlive DeInit.
  EXPECT_EQ(st, 0u);
}

TEST_F(DllEnrollee, DeviceInfoRoundTripKeepsTheTrailingBytes) {
  ZVXL_WPS_DEVICE_INFO d = test::deviceInfo("M", "Model", "No", "S", "Dev");
  ZvxlanWSC_SetDeviceInfo(reinterpret_cast<const uint8_t*>(&d));
  ZVXL_WPS_DEVICE_INFO back{};
  ZvxlanWSC_GetDeviceInfo(&back);
  // SetUp stored a different device info before Init, so this also shows that a later set replaces
  // it while a session is open. The comparison covers the whole struct, including bytes behind the
  // short strings.
  EXPECT_EQ(0, memcmp(&back, &d, sizeof d));
  ZvxlanWSC_DeInit();
}

}  // namespace
}  // namespace zv::wsc

// Enrolkit.dll as UPnP external registrar under Wine, against the device
// finder stand-in that plays an access point's WFA device; the enrollee whose
// messages the access point forwards is our own enrollee engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "enrolkit.h"
#include "notify_window.h"
#include "wsc/tlv.h"
#include "wsc_test_util.h"
#include "zvupnp.h"

namespace zv::wsc {
namespace {

using test::Bytes;
using test::NotifyWindow;

struct Act {
  std::string name;
  Bytes data;
  int eventType = -1;
  std::string mac;
};

Act action(int i) {
  Act a;
  char name[64] = {}, mac[32] = {};
  uint8_t data[2048];
  int len = sizeof data;
  EXPECT_EQ(ZvUpnpStub_GetAction(i, name, sizeof name, data, &len, &a.eventType, mac, sizeof mac), 0);
  a.name = name;
  a.data.assign(data, data + len);
  a.mac = mac;
  return a;
}

uint8_t messageType(const Bytes& attrs) {
  for (size_t i = 0; i + 4 <= attrs.size();) {
    uint16_t t = get16(&attrs[i]), l = get16(&attrs[i + 2]);
    if (t == AT_MSG_TYPE && l == 1) return attrs[i + 4];
    i += 4 + l;
  }
  return 0;
}

// An enrollee engine whose frames travel as WLANEvents.
struct Enrollee {
  SteadyClock clock;
  test::RecordingNotifier note;
  Session s{clock, note};
  uint8_t mac[6];
  uint8_t id = 1;
  Enrollee(uint8_t last, const char* pin) : mac{0x02, 0x10, 0x20, 0x30, 0x40, last} {
    ZVXL_WPS_DEVICE_INFO d = test::deviceInfo("Maker", "Model", "No", "Serial", "Enrollee-Dev");
    s.setDeviceInfo(reinterpret_cast<const uint8_t*>(&d));
    s.init(WSC_ROLE_ENROLLEE, mac, mac, reinterpret_cast<const uint8_t*>(pin), uint32_t(strlen(pin)), nullptr);
  }
  Bytes call(const Bytes& in) {
    uint8_t out[2048];
    uint32_t len = sizeof out;
    if (s.messageHandle(in.data(), uint32_t(in.size()), out, &len) != kSend) return {};
    return Bytes(out, out + len);
  }
  Bytes m1() {
    test::Relay r;
    call(r.identityRequest());
    return call(r.wscStart());
  }
  // WLANEvent: event type 2, the MAC as 17 characters, the attributes.
  Bytes event(const Bytes& frame) {
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    Bytes e{2};
    e.insert(e.end(), text, text + 17);
    e.insert(e.end(), frame.begin() + 18, frame.end());
    return e;
  }
  // The registrar's message as an EAP request.
  Bytes request(const Bytes& attrs) {
    Bytes f = {1, 0, 0, 0, 1, id++, 0, 0, 254, 0x00, 0x37, 0x2A, 0, 0, 0, 1, OP_MSG, 0};
    f.insert(f.end(), attrs.begin(), attrs.end());
    put16(&f[2], uint16_t(f.size() - 4));
    put16(&f[6], uint16_t(f.size() - 4));
    return f;
  }
};

class UpnpRegistrar : public ::testing::Test {
 protected:
  NotifyWindow window;
  ZVX_NEW_AP_CONFIG cfg = test::apConfig("UpnpNet", "upnp-passphrase", 0x20, 0x08);

  void SetUp() override {
    ASSERT_EQ(ZvUpnpStub_Register(), 0);
    ZvUpnpStub_Reset(1);
    ZVXL_WPS_DEVICE_INFO d = test::deviceInfo();
    ZvxlanWSC_SetDeviceInfo(reinterpret_cast<const uint8_t*>(&d));
  }
  void discover(uint8_t pushButton) {
    ASSERT_EQ(ZvxlanWSC_RegUPnPInit(window.hwnd(), &cfg, &pushButton), 0u);
    ASSERT_EQ(ZvxlanWSC_RegUPnPDiscovery(), 0u);
    ASSERT_EQ(ZvUpnpStub_WaitActions(1, 10000), 0);
    Act sel = action(0);
    EXPECT_EQ(sel.name, "SetSelectedRegistrar");
    Bytes expect = {0x10, 0x4A, 0, 1, 0x10, 0x10, 0x41, 0, 1, 1, 0x10, 0x12, 0, 2, 0, uint8_t(pushButton ? 4 : 0),
                    0x10, 0x53, 0, 2, 0, 8};
    EXPECT_EQ(sel.data, expect);
  }
  // Fires one event and returns the registrar's answer (if any).
  bool fire(Enrollee& e, const Bytes& frame, Act* answer) {
    int before = ZvUpnpStub_ActionCount();
    Bytes ev = e.event(frame);
    EXPECT_EQ(ZvUpnpStub_FireEvent(ev.data(), int(ev.size())), 0);
    if (ZvUpnpStub_ActionCount() == before) return false;
    *answer = action(before);
    return true;
  }
  void runToDone(Enrollee& e, const Bytes& m1) {
    Act a;
    ASSERT_TRUE(fire(e, m1, &a));
    ASSERT_EQ(a.name, "PutWLANResponse");
    EXPECT_EQ(a.eventType, 2);
    char mac[18];
    snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", e.mac[0], e.mac[1], e.mac[2], e.mac[3], e.mac[4], e.mac[5]);
    EXPECT_EQ(a.mac, mac);
    ASSERT_EQ(messageType(a.data), MT_M2);
    for (uint8_t expect : {MT_M4, MT_M6, MT_M8}) {
      Bytes mine = e.call(e.request(a.data));
      ASSERT_FALSE(mine.empty());
      ASSERT_TRUE(fire(e, mine, &a));
      ASSERT_EQ(messageType(a.data), expect);
    }
    Bytes done = e.call(e.request(a.data));
    ASSERT_EQ(done[16], OP_DONE);
    // Done ends the selection: the registrar deselects itself.
    ASSERT_TRUE(fire(e, done, &a));
    EXPECT_EQ(a.name, "SetSelectedRegistrar");
    EXPECT_EQ(a.data[9], 0);
  }
};

TEST_F(UpnpRegistrar, PushButtonEnrolleeIsServedDirectly) {
  discover(1);
  Enrollee e(0x01, "00000000");
  runToDone(e, e.m1());
  ASSERT_TRUE(window.waitFor([](const auto& v) { return v.size() >= 11; }));
  // The protocol watchdog's report (2) races with the Done report: compare without it.
  std::vector<uint32_t> st = window.statuses();
  EXPECT_EQ(std::count(st.begin(), st.end(), 2u), 1);
  st.erase(std::remove(st.begin(), st.end(), 2u), st.end());
  EXPECT_EQ(st, (std::vector<uint32_t>{6, 9, 12, 15, 16, 19, 20, 23, 24}));
  int done = 0, found = 0;
  for (auto& entry : window.entries()) {
    done += entry.wParam == WPS_NOTIFY_REGISTRAR_DONE;
    found += entry.wParam == WPS_NOTIFY_ENROLLEE_FOUND;
  }
  EXPECT_EQ(done, 1);
  EXPECT_EQ(found, 0);
  ZVX_MULTIPLE_CREDENTIALS c{};
  e.s.getProfile(&c);
  ASSERT_EQ(+c.count, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.cred[0].ssid)), "UpnpNet");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.cred[0].key), c.cred[0].keyLen), "upnp-passphrase");
  EXPECT_EQ(ZvxlanWSC_RegUPnPRelease(), 0u);
  EXPECT_EQ(ZvUpnpStub_SearchRunning(), 0);
  // Release deselects the registrar once more.
  Act last = action(ZvUpnpStub_ActionCount() - 1);
  EXPECT_EQ(last.name, "SetSelectedRegistrar");
  EXPECT_EQ(last.data[9], 0);
}

TEST_F(UpnpRegistrar, PinEnrolleeGetsM2DUntilItsPinIsEntered) {
  discover(0);
  Enrollee e(0x02, "12345670");
  Bytes m1 = e.m1();
  Act a;
  ASSERT_TRUE(fire(e, m1, &a));
  EXPECT_EQ(messageType(a.data), MT_M2D);
  ASSERT_TRUE(window.waitFor([](const auto& v) {
    for (auto& x : v)
      if (x.wParam == WPS_NOTIFY_ENROLLEE_FOUND) return true;
    return false;
  }));
  for (auto& x : window.entries()) {
    if (x.wParam == WPS_NOTIFY_ENROLLEE_FOUND) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(x.block.data()), 12), "Enrollee-Dev");
    }
  }
  // While the M2D's acknowledgement is awaited, M1 is ignored; the ACK is reported.
  EXPECT_FALSE(fire(e, m1, &a));
  Bytes ack = e.call(e.request(a.data));
  ASSERT_EQ(ack[16], OP_ACK);
  EXPECT_FALSE(fire(e, ack, &a));
  // With its PIN entered, the announced enrollee is served with M2 through to Done.
  ZvxlanWSC_RegUPnPEnterPINForEnrollee(reinterpret_cast<const uint8_t*>("12345670\0garbage"));
  Enrollee again(0x02, "12345670");
  runToDone(again, again.m1());
  std::vector<uint32_t> st = window.statuses();
  EXPECT_EQ(st, (std::vector<uint32_t>{6, 11, 28, 6, 9, 12, 15, 16, 19, 20, 23, 24}));
  ZvxlanWSC_RegUPnPRelease();
}

TEST_F(UpnpRegistrar, AnotherEnrolleeAfterThePinStillGetsM2D) {
  discover(0);
  Enrollee first(0x05, "12345670");
  Act a;
  ASSERT_TRUE(fire(first, first.m1(), &a));
  EXPECT_EQ(messageType(a.data), MT_M2D);
  ZvxlanWSC_RegUPnPEnterPINForEnrollee(reinterpret_cast<const uint8_t*>("12345670"));
  Enrollee other(0x06, "11112222");
  ASSERT_TRUE(fire(other, other.m1(), &a));
  EXPECT_EQ(messageType(a.data), MT_M2D);
  ZvxlanWSC_RegUPnPRelease();
}

// An access point without the WFA service is passed over and nothing of it
// is kept; the one with the service is selected, and Release gives every
// reference back.
TEST_F(UpnpRegistrar, DeviceWithoutTheServiceIsPassedOverAndNothingOfItIsKept) {
  const int before = ZvUpnpStub_OutstandingReferences();
  ZvUpnpStub_AnnounceBareDeviceFirst(1);
  discover(0);
  EXPECT_EQ(ZvUpnpStub_ActionCount(), 1) << "only the device with the service is selected";
  EXPECT_EQ(ZvxlanWSC_RegUPnPRelease(), 0u);
  EXPECT_EQ(ZvUpnpStub_OutstandingReferences(), before);
}

// A search that could not start may be tried again; the device finder of
// the failed attempt is not left behind.
TEST_F(UpnpRegistrar, DiscoveryTriedAgainAfterAFailedStartLeavesNoFinderBehind) {
  const int before = ZvUpnpStub_LiveFinders();
  uint8_t pushButton = 0;
  ASSERT_EQ(ZvxlanWSC_RegUPnPInit(window.hwnd(), &cfg, &pushButton), 0u);
  ZvUpnpStub_FailNextSearchStart();
  EXPECT_EQ(ZvxlanWSC_RegUPnPDiscovery(), uint32_t(E_FAIL));
  EXPECT_EQ(ZvUpnpStub_SearchRunning(), 0);
  ASSERT_EQ(ZvxlanWSC_RegUPnPDiscovery(), 0u);
  ASSERT_EQ(ZvUpnpStub_WaitActions(1, 10000), 0);
  EXPECT_EQ(action(0).name, "SetSelectedRegistrar");
  EXPECT_EQ(ZvxlanWSC_RegUPnPRelease(), 0u);
  EXPECT_EQ(ZvUpnpStub_LiveFinders(), before);
}

TEST_F(UpnpRegistrar, OverlongEventIsCutAndRefusedWithoutHarm) {
  discover(1);
  Enrollee e(0x04, "00000000");
  Bytes m1 = e.m1();
  // An unknown attribute that takes the event to 1,100 bytes: cut at 1,023,
  // it no longer fits, and the message is refused.
  Bytes big = m1;
  size_t pad = 1100 - (big.size() - 18 + 18) - 4;
  Bytes attr = {0x20, 0x00, uint8_t(pad >> 8), uint8_t(pad)};
  big.insert(big.end(), attr.begin(), attr.end());
  big.insert(big.end(), pad, 0x55);
  Act a;
  EXPECT_FALSE(fire(e, big, &a));
  EXPECT_TRUE(window.statuses().empty());
  EXPECT_TRUE(fire(e, m1, &a));
  ZvxlanWSC_RegUPnPRelease();
}

}  // namespace
}  // namespace zv::wsc

// Every frame of an exchange between our enrollee and our registrar, as it
// would cross an Ethernet link, judged by tshark's EAP/WPS dissectors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "pcap_check.h"
#include "wsc_test_util.h"

namespace zv::wsc {
namespace {

using test::Bytes;

// Runs an enrollee and a registrar session against each other in memory, with test::Relay wrapping
// messages as an authenticator would. The first test writes the enrollee's link to a capture file
// and lets tshark judge it; the second repeats the exchange with tracing on and searches the
// captured stderr for secrets. In both, the registrar's reply feeds the enrollee and the
// enrollee's reply feeds the registrar, starting from M1.
const uint8_t kSta[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kAp[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

TEST(Dissection, OurFramesAreWellFormedForTshark) {
  // The process ID keeps test processes running at the same time from writing to one file.
  std::string path = "/tmp/zv-wsc-dissect-" + std::to_string(getpid()) + ".pcap";
  {
    Pcap pcap(path);
    auto put = [&](const uint8_t* src, const Bytes& eapol) {
      // Builds the 14-byte Ethernet header: the 802.1X group address as destination, the sender's
      // MAC, then EtherType 0x888E for EAPOL.
      Bytes f = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03};
      f.insert(f.end(), src, src + 6);
      f.push_back(0x88);
      f.push_back(0x8E);
      f.insert(f.end(), eapol.begin(), eapol.end());
      pcap.add(f.data(), f.size());
    };
    ManualClock clock;
    test::RecordingNotifier en, rn;
    Session e(clock, en), r(clock, rn);
    ZVXL_WPS_DEVICE_INFO d = test::deviceInfo();
    e.setDeviceInfo(reinterpret_cast<const uint8_t*>(&d));
    r.setDeviceInfo(reinterpret_cast<const uint8_t*>(&d));
    ZVX_NEW_AP_CONFIG cfg = test::apConfig("DissectNet", "dissect-passphrase");
    e.init(WSC_ROLE_ENROLLEE, kSta, kAp, reinterpret_cast<const uint8_t*>("12345670"), 8, nullptr);
    r.upnpInit(&cfg, 0);
    // Nine bytes: the eight digits and the terminating zero, whereas init above gets the digits
    // alone.
    r.upnpEnterPin(reinterpret_cast<const uint8_t*>("12345670"), 9);
    test::Relay relay;
    auto enrollee = [&](const Bytes& in) {
      // Both directions are recorded here, at the enrollee, so the registrar lambda writes
      // nothing; otherwise frames would appear twice.
      if (!in.empty()) put(kAp, in);
      test::Out o = test::call([&](const uint8_t* i, uint32_t l, uint8_t* op, uint32_t* ol) {
        return e.messageHandle(i, l, op, ol);
      }, in);
      if (o.result == kSend) put(kSta, o.frame);
      return o.frame;
    };
    auto registrar = [&](const Bytes& in) {
      test::Out o = test::call([&](const uint8_t* i, uint32_t l, uint8_t* op, uint32_t* ol) {
        return r.regMessageHandle(i, l, op, ol);
      }, relay.request(in));
      return o.frame;
    };
    enrollee({});
    enrollee(relay.identityRequest());
    Bytes f = enrollee(relay.wscStart());
    // Each round turns the enrollee's last message into the registrar's answer and back: M1 to M2
    // and M3, then M4 and M5, M6 and M7, M8 and Done.
    for (int i = 0; i < 4; ++i) f = enrollee(relay.request(registrar(f)));
    enrollee(relay.failure());
    ZVX_MULTIPLE_CREDENTIALS c{};
    e.getProfile(&c);
    ASSERT_EQ(+c.count, 1u);
    e.deinit();
  }
  // One frame for the opening call, two each for identity and start, eight for the four rounds and
  // one for the closing failure: 1 + 2 + 2 + 8 + 1 = 14.
  expectCleanDissection(path, 14);
  std::string types = capture("tshark -r '" + path + "' -T fields -e wps.message_type");
  // M1 to M8 and Done; 0x06 is left out because it's M2D, which a run with the right PIN doesn't
  // send.
  for (const char* t : {"0x04", "0x05", "0x07", "0x08", "0x09", "0x0a", "0x0b", "0x0c", "0x0f"})
    EXPECT_NE(types.find(t), std::string::npos) << t;
  unlink(path.c_str());
}

// Traces follow the run step by step but never show the PIN, the network key
// or anything decrypted.
TEST(Traces, CarryNoSecrets) {
  setenv("ZV_WSC_TRACE", "1", 1);
  // Capturing begins before the sessions exist and ends after they're destroyed, so traces from
  // setup and teardown are searched too.
  testing::internal::CaptureStderr();
  {
    ManualClock clock;
    test::RecordingNotifier en, rn;
    Session e(clock, en), r(clock, rn);
    ZVX_NEW_AP_CONFIG cfg = test::apConfig("TraceNet", "trace-secret-passphrase");
    e.init(WSC_ROLE_ENROLLEE, kSta, kAp, reinterpret_cast<const uint8_t*>("24681359"), 8, nullptr);
    r.upnpInit(&cfg, 0);
    r.upnpEnterPin(reinterpret_cast<const uint8_t*>("24681359"), 9);
    test::Relay relay;
    auto enrollee = [&](const Bytes& in) {
      return test::call([&](const uint8_t* i, uint32_t l, uint8_t* op, uint32_t* ol) {
        return e.messageHandle(i, l, op, ol);
      }, in).frame;
    };
    auto registrar = [&](const Bytes& in) {
      return test::call([&](const uint8_t* i, uint32_t l, uint8_t* op, uint32_t* ol) {
        return r.regMessageHandle(i, l, op, ol);
      }, relay.request(in)).frame;
    };
    enrollee({});
    enrollee(relay.identityRequest());
    Bytes f = enrollee(relay.wscStart());
    for (int i = 0; i < 4; ++i) f = enrollee(relay.request(registrar(f)));
    enrollee(relay.failure());
    e.deinit();
  }
  std::string log = testing::internal::GetCapturedStderr();
  // These two finds prove that tracing was on and reached the credential; without them an empty
  // log would pass the search below.
  EXPECT_NE(log.find("SC_NextRxPacket = 11"), std::string::npos) << "the trace was on";
  EXPECT_NE(log.find("Credential Len"), std::string::npos);
  // The PIN's halves are searched for separately, as the protocol proves each on its own and a
  // trace could show just one.
  for (const char* secret : {"24681359", "2468", "1359", "trace-secret-passphrase"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace zv::wsc

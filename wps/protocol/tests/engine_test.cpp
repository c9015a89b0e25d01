// Both engines run against each other through a small EAP authenticator,
// on a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "wsc/tlv.h"
#include "wsc_test_util.h"

namespace zv::wsc {
namespace {

using test::Bytes;
using test::call;
using test::Relay;
using test::RecordingNotifier;

const uint8_t kStaMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kApMac[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

struct Side {
  ManualClock& clock;
  RecordingNotifier note;
  Session s;
  explicit Side(ManualClock& c, DhSource& dh = freshDh(), ThreadStarter& threads = ownThreads())
      : clock(c), s(c, note, dh, threads) {}
  test::Out enrollee(const Bytes& in) {
    return call([&](const uint8_t* i, uint32_t l, uint8_t* o, uint32_t* ol) { return s.messageHandle(i, l, o, ol); }, in);
  }
  test::Out registrar(const Bytes& in) {
    return call([&](const uint8_t* i, uint32_t l, uint8_t* o, uint32_t* ol) { return s.regMessageHandle(i, l, o, ol); }, in);
  }
};

class Exchange : public ::testing::Test {
 protected:
  ManualClock clock;
  Side e{clock}, r{clock};
  Relay relay;
  ZVX_NEW_AP_CONFIG cfg = test::apConfig("HomeNet", "correct horse battery", 0x20, 0x08);

  void SetUp() override {
    ZVXL_WPS_DEVICE_INFO d = test::deviceInfo();
    e.s.setDeviceInfo(reinterpret_cast<const uint8_t*>(&d));
    r.s.setDeviceInfo(reinterpret_cast<const uint8_t*>(&d));
  }
  void start(const char* epin, const char* rpin, uint32_t registrarRole = WSC_ROLE_REGISTRAR) {
    e.s.init(WSC_ROLE_ENROLLEE, kStaMac, kApMac, reinterpret_cast<const uint8_t*>(epin), uint32_t(strlen(epin)), nullptr);
    if (registrarRole == WSC_ROLE_REGISTRAR) {
      r.s.init(WSC_ROLE_REGISTRAR, kApMac, kStaMac, reinterpret_cast<const uint8_t*>(rpin), uint32_t(strlen(rpin)), &cfg);
    } else {
      r.s.upnpInit(&cfg, 0);
      r.s.upnpEnterPin(reinterpret_cast<const uint8_t*>(rpin), strlen(rpin) + 1);
    }
  }
  // Runs until the enrollee has sent M1 and returns that frame.
  Bytes toM1(bool registrarIdentity = true) {
    EXPECT_EQ(e.enrollee({}).result, kSend);
    if (registrarIdentity) {
      EXPECT_EQ(r.registrar({}).result, kSend);
      EXPECT_EQ(r.registrar(relay.identityRequest()).result, kSend);
    }
    EXPECT_EQ(e.enrollee(relay.identityRequest()).result, kSend);
    test::Out m1 = e.enrollee(relay.wscStart());
    EXPECT_EQ(m1.result, kSend);
    return m1.frame;
  }
  Bytes pass(Side& to, bool toEnrollee, const Bytes& frame, uint32_t expect = kSend) {
    test::Out o = toEnrollee ? to.enrollee(relay.request(frame)) : to.registrar(relay.request(frame));
    EXPECT_EQ(o.result, expect);
    return o.frame;
  }
};

TEST_F(Exchange, PinRunCompletesWithExpectedStatusesOnBothSides) {
  start("12345670", "12345670");
  Bytes m1 = toM1();
  Bytes m2 = pass(r, false, m1);
  Bytes m3 = pass(e, true, m2);
  Bytes m4 = pass(r, false, m3);
  Bytes m5 = pass(e, true, m4);
  Bytes m6 = pass(r, false, m5);
  Bytes m7 = pass(e, true, m6);
  Bytes m8 = pass(r, false, m7);
  Bytes done = pass(e, true, m8);
  Bytes ack = pass(r, false, done);
  EXPECT_EQ(ack.size(), 68u);
  EXPECT_EQ(done.size(), 68u);
  EXPECT_EQ(e.enrollee(relay.failure()).result, kFinished);
  EXPECT_EQ(r.registrar(relay.failure()).result, kFinished);
  ASSERT_TRUE(e.note.waitForCount(14));
  ASSERT_TRUE(r.note.waitForCount(15));
  EXPECT_EQ(e.note.statuses(), (std::vector<uint32_t>{3, 4, 5, 7, 8, 13, 14, 17, 18, 21, 22, 25, 26, 2}));
  EXPECT_EQ(r.note.statuses(), (std::vector<uint32_t>{3, 4, 5, 6, 9, 12, 15, 16, 19, 20, 23, 24, 29, 26, 2}));
  EXPECT_EQ(e.s.protocolResult(), 2u);

  // The in-band registrar reports the settings it gave the access point.
  ZVX_MULTIPLE_CREDENTIALS got{};
  r.s.getProfile(&got);
  ASSERT_EQ(+got.count, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got.cred[0].ssid)), "HomeNet");
  EXPECT_EQ(got.cred[0].authType[1], 0x20);
  EXPECT_EQ(got.cred[0].encrType[1], 0x08);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got.cred[0].key), got.cred[0].keyLen), "correct horse battery");
  // The enrollee received the settings directly (no Credential): they are in its peer record.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.s.peer().ssid)), "HomeNet");
}

// Settings of SSID length 6 and key length 12 make a 60-byte plaintext:
// four bytes of padding and an 80-byte Encrypted Settings value in M8.
TEST_F(Exchange, AccessPointSettingsInM8AndThePeerIdentity) {
  cfg = test::apConfig("Home06", "twelve-chars", 0x02, 0x04);
  start("12345670", "12345670");
  Bytes f = toM1();
  for (int i = 0; i < 3; ++i) f = pass(e, true, pass(r, false, f));
  Bytes m8 = pass(r, false, f);
  size_t esLen = 0;
  for (size_t i = 18; i + 4 <= m8.size();) {
    uint16_t t = get16(&m8[i]), l = get16(&m8[i + 2]);
    if (t == AT_ENCR_SETTINGS) esLen = l;
    i += 4 + l;
  }
  EXPECT_EQ(esLen, 80u);
  pass(e, true, m8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.s.peer().networkKey)), "twelve-chars");
  // Outside the enrollee role, the device identity read back is the peer's.
  ZVXL_WPS_DEVICE_INFO info{};
  info.manufacturerLen = 99;
  r.s.getDeviceInfo(&info);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.manufacturer)), "Zvxco");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.deviceName)), "ZV-Station");
  EXPECT_EQ(+info.manufacturerLen, 99u) << "lengths stay the caller's";
}

TEST_F(Exchange, StationRegistrarHandsOverACredential) {
  start("00000000", "00000000", WSC_ROLE_UPNP_REGISTRAR);
  Bytes m1 = toM1(false);
  Bytes f = m1;
  for (int i = 0; i < 4; ++i) {
    f = pass(r, false, f);
    f = pass(e, true, f);
  }
  ZVX_MULTIPLE_CREDENTIALS got{};
  e.s.getProfile(&got);
  ASSERT_EQ(+got.count, 1u);
  const ZVX_CREDENTIAL& c = got.cred[0];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.ssid)), "HomeNet");
  EXPECT_EQ(c.authType[0], 0);
  EXPECT_EQ(c.authType[1], 0x20);
  EXPECT_EQ(c.encrType[1], 0x08);
  EXPECT_EQ(+c.keyCount, 1u);
  EXPECT_EQ(c.keyIndex, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.key), c.keyLen), "correct horse battery");
  EXPECT_EQ(0, memcmp(c.mac, kStaMac, 6));
}

struct PinCase {
  const char* name;
  const char* enrolleePin;
  const char* registrarPin;
  int rejectedAt;  // the registrar message the enrollee refuses: 4 or 6
};

class WrongPin : public Exchange, public ::testing::WithParamInterface<PinCase> {};

// Each half of the device password is proven separately: a wrong first half
// stops the run at M4, a wrong second half at M6, and the registrar in turn
// refuses an enrollee's M5 or M7 that proves the wrong half.
TEST_P(WrongPin, EachHalfIsRejectedWhereItIsProven) {
  const PinCase& pc = GetParam();
  start(pc.enrolleePin, pc.registrarPin);
  Bytes m2 = pass(r, false, toM1());
  Bytes m3 = pass(e, true, m2);
  Bytes m4 = pass(r, false, m3);
  Bytes bad;
  uint8_t nextBefore;
  if (pc.rejectedAt == 4) {
    bad = m4;
  } else {
    Bytes m5 = pass(e, true, m4);
    bad = pass(r, false, m5);
  }
  nextBefore = e.s.nextRx();
  size_t before = e.note.statuses().size();
  Bytes req = relay.request(bad);
  EXPECT_EQ(e.enrollee(req).result, kNothing);
  EXPECT_EQ(e.s.nextRx(), nextBefore);
  EXPECT_EQ(e.note.statuses().size(), before) << "a refused message is not reported";

  // Force the enrollee's proof anyway: the registrar must refuse it too.
  uint8_t buf[2048];
  uint32_t len = sizeof buf;
  ASSERT_EQ(e.s.buildPacket(pc.rejectedAt == 4 ? 8 : 10, req[5], req.data(), uint32_t(req.size()), buf, &len), kSend);
  uint8_t regBefore = r.s.nextRx();
  EXPECT_EQ(r.registrar(relay.request(Bytes(buf, buf + len))).result, kNothing);
  EXPECT_EQ(r.s.nextRx(), regBefore);
}

INSTANTIATE_TEST_SUITE_P(Halves, WrongPin,
                         ::testing::Values(PinCase{"FirstHalf", "12345670", "92345670", 4},
                                           PinCase{"SecondHalf", "12345670", "12345679", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Exchange, TamperedAndOutOfOrderMessagesChangeNothing) {
  start("12345670", "12345670");
  Bytes m2 = pass(r, false, toM1());
  // M2 with one flipped byte inside its public key fails the Authenticator.
  Bytes bad = relay.request(m2);
  bad[18 + 4 + 1 + 4 + 1 + 4 + 16 + 4 + 16 + 4 + 16 + 4 + 10] ^= 1;
  size_t before = e.note.statuses().size();
  EXPECT_EQ(e.enrollee(bad).result, kNothing);
  EXPECT_EQ(e.s.nextRx(), 4);
  // An M4 while M2 is awaited is ignored.
  Bytes m3 = pass(e, true, m2);
  Bytes m4 = pass(r, false, m3);
  Bytes m4AsM6 = relay.request(m4);
  // Message Type byte of M4 rewritten to M6: wrong for state 7.
  for (size_t i = 18; i + 5 <= m4AsM6.size();) {
    uint16_t t = get16(&m4AsM6[i]), l = get16(&m4AsM6[i + 2]);
    if (t == AT_MSG_TYPE) { m4AsM6[i + 4] = MT_M6; break; }
    i += 4 + l;
  }
  EXPECT_EQ(e.enrollee(m4AsM6).result, kNothing);
  EXPECT_EQ(e.s.nextRx(), 7);
  // A replayed M2 in state 7 is not accepted either.
  EXPECT_EQ(e.enrollee(relay.request(m2)).result, kNothing);
  EXPECT_EQ(e.note.statuses().size(), before + 2) << "only the real M2 was reported (8, 13)";
  // The registrar ignores an EAP-Failure before Done and a NACK at any time.
  EXPECT_EQ(r.registrar(relay.failure()).result, kNothing);
  Bytes nack = relay.wscStart();
  nack[16] = OP_NACK;
  EXPECT_EQ(e.enrollee(nack).result, kNothing);
  EXPECT_EQ(e.s.nextRx(), 7);
}

TEST_F(Exchange, RegistrarIgnoresOutOfOrderMessagesButAcknowledgesAnEarlyDone) {
  start("12345670", "12345670");
  Bytes m1 = toM1();
  Bytes m2 = pass(r, false, m1);
  Bytes m3 = pass(e, true, m2);
  // M1 again while M3 is awaited, and M3 with a foreign Registrar Nonce, change nothing.
  EXPECT_EQ(r.registrar(relay.request(m1)).result, kNothing);
  Bytes forged = m3;
  forged[18 + 5 + 5 + 4] ^= 0xFF;  // first byte of the Registrar Nonce value
  EXPECT_EQ(r.registrar(relay.request(forged)).result, kNothing);
  EXPECT_EQ(r.s.nextRx(), 6);
  Bytes m4 = pass(r, false, m3);
  Bytes m5 = pass(e, true, m4);
  (void)m5;
  // A Done while M5 is awaited is still acknowledged; the run then ends on the Failure.
  uint8_t buf[256];
  uint32_t len = sizeof buf;
  Bytes idm = relay.request(m4);
  ASSERT_EQ(e.s.buildPacket(12, idm[5], idm.data(), uint32_t(idm.size()), buf, &len), kSend);
  Bytes ack = pass(r, false, Bytes(buf, buf + len));
  EXPECT_EQ(ack[16], OP_ACK);
  EXPECT_EQ(r.s.nextRx(), 13);
  EXPECT_EQ(r.registrar(relay.failure()).result, kFinished);
  ZVX_MULTIPLE_CREDENTIALS got{};
  r.s.getProfile(&got);
  EXPECT_EQ(+got.count, 0u) << "no M8 was sent in this run: nothing stale is reported";
}

// Attributes of an EAP-WSC frame, walked from the message's start.
struct Attr {
  uint16_t type;
  size_t at, len;  // offset of the value in the frame, its length
};
std::vector<Attr> attributesOf(const Bytes& frame) {
  std::vector<Attr> out;
  for (size_t i = kHeaderLen; i + 4 <= frame.size();) {
    const uint16_t t = get16(&frame[i]), l = get16(&frame[i + 2]);
    if (i + 4 + l > frame.size()) break;
    out.push_back({t, i + 4, l});
    i += 4 + l;
  }
  return out;
}
Bytes valueOf(const Bytes& frame, uint16_t type) {
  for (const Attr& a : attributesOf(frame))
    if (a.type == type) return Bytes(frame.begin() + long(a.at), frame.begin() + long(a.at + a.len));
  ADD_FAILURE() << "no attribute " << type;
  return Bytes(32);
}

// M3 must carry both proofs of the device password: the registrar checks the
// secret nonces of M5 and M7 against E-Hash1 and E-Hash2, so an M3 without
// one of them would leave that half of the password unchecked. The test
// plays the enrollee with a key pair of its own, so that it can sign an M3
// that lacks a hash with a valid Authenticator.
TEST_F(Exchange, RegistrarRefusesAnM3WithoutBothPasswordProofs) {
  start("12345670", "12345670");
  Bytes m1 = toM1();
  KeyPair own;
  ASSERT_TRUE(makeKeyPair(own));
  for (const Attr& a : attributesOf(m1))
    if (a.type == AT_PUBLIC_KEY) std::memcpy(&m1[a.at], own.pub, 192);
  const Bytes m2 = pass(r, false, m1);
  ASSERT_EQ(r.s.nextRx(), 6);
  SessionKeys keys;
  ASSERT_TRUE(deriveKeys(own.priv, valueOf(m2, AT_PUBLIC_KEY).data(), valueOf(m1, AT_ENROLLEE_NONCE).data(),
                         valueOf(m1, AT_MAC_ADDR).data(), valueOf(m2, AT_REGISTRAR_NONCE).data(), keys));
  // M3 as our enrollee builds it, with the hashes it is asked to keep.
  const Bytes n2 = valueOf(m2, AT_REGISTRAR_NONCE);
  auto m3Without = [&](std::initializer_list<uint16_t> dropped) {
    auto kept = [&](uint16_t t) { return std::find(dropped.begin(), dropped.end(), t) == dropped.end(); };
    Bytes a;
    TlvWriter w(a);
    w.bytes(AT_VERSION, valueOf(m1, AT_VERSION).data(), 1);
    w.u8(AT_MSG_TYPE, MT_M3);
    w.bytes(AT_REGISTRAR_NONCE, n2.data(), 16);
    const Bytes hash(32, 0x5A);
    if (kept(AT_E_HASH1)) w.bytes(AT_E_HASH1, hash.data(), 32);
    if (kept(AT_E_HASH2)) w.bytes(AT_E_HASH2, hash.data(), 32);
    uint8_t auth[8];
    authenticator(keys.authKey, m2.data() + kHeaderLen, m2.size() - kHeaderLen, a.data(), a.size(), auth);
    w.bytes(AT_AUTHENTICATOR, auth, 8);
    Bytes f(kHeaderLen + a.size());
    std::copy(m1.begin(), m1.begin() + long(kHeaderLen), f.begin());  // an enrollee's WSC_MSG header
    std::copy(a.begin(), a.end(), f.begin() + long(kHeaderLen));
    put16(&f[2], uint16_t(f.size() - 4));  // EAPOL body length
    put16(&f[6], uint16_t(f.size() - 4));  // EAP length
    return f;
  };
  const std::initializer_list<uint16_t> refused[] = {{AT_E_HASH1}, {AT_E_HASH2}, {AT_E_HASH1, AT_E_HASH2}};
  for (const auto& dropped : refused) {
    EXPECT_EQ(r.registrar(relay.request(m3Without(dropped))).result, kNothing) << "dropped " << *dropped.begin();
    EXPECT_EQ(r.s.nextRx(), 6);
  }
  // The same M3 with both hashes is taken: what refused the others was the
  // missing hash, not the way they were made.
  const test::Out m4 = r.registrar(relay.request(m3Without({})));
  EXPECT_EQ(m4.result, kSend);
  EXPECT_EQ(r.s.nextRx(), 8);
}

TEST_F(Exchange, M2DIsAcknowledgedAndTheFailureRestarts) {
  start("12345670", "12345670");
  Bytes m1 = toM1();
  // The registrar answers with M2D (it does not have this enrollee's PIN yet).
  uint8_t buf[2048];
  uint32_t len = sizeof buf;
  Bytes req = relay.request(m1);
  r.registrar(req);  // lets the registrar learn the enrollee nonce from M1
  ASSERT_EQ(r.s.regBuildPacket(5, req.data(), uint32_t(req.size()), buf, &len), kSend);
  e.note.clear();
  Bytes ack = pass(e, true, Bytes(buf, buf + len));
  EXPECT_EQ(ack.size(), 68u);
  EXPECT_EQ(ack[16], OP_ACK);
  EXPECT_EQ(e.s.nextRx(), 13);
  // An acknowledged M2D opens no answer window: the M1 window closes and
  // no time-out follows.
  for (int i = 0; i < 5000 && e.s.watchdogs().armed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(e.s.watchdogs().armed());
  clock.advance(25000);
  test::Out restart = e.enrollee(relay.failure());
  EXPECT_EQ(restart.result, kSend);
  EXPECT_EQ(restart.frame, (Bytes{1, 1, 0, 0}));
  EXPECT_EQ(e.s.nextRx(), 0);
  EXPECT_EQ(e.note.statuses(), (std::vector<uint32_t>{10, 29, 26, 3}));
}

TEST_F(Exchange, SilentPeerTimesOutMessageThenProtocol) {
  start("12345670", "12345670");
  toM1();
  clock.advance(19999);
  EXPECT_EQ(e.note.statuses(), (std::vector<uint32_t>{3, 4, 5, 7}));
  clock.advance(1);
  ASSERT_TRUE(e.note.waitForCount(6));
  EXPECT_EQ(e.note.statuses(), (std::vector<uint32_t>{3, 4, 5, 7, 32, 35}));
  EXPECT_EQ(e.s.status(), 32u);
  EXPECT_EQ(e.s.protocolResult(), 35u);
}

TEST_F(Exchange, SlowButSteadyPeerHitsTheProtocolLimit) {
  start("12345670", "12345670");
  toM1();
  // The peer keeps asking again within each 20 s window (every request is
  // answered and opens a new window) but never finishes.
  for (int i = 0; i < 7; ++i) {
    clock.advance(15000);
    ASSERT_EQ(e.enrollee(relay.identityRequest()).result, kSend);
  }
  clock.advance(14999);  // 119.999 s since the EAPOL-Start
  EXPECT_EQ(e.s.protocolResult(), 1u);
  clock.advance(1);
  ASSERT_TRUE(e.note.waitForCount(4 + 14 + 1));
  std::vector<uint32_t> st = e.note.statuses();
  EXPECT_EQ(st.back(), 31u);
  EXPECT_EQ(std::count(st.begin(), st.end(), 32u), 0);
  EXPECT_EQ(e.s.protocolResult(), 31u);
}

TEST_F(Exchange, DeInitDuringARunReportsCompleteOnce) {
  start("12345670", "12345670");
  toM1();
  e.s.deinit();
  std::vector<uint32_t> st = e.note.statuses();
  EXPECT_EQ(st, (std::vector<uint32_t>{3, 4, 5, 7, 2}));
  EXPECT_FALSE(e.s.watchdogs().running());
  clock.advance(200000);
  EXPECT_EQ(e.note.statuses().size(), 5u) << "no watchdog outlives DeInit";
}

TEST_F(Exchange, ASecondInitEndsTheEarlierWatchdogsSilently) {
  start("12345670", "12345670");
  toM1();
  start("12345670", "12345670");
  EXPECT_EQ(e.note.statuses(), (std::vector<uint32_t>{3, 4, 5, 7}));
  EXPECT_EQ(e.s.status(), 0u);
  EXPECT_EQ(e.s.nextRx(), 0);
  clock.advance(200000);  // the old windows are gone; the new session has none open
  e.s.deinit();
  EXPECT_EQ(e.note.statuses(), (std::vector<uint32_t>{3, 4, 5, 7}));
}

TEST_F(Exchange, DeInitBeforeARunReportsNothing) {
  start("12345670", "12345670");
  e.s.deinit();
  EXPECT_TRUE(e.note.statuses().empty());
  EXPECT_FALSE(e.s.watchdogs().running());
}

// On a loaded machine the protocol watchdog may get to run only after DeInit
// has reset the results. The run had started, so its end is still reported
// (here the thread is started late on purpose, which orders the same way).
TEST(Watchdogs, ARunStartedBeforeTheProtocolWatchdogRunsIsReportedAtItsEnd) {
  ManualClock clock;
  RecordingNotifier note;
  std::atomic<uint32_t> current{0}, result{0};
  Watchdogs dogs(clock, note, current, result);
  dogs.start(false, true);
  dogs.startRun();
  result = 0;  // as DeInit does, before it ends the run
  current = 0;
  dogs.endRun();
  dogs.start(true, false);
  dogs.stop();
  EXPECT_EQ(note.statuses(), (std::vector<uint32_t>{2}));
  EXPECT_EQ(result.load(), 2u);
}

// A notify window on a thread of its own, as the caller's user interface
// has: a report from another thread waits until the window thread has
// handled it (a sent message), the enrollee-found notice does not (a posted
// one). Handlers may call back into the library, as a window procedure does.
class WindowThread : public Notifier {
 public:
  std::function<void()> onFound;

  WindowThread() : thread_([this] { run(); }) {}
  ~WindowThread() override {
    {
      std::lock_guard<std::mutex> g(m_);
      quit_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }
  void reportStatus(const uint32_t* v) override {
    const uint32_t code = *v;
    deliver([this, code] { statuses_.push_back(code); }, true);
  }
  void enrolleeFound(const uint8_t*, size_t) override {
    deliver([this] { if (onFound) onFound(); }, false);
  }
  // True when a sent report found the window thread unable to handle it.
  bool stalled() { std::lock_guard<std::mutex> g(m_); return stalled_; }
  std::vector<uint32_t> statuses() { std::lock_guard<std::mutex> g(m_); return statuses_; }
  bool idle() {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return queue_.empty() && !busy_; });
  }

 private:
  void deliver(std::function<void()> fn, bool wait) {
    std::unique_lock<std::mutex> l(m_);
    const uint64_t ticket = ++queued_;
    queue_.push_back(std::move(fn));
    cv_.notify_all();
    if (wait && !cv_.wait_for(l, std::chrono::seconds(5), [&] { return handled_ >= ticket; })) stalled_ = true;
  }
  void run() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      cv_.wait(l, [&] { return quit_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::function<void()> fn = std::move(queue_.front());
      queue_.erase(queue_.begin());
      busy_ = true;
      l.unlock();
      fn();
      l.lock();
      busy_ = false;
      ++handled_;
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> queue_;
  std::vector<uint32_t> statuses_;
  uint64_t queued_ = 0, handled_ = 0;
  bool busy_ = false, quit_ = false, stalled_ = false;
  std::thread thread_;
};

struct RecordingService : UpnpService {
  std::vector<std::string> puts;
  bool putWlanResponse(const std::string& msg, uint8_t, const std::string&) override {
    puts.push_back(msg);
    return true;
  }
  bool setSelectedRegistrar(const std::string&) override { return true; }
};

// The UPnP registrar handles events on the platform's threads. When the
// window announced a PIN enrollee and enters its PIN at once, the event
// thread must not hold the session while it waits for that window.
// An enrollee's M1 as the access point forwards it in a WLANEvent: event
// type, the MAC as 17 characters, the attributes.
Bytes m1Event(ManualClock& clock, const char* pin) {
  RecordingNotifier note;
  Session enrollee(clock, note);
  ZVXL_WPS_DEVICE_INFO d = test::deviceInfo();
  enrollee.setDeviceInfo(reinterpret_cast<const uint8_t*>(&d));
  enrollee.init(WSC_ROLE_ENROLLEE, kStaMac, kApMac, reinterpret_cast<const uint8_t*>(pin), uint32_t(strlen(pin)),
                nullptr);
  Relay relay;
  uint8_t buf[2048];
  uint32_t len = sizeof buf;
  Bytes start = relay.wscStart();
  EXPECT_EQ(enrollee.messageHandle(start.data(), uint32_t(start.size()), buf, &len), kSend);
  enrollee.deinit();
  // The event's 18-byte head takes the place of the frame's EAP head.
  Bytes event(buf, buf + len);
  event[0] = 2;
  std::memcpy(&event[1], "02:11:22:33:44:55", 17);
  return event;
}

TEST(UpnpCallbacks, WindowMayEnterThePinWhileTheEventIsStillReporting) {
  ManualClock clock;
  const char* pin = "12345670";
  Bytes event = m1Event(clock, pin);
  WindowThread window;
  Session registrar(clock, window);
  window.onFound = [&] { registrar.upnpEnterPin(reinterpret_cast<const uint8_t*>(pin), 9); };
  ZVX_NEW_AP_CONFIG cfg = test::apConfig("HomeNet", "correct horse battery");
  registrar.upnpInit(&cfg, 0);
  RecordingService svc;
  registrar.upnpEvent(event.data(), event.size(), svc);
  ASSERT_TRUE(window.idle());
  EXPECT_FALSE(window.stalled()) << "the event thread held the session while the window waited for it";
  EXPECT_EQ(window.statuses(), (std::vector<uint32_t>{6, 11}));
  EXPECT_EQ(svc.puts.size(), 1u) << "M2D";
  EXPECT_EQ(registrar.nextRx(), 3) << "the PIN entered after the M2D: the next M1 is answered with M2";
  registrar.upnpRelease(nullptr);
}

// Each push-button discovery of the UPnP registrar starts a limit of its own,
// also after an earlier run ended while the message watchdog lives on.
TEST(UpnpCallbacks, EveryPushButtonDiscoveryGetsItsOwnProtocolLimit) {
  ManualClock clock;
  Bytes event = m1Event(clock, "00000000");
  RecordingNotifier note;
  Session registrar(clock, note);
  ZVX_NEW_AP_CONFIG cfg = test::apConfig("HomeNet", "correct horse battery");
  registrar.upnpInit(&cfg, 1);
  registrar.upnpDiscoveryStarted();
  RecordingService svc;
  registrar.upnpEvent(event.data(), event.size(), svc);
  ASSERT_EQ(svc.puts.size(), 1u) << "M2";
  // The enrollee goes silent: the message time-out ends the run.
  clock.advance(kMessageLimitMs);
  ASSERT_TRUE(note.waitForCount(4));
  for (int i = 0; i < 5000 && registrar.watchdogs().protocolWatchdogRunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(registrar.watchdogs().protocolWatchdogRunning());
  // The push button again: a new 120-second window.
  registrar.upnpDiscoveryStarted();
  EXPECT_EQ(registrar.protocolResult(), 1u);
  clock.advance(kProtocolLimitMs - 1);
  EXPECT_EQ(note.statuses().size(), 4u);
  clock.advance(1);
  ASSERT_TRUE(note.waitForCount(5));
  EXPECT_EQ(note.statuses(), (std::vector<uint32_t>{6, 9, 32, 35, 31}));
  registrar.upnpRelease(nullptr);
}

// Every exchange draws a Diffie-Hellman pair of its own: the enrollee for
// each M1, the UPnP registrar for each M2, also within one session object
// (a pair used twice ties the runs' keys together).
TEST(KeyPairs, EveryExchangeDrawsItsOwn) {
  ManualClock clock;
  RecordingNotifier note;
  Session enrollee(clock, note);
  std::vector<std::string> m1Keys;
  for (int run = 0; run < 2; ++run) {
    enrollee.init(WSC_ROLE_ENROLLEE, kStaMac, kApMac, reinterpret_cast<const uint8_t*>("12345670"), 8, nullptr);
    Relay relay;
    test::Out m1 = call([&](const uint8_t* i, uint32_t l, uint8_t* o, uint32_t* ol) {
      return enrollee.messageHandle(i, l, o, ol);
    }, relay.wscStart());
    ASSERT_EQ(m1.result, kSend);
    m1Keys.push_back(test::hex(valueOf(m1.frame, AT_PUBLIC_KEY)));
  }
  enrollee.deinit();
  EXPECT_NE(m1Keys[0], m1Keys[1]);

  const Bytes event = m1Event(clock, "00000000");  // push button: answered with M2 at once
  Session registrar(clock, note);
  ZVX_NEW_AP_CONFIG cfg = test::apConfig("HomeNet", "correct horse battery");
  std::vector<std::string> m2Keys;
  for (int run = 0; run < 2; ++run) {
    registrar.upnpInit(&cfg, 0);
    RecordingService svc;
    registrar.upnpEvent(event.data(), event.size(), svc);
    ASSERT_EQ(svc.puts.size(), 1u);
    Bytes m2(kHeaderLen, 0);
    const Bytes attrs = base64Decode(svc.puts[0].c_str());
    m2.insert(m2.end(), attrs.begin(), attrs.end());
    ASSERT_EQ(valueOf(m2, AT_MSG_TYPE), Bytes{MT_M2});
    m2Keys.push_back(test::hex(valueOf(m2, AT_PUBLIC_KEY)));
  }
  registrar.upnpRelease(nullptr);
  EXPECT_NE(m2Keys[0], m2Keys[1]);
}

// The watchdog loops run wherever the session's thread starter puts them,
// and each one it started has been waited for once the session is put away.
TEST(Watchdogs, LoopsRunOnTheStartersThreadsAndAreAllWaitedFor) {
  class Counting : public ThreadStarter {
   public:
    std::function<void()> start(std::function<void()> body) override {
      ++started;
      ++running;
      auto join = ownThreads().start([this, body = std::move(body)] {
        body();
        --running;
      });
      return [this, join] {
        join();
        ++joined;
      };
    }
    std::atomic<int> started{0}, running{0}, joined{0};
  } threads;
  ManualClock clock;
  {
    Side e(clock, freshDh(), threads);
    e.s.init(WSC_ROLE_ENROLLEE, kStaMac, kApMac, reinterpret_cast<const uint8_t*>("12345670"), 8, nullptr);
    Relay relay;
    ASSERT_EQ(e.enrollee({}).result, kSend);
    ASSERT_EQ(e.enrollee(relay.identityRequest()).result, kSend);
    ASSERT_EQ(e.enrollee(relay.wscStart()).result, kSend);
    clock.advance(kMessageLimitMs);  // nobody answers M1: both loops report
    ASSERT_TRUE(e.note.waitForCount(6));
    EXPECT_EQ(e.note.statuses(), (std::vector<uint32_t>{3, 4, 5, 7, 32, 35}));
    e.s.init(WSC_ROLE_ENROLLEE, kStaMac, kApMac, reinterpret_cast<const uint8_t*>("12345670"), 8, nullptr);
    e.s.deinit();
  }
  EXPECT_EQ(threads.started.load(), 4) << "two loops for each Init";
  EXPECT_EQ(threads.joined.load(), threads.started.load());
  EXPECT_EQ(threads.running.load(), 0);
}

TEST(SessionRecords, PinDeviceInfoStatusAndCopyRule) {
  ManualClock clock;
  RecordingNotifier note;
  Session s(clock, note);
  EXPECT_EQ(s.status(), 0u);
  ZVXL_WPS_DEVICE_INFO d = test::deviceInfo("Maker", "Model 123", "Num-0001", "Serial7", "Device7");
  s.setDeviceInfo(reinterpret_cast<const uint8_t*>(&d));
  ZVXL_WPS_DEVICE_INFO back{};
  s.getDeviceInfo(&back);
  EXPECT_EQ(0, memcmp(&back, &d, sizeof d));

  const char* pin = "00000000";
  s.init(WSC_ROLE_ENROLLEE, kStaMac, kApMac, reinterpret_cast<const uint8_t*>(pin), 8, nullptr);
  Relay relay;
  uint8_t buf[2048];
  uint32_t len = sizeof buf;
  Bytes start = relay.wscStart();
  ASSERT_EQ(s.messageHandle(start.data(), uint32_t(start.size()), buf, &len), kSend);
  // Identity lengths 5, 9, 8, 7, 7 give a 401-byte M1 with both lengths 397.
  ASSERT_EQ(len, 401u);
  EXPECT_EQ(get16(buf + 2), 397);
  EXPECT_EQ(get16(buf + 6), 397);
  ParseState st;
  ParseReport rep = WscParseMessage(MT_M1, buf + 18, len - 18, nullptr, st);
  ASSERT_EQ(rep.result, ParseResult::Match);
  EXPECT_EQ(get16(st.info.devicePasswordId), 0x0004) << "push-button password";
  EXPECT_EQ(0, memcmp(st.info.uuidE, s.uuid(), 16));
  EXPECT_NE(std::string(reinterpret_cast<const char*>(st.info.uuidE), 16), "1234567890123456");

  // An output buffer of exactly the frame's length is left untouched, result 3.
  Bytes m1(buf, buf + len);
  uint8_t small[401];
  memset(small, 0xEE, sizeof small);
  uint32_t smallLen = 401;
  EXPECT_EQ(s.buildPacket(3, 1, nullptr, 0, small, &smallLen), kSend);
  EXPECT_EQ(smallLen, 401u);
  EXPECT_EQ(small[0], 0xEE);
  EXPECT_EQ(s.buildPacket(99, 1, nullptr, 0, small, &smallLen), kNothing);

  // A PIN of 40 bytes keeps its first 32; with another PIN, M1 says 0x0000.
  const char* longPin = "1234567812345678123456781234567899999999";
  s.init(WSC_ROLE_ENROLLEE, kStaMac, kApMac, reinterpret_cast<const uint8_t*>(longPin), 40, nullptr);
  len = sizeof buf;
  ASSERT_EQ(s.buildPacket(3, 1, nullptr, 0, buf, &len), kSend);
  rep = WscParseMessage(MT_M1, buf + 18, len - 18, nullptr, st);
  EXPECT_EQ(get16(st.info.devicePasswordId), 0x0000);
  s.deinit();
}

TEST(SessionRecords, UuidIsPerDevice) {
  ManualClock clock;
  RecordingNotifier note;
  Session a(clock, note), b(clock, note), c(clock, note);
  const uint8_t otherMac[6] = {0x02, 0, 0, 0, 0, 9};
  a.init(WSC_ROLE_ENROLLEE, kStaMac, kApMac, nullptr, 0, nullptr);
  b.init(WSC_ROLE_ENROLLEE, otherMac, kApMac, nullptr, 0, nullptr);
  c.init(WSC_ROLE_ENROLLEE, kStaMac, kApMac, nullptr, 0, nullptr);
  EXPECT_NE(0, memcmp(a.uuid(), b.uuid(), 16));
  EXPECT_EQ(0, memcmp(a.uuid(), c.uuid(), 16)) << "stable for one device";
  EXPECT_EQ(a.uuid()[6] >> 4, 8);
  EXPECT_EQ(a.uuid()[8] & 0xC0, 0x80);
}

TEST(SelectedRegistrarBody, MatchesTheFixedLayout) {
  ManualClock clock;
  RecordingNotifier note;
  Session s(clock, note);
  ZVX_NEW_AP_CONFIG cfg{};
  s.upnpInit(&cfg, 1);
  uint8_t buf[64];
  uint32_t len = sizeof buf;
  ASSERT_EQ(s.regBuildPacket(15, nullptr, 0, buf, &len), kSend);
  EXPECT_EQ(test::hex(buf, len), "104a0001101041000101101200020004105300020008");
  EXPECT_EQ(base64Encode(buf, len), "EEoAARAQQQABARASAAIABBBTAAIACA==");
  EXPECT_EQ(base64Encode(reinterpret_cast<const uint8_t*>("foob"), 4), "Zm9vYg==");
  EXPECT_EQ(base64Encode(reinterpret_cast<const uint8_t*>("fooba"), 5), "Zm9vYmE=");
  EXPECT_EQ(base64Encode(reinterpret_cast<const uint8_t*>("foobar"), 6), "Zm9vYmFy");
}

// RFC 4648's vectors both ways, and the texts a UPnP stack may hand over:
// wrapped lines, blanks, missing padding, wide characters.
TEST(Base64, DecodesWhatTheEncoderAndPeersWrite) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"", ""},           {"Zg==", "f"},          {"Zm8=", "fo"},         {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"}, {"Zm9v\r\nYmFy", "foobar"},
      {" Zm9v YmFy ", "foobar"}, {"Zm9vYg", "foob"}, {"Z", ""},           {"=Zm9v", "foo"},
      {"////", "\xff\xff\xff"},
  };
  for (const auto& c : cases) {
    const auto got = base64Decode(c.text);
    EXPECT_EQ(std::string(got.begin(), got.end()), c.bytes) << c.text;
    const std::wstring wide(c.text, c.text + std::strlen(c.text));
    EXPECT_EQ(base64Decode(wide.c_str()), got) << c.text;
  }
  EXPECT_TRUE(base64Decode(static_cast<const char*>(nullptr)).empty());
  // A character beyond one byte is no letter of the alphabet, whatever its low byte.
  EXPECT_EQ(base64Decode(L"Zm\x0141\x0142\x0143\x0144" L"9v"), base64Decode("Zm9v"));
  std::vector<uint8_t> all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i);
  for (size_t n = 0; n <= all.size(); n += 37)
    EXPECT_EQ(base64Decode(base64Encode(all.data(), n).c_str()), std::vector<uint8_t>(all.begin(), all.begin() + n));
}

}  // namespace
}  // namespace zv::wsc

// The session worker on a virtual clock against a scripted WLAN library:
// scan cycles, the choice of access points, the attempt's records and its
// 20-second limit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/wlan_lists.h"
#include "core/worker.h"

namespace zv::pairwell {
namespace {

using Bytes = std::vector<uint8_t>;
using wlan::AccessPoint;

// Builds a vendor-specific element (221) with the WPS OUI and type, holding type-length-value
// attributes in big-endian order. Selected Registrar (0x1041) goes in only when asked for; Device
// Password ID (0x1012) follows in both cases.
Bytes wpsIe(bool selected, uint16_t passwordId) {
  Bytes b{221, 0, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0, 1, 0x10, 0x10, 0x44, 0, 1, 2};
  if (selected) b.insert(b.end(), {0x10, 0x41, 0, 1, 1});
  b.insert(b.end(), {0x10, 0x12, 0, 2, uint8_t(passwordId >> 8), uint8_t(passwordId)});
  // The length byte leaves out itself and the element id, so it can be filled in only once the
  // attributes are in: 27 bytes with Selected Registrar give 25, 22 without it give 20.
  b[1] = uint8_t(b.size() - 2);
  return b;
}

// The tag becomes the last byte of the address 02:00:00:00:00:tag, which is how the tests tell
// access points apart. Tags start at 1, because start() takes 0 as no target.
AccessPoint ap(const std::string& ssid, uint8_t tag, uint32_t quality, const Bytes& ies) {
  AccessPoint a;
  a.ssid = ssid;
  a.bssid[0] = 0x02;
  a.bssid[5] = tag;
  a.quality = quality;
  a.ies = ies;
  return a;
}

// Password id 4 is push button and 0 is the default PIN. kIdle carries id 0 too, but without
// Selected Registrar, so it stands for an access point with no registrar active.
const Bytes kPbc = wpsIe(true, 4), kPin = wpsIe(true, 0), kIdle = wpsIe(false, 0);

// Answers the worker from aps and keeps what it was handed. Each call adds its name to calls
// before any scripted failure is returned, so a failed request still shows in the order of calls.
class ScriptedWlan : public WlanPort {
 public:
  std::vector<AccessPoint> aps;
  int networkListResult = 0;
  // The spoil hooks run after a list has been filled in correctly, so a test can overwrite one
  // field and leave the rest of the buffer valid.
  std::function<void(uint8_t*)> spoilNetworkList;
  std::function<void(uint8_t*)> spoilBssList;
  std::vector<std::string> bssListFailsFor;
  std::vector<std::string> calls;
  std::vector<ZVXL_WPS_INFO> starts;
  std::vector<Bytes> identities;
  std::vector<std::string> profiles;

  int scan() override { return log("scan"), 0; }
  int availableNetworks(uint8_t* buf) override {
    log("networks");
    if (networkListResult) return networkListResult;
    EXPECT_TRUE(wlan::fillNetworkList(aps, buf, wlan::kNetworkListBytes));
    if (spoilNetworkList) spoilNetworkList(buf);
    return 0;
  }
  int bssList(const uint8_t* ssid, uint32_t type, uint32_t sec, uint8_t* buf) override {
    // The SSID comes as a 32-bit length followed by its bytes, with no terminator to rely on.
    std::string name(reinterpret_cast<const char*>(ssid + 4), wlan::rd32(ssid));
    log("bss " + name);
    for (auto& f : bssListFailsFor)
      if (f == name) return 5;
    EXPECT_TRUE(wlan::fillBssList(aps, ssid, type, sec, buf, wlan::kBssListBytes));
    if (spoilBssList) spoilBssList(buf);
    return 0;
  }
  int macAddress(uint8_t mac[6]) override {
    log("mac");
    const uint8_t own[6] = {0x02, 0x0D, 0x88, 0x1A, 0x2B, 0x3C};
    std::memcpy(mac, own, 6);
    return 0;
  }
  int setManufacturerInfo(const uint8_t* info) override {
    // The record is copied in full, all 220 bytes, so that its offsets can be checked after the
    // worker has finished.
    identities.emplace_back(info, info + 220);
    return log("identity"), 0;
  }
  // Starting and withdrawing are the same call and differ in the record's start field. Both land
  // in starts, so a completed attempt adds two entries.
  int setWpsStart(const uint8_t* info) override {
    ZVXL_WPS_INFO r;
    std::memcpy(&r, info, sizeof r);
    starts.push_back(r);
    return log(r.start ? "start" : "withdraw"), 0;
  }
  int setWlanMode(uint32_t m) override { return log("wlanmode " + std::to_string(m)), 0; }
  int setNetworkMode(uint32_t m) override { return log("netmode " + std::to_string(m)), 0; }
  int setBssid(const uint8_t* b) override { return log("bssid " + std::to_string(b[5])), 0; }
  int connect(const std::string& xml, uint32_t type) override {
    profiles.push_back(xml);
    return log("connect " + std::to_string(type)), 0;
  }

 private:
  void log(const std::string& s) { calls.push_back(s); }
};

// Virtual time; `at` runs a step when the clock reaches a time.
class VirtualHost : public Host {
 public:
  uint64_t now = 0;
  std::vector<std::pair<uint32_t, std::string>> events;  // code, SSID for 4
  std::vector<std::string> traces;
  std::function<void(uint64_t)> onTime;

  void sleep(uint32_t ms) override {
    // No real time passes. The hook runs on the worker's own thread inside its sleep, so a stop or
    // a new request arrives at a known point of the cycle without locking.
    now += ms;
    if (onTime) onTime(now);
  }
  void event(uint32_t code, const void* arg) override {
    // The SSID is copied here, so the recorded event does not depend on how long the worker keeps
    // the argument.
    events.emplace_back(code, code == 4 && arg ? static_cast<const char*>(arg) : "");
  }
  void trace(const std::string& line) override { traces.push_back(line); }
  std::vector<uint32_t> codes() const {
    std::vector<uint32_t> c;
    for (auto& e : events) c.push_back(e.first);
    return c;
  }
  std::vector<std::string> selected() const {
    std::vector<std::string> s;
    for (auto& e : events)
      if (e.first == 4) s.push_back(e.second);
    return s;
  }
};

class Worker : public ::testing::Test {
 protected:
  ScriptedWlan wlan;
  VirtualHost host;
  SessionWorker worker{wlan, host};

  void start(Mode mode, const char* password = "00000000", uint8_t targetTag = 0) {
    SessionRequest r;
    r.mode = mode;
    // Exactly 8 bytes are copied without a terminator, so the password passed in must have at
    // least 8 characters.
    std::memcpy(r.password, password, 8);
    if (targetTag) {
      r.target[0] = 0x02;
      r.target[5] = targetTag;
    }
    worker.setRequest(r);
  }
  // Runs until the virtual clock reaches `ms`, then stops the worker.
  void runFor(uint64_t ms) {
    // The limit is a point on the clock, not a duration, and the clock is not reset between runs.
    // A second run in the same test therefore passes host.now plus the time it wants.
    host.onTime = [&](uint64_t now) {
      if (now >= ms) worker.requestStop();
    };
    worker.run();
  }
};

TEST_F(Worker, PushButtonAttemptHandsTheLibraryItsRecords) {
  // Cafe has the better signal but offers PIN, so push button must pass it over and take Home.
  wlan.aps = {ap("Home", 1, 70, kPbc), ap("Cafe", 2, 90, kPin)};
  wlan.aps[0].phyType = wlan::kPhyOfdm;
  wlan.aps[0].centreKHz = 5180000;
  start(Mode::PushButton);
  runFor(1000 + 20000 + 1000);  // one scan, one full attempt, the pause after it
  // Both networks are queried before one is chosen, and the identity and start records go out
  // before the connect. A single scan shows that the stop came before a second cycle.
  EXPECT_EQ(wlan.calls, (std::vector<std::string>{"scan", "networks", "bss Home", "bss Cafe", "mac", "identity", "start",
                                                   "wlanmode 2", "netmode 1", "bssid 1", "connect 1", "withdraw"}));
  EXPECT_EQ(host.codes(), (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(host.selected(), (std::vector<std::string>{"Home"}));

  ASSERT_EQ(wlan.starts.size(), 2u);
  const ZVXL_WPS_INFO& s = wlan.starts[0];
  // The record is checked by raw byte offset as well as by field, because the library reads it as
  // a fixed layout and a shifted member would otherwise go unnoticed.
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&s);
  EXPECT_EQ(wlan::rd32(raw + 0), 1u);
  EXPECT_EQ(wlan::rd32(raw + 4), 2u);  // OFDM
  EXPECT_EQ(Bytes(raw + 8, raw + 14), (Bytes{0x02, 0x0D, 0x88, 0x1A, 0x2B, 0x3C}));
  EXPECT_EQ(Bytes(raw + 14, raw + 20), (Bytes{0x02, 0, 0, 0, 0, 1}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 20), 8), "00000000");
  EXPECT_EQ(wlan::rd32(raw + 28), 8u);
  EXPECT_EQ(raw[144], 1);
  EXPECT_EQ(Bytes(raw + 148, raw + 154), (Bytes{0x02, 0, 0, 0, 0, 1}));
  EXPECT_EQ(wlan::rd32(raw + 156), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 160)), "Home");
  EXPECT_EQ(wlan.starts[1].start, 0);  // the 20 s passed: withdrawn
  // The withdrawal record carries no password: its 8 bytes are zero, not the "00000000" characters
  // of the start.
  EXPECT_EQ(Bytes(wlan.starts[1].password, wlan.starts[1].password + 8), Bytes(8, 0));

  const Bytes& id = wlan.identities[0];
  // Each text has a 32-bit length in front that counts the terminating null, so "KQ540" is stored
  // with length 6. The offsets leave 64 bytes for the first text and 32 for the second to fifth;
  // the last needs 31.
  struct Field {
    size_t lenAt, textAt;
    const char* text;
  } fields[] = {{0, 4, "Kessry, Inc."}, {68, 72, "KQ540"}, {104, 108, "v1"}, {140, 144, "none"},
                {176, 180, "Spanmore NEXT Wireless-N KQ540"}};
  for (auto& f : fields) {
    EXPECT_EQ(wlan::rd32(id.data() + f.lenAt), std::strlen(f.text) + 1) << f.text;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.data() + f.textAt)), f.text);
  }
  EXPECT_EQ(id[212], 2);
  // This is the address of the chosen access point, not the adapter's own, which ends in 3C.
  EXPECT_EQ(Bytes(id.begin() + 213, id.begin() + 219), (Bytes{0x02, 0, 0, 0, 0, 1}));
  EXPECT_EQ(id[219], 0);

  ASSERT_EQ(wlan.profiles.size(), 1u);
  EXPECT_NE(wlan.profiles[0].find("<name>Home</name>"), std::string::npos);
  // The network key is not known until the WPS exchange is over, so the temporary profile has to
  // be an open one.
  EXPECT_NE(wlan.profiles[0].find("<authentication>open</authentication>"), std::string::npos);
}

TEST_F(Worker, PushButtonOverlapIsNoAccessPointEveryCycle) {
  wlan.aps = {ap("One", 1, 70, kPbc), ap("Two", 2, 60, kPbc)};
  start(Mode::PushButton);
  // A cycle that finds nothing to try takes about 4 s with its scan and pause, so 12 s hold three.
  // With two access points offering push button at once, neither is started.
  runFor(3 * 4000);
  EXPECT_EQ(host.codes(), (std::vector<uint32_t>{3, 104, 3, 104, 3, 104}));
  EXPECT_TRUE(wlan.starts.empty());
  // One of them stops offering push button: the other is tried.
  wlan.aps[1].ies = kIdle;
  host.events.clear();
  runFor(host.now + 2000);
  EXPECT_EQ(host.selected(), (std::vector<std::string>{"One"}));
}

TEST_F(Worker, PinWithAnyTriesByQualityThenOrderFound) {
  wlan.aps = {ap("Low", 1, 40, kPin), ap("FirstHigh", 2, 80, kPin), ap("SecondHigh", 3, 80, kPin),
              ap("NoPin", 4, 99, kIdle), ap("Pbc", 5, 95, kPbc)};
  start(Mode::PinWithAny, "12345670");
  // One scan serves all three candidates: 1 s for it, then 21 s for each attempt with its pause.
  // The three attempts give six records, a start and a withdrawal each.
  runFor(1000 + 3 * 21000);
  EXPECT_EQ(host.selected(), (std::vector<std::string>{"FirstHigh", "SecondHigh", "Low"}));
  ASSERT_EQ(wlan.starts.size(), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(wlan.starts[0].password), 8), "12345670");
}

TEST_F(Worker, PinWithAccessPointPrefersTheTargetElseTheBestOther) {
  // The target wins at quality 30 against 90, so a given address outranks signal strength.
  wlan.aps = {ap("Best", 1, 90, kPin), ap("Target", 2, 30, kPin)};
  start(Mode::PinWithAp, "12345670", 2);
  runFor(1000 + 21000);
  EXPECT_EQ(host.selected(), (std::vector<std::string>{"Target"}));

  ScriptedWlan other;
  other.aps = {ap("Best", 1, 90, kPin), ap("Second", 3, 50, kPin)};
  VirtualHost h2;
  SessionWorker w2(other, h2);
  SessionRequest r;
  r.mode = Mode::PinWithAp;
  std::memcpy(r.password, "12345670", 8);
  // No listed access point has this address, so the choice falls back to quality. The 22 s limit
  // leaves room for one attempt, which is why Second does not appear.
  r.target[5] = 2;  // not in range
  w2.setRequest(r);
  h2.onTime = [&](uint64_t now) {
    if (now >= 22000) w2.requestStop();
  };
  w2.run();
  EXPECT_EQ(h2.selected(), (std::vector<std::string>{"Best"}));
}

TEST_F(Worker, StopDuringTheWaitEndsWithoutWithdrawing) {
  wlan.aps = {ap("Home", 1, 70, kPbc)};
  start(Mode::PushButton);
  runFor(1000 + 5000);
  ASSERT_EQ(wlan.starts.size(), 1u);  // the caller's stop withdraws, not the worker
  // The wait is cut into sleeps of at most a second, so a stop at 6000 ms must have ended the run
  // by 7000 ms.
  EXPECT_LE(host.now, 1000u + 5000 + 1000);
  // If the flag stayed set, the next run on the same worker would stop at once; tests that call
  // runFor twice depend on this.
  EXPECT_FALSE(worker.stopRequested());  // cleared on the way out
  EXPECT_EQ(host.traces.back(), "WPSStop()=========> Close WPSThread");
}

TEST_F(Worker, NetworksWithAProfileAndFailingListsAreSkipped) {
  wlan.aps = {ap("Known", 1, 90, kPbc), ap("Broken", 2, 80, kPbc), ap("Fine", 3, 70, kPbc)};
  wlan.aps[0].hasProfile = true;
  wlan.bssListFailsFor = {"Broken"};
  start(Mode::PushButton);
  runFor(1000 + 3000 + 21000);
  EXPECT_EQ(host.selected(), (std::vector<std::string>{"Fine"}));
  // A network with a stored profile is dropped before its BSS list is requested, while Broken is
  // asked for and then skipped when the call fails.
  EXPECT_EQ(std::count(wlan.calls.begin(), wlan.calls.end(), "bss Known"), 0);

  host.events.clear();
  // A failing network list is treated like an empty one: the cycle reports 104 and the worker goes
  // on.
  wlan.networkListResult = 1168;
  runFor(host.now + 4000);
  EXPECT_EQ(host.codes(), (std::vector<uint32_t>{3, 104}));
}

TEST_F(Worker, ListsThatLieAboutTheirSizeAreReadWithinTheBuffers) {
  wlan.aps = {ap("Home", 1, 70, kPbc)};
  struct Case {
    const char* what;
    std::function<void(uint8_t*)> net, bss;
  } cases[] = {
      {"network count past the buffer", [](uint8_t* b) { wlan::wr32(b, 0xFFFFFFFF); }, nullptr},
      {"BSS count past the buffer", nullptr, [](uint8_t* b) { wlan::wr32(b + 4, 0x7FFFFFFF); }},
      {"element offset past the buffer", nullptr, [](uint8_t* b) { wlan::wr32(b + 8 + 352, 0xFFFFFF00); }},
      {"element size past the buffer", nullptr, [](uint8_t* b) { wlan::wr32(b + 8 + 356, 0x7FFFFFFF); }},
  };
  for (const Case& c : cases) {
    // Each case sets both hooks, and the null one removes the hook left by the case before, so one
    // lie is tested at a time.
    wlan.spoilNetworkList = c.net;
    wlan.spoilBssList = c.bss;
    host.events.clear();
    runFor(host.now + 4000);
    // What the worker makes of the spoiled list is left open; the case asks that the cycle still
    // runs and reports events.
    EXPECT_FALSE(host.codes().empty()) << c.what;
  }
}

TEST_F(Worker, ANewRequestChangesTheNextCycle) {
  wlan.aps = {ap("PinAp", 1, 70, kPin), ap("PbcAp", 2, 60, kPbc)};
  start(Mode::PushButton);
  host.onTime = [&](uint64_t now) {
    // At 2000 ms the first attempt, begun after the 1 s scan, is still waiting. It runs to its
    // limit under the old request, and the new mode and PIN take effect with the next scan.
    if (now == 2000) start(Mode::PinWithAny, "12345670");  // during the first attempt
    if (now >= 1000 + 21000 + 1000 + 21000) worker.requestStop();
  };
  worker.run();
  EXPECT_EQ(host.selected(), (std::vector<std::string>{"PbcAp", "PinAp"}));
  ASSERT_EQ(wlan.starts.size(), 4u);  // start and withdrawal, twice
  // Entries 0 and 1 are the first attempt's start and withdrawal, so index 2 is the start made
  // under the new request.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(wlan.starts[2].password), 8), "12345670");
}

}  // namespace
}  // namespace zv::pairwell

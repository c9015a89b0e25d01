// Our engines against a real peer: hostapd (wired driver, its WPS registrar
// and its AP-enrollee) on one end of a veth pair inside a network namespace
// this test creates, our engine on the other end over EAPOL (AF_PACKET).
// Every frame of a run is written to a pcap that tshark must dissect cleanly.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "wsc/session.h"
#include "pcap_check.h"
#include "wsc_test_util.h"

namespace zv::wsc {
namespace {

using test::Bytes;

// Runs the engine against hostapd over a veth pair whose far end lives in a network namespace made
// for the test. SetUp builds the link and a raw EAPOL socket; startHostapd then starts the peer
// and reads its MAC address, which a Session needs before it is initialised. The tests pass frames
// between the engine and the socket with send and receive, by way of drive or in a loop of their
// own, and both helpers record what they carry in the pcap. TearDown undoes as much of this as was
// reached, judging by the members' start values.
class HostapdLink : public ::testing::Test {
 protected:
  std::string ns_, ifOurs_, ifPeer_, dir_;
  pid_t hostapd_ = -1;
  int sock_ = -1;
  uint8_t ourMac_[6] = {};
  uint8_t peerMac_[6] = {};
  bool nsMade_ = false;

  void SetUp() override {
    if (run("command -v hostapd") != 0 || run("command -v ip") != 0) GTEST_SKIP() << "hostapd or ip missing";
    std::random_device rd;
    char tag[16];
    // Five hex digits of the process id and three random ones keep parallel runs apart. The tag is
    // 8 characters, so an interface name such as "zw" + tag + "a" has 11 and fits the 15 that
    // Linux allows.
    std::snprintf(tag, sizeof tag, "%05x%03x", unsigned(getpid()) & 0xFFFFF, rd() & 0xFFF);
    ns_ = std::string("zvwps") + tag;
    ifOurs_ = std::string("zw") + tag + "a";
    ifPeer_ = std::string("zw") + tag + "b";
    if (run("ip netns add " + ns_) != 0)
      GTEST_SKIP() << "cannot create a network namespace here (needs root): hostapd interop skipped";
    // Set before the remaining assertions: if one of them fails, SetUp returns at once, but
    // TearDown still runs and must know that there is a namespace to delete.
    nsMade_ = true;
    ASSERT_EQ(run("ip link add " + ifOurs_ + " type veth peer name " + ifPeer_), 0);
    ASSERT_EQ(run("ip link set " + ifPeer_ + " netns " + ns_), 0);
    ASSERT_EQ(run("ip link set " + ifOurs_ + " up"), 0);
    ASSERT_EQ(run("ip netns exec " + ns_ + " ip link set " + ifPeer_ + " up"), 0);
    char tmpl[] = "/tmp/zvwpsXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The protocol number limits the socket to EAPOL frames (EtherType 0x888E); the bind below
    // limits it further to our end of the pair.
    sock_ = socket(AF_PACKET, SOCK_RAW, htons(0x888E));
    ASSERT_GE(sock_, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, ifOurs_.c_str(), IFNAMSIZ - 1);
    ASSERT_EQ(ioctl(sock_, SIOCGIFINDEX, &ifr), 0);
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(0x888E);
    sll.sll_ifindex = ifr.ifr_ifindex;
    ASSERT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&sll), sizeof sll), 0);
    // The index and the hardware address share a union inside ifreq, so this call overwrites the
    // index. It has already been copied to sll, which is why the membership request below takes it
    // from there.
    ASSERT_EQ(ioctl(sock_, SIOCGIFHWADDR, &ifr), 0);
    std::memcpy(ourMac_, ifr.ifr_hwaddr.sa_data, 6);
    // Receive the PAE group address the authenticator talks to.
    packet_mreq mr{};
    mr.mr_ifindex = sll.sll_ifindex;
    mr.mr_type = PACKET_MR_MULTICAST;
    mr.mr_alen = 6;
    const uint8_t pae[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03};
    std::memcpy(mr.mr_address, pae, 6);
    setsockopt(sock_, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr);
  }

  void TearDown() override {
    if (sock_ >= 0) close(sock_);
    if (hostapd_ > 0) {
      kill(hostapd_, SIGTERM);
      int st;
      // Gives hostapd up to 50 x 20 ms, about a second, to end after SIGTERM. A nonzero result
      // ends the loop, normally because the child has been reaped.
      for (int i = 0; i < 50 && waitpid(hostapd_, &st, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Zero means that the child is still running. If the loop above has already reaped it,
      // waitpid now gives -1, so no SIGKILL goes to a process id that is no longer ours.
      if (waitpid(hostapd_, &st, WNOHANG) == 0) {
        kill(hostapd_, SIGKILL);
        waitpid(hostapd_, &st, 0);
      }
    }
    if (nsMade_) {
      // Comes after hostapd has ended, because a process inside the namespace would keep it alive.
      // Deleting one end of a veth pair removes the other too, so either command may find its work
      // already done; their results are ignored.
      run("ip netns del " + ns_);
      run("ip link del " + ifOurs_);
    }
    if (!dir_.empty()) run("rm -rf '" + dir_ + "'");
  }

  // Writes the configuration, starts hostapd inside the namespace and returns once its control
  // socket exists and peerMac_ is filled. The extra text is appended as whole lines, such as
  // "ap_pin=87654325\n". A failed assertion returns from this helper alone, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void startHostapd(const std::string& extra) {
    std::ofstream conf(dir_ + "/hostapd.conf");
    conf << "interface=" << ifPeer_ << "\ndriver=wired\nctrl_interface=" << dir_ << "/ctrl\n"
         << "ieee8021x=1\neap_server=1\neapol_version=2\nwps_state=2\nssid=InteropNet\n"
         << "wpa=3\nwpa_key_mgmt=WPA-PSK\nwpa_pairwise=TKIP CCMP\nwpa_passphrase=open-sesame-4711\n"
         << "uuid=12345678-9abc-def0-1234-56789abcdef0\ndevice_name=Interop AP\nmanufacturer=Test\n"
         << "model_name=T\nmodel_number=1\nserial_number=1\nconfig_methods=label display keypad\n"
         << extra;
    // Flushes the text to disk before the fork; otherwise hostapd could read an incomplete file.
    conf.close();
    hostapd_ = fork();
    ASSERT_GE(hostapd_, 0);
    if (hostapd_ == 0) {
      int fd = open((dir_ + "/hostapd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      execlp("ip", "ip", "netns", "exec", ns_.c_str(), "hostapd", "-d", (dir_ + "/hostapd.conf").c_str(),
             static_cast<char*>(nullptr));
      // Reached only if execlp fails. _exit ends the child without running the exit handlers and
      // buffered output it inherited from the test process.
      _exit(127);
    }
    // Bounded wait for its control socket.
    std::string sockPath = dir_ + "/ctrl/" + ifPeer_;
    struct stat sb;
    // Waits at most 200 x 25 ms, five seconds. The stat after the loop tells a socket that
    // appeared from a wait that ran out.
    for (int i = 0; i < 200 && stat(sockPath.c_str(), &sb) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(stat(sockPath.c_str(), &sb), 0) << log();
    // The peer interface was moved into the namespace, so its address has to be read from there.
    std::string macText = capture("ip netns exec " + ns_ + " cat /sys/class/net/" + ifPeer_ + "/address");
    unsigned m[6];
    ASSERT_EQ(std::sscanf(macText.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]), 6);
    for (int i = 0; i < 6; ++i) peerMac_[i] = uint8_t(m[i]);
  }

  std::string cli(const std::string& args) {
    return capture("ip netns exec " + ns_ + " hostapd_cli -p " + dir_ + "/ctrl -i " + ifPeer_ + " " + args);
  }
  // Gives at most the last 6000 characters, to keep failure messages readable. A test that
  // searches the result therefore sees just the tail of a longer log.
  std::string log() {
    std::ifstream f(dir_ + "/hostapd.log");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return s.size() > 6000 ? s.substr(s.size() - 6000) : s;
  }

  // Puts the 14-byte Ethernet header in front of an EAPOL packet: the PAE group address as
  // destination, our MAC address as source, then the EtherType. The frame goes into the pcap
  // before it is sent, so a failed send is still on record.
  void send(const uint8_t* eapol, size_t len, Pcap& pcap) {
    Bytes frame(14 + len);
    const uint8_t pae[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03};
    std::memcpy(frame.data(), pae, 6);
    std::memcpy(frame.data() + 6, ourMac_, 6);
    frame[12] = 0x88;
    frame[13] = 0x8E;
    std::memcpy(frame.data() + 14, eapol, len);
    pcap.add(frame.data(), frame.size());
    ASSERT_EQ(::send(sock_, frame.data(), frame.size(), 0), ssize_t(frame.size()));
  }

  // Next EAPOL frame from the peer (without the Ethernet header), bounded.
  bool receive(Bytes& eapol, Pcap& pcap, int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{sock_, POLLIN, 0};
      // Polls in steps of 100 ms so that the deadline is checked again even when nothing arrives.
      if (poll(&p, 1, 100) <= 0) continue;
      uint8_t buf[2048];
      sockaddr_ll from{};
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(sock_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      // 18 bytes are the Ethernet header (14) and the EAPOL header (4). Frames that our own side
      // sent are passed over, here by packet type and below by source address, so that the engine
      // is not fed its own messages.
      if (n < 18 || from.sll_pkttype == PACKET_OUTGOING) continue;
      if (std::memcmp(buf + 6, ourMac_, 6) == 0) continue;
      pcap.add(buf, size_t(n));
      eapol.assign(buf + 14, buf + n);
      return true;
    }
    return false;
  }

  // Drives one engine until it reports the end (2) or nothing more comes.
  template <class Handle>
  uint32_t drive(Handle handle, Pcap& pcap, int budgetFrames = 40) {
    uint8_t out[2048];
    uint32_t outLen = sizeof out;
    // The call without input lets the engine speak first, before any frame has come from the peer.
    uint32_t r = handle(nullptr, 0, out, &outLen);
    if (r == kSend) send(out, outLen, pcap);
    for (int i = 0; i < budgetFrames; ++i) {
      Bytes in;
      // Five seconds of silence end the run with 0, as does using up the frame budget; callers can
      // tell only kFinished from the rest.
      if (!receive(in, pcap, 5000)) return 0;
      // The length is the buffer's capacity on the way in and the message size on the way out, so
      // it must be reset before each call.
      outLen = sizeof out;
      r = handle(in.data(), uint32_t(in.size()), out, &outLen);
      if (r == kSend) send(out, outLen, pcap);
      if (r == kFinished) return r;
    }
    return 0;
  }
};

TEST_F(HostapdLink, OurEnrolleeGetsTheConfiguredCredentialFromHostapd) {
  ASSERT_NO_FATAL_FAILURE(startHostapd(""));
  // The registrar has to know the PIN before the exchange starts; "any" accepts it from whichever
  // enrollee comes.
  ASSERT_NE(cli("wps_pin any 12345670").find("OK"), std::string::npos);
  SteadyClock clock;
  test::RecordingNotifier note;
  Session s(clock, note);
  ZVXL_WPS_DEVICE_INFO d = test::deviceInfo();
  s.setDeviceInfo(reinterpret_cast<const uint8_t*>(&d));
  s.init(WSC_ROLE_ENROLLEE, ourMac_, peerMac_, reinterpret_cast<const uint8_t*>("12345670"), 8, nullptr);
  Pcap pcap(dir_ + "/enrollee.pcap");
  uint32_t r = drive([&](const uint8_t* i, uint32_t l, uint8_t* o, uint32_t* ol) { return s.messageHandle(i, l, o, ol); },
                     pcap);
  ASSERT_EQ(r, kFinished) << log();
  ZVX_MULTIPLE_CREDENTIALS c{};
  s.getProfile(&c);
  ASSERT_GE(+c.count, 1u) << log();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.cred[0].ssid)), "InteropNet");
  // Built from keyLen and not from a terminating zero, so that a wrong length fails the comparison
  // as well.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.cred[0].key), c.cred[0].keyLen), "open-sesame-4711");
  EXPECT_EQ(0, std::memcmp(c.cred[0].mac, ourMac_, 6));
  s.deinit();
  std::vector<uint32_t> st = note.statuses();
  // The whole list is compared, so a missing, repeated or reordered status fails the test.
  EXPECT_EQ(st, (std::vector<uint32_t>{3, 4, 5, 7, 8, 13, 14, 17, 18, 21, 22, 25, 26, 2}));
  EXPECT_NE(log().find("WPS-REG-SUCCESS"), std::string::npos);
  expectCleanDissection(dir_ + "/enrollee.pcap", 14);
}

TEST_F(HostapdLink, WrongPinIsRefusedAtM4) {
  ASSERT_NO_FATAL_FAILURE(startHostapd(""));
  ASSERT_NE(cli("wps_pin any 12345670").find("OK"), std::string::npos);
  SteadyClock clock;
  test::RecordingNotifier note;
  Session s(clock, note);
  // Only the first half of the PIN differs from the registrar's 12345670: 9999 against 1234, with
  // 5670 the same. The mismatch therefore has to show in the proof for the first half.
  s.init(WSC_ROLE_ENROLLEE, ourMac_, peerMac_, reinterpret_cast<const uint8_t*>("99995670"), 8, nullptr);
  Pcap pcap(dir_ + "/wrongpin.pcap");
  uint8_t out[2048];
  uint32_t outLen = sizeof out;
  ASSERT_EQ(s.messageHandle(nullptr, 0, out, &outLen), kSend);
  send(out, outLen, pcap);
  // Feed frames until the registrar's M4 has been refused (nothing sent back).
  for (int i = 0; i < 10 && s.nextRx() != 7; ++i) {
    Bytes in;
    ASSERT_TRUE(receive(in, pcap, 5000)) << log();
    outLen = sizeof out;
    if (s.messageHandle(in.data(), uint32_t(in.size()), out, &outLen) == kSend) send(out, outLen, pcap);
  }
  ASSERT_EQ(s.nextRx(), 7);
  // M4 is fed by hand, outside the loop, so that the engine's answer to this one message can be
  // checked: it sends nothing and goes on expecting M4.
  Bytes m4;
  ASSERT_TRUE(receive(m4, pcap, 5000)) << log();
  outLen = sizeof out;
  EXPECT_EQ(s.messageHandle(m4.data(), uint32_t(m4.size()), out, &outLen), kNothing);
  EXPECT_EQ(s.nextRx(), 7);
  s.deinit();
}

// hostapd as a configured access point that enrolls with our in-band
// registrar using its AP PIN: M1 says "configured", its M7 carries its
// settings, and our M8 gives them back.
TEST_F(HostapdLink, OurRegistrarConfiguresHostapdAsFarAsItGoes) {
  ASSERT_NO_FATAL_FAILURE(startHostapd("ap_pin=87654325\n"));
  SteadyClock clock;
  test::RecordingNotifier note;
  Session s(clock, note);
  ZVXL_WPS_DEVICE_INFO d = test::deviceInfo();
  s.setDeviceInfo(reinterpret_cast<const uint8_t*>(&d));
  // These settings differ on purpose from those in hostapd's configuration. If "InteropNet" is in
  // the profile below, it came from the access point's M7 and not from this structure.
  ZVX_NEW_AP_CONFIG cfg = test::apConfig("OtherNet", "not-the-ap-settings", 0x20, 0x08);
  s.init(WSC_ROLE_REGISTRAR, ourMac_, peerMac_, reinterpret_cast<const uint8_t*>("87654325"), 8, &cfg);
  Pcap pcap(dir_ + "/registrar.pcap");
  uint32_t r = drive([&](const uint8_t* i, uint32_t l, uint8_t* o, uint32_t* ol) { return s.regMessageHandle(i, l, o, ol); },
                     pcap);
  std::vector<uint32_t> st = note.statuses();
  // Through M7 the access point proves the AP PIN and hands over its settings.
  for (uint32_t code : {6u, 9u, 12u, 15u, 16u, 19u, 20u, 23u})
    EXPECT_NE(std::find(st.begin(), st.end(), code), st.end()) << "missing status " << code << "\n" << log();
  EXPECT_EQ(s.peer().wpsState, 2);
  ZVX_MULTIPLE_CREDENTIALS c{};
  s.getProfile(&c);
  ASSERT_EQ(+c.count, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.cred[0].ssid)), "InteropNet") << "the AP's own settings came back";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.cred[0].key), c.cred[0].keyLen), "open-sesame-4711");
  // The end of the exchange is not required here. Only if the engine did report it must status 24
  // have been seen as well.
  if (r == kFinished) {
    EXPECT_NE(std::find(st.begin(), st.end(), 24u), st.end());
  }
  s.deinit();
  expectCleanDissection(dir_ + "/registrar.pcap", 10);
}

}  // namespace
}  // namespace zv::wsc

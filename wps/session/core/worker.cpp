/*
 * Runs the pairing session as a loop of scan, choice and attempt until a stop is asked for. Each
 * cycle takes a copy of the request, has survey fill the candidate table and the two counters, and
 * then passes the chosen candidates to attempt one after another. An attempt hands the device
 * identity and password to the WLAN library, asks for an association through ConnectForWPS, and
 * waits. The table and counters belong to the running cycle, while the request is shared with its
 * setter under a mutex.
 */
#include "worker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "credential.h"
#include "profile_xml.h"
#include "wlan_lists.h"

namespace zv::pairwell {

namespace {

// The format must take the number first and the text second; one without a place for the text
// ignores it. Lines are cut at 127 characters.
std::string format(const char* fmt, int n, const std::string& s) {
  char line[128];
  std::snprintf(line, sizeof line, fmt, n, s.c_str());
  return line;
}

std::string withSsid(const char* prefix, const Candidate& c) { return prefix + c.ssidText() + "-----"; }

// The record must be zeroed beforehand, as the terminating zero is counted but not written: a
// five-letter text stores length 6. No bounds are checked, so the text has to fit its field.
void putText(uint8_t* rec, size_t lenAt, size_t textAt, const char* text) {
  const uint32_t len = uint32_t(std::strlen(text));
  wlan::wr32(rec + lenAt, len + 1);  // the terminating zero is counted
  std::memcpy(rec + textAt, text, len);
}

}  // namespace

// Five length-and-text pairs start at 0, 68, 104, 140 and 176. The last four leave 32 bytes for
// the text, its terminating zero included.
void buildDeviceIdentity(uint32_t mode, const uint8_t bssid[6], uint8_t out[220]) {
  std::memset(out, 0, 220);
  putText(out, 0, 4, "Kessry, Inc.");
  putText(out, 68, 72, "KQ540");
  putText(out, 104, 108, "v1");
  putText(out, 140, 144, "none");
  putText(out, 176, 180, "Spanmore NEXT Wireless-N KQ540");
  out[212] = uint8_t(mode);
  std::memcpy(out + 213, bssid, 6);
}

void SessionWorker::setRequest(const SessionRequest& r) {
  std::lock_guard<std::mutex> g(reqMu_);
  req_ = r;
}

// Returns a copy made under the lock, so a cycle works with one consistent request and a change
// takes effect in the next cycle.
SessionRequest SessionWorker::request() const {
  std::lock_guard<std::mutex> g(reqMu_);
  return req_;
}

void SessionWorker::run() {
  try {
    // About 4 MB in total, allocated once and reused by every cycle.
    std::vector<uint8_t> net(wlan::kNetworkListBytes), bss(wlan::kBssListBytes);
    while (cycle(net, bss)) {
    }
  } catch (const std::bad_alloc&) {
    host_.trace("WPSThread: no memory for the scan lists");
  }
  // Resets the flag on the way out; left set, it would end the next run before its first scan.
  stop_ = false;
  host_.trace("WPSStop()=========> Close WPSThread");
}

bool SessionWorker::cycle(std::vector<uint8_t>& net, std::vector<uint8_t>& bss) {
  if (stop_) return false;
  host_.trace("SiteSurvey");
  host_.event(WPS_EVT_ScanningAP, nullptr);
  table_.clear();
  wpsCount_ = pbcCount_ = 0;
  SessionRequest req = request();

  wlan_.scan();
  host_.sleep(kScanSettleMs);
  survey(net, bss, req);

  host_.trace(format("WPSCount=%d", int(wpsCount_), ""));
  host_.trace(format("PBCCount=%d", int(pbcCount_), ""));
  // Push-button mode raises just the PBC counter and the PIN modes just the WPS counter. Two
  // access points in push-button state therefore end here like none at all, and past this point
  // the table holds at least one candidate, which at(0) relies on.
  if (wpsCount_ == 0 && (pbcCount_ == 0 || pbcCount_ > 1)) {
    host_.event(WPS_ERR_NoAPFound, nullptr);
    host_.sleep(kRetryMs);
    return true;
  }
  size_t tries = 1;
  if (req.mode == Mode::PushButton) {
    host_.trace(withSsid("-----PBCSSID=", table_.at(0)));
  } else if (req.mode == Mode::PinWithAp) {
    host_.trace(withSsid("-----PINSSID=", table_.at(0)));
  } else {
    // The counter goes on when the table is full: 130 finds still give 128 tries.
    tries = std::min<size_t>(wpsCount_, table_.size());
    for (size_t i = 0; i < tries; ++i) host_.trace(withSsid("-----PINSSID=", table_.at(i)));
  }
  for (size_t i = 0; i < tries && !stop_; ++i) attempt(table_.at(i), req);
  return true;
}

void SessionWorker::survey(std::vector<uint8_t>& netBuf, std::vector<uint8_t>& bssBuf, const SessionRequest& req) {
  using namespace wlan;
  // Clears the count of the previous cycle, so that old entries are not read again if the library
  // leaves the header untouched.
  std::memset(netBuf.data(), 0, kNetListFirst);
  if (wlan_.availableNetworks(netBuf.data()) != 0) return;
  const uint8_t* net = netBuf.data();
  // The stated count is cut to what the buffer can hold, 4148 entries here and 4187 in the BSS
  // list below.
  const uint32_t networks = entriesThatFit(rd32(net + kNetListCount), netBuf.size(), kNetListFirst, kNetEntry);
  for (uint32_t i = 0; i < networks; ++i) {
    const uint8_t* ne = net + kNetListFirst + size_t(i) * kNetEntry;
    if (rd32(ne + kNetFlags) & kNetFlagHasProfile) continue;
    const uint8_t* ssid = ne + kNetSsid;
    std::memset(bssBuf.data(), 0, kBssListFirst);
    if (wlan_.bssList(ssid, rd32(ne + kNetBssType), rd32(ne + kNetSecurity), bssBuf.data()) != 0) {
      host_.sleep(kRetryMs);
      continue;
    }
    const uint8_t* bss = bssBuf.data();
    const uint32_t entries = entriesThatFit(rd32(bss + kBssListCount), bssBuf.size(), kBssListFirst, kBssEntry);
    for (uint32_t j = 0; j < entries; ++j) {
      const size_t at = kBssListFirst + size_t(j) * kBssEntry;
      const uint8_t* be = bss + at;
      if (std::memcmp(be + kBssSsid, ssid, kDot11SsidBytes) != 0) continue;
      // The elements must lie inside the list buffer; a stray offset reads none.
      const size_t room = bssBuf.size() - at;
      // The offset counts from the entry, not from the list. Subtracting it from the room avoids
      // the 32-bit wrap that adding offset and size could cause: with 1000 bytes of room, offset
      // 900 and size 200 fail because 200 > 100. The default result then has kind 1 and no push
      // button, so the entry is not taken.
      const uint32_t ieOff = rd32(be + kBssIeOffset), ieSize = rd32(be + kBssIeSize);
      WpsElementInfo wps;
      if (ieOff <= room && ieSize <= room - ieOff) wps = FindWPSElement(be + ieOff, ieSize);

      Candidate c;
      // The limit of 32 protects the copy below, whose target has 32 bytes.
      c.ssidLen = std::min<uint32_t>(rd32(ssid), 32);
      std::memcpy(c.ssid, ssid + 4, c.ssidLen);
      c.bssType = rd32(ne + kNetBssType);
      std::memcpy(c.bssid, be + kBssBssid, 6);
      c.authAlgorithm = rd32(ne + kNetAuth);
      c.cipherAlgorithm = rd32(ne + kNetCipher);
      // This is the quality of the network, so its access points tie and stay in list order.
      c.quality = rd32(ne + kNetQuality);
      c.phyType = rd32(be + kBssPhyType);
      c.securityEnabled = rd32(ne + kNetSecurity);
      c.kind = wps.kind;
      c.channel = channelFromFrequency(rd32(be + kBssCentreFreq));

      // A match with the requested address replaces whatever was gathered so far and ends the
      // survey, leaving exactly one candidate.
      if (req.mode == Mode::PinWithAp && c.kind == 2 && std::memcmp(c.bssid, req.target, 6) == 0) {
        table_.only(c);
        wpsCount_ = 1;
        pbcCount_ = 0;
        return;
      }
      if (req.mode == Mode::PushButton) {
        if (wps.pushButton) {
          host_.trace("Found PCB WPS session\n");
          table_.add(c);
          ++pbcCount_;
        }
      } else if (c.kind == 2) {
        table_.add(c);
        ++wpsCount_;
      }
    }
  }
}

// Identity and start record go to the library before the association is requested. The wait does
// not look at the outcome: it ends when the time is up or a stop is asked for.
void SessionWorker::attempt(const Candidate& c, const SessionRequest& req) {
  const std::string ssid = c.ssidText();
  host_.event(WPS_EVT_SelectedAP, ssid.c_str());
  const uint32_t mode = wirelessModeFromPhy(c.phyType);
  host_.trace(format("SSID[-%d-]=%s", int(c.ssidLen), ssid));

  uint8_t mac[6] = {};
  wlan_.macAddress(mac);
  uint8_t identity[220];
  buildDeviceIdentity(mode, c.bssid, identity);
  ZVXL_WPS_INFO info{};
  info.one = 1;
  info.mode = mode;
  std::memcpy(info.ownMac, mac, 6);
  std::memcpy(info.bssid, c.bssid, 6);
  std::memcpy(info.password, req.password, 8);
  info.passwordLen = 8;
  info.start = 1;
  std::memcpy(info.bssid2, c.bssid, 6);
  info.ssidLen = c.ssidLen;
  std::memcpy(info.ssid, c.ssid, c.ssidLen);

  host_.trace("Before setWPS");
  wlan_.setManufacturerInfo(identity);
  wlan_.setWpsStart(reinterpret_cast<const uint8_t*>(&info));
  host_.trace("After setWPS");
  host_.trace("Before SetNetwork");
  ConnectForWPS(c, mode);
  host_.trace("After SetNetwork");

  uint32_t waited = 0;
  while (waited < kAttemptSeconds && !stop_) {
    // One-second steps let a stop be noticed without waiting out the whole attempt.
    host_.sleep(1000);
    ++waited;
  }
  if (waited == kAttemptSeconds && !stop_) {
    host_.trace("DeInit2");
    // The withdrawal reuses the same record, so it names the same network with the start mark
    // cleared.
    info.start = 0;
    wipe(info.password, sizeof info.password);  // a withdrawal needs no password
    wlan_.setWpsStart(reinterpret_cast<const uint8_t*>(&info));
  }
  // Needed when a stop skipped the branch above, since the password is still in the record then.
  wipe(&info, sizeof info);
  host_.sleep(kAfterAttemptMs);
}

void SessionWorker::ConnectForWPS(const Candidate& c, uint32_t mode) {
  wlan_.setWlanMode(mode);
  wlan_.setNetworkMode(c.bssType);
  wlan_.setBssid(c.bssid);
  // Authentication and cipher keep their defaults, open and none, whatever the candidate reports.
  // No key section is written, which is why a null protect function is enough.
  ProfileSettings s;
  s.ssid = c.ssidText();
  s.bssType = c.bssType;
  std::string xml;
  if (!buildProfileXml(s, nullptr, xml)) {
    host_.trace("ConnectForWPS: no profile for this network");
    return;
  }
  wlan_.connect(xml, c.bssType == 2 ? 2 : 1);
}

}  // namespace zv::pairwell

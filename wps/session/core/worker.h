// The session worker: scan cycles, the choice of access points, and one
// WPS attempt per chosen access point through the outside WLAN library.
// Plain C++: the library, the waits, the events and the traces come in
// through the interfaces below, so that the same logic runs in Pairwell.dll
// and, on a virtual clock, in tests.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "survey.h"

namespace zv::pairwell {

// Event codes handed to the caller's callback.
enum Event : uint32_t {
  WPS_EVT_ProtocolStart = 1,
  WPS_EVT_ScanningAP = 3,
  WPS_EVT_SelectedAP = 4,
  WPS_EVT_Associating = 5,
  WPS_EVT_MsgStart = 7,
  WPS_OK_ProtocolSuccess = 50,
  WPS_ERR_MsgErrorFail = 103,
  WPS_ERR_NoAPFound = 104,
  WPS_ERR_ProtocolTimeout = 106,
  WPS_ERR_PINTimeout = 108,
  WPS_ERR_MsgTimeout = 109,
};

enum class Mode : uint32_t { None = 0, PushButton, PinWithAp, PinWithAny };

// What a start call hands the worker; swapped whole under a lock, so an
// attempt never sees the mode of one call with the password of another.
struct SessionRequest {
  Mode mode = Mode::None;
  char password[9] = {};  // eight digits
  uint8_t target[6] = {};
};

// The calls of the outside WLAN library that the worker makes.
class WlanPort {
 public:
  virtual ~WlanPort() = default;
  virtual int scan() = 0;
  virtual int availableNetworks(uint8_t* buf) = 0;  // wlan::kNetworkListBytes
  virtual int bssList(const uint8_t* dot11Ssid, uint32_t bssType, uint32_t securityEnabled, uint8_t* buf) = 0;
  virtual int macAddress(uint8_t mac[6]) = 0;
  virtual int setManufacturerInfo(const uint8_t* info220) = 0;
  virtual int setWpsStart(const uint8_t* info192) = 0;
  virtual int setWlanMode(uint32_t mode) = 0;
  virtual int setNetworkMode(uint32_t bssType) = 0;
  virtual int setBssid(const uint8_t* bssid) = 0;
  // The profile as UTF-8 text; the port converts it for the library.
  virtual int connect(const std::string& profileXml, uint32_t bssType) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual void sleep(uint32_t ms) = 0;
  virtual void event(uint32_t code, const void* arg) = 0;
  virtual void trace(const std::string& line) = 0;
};

// The 192-byte start record handed to the library.
#pragma pack(push, 1)
struct ZVXL_WPS_INFO {
  uint32_t one;
  uint32_t mode;
  uint8_t ownMac[6];
  uint8_t bssid[6];
  uint8_t password[8];
  uint32_t passwordLen;
  uint8_t reserved1[112];
  uint8_t start;
  uint8_t reserved2[3];
  uint8_t bssid2[6];
  uint8_t reserved3[2];
  uint32_t ssidLen;
  uint8_t ssid[32];
};
#pragma pack(pop)
static_assert(sizeof(ZVXL_WPS_INFO) == 192);
static_assert(offsetof(ZVXL_WPS_INFO, password) == 20);
static_assert(offsetof(ZVXL_WPS_INFO, passwordLen) == 28);
static_assert(offsetof(ZVXL_WPS_INFO, start) == 144);
static_assert(offsetof(ZVXL_WPS_INFO, bssid2) == 148);
static_assert(offsetof(ZVXL_WPS_INFO, ssidLen) == 156);
static_assert(offsetof(ZVXL_WPS_INFO, ssid) == 160);

// The 220-byte identity record for M1 (the protocol library reads 219).
void buildDeviceIdentity(uint32_t mode, const uint8_t bssid[6], uint8_t out[220]);

class SessionWorker {
 public:
  static constexpr uint32_t kScanSettleMs = 1000, kRetryMs = 3000, kAttemptSeconds = 20, kAfterAttemptMs = 1000;

  SessionWorker(WlanPort& wlan, Host& host) : wlan_(wlan), host_(host) {}

  void setRequest(const SessionRequest& r);
  SessionRequest request() const;
  void requestStop() { stop_ = true; }
  bool stopRequested() const { return stop_; }

  // The thread body: cycles until the stop flag is set, then clears it.
  void run();
  // One scan cycle (public for tests); false once the stop flag is seen.
  bool cycle(std::vector<uint8_t>& netBuf, std::vector<uint8_t>& bssBuf);

  const CandidateTable& candidates() const { return table_; }

 private:
  void survey(std::vector<uint8_t>& netBuf, std::vector<uint8_t>& bssBuf, const SessionRequest& req);
  void attempt(const Candidate& c, const SessionRequest& req);
  void ConnectForWPS(const Candidate& c, uint32_t mode);

  WlanPort& wlan_;
  Host& host_;
  mutable std::mutex reqMu_;
  SessionRequest req_;
  std::atomic<bool> stop_{false};
  CandidateTable table_;
  uint32_t wpsCount_ = 0, pbcCount_ = 0;
};

}  // namespace zv::pairwell

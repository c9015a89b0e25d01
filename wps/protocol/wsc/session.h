// One Wi-Fi Simple Config session: the enrollee engine, the in-band and UPnP
// registrar engines, their frame builders and the watchdogs. Plain C++ with
// no platform calls; Enrolkit.dll holds one of these for its exports.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base64.h"
#include "keys.h"
#include "parser.h"
#include "records.h"
#include "watchdog.h"

namespace zv::wsc {

class Notifier : public StatusReporter {
 public:
  // Posted: the receiver gets a copy of the enrollee's device-name block.
  virtual void enrolleeFound(const uint8_t* block, size_t len) { (void)block; (void)len; }
  virtual void registrarDone() {}
};

// The access point's WFAWLANConfig service as the UPnP registrar uses it.
class UpnpService {
 public:
  virtual ~UpnpService() = default;
  virtual bool putWlanResponse(const std::string& messageBase64, uint8_t eventType, const std::string& macText) = 0;
  virtual bool setSelectedRegistrar(const std::string& bodyBase64) = 0;
};

// Engine results.
constexpr uint32_t kSend = 3, kFinished = 2, kNothing = 0;

class Session {
 public:
  // Every program builds its sessions with the defaults: a fresh key pair
  // per exchange (see DhSource) and a thread per watchdog loop.
  Session(Clock& clock, Notifier& notifier, DhSource& dh = freshDh(), ThreadStarter& threads = ownThreads());
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void init(uint32_t role, const uint8_t* ownMac, const uint8_t* peerMac, const uint8_t* pin, uint32_t pinLen,
            const ZVX_NEW_AP_CONFIG* apConfig, const std::function<void()>& pump = {});
  // `pump` serves the caller's window while the watchdogs finish their reports.
  void deinit(const std::function<void()>& pump = {});

  uint32_t buildPacket(uint8_t op, uint8_t eapId, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
  uint32_t messageHandle(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
  uint32_t regBuildPacket(uint8_t op, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
  uint32_t regMessageHandle(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);

  void getProfile(ZVX_MULTIPLE_CREDENTIALS* out);
  void getDeviceInfo(ZVXL_WPS_DEVICE_INFO* out);
  void setDeviceInfo(const uint8_t* info219);
  uint32_t status() const { return current_.load(); }
  uint32_t protocolResult() const { return result_.load(); }

  // UPnP external registrar.
  void upnpInit(const ZVX_NEW_AP_CONFIG* apConfig, uint8_t pushButton, const std::function<void()>& pump = {});
  void upnpDiscoveryStarted();
  void upnpDeviceAdded(UpnpService& svc);
  uint32_t upnpEvent(const uint8_t* data, size_t len, UpnpService& svc);
  void upnpEnterPin(const uint8_t* pin, size_t maxLen);
  void upnpRelease(UpnpService* svc, const std::function<void()>& pump = {});
  bool upnpSelected() const { return selected_; }
  Bytes selectedRegistrarBody() const;

  // Read-only views for tests and traces.
  uint8_t nextRx() const { return nextRx_; }
  uint32_t role() const { return role_; }
  const PeerInfo& peer() const { return peer_; }
  const uint8_t* uuid() const { return uuid_; }
  Watchdogs& watchdogs() { return dogs_; }

 private:
  class Locked;
  struct RegistrarStep {
    Bytes frame;
    uint8_t next = 0;
    uint32_t after = 0;
    bool carriesSettings = false;  // an M8 whose settings are ready
  };
  // Reports and notices leave only once the lock is released (see Locked).
  void later(std::function<void()> fn) { outbox_.push_back(std::move(fn)); }
  void report(uint32_t code);
  void endRunAfterReports();
  uint32_t deliver(const Bytes& frame, uint8_t* out, uint32_t* outLen);
  uint32_t sendAnswer(const Bytes& frame, uint8_t next, uint32_t after, uint8_t* out, uint32_t* outLen);
  void rememberSentSettings();
  Bytes wscFrame(uint8_t id, uint8_t op, const Bytes& attrs);
  Bytes authenticatedFrame(uint8_t id, const SessionKeys& k, const uint8_t* prev, size_t prevLen, Bytes& a);
  void makeUuid();
  void putIdentityStrings(Bytes& a, bool fullSize);
  void putRegistrarDescription(Bytes& a, uint16_t configMethods);

  // Enrollee builders (attrs of the message being answered as `prev`).
  Bytes buildIdentity(uint8_t id, bool registrar);
  Bytes buildM1(uint8_t id);
  Bytes buildM3(uint8_t id, const uint8_t* prev, size_t prevLen);
  Bytes buildM5or7(uint8_t id, bool m7, const uint8_t* prev, size_t prevLen);
  Bytes buildDoneOrAck(uint8_t id, bool done, const uint8_t* en, const uint8_t* rn);
  // Registrar builders.
  Bytes buildRegistrarIdentity(uint8_t id);
  Bytes buildM2(uint8_t id, const uint8_t* prev, size_t prevLen);
  Bytes buildM2D(uint8_t id);
  Bytes buildM4(uint8_t id, const uint8_t* prev, size_t prevLen);
  Bytes buildM6(uint8_t id, const uint8_t* prev, size_t prevLen);
  Bytes buildM8(uint8_t id, const uint8_t* prev, size_t prevLen, bool* settingsReady);

  bool checkAuthenticator(const SessionKeys& k, const uint8_t* attrs, const ParseReport& r) const;
  uint32_t enrolleeWscMsg(uint8_t id, const uint8_t* attrs, size_t len, uint8_t* out, uint32_t* outLen);
  uint32_t registrarWscMsg(uint8_t id, const uint8_t* attrs, size_t len, uint8_t* out, uint32_t* outLen);
  bool registrarAccept(uint8_t expected, const uint8_t* attrs, size_t len, ParseState& st, ParseReport& rep);
  bool registrarStep(uint8_t id, const uint8_t* attrs, size_t len, bool adoptSettings, RegistrarStep& step);
  void wipeSecrets();

  Clock& clock_;
  Notifier& notifier_;
  DhSource& dh_;
  std::recursive_mutex mu_;
  int lockDepth_ = 0;
  std::vector<std::function<void()>> outbox_;
  std::atomic<uint32_t> current_{0};
  std::atomic<uint32_t> result_{0};
  Watchdogs dogs_;

  uint32_t role_ = WSC_ROLE_ENROLLEE;
  uint8_t ownMac_[6] = {};
  uint8_t peerMac_[6] = {};
  uint8_t pin_[32] = {};
  uint32_t pinLen_ = 0;
  ZVXL_WPS_DEVICE_INFO dev_{};
  ZVX_NEW_AP_CONFIG ap_{};
  ZVX_MULTIPLE_CREDENTIALS creds_{};
  PeerInfo peer_{};
  uint8_t nextRx_ = 0;
  bool m2dAcked_ = false;
  uint8_t uuid_[16] = {};
  bool uuidFromMac_ = false;

  // Enrollee values.
  KeyPair kpE_;
  uint8_t n1_[16] = {};
  SessionKeys keysE_;
  uint8_t es1_[16] = {}, es2_[16] = {};
  // Registrar values.
  KeyPair kpR_;
  bool kpRValid_ = false;
  uint8_t n2_[16] = {};
  SessionKeys keysR_;
  uint8_t rs1_[16] = {}, rs2_[16] = {};
  ZVX_NEW_AP_CONFIG sent_{};
  bool sentValid_ = false;
  // The attributes of the last message this session built.
  Bytes lastSent_;

  // UPnP registrar.
  bool selected_ = false;
  uint8_t pushButton_ = 0;
  uint8_t storedUuidE_[16] = {};
  uint8_t lastM1_[1024] = {};
  uint32_t lastM1Len_ = 0;
};

}  // namespace zv::wsc

// libFuzzer target: the UPnP external registrar's side of an access point's
// WLANEvent notifications. The input is a script (see fuzzinput.h) that an
// access point could send: events as the byte array the stack hands over or
// as Base64 text (narrow or wide, as the stack may give a string), the
// messages of an honest enrollee of our own (optionally with one byte
// changed) so that the registrar gets past M1 into the later messages, PINs
// typed in the window and time passing for the watchdogs.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzzinput.h"
#include "wsc/session.h"

using namespace zv::wsc;

namespace {

class QuietNotifier : public Notifier {
 public:
  void reportStatus(const uint32_t*) override {}
};

// The access point's service: keeps the last message the registrar put.
class Service : public UpnpService {
 public:
  bool putWlanResponse(const std::string& messageBase64, uint8_t, const std::string&) override {
    last = messageBase64;
    return true;
  }
  bool setSelectedRegistrar(const std::string&) override { return true; }
  std::string last;
};

// One key pair for every session of every input, and the shared secrets of
// the key values seen recently, so that the group arithmetic (a few
// milliseconds a step) runs only for a public key that a changed byte made
// new. A value outside the group still reaches the real range check.
class ReusedDh : public DhSource {
 public:
  bool makeKeyPair(KeyPair& kp) override {
    if (!made_) made_ = freshDh().makeKeyPair(pair_);
    kp = pair_;
    return made_;
  }
  bool sharedSecret(const uint8_t ownPriv[192], const uint8_t peerPub[192], uint8_t secret[192]) override {
    std::array<uint8_t, 384> key;
    std::memcpy(key.data(), ownPriv, 192);
    std::memcpy(key.data() + 192, peerPub, 192);
    auto it = known_.find(key);
    if (it != known_.end()) {
      std::memcpy(secret, it->second.data(), 192);
      return true;
    }
    if (!freshDh().sharedSecret(ownPriv, peerPub, secret)) return false;
    if (known_.size() >= 4096) known_.clear();
    std::memcpy(known_[key].data(), secret, 192);
    return true;
  }

 private:
  bool made_ = false;
  KeyPair pair_;
  std::map<std::array<uint8_t, 384>, std::array<uint8_t, 192>> known_;
};

ReusedDh& dh() {
  static ReusedDh reused;
  return reused;
}

// Threads kept for the watchdogs' loops: each input starts up to four, and
// starting a thread (with its sanitizer bookkeeping) costs more than the
// rest of the input. A loop still runs on a thread of its own, beside the
// engine, as it does in the programs.
class KeptThreads : public ThreadStarter {
 public:
  std::function<void()> start(std::function<void()> body) override {
    Worker* w = nullptr;
    {
      std::lock_guard<std::mutex> g(m_);
      if (!idle_.empty()) {
        w = idle_.back();
        idle_.pop_back();
      }
    }
    if (!w) {
      w = new Worker;  // kept for the life of the process
      w->thread = std::thread([w] { w->serve(); });
      w->thread.detach();
    }
    {
      std::lock_guard<std::mutex> g(w->m);
      w->body = std::move(body);
      w->busy = true;
    }
    w->cv.notify_all();
    return [this, w] {
      {
        std::unique_lock<std::mutex> g(w->m);
        w->cv.wait(g, [w] { return !w->busy; });
      }
      std::lock_guard<std::mutex> g(m_);
      idle_.push_back(w);
    };
  }

 private:
  struct Worker {
    void serve() {
      std::unique_lock<std::mutex> g(m);
      for (;;) {
        cv.wait(g, [this] { return busy; });
        std::function<void()> run = std::move(body);
        g.unlock();
        run();
        run = nullptr;
        g.lock();
        busy = false;
        cv.notify_all();
      }
    }
    std::mutex m;
    std::condition_variable cv;
    std::function<void()> body;
    bool busy = false;
    std::thread thread;
  };
  std::mutex m_;
  std::vector<Worker*> idle_;
};

KeptThreads& threads() {
  static auto* kept = new KeptThreads;  // outlives every session, even at exit
  return *kept;
}

// For the honest enrollee, which only brings the registrar its messages: its
// watchdog loops run when they are waited for, as if their threads never got
// the processor before the enrollee was put away. Its own time limits are not
// under test (a hostile enrollee ignores them anyway), and its threads' wake-
// ups cost as much as the rest of an input. The registrar's watchdogs run as
// they do in the programs.
class DeferredThreads : public ThreadStarter {
 public:
  std::function<void()> start(std::function<void()> body) override { return body; }
};

DeferredThreads& deferred() {
  static DeferredThreads later;
  return later;
}

const uint8_t kEnrolleeMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// An EAP-WSC request around the registrar's attributes, as the access point
// would relay it to the enrollee.
Bytes Request(uint8_t id, uint8_t opcode, const Bytes& attrs) {
  const size_t len = 14 + attrs.size();
  Bytes f = {1, 0, uint8_t(len >> 8), uint8_t(len), 1, id, uint8_t(len >> 8), uint8_t(len),
             254, 0x00, 0x37, 0x2A, 0, 0, 0, 1, opcode, 0};
  f.insert(f.end(), attrs.begin(), attrs.end());
  return f;
}

// Our enrollee, driven through EAP frames; its answers become WLANEvents.
class Enrollee {
 public:
  Enrollee(ManualClock& clock, const char* pin) : s_(clock, note_, dh(), deferred()) {
    ZVXL_WPS_DEVICE_INFO d{};
    d.rfBand = 1;
    const char name[] = "Fuzz-Enrollee";
    d.deviceNameLen = sizeof name - 1;
    std::memcpy(d.deviceName, name, sizeof name - 1);
    s_.setDeviceInfo(reinterpret_cast<const uint8_t*>(&d));
    s_.init(WSC_ROLE_ENROLLEE, kEnrolleeMac, kEnrolleeMac, reinterpret_cast<const uint8_t*>(pin),
            uint32_t(std::strlen(pin)), nullptr);
  }
  ~Enrollee() { s_.deinit(); }  // no pump: the deferred loops end on this thread
  // The next event: M1 first, then the answer to what the registrar put.
  Bytes Next(const std::string& lastPut) {
    Bytes frame;
    if (!started_) {
      started_ = true;
      Call({1, 0, 0, 5, 1, id_++, 0, 5, 1});
      frame = Call(Request(id_++, 1, {}));
    } else {
      frame = Call(Request(id_++, 4, base64Decode(lastPut.c_str())));
    }
    if (frame.size() < kHeaderLen) return {};
    frame[0] = 2;  // event type, then the MAC as 17 characters
    std::memcpy(&frame[1], "02:11:22:33:44:55", 17);
    return frame;
  }

 private:
  Bytes Call(const Bytes& in) {
    uint8_t out[2048];
    uint32_t len = sizeof out;
    if (s_.messageHandle(in.data(), uint32_t(in.size()), out, &len) != kSend || len > sizeof out) return {};
    return Bytes(out, out + len);
  }
  QuietNotifier note_;
  Session s_;
  bool started_ = false;
  uint8_t id_ = 1;
};

std::wstring Wide(const Bytes& b) {
  std::wstring w;
  for (size_t i = 0; i + 1 < b.size(); i += 2) w.push_back(wchar_t(b[i] | b[i + 1] << 8));
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zvfuzz::Input in(data, size);
  ManualClock clock;
  QuietNotifier note;
  Session registrar(clock, note, dh(), threads());
  const uint8_t setup = in.U8();
  const char* pin = setup & 2 ? "00000000" : "12345670";
  ZVX_NEW_AP_CONFIG cfg{};
  std::memcpy(cfg.ssid, "FuzzNet", 7);
  cfg.ssidLen = 7;
  std::memcpy(cfg.key, "correct horse battery", 21);
  cfg.keyLen = 21;
  cfg.auth = 0x20;
  cfg.encr = 0x08;
  registrar.upnpInit(&cfg, setup & 1);
  if (setup & 1) registrar.upnpDiscoveryStarted();
  if (setup & 4) registrar.upnpEnterPin(reinterpret_cast<const uint8_t*>(pin), 9);
  Service svc;
  std::unique_ptr<Enrollee> enrollee;
  for (int n = 0; n < 16 && !in.Empty(); ++n) {
    Bytes event;
    switch (in.U8() % 6) {
      case 0: event = in.Piece(); break;
      case 1: {
        Bytes text = in.Piece();
        text.push_back(0);
        event = base64Decode(reinterpret_cast<const char*>(text.data()));
        break;
      }
      case 2: {
        std::wstring text = Wide(in.Piece());
        event = base64Decode(text.c_str());
        break;
      }
      case 3: {
        if (!enrollee) enrollee = std::make_unique<Enrollee>(clock, pin);
        event = enrollee->Next(svc.last);
        const uint16_t at = in.U16();
        const uint8_t flip = in.U8();
        if (!event.empty()) event[at % event.size()] ^= flip;
        break;
      }
      case 4: {
        Bytes typed = in.Piece();
        zvfuzz::Exact exact(typed);
        registrar.upnpEnterPin(exact.data(), exact.size());
        continue;
      }
      default: clock.advance(int64_t(in.U16()) * 100); continue;
    }
    zvfuzz::Exact exact(event);
    registrar.upnpEvent(exact.size() ? exact.data() : nullptr, exact.size(), svc);
  }
  registrar.upnpRelease(&svc);
  return 0;
}

// Shared fixtures for the WSC engine tests: a notifier that records reports,
// an EAP authenticator that relays between two of our sessions, hex helpers.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "wsc/session.h"

namespace zv::wsc::test {

using Bytes = std::vector<uint8_t>;

// Each byte becomes two lowercase digits, high nibble first, so 0x2A gives "2a".
inline std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) { s += d[p[i] >> 4]; s += d[p[i] & 15]; }
  return s;
}
inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }
// Reads digits in pairs with no separators. A leftover last digit is dropped, so "abc" yields the
// single byte 0xAB, and a pair such as "zz" makes std::stoi throw.
inline Bytes unhex(const std::string& s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

// One mutex guards every field, so an engine may report from its own thread while a test reads.
// The getters return copies, which stay valid as more reports arrive.
class RecordingNotifier : public Notifier {
 public:
  void reportStatus(const uint32_t* v) override {
    std::lock_guard<std::mutex> g(m_);
    statuses_.push_back(*v);
    cv_.notify_all();
  }
  // Keeps only the latest block but counts every call. It does not signal cv_, so waitForCount
  // wakes for statuses alone.
  void enrolleeFound(const uint8_t* block, size_t len) override {
    std::lock_guard<std::mutex> g(m_);
    found_.assign(block, block + len);
    ++foundCount_;
  }
  void registrarDone() override {
    std::lock_guard<std::mutex> g(m_);
    ++doneCount_;
  }
  std::vector<uint32_t> statuses() {
    std::lock_guard<std::mutex> g(m_);
    return statuses_;
  }
  // Waits (bounded, on the wall clock only as a safety net) for n reports.
  bool waitForCount(size_t n) {
    std::unique_lock<std::mutex> l(m_);
    // The predicate is tested before sleeping, so reports that came earlier count at once. False
    // means fewer than n were held after 20 seconds.
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return statuses_.size() >= n; });
  }
  // Empties the statuses only; the found block and both counters carry on.
  void clear() {
    std::lock_guard<std::mutex> g(m_);
    statuses_.clear();
  }
  int foundCount() { std::lock_guard<std::mutex> g(m_); return foundCount_; }
  int doneCount() { std::lock_guard<std::mutex> g(m_); return doneCount_; }
  Bytes found() { std::lock_guard<std::mutex> g(m_); return found_; }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<uint32_t> statuses_;
  Bytes found_;
  int foundCount_ = 0, doneCount_ = 0;
};

// Plays the EAP authenticator between two supplicant-side engines: it asks
// for identities, starts WSC and turns each Response into a Request.
class Relay {
 public:
  // Four bytes of EAPOL header, then the EAP packet, whose length of 5 appears in both. The
  // identifier sits at index 5.
  Bytes identityRequest() { return {1, 0, 0, 5, 1, id_++, 0, 5, 1}; }
  Bytes wscStart() {
    return {1, 0, 0, 14, 1, id_++, 0, 14, 254, 0x00, 0x37, 0x2A, 0, 0, 0, 1, 1, 0};
  }
  Bytes failure() { return {1, 0, 0, 4, 4, id_++, 0, 4}; }
  // Rewrites only the EAP code and identifier, so both length fields stay right. The response
  // needs at least 6 bytes.
  Bytes request(const Bytes& response) {
    Bytes r = response;
    r[4] = 1;
    r[5] = id_++;
    return r;
  }

 private:
  // Shared by all the builders, so successive frames carry new identifiers, wrapping from 255 to
  // 0.
  uint8_t id_ = 1;
};

// Calls an engine entry point with a generous output buffer.
struct Out {
  uint32_t result = 0;
  Bytes frame;
};
// Empty input is passed as a null pointer with length 0. The frame is filled only on kSend, and
// the length check keeps the copy inside buf.
template <class Fn>
Out call(Fn fn, const Bytes& in) {
  Out o;
  uint8_t buf[2048];
  uint32_t len = sizeof buf;
  o.result = fn(in.empty() ? nullptr : in.data(), uint32_t(in.size()), buf, &len);
  if (o.result == kSend && len <= sizeof buf) o.frame.assign(buf, buf + len);
  return o;
}

inline ZVXL_WPS_DEVICE_INFO deviceInfo(const char* manufacturer = "Zvxco", const char* model = "ZV-Adapter",
                                       const char* number = "N-100", const char* serial = "0000001",
                                       const char* name = "ZV-Station") {
  ZVXL_WPS_DEVICE_INFO d{};
  // Copies no terminator; the zeroed struct supplies the bytes after the text. Strings must fit
  // their fields.
  auto set = [](uint32_t& len, uint8_t* field, const char* s) {
    len = uint32_t(std::char_traits<char>::length(s));
    std::char_traits<char>::copy(reinterpret_cast<char*>(field), s, len);
  };
  set(d.manufacturerLen, d.manufacturer, manufacturer);
  set(d.modelNameLen, d.modelName, model);
  set(d.modelNumberLen, d.modelNumber, number);
  set(d.serialNumberLen, d.serialNumber, serial);
  set(d.deviceNameLen, d.deviceName, name);
  d.rfBand = 1;
  for (int i = 0; i < 6; ++i) d.reserved[i] = uint8_t(0xA0 + i);
  return d;
}

// Both strings must fit their arrays, as the copy is sized by the string alone.
inline ZVX_NEW_AP_CONFIG apConfig(const std::string& ssid, const std::string& key, uint8_t auth = 0x20,
                                  uint8_t encr = 0x08) {
  ZVX_NEW_AP_CONFIG c{};
  std::char_traits<char>::copy(reinterpret_cast<char*>(c.ssid), ssid.data(), ssid.size());
  std::char_traits<char>::copy(reinterpret_cast<char*>(c.key), key.data(), key.size());
  c.ssidLen = uint32_t(ssid.size());
  c.keyLen = uint32_t(key.size());
  c.auth = auth;
  c.encr = encr;
  return c;
}

}  // namespace zv::wsc::test

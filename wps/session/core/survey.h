// What a scan cycle learns: the WPS element of each BSS entry, the candidate
// table ordered by signal, and the radio values taken from a BSS entry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zv::pairwell {

struct WpsElementInfo {
  bool found = false;     // a WPS element was present
  uint32_t kind = 1;      // 2: the registrar waits for a PIN
  bool pushButton = false;
  bool selectedRegistrar = false;
  uint16_t wpsState = 0;
  uint8_t body[256] = {};  // the element's body as received
  size_t bodyLen = 0;
};

// Walks the information elements (`ies`, `len` bytes, all inside the entry)
// for the first WPS element and reads its Selected Registrar and Device
// Password ID. Nothing outside `ies` is read.
WpsElementInfo FindWPSElement(const uint8_t* ies, size_t len);

// Channel of a centre frequency in kHz; 0 when it is outside the known bands.
uint32_t channelFromFrequency(uint32_t kHz);
// Wireless mode (and RF band byte) of a PHY type: OFDM 2, ERP 0, other 1.
uint32_t wirelessModeFromPhy(uint32_t phyType);

struct Candidate {
  uint32_t ssidLen = 0;
  uint8_t ssid[32] = {};
  uint32_t bssType = 0;
  uint8_t bssid[6] = {};
  uint32_t authAlgorithm = 0;
  uint32_t cipherAlgorithm = 0;
  uint32_t quality = 0;
  uint32_t phyType = 0;
  uint32_t securityEnabled = 0;
  uint32_t kind = 0;
  uint32_t channel = 0;

  std::string ssidText() const { return std::string(reinterpret_cast<const char*>(ssid), ssidLen); }
};

class CandidateTable {
 public:
  static constexpr size_t kCapacity = 128;
  void clear() { count_ = 0; }
  // Inserts before the first candidate of lower quality (equal qualities keep
  // the order found). A full table keeps its best: a newcomer no better than
  // the last is dropped, else the last goes.
  void add(const Candidate& c);
  // Makes the table hold this one candidate only.
  void only(const Candidate& c);
  size_t size() const { return count_; }
  // The i-th candidate by signal.
  const Candidate& at(size_t i) const { return entries_[order_[i]]; }

 private:
  Candidate entries_[kCapacity];
  uint8_t order_[kCapacity] = {};
  size_t count_ = 0;
};

}  // namespace zv::pairwell

// Pairwell's portable pieces: PINs, the credential record, the WPS element
// parser, the candidate table, channel and mode, the status relay and the
// temporary profile.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/credential.h"
#include "core/growing_list.h"
#include "core/pin.h"
#include "core/profile_xml.h"
#include "core/relay.h"
#include "core/survey.h"

namespace zv::pairwell {
namespace {

using Bytes = std::vector<uint8_t>;

// Joins two byte strings into a new one, so that the cases below can put element lists together
// from parts.
Bytes operator+(const Bytes& a, const Bytes& b) {
  Bytes out;
  out.reserve(a.size() + b.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A host adapter list of `records` records of 100 bytes that gains one record
// after each of the first `growths` reads, as when other programs add
// interfaces between a caller's sizing read and its filling read.
struct GrowingAdapters {
  int records;
  int growths;
  int reads = 0;
  // Answers like the IP Helper: too small a buffer yields the needed size and kListGrew, a large
  // enough one is filled. The need is worked out before the list grows, so the caller learns a
  // size that is already out of date. With 3 records and one growth the first answer is 300 bytes,
  // while the next read needs 400.
  uint32_t operator()(uint8_t* buffer, uint32_t* size) {
    ++reads;
    const uint32_t need = uint32_t(records) * 100;
    const bool fits = *size >= need;
    if (growths > 0) {
      --growths;
      ++records;
    }
    if (!fits) {
      *size = need;
      return kListGrew;
    }
    // The fill byte lets the test see that the list was really written up to its last byte.
    std::memset(buffer, 0xA5, need);
    return 0;
  }
};

TEST(GrowingList, ReadsAListThatGrowsBetweenReads) {
  struct Case {
    int records, growths;
    uint32_t want;
  } cases[] = {
      {1, 0, 0},                      // fits the first buffer
      {3, 0, 0},                      // sized once
      {3, 1, 0},                      // grew once after the sizing read
      {3, 2, 0},                      // grew again before the filling read
      {3, 6, 0},                      // busy host: interfaces keep coming
      {3, 1000, kListGrew},           // never settles: gives up, no endless loop
  };
  for (const Case& c : cases) {
    GrowingAdapters host{c.records, c.growths};
    std::vector<uint8_t> buffer;
    // The reader is passed by reference so that the counts checked below are those of this object
    // and not of a copy.
    EXPECT_EQ(readGrowingList(std::ref(host), 100, buffer), c.want)
        << c.records << " records growing " << c.growths << " times";
    EXPECT_LE(host.reads, kListReadAttempts);
    if (c.want == 0) {
      // The size is asserted first because the next line indexes the last byte of the list, which
      // a shorter buffer would not have.
      ASSERT_GE(buffer.size(), size_t(host.records) * 100);
      EXPECT_EQ(buffer[size_t(host.records) * 100 - 1], 0xA5);
    }
  }
}

TEST(GrowingList, OtherErrorsAndShortAnswersOfTheReader) {
  std::vector<uint8_t> buffer;
  int reads = 0;
  // A failing reader is asked once and its error is the answer.
  EXPECT_EQ(readGrowingList([&](uint8_t*, uint32_t*) { return ++reads, 232u; }, 100, buffer), 232u);
  EXPECT_EQ(reads, 1);
  // A reader that reports too small a buffer without a larger size is still
  // given more room each time.
  std::vector<uint32_t> offered;
  // Reports growth twice without touching the size, then succeeds on the third read. A caller that
  // trusted the returned size alone would offer the same room again.
  auto stingy = [&](uint8_t*, uint32_t* size) {
    offered.push_back(*size);
    return offered.size() < 3 ? kListGrew : 0u;
  };
  // The 0 gives no useful starting size, yet each offer must still be larger than the one before.
  EXPECT_EQ(readGrowingList(stingy, 0, buffer), 0u);
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_LT(offered[0], offered[1]);
  EXPECT_LT(offered[1], offered[2]);
}

// A random source that hands out the given 32-bit words in order.
RandomBytes scripted(std::deque<uint32_t>& words) {
  // The words are captured by reference, so the test can see which are left over. The deque must
  // therefore outlive the returned function.
  return [&words](void* out, size_t len) {
    // An exhausted script or a request for anything but four bytes counts as a failing random
    // source.
    if (words.empty() || len != 4) return false;
    std::memcpy(out, &words.front(), 4);
    words.pop_front();
    return true;
  };
}

// The checksum weighs the digits 3, 1, 3, 1 and so on, and the sum must be a multiple of ten. For
// 12345670 that is 3 * (1 + 3 + 5 + 7) + (2 + 4 + 6 + 0) = 60, for 87654325 it is 3 * 20 + 20 =
// 80.
TEST(Pin, PinsRealPeersAcceptAreValid) {
  // PINs that hostapd and wpa_supplicant took in our interop runs.
  for (const char* pin : {"12345670", "87654325"}) EXPECT_TRUE(validPin(pin, 9)) << pin;
}

TEST(Pin, ExactlyOneLastDigitCompletesEachSevenDigitNumber) {
  for (uint32_t p7 : {1000000u, 1234567u, 8765432u, 4020013u, 9999999u}) {
    int valid = 0;
    // The last digit has weight 1 in the sum, so ten digits give ten different remainders and just
    // one fits. For 1000000 the other digits add up to 3, which leaves 7.
    for (uint32_t last = 0; last < 10; ++last) {
      char text[9];
      std::snprintf(text, sizeof text, "%07u%u", p7, last);
      valid += validPin(text, 9);
    }
    EXPECT_EQ(valid, 1) << p7;
  }
}

TEST(Pin, MalformedPinsAreRefused) {
  // maxLen is the size of the buffer that goes with the text. The nine-digit case gets 10 so that
  // its ninth digit lies inside the buffer. The case with 7 holds a valid PIN, so only the length
  // can get it refused.
  struct Case {
    const char* text;
    size_t maxLen;
  } cases[] = {
      {"12345671", 9},   // wrong checksum
      {"1234567", 9},    // seven digits
      {"123456700", 10}, // nine digits
      {"1234567a", 9},   // not a digit
      {" 2345670", 9},   // space
      {"12345670", 7},   // buffer too short to hold eight
      {"", 9},
  };
  for (const Case& c : cases) EXPECT_FALSE(validPin(c.text, c.maxLen)) << c.text;
  // A null text must be refused before anything is read from it.
  EXPECT_FALSE(validPin(nullptr, 9));
  // Eight digits filling a buffer without a terminator are still a PIN.
  EXPECT_TRUE(validPin("12345670", 8));
}

TEST(Pin, GeneratedFromDrawsCoversTheWholeRange) {
  // The words are raw draws in the order they are used. The first, with 100 added, gives three
  // digits, the second the next three and the third the seventh, so 23, 456 and 7 become 123, 456
  // and 7. Adding 100 keeps the PIN from starting with a zero.
  struct Case {
    std::deque<uint32_t> words;
    const char* prefix;  // the seven digits before the checksum
  } cases[] = {
      {{0, 0, 0}, "1000000"},        // A = 100, B = 0, C = 0
      {{899, 999, 9}, "9999999"},    // the largest draws
      {{23, 456, 7}, "1234567"},
      // A draw in the biased top of the 32-bit range is drawn again.
      {{0xFFFFFFFFu, 23, 456, 7}, "1234567"},
  };
  // The rejected draw matters because 2^32 is not a multiple of 900: it leaves 796, so reducing
  // the topmost words modulo 900 would favour the low results. 0xFFFFFFFF lies in that last
  // incomplete stretch.
  for (Case& c : cases) {
    char pin[9];
    ASSERT_TRUE(generatePin(scripted(c.words), pin));
    EXPECT_EQ(std::string(pin, 7), c.prefix);
    EXPECT_EQ(std::strlen(pin), 8u);
    EXPECT_TRUE(validPin(pin, 9)) << pin;
    // An empty script shows that every word was consumed, the rejected one included, and that no
    // draw was skipped.
    EXPECT_TRUE(c.words.empty());
  }
}

TEST(Pin, FailingRandomSourceGivesNoPin) {
  // One word is enough for the first draw only, so the source fails in the middle of the PIN.
  std::deque<uint32_t> words{5};
  // The buffer starts out non-empty, so the cleared first byte below can only come from
  // generatePin.
  char pin[9] = "xxxxxxx";
  EXPECT_FALSE(generatePin(scripted(words), pin));
  EXPECT_EQ(pin[0], '\0');
}

// ---------------------------------------------------------------------------

wsc::ZVX_CREDENTIAL cred(const char* ssid, uint8_t auth, uint8_t encr, const std::string& key, uint8_t mac0,
                         uint8_t keyIndex = 1) {
  // Zeroing the whole credential also terminates the SSID, whose copy below leaves the terminator
  // out.
  wsc::ZVX_CREDENTIAL c{};
  std::memcpy(c.ssid, ssid, std::strlen(ssid));
  // The types are 16-bit values with the high byte first, so the flags used here go into the
  // second byte: 0x20 stands for 0x0020.
  c.authType[1] = auth;
  c.encrType[1] = encr;
  c.keyCount = 1;
  c.keyIndex = keyIndex;
  c.keyLen = uint8_t(key.size());
  // keyLen states the full size while the copy stops at 64 bytes, so a longer key cannot run past
  // the field.
  std::memcpy(c.key, key.data(), std::min<size_t>(key.size(), 64));
  for (int i = 0; i < 6; ++i) c.mac[i] = uint8_t(mac0 + i);
  return c;
}

TEST(Credential, TypesMapToTheRecordValues) {
  // The expected authentication is 0 for open or shared, 2 for WPA-PSK and 3 for WPA2-PSK; the
  // expected encryption is 0 for none, 1 for WEP, 2 for TKIP and 3 for AES. Where several flags
  // are set the stronger one decides.
  struct Case {
    uint8_t auth, encr;
    const char* key;
    uint8_t wantAuth, wantEncr;
  } cases[] = {
      {0x20, 0x08, "passphrase", 3, 3},  // WPA2-PSK AES
      {0x02, 0x04, "passphrase", 2, 2},  // WPA-PSK TKIP
      {0x20, 0x0C, "passphrase", 3, 3},  // TKIP and AES: AES wins
      {0x22, 0x0C, "passphrase", 3, 3},  // mixed WPA/WPA2-PSK is not "open"
      {0x01, 0x02, "0123456789", 0, 1},  // open with WEP
      {0x04, 0x02, "0123456789", 0, 1},  // shared with WEP
      {0x01, 0x01, "", 0, 0},
      {0x20, 0x08, "", 0, 0},  // no key: open whatever the types say
  };
  for (const Case& c : cases) {
    wsc::ZVX_MULTIPLE_CREDENTIALS b{};
    b.count = 1;
    b.cred[0] = cred("Net", c.auth, c.encr, c.key, 0x10);
    WPSCredential r;
    credentialFromBlock(b, r);
    EXPECT_EQ(r.authentication, c.wantAuth) << int(c.auth) << "/" << int(c.encr);
    EXPECT_EQ(r.encryption, c.wantEncr) << int(c.auth) << "/" << int(c.encr);
    EXPECT_STREQ(r.networkKey, c.key);
  }
}

TEST(Credential, RecordLayoutCarriesEveryField) {
  wsc::ZVX_MULTIPLE_CREDENTIALS b{};
  b.count = 1;
  b.cred[0] = cred("Layout", 0x20, 0x08, "secret-key", 0x40, 3);
  WPSCredential r;
  credentialFromBlock(b, r);
  // The record is read as raw bytes because callers rely on its fixed offsets. A moved field would
  // still pass a test that used the field names.
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&r);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw)), "Layout");
  // The BSSID starts at 33, after 32 SSID bytes and their terminator. The six values count up from
  // the 0x40 given to cred.
  EXPECT_EQ(Bytes(raw + 33, raw + 39), (Bytes{0x40, 0x41, 0x42, 0x43, 0x44, 0x45}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 104)), "secret-key");
  // Offset 172 holds the key index given to cred. The next two checks read the authentication and
  // encryption, which are both 3 for WPA2-PSK with AES.
  EXPECT_EQ(raw[172], 3);
  EXPECT_EQ(raw[180], 3);
  EXPECT_EQ(raw[181], 3);
  // Reserved, WEP and PIN fields stay zero.
  for (size_t at : {39u, 45u, 169u, 176u, 182u, 191u}) EXPECT_EQ(raw[at], 0) << at;
}

TEST(Credential, LastCredentialWinsWhole) {
  wsc::ZVX_MULTIPLE_CREDENTIALS b{};
  b.count = 2;
  b.cred[0] = cred("FirstLongName", 0x20, 0x08, "abcdefghij", 0x10);
  b.cred[1] = cred("Two", 0x02, 0x04, "xyz", 0x20);
  WPSCredential r;
  credentialFromBlock(b, r);
  EXPECT_STREQ(r.ssid, "Two");
  EXPECT_STREQ(r.networkKey, "xyz");  // nothing of the longer first key stays
  EXPECT_EQ(r.bssid[0], 0x20);
  EXPECT_EQ(r.authentication, 2);
  EXPECT_EQ(r.encryption, 2);
}

TEST(Credential, OutOfRangeBlockValuesStayInsideTheRecord) {
  wsc::ZVX_MULTIPLE_CREDENTIALS b{};
  std::memset(&b, 0x41, sizeof b);  // every byte 'A', lengths 0x41 > 64, count huge
  // The guard bytes sit directly behind the record, so a write past its end changes them.
  struct Guarded {
    WPSCredential r;
    uint8_t after[64];
  } g;
  std::memset(g.after, 0x5A, sizeof g.after);
  credentialFromBlock(b, g.r);
  for (uint8_t v : g.after) ASSERT_EQ(v, 0x5A);
  // The claimed lengths of 0x41 must be cut to the field sizes, 32 and 64. That strlen stops
  // exactly there shows that the terminators were written too.
  EXPECT_EQ(std::strlen(g.r.ssid), 32u);
  EXPECT_EQ(std::strlen(g.r.networkKey), 64u);
}

TEST(Credential, EmptyBlockGivesAnEmptyRecord) {
  wsc::ZVX_MULTIPLE_CREDENTIALS b{};
  WPSCredential r;
  // The record starts out full of junk, so a function that merely returned early on a count of 0
  // would fail. Comparing all bytes covers the reserved fields as well.
  std::memset(&r, 0x77, sizeof r);
  credentialFromBlock(b, r);
  const WPSCredential zero{};
  EXPECT_EQ(0, std::memcmp(&r, &zero, sizeof r));
}

// ---------------------------------------------------------------------------

// A WPS element with the given attributes (type, value bytes).
Bytes wpsElement(const std::vector<std::pair<uint16_t, Bytes>>& attrs) {
  // The body opens with the OUI 00 50 F2 and the type 4, which together mark a vendor element as
  // WPS.
  Bytes body{0x00, 0x50, 0xF2, 0x04};
  body.reserve(256);
  for (auto& [t, v] : attrs) {
    // Type and length are written high byte first, so 0x104A with one value byte becomes 10 4A 00
    // 01 and then the value.
    body.push_back(uint8_t(t >> 8));
    body.push_back(uint8_t(t));
    body.push_back(uint8_t(v.size() >> 8));
    body.push_back(uint8_t(v.size()));
    body.insert(body.end(), v.begin(), v.end());
  }
  // The element's length is a single byte that counts the OUI and type as well, so a body must
  // stay below 256 bytes. With the version attribute alone it is 4 + 5 = 9.
  return Bytes{221, uint8_t(body.size())} + body;
}

const Bytes kSsidIe{0, 3, 'N', 'e', 't'};
// These are WPS attributes: version, state, selected registrar on and off, device password id and
// the registrar's configuration methods. Password id 4 means push button and 0 means PIN.
const std::pair<uint16_t, Bytes> kVersion{0x104A, {0x10}}, kState{0x1044, {0x02}}, kSr{0x1041, {0x01}},
    kSrOff{0x1041, {0x00}}, kPbc{0x1012, {0x00, 0x04}}, kPinId{0x1012, {0x00, 0x00}},
    kMethods{0x1053, {0x00, 0x08}};

TEST(WpsElement, WellFormedAndMalformedElements) {
  // kind is 2 only where a selected registrar is followed by the PIN password id. The order
  // counts: the same two attributes the other way round give 1. Everything unclear also falls back
  // to 1.
  struct Case {
    const char* what;
    Bytes ies;
    bool found;
    uint32_t kind;
    bool pbc;
  };
  Bytes wmm{221, 7, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x00};  // same OUI, other type
  Bytes pbcAp = wpsElement({kVersion, kState, kSr, kPbc, kMethods});
  Bytes truncatedAttr = wpsElement({kVersion, kState, kSr});
  truncatedAttr.insert(truncatedAttr.end(), {0x10, 0x12, 0x00, 0x02, 0x00});  // value runs past the element
  // The element's own length grows with the five added bytes, so the element stays well formed.
  // Only the attribute is wrong: it claims two value bytes and has one.
  truncatedAttr[1] += 5;
  Bytes elementTooLong = wpsElement({kVersion, kSr, kPinId});
  // The body really holds 20 bytes.
  elementTooLong[1] = 200;  // says more than the buffer holds
  // found depends on the element alone: the WPS OUI and type must lie in an element that fits the
  // buffer. Broken attributes inside it leave found true and only end the reading of attributes.
  std::vector<Case> cases = {
      {"push-button registrar", kSsidIe + pbcAp, true, 1, true},
      {"PIN registrar", kSsidIe + wpsElement({kVersion, kState, kSr, kPinId}), true, 2, false},
      {"not selected", wpsElement({kVersion, kSrOff, kPinId}), true, 1, false},
      {"password id before selected registrar", wpsElement({kVersion, kPinId, kSr}), true, 1, false},
      {"other vendor element first", wmm + wpsElement({kSr, kPinId}), true, 2, false},
      {"no WPS element", kSsidIe + wmm, false, 1, false},
      {"empty", {}, false, 1, false},
      {"one byte", {221}, false, 1, false},
      {"WPS element longer than the buffer", elementTooLong, false, 1, false},
      {"attribute value past the element", truncatedAttr, true, 1, false},
      {"short password id", wpsElement({kSr, {0x1012, {0x04}}}), true, 1, false},
      {"type word 0 ends the walk", wpsElement({kSr, {0x0000, {}}, kPinId}), true, 1, false},
      {"OUI only", Bytes{221, 4, 0x00, 0x50, 0xF2, 0x04}, true, 1, false},
  };
  for (const Case& c : cases) {
    // For the empty case data() may be null, so the parser must look at the length before it
    // reads.
    WpsElementInfo info = FindWPSElement(c.ies.data(), c.ies.size());
    EXPECT_EQ(info.found, c.found) << c.what;
    EXPECT_EQ(info.kind, c.kind) << c.what;
    EXPECT_EQ(info.pushButton, c.pbc) << c.what;
  }
}

TEST(Survey, ChannelAndModeTables) {
  struct {
    // In the 2.4 GHz band the channel is (MHz - 2407) / 5, so 2412 gives 1. Channel 14 is the
    // exception at 2484; the same formula would put it at 2477, which must therefore give 0. In
    // the 5 GHz band it is (MHz - 5000) / 5, so 5180 gives 36. Frequencies that fit no channel
    // give 0.
    uint32_t kHz, channel;
  } channels[] = {{2412000, 1}, {2437000, 6}, {2472000, 13}, {2484000, 14}, {2477000, 0},
                  {5180000, 36}, {5825000, 165}, {4900000, 0}, {0, 0}};
  for (auto& c : channels) EXPECT_EQ(channelFromFrequency(c.kHz), c.channel) << c.kHz;
  struct {
    // The values 1 and 0 get the same mode as 7, which shows the result for types without an entry
    // of their own.
    uint32_t phy, mode;
  } modes[] = {{4, 2}, {6, 0}, {7, 1}, {1, 1}, {0, 1}};
  for (auto& m : modes) EXPECT_EQ(wirelessModeFromPhy(m.phy), m.mode) << m.phy;
}

// Only the quality decides the order; the tag in the last BSSID byte lets a test recognise the
// candidate afterwards.
Candidate cand(uint32_t quality, uint8_t tag) {
  Candidate c;
  c.quality = quality;
  c.bssid[5] = tag;
  return c;
}

// Reads the tags back in table order, so that a whole ordering can be compared at once.
std::vector<int> tags(const CandidateTable& t) {
  std::vector<int> out;
  for (size_t i = 0; i < t.size(); ++i) out.push_back(t.at(i).bssid[5]);
  return out;
}

TEST(CandidateTable, OrdersBySignalKeepingTheOrderFoundForEqualOnes) {
  CandidateTable t;
  t.add(cand(40, 1));
  t.add(cand(80, 2));
  t.add(cand(80, 3));
  t.add(cand(90, 4));
  t.add(cand(10, 5));
  // Tags 2 and 3 share quality 80 and must stay in the order they were added, between 90 and 40.
  EXPECT_EQ(tags(t), (std::vector<int>{4, 2, 3, 1, 5}));
  // only() replaces the whole table, even though the new candidate is weaker than all those it
  // drops.
  t.only(cand(5, 9));
  EXPECT_EQ(tags(t), (std::vector<int>{9}));
  t.clear();
  EXPECT_EQ(t.size(), 0u);
}

TEST(CandidateTable, AFullTableKeepsTheBest) {
  CandidateTable t;
  // 128 equal candidates fill the table exactly, so each later add has to push one out or be
  // dropped.
  for (int i = 0; i < 128; ++i) t.add(cand(50, uint8_t(i)));
  t.add(cand(50, 200));  // no better than the last: dropped
  t.add(cand(20, 201));
  t.add(cand(70, 202));  // better: the last of the equal ones goes
  ASSERT_EQ(t.size(), 128u);
  // The newcomer goes to the front and moves tags 0 to 126 to places 1 to 127, so tag 127 is the
  // one that is lost.
  EXPECT_EQ(t.at(0).bssid[5], 202);
  EXPECT_EQ(t.at(1).bssid[5], 0);
  EXPECT_EQ(t.at(127).bssid[5], 126);
}

// ---------------------------------------------------------------------------

TEST(Relay, StatusesBecomeEvents) {
  // An event of 0 means that the callback hears nothing. The flags drive the event window: status
  // 25 marks the Done as sent, 4 clears the mark, and 2 asks for the credentials if the mark is
  // set. Status 2 has no event of its own because success is reported later, together with the
  // credentials.
  struct Case {
    uint32_t status, event;
    bool set, clear, creds;
  } cases[] = {
      {1, 1, false, false, false},    {2, 0, false, false, true},     {3, 7, false, false, false},
      {4, 7, false, true, false},     {5, 7, false, false, false},    {6, 5, false, false, false},
      {22, 5, false, false, false},   {24, 5, false, false, false},   {25, 5, true, false, false},
      {26, 103, false, false, false}, {27, 103, false, false, false}, {28, 7, false, false, false},
      {29, 7, false, false, false},   {30, 0, false, false, false},   {31, 106, false, false, false},
      {32, 109, false, false, false}, {33, 108, false, false, false}, {34, 103, false, false, false},
      {35, 0, false, false, false},   {0, 0, false, false, false},    {999, 0, false, false, false},
  };
  for (const Case& c : cases) {
    RelayStep s = relayStatus(c.status);
    EXPECT_EQ(s.event, c.event) << c.status;
    EXPECT_EQ(s.setDoneSent, c.set) << c.status;
    EXPECT_EQ(s.clearDoneSent, c.clear) << c.status;
    EXPECT_EQ(s.credentialsIfDone, c.creds) << c.status;
  }
  EXPECT_STREQ(relayStatus(35).trace, "******* UNKNOWN");
  // The trace texts are compared to the letter, so the doubled prefix is part of what is expected.
  EXPECT_STREQ(relayStatus(3).trace, "******* ZVX_WPS_STATUS_ZVX_WPS_STATUS_MSG_STARTPROTOCOL_START");
  EXPECT_STREQ(relayStatus(2).trace, "*=================****** ZVX_WPS_STATUS_PROTOCOL_COMPLETE");
}

// ---------------------------------------------------------------------------

bool fakeProtect(const std::vector<uint8_t>& plain, std::vector<uint8_t>& sealed) {
  sealed = plain;
  // A fixed XOR makes the sealed text predictable. The bytes 70 61 73 73 of "pass" become D5 C4 D6
  // D6, and the A5 that ends the expected key material is a sealed zero byte: the terminator is
  // protected along with the passphrase.
  for (auto& b : sealed) b ^= 0xA5;
  return true;
}

TEST(ProfileXml, TemporaryOpenProfile) {
  ProfileSettings s;
  s.ssid = "HomeNet";
  std::string xml;
  // An open profile has no key to seal, so it must be built without a protect function.
  ASSERT_TRUE(buildProfileXml(s, nullptr, xml));
  for (const char* part : {"<?xml version=\"1.0\" ?>", "<name>HomeNet</name>", "<nonBroadcast>true</nonBroadcast>",
                           "<connectionType>ESS</connectionType>", "<connectionMode>manual</connectionMode>",
                           "<authentication>open</authentication>", "<encryption>none</encryption>",
                           "<useOneX>false</useOneX>"})
    EXPECT_NE(xml.find(part), std::string::npos) << part;
  EXPECT_EQ(xml.find("sharedKey"), std::string::npos);
  // The same settings and output string are used again; only the network type changes, from ESS to
  // IBSS.
  s.bssType = 2;
  ASSERT_TRUE(buildProfileXml(s, nullptr, xml));
  EXPECT_NE(xml.find("<connectionType>IBSS</connectionType>"), std::string::npos);
}

TEST(ProfileXml, SsidsCannotInjectMarkup) {
  // Markup characters must come out as entities, or an access point's name could close the element
  // and add its own. Bytes that cannot stand as text go out as hex, two digits each: "ctl", 01 and
  // FF become 63746C01FF.
  struct Case {
    std::string ssid;
    const char* want;
  } cases[] = {
      {"a</name></SSID><x>", "<name>a&lt;/name&gt;&lt;/SSID&gt;&lt;x&gt;</name>"},
      {"Tom & \"Jerry's\"", "<name>Tom &amp; &quot;Jerry&apos;s&quot;</name>"},
      {std::string("ctl\x01\xff", 5), "<hex>63746C01FF</hex>"},
  };
  for (const Case& c : cases) {
    ProfileSettings s;
    s.ssid = c.ssid;
    std::string xml;
    ASSERT_TRUE(buildProfileXml(s, nullptr, xml));
    EXPECT_NE(xml.find(c.want), std::string::npos) << xml;
    EXPECT_EQ(xml.find("<x>"), std::string::npos);
  }
  ProfileSettings tooLong;
  // An SSID has at most 32 bytes, so 33 is the shortest length that must be refused.
  tooLong.ssid = std::string(33, 'a');
  std::string xml;
  EXPECT_FALSE(buildProfileXml(tooLong, nullptr, xml));
}

TEST(ProfileXml, KeyForms) {
  // A short WPA key is a passphrase and is sealed, while 64 characters are taken as the finished
  // network key and marked unprotected. A WEP key is written as it stands. Its index counts from 1
  // in the settings and from 0 in the profile, so 3 becomes 2.
  struct Case {
    uint32_t auth, cipher;
    std::string key;
    uint32_t index;
    std::vector<const char*> want;
  } cases[] = {
      {7, 4, "pass", 1,
       {"<authentication>WPA2PSK</authentication>", "<encryption>AES</encryption>", "<keyType>passPhrase</keyType>",
        "<protected>true</protected>", "<keyMaterial>D5C4D6D6A5</keyMaterial>"}},
      {4, 2, std::string(64, 'f'), 1,
       {"<authentication>WPAPSK</authentication>", "<encryption>TKIP</encryption>", "<keyType>networkKey</keyType>",
        "<protected>false</protected>"}},
      {2, 257, "12345", 3,
       {"<authentication>shared</authentication>", "<encryption>WEP</encryption>", "<keyMaterial>12345</keyMaterial>",
        "<keyIndex>2</keyIndex>"}},
      {6, 4, "pass", 1, {"<authentication>WPA2</authentication>"}},
      {3, 2, "pass", 1, {"<authentication>WPA</authentication>"}},
  };
  for (const Case& c : cases) {
    ProfileSettings s;
    s.ssid = "Net";
    s.authentication = c.auth;
    s.cipher = c.cipher;
    s.key = c.key;
    s.keyIndex = c.index;
    std::string xml;
    ASSERT_TRUE(buildProfileXml(s, fakeProtect, xml)) << c.auth;
    for (const char* part : c.want) EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
    // The closing tag's bracket is part of the search because a key in the clear would stand
    // directly before it.
    EXPECT_EQ(xml.find("pass<"), std::string::npos);  // a passphrase never in the clear
  }
}

TEST(ProfileXml, RefusesWhatTheSchemaCannotSay) {
  // Each row has one fault: an authentication and a cipher without a profile name, the WEP key
  // indexes 0 and 5 on either side of the four that exist, and a protect function that fails.
  struct Case {
    uint32_t auth, cipher, index;
    bool protectOk;
  } cases[] = {{5, 0, 1, true}, {1, 3, 1, true}, {1, 257, 0, true}, {1, 257, 5, true}, {7, 4, 1, false}};
  for (const Case& c : cases) {
    ProfileSettings s;
    s.ssid = "Net";
    s.authentication = c.auth;
    s.cipher = c.cipher;
    s.keyIndex = c.index;
    s.key = "k";
    // The old text must be gone after a refusal, so that a caller who ignores the result cannot
    // connect with an earlier profile.
    std::string xml = "stale";
    ProtectFn failing = [](const std::vector<uint8_t>&, std::vector<uint8_t>&) { return false; };
    EXPECT_FALSE(buildProfileXml(s, c.protectOk ? ProtectFn(fakeProtect) : failing, xml)) << c.auth << "/" << c.cipher;
    EXPECT_TRUE(xml.empty());
  }
}

}  // namespace
}  // namespace zv::pairwell

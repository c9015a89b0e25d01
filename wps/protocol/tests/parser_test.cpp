// The parser against a real capture, every attribute it keeps, and a table of
// malformed messages that must be refused without reading outside the frame
// (the sanitizers watch every case, each copied into an exactly-sized buffer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "wsc/parser.h"
#include "zvx/encrypt.h"
#include "wsc/tlv.h"
#include "wsc_test_util.h"

namespace zv::wsc {
namespace {

using test::Bytes;

// Checks the message parser with a real capture, hand-built messages and sealed settings. The
// small helpers build input as bytes: tlv makes one attribute, cat joins several, and fill repeats
// one value. Plain attributes, frame headers and malformed input come first; the ParserSettings
// fixture then adds fixed session keys, so that Encrypted Settings can be sealed here and opened
// by the parser. Results are read from the returned report and from a ParseState, which callers
// may keep across messages or start afresh.
Bytes tlv(uint16_t t, const Bytes& v) {
  Bytes out;
  TlvWriter(out).bytes(t, v.data(), v.size());
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes fill(size_t n, uint8_t v) { return Bytes(n, v); }

// EAPOL payloads of a pcapng capture of 802.11 frames (LLC/SNAP 88 8E).
std::vector<Bytes> eapolFrames(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<Bytes> out;
  const uint8_t snap[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
  size_t pos = 0;
  // Each pcapng block starts with a type and its total length and ends with the length again, so
  // 12 bytes are the least it can have. The numbers are read in the host's byte order.
  while (pos + 12 <= file.size()) {
    uint32_t type, len;
    memcpy(&type, &file[pos], 4);
    memcpy(&len, &file[pos + 4], 4);
    // A length below 12 would stall the walk or step into the middle of a block, and a block that
    // runs past the file cannot be read; both end the walk.
    if (len < 12 || pos + len > file.size()) break;
    if (type == 6) {  // Enhanced Packet Block
      // The captured length follows the block header (8), the interface number (4) and the
      // timestamp (8), so it is at offset 20. After the original length the packet itself starts
      // at 28.
      uint32_t capLen;
      memcpy(&capLen, &file[pos + 20], 4);
      const uint8_t* pkt = &file[pos + 28];
      // The 802.11 header varies in length, so the LLC/SNAP bytes are searched for instead of
      // being expected at a fixed offset. What follows them is the EAPOL packet, up to the end of
      // the captured data.
      for (size_t i = 0; i + 8 <= capLen; ++i) {
        if (memcmp(pkt + i, snap, 8) == 0) {
          out.emplace_back(pkt + i + 8, pkt + capLen);
          break;
        }
      }
    }
    pos += len;
  }
  return out;
}

TEST(ParserCapture, RealDevicesM1ToM8AndDone) {
  std::string path = std::string(ZV_TESTDATA) + "/data/wps-eap-wsc.pcapng";
#ifdef _WIN32
  // The Windows build reaches the absolute Unix path through drive Z:, the letter that Wine gives
  // the root directory by default.
  path = "Z:" + path;
#endif
  std::vector<Bytes> frames = eapolFrames(path);
  ASSERT_EQ(frames.size(), 14u);
  // Frames 5..13 are M1, M2, M3 .. M8, WSC_Done.
  const uint8_t expected[] = {MT_M1, MT_M2, MT_M3, MT_M4, MT_M5, MT_M6, MT_M7, MT_M8, MT_DONE};
  // One state serves all nine messages, as in a session, so that values from earlier messages
  // remain while later ones are parsed.
  ParseState st;
  Bytes enrolleeNonce;
  for (int i = 0; i < 9; ++i) {
    const Bytes& fr = frames[4 + i];
    const uint8_t* attrs;
    size_t len;
    uint8_t op;
    ASSERT_TRUE(wscFrameAttributes(fr.data(), fr.size(), &attrs, &len, &op)) << "frame " << i + 5;
    EXPECT_EQ(op, expected[i] == MT_DONE ? OP_DONE : OP_MSG);
    ParseReport rep = WscParseMessage(expected[i], attrs, len, nullptr, st);
    ASSERT_EQ(rep.result, ParseResult::Match) << "frame " << i + 5;
    // The reported length counts the headers as well: 4 bytes of EAPOL, then 14 of EAP up to and
    // including the opcode and flags, 18 in all.
    EXPECT_EQ(rep.parsedLength, len + 18);
    // A different expected type is a mismatch, not a failure.
    EXPECT_EQ(WscParseMessage(MT_ACK, attrs, len, nullptr, st).result, ParseResult::Mismatch);
    switch (expected[i]) {
      case MT_M1:
        EXPECT_TRUE(rep.has(AT_UUID_E) && rep.has(AT_PUBLIC_KEY) && rep.has(AT_DEVICE_NAME));
        EXPECT_EQ(test::hex(st.info.mac, 6), "001a4f9f7ea4");
        EXPECT_EQ(st.info.version, 0x10);
        // Kept for the next message: M2 must repeat the nonce that the enrollee chose in M1.
        enrolleeNonce.assign(st.info.enrolleeNonce, st.info.enrolleeNonce + 16);
        break;
      case MT_M2:
        EXPECT_TRUE(rep.has(AT_REGISTRAR_NONCE) && rep.has(AT_UUID_R) && rep.has(AT_AUTHENTICATOR));
        EXPECT_EQ(Bytes(st.info.enrolleeNonce, st.info.enrolleeNonce + 16), enrolleeNonce);
        // The attribute is 12 bytes long, a 4-byte header and 8 bytes of value, and the offset
        // points to its header. Adding 12 must therefore give the end of the message.
        EXPECT_EQ(rep.authenticatorOffset + 12, len) << "the Authenticator closes the message";
        break;
      case MT_M3:
        EXPECT_TRUE(rep.has(AT_E_HASH1) && rep.has(AT_E_HASH2));
        break;
      case MT_M4:
        EXPECT_TRUE(rep.has(AT_R_HASH1) && rep.has(AT_R_HASH2));
        // M4 carries Encrypted Settings besides its hashes, so it goes on to the checks shared by
        // M4 to M8.
        [[fallthrough]];
      case MT_M5: case MT_M6: case MT_M7: case MT_M8:
        EXPECT_TRUE(rep.hasEncrypted);
        EXPECT_GT(+st.info.encryptedLen, 0);
        EXPECT_FALSE(rep.decryptedOk) << "no keys: nothing is opened";
        break;
      default:
        break;
    }
  }
  // M2 expected but M2's own settings never decrypted: expected 5 keeps ciphertext only.
}

// One attribute to send and a function that copies the matching field out of the parsed result, so
// that a single loop can compare fields of different sizes.
struct FieldCase {
  uint16_t type;
  Bytes value;
  std::function<Bytes(const PeerInfo&)> field;
};

TEST(ParserAttributes, EveryKeptAttributeLandsInItsField) {
  auto f = [](const uint8_t* p, size_t n) { return Bytes(p, p + n); };
  std::vector<FieldCase> cases = {
      {AT_VERSION, {0x10}, [&](const PeerInfo& i) { return f(&i.version, 1); }},
      {AT_ENROLLEE_NONCE, fill(16, 1), [&](const PeerInfo& i) { return f(i.enrolleeNonce, 16); }},
      {AT_REGISTRAR_NONCE, fill(16, 2), [&](const PeerInfo& i) { return f(i.registrarNonce, 16); }},
      {AT_UUID_E, fill(16, 3), [&](const PeerInfo& i) { return f(i.uuidE, 16); }},
      {AT_UUID_R, fill(16, 4), [&](const PeerInfo& i) { return f(i.uuidR, 16); }},
      {AT_PUBLIC_KEY, fill(192, 5), [&](const PeerInfo& i) { return f(i.publicKey, 192); }},
      {AT_R_HASH1, fill(32, 6), [&](const PeerInfo& i) { return f(i.hash1, 32); }},
      {AT_R_HASH2, fill(32, 7), [&](const PeerInfo& i) { return f(i.hash2, 32); }},
      {AT_E_HASH1, fill(32, 8), [&](const PeerInfo& i) { return f(i.eHash1, 32); }},
      {AT_E_HASH2, fill(32, 9), [&](const PeerInfo& i) { return f(i.eHash2, 32); }},
      {AT_AUTHENTICATOR, fill(8, 10), [&](const PeerInfo& i) { return f(i.authenticator, 8); }},
      {AT_AUTH_TYPE_FLAGS, {0, 0x22}, [&](const PeerInfo& i) { return f(i.authTypeFlags, 2); }},
      {AT_ENCR_TYPE_FLAGS, {0, 0x0C}, [&](const PeerInfo& i) { return f(i.encrTypeFlags, 2); }},
      {AT_CONFIG_METHODS, {0x01, 0x88}, [&](const PeerInfo& i) { return f(i.configMethods, 2); }},
      {AT_ASSOC_STATE, {0, 1}, [&](const PeerInfo& i) { return f(i.assocState, 2); }},
      {AT_CONFIG_ERROR, {0, 18}, [&](const PeerInfo& i) { return f(i.configError, 2); }},
      {AT_DEV_PASSWORD_ID, {0, 4}, [&](const PeerInfo& i) { return f(i.devicePasswordId, 2); }},
      {AT_CONN_TYPE_FLAGS, {1}, [&](const PeerInfo& i) { return f(&i.connTypeFlags, 1); }},
      {AT_RF_BANDS, {3}, [&](const PeerInfo& i) { return f(&i.rfBands, 1); }},
      {AT_WPS_STATE, {2}, [&](const PeerInfo& i) { return f(&i.wpsState, 1); }},
      {AT_OS_VERSION, {0x80, 0, 0, 1}, [&](const PeerInfo& i) { return f(i.osVersion, 4); }},
      {AT_MAC_ADDR, {1, 2, 3, 4, 5, 6}, [&](const PeerInfo& i) { return f(i.mac, 6); }},
      {AT_MANUFACTURER, fill(64, 'm'), [&](const PeerInfo& i) { return f(i.manufacturer, 64); }},
      {AT_MODEL_NAME, fill(32, 'n'), [&](const PeerInfo& i) { return f(i.modelName, 32); }},
      {AT_MODEL_NUMBER, fill(32, 'u'), [&](const PeerInfo& i) { return f(i.modelNumber, 32); }},
      {AT_SERIAL_NUMBER, fill(32, 's'), [&](const PeerInfo& i) { return f(i.serialNumber, 32); }},
      {AT_DEVICE_NAME, fill(32, 'd'), [&](const PeerInfo& i) { return f(i.deviceName, 32); }},
      {AT_PRIMARY_DEV_TYPE, fill(8, 11), [&](const PeerInfo& i) { return f(i.primaryDeviceType, 8); }},
  };
  Bytes msg = tlv(AT_MSG_TYPE, {MT_M1});
  // All attributes go into one message. Their values differ from one another, so a value that
  // landed in its neighbour's field would show up.
  for (const auto& c : cases) msg = cat({msg, tlv(c.type, c.value)});
  // Unknown attributes in between are skipped.
  msg = cat({msg, tlv(AT_VENDOR_EXT, {0x00, 0x37, 0x2A, 0x00, 0x01, 0x20}), tlv(0x2222, fill(40, 0xEE))});
  Bytes exact(msg);
  ParseState st;
  ParseReport rep = WscParseMessage(MT_M1, exact.data(), exact.size(), nullptr, st);
  ASSERT_EQ(rep.result, ParseResult::Match);
  for (const auto& c : cases) EXPECT_EQ(c.field(st.info), c.value) << std::hex << c.type;

  // Shorter texts clear the rest of their field.
  ParseState st2 = st;
  Bytes shortName = tlv(AT_DEVICE_NAME, {'a', 'b'});
  // st2 still holds the 32 letters of the name parsed above, so a two-letter name leaves a visible
  // remainder unless the field is cleared. This input has no message type; only the field is
  // checked, not the result.
  WscParseMessage(MT_M1, shortName.data(), shortName.size(), nullptr, st2);
  EXPECT_EQ(Bytes(st2.info.deviceName, st2.info.deviceName + 3), (Bytes{'a', 'b', 0}));
}

TEST(ParserAttributes, ZeroTypeWordEndsTheWalk) {
  // The device name after the zero word must not be read, although it is well-formed.
  Bytes msg = cat({tlv(AT_MSG_TYPE, {MT_M2D}), Bytes{0, 0, 0, 0}, tlv(AT_DEVICE_NAME, {'x'})});
  ParseState st;
  ParseReport rep = WscParseMessage(MT_M2D, msg.data(), msg.size(), nullptr, st);
  EXPECT_EQ(rep.result, ParseResult::Match);
  EXPECT_EQ(st.info.deviceName[0], 0);
  // 18 header bytes plus the message type attribute, 4 bytes of header and 1 of value. The zero
  // word and what follows it are not counted.
  EXPECT_EQ(rep.parsedLength, 18u + 5u);
}

struct BadCase {
  const char* name;
  Bytes msg;
};

TEST(ParserAttributes, MalformedMessagesAreRefused) {
  // A valid message type comes first in most of the cases, so that the refusal is due to the
  // attribute after it.
  const Bytes mt = tlv(AT_MSG_TYPE, {MT_M4});
  // Each entry breaks one rule. In the first, the header promises 16 bytes and 15 follow.
  // Encrypted settings of 40 bytes leave half a block, as 40 = 2 x 16 + 8; in the last entry 16 +
  // 1296 bytes do make whole blocks, so only the upper limit can refuse them.
  std::vector<BadCase> cases = {
      {"value past the end", cat({mt, Bytes{0x10, 0x1A, 0x00, 0x10}, fill(15, 1)})},
      {"huge length", cat({mt, Bytes{0x10, 0x32, 0xFF, 0xFF}, fill(8, 1)})},
      {"truncated header", cat({mt, Bytes{0x10, 0x1A, 0x00}})},
      {"nonce of 15", cat({mt, tlv(AT_ENROLLEE_NONCE, fill(15, 1))})},
      {"nonce of 17", cat({mt, tlv(AT_ENROLLEE_NONCE, fill(17, 1))})},
      {"public key of 191", cat({mt, tlv(AT_PUBLIC_KEY, fill(191, 1))})},
      {"authenticator of 4", cat({mt, tlv(AT_AUTHENTICATOR, fill(4, 1))})},
      {"message type of 2", tlv(AT_MSG_TYPE, {MT_M4, 0})},
      {"two message types", cat({mt, mt})},
      {"version empty", cat({mt, tlv(AT_VERSION, {})})},
      {"MAC of 5", cat({mt, tlv(AT_MAC_ADDR, fill(5, 1))})},
      {"device name of 33", cat({mt, tlv(AT_DEVICE_NAME, fill(33, 'a'))})},
      {"manufacturer of 65", cat({mt, tlv(AT_MANUFACTURER, fill(65, 'a'))})},
      {"primary device type of 9", cat({mt, tlv(AT_PRIMARY_DEV_TYPE, fill(9, 1))})},
      {"encrypted settings of 0", cat({mt, tlv(AT_ENCR_SETTINGS, {})})},
      {"encrypted settings of 15", cat({mt, tlv(AT_ENCR_SETTINGS, fill(15, 1))})},
      {"encrypted settings of IV only", cat({mt, tlv(AT_ENCR_SETTINGS, fill(16, 1))})},
      {"encrypted settings ragged", cat({mt, tlv(AT_ENCR_SETTINGS, fill(40, 1))})},
      {"encrypted settings too long", cat({mt, tlv(AT_ENCR_SETTINGS, fill(16 + 1296, 1))})},
  };
  for (const auto& c : cases) {
    // An exactly-sized heap copy: any read past its end trips the sanitizer.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[c.msg.size()]);
    memcpy(buf.get(), c.msg.data(), c.msg.size());
    ParseState st;
    // Malformed is required, not just any result other than Match: a Mismatch would mean that the
    // parser took the message for a well-formed one of another type.
    EXPECT_EQ(WscParseMessage(MT_M4, buf.get(), c.msg.size(), nullptr, st).result, ParseResult::Malformed) << c.name;
  }
}

struct FrameCase {
  const char* name;
  Bytes frame;
};

TEST(ParserFrames, OnlyCompleteUnfragmentedWscFramesYieldAttributes) {
  // Both length fields say 19: 14 bytes of EAP header up to the flags and the 5-byte message type
  // attribute. With the 4-byte EAPOL header the frame has 23 bytes.
  Bytes good = {1, 0, 0, 19, 2, 7, 0, 19, 254, 0, 0x37, 0x2A, 0, 0, 0, 1, 4, 0, 0x10, 0x22, 0, 1, 4};
  const uint8_t* a;
  size_t n;
  uint8_t op;
  ASSERT_TRUE(wscFrameAttributes(good.data(), good.size(), &a, &n, &op));
  EXPECT_EQ(n, 5u);
  Bytes padded = good;
  padded.resize(60, 0);  // link padding is not part of the message
  ASSERT_TRUE(wscFrameAttributes(padded.data(), padded.size(), &a, &n, &op));
  EXPECT_EQ(n, 5u);
  // Changes one byte of the accepted frame, so that each case below is refused for that byte
  // alone. Index 3 is the EAPOL length, 7 the EAP length, 8 the EAP type, 10 and 15 lie in the
  // vendor fields, and 17 holds the flags.
  auto with = [&](size_t i, uint8_t v) { Bytes b = good; b[i] = v; return b; };
  std::vector<FrameCase> bad = {
      {"short", Bytes(good.begin(), good.begin() + 17)},
      {"EAP length past the end", with(7, 40)},
      {"EAPOL and EAP lengths differ", with(3, 18)},
      {"not expanded type", with(8, 1)},
      {"other vendor", with(10, 0x38)},
      {"other vendor type", with(15, 2)},
      {"more fragments", with(17, 1)},
      {"length field", with(17, 2)},
      {"EAPOL-Start", with(1, 1)},
  };
  for (const auto& c : bad) {
    // The buffer has exactly the frame's size, so that reading past the 17 bytes of the short
    // case, for instance, is noticed by the sanitizer.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[c.frame.size()]);
    memcpy(buf.get(), c.frame.data(), c.frame.size());
    EXPECT_FALSE(wscFrameAttributes(buf.get(), c.frame.size(), &a, &n, &op)) << c.name;
  }
}

// Encrypted Settings opened with keys: credentials, limits and the
// configured-AP settings.
class ParserSettings : public ::testing::Test {
 protected:
  SessionKeys keys;
  // Fixed, distinct key bytes make the fixture's input repeatable. The valid flag is set by hand
  // because no key exchange takes place.
  void SetUp() override {
    for (int i = 0; i < 32; ++i) keys.authKey[i] = uint8_t(i);
    for (int i = 0; i < 16; ++i) keys.keyWrapKey[i] = uint8_t(0x40 + i);
    keys.valid = true;
  }
  // Wraps the settings as a peer's M8 would carry them, sealed with the fixture's keys, so that
  // the parser can open them.
  Bytes m8(const Bytes& settings) {
    return cat({tlv(AT_MSG_TYPE, {MT_M8}), tlv(AT_ENCR_SETTINGS, sealSettings(keys, settings))});
  }
  // Builds a complete credential; mac0, the first byte of its MAC address, lets a test tell one
  // credential from another.
  static Bytes credential(const std::string& ssid, const Bytes& key, uint8_t mac0) {
    return tlv(AT_CREDENTIAL, cat({tlv(AT_NETWORK_INDEX, {1}), tlv(AT_SSID, Bytes(ssid.begin(), ssid.end())),
                                   tlv(AT_AUTH_TYPE, {0, 0x20}), tlv(AT_ENCR_TYPE, {0, 0x08}),
                                   tlv(AT_NETWORK_KEY_INDEX, {1}), tlv(AT_NETWORK_KEY, key),
                                   tlv(AT_MAC_ADDR, {mac0, 2, 3, 4, 5, 6})}));
  }
  // Parses with the fixture's keys. The expected type defaults to M8 and has to be passed for any
  // other message, or the result is a mismatch.
  ParseReport parse(const Bytes& msg, ParseState& st, uint8_t expected = MT_M8) {
    return WscParseMessage(expected, msg.data(), msg.size(), &keys, st);
  }
};

TEST_F(ParserSettings, CredentialsFillTheirOwnSlots) {
  // The first key fills its 64-byte field completely, while the second is short, so that the zero
  // after it can be checked. Bytes of the long key in slot 1 would mean that the slots had been
  // mixed up.
  Bytes longKey(64, 'k'), shortKey = {'x', 'y', 'z'};
  ParseState st;
  ParseReport rep = parse(m8(cat({credential("first-net", longKey, 0xA0), credential("second", shortKey, 0xB0)})), st);
  ASSERT_EQ(rep.result, ParseResult::Match);
  ASSERT_TRUE(rep.decryptedOk);
  ASSERT_EQ(+st.creds.count, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(st.creds.cred[0].ssid)), "first-net");
  EXPECT_EQ(+st.creds.cred[0].keyLen, 64);
  EXPECT_EQ(Bytes(st.creds.cred[0].key, st.creds.cred[0].key + 64), longKey);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(st.creds.cred[1].ssid)), "second");
  EXPECT_EQ(+st.creds.cred[1].keyLen, 3);
  EXPECT_EQ(Bytes(st.creds.cred[1].key, st.creds.cred[1].key + 4), (Bytes{'x', 'y', 'z', 0}));
  EXPECT_EQ(st.creds.cred[1].keyIndex, 1);
  EXPECT_EQ(st.creds.cred[1].mac[0], 0xB0);
  EXPECT_EQ(st.creds.cred[1].authType[1], 0x20);

  // A second Encrypted Settings walk starts again at slot 0 and replaces the set.
  rep = parse(m8(credential("only", shortKey, 0xC0)), st);
  ASSERT_TRUE(rep.decryptedOk);
  EXPECT_EQ(+st.creds.count, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(st.creds.cred[0].ssid)), "only");
  // The slot that the new set no longer uses must be empty, not left with "second".
  EXPECT_EQ(st.creds.cred[1].ssid[0], 0);
}

TEST_F(ParserSettings, TwelfthCredentialAndSecondKeyAreDropped) {
  Bytes many;
  // The twelve credentials take 590 bytes, ten of 49 and two of 50. Sealed they come to 624, well
  // below the 1312 refused as too long above, so only the number of slots is tested here.
  for (int i = 0; i < 12; ++i) many = cat({many, credential("net" + std::to_string(i), {'k'}, uint8_t(i))});
  ParseState st;
  ASSERT_TRUE(parse(m8(many), st).decryptedOk);
  EXPECT_EQ(+st.creds.count, 11u);
  // The slots hold net0 to net10. The twelfth, net11, is dropped without the message being
  // refused.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(st.creds.cred[10].ssid)), "net10");

  Bytes twoKeys = tlv(AT_CREDENTIAL, cat({tlv(AT_SSID, {'a'}), tlv(AT_NETWORK_KEY, {'1', '2'}),
                                          tlv(AT_NETWORK_KEY, {'3', '4', '5'})}));
  ASSERT_TRUE(parse(m8(twoKeys), st).decryptedOk);
  EXPECT_EQ(+st.creds.cred[0].keyCount, 1u);
  // The first key, of two bytes, stays; the second, of three, neither replaces it nor changes its
  // length.
  EXPECT_EQ(+st.creds.cred[0].keyLen, 2);
  // No Network Key: the MAC still lands in the key entry.
  Bytes noKey = tlv(AT_CREDENTIAL, cat({tlv(AT_SSID, {'b'}), tlv(AT_MAC_ADDR, {9, 9, 9, 9, 9, 9})}));
  ASSERT_TRUE(parse(m8(noKey), st).decryptedOk);
  EXPECT_EQ(+st.creds.cred[0].keyCount, 0u);
  EXPECT_EQ(st.creds.cred[0].mac[0], 9);
}

TEST_F(ParserSettings, OversizedInnerValuesRefuseTheMessage) {
  // Each of these is sealed correctly, so decryption succeeds and the refusal has to come from the
  // walk over the opened attributes. In the credential that runs past its end, the SSID header
  // promises 9 bytes and a single one follows.
  std::vector<BadCase> cases = {
      {"network key of 65", credential("n", Bytes(65, 'k'), 1)},
      {"SSID of 33", tlv(AT_CREDENTIAL, tlv(AT_SSID, Bytes(33, 's')))},
      {"two SSIDs in one credential", tlv(AT_CREDENTIAL, cat({tlv(AT_SSID, {'a'}), tlv(AT_SSID, {'b'})}))},
      {"credential value past its end", tlv(AT_CREDENTIAL, Bytes{0x10, 0x45, 0x00, 0x09, 'a'})},
      {"top-level key of 65", tlv(AT_NETWORK_KEY, Bytes(65, 'k'))},
      {"secret nonce of 8", tlv(AT_E_SNONCE1, Bytes(8, 1))},
  };
  for (const auto& c : cases) {
    ParseState st;
    EXPECT_EQ(parse(m8(c.msg), st).result, ParseResult::Malformed) << c.name;
    // A refused message must not leave a partly filled credential behind in the state.
    EXPECT_EQ(+st.creds.count, 0u) << c.name;
  }
}

TEST_F(ParserSettings, PaddingAndKeyWrapAuthenticatorAreChecked) {
  Bytes settings = tlv(AT_E_SNONCE1, fill(16, 7));
  Bytes value = sealSettings(keys, settings);
  Bytes plain;
  // The settings take 4 + 16 = 20 bytes and the Key Wrap Authenticator 12 more. That makes 32, so
  // a whole block of padding follows, and with the IV the value has 64 bytes.
  ASSERT_EQ(openSettings(keys, value.data(), value.size(), plain), OpenResult::Ok);
  EXPECT_EQ(plain, settings);
  EXPECT_EQ(value.size(), 64u) << "a 32-byte plaintext takes IV and three blocks";

  SessionKeys other = keys;
  // The key that decrypts is unchanged, so the padding is still right and only the authenticator
  // can reveal the difference.
  other.authKey[0] ^= 1;
  EXPECT_EQ(openSettings(other, value.data(), value.size(), plain), OpenResult::BadKwa);
  SessionKeys wrongKwk = keys;
  wrongKwk.keyWrapKey[0] ^= 1;
  // Decrypting with the wrong key gives random-looking bytes, whose end may by chance look like
  // valid padding. Either kind of refusal is therefore accepted.
  EXPECT_NE(openSettings(wrongKwk, value.data(), value.size(), plain), OpenResult::Ok);
  Bytes tampered = value;
  // In CBC mode this garbles the first plaintext block and flips one bit in the second. The third
  // block, which is all padding, stays intact, so the padding check passes and the authenticator
  // has to catch the change.
  tampered[20] ^= 0x80;  // first ciphertext block: garbles the nonce
  EXPECT_EQ(openSettings(keys, tampered.data(), tampered.size(), plain), OpenResult::BadKwa);
  EXPECT_EQ(openSettings(keys, value.data(), 16, plain), OpenResult::BadLength);

  // The message stays well-formed but is not opened: the engine refuses it.
  ParseState st;
  // The length is added up by hand, 5 bytes of message type, a 4-byte header and the value,
  // because the joined message exists only for the duration of this call.
  ParseReport rep = WscParseMessage(MT_M5, cat({tlv(AT_MSG_TYPE, {MT_M5}), tlv(AT_ENCR_SETTINGS, tampered)}).data(),
                                    4 + 1 + 4 + tampered.size(), &other, st);
  EXPECT_FALSE(rep.decryptedOk);
}

// Plaintexts whose padding is wrong but whose Key Wrap Authenticator is right
// where the last byte says the padding starts: only the padding check stands
// between them and an accepted message, or a read before the buffer.
TEST_F(ParserSettings, MalformedPaddingIsRefusedEvenWithAValidKeyWrapAuthenticator) {
  // attrs || KWA(attrs) || trailer, with attrs sized to make whole blocks,
  // encrypted as the sender would.
  auto sealWithTrailer = [&](const Bytes& trailer) {
    // Counts everything except the SSID text: its 4-byte header, the 12-byte authenticator
    // attribute and the trailer.
    const size_t used = 4 + 12 + trailer.size();
    // Rounds up to whole blocks and adds one more. A trailer of 3 gives 19 used bytes, rounded up
    // to 32 and raised to 48, so the SSID gets 29 bytes.
    const size_t filler = 16 * ((used + 15) / 16 + 1) - used;  // at least one byte of SSID
    Bytes plain = tlv(AT_SSID, fill(filler, 's'));
    uint8_t kwa[8];
    // Computed over the attributes before the authenticator itself is appended, and cut to 8
    // bytes.
    ZvxHMAC_SHA256(keys.authKey, 32, plain.data(), unsigned(plain.size()), kwa, 8);
    plain = cat({plain, tlv(AT_KEY_WRAP_AUTH, Bytes(kwa, kwa + 8)), trailer});
    Bytes value(16 + plain.size());
    for (size_t i = 0; i < 16; ++i) value[i] = uint8_t(0xA0 + i);
    RIJNDAEL_context ctx;
    ZvxAES_CBC_SETUP(&ctx, 16, keys.keyWrapKey);
    // Encrypts behind the 16 bytes of IV written above, which are also passed as the IV, so that
    // the value has the layout openSettings expects.
    ZvxAES_CBC_Encrypet(&ctx, plain.data(), unsigned(plain.size()), value.data() + 16, value.data());
    return value;
  };
  Bytes plain;
  // The construction itself is sound: with good padding the value opens.
  for (size_t pad : {1, 7, 16}) {
    // Padding of 1, 7 and 16 covers both ends of the permitted range. Without these cases, a
    // mistake in the construction could make every refusal below look right.
    Bytes value = sealWithTrailer(fill(pad, uint8_t(pad)));
    ASSERT_EQ(openSettings(keys, value.data(), value.size(), plain), OpenResult::Ok) << pad;
  }
  struct Case {
    const char* name;
    Bytes trailer;
  } cases[] = {
      {"padding bytes that disagree with the last", {0x09, 0x09, 0x03}},
      {"a padding of zero", {0x00}},
      {"a padding longer than a block", fill(17, 17)},
      {"a padding longer than the plaintext", fill(3, 0xF0)},
  };
  for (const auto& c : cases) {
    Bytes value = sealWithTrailer(c.trailer);
    // Filled beforehand, so that the check for an empty result shows that a refusal clears what
    // the caller passed in.
    plain.assign(4, 0xEE);
    EXPECT_EQ(openSettings(keys, value.data(), value.size(), plain), OpenResult::BadPadding) << c.name;
    EXPECT_TRUE(plain.empty()) << c.name;
  }
}

TEST_F(ParserSettings, OnlyM3ToM8AreOpenedAndAConfiguredApIsAdopted) {
  Bytes apSettings = cat({tlv(AT_SSID, {'c', 'f', 'g'}), tlv(AT_AUTH_TYPE, {0, 0x20}), tlv(AT_ENCR_TYPE, {0, 0x08}),
                          tlv(AT_NETWORK_KEY, {'s', 'e', 'c', 'r', 'e', 't', '9', '9'})});
  // The same sealed settings go into M2 and M7, so the different outcomes depend on the message
  // type and the state, not on the content.
  Bytes es = tlv(AT_ENCR_SETTINGS, sealSettings(keys, apSettings));
  ParseState st;
  ParseReport rep = parse(cat({tlv(AT_MSG_TYPE, {MT_M2}), es}), st, MT_M2);
  EXPECT_TRUE(rep.hasEncrypted);
  EXPECT_FALSE(rep.decryptedOk) << "M2's settings are stored, not opened";
  EXPECT_EQ(st.info.ssid[0], 0);

  // A fresh state, so that nothing from the M2 above can pass for a result of M7.
  st = ParseState{};
  st.info.wpsState = 2;  // the access point said "configured" in its M1
  rep = parse(cat({tlv(AT_MSG_TYPE, {MT_M7}), es}), st, MT_M7);
  ASSERT_TRUE(rep.decryptedOk);
  EXPECT_TRUE(rep.apAdopted);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(st.ap.ssid)), "cfg");
  EXPECT_EQ(+st.ap.ssidLen, 3u);
  EXPECT_EQ(st.ap.auth, 0x20);
  EXPECT_EQ(st.ap.encr, 0x08);
  EXPECT_EQ(+st.ap.keyLen, 8u);

  st = ParseState{};
  // Everything else is as before; with the state at 1 the settings are still opened from M7 but
  // not taken over as the access point's own.
  st.info.wpsState = 1;
  rep = parse(cat({tlv(AT_MSG_TYPE, {MT_M7}), es}), st, MT_M7);
  EXPECT_FALSE(rep.apAdopted);
  EXPECT_EQ(+st.ap.ssidLen, 0u);
}

// The engines parse into scratch copies and drop those of refused messages:
// a copy leaves nothing of what it opened behind.
TEST_F(ParserSettings, ScratchStateIsWipedWhenItGoes) {
  Bytes settings = cat({tlv(AT_SSID, {'n', 'e', 't'}), tlv(AT_NETWORK_KEY, {'s', 'e', 'c', 'r', 'e', 't', '9', '9'})});
  Bytes msg = cat({tlv(AT_MSG_TYPE, {MT_M7}), tlv(AT_ENCR_SETTINGS, sealSettings(keys, settings))});
  // The object is built in storage that the test owns, so that its bytes can still be read after
  // the destructor has run.
  alignas(ParseState) unsigned char storage[sizeof(ParseState)];
  auto* st = new (storage) ParseState{};
  // With this state M7 is adopted, so the secret is written to the access point settings as well
  // as to the peer information, and both copies have to be wiped.
  st->info.wpsState = 2;
  ASSERT_TRUE(parse(msg, *st, MT_M7).decryptedOk);
  // Makes sure that the secret really was in the object; otherwise the check for zeros would prove
  // nothing.
  ASSERT_EQ(std::string(reinterpret_cast<char*>(st->info.networkKey)), "secret99");
  // Called directly because the object was made with placement new; the storage itself is not
  // released by this.
  st->~ParseState();
  EXPECT_TRUE(std::all_of(storage, storage + sizeof storage, [](unsigned char b) { return b == 0; }));
}

}  // namespace
}  // namespace zv::wsc

/*
 * Checks an EAP frame's header, then walks the attributes behind it into a peer record, a
 * credential block and an access point configuration. One TLV loop serves three levels: the
 * message, the opened Encrypted Settings and each Credential within them, with a different handler
 * for each. Handlers write straight into the caller's ParseState, so a malformed or mismatched
 * message may already have changed it, and the caller must drop that copy. ParseReport tells what
 * was found; a match alone does not mean the settings were opened, which decryptedOk shows.
 */
#include "parser.h"

#include <algorithm>
#include <cstring>

#include "tlv.h"
#include "trace.h"
#include "zvx/encrypt.h"

namespace zv::wsc {

// Overwrites the whole object before its members are destroyed, so the members must stay plain
// data; a vector or string added here would lose its pointer before it could free its memory.
ParseState::~ParseState() { ZvxSecureZero(this, sizeof *this); }

bool ParseReport::has(uint16_t t) const { return std::find(seen.begin(), seen.end(), t) != seen.end(); }
bool ParseReport::hasInner(uint16_t t) const {
  return std::find(innerSeen.begin(), innerSeen.end(), t) != innerSeen.end();
}

namespace {

// Carries the context of one parse. It holds references to the caller's state and report, so it
// must not outlive them.
struct Walker {
  // The message type the caller is waiting for, not the one received. It decides whether Encrypted
  // Settings are opened.
  uint8_t expected;
  const SessionKeys* keys;
  ParseState& st;
  ParseReport& rep;

  // Exact-size value into a fixed field.
  static bool fixed(uint8_t* field, size_t size, const uint8_t* v, size_t len) {
    if (len != size) return false;
    std::memcpy(field, v, size);
    return true;
  }
  // Variable-size value into a field it must fit; the rest of the field is cleared.
  static bool upTo(uint8_t* field, size_t size, const uint8_t* v, size_t len) {
    if (len > size) return false;
    std::memset(field, 0, size);
    if (len) std::memcpy(field, v, len);
    return true;
  }

  // Walks TLVs in [p, p+len); `fn` handles each and may refuse it.
  template <class Fn>
  static bool walk(const uint8_t* p, size_t len, uint32_t* walked, Fn fn) {
    size_t pos = 0;
    while (pos < len) {
      if (len - pos < 4) {
        // A lone zero type word may close the list (some peers pad with zeros).
        return len - pos >= 2 && get16(p + pos) == 0;
      }
      uint16_t type = get16(p + pos);
      // A zero type ends the list and whatever follows is ignored. Neither it nor the rest is
      // counted in walked.
      if (type == 0) break;
      size_t vlen = get16(p + pos + 2);
      // At least four bytes remain here, so the subtraction cannot wrap. With 10 bytes left, a
      // value may take at most 6.
      if (vlen > len - pos - 4) return false;
      if (!fn(type, p + pos + 4, vlen, pos)) return false;
      // The position passed to the handler is that of the attribute's header, four bytes before
      // its value.
      pos += 4 + vlen;
      if (walked) *walked += uint32_t(4 + vlen);
    }
    return true;
  }

  bool top(uint16_t type, const uint8_t* v, size_t len, size_t pos) {
    PeerInfo& in = st.info;
    // Recorded before the length is checked, and for unknown types too, so a type being listed
    // does not prove that its value was accepted.
    rep.seen.push_back(type);
    switch (type) {
      case AT_VERSION: return fixed(&in.version, 1, v, len);
      case AT_MSG_TYPE:
        // A second message type is refused, so the type compared at the end cannot be replaced by
        // a later attribute.
        if (len != 1 || rep.hasMsgType) return false;
        rep.hasMsgType = true;
        rep.msgType = v[0];
        return true;
      case AT_ENROLLEE_NONCE: return fixed(in.enrolleeNonce, 16, v, len);
      case AT_REGISTRAR_NONCE: return fixed(in.registrarNonce, 16, v, len);
      case AT_UUID_E: return fixed(in.uuidE, 16, v, len);
      case AT_UUID_R: return fixed(in.uuidR, 16, v, len);
      case AT_PUBLIC_KEY: return fixed(in.publicKey, 192, v, len);
      case AT_R_HASH1: return fixed(in.hash1, 32, v, len);
      case AT_R_HASH2: return fixed(in.hash2, 32, v, len);
      case AT_E_HASH1: return fixed(in.eHash1, 32, v, len);
      case AT_E_HASH2: return fixed(in.eHash2, 32, v, len);
      case AT_AUTHENTICATOR:
        // Points at the attribute's type word, so the bytes before this offset are the attributes
        // that precede the Authenticator.
        rep.authenticatorOffset = pos;
        return fixed(in.authenticator, 8, v, len);
      case AT_AUTH_TYPE_FLAGS: return fixed(in.authTypeFlags, 2, v, len);
      case AT_ENCR_TYPE_FLAGS: return fixed(in.encrTypeFlags, 2, v, len);
      case AT_CONFIG_METHODS: return fixed(in.configMethods, 2, v, len);
      case AT_ASSOC_STATE: return fixed(in.assocState, 2, v, len);
      case AT_CONFIG_ERROR: return fixed(in.configError, 2, v, len);
      case AT_DEV_PASSWORD_ID: return fixed(in.devicePasswordId, 2, v, len);
      case AT_CONN_TYPE_FLAGS: return fixed(&in.connTypeFlags, 1, v, len);
      case AT_RF_BANDS: return fixed(&in.rfBands, 1, v, len);
      case AT_WPS_STATE: return fixed(&in.wpsState, 1, v, len);
      case AT_OS_VERSION: return fixed(in.osVersion, 4, v, len);
      case AT_MAC_ADDR: return fixed(in.mac, 6, v, len);
      case AT_MANUFACTURER: return upTo(in.manufacturer, 64, v, len);
      case AT_MODEL_NAME: return upTo(in.modelName, 32, v, len);
      case AT_MODEL_NUMBER: return upTo(in.modelNumber, 32, v, len);
      case AT_SERIAL_NUMBER: return upTo(in.serialNumber, 32, v, len);
      case AT_DEVICE_NAME: return upTo(in.deviceName, 32, v, len);
      case AT_PRIMARY_DEV_TYPE: return fixed(in.primaryDeviceType, 8, v, len);
      case AT_ENCR_SETTINGS: return encrypted(v, len);
      default: return true;  // unknown or unused attributes are skipped
    }
  }

  bool encrypted(const uint8_t* v, size_t len) {
    PeerInfo& in = st.info;
    if (rep.hasEncrypted) return false;  // one per message
    // IV plus whole blocks; anything shorter or ragged cannot be a ciphertext.
    if (len < 32 || (len - 16) % 16 != 0 || len - 16 > kMaxEncrypted) return false;
    rep.hasEncrypted = true;
    // The raw IV and ciphertext are stored even when they are not opened below.
    std::memcpy(in.iv, v, 16);
    std::memset(in.encrypted, 0, sizeof in.encrypted);
    std::memcpy(in.encrypted, v + 16, len - 16);
    in.encryptedLen = uint16_t(len - 16);
    if (expected < MT_M3 || expected > MT_M8) return true;
    // Cleared before the attempt, so a failure does not leave plaintext of an earlier message in
    // the record.
    std::memset(in.decrypted, 0, sizeof in.decrypted);
    trace("scAPinfo.EncryptedDataLen1 = %d\n", int(in.encryptedLen));
    if (!keys || !keys->valid) return true;  // cannot open: the engine refuses the message
    Bytes plain;
    OpenResult r = openSettings(*keys, v, len, plain);
    trace("scAPinfo.EncryptedDataLen2 = %d\n", int(plain.size()));
    if (r != OpenResult::Ok) {
      trace("Encrypted Settings refused (%s)\n", r == OpenResult::BadKwa ? "key wrap authenticator"
                                                 : r == OpenResult::BadPadding ? "padding" : "length");
      // Settings that cannot be opened do not make the message malformed; decryptedOk stays false,
      // and the caller has to check it.
      return true;
    }
    // Fits because decrypted is as large as encrypted, and the plaintext has lost at least one
    // padding byte and the 12-byte authenticator.
    std::memcpy(in.decrypted, plain.data(), plain.size());
    // Starts at zero for each message, which is enough because a second Encrypted Settings
    // attribute is refused.
    int credCounter = 0;
    // The handler's iv is the value of an inner attribute, not the initialisation vector.
    bool ok = walk(plain.data(), plain.size(), nullptr, [&](uint16_t t, const uint8_t* iv, size_t il, size_t) {
      return inner(t, iv, il, credCounter);
    });
    ZvxSecureZero(plain.data(), plain.size());
    // Authenticated content that is badly formed still makes the whole message malformed.
    if (!ok) return false;
    rep.decryptedOk = true;
    return true;
  }

  // wpsState keeps the value of an earlier message if this one carries none. Only when it is 2 are
  // the inner settings copied to st.ap as well as to the peer record.
  bool configured() const { return st.info.wpsState == 2; }

  bool inner(uint16_t type, const uint8_t* v, size_t len, int& credCounter) {
    PeerInfo& in = st.info;
    rep.innerSeen.push_back(type);
    switch (type) {
      // Enrollee and registrar nonces share a field; innerSeen tells which of the two types
      // arrived.
      case AT_E_SNONCE1: case AT_R_SNONCE1: return fixed(in.sNonce1, 16, v, len);
      case AT_E_SNONCE2: case AT_R_SNONCE2: return fixed(in.sNonce2, 16, v, len);
      case AT_KEY_WRAP_AUTH: return fixed(in.keyWrapAuth, 8, v, len);
      // Shares its field with the top-level MAC address, as the password ID below does, so the
      // inner value replaces the outer one.
      case AT_MAC_ADDR: return fixed(in.mac, 6, v, len);
      case AT_DEV_PASSWORD_ID: return fixed(in.devicePasswordId, 2, v, len);
      case AT_NEW_PASSWORD: return upTo(in.newPassword, 64, v, len);
      case AT_SSID:
        if (!upTo(in.ssid, 32, v, len)) return false;
        in.ssidLen = uint8_t(len);
        trace("scAPinfo.SimpleConfigState = %02X ", in.wpsState);
        if (configured()) {
          std::memset(st.ap.ssid, 0, 32);
          // upTo has already refused lengths above 32, so this copy stays within the field.
          std::memcpy(st.ap.ssid, v, len);
          st.ap.ssidLen = uint32_t(len);
          rep.apAdopted = true;
          trace("AP is configured\n");
          trace("AP's SSID = %.*s, size=%d\n", int(len), reinterpret_cast<const char*>(v), int(len));
        }
        return true;
      case AT_AUTH_TYPE:
        if (!fixed(in.authType, 2, v, len)) return false;
        if (configured()) {
          // The value is big-endian and only its low byte is kept: 00 20 is stored as 0x20.
          st.ap.auth = v[1];
          rep.apAdopted = true;
          trace("AP is configured\n");
          trace("AP's NewAuthMode = %d\n", v[1]);
        }
        return true;
      case AT_ENCR_TYPE:
        if (!fixed(in.encrType, 2, v, len)) return false;
        if (configured()) {
          st.ap.encr = v[1];
          rep.apAdopted = true;
          trace("AP is configured\n");
          trace("AP's NewEncrypMode = %d\n", v[1]);
        }
        return true;
      case AT_NETWORK_KEY:
        if (!upTo(in.networkKey, 64, v, len)) return false;
        if (configured()) {
          std::memset(st.ap.key, 0, 64);
          std::memcpy(st.ap.key, v, len);
          st.ap.keyLen = uint32_t(len);
          rep.apAdopted = true;
          trace("AP is configured\n");
        }
        return true;
      case AT_CREDENTIAL:
        trace("Credential Len = %d\n", int(len));
        return credential(v, len, credCounter);
      default: return true;
    }
  }

  // One Credential attribute fills one slot of the block; slots are never
  // shared, and credentials beyond the block's eleven are dropped.
  bool credential(const uint8_t* v, size_t len, int& counter) {
    // Collected aside, so a malformed credential never reaches the block or clears the set already
    // there.
    ZVX_CREDENTIAL scratch{};
    bool sawSsid = false;
    bool ok = walk(v, len, nullptr, [&](uint16_t t, const uint8_t* cv, size_t cl, size_t) {
      switch (t) {
        // Goes to the peer record rather than the slot, so with several credentials the last index
        // read remains.
        case AT_NETWORK_INDEX: return fixed(&st.info.networkIndex, 1, cv, cl);
        case AT_SSID:
          // Two network names would make the credential ambiguous, so the second one refuses it.
          if (sawSsid) return false;
          sawSsid = true;
          return upTo(scratch.ssid, 32, cv, cl);
        case AT_AUTH_TYPE: return fixed(scratch.authType, 2, cv, cl);
        case AT_ENCR_TYPE: return fixed(scratch.encrType, 2, cv, cl);
        case AT_NETWORK_KEY_INDEX: return fixed(&scratch.keyIndex, 1, cv, cl);
        case AT_NETWORK_KEY:
          if (cl > 64) return false;
          if (scratch.keyCount == 0) {  // later keys of one credential are dropped
            scratch.keyCount = 1;
            scratch.keyLen = uint8_t(cl);
            std::memcpy(scratch.key, cv, cl);
          }
          return true;
        case AT_MAC_ADDR: return fixed(scratch.mac, 6, cv, cl);
        default: return true;
      }
    });
    if (!ok) return false;
    // Happens only once a first credential has parsed well; a message without credentials keeps
    // the existing set.
    if (counter == 0) std::memset(&st.creds, 0, sizeof st.creds);  // a new set replaces the old one
    // With eleven slots, the twelfth credential finds counter at 11 and is skipped, yet the
    // message still counts as well formed.
    if (size_t(counter) < kMaxCredentials) {
      st.creds.cred[counter] = scratch;
      ++counter;
      st.creds.count = uint32_t(counter);
      rep.credentialsWritten = true;
    }
    ZvxSecureZero(&scratch, sizeof scratch);
    return true;
  }
};

}  // namespace

ParseReport WscParseMessage(uint8_t expected, const uint8_t* attrs, size_t len, const SessionKeys* keys,
                            ParseState& state) {
  ParseReport rep;
  Walker w{expected, keys, state, rep};
  uint32_t walked = 0;
  bool ok = Walker::walk(attrs, len, &walked, [&](uint16_t t, const uint8_t* v, size_t l, size_t pos) {
    return w.top(t, v, l, pos);
  });
  // After a malformed message this covers only the attributes accepted before the failure.
  rep.parsedLength = uint32_t(kHeaderLen) + walked;
  if (!ok) {
    rep.result = ParseResult::Malformed;
    return rep;
  }
  // A missing type counts as a mismatch. The attributes have been stored by then, since the type
  // is judged only after the walk.
  rep.result = rep.hasMsgType && rep.msgType == expected ? ParseResult::Match : ParseResult::Mismatch;
  return rep;
}

bool wscFrameAttributes(const uint8_t* frame, size_t len, const uint8_t** attrs, size_t* attrsLen, uint8_t* opCode) {
  // The fixed offsets up to frame[17] are read below, so the full header must be present first.
  if (!frame || len < kHeaderLen) return false;
  if (frame[1] != 0) return false;  // EAPOL type must be EAP-Packet
  size_t eapLen = get16(frame + 6);
  // The EAP length leaves out the 4-byte EAPOL header, so its minimum is 14, which means no
  // attributes. A length of 100 needs a frame of at least 104 bytes and gives 86 bytes of
  // attributes.
  if (eapLen < kHeaderLen - 4 || eapLen + 4 > len) return false;
  // The EAPOL and EAP lengths must agree, as the attribute span is computed from the EAP one
  // alone.
  if (get16(frame + 2) != eapLen) return false;
  // 254 is the expanded EAP type, which is followed by a vendor ID and a vendor type.
  if (frame[8] != 254) return false;
  if (frame[9] != 0x00 || frame[10] != 0x37 || frame[11] != 0x2A || get32(frame + 12) != 1) return false;
  // Fragmented messages (More Fragments / Length Field) are not reassembled.
  if (frame[17] & 0x03) return false;
  *attrs = frame + kHeaderLen;
  *attrsLen = eapLen + 4 - kHeaderLen;
  // Optional for the caller, unlike the two span outputs. The span points into the frame, so the
  // frame must outlive its use; on failure no output is written.
  if (opCode) *opCode = frame[16];
  return true;
}

}  // namespace zv::wsc

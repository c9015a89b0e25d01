/*
 * Runs the Wi-Fi Simple Config handshake as enrollee, in-band registrar or UPnP registrar. A
 * received frame enters through messageHandle(), regMessageHandle() or upnpEvent(), is parsed into
 * a scratch ParseState, and reaches peer_ only after its checks pass; a builder then makes the
 * answer. The state shared by these steps is nextRx_, the message awaited, the key sets keysE_ and
 * keysR_, and lastSent_, which ties each message to the Authenticator of the next. Locked guards
 * an engine step and holds its reports back until the lock is released. init() or upnpInit() has
 * to come before a run, and deinit() stops the watchdogs and wipes the secrets.
 */
#include "session.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tlv.h"
#include "trace.h"
#include "zvx/encrypt.h"

namespace zv::wsc {

namespace {

// Sent without the terminator, since buildIdentity() measures the text with strlen().
const char kEnrolleeIdentity[] = "WFA-SimpleConfig-Enrollee-1-0";
const char kRegistrarIdentity[] = "WFA-SimpleConfig-Registrar-1-0";
// Category 01 00, the OUI 00 50 F2 followed by 01, sub-category 01 00.
const uint8_t kPrimaryDeviceType[8] = {0x01, 0x00, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00};
// Major version 1 in the high four bits, minor version 0 in the low four.
constexpr uint8_t kVersion = 0x10;

// By value: the records are packed, so their fields cannot bind to references.
uint32_t clampU32(uint32_t v, uint32_t max) { return v < max ? v : max; }

// E-Hash1/2 or R-Hash1/2: each half of the device password proven with its secret nonce.
void passwordProofs(const SessionKeys& k, const uint8_t* pw, size_t pwLen, const uint8_t s1[16],
                    const uint8_t s2[16], const uint8_t pke[192], const uint8_t pkr[192], uint8_t h1[32],
                    uint8_t h2[32]) {
  // One key for each half of the password, which lets the two halves be proven in separate
  // messages.
  uint8_t psk1[16], psk2[16];
  devicePasswordPsks(k.authKey, pw, pwLen, psk1, psk2);
  // The enrollee's public key goes in before the registrar's, whichever side is calling. Both ends
  // must hash the same order or the proofs will not match.
  proofHash(k.authKey, s1, psk1, pke, pkr, h1);
  proofHash(k.authKey, s2, psk2, pke, pkr, h2);
  // These keys derive from the password, so they are cleared before the stack frame is given up.
  ZvxSecureZero(psk1, 16);
  ZvxSecureZero(psk2, 16);
}

// Encrypted Settings that reveal one secret nonce.
Bytes sealedNonce(const SessionKeys& k, uint16_t type, const uint8_t nonce[16]) {
  // An empty result means that sealing failed; the builders test for it and return an empty frame
  // in turn.
  Bytes inner;
  TlvWriter(inner).bytes(type, nonce, 16);
  Bytes es = sealSettings(k, inner);
  // The plaintext nonce would otherwise stay behind in freed heap memory.
  ZvxSecureZero(inner.data(), inner.size());
  return es;
}

// Serves as the "not set yet" test for the MAC address, the registrar nonce and the stored
// enrollee UUID. An empty range counts as zero.
bool isZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

}  // namespace

Session::Session(Clock& clock, Notifier& notifier, DhSource& dh, ThreadStarter& threads)
    : clock_(clock), notifier_(notifier), dh_(dh), dogs_(clock, notifier, current_, result_, threads) {
  // init() repeats this once it has copied the caller's MAC address, so the UUID can change there.
  makeUuid();
}

Session::~Session() {
  // The watchdogs were handed the notifier and the status fields, so they are stopped before
  // anything else is torn down.
  dogs_.stop();
  wipeSecrets();
}

// Zeroing the key sets also clears their valid flags, so the builders for M4 to M8 return nothing
// until new keys are derived. pin_ is left alone, which lets init() load the PIN before it calls
// this.
void Session::wipeSecrets() {
  ZvxSecureZero(&kpE_, sizeof kpE_);
  ZvxSecureZero(&kpR_, sizeof kpR_);
  ZvxSecureZero(&keysE_, sizeof keysE_);
  ZvxSecureZero(&keysR_, sizeof keysR_);
  ZvxSecureZero(es1_, 16);
  ZvxSecureZero(es2_, 16);
  ZvxSecureZero(rs1_, 16);
  ZvxSecureZero(rs2_, 16);
  ZvxSecureZero(peer_.decrypted, sizeof peer_.decrypted);
  ZvxSecureZero(peer_.sNonce1, 16);
  ZvxSecureZero(peer_.sNonce2, 16);
  // Makes buildM2() create a new key pair instead of using the zeroed one.
  kpRValid_ = false;
}

// The device UUID is derived from the device's own MAC address (a name-based
// UUID), so each device has its own and keeps it across runs; without a MAC
// a random UUID serves for the life of the session object.
void Session::makeUuid() {
  uint8_t h[32];
  if (!isZero(ownMac_, 6)) {
    // A 24-byte label followed by the 6-byte MAC address. The label keeps this hash apart from
    // other hashes of the same address, and its terminator is not copied.
    uint8_t in[6 + 24];
    std::memcpy(in, "zvx wsc device uuid v1..", 24);
    std::memcpy(in + 24, ownMac_, 6);
    Zvx_SHA256(in, sizeof in, h);
    uuidFromMac_ = true;
  } else {
    // Only 16 of the 32 bytes are filled, which is all that is copied below. If the random source
    // fails, the UUID is zero apart from its version and variant bits.
    if (!randomBytes(h, 16)) std::memset(h, 0, 16);
    uuidFromMac_ = false;
  }
  std::memcpy(uuid_, h, 16);
  // The high four bits hold the UUID version: 8 for the MAC-based form, 4 for the random one. A
  // byte of 0x3C becomes 0x8C or 0x4C.
  uuid_[6] = uint8_t((uuid_[6] & 0x0F) | (uuidFromMac_ ? 0x80 : 0x40));
  // The top two bits become binary 10, the standard UUID variant, so 0xFF turns into 0xBF.
  uuid_[8] = uint8_t((uuid_[8] & 0x3F) | 0x80);
}

// The session lock, held across an engine step. The notify window may live
// on another thread and call back into the library while it handles a
// report (a PIN entered for an announced enrollee, say), so nothing is sent
// to it under the lock: what the step queued goes out, in order, once the
// outermost holder has let go.
class Session::Locked {
 public:
  explicit Locked(Session& s) : s_(s) {
    s_.mu_.lock();
    // Changed only while mu_ is held, so the counter needs no protection of its own.
    ++s_.lockDepth_;
  }
  ~Locked() {
    std::vector<std::function<void()>> out;
    // The queue is taken while the lock is still held. A report that calls back into the library
    // then queues its own reports in an empty outbox_ and cannot disturb the loop below.
    if (--s_.lockDepth_ == 0) out.swap(s_.outbox_);
    s_.mu_.unlock();
    // This runs before the engine call returns, so the reports go out before the caller has the
    // frame in hand.
    for (auto& fn : out) fn();
  }
  // A copy would unlock the mutex a second time and upset the depth count.
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Session& s_;
};

// current_ changes at once, under the lock, while the notification waits in the queue. Code in the
// same step therefore sees the new status before the window does.
void Session::report(uint32_t code) {
  current_ = code;
  later([this, code] {
    // The notifier takes a pointer, so each call gets a local variable to point at.
    uint32_t copy = code;
    notifier_.reportStatus(&copy);
  });
}

// The run ends once its last report is out, so that the protocol watchdog's
// verdict follows it; the pause lets that verdict arrive before the caller
// goes on.
void Session::endRunAfterReports() {
  // Being queued like a report also means that the 100 ms sleep is spent with the lock released.
  later([this] {
    dogs_.endRun();
    clock_.sleepMs(100);
  });
}

// A frame reaches the caller only when its buffer is larger than the frame.
static bool fits(const Bytes& frame, const uint8_t* out, const uint32_t* outLen) {
  // *outLen is the buffer's capacity on entry. The comparison is strict: a 38-byte frame needs a
  // capacity of at least 39.
  return out && outLen && *outLen > frame.size();
}

// *outLen becomes the frame length only when the frame was copied. An empty frame is how a builder
// signals failure, and it turns into kNothing.
uint32_t Session::deliver(const Bytes& frame, uint8_t* out, uint32_t* outLen) {
  if (frame.empty()) return kNothing;
  if (fits(frame, out, outLen)) {
    std::memcpy(out, frame.data(), frame.size());
    *outLen = uint32_t(frame.size());
  }
  return kSend;
}

// The 4-byte EAPOL-Start is written whenever it fits.
static uint32_t writeEapolStart(uint8_t* out, uint32_t* outLen) {
  // EAPOL version 1, packet type 1 (Start) and a zero body length. Unlike fits(), the test below
  // accepts a buffer of exactly four bytes.
  static const uint8_t kEapolStart[4] = {1, 1, 0, 0};
  if (out && outLen && *outLen >= sizeof kEapolStart) {
    std::memcpy(out, kEapolStart, sizeof kEapolStart);
    *outLen = sizeof kEapolStart;
  }
  return kSend;
}

// The answer to an accepted message goes out and opens the window for the
// peer's next one.
uint32_t Session::sendAnswer(const Bytes& frame, uint8_t next, uint32_t after, uint8_t* out, uint32_t* outLen) {
  // The callers have already called dogs_.answered() for the message they accepted, so what is
  // reset and armed here covers the wait for the next one. `next` becomes nextRx_ and `after` is
  // the status reported once the answer is built.
  uint32_t res = deliver(frame, out, outLen);
  nextRx_ = next;
  dogs_.resetMessage();
  dogs_.arm();
  report(after);
  return res;
}

// A snapshot, because ap_ may be replaced by a later run while getProfile() should still describe
// what M8 carried.
void Session::rememberSentSettings() {
  sent_ = ap_;
  sentValid_ = true;
}

// Appends the Authenticator over the message being answered and this one so
// far, and frames the message.
Bytes Session::authenticatedFrame(uint8_t id, const SessionKeys& k, const uint8_t* prev, size_t prevLen, Bytes& a) {
  // The Authenticator covers the previous message's attributes, without the frame header, followed
  // by everything in `a` so far. It has to be appended last: checkAuthenticator() refuses a
  // message with anything after it.
  uint8_t auth[8];
  authenticator(k.authKey, prev, prevLen, a.data(), a.size(), auth);
  TlvWriter(a).bytes(AT_AUTHENTICATOR, auth, 8);
  return wscFrame(id, OP_MSG, a);
}

Bytes Session::wscFrame(uint8_t id, uint8_t op, const Bytes& attrs) {
  // The EAP length counts 14 bytes besides the attributes: EAP header 4, type 1, vendor id 3,
  // vendor type 4, op-code 1, flags 1. With 100 bytes of attributes n is 114 and the frame, with
  // its EAPOL header, 118.
  const size_t n = 14 + attrs.size();
  Bytes f(4 + n);
  f[0] = 1;
  f[1] = 0;
  put16(&f[2], uint16_t(n));
  // EAP code 2, a Response. Both engines answer requests, so the registrar sends this code as
  // well.
  f[4] = 2;
  f[5] = id;
  put16(&f[6], uint16_t(n));
  // The expanded EAP type, followed by the Wi-Fi Alliance vendor id and vendor type 1 for Simple
  // Config.
  f[8] = 254;
  f[9] = 0x00; f[10] = 0x37; f[11] = 0x2A;
  put32(&f[12], 1);
  f[16] = op;
  // No flags: the message goes out in one piece, with no length field before the attributes.
  f[17] = 0;
  std::copy(attrs.begin(), attrs.end(), f.begin() + 18);
  // The peer's next Authenticator covers these attributes, so each call replaces the base for that
  // check. Building a message that is not sent would make the check fail.
  lastSent_ = attrs;
  return f;
}

// ---------------------------------------------------------------- lifecycle

void Session::init(uint32_t role, const uint8_t* ownMac, const uint8_t* peerMac, const uint8_t* pin,
                   uint32_t pinLen, const ZVX_NEW_AP_CONFIG* apConfig, const std::function<void()>& pump) {
  // Watchdogs of an earlier Init end without a report.
  dogs_.stop(pump);
  Locked g(*this);
  role_ = role;
  // With another role value the MAC addresses, credentials and AP settings stay as they were.
  if (role == WSC_ROLE_ENROLLEE || role == WSC_ROLE_REGISTRAR) {
    std::memset(&creds_, 0, sizeof creds_);
    if (ownMac) std::memcpy(ownMac_, ownMac, 6);
    if (peerMac) std::memcpy(peerMac_, peerMac, 6);
    if (role == WSC_ROLE_REGISTRAR) {
      std::memset(&ap_, 0, sizeof ap_);
      if (apConfig) std::memcpy(&ap_, apConfig, sizeof ap_);
      // Limits the length to its field, so a keyLen of 200 becomes 64. getProfile() copies keyLen
      // bytes without a check of its own.
      ap_.ssidLen = clampU32(ap_.ssidLen, 32);
      ap_.keyLen = clampU32(ap_.keyLen, 64);
    }
  }
  // Nothing of an earlier PIN may survive behind a shorter one.
  std::memset(pin_, 0, sizeof pin_);
  // A null PIN counts as length zero, and longer ones are cut to the 32 bytes of the buffer.
  pinLen_ = pin ? clampU32(pinLen, 32) : 0;
  if (pinLen_) std::memcpy(pin_, pin, pinLen_);
  nextRx_ = 0;
  m2dAcked_ = false;
  sentValid_ = false;
  std::memset(&peer_, 0, sizeof peer_);
  std::memset(n1_, 0, 16);
  std::memset(n2_, 0, 16);
  // Drops the key sets of an earlier run along with their valid flags, so buildM3() has to derive
  // new keys.
  wipeSecrets();
  // Has to follow the MAC copy above, because the UUID is derived from ownMac_.
  makeUuid();
  current_ = 0;
  result_ = 0;
  // Started last, when the state they watch has been reset.
  dogs_.start(true, true);
}

// The open run and the pending message are closed before the watchdogs are stopped, and the
// secrets are wiped after that.
void Session::deinit(const std::function<void()>& pump) {
  trace("[Enrolkit] De-initialize Enrolkit items.\n");
  result_ = 0;
  current_ = 0;
  dogs_.endRun();
  dogs_.answered();
  dogs_.stop(pump);
  Locked g(*this);
  wipeSecrets();
  // wipeSecrets() does not cover the PIN, so it is cleared here.
  ZvxSecureZero(pin_, sizeof pin_);
  pinLen_ = 0;
}

// ------------------------------------------------------------ records

void Session::getProfile(ZVX_MULTIPLE_CREDENTIALS* out) {
  if (!out) return;
  // A registrar learns no credentials, so its profile is built from the snapshot taken when M8 was
  // handed over, and is all zero before that. Other roles return creds_, which the enrollee fills
  // from the accepted message.
  if (role_ == WSC_ROLE_REGISTRAR) {
    std::memset(&creds_, 0, sizeof creds_);
    if (sentValid_) {
      creds_.count = 1;
      ZVX_CREDENTIAL& c = creds_.cred[0];
      std::memcpy(c.ssid, sent_.ssid, 32);
      // The two-byte field is big-endian, so the single-byte value belongs in the second byte.
      c.authType[1] = sent_.auth;
      c.encrType[1] = sent_.encr;
      c.keyCount = 1;
      c.keyIndex = 0;
      c.keyLen = uint8_t(sent_.keyLen);
      std::memcpy(c.key, sent_.key, sent_.keyLen);
    }
  }
  std::memcpy(out, &creds_, sizeof creds_);
}

void Session::getDeviceInfo(ZVXL_WPS_DEVICE_INFO* out) {
  if (!out) return;
  // An enrollee gets its own record back. A registrar gets the texts its peer sent, together with
  // the local band and reserved bytes.
  if (role_ == WSC_ROLE_ENROLLEE) {
    std::memcpy(out, &dev_, sizeof dev_);
    return;
  }
  std::memcpy(out->manufacturer, peer_.manufacturer, 64);
  std::memcpy(out->modelName, peer_.modelName, 32);
  std::memcpy(out->modelNumber, peer_.modelNumber, 32);
  std::memcpy(out->serialNumber, peer_.serialNumber, 32);
  std::memcpy(out->deviceName, peer_.deviceName, 32);
  out->rfBand = dev_.rfBand;
  std::memcpy(out->reserved, dev_.reserved, 6);
}

// Needs 219 readable bytes; null leaves the record unchanged. init() does not touch dev_, so the
// description carries over from run to run.
void Session::setDeviceInfo(const uint8_t* info219) {
  if (info219) std::memcpy(&dev_, info219, sizeof dev_);
}

// ------------------------------------------------------------ builders

Bytes Session::buildIdentity(uint8_t id, bool registrar) {
  const char* text = registrar ? kRegistrarIdentity : kEnrolleeIdentity;
  const size_t tl = std::strlen(text);
  // EAP header 4 and type 1, plus the text. The enrollee identity has 29 characters, which gives n
  // = 34 and a 38-byte frame. lastSent_ is not updated, since identities take no part in the
  // Authenticator chain.
  const size_t n = 5 + tl;
  Bytes f(4 + n);
  f[0] = 1; f[1] = 0;
  put16(&f[2], uint16_t(n));
  f[4] = 2; f[5] = id;
  put16(&f[6], uint16_t(n));
  f[8] = 1;
  std::memcpy(&f[9], text, tl);
  return f;
}

// The registrar's settings flags and identity, alike in M2 and M2D: the
// texts at their full field size.
void Session::putRegistrarDescription(Bytes& a, uint16_t configMethods) {
  // putIdentityStrings() appends to the same buffer through its own writer, so the attributes come
  // out in call order.
  TlvWriter w(a);
  w.u16(AT_AUTH_TYPE_FLAGS, ap_.auth);
  w.u16(AT_ENCR_TYPE_FLAGS, ap_.encr);
  w.u8(AT_CONN_TYPE_FLAGS, 0x01);
  w.u16(AT_CONFIG_METHODS, configMethods);
  putIdentityStrings(a, true);
  w.bytes(AT_PRIMARY_DEV_TYPE, kPrimaryDeviceType, 8);
  w.bytes(AT_DEVICE_NAME, dev_.deviceName, 32);
  w.u8(AT_RF_BANDS, dev_.rfBand);
  w.u16(AT_ASSOC_STATE, 0);
  w.u16(AT_CONFIG_ERROR, 0);
}

// Texts of the device identity; each length is bounded by its field.
void Session::putIdentityStrings(Bytes& a, bool fullSize) {
  TlvWriter w(a);
  auto put = [&](uint16_t type, const uint8_t* text, uint32_t len, size_t field) {
    // Only the low byte of the length counts and the field size caps it. For a 32-byte field,
    // 0x110 gives 16 and 200 gives 32.
    size_t n = fullSize ? field : std::min<size_t>(len & 0xFF, field);
    w.bytes(type, text, n);
  };
  put(AT_MANUFACTURER, dev_.manufacturer, dev_.manufacturerLen, 64);
  put(AT_MODEL_NAME, dev_.modelName, dev_.modelNameLen, 32);
  put(AT_MODEL_NUMBER, dev_.modelNumber, dev_.modelNumberLen, 32);
  put(AT_SERIAL_NUMBER, dev_.serialNumber, dev_.serialNumberLen, 32);
}

Bytes Session::buildM1(uint8_t id) {
  // Each M1 gets a new key pair and nonce, which makes an answer to an earlier M1 useless. If
  // either fails, the empty result stops the caller from moving on.
  if (!dh_.makeKeyPair(kpE_) || !randomBytes(n1_, 16)) return {};
  // Keys from an earlier exchange no longer fit the new key pair, so buildM3() must not find them
  // valid.
  keysE_ = SessionKeys{};
  Bytes a;
  TlvWriter w(a);
  w.u8(AT_VERSION, kVersion);
  w.u8(AT_MSG_TYPE, MT_M1);
  w.bytes(AT_UUID_E, uuid_, 16);
  w.bytes(AT_MAC_ADDR, ownMac_, 6);
  w.bytes(AT_ENROLLEE_NONCE, n1_, 16);
  w.bytes(AT_PUBLIC_KEY, kpE_.pub, 192);
  w.u16(AT_AUTH_TYPE_FLAGS, 0x0002);
  w.u16(AT_ENCR_TYPE_FLAGS, 0x0004);
  w.u8(AT_CONN_TYPE_FLAGS, 0x01);
  w.u16(AT_CONFIG_METHODS, role_ == WSC_ROLE_UPNP_REGISTRAR ? 0x0002 : 0x0008);
  w.u8(AT_WPS_STATE, 0x01);
  putIdentityStrings(a, false);
  w.bytes(AT_PRIMARY_DEV_TYPE, kPrimaryDeviceType, 8);
  w.bytes(AT_DEVICE_NAME, dev_.deviceName, std::min<size_t>(dev_.deviceNameLen & 0xFF, 32));
  w.u8(AT_RF_BANDS, dev_.rfBand);
  w.u16(AT_ASSOC_STATE, 0);
  // 0x0004 announces push-button and 0x0000 a PIN. A run counts as push-button when the PIN has at
  // least eight characters and the first eight are all '0'.
  w.u16(AT_DEV_PASSWORD_ID, pinLen_ >= 8 && std::memcmp(pin_, "00000000", 8) == 0 ? 0x0004 : 0x0000);
  w.u16(AT_CONFIG_ERROR, 0);
  w.u32(AT_OS_VERSION, 0x80050001u);
  return wscFrame(id, OP_MSG, a);
}

Bytes Session::buildM3(uint8_t id, const uint8_t* prev, size_t prevLen) {
  // enrolleeWscMsg() has already stored keys it checked against M2. They are derived here only
  // when the caller builds M3 directly through buildPacket().
  if (!keysE_.valid &&
      !deriveKeys(kpE_.priv, peer_.publicKey, n1_, ownMac_, peer_.registrarNonce, keysE_, dh_))
    return {};
  // Both nonces are chosen now and bound by the hashes below. M5 reveals the first and M7 the
  // second, so they must stay unchanged until then.
  if (!randomBytes(es1_, 16) || !randomBytes(es2_, 16)) return {};
  uint8_t h1[32], h2[32];
  passwordProofs(keysE_, pin_, pinLen_, es1_, es2_, kpE_.pub, peer_.publicKey, h1, h2);
  Bytes a;
  TlvWriter w(a);
  w.u8(AT_VERSION, kVersion);
  w.u8(AT_MSG_TYPE, MT_M3);
  w.bytes(AT_REGISTRAR_NONCE, peer_.registrarNonce, 16);
  w.bytes(AT_E_HASH1, h1, 32);
  w.bytes(AT_E_HASH2, h2, 32);
  return authenticatedFrame(id, keysE_, prev, prevLen, a);
}

Bytes Session::buildM5or7(uint8_t id, bool m7, const uint8_t* prev, size_t prevLen) {
  // M5 discloses es1_ and M7 discloses es2_. In the engine each step comes only after the
  // registrar has proven the matching half of the password.
  if (!keysE_.valid) return {};
  Bytes es = sealedNonce(keysE_, m7 ? AT_E_SNONCE2 : AT_E_SNONCE1, m7 ? es2_ : es1_);
  if (es.empty()) return {};
  Bytes a;
  TlvWriter w(a);
  w.u8(AT_VERSION, kVersion);
  w.u8(AT_MSG_TYPE, m7 ? MT_M7 : MT_M5);
  w.bytes(AT_REGISTRAR_NONCE, peer_.registrarNonce, 16);
  w.bytes(AT_ENCR_SETTINGS, es.data(), es.size());
  return authenticatedFrame(id, keysE_, prev, prevLen, a);
}

// The caller passes both nonces because each role keeps them elsewhere: the enrollee has n1_ and
// peer_.registrarNonce, the registrar peer_.enrolleeNonce and n2_. Neither message carries an
// Authenticator.
Bytes Session::buildDoneOrAck(uint8_t id, bool done, const uint8_t* en, const uint8_t* rn) {
  Bytes a;
  TlvWriter w(a);
  w.u8(AT_VERSION, kVersion);
  w.u8(AT_MSG_TYPE, done ? MT_DONE : MT_ACK);
  w.bytes(AT_ENROLLEE_NONCE, en, 16);
  w.bytes(AT_REGISTRAR_NONCE, rn, 16);
  return wscFrame(id, done ? OP_DONE : OP_ACK, a);
}

// The in-band registrar's key pair is made with its identity response.
Bytes Session::buildRegistrarIdentity(uint8_t id) {
  Bytes f = buildIdentity(id, true);
  // A failure is not final: buildM2() tries again when the flag is false.
  kpRValid_ = dh_.makeKeyPair(kpR_);
  return f;
}

Bytes Session::buildM2(uint8_t id, const uint8_t* prev, size_t prevLen) {
  // A UPnP run has no identity response to prepare the pair, so it makes a new one for each M2.
  // In-band, the pair from the identity step is used.
  if (role_ == WSC_ROLE_UPNP_REGISTRAR || !kpRValid_) {
    if (!dh_.makeKeyPair(kpR_)) return {};
    kpRValid_ = true;
  }
  if (!randomBytes(n2_, 16)) return {};
  // The order is enrollee nonce, enrollee MAC, registrar nonce, the same as on the enrollee side.
  // Both ends must agree on it to reach the same keys.
  if (!deriveKeys(kpR_.priv, peer_.publicKey, peer_.enrolleeNonce, peer_.mac, n2_, keysR_, dh_)) return {};
  Bytes a;
  TlvWriter w(a);
  w.u8(AT_VERSION, kVersion);
  w.u8(AT_MSG_TYPE, MT_M2);
  w.bytes(AT_ENROLLEE_NONCE, peer_.enrolleeNonce, 16);
  w.bytes(AT_REGISTRAR_NONCE, n2_, 16);
  w.bytes(AT_UUID_R, uuid_, 16);
  w.bytes(AT_PUBLIC_KEY, kpR_.pub, 192);
  putRegistrarDescription(a, 0x0002);
  // Echo the enrollee's password method: an enrollee refuses an M2 that
  // switches a PIN run to push-button (and the reverse).
  const uint16_t m1Dpid = get16(peer_.devicePasswordId);
  // An id of 0x0000 or 0x0004 is returned as received; another value, 0x0001 for instance, is
  // answered with 0x0004.
  w.u16(AT_DEV_PASSWORD_ID, m1Dpid == 0x0004 || m1Dpid == 0x0000 ? m1Dpid : 0x0004);
  w.u32(AT_OS_VERSION, 0x80000000u);
  return authenticatedFrame(id, keysR_, prev, prevLen, a);
}

// Tells the enrollee that this registrar knows it but has no password for it yet. It has no public
// key and no Authenticator, because no keys are agreed at this point.
Bytes Session::buildM2D(uint8_t id) {
  Bytes a;
  TlvWriter w(a);
  w.u8(AT_VERSION, kVersion);
  w.u8(AT_MSG_TYPE, MT_M2D);
  w.bytes(AT_ENROLLEE_NONCE, peer_.enrolleeNonce, 16);
  w.bytes(AT_REGISTRAR_NONCE, n2_, 16);
  w.bytes(AT_UUID_R, uuid_, 16);
  putRegistrarDescription(a, 0x0001);
  w.u32(AT_OS_VERSION, 0x80000001u);
  return wscFrame(id, OP_MSG, a);
}

Bytes Session::buildM4(uint8_t id, const uint8_t* prev, size_t prevLen) {
  if (!keysR_.valid) return {};
  if (!randomBytes(rs1_, 16) || !randomBytes(rs2_, 16)) return {};
  uint8_t h1[32], h2[32];
  // The registrar proves exactly eight password bytes, and registrarAccept() checks the enrollee
  // over the same eight. pin_ is zero-filled, so a shorter PIN is padded with zeros.
  passwordProofs(keysR_, pin_, 8, rs1_, rs2_, peer_.publicKey, kpR_.pub, h1, h2);
  // M4 binds both nonces through the hashes but opens only the first; rs2_ waits for M6.
  Bytes es = sealedNonce(keysR_, AT_R_SNONCE1, rs1_);
  if (es.empty()) return {};
  Bytes a;
  TlvWriter w(a);
  w.u8(AT_VERSION, kVersion);
  w.u8(AT_MSG_TYPE, MT_M4);
  w.bytes(AT_ENROLLEE_NONCE, peer_.enrolleeNonce, 16);
  w.bytes(AT_R_HASH1, h1, 32);
  w.bytes(AT_R_HASH2, h2, 32);
  w.bytes(AT_ENCR_SETTINGS, es.data(), es.size());
  return authenticatedFrame(id, keysR_, prev, prevLen, a);
}

Bytes Session::buildM6(uint8_t id, const uint8_t* prev, size_t prevLen) {
  // Without keys from buildM2() there is nothing to seal with, so an out-of-order call yields an
  // empty frame.
  if (!keysR_.valid) return {};
  Bytes es = sealedNonce(keysR_, AT_R_SNONCE2, rs2_);
  if (es.empty()) return {};
  Bytes a;
  TlvWriter w(a);
  w.u8(AT_VERSION, kVersion);
  w.u8(AT_MSG_TYPE, MT_M6);
  w.bytes(AT_ENROLLEE_NONCE, peer_.enrolleeNonce, 16);
  w.bytes(AT_ENCR_SETTINGS, es.data(), es.size());
  return authenticatedFrame(id, keysR_, prev, prevLen, a);
}

Bytes Session::buildM8(uint8_t id, const uint8_t* prev, size_t prevLen, bool* settingsReady) {
  *settingsReady = false;
  // *settingsReady stays false on each early return, which keeps the callers from recording
  // settings that were not built.
  if (!keysR_.valid) return {};
  const uint32_t ssidLen = clampU32(ap_.ssidLen, 32);
  const uint32_t keyLen = clampU32(ap_.keyLen, 64);
  // Both hold the network key: sized up front, so that no reallocation
  // leaves a copy of it in freed memory.
  Bytes settings;
  settings.reserve(256);
  TlvWriter s(settings);
  // The UPnP registrar wraps the network in a Credential attribute, while the in-band registrar
  // sends the same data as separate attributes.
  if (role_ == WSC_ROLE_UPNP_REGISTRAR) {
    Bytes cred;
    // With a full SSID and key the credential takes 136 bytes, and 140 with its own attribute
    // header, so neither buffer outgrows its 256 bytes.
    cred.reserve(256);
    TlvWriter c(cred);
    c.u8(AT_NETWORK_INDEX, 0x01);
    c.bytes(AT_SSID, ap_.ssid, ssidLen);
    c.u16(AT_AUTH_TYPE, ap_.auth);
    c.u16(AT_ENCR_TYPE, ap_.encr);
    c.u8(AT_NETWORK_KEY_INDEX, 0x01);
    c.bytes(AT_NETWORK_KEY, ap_.key, keyLen);
    c.bytes(AT_MAC_ADDR, peer_.mac, 6);
    s.bytes(AT_CREDENTIAL, cred.data(), cred.size());
    ZvxSecureZero(cred.data(), cred.size());
  } else {
    s.bytes(AT_SSID, ap_.ssid, ssidLen);
    s.u16(AT_AUTH_TYPE, ap_.auth);
    s.u16(AT_ENCR_TYPE, ap_.encr);
    s.bytes(AT_NETWORK_KEY, ap_.key, keyLen);
    s.bytes(AT_MAC_ADDR, peer_.mac, 6);
  }
  Bytes es = sealSettings(keysR_, settings);
  // Wiped before the emptiness test, so the key is cleared when sealing fails too.
  ZvxSecureZero(settings.data(), settings.size());
  if (es.empty()) return {};
  Bytes a;
  TlvWriter w(a);
  w.u8(AT_VERSION, kVersion);
  w.u8(AT_MSG_TYPE, MT_M8);
  w.bytes(AT_ENROLLEE_NONCE, peer_.enrolleeNonce, 16);
  w.bytes(AT_ENCR_SETTINGS, es.data(), es.size());
  *settingsReady = true;
  return authenticatedFrame(id, keysR_, prev, prevLen, a);
}

// Bare attributes without an EAP header, since they travel in a UPnP action. The caller sets
// selected_ first: true announces this registrar to the access point and false withdraws it.
Bytes Session::selectedRegistrarBody() const {
  Bytes a;
  TlvWriter w(a);
  w.u8(AT_VERSION, kVersion);
  w.u8(AT_SELECTED_REGISTRAR, selected_ ? 1 : 0);
  w.u16(AT_DEV_PASSWORD_ID, pushButton_ == 1 ? 0x0004 : 0x0000);
  w.u16(AT_SEL_REG_CONFIG_METHODS, 0x0008);
  return a;
}

// The attributes of a received frame as the builders take them: the checked
// EAP-WSC span when the frame is one, else everything after the header.
static void inputAttrs(const uint8_t* in, uint32_t inLen, const uint8_t** a, size_t* n) {
  *a = nullptr;
  *n = 0;
  // A short or missing frame leaves an empty span. That suits the identity and M1 builders, which
  // refer to no earlier message.
  if (!in || inLen < kHeaderLen) return;
  uint8_t op;
  if (!wscFrameAttributes(in, inLen, a, n, &op)) {
    *a = in + kHeaderLen;
    *n = inLen - kHeaderLen;
  }
}

uint32_t Session::buildPacket(uint8_t op, uint8_t eapId, const uint8_t* in, uint32_t inLen, uint8_t* out,
                              uint32_t* outLen) {
  // Builds one message on request and checks nothing about the input. nextRx_, the reports and the
  // watchdogs are not touched, but the builders still replace nonces, keys and lastSent_. `op` is
  // this interface's own numbering, not the EAP-WSC op-code.
  Locked g(*this);
  const uint8_t* pa;
  size_t pn;
  inputAttrs(in, inLen, &pa, &pn);
  Bytes f;
  switch (op) {
    case 0: return writeEapolStart(out, outLen);
    case 2: f = buildIdentity(eapId, false); break;
    case 3: f = buildM1(eapId); break;
    case 6: f = buildM3(eapId, pa, pn); break;
    case 8: f = buildM5or7(eapId, false, pa, pn); break;
    case 10: f = buildM5or7(eapId, true, pa, pn); break;
    case 12: f = buildDoneOrAck(eapId, true, n1_, peer_.registrarNonce); break;
    case 14: f = buildDoneOrAck(eapId, false, n1_, peer_.registrarNonce); break;
    default: return kNothing;
  }
  return deliver(f, out, outLen);
}

uint32_t Session::regBuildPacket(uint8_t op, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) {
  Locked g(*this);
  // The EAP identifier is the sixth byte of the frame and an answer must repeat it; without a
  // usable input it is 0.
  const uint8_t id = in && inLen > 5 ? in[5] : 0;
  const uint8_t* pa;
  size_t pn;
  inputAttrs(in, inLen, &pa, &pn);
  Bytes f;
  switch (op) {
    case 0: return writeEapolStart(out, outLen);
    case 2: f = buildRegistrarIdentity(id); break;
    case 4: f = buildM2(id, pa, pn); break;
    case 5: f = buildM2D(id); break;
    case 7: f = buildM4(id, pa, pn); break;
    case 9: f = buildM6(id, pa, pn); break;
    case 11: {
      bool ready = false;
      f = buildM8(id, pa, pn, &ready);
      // Recorded only when the caller really receives M8, so that getProfile() does not show
      // settings that stayed inside the library.
      if (ready && fits(f, out, outLen)) rememberSentSettings();
      break;
    }
    case 14: f = buildDoneOrAck(id, false, peer_.enrolleeNonce, n2_); break;
    case 15: f = selectedRegistrarBody(); break;
    default: return kNothing;
  }
  return deliver(f, out, outLen);
}

// ------------------------------------------------------------ checks

bool Session::checkAuthenticator(const SessionKeys& k, const uint8_t* attrs, const ParseReport& r) const {
  // Invalid keys and a missing Authenticator both count as a failed check.
  if (!k.valid || r.authenticatorOffset == SIZE_MAX) return false;
  const size_t walked = r.parsedLength - kHeaderLen;
  // The attribute takes 12 bytes, a 4-byte header and an 8-byte value. If it starts at offset 200,
  // the walked length must be 212; otherwise some attributes would lie outside the protected part.
  if (r.authenticatorOffset + 12 != walked) return false;  // it must be the last attribute
  uint8_t expect[8];
  // The mirror of authenticatedFrame(): our last message, then the received attributes up to the
  // Authenticator.
  authenticator(k.authKey, lastSent_.data(), lastSent_.size(), attrs, r.authenticatorOffset, expect);
  // Skips the 4-byte attribute header. The comparison takes the same time wherever the first
  // difference lies.
  return constantTimeEqual(expect, attrs + r.authenticatorOffset + 4, 8);
}

// ------------------------------------------------------------ enrollee engine

uint32_t Session::messageHandle(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) {
  Locked g(*this);
  trace("***** data size = %d, SC_NextRxPacket = %d\n", int(inLen), int(nextRx_));
  // A call without input starts the exchange, or starts it over from whatever state it is in.
  if (inLen == 0 || !in) {
    if (nextRx_ != 0) trace("*** receive unexpected EAP-START packet \n");
    // Read before nextRx_ is cleared below, because only a first start opens a new run; a restart
    // stays within the current one.
    const bool fresh = nextRx_ == 0;
    dogs_.answered();
    uint32_t r = writeEapolStart(out, outLen);
    dogs_.resetMessage();
    dogs_.arm();
    nextRx_ = 0;
    if (fresh) dogs_.startRun();
    report(ZVX_WPS_STATUS_MSG_STARTPROTOCOL_START);
    return r;
  }
  // Eight bytes cover the EAPOL and EAP headers read below, and EAPOL type 0 marks an EAP packet.
  if (inLen < 8 || in[1] != 0) return kNothing;
  if (in[4] == 4) {  // EAP-Failure
    dogs_.answered();
    report(ZVX_WPS_STATUS_MSG_Fail_RECEIVED);
    // After Done, an EAP-Failure is the normal end of a Simple Config exchange. After an
    // acknowledged M2D it means only that the registrar was not ready, so a new EAPOL-Start is
    // sent instead.
    if (nextRx_ == 13) {
      if (m2dAcked_) {
        uint32_t r = writeEapolStart(out, outLen);
        nextRx_ = 0;
        report(ZVX_WPS_STATUS_MSG_STARTPROTOCOL_START);
        return r;
      }
      endRunAfterReports();
      return kFinished;
    }
    // In other states a failure drops the exchange, and the next call without input begins a fresh
    // run.
    nextRx_ = 0;
    return kNothing;
  }
  if (in[4] != 1 || inLen < 9) return kNothing;  // only requests are answered
  const uint8_t id = in[5];
  // An identity request is answered in any state, and nextRx_ stays as it was.
  if (in[8] == 1) {
    dogs_.answered();
    report(ZVX_WPS_STATUS_MSG_REQUEST_Identity);
    return sendAnswer(buildIdentity(id, false), nextRx_, ZVX_WPS_STATUS_MSG_RESPONSE_Identity, out, outLen);
  }
  if (in[8] != 254) return kNothing;
  const uint8_t* attrs;
  size_t len;
  uint8_t op;
  if (!wscFrameAttributes(in, inLen, &attrs, &len, &op)) return kNothing;
  if (op == OP_START) {
    // A repeated Start is ignored while M2 is awaited. Another M1 would replace the key pair and
    // nonce, and an M2 already under way would then be refused.
    if (nextRx_ == 4) return kNothing;
    Bytes f = buildM1(id);
    // Tested before dogs_.answered(), so a failed build leaves the watchdog's wait running.
    if (f.empty()) return kNothing;
    dogs_.answered();
    return sendAnswer(f, 4, ZVX_WPS_STATUS_MSG_M1_SENT, out, outLen);
  }
  if (op != OP_MSG) return kNothing;
  return enrolleeWscMsg(id, attrs, len, out, outLen);
}

uint32_t Session::enrolleeWscMsg(uint8_t id, const uint8_t* attrs, size_t len, uint8_t* out, uint32_t* outLen) {
  // Scratch copies of the session's records: the parser writes here, and a message that fails a
  // later check leaves peer_, creds_ and ap_ untouched.
  ParseState st{peer_, creds_, ap_};
  const SessionKeys* keys = &keysE_;
  auto parse = [&](uint8_t expected) {
    // Starts over from the committed records, because in state 4 the same message may be parsed
    // twice, first as M2 and then as M2D.
    st = ParseState{peer_, creds_, ap_};
    return WscParseMessage(expected, attrs, len, keys, st);
  };
  // The echoed nonce ties the message to our M1, so answers meant for another exchange are
  // dropped.
  auto nonceIsOurs = [&](const ParseReport& r) {
    return r.has(AT_ENROLLEE_NONCE) && constantTimeEqual(st.info.enrolleeNonce, n1_, 16);
  };
  auto m2d = [&]() -> uint32_t {
    ParseReport r = parse(MT_M2D);
    if (r.result != ParseResult::Match || !nonceIsOurs(r)) return kNothing;
    peer_ = st.info;
    dogs_.answered();
    report(ZVX_WPS_STATUS_MSG_M2D_RECEIVED);
    m2dAcked_ = true;
    uint32_t res = deliver(buildDoneOrAck(id, false, n1_, peer_.registrarNonce), out, outLen);
    // State 13 accepts further M2D messages as well as the EAP-Failure that leads to a restart.
    // Unlike sendAnswer(), this path resets the message watchdog without arming it.
    nextRx_ = 13;
    dogs_.resetMessage();
    report(ZVX_WPS_STATUS_MSG_ACK_SENT);
    return res;
  };

  // What each state waits for: 4 is M2 or M2D, 7 is M4, 9 is M6, 11 is M8, and 13 is the end of
  // the exchange or another M2D.
  switch (nextRx_) {
    case 4: {
      ParseReport r = parse(MT_M2);
      if (r.result == ParseResult::Mismatch && r.hasMsgType && r.msgType == MT_M2D) return m2d();
      if (r.result != ParseResult::Match || !nonceIsOurs(r) || !r.has(AT_REGISTRAR_NONCE) ||
          !r.has(AT_PUBLIC_KEY) || !r.has(AT_UUID_R))
        return kNothing;
      // Derived into a local variable, because the public key they rest on is unproven until the
      // Authenticator matches. keysE_ is replaced only after that.
      SessionKeys k;
      if (!deriveKeys(kpE_.priv, st.info.publicKey, n1_, ownMac_, st.info.registrarNonce, k, dh_)) return kNothing;
      if (!checkAuthenticator(k, attrs, r)) {
        trace("M2 authenticator mismatch\n");
        return kNothing;
      }
      // Has to come before buildM3(), which reads the registrar's nonce and public key from peer_.
      peer_ = st.info;
      keysE_ = k;
      ZvxSecureZero(&k, sizeof k);
      dogs_.answered();
      report(ZVX_WPS_STATUS_MSG_M2_RECEIVED);
      m2dAcked_ = false;
      // The length without the frame header, since M3's Authenticator covers only the attributes
      // of M2.
      Bytes f = buildM3(id, attrs, r.parsedLength - kHeaderLen);
      return sendAnswer(f, 7, ZVX_WPS_STATUS_MSG_M3_SENT, out, outLen);
    }
    case 13:
      return m2d();
    case 7:
    case 9:
    case 11: {
      const uint8_t expected = nextRx_ == 7 ? MT_M4 : nextRx_ == 9 ? MT_M6 : MT_M8;
      ParseReport r = parse(expected);
      // decryptedOk is required for all three messages, as each carries Encrypted Settings that
      // the steps below depend on.
      if (r.result != ParseResult::Match || !nonceIsOurs(r) || !r.decryptedOk) return kNothing;
      if (!checkAuthenticator(keysE_, attrs, r)) {
        trace("M%d authenticator mismatch\n", expected == MT_M4 ? 4 : expected == MT_M6 ? 6 : 8);
        return kNothing;
      }
      if (expected != MT_M8) {
        // The registrar proves each half of the device password in turn.
        const bool first = expected == MT_M4;
        // Both hashes arrive with M4. M6 brings only the second nonce.
        if (first && (!r.has(AT_R_HASH1) || !r.has(AT_R_HASH2))) return kNothing;
        if (!r.hasInner(first ? AT_R_SNONCE1 : AT_R_SNONCE2)) return kNothing;
        uint8_t psk1[16], psk2[16], h[32];
        devicePasswordPsks(keysE_.authKey, pin_, pinLen_, psk1, psk2);
        proofHash(keysE_.authKey, first ? st.info.sNonce1 : st.info.sNonce2, first ? psk1 : psk2, kpE_.pub,
                  peer_.publicKey, h);
        ZvxSecureZero(psk1, 16);
        ZvxSecureZero(psk2, 16);
        // For M6, st.info still holds the hash2 committed with M4, so the registrar is held to
        // what it promised before it saw our first nonce.
        if (!constantTimeEqual(h, first ? st.info.hash1 : st.info.hash2, 32)) {
          trace("R-Hash%d mismatch: the registrar does not know the device password\n", first ? 1 : 2);
          return kNothing;
        }
      }
      peer_ = st.info;
      // Other messages carry no credentials, and creds_ then keeps its contents.
      if (r.credentialsWritten) creds_ = st.creds;
      dogs_.answered();
      const size_t prevLen = r.parsedLength - kHeaderLen;
      if (expected == MT_M4) {
        report(ZVX_WPS_STATUS_MSG_M4_RECEIVED);
        return sendAnswer(buildM5or7(id, false, attrs, prevLen), 9, ZVX_WPS_STATUS_MSG_M5_SENT, out, outLen);
      }
      if (expected == MT_M6) {
        report(ZVX_WPS_STATUS_MSG_M6_RECEIVED);
        return sendAnswer(buildM5or7(id, true, attrs, prevLen), 11, ZVX_WPS_STATUS_MSG_M7_SENT, out, outLen);
      }
      report(ZVX_WPS_STATUS_MSG_M8_RECEIVED);
      return sendAnswer(buildDoneOrAck(id, true, n1_, peer_.registrarNonce), 13, ZVX_WPS_STATUS_MSG_Done_SENT, out,
                        outLen);
    }
    default:
      return kNothing;
  }
}

// ------------------------------------------------------------ registrar engine

uint32_t Session::regMessageHandle(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) {
  Locked g(*this);
  trace("***** data size = %d, SC_NextRxPacket = %d\n", int(inLen), int(nextRx_));
  if (inLen == 0 || !in) {
    // Unlike the enrollee, a registrar does not restart here: once an exchange is under way, empty
    // input is ignored. The run itself is opened later, when M1 is accepted.
    if (nextRx_ != 0) return kNothing;
    dogs_.answered();
    uint32_t r = writeEapolStart(out, outLen);
    dogs_.resetMessage();
    dogs_.arm();
    report(ZVX_WPS_STATUS_MSG_STARTPROTOCOL_START);
    return r;
  }
  if (inLen < 8 || in[1] != 0) return kNothing;
  if (in[4] == 4) {
    // A failure counts only after Done has been acknowledged, where it is the expected close.
    if (nextRx_ != 13) return kNothing;
    dogs_.answered();
    report(ZVX_WPS_STATUS_MSG_Fail_RECEIVED);
    endRunAfterReports();
    return kFinished;
  }
  if (in[4] != 1 || inLen < 9) return kNothing;
  const uint8_t id = in[5];
  if (in[8] == 1) {
    dogs_.answered();
    report(ZVX_WPS_STATUS_MSG_REQUEST_Identity);
    // Returns to waiting for M1 and makes a new registrar key pair, so an identity request starts
    // the exchange afresh.
    return sendAnswer(buildRegistrarIdentity(id), 3, ZVX_WPS_STATUS_MSG_RESPONSE_Identity, out, outLen);
  }
  if (in[8] != 254) return kNothing;
  const uint8_t* attrs;
  size_t len;
  uint8_t op;
  if (!wscFrameAttributes(in, inLen, &attrs, &len, &op)) return kNothing;
  // Done has an op-code of its own and is therefore handled before the OP_MSG test. It is parsed
  // without keys, as it holds no encrypted part.
  if (op == OP_DONE) {
    ParseState st{peer_, creds_, ap_};
    ParseReport r = WscParseMessage(MT_DONE, attrs, len, nullptr, st);
    if (r.result != ParseResult::Match) return kNothing;
    // Once this run has nonces, a Done must carry them.
    if (!isZero(n2_, 16) && (!r.has(AT_REGISTRAR_NONCE) || !constantTimeEqual(st.info.registrarNonce, n2_, 16)))
      return kNothing;
    dogs_.answered();
    report(ZVX_WPS_STATUS_MSG_Done_RECEIVED);
    return sendAnswer(buildDoneOrAck(id, false, peer_.enrolleeNonce, n2_), 13, ZVX_WPS_STATUS_MSG_ACK_SENT, out,
                      outLen);
  }
  if (op != OP_MSG) return kNothing;
  return registrarWscMsg(id, attrs, len, out, outLen);
}

// Parses and checks one enrollee message for the registrar; on success the
// parsed state is ready to commit.
bool Session::registrarAccept(uint8_t expected, const uint8_t* attrs, size_t len, ParseState& st, ParseReport& rep) {
  st = ParseState{peer_, creds_, ap_};
  rep = WscParseMessage(expected, attrs, len, &keysR_, st);
  if (rep.result != ParseResult::Match) return false;
  // No keys exist yet at M1, so there is no Authenticator to check, only the required attributes.
  // The public key must lie in range, since a degenerate value would make the shared secret
  // predictable.
  if (expected == MT_M1) {
    return rep.has(AT_UUID_E) && rep.has(AT_MAC_ADDR) && rep.has(AT_ENROLLEE_NONCE) && rep.has(AT_PUBLIC_KEY) &&
           publicKeyInRange(st.info.publicKey);
  }
  if (!rep.has(AT_REGISTRAR_NONCE) || !constantTimeEqual(st.info.registrarNonce, n2_, 16)) return false;
  if (!checkAuthenticator(keysR_, attrs, rep)) {
    trace("authenticator mismatch\n");
    return false;
  }
  // The hashes can only be stored now; they are compared when M5 and M7 reveal the nonces behind
  // them.
  if (expected == MT_M3) return rep.has(AT_E_HASH1) && rep.has(AT_E_HASH2);
  // M5 and M7: the enrollee reveals a secret nonce that must match its hash.
  const bool first = expected == MT_M5;
  if (!rep.decryptedOk || !rep.hasInner(first ? AT_E_SNONCE1 : AT_E_SNONCE2)) return false;
  uint8_t psk1[16], psk2[16], h[32];
  // Eight bytes, the same length that buildM4() proves.
  devicePasswordPsks(keysR_.authKey, pin_, 8, psk1, psk2);
  proofHash(keysR_.authKey, first ? st.info.sNonce1 : st.info.sNonce2, first ? psk1 : psk2, peer_.publicKey,
            kpR_.pub, h);
  ZvxSecureZero(psk1, 16);
  ZvxSecureZero(psk2, 16);
  // Compared with the hashes committed from M3, not with anything in this message.
  if (!constantTimeEqual(h, first ? peer_.eHash1 : peer_.eHash2, 32)) {
    trace("E-Hash%d mismatch: the enrollee does not know the device password\n", first ? 1 : 2);
    return false;
  }
  return true;
}

// One step of a registrar run: the enrollee message that the state waits
// for is checked and committed, its receipt reported and the answer built.
// The caller sends the answer, then moves to `next` and reports `after`.
bool Session::registrarStep(uint8_t id, const uint8_t* attrs, size_t len, bool adoptSettings, RegistrarStep& step) {
  uint8_t expected;
  // nextRx_ 3, 6, 8 and 10 wait for M1, M3, M5 and M7. The UPnP path handles state 3 itself and
  // comes here for the other three.
  switch (nextRx_) {
    case 3: expected = MT_M1; break;
    case 6: expected = MT_M3; break;
    case 8: expected = MT_M5; break;
    case 10: expected = MT_M7; break;
    default: return false;
  }
  ParseState st;
  ParseReport r;
  // A refused message changes nothing, so the state keeps waiting for a valid one.
  if (!registrarAccept(expected, attrs, len, st, r)) return false;
  peer_ = st.info;
  // Must precede buildM8(), which sends ap_. The in-band registrar takes over settings the parser
  // found in the message; the UPnP registrar passes false and keeps those it was given.
  if (adoptSettings && r.apAdopted) ap_ = st.ap;
  // The builders need the length without the frame header for their Authenticator.
  const size_t prevLen = r.parsedLength - kHeaderLen;
  dogs_.answered();
  switch (expected) {
    case MT_M1:
      dogs_.startRun();
      report(ZVX_WPS_STATUS_MSG_M1_RECEIVED);
      step.frame = buildM2(id, attrs, prevLen);
      step.next = 6;
      step.after = ZVX_WPS_STATUS_MSG_M2_SENT;
      break;
    case MT_M3:
      report(ZVX_WPS_STATUS_MSG_M3_RECEIVED);
      step.frame = buildM4(id, attrs, prevLen);
      step.next = 8;
      step.after = ZVX_WPS_STATUS_MSG_M4_SENT;
      break;
    case MT_M5:
      report(ZVX_WPS_STATUS_MSG_M5_RECEIVED);
      step.frame = buildM6(id, attrs, prevLen);
      step.next = 10;
      step.after = ZVX_WPS_STATUS_MSG_M6_SENT;
      break;
    // Only M7 gets here, since the first switch lets just four messages through.
    default:
      report(ZVX_WPS_STATUS_MSG_M7_RECEIVED);
      step.frame = buildM8(id, attrs, prevLen, &step.carriesSettings);
      step.next = 12;
      step.after = ZVX_WPS_STATUS_MSG_M8_SENT;
      break;
  }
  return true;
}

uint32_t Session::registrarWscMsg(uint8_t id, const uint8_t* attrs, size_t len, uint8_t* out, uint32_t* outLen) {
  RegistrarStep step;
  if (!registrarStep(id, attrs, len, true, step)) return kNothing;
  // The same rule as in regBuildPacket(): settings count as sent only when M8 fits the caller's
  // buffer.
  if (step.carriesSettings && fits(step.frame, out, outLen)) rememberSentSettings();
  return sendAnswer(step.frame, step.next, step.after, out, outLen);
}

// ------------------------------------------------------------ UPnP registrar

void Session::upnpInit(const ZVX_NEW_AP_CONFIG* apConfig, uint8_t pushButton, const std::function<void()>& pump) {
  dogs_.stop(pump);
  Locked g(*this);
  std::memset(storedUuidE_, 0, 16);
  // UPnP carries no EAP identity exchange, so the run waits for M1 from the start.
  nextRx_ = 3;
  role_ = WSC_ROLE_UPNP_REGISTRAR;
  // With a null configuration the settings of an earlier call stay in use.
  if (apConfig) std::memcpy(&ap_, apConfig, sizeof ap_);
  ap_.ssidLen = clampU32(ap_.ssidLen, 32);
  ap_.keyLen = clampU32(ap_.keyLen, 64);
  selected_ = true;
  pushButton_ = pushButton;
  sentValid_ = false;
  std::memset(&peer_, 0, sizeof peer_);
  std::memset(&creds_, 0, sizeof creds_);
  std::memset(n2_, 0, 16);
  wipeSecrets();
  current_ = 0;
  result_ = 0;
}

void Session::upnpDiscoveryStarted() {
  // Push-button runs are timed from the start of discovery. With a PIN, the timing waits until a
  // matching M1 arrives in upnpEvent().
  if (pushButton_) {
    dogs_.startProtocolWatchdog();
    dogs_.startRun();
  }
}

void Session::upnpDeviceAdded(UpnpService& svc) {
  trace("[Enrolkit] AP proxy discovered.\n");
  Bytes body;
  {
    Locked g(*this);
    selected_ = true;
    body = selectedRegistrarBody();
  }
  svc.setSelectedRegistrar(base64Encode(body.data(), body.size()));
}

// Handles one WLAN event from the access point and returns 0 whatever the outcome; progress shows
// only in the reports and in nextRx_.
uint32_t Session::upnpEvent(const uint8_t* data, size_t len, UpnpService& svc) {
  Locked g(*this);
  uint8_t buf[1024] = {};
  // Longer events are cut to 1023 bytes, and the rest of the buffer stays zero.
  const size_t n = std::min<size_t>(len, 1023);
  if (data && n) std::memcpy(buf, data, n);
  if (n < kHeaderLen) return 0;
  const uint8_t* attrs = buf + kHeaderLen;
  const size_t alen = n - kHeaderLen;

  auto put = [&](const Bytes& frame) {
    // Only the attributes go to the access point, so the 18-byte header is stripped. An empty
    // frame from a failed builder ends here too and counts as not sent.
    if (frame.size() <= kHeaderLen) return false;
    size_t m = std::min<size_t>(frame.size() - kHeaderLen, 1500);
    // Six hex pairs and five colons make 17 characters, plus the terminator.
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", peer_.mac[0], peer_.mac[1], peer_.mac[2],
                  peer_.mac[3], peer_.mac[4], peer_.mac[5]);
    return svc.putWlanResponse(base64Encode(frame.data() + kHeaderLen, m), 2, mac);
  };

  switch (nextRx_) {
    case 3: {
      ParseState st;
      ParseReport r;
      if (!registrarAccept(MT_M1, attrs, alen, st, r)) return 0;
      peer_ = st.info;
      std::memcpy(lastM1_, buf, sizeof buf);
      // This length still includes the header, which is why it is subtracted when M2 is built.
      lastM1Len_ = r.parsedLength;
      dogs_.answered();
      report(ZVX_WPS_STATUS_MSG_M1_RECEIVED);
      const bool pbc = get16(peer_.devicePasswordId) == 0x0004;
      // Push-button enrollees go straight to M2. In PIN mode the first M1 gets an M2D and is
      // announced; after a PIN is entered, an M1 with the same UUID gets M2. A different UUID is
      // announced in its turn.
      if (pbc || (!isZero(storedUuidE_, 16) && std::memcmp(peer_.uuidE, storedUuidE_, 16) == 0)) {
        if (pbc) {
          // A push-button enrollee proves the push-button password.
          std::memset(pin_, 0, sizeof pin_);
          std::memcpy(pin_, "00000000", 8);
          pinLen_ = 8;
        }
        dogs_.start(false, true);
        Bytes f = buildM2(0, lastM1_ + kHeaderLen, lastM1Len_ - kHeaderLen);
        // If sending fails, nextRx_ stays 3 and the next M1 is handled from the beginning.
        if (!put(f)) return 0;
        dogs_.resetMessage();
        dogs_.arm();
        report(ZVX_WPS_STATUS_MSG_M2_SENT);
        nextRx_ = 6;
      } else {
        std::array<uint8_t, kEnrolleeFoundBlockLen> block;
        std::memcpy(block.data(), peer_.deviceName, block.size());
        // The block is captured by value, because the call runs after the lock is released, when
        // peer_ may already describe another device.
        later([this, block] { notifier_.enrolleeFound(block.data(), block.size()); });
        if (!put(buildM2D(0))) return 0;
        report(ZVX_WPS_STATUS_MSG_M2D_SENT);
        std::memcpy(storedUuidE_, peer_.uuidE, 16);
        // Waits for the enrollee's ACK; upnpEnterPin() leads back to state 3.
        nextRx_ = 14;
      }
      return 0;
    }
    case 6:
    case 8:
    case 10: {
      RegistrarStep step;
      if (!registrarStep(0, attrs, alen, false, step)) return 0;
      if (step.carriesSettings) rememberSentSettings();
      if (!put(step.frame)) return 0;
      dogs_.resetMessage();
      dogs_.arm();
      report(step.after);
      nextRx_ = step.next;
      return 0;
    }
    case 12: {
      // Done is parsed into scratch copies that are not committed, so peer_ keeps the data
      // gathered during the run.
      ParseState st{peer_, creds_, ap_};
      ParseReport r = WscParseMessage(MT_DONE, attrs, alen, nullptr, st);
      if (r.result != ParseResult::Match || !r.has(AT_REGISTRAR_NONCE) ||
          !constantTimeEqual(st.info.registrarNonce, n2_, 16))
        return 0;
      dogs_.answered();
      dogs_.endRun();
      // Withdraws the announcement once per run, so the access point stops advertising an active
      // registrar.
      if (selected_) {
        selected_ = false;
        Bytes body = selectedRegistrarBody();
        svc.setSelectedRegistrar(base64Encode(body.data(), body.size()));
      }
      report(ZVX_WPS_STATUS_MSG_Done_RECEIVED);
      // Queued after the status report, so the window hears of Done first.
      later([this] { notifier_.registrarDone(); });
      nextRx_ = 13;
      return 0;
    }
    case 14: {
      ParseState st{peer_, creds_, ap_};
      ParseReport r = WscParseMessage(MT_ACK, attrs, alen, nullptr, st);
      // The state stays 14 after the ACK, because only an entered PIN lets the exchange go on.
      if (r.result != ParseResult::Match) return 0;
      dogs_.answered();
      report(ZVX_WPS_STATUS_MSG_ACK_RECEIVED);
      return 0;
    }
    default:
      return 0;
  }
}

void Session::upnpEnterPin(const uint8_t* pin, size_t maxLen) {
  Locked g(*this);
  // Cleared in full, so that a short PIN is followed by zeros and not by the rest of a longer one.
  std::memset(pin_, 0, sizeof pin_);
  size_t n = 0;
  // Read up to the terminator: a caller's short buffer is not over-read.
  while (pin && n < 32 && n < maxLen && pin[n]) ++n;
  if (n) std::memcpy(pin_, pin, n);
  // A 32-character PIN fills the buffer without a terminator, so the length is what counts.
  pinLen_ = uint32_t(n);
  trace("[Enrolkit] Enter PIN, set PIN event.\n");
  // The enrollee must send M1 again, and this time its stored UUID leads to M2.
  nextRx_ = 3;
}

// The access point is told first, while the service is still at hand. The inner scope ends before
// that call, so the lock is held neither there nor when deinit() stops the watchdogs.
void Session::upnpRelease(UpnpService* svc, const std::function<void()>& pump) {
  if (svc) {
    Bytes body;
    {
      Locked g(*this);
      selected_ = false;
      body = selectedRegistrarBody();
    }
    svc->setSelectedRegistrar(base64Encode(body.data(), body.size()));
  }
  deinit(pump);
  Locked g(*this);
  // deinit() leaves this flag alone, so it is reset here to keep a later discovery from starting a
  // push-button run.
  pushButton_ = 0;
}

}  // namespace zv::wsc

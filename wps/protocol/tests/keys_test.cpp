// Key derivation, device-password proofs, Authenticators and Encrypted
// Settings, each compared with an independent python3 computation
// (wsc_reference.py: hashlib, hmac, pow and the cryptography package).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "wsc/keys.h"
#include "wsc/tlv.h"
#include "wsc_test_util.h"

namespace zv::wsc {
namespace {

using nlohmann::json;
using test::Bytes;
using test::hex;

// The system interpreter is the one the set-up gives the cryptography package;
// another python3 earlier on PATH may lack it.
std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Sends one query to the Python script and returns its JSON answer. The fields present in the
// query select what is computed. On failure the result is a null value, so the caller's
// comparisons fail too.
json reference(const json& q) {
  std::string arg = q.dump();
  // The query travels as one single-quoted shell argument, so it must not contain a single quote;
  // hex strings and the label used here have none. stderr is merged in so that a Python error
  // shows up in the failure message, which also means that a successful run must print nothing but
  // JSON.
  std::string cmd = python() + " '" + std::string(ZV_TESTDATA) + "/wsc_reference.py' '" + arg + "' 2>&1";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return json();
  std::string out;
  char buf[4096];
  while (fgets(buf, sizeof buf, f)) out += buf;
  int rc = pclose(f);
  if (rc != 0) {
    ADD_FAILURE() << "reference failed: " << out;
    return json();
  }
  return json::parse(out);
}

// Imports the package instead of just looking for an interpreter, since python3 may be there
// without it.
bool havePython() { return std::system((python() + " -c 'import cryptography' >/dev/null 2>&1").c_str()) == 0; }

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!havePython()) GTEST_SKIP() << "python3 with the cryptography package is needed for the independent check";
  }
};

TEST_F(Keys, SessionKeysMatchTheReference) {
  KeyPair a, b;
  ASSERT_TRUE(makeKeyPair(a));
  ASSERT_TRUE(makeKeyPair(b));
  uint8_t n1[16], n2[16], mac[6] = {0x02, 1, 2, 3, 4, 5};
  randomBytes(n1, 16);
  randomBytes(n2, 16);
  SessionKeys ka, kb;
  ASSERT_TRUE(deriveKeys(a.priv, b.pub, n1, mac, n2, ka));
  // The other side's view: its own private value and the first side's public one, with nonces and
  // MAC address in the same order. Both sides must reach the same secret and so the same keys.
  ASSERT_TRUE(deriveKeys(b.priv, a.pub, n1, mac, n2, kb));
  EXPECT_EQ(hex(ka.authKey, 32), hex(kb.authKey, 32));
  json r = reference({{"priv", hex(a.priv, 192)}, {"peer", hex(b.pub, 192)}, {"n1", hex(n1, 16)},
                      {"mac", hex(mac, 6)}, {"n2", hex(n2, 16)}});
  EXPECT_EQ(hex(ka.authKey, 32), r["authkey"]);
  EXPECT_EQ(hex(ka.keyWrapKey, 16), r["kwk"]);
  EXPECT_EQ(hex(ka.emsk, 32), r["emsk"]);
}

// A shared secret with leading zero bytes is hashed at its full width, as
// peers do: with the peer value 2 and private value 100 the secret is 2^100.
TEST_F(Keys, SharedSecretWithLeadingZerosIsHashedAtFullWidth) {
  uint8_t priv[192] = {}, peer[192] = {};
  // The numbers are big-endian, so the last byte is the lowest: the exponent is 100 and the base
  // 2.
  priv[191] = 100;
  peer[191] = 2;
  uint8_t n1[16] = {1}, n2[16] = {2}, mac[6] = {3};
  SessionKeys k;
  ASSERT_TRUE(deriveKeys(priv, peer, n1, mac, n2, k));
  json r = reference({{"priv", hex(priv, 192)}, {"peer", hex(peer, 192)}, {"n1", hex(n1, 16)},
                      {"mac", hex(mac, 6)}, {"n2", hex(n2, 16)}});
  // 2^100 takes 26 of the 384 hex digits, which leaves 358 leading zeros; the first 100 are
  // checked, to show that the case really has a short secret.
  EXPECT_EQ(r["secret"].get<std::string>().substr(0, 100), std::string(100, '0'));
  EXPECT_EQ(hex(k.authKey, 32), r["authkey"]);
}

TEST_F(Keys, PeerValuesOutsideTheGroupDeriveNothing) {
  KeyPair a;
  ASSERT_TRUE(makeKeyPair(a));
  uint8_t one[192] = {}, n[16] = {}, mac[6] = {};
  one[191] = 1;
  SessionKeys k;
  EXPECT_FALSE(deriveKeys(a.priv, one, n, mac, n, k));
  EXPECT_FALSE(k.valid);
  EXPECT_FALSE(publicKeyInRange(one));
  uint8_t pm1[192];
  memcpy(pm1, kDhPrime, 192);
  // The prime is odd, so its last byte is at least 1 and taking one off needs no borrow. This
  // gives p-1, which must be refused; the next step gives p-2, the largest value that is accepted.
  pm1[191] -= 1;
  EXPECT_FALSE(publicKeyInRange(pm1));
  pm1[191] -= 1;
  EXPECT_TRUE(publicKeyInRange(pm1));
  EXPECT_TRUE(publicKeyInRange(a.pub));
}

struct PwCase {
  const char* pw;
};

TEST_F(Keys, DevicePasswordHalvesAndHashes) {
  uint8_t authKey[32];
  randomBytes(authKey, 32);
  KeyPair e, r;
  ASSERT_TRUE(makeKeyPair(e));
  ASSERT_TRUE(makeKeyPair(r));
  uint8_t s1[16];
  randomBytes(s1, 16);
  // 8 digits give halves of 4, 7 digits halves of 3 (the last digit unused),
  // the push-button password "00000000" two halves "0000".
  for (const char* pw : {"12345670", "1234567", "00000000"}) {
    uint8_t p1[16], p2[16], h1[32];
    devicePasswordPsks(authKey, reinterpret_cast<const uint8_t*>(pw), strlen(pw), p1, p2);
    // This proof uses the first half's key alone, together with the secret nonce and both public
    // keys, the enrollee's before the registrar's. For "12345670" p1 comes from 1234 and p2 from
    // 5670; for "1234567" they come from 123 and 456.
    proofHash(authKey, s1, p1, e.pub, r.pub, h1);
    json ref = reference({{"authkey", hex(authKey, 32)},
                          {"pw", hex(reinterpret_cast<const uint8_t*>(pw), strlen(pw))},
                          {"snonce", hex(s1, 16)},
                          {"pke", hex(e.pub, 192)},
                          {"pkr", hex(r.pub, 192)}});
    EXPECT_EQ(hex(p1, 16), ref["psk1"]) << pw;
    EXPECT_EQ(hex(p2, 16), ref["psk2"]) << pw;
    EXPECT_EQ(hex(h1, 32), ref["hash1"]) << pw;
  }
  uint8_t a1[16], a2[16];
  // Equal halves must give equal keys, because nothing but the digits differs between the two
  // computations.
  devicePasswordPsks(authKey, reinterpret_cast<const uint8_t*>("00000000"), 8, a1, a2);
  EXPECT_EQ(hex(a1, 16), hex(a2, 16));
}

TEST_F(Keys, AuthenticatorKdfAndSealedSettings) {
  SessionKeys k;
  randomBytes(k.authKey, 32);
  randomBytes(k.keyWrapKey, 16);
  // Set by hand, as these keys are random bytes and do not come from deriveKeys.
  k.valid = true;
  Bytes prev(300), cur(77);
  randomBytes(prev.data(), prev.size());
  randomBytes(cur.data(), cur.size());
  uint8_t auth[8];
  // Covers the previous message followed by the current one and keeps 8 bytes of the result.
  authenticator(k.authKey, prev.data(), prev.size(), cur.data(), cur.size(), auth);
  json r = reference({{"authkey", hex(k.authKey, 32)}, {"prev", hex(prev)}, {"cur", hex(cur)}});
  EXPECT_EQ(hex(auth, 8), r["authenticator"]);

  // 640 bits are 80 bytes, as much as the 32-byte AuthKey, the 16-byte KeyWrapKey and the 32-byte
  // EMSK need together.
  Bytes out = WscKdf(k.authKey, "Wi-Fi Easy and Secure Key Derivation", 640);
  r = reference({{"kdf_key", hex(k.authKey, 32)}, {"label", "Wi-Fi Easy and Secure Key Derivation"}, {"bits", 640}});
  EXPECT_EQ(hex(out), r["kdf"]);
  // Seven bits are not a whole number of bytes, so nothing is derived.
  EXPECT_TRUE(WscKdf(k.authKey, "x", 7).empty());

  // Plaintexts of several lengths: the reference decrypts, strips the padding
  // and checks the Key Wrap Authenticator.
  for (size_t n : {size_t(20), size_t(60), size_t(64)}) {
    Bytes attrs;
    // The SSID attribute has a 4-byte header, so a value of n - 4 bytes makes the settings exactly
    // n bytes long.
    TlvWriter(attrs).bytes(AT_SSID, Bytes(n - 4, 'a').data(), n - 4);
    Bytes es = sealSettings(k, attrs);
    json d = reference({{"authkey", hex(k.authKey, 32)}, {"kwk", hex(k.keyWrapKey, 16)}, {"es", hex(es)}});
    EXPECT_TRUE(d["kwa_ok"].get<bool>()) << n;
    EXPECT_EQ(d["plain"].get<std::string>().substr(0, 2 * n), hex(attrs)) << n;
    // The Key Wrap Authenticator attribute adds 12 bytes before padding. For 20 the sum is 32,
    // already whole blocks, so a full block of 16 is added; 60 gives 72 and a padding of 8; 64
    // gives 76 and a padding of 4.
    EXPECT_EQ(d["pad"].get<int>(), int(16 - (n + 12) % 16)) << n;
  }
}

}  // namespace
}  // namespace zv::wsc

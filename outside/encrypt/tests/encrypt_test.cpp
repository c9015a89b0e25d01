// Known answers from the published vectors (copied into data/), and the
// Diffie-Hellman arithmetic checked against python3's pow() where available.
#include "zvx/encrypt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;

// Reads two digits at a time, so an odd last digit is dropped and an empty string gives no bytes.
// A pair that does not start with a hex digit makes stoi throw, which fails the calling test.
Bytes unhex(const std::string& s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

// Writes lower-case digits and keeps leading zeros (15 becomes "0f"). Tests compare these strings
// directly, so expected values in the data files must be lower case too.
std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) { s += d[p[i] >> 4]; s += d[p[i] & 15]; }
  return s;
}
std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

json load(const char* name) {
  std::string path = std::string(ZV_TESTDATA) + "/data/" + name;
#ifdef _WIN32
  path = "Z:" + path;
#endif
  std::ifstream f(path);
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void. With
  // a missing file the parse below then throws, after the path has been reported.
  EXPECT_TRUE(f.good()) << path;
  return json::parse(f);
}

// A long message is stored as a unit and a count: "6162" with count 3 becomes the six bytes 61 62
// 61 62 61 62. Unused when ZV_DH_ONLY leaves the hash tests out, hence the attribute.
[[maybe_unused]] Bytes message(const json& v) {
  if (v.contains("msg_repeat_hex")) {
    Bytes unit = unhex(v["msg_repeat_hex"]);
    Bytes m;
    for (int i = 0; i < v["msg_repeat_count"].get<int>(); ++i) m.insert(m.end(), unit.begin(), unit.end());
    return m;
  }
  return unhex(v["msg_hex"]);
}

#ifndef ZV_DH_ONLY
TEST(Sha256, PublishedVectors) {
  json doc = load("sha256.json");
  int checked = 0;
  for (const auto& v : doc["vectors"]) {
    Bytes msg = message(v);
    uint8_t out[32];
    std::string expect = v["digest_hex"];
    if (v["alg"] == "SHA-256") {
      ASSERT_EQ(Zvx_SHA256(msg.data(), unsigned(msg.size()), out), ZVX_OK);
      EXPECT_EQ(hex(out, 32), expect) << v["id"];
    } else {
      Bytes key = unhex(v["key_hex"]);
      // Truncated MACs give their length in bits: 128 asks for 16 bytes, and only those are
      // compared. Without the field the full 32-byte digest is checked.
      unsigned n = v.contains("truncate_bits") ? v["truncate_bits"].get<unsigned>() / 8 : 32;
      ASSERT_EQ(ZvxHMAC_SHA256(key.data(), unsigned(key.size()), msg.data(), unsigned(msg.size()), out, n), ZVX_OK);
      EXPECT_EQ(hex(out, n), expect) << v["id"];
    }
    ++checked;
  }
  // A loop over an empty or shortened list would pass unnoticed; the count ties the test to the
  // data file.
  EXPECT_EQ(checked, 10);
}

TEST(Sha256, RefusesBadArguments) {
  uint8_t out[32];
  EXPECT_EQ(Zvx_SHA256(nullptr, 3, out), ZVX_E_PARAM);
  // The digest has 32 bytes, so 33 is one too many, and a MAC of no bytes is refused as well.
  EXPECT_EQ(ZvxHMAC_SHA256(out, 4, out, 4, out, 33), ZVX_E_PARAM);
  EXPECT_EQ(ZvxHMAC_SHA256(out, 4, out, 4, out, 0), ZVX_E_PARAM);
}

TEST(Aes, Fips197Blocks) {
  json doc = load("aes.json");
  for (const auto& v : doc["vectors"]) {
    Bytes key = unhex(v["key_hex"]), pt = unhex(v["plaintext_hex"]);
    RIJNDAEL_context ctx;
    ASSERT_EQ(ZvxAES_CBC_SETUP(&ctx, unsigned(key.size()), key.data()), ZVX_OK);
    uint8_t out[16];
    ASSERT_EQ(ZvxAES_EncryptBlock(&ctx, pt.data(), out), ZVX_OK);
    EXPECT_EQ(hex(out, 16), v["ciphertext_hex"].get<std::string>()) << v["id"];
    // A zero IV makes one CBC block the plain block cipher: checks decryption.
    uint8_t iv[16] = {0}, back[16];
    ASSERT_EQ(ZvxAES_CBC_Decrypet(&ctx, out, 16, back, iv), ZVX_OK);
    EXPECT_EQ(hex(back, 16), hex(pt)) << v["id"];
  }
}

TEST(Aes, CbcVectorsBothWaysAndInPlace) {
  json doc = load("aes_cbc.json");
  ASSERT_EQ(doc["vectors"].size(), 4u);
  for (const auto& v : doc["vectors"]) {
    Bytes key = unhex(v["key_hex"]), iv = unhex(v["iv_hex"]), pt = unhex(v["plaintext_hex"]);
    std::string ct = v["ciphertext_hex"];
    RIJNDAEL_context ctx;
    ASSERT_EQ(ZvxAES_CBC_SETUP(&ctx, 16, key.data()), ZVX_OK);
    // The same size as the plaintext: this CBC adds no padding, so the vectors must be whole
    // blocks.
    Bytes out(pt.size());
    Bytes ivCopy = iv;
    ASSERT_EQ(ZvxAES_CBC_Encrypet(&ctx, pt.data(), unsigned(pt.size()), out.data(), iv.data()), ZVX_OK);
    EXPECT_EQ(hex(out), ct) << v["id"];
    EXPECT_EQ(iv, ivCopy) << "the caller's IV is read only";
    // Input and output are one buffer here. CBC decryption XORs each block with the ciphertext
    // block before it, so that block must be kept before its plaintext overwrites it.
    Bytes buf = unhex(ct);
    ASSERT_EQ(ZvxAES_CBC_Decrypet(&ctx, buf.data(), unsigned(buf.size()), buf.data(), iv.data()), ZVX_OK);
    EXPECT_EQ(hex(buf), hex(pt)) << v["id"];
  }
}

TEST(Aes, RefusesBadArguments) {
  RIJNDAEL_context ctx;
  uint8_t key[16] = {0}, iv[16] = {0}, data[20] = {0};
  EXPECT_EQ(ZvxAES_CBC_SETUP(&ctx, 15, key), ZVX_E_PARAM);
  ASSERT_EQ(ZvxAES_CBC_SETUP(&ctx, 16, key), ZVX_OK);
  // Neither 20 nor 17 is a multiple of the 16-byte block. The buffer holds 20 bytes, so both
  // lengths stay inside it.
  EXPECT_EQ(ZvxAES_CBC_Encrypet(&ctx, data, 20, data, iv), ZVX_E_PARAM);
  EXPECT_EQ(ZvxAES_CBC_Decrypet(&ctx, data, 17, data, iv), ZVX_E_PARAM);
}
#endif  // ZV_DH_ONLY

// params points into this object's own prime and g. A copied Group would still point at the first
// one, so tests keep it as a local and pass its params by address.
struct Group {
  Bytes prime;
  uint8_t g = 2;
  R_DH_PARAMS params{};
  Group() {
    json doc = load("dh_modp.json");
    prime = unhex(doc["vectors"][0]["prime_hex"]);
    g = uint8_t(doc["vectors"][0]["generator"].get<int>());
    params = {prime.data(), unsigned(prime.size()), &g, 1};
  }
};

// python3 computes pow(base, exp, p) independently of our arithmetic.
std::string pythonPow(const std::string& base, const std::string& exp, const std::string& mod) {
#ifdef _WIN32
  (void)base; (void)exp; (void)mod;
  // An empty result tells callers that python3 is not available, and they skip the comparison.
  return "";
#else
  // The result is padded to the digit count of the modulus, to match hex() of a full-length
  // buffer: 2^3 mod 0b gives "08". Arguments must be plain hex digits, since they are pasted into
  // the command.
  std::string cmd = "python3 -c \"print(format(pow(int('" + base + "',16), int('" + exp + "',16), int('" + mod +
                    "',16)), '0" + std::to_string(mod.size()) + "x'))\" 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return "";
  // Room for the largest modulus used: 512 bytes make 1024 digits, plus the newline and
  // terminator.
  char buf[1100] = {0};
  std::string out = fgets(buf, sizeof buf, f) ? buf : "";
  pclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
#endif
}

TEST(DiffieHellman, Group5PublicValueAndAgreementMatchPython) {
  Group grp;
  ASSERT_EQ(grp.prime.size(), 192u);
  Bytes pubA(192), privA(192), pubB(192), privB(192), sAB(192), sBA(192);
  ASSERT_EQ(ZvxDH_Setup(pubA.data(), privA.data(), 192, &grp.params), ZVX_OK);
  ASSERT_EQ(ZvxDH_Setup(pubB.data(), privB.data(), 192, &grp.params), ZVX_OK);
  EXPECT_NE(privA, privB);
  ASSERT_EQ(ZvxDH_Compute(sAB.data(), pubB.data(), privA.data(), 192, &grp.params), ZVX_OK);
  ASSERT_EQ(ZvxDH_Compute(sBA.data(), pubA.data(), privB.data(), 192, &grp.params), ZVX_OK);
  // Both sides reach g^(ab) mod p, each from its own private value and the other's public one.
  EXPECT_EQ(sAB, sBA);
  // The literal 2 has to agree with the generator in dh_modp.json.
  std::string py = pythonPow("2", hex(privA), hex(grp.prime));
  if (py.empty()) GTEST_SKIP() << "python3 not available for the independent check";
  EXPECT_EQ(hex(pubA), py);
  EXPECT_EQ(hex(sAB), pythonPow(hex(pubB), hex(privA), hex(grp.prime)));
}

TEST(DiffieHellman, SmallExponentsGiveKnownPowers) {
  Group grp;
  Bytes priv(192, 0), peer(192, 0), out(192);
  // Numbers are big-endian, so index 191 is the lowest byte.
  peer[191] = 3;
  priv[191] = 5;  // 3^5 = 243
  ASSERT_EQ(ZvxDH_Compute(out.data(), peer.data(), priv.data(), 192, &grp.params), ZVX_OK);
  Bytes expect(192, 0);
  expect[191] = 243;
  EXPECT_EQ(out, expect);
  // p-2 squared is 4 mod p: exercises the reduction at the top of the range.
  Bytes pm2 = grp.prime;
  pm2[191] -= 2;
  priv[191] = 2;
  ASSERT_EQ(ZvxDH_Compute(out.data(), pm2.data(), priv.data(), 192, &grp.params), ZVX_OK);
  expect[191] = 4;
  EXPECT_EQ(out, expect);
}

// Exponents that fill each window position and value, bases at the edges of
// the range, and moduli that change from call to call (more of them than the
// library keeps constants for, and lengths that do not fill a whole limb).
TEST(DiffieHellman, WindowedExponentiationMatchesPythonAcrossModuli) {
  if (pythonPow("2", "3", "0b").empty()) GTEST_SKIP() << "python3 not available for the independent check";
  Group grp;
  // Fills bytes with seed + i * 151 mod 256: seed 7 starts 7, 158, 53. Setting the top bit (7
  // becomes 135) gives the modulus its full length, and the low bit makes it odd. It need not be
  // prime, as only the arithmetic is compared.
  auto oddModulus = [](size_t len, uint8_t seed) {
    Bytes m(len);
    for (size_t i = 0; i < len; ++i) m[i] = uint8_t(seed + i * 151);
    m[0] |= 0x80;
    m[len - 1] |= 1;
    return m;
  };
  const Bytes m61 = oddModulus(61, 7), m61b = oddModulus(61, 200), m64 = oddModulus(64, 99), m512 = oddModulus(512, 3);
  auto pattern = [](size_t len, uint8_t a, uint8_t b) {
    Bytes e(len);
    for (size_t i = 0; i < len; ++i) e[i] = i % 2 ? b : a;
    return e;
  };
  // mod is borrowed and must outlive the list; base and exp are copies, so the loop may change the
  // base.
  struct Case {
    const char* what;
    const Bytes* mod;
    Bytes base, exp;
  };
  Bytes topOnly(192, 0);
  topOnly[0] = 0x80;
  Bytes lowOnly(61, 0);
  lowOnly[60] = 0x1F;
  Bytes pm2 = grp.prime;
  pm2[191] -= 2;
  // Order matters: group 5 and the first 61-byte modulus return after others were used, so
  // constants kept for the wrong modulus would show. The two 61-byte moduli catch a match by
  // length alone.
  std::vector<Case> cases = {
      {"all ones", &grp.prime, pattern(192, 2, 2), Bytes(192, 0xFF)},
      {"only the top bit", &grp.prime, pattern(192, 0x5A, 0xA5), topOnly},
      {"alternating windows", &m61, pattern(61, 0x12, 0x34), pattern(61, 0xF0, 0x0F)},
      {"one low window", &m61, pattern(61, 0x77, 0x01), lowOnly},
      {"another modulus of the same length", &m61b, pattern(61, 0x77, 0x01), pattern(61, 0xF0, 0x0F)},
      {"base p-2", &grp.prime, pm2, pattern(192, 0x31, 0xC6)},
      {"whole limbs", &m64, pattern(64, 0x01, 0xEE), pattern(64, 0x84, 0x21)},
      {"largest modulus", &m512, pattern(512, 0x3C, 0x11), pattern(512, 0x9D, 0x62)},
      {"back to group 5", &grp.prime, pattern(192, 0x02, 0x00), pattern(192, 0x00, 0x01)},
      {"back to 61 bytes", &m61, pattern(61, 0x40, 0x41), Bytes(61, 0xFF)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned len = unsigned(c.mod->size());
    // Every modulus here has its top bit set, so clearing the base's is enough.
    c.base[0] &= 0x7F;  // below the modulus
    uint8_t gen = 2;
    R_DH_PARAMS params{c.mod->data(), len, &gen, 1};
    Bytes out(len, 0xAA);
    ASSERT_EQ(ZvxDH_Compute(out.data(), c.base.data(), c.exp.data(), len, &params), ZVX_OK);
    EXPECT_EQ(hex(out), pythonPow(hex(c.base), hex(c.exp), hex(*c.mod)));
  }
}

TEST(DiffieHellman, PeerValuesOutsideTheGroupAreRefused) {
  Group grp;
  Bytes priv(192, 0), out(192, 0xAA);
  priv[191] = 7;
  Bytes zero(192, 0), one(192, 0), pm1 = grp.prime, p = grp.prime, ff(192, 0xFF);
  one[191] = 1;
  pm1[191] -= 1;
  // 0, 1 and p-1 would give a secret of 0, 1 or p-1 whatever the private exponent; p and the
  // all-FF value are not below the modulus.
  for (const Bytes* bad : {&zero, &one, &pm1, &p, &ff}) {
    // Refilled each round, because the refused call before it left zeros that would hide a missing
    // wipe.
    out.assign(192, 0xAA);
    EXPECT_EQ(ZvxDH_Compute(out.data(), bad->data(), priv.data(), 192, &grp.params), ZVX_E_RANGE);
    EXPECT_EQ(out, Bytes(192, 0)) << "no secret is left behind";
  }
  // The smallest accepted value, next to the refused 1.
  Bytes two(192, 0);
  two[191] = 2;
  EXPECT_EQ(ZvxDH_Compute(out.data(), two.data(), priv.data(), 192, &grp.params), ZVX_OK);
}

TEST(DiffieHellman, RefusesMismatchedParameters) {
  Group grp;
  Bytes a(192), b(192);
  EXPECT_EQ(ZvxDH_Setup(a.data(), b.data(), 191, &grp.params), ZVX_E_PARAM);
  EXPECT_EQ(ZvxDH_Setup(a.data(), b.data(), 192, nullptr), ZVX_E_PARAM);
}

#ifndef ZV_DH_ONLY
TEST(Random, DrawsDiffer) {
  uint8_t a[32], b[32];
  ASSERT_EQ(ZvxRandomBytes(a, 32), ZVX_OK);
  ASSERT_EQ(ZvxRandomBytes(b, 32), ZVX_OK);
  EXPECT_NE(hex(a, 32), hex(b, 32));
  // ZvxRandomBytes zeroes the buffer when it fails, so a zero result must not pass as a draw.
  EXPECT_NE(hex(a, 32), std::string(64, '0'));
}
#endif

}  // namespace

// Modular exponentiation for Diffie-Hellman: Montgomery multiplication over
// 32-bit limbs, enough for any odd modulus up to 4096 bits.
#include "zvx/encrypt.h"

#include <cstring>
#include <vector>

namespace {

using Limbs = std::vector<uint32_t>;  // little-endian limbs

Limbs fromBytes(const uint8_t* p, size_t len, size_t n) {
  Limbs r(n, 0);
  for (size_t i = 0; i < len; ++i) {
    size_t bit = (len - 1 - i) * 8;
    if (bit / 32 < n) r[bit / 32] |= uint32_t(p[i]) << (bit % 32);
  }
  return r;
}

void toBytes(const Limbs& a, uint8_t* p, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    size_t bit = (len - 1 - i) * 8;
    p[i] = bit / 32 < a.size() ? uint8_t(a[bit / 32] >> (bit % 32)) : 0;
  }
}

int cmp(const Limbs& a, const Limbs& b) {
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// a -= b, returns the borrow.
uint32_t subInPlace(Limbs& a, const Limbs& b) {
  uint64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    uint64_t d = uint64_t(a[i]) - b[i] - borrow;
    a[i] = uint32_t(d);
    borrow = (d >> 63) & 1;
  }
  return uint32_t(borrow);
}

struct Mont {
  Limbs m;
  size_t n;
  uint32_t minv;  // -m^-1 mod 2^32
  Limbs r2;       // R^2 mod m

  explicit Mont(const Limbs& mod) : m(mod), n(mod.size()) {
    uint32_t inv = 1;  // Newton iteration for m[0]^-1 mod 2^32
    for (int i = 0; i < 5; ++i) inv *= 2 - m[0] * inv;
    minv = uint32_t(0) - inv;
    // R^2 mod m by doubling 1 (2 * 32 * n) times.
    r2.assign(n, 0);
    r2[0] = 1;
    for (size_t i = 0; i < 64 * n; ++i) {
      uint32_t carry = r2[n - 1] >> 31;
      for (size_t j = n; j-- > 1;) r2[j] = (r2[j] << 1) | (r2[j - 1] >> 31);
      r2[0] <<= 1;
      if (carry || cmp(r2, m) >= 0) subInPlace(r2, m);
    }
  }

  // CIOS Montgomery product: a * b * R^-1 mod m (inputs < m).
  Limbs mul(const Limbs& a, const Limbs& b) const {
    std::vector<uint32_t> t(n + 2, 0);
    for (size_t i = 0; i < n; ++i) {
      uint64_t carry = 0;
      for (size_t j = 0; j < n; ++j) {
        uint64_t s = uint64_t(t[j]) + uint64_t(a[j]) * b[i] + carry;
        t[j] = uint32_t(s);
        carry = s >> 32;
      }
      uint64_t s = uint64_t(t[n]) + carry;
      t[n] = uint32_t(s);
      t[n + 1] = uint32_t(s >> 32);
      uint32_t u = t[0] * minv;
      carry = (uint64_t(t[0]) + uint64_t(u) * m[0]) >> 32;
      for (size_t j = 1; j < n; ++j) {
        uint64_t s2 = uint64_t(t[j]) + uint64_t(u) * m[j] + carry;
        t[j - 1] = uint32_t(s2);
        carry = s2 >> 32;
      }
      s = uint64_t(t[n]) + carry;
      t[n - 1] = uint32_t(s);
      t[n] = t[n + 1] + uint32_t(s >> 32);
    }
    Limbs r(t.begin(), t.begin() + long(n));
    if (t[n] || cmp(r, m) >= 0) subInPlace(r, m);
    return r;
  }
};

// base^exp mod m; base < m, m odd.
Limbs modexp(const Limbs& base, const uint8_t* exp, size_t expLen, const Limbs& mod) {
  Mont mt(mod);
  Limbs one(mt.n, 0);
  one[0] = 1;
  Limbs x = mt.mul(one, mt.r2);      // 1 in Montgomery form
  Limbs b = mt.mul(base, mt.r2);     // base in Montgomery form
  for (size_t i = 0; i < expLen; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      x = mt.mul(x, x);
      // Multiply every time and keep the product only where the bit is set,
      // so the sequence of operations does not depend on the secret exponent.
      Limbs y = mt.mul(x, b);
      uint32_t mask = uint32_t(0) - uint32_t((exp[i] >> bit) & 1);
      for (size_t j = 0; j < mt.n; ++j) x[j] = (y[j] & mask) | (x[j] & ~mask);
    }
  }
  return mt.mul(x, one);
}

bool validParams(const R_DH_PARAMS* p, unsigned int len) {
  return p && p->prime && p->generator && p->primeLen == len && len > 0 && len <= 512 &&
         p->generatorLen > 0 && p->generatorLen <= len && (p->prime[len - 1] & 1) && p->prime[0] != 0;
}

// 1 < v < p-1
bool inGroupRange(const Limbs& v, const Limbs& p) {
  Limbs one(p.size(), 0);
  one[0] = 1;
  if (cmp(v, one) <= 0) return false;
  Limbs pm1 = p;
  subInPlace(pm1, one);
  return cmp(v, pm1) < 0;
}

}  // namespace

extern "C" int ZvxDH_Compute(unsigned char* secret, const unsigned char* peer, const unsigned char* priv,
                             unsigned int len, const R_DH_PARAMS* params) {
  if (!secret || !peer || !priv || !validParams(params, len)) return ZVX_E_PARAM;
  const size_t n = (len + 3) / 4;
  Limbs p = fromBytes(params->prime, len, n);
  Limbs y = fromBytes(peer, len, n);
  if (!inGroupRange(y, p)) {
    std::memset(secret, 0, len);
    return ZVX_E_RANGE;
  }
  Limbs s = modexp(y, priv, len, p);
  toBytes(s, secret, len);
  ZvxSecureZero(s.data(), s.size() * 4);
  return ZVX_OK;
}

extern "C" int ZvxDH_Setup(unsigned char* pub, unsigned char* priv, unsigned int len, const R_DH_PARAMS* params) {
  if (!pub || !priv || !validParams(params, len)) return ZVX_E_PARAM;
  const size_t n = (len + 3) / 4;
  Limbs p = fromBytes(params->prime, len, n);
  Limbs g = fromBytes(params->generator, params->generatorLen, n);
  if (cmp(g, p) >= 0) return ZVX_E_PARAM;
  std::vector<uint8_t> x(len);
  // Draw until 1 < x < p-1; with a prime whose top bits are all ones this
  // almost never takes a second draw.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 64 || ZvxRandomBytes(x.data(), len) != ZVX_OK) {
      ZvxSecureZero(x.data(), len);
      return ZVX_E_RANDOM;
    }
    if (inGroupRange(fromBytes(x.data(), len, n), p)) break;
  }
  Limbs y = modexp(g, x.data(), len, p);
  toBytes(y, pub, len);
  std::memcpy(priv, x.data(), len);
  ZvxSecureZero(x.data(), len);
  return ZVX_OK;
}

// Modular exponentiation for Diffie-Hellman over any odd modulus up to 4096
// bits: Montgomery multiplication with a fixed 5-bit window.
//
// Constant time in the exponent: every window costs the same five squarings
// and one multiplication (window value 0 multiplies by one), the table entry
// is picked by reading all 32 entries under masks, and the final subtraction
// of each product is a masked select. Nothing is allocated per product; the
// Montgomery constants of a modulus are computed once and kept for the next
// call with the same modulus.
#include "zvx/encrypt.h"

#include <cstring>
#include <mutex>

namespace {

// ZVX_DH_LIMB32 forces the 32-bit limbs of the Windows build, so that the
// native tests can check that arithmetic against python3 too.
#if defined(__SIZEOF_INT128__) && !defined(ZVX_DH_LIMB32)
using Limb = uint64_t;
using Wide = unsigned __int128;
#else
using Limb = uint32_t;
using Wide = uint64_t;
#endif
constexpr unsigned kLimbBits = sizeof(Limb) * 8;
constexpr size_t kMaxBytes = 512;
constexpr size_t kMaxLimbs = kMaxBytes / sizeof(Limb);
constexpr unsigned kWindow = 5;
constexpr size_t kTable = size_t(1) << kWindow;
constexpr size_t kGroup5Limbs = 192 / sizeof(Limb);

// Little-endian limbs, zero beyond the significant ones.
struct Num {
  Limb d[kMaxLimbs];
};

void fromBytes(Num& r, const uint8_t* p, size_t len, size_t n) {
  std::memset(r.d, 0, sizeof(r.d));
  for (size_t i = 0; i < len; ++i) {
    size_t bit = (len - 1 - i) * 8;
    if (bit / kLimbBits < n) r.d[bit / kLimbBits] |= Limb(p[i]) << (bit % kLimbBits);
  }
}

void toBytes(const Num& a, size_t n, uint8_t* p, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    size_t bit = (len - 1 - i) * 8;
    p[i] = bit / kLimbBits < n ? uint8_t(a.d[bit / kLimbBits] >> (bit % kLimbBits)) : 0;
  }
}

// Public values only (moduli, range checks): may branch.
int cmp(const Num& a, const Num& b, size_t n) {
  for (size_t i = n; i-- > 0;) {
    if (a.d[i] != b.d[i]) return a.d[i] < b.d[i] ? -1 : 1;
  }
  return 0;
}

// r = a - b over n limbs, returns the borrow (0 or 1).
Limb sub(Limb* r, const Limb* a, const Limb* b, size_t n) {
  Limb borrow = 0;
  for (size_t i = 0; i < n; ++i) {
    Wide d = Wide(a[i]) - b[i] - borrow;
    r[i] = Limb(d);
    borrow = Limb(d >> (2 * kLimbBits - 1)) & 1;
  }
  return borrow;
}

// Three-limb column accumulator of the product-scanning multiplication.
struct Acc {
  Wide lo = 0;  // two low limbs
  Limb hi = 0;
  void add(Wide p) {
    lo += p;
    hi += Limb(lo < p);
  }
  Limb low() const { return Limb(lo); }
  void shift() {
    lo = (lo >> kLimbBits) | (Wide(hi) << kLimbBits);
    hi = 0;
  }
};

// r = a * b * R^-1 mod m for a, b < m, column by column with the reduction
// folded in (FIPS), so every partial product goes into registers rather than
// through memory. With Square, b is a and each cross product is computed once
// and added twice. N fixes the length at compile time (the group of the WPS
// exchange); 0 takes nRuntime. r may alias a or b.
template <size_t N, bool Square>
void montMul(Limb* r, const Limb* a, const Limb* b, const Limb* md, Limb minv, size_t nRuntime) {
  const size_t n = N ? N : nRuntime;
  Limb u[kMaxLimbs];
  Limb t[kMaxLimbs + 1];
  Acc acc;
  auto products = [&](size_t k, size_t jFirst, size_t jEnd) {  // column k: a[j] * b[k - j]
    if (Square) {
      size_t lo = jFirst, hi = jEnd;  // pairs (j, k - j) with j < k - j, then the middle
      for (size_t j = lo; j < hi && j < k - j; ++j) {
        Wide p = Wide(a[j]) * a[k - j];
        acc.add(p);
        acc.add(p);
      }
      if (k % 2 == 0 && k / 2 >= lo && k / 2 < hi) acc.add(Wide(a[k / 2]) * a[k / 2]);
    } else {
      for (size_t j = jFirst; j < jEnd; ++j) acc.add(Wide(a[j]) * b[k - j]);
    }
  };
  for (size_t k = 0; k < n; ++k) {
    products(k, 0, k + 1);
    for (size_t j = 0; j < k; ++j) acc.add(Wide(u[j]) * md[k - j]);
    u[k] = acc.low() * minv;
    acc.add(Wide(u[k]) * md[0]);  // clears the low limb
    acc.shift();
  }
  for (size_t k = n; k < 2 * n - 1; ++k) {
    products(k, k - n + 1, n);
    for (size_t j = k - n + 1; j < n; ++j) acc.add(Wide(u[j]) * md[k - j]);
    t[k - n] = acc.low();
    acc.shift();
  }
  t[n - 1] = acc.low();
  t[n] = Limb(acc.lo >> kLimbBits);
  // t < 2m and t[n] is 0 or 1. Keep t only when it was already below m
  // (the subtraction borrowed and no carry limb absorbed the borrow),
  // chosen by mask rather than by branch.
  Limb d[kMaxLimbs];
  const Limb borrow = sub(d, t, md, n);
  const Limb keepT = Limb(0) - (borrow & (t[n] ^ 1));
  for (size_t j = 0; j < n; ++j) r[j] = (t[j] & keepT) | (d[j] & ~keepT);
  ZvxSecureZero(u, n * sizeof(Limb));
  ZvxSecureZero(t, (n + 1) * sizeof(Limb));
}

struct Mont {
  size_t n = 0;
  size_t bytes = 0;
  uint8_t modBytes[kMaxBytes];  // the modulus as given, to recognise it again
  Num m;
  Limb minv = 0;  // -m^-1 mod 2^kLimbBits
  Num rr;         // R^2 mod m
  Num one;        // R mod m: 1 in Montgomery form

  void init(const uint8_t* p, size_t len) {
    bytes = len;
    std::memcpy(modBytes, p, len);
    n = (len + sizeof(Limb) - 1) / sizeof(Limb);
    fromBytes(m, p, len, n);
    Limb inv = 1;  // Newton iteration: each step doubles the correct low bits
    for (int i = 0; i < 7; ++i) inv *= 2 - m.d[0] * inv;
    minv = Limb(0) - inv;
    // 2^k mod m by doubling up to k = 2 * n * kLimbBits, taking R mod m on the way.
    Num x{};
    x.d[0] = 1;
    Num t;
    for (size_t k = 1; k <= 2 * n * kLimbBits; ++k) {
      Limb top = x.d[n - 1] >> (kLimbBits - 1);
      for (size_t j = n; j-- > 1;) x.d[j] = (x.d[j] << 1) | (x.d[j - 1] >> (kLimbBits - 1));
      x.d[0] <<= 1;
      Limb borrow = sub(t.d, x.d, m.d, n);
      if (top || !borrow) std::memcpy(x.d, t.d, n * sizeof(Limb));
      if (k == n * kLimbBits) one = x;
    }
    rr = x;
  }

  bool matches(const uint8_t* p, size_t len) const {
    return n != 0 && bytes == len && std::memcmp(modBytes, p, len) == 0;
  }

  // r = a * b * R^-1 mod m, for a, b < m. r may alias a or b.
  void mul(Limb* r, const Limb* a, const Limb* b) const {
    if (n == kGroup5Limbs)
      montMul<kGroup5Limbs, false>(r, a, b, m.d, minv, n);
    else
      montMul<0, false>(r, a, b, m.d, minv, n);
  }

  void sqr(Limb* r, const Limb* a) const {
    if (n == kGroup5Limbs)
      montMul<kGroup5Limbs, true>(r, a, a, m.d, minv, n);
    else
      montMul<0, true>(r, a, a, m.d, minv, n);
  }
};

// The Montgomery constants of the moduli seen last; DH uses one group, so
// after the first call every exponentiation finds its constants here.
struct MontCache {
  std::mutex lock;
  Mont slots[2];
  unsigned next = 0;
};
MontCache g_cache;

void montFor(Mont& out, const uint8_t* p, size_t len) {
  std::lock_guard<std::mutex> guard(g_cache.lock);
  for (const Mont& s : g_cache.slots) {
    if (s.matches(p, len)) {
      out = s;
      return;
    }
  }
  Mont& slot = g_cache.slots[g_cache.next];
  g_cache.next = (g_cache.next + 1) % 2;
  slot.init(p, len);
  out = slot;
}

// Bit window [pos, pos + width) of the big-endian exponent, bit 0 = least
// significant. Positions depend only on the exponent's length.
unsigned windowAt(const uint8_t* exp, size_t expLen, size_t pos, unsigned width) {
  unsigned v = 0;
  for (unsigned k = width; k-- > 0;) {
    size_t bit = pos + k;
    v = (v << 1) | ((exp[expLen - 1 - bit / 8] >> (bit % 8)) & 1u);
  }
  return v;
}

// r = table[index], reading every entry.
void lookup(Limb* r, const Num* table, unsigned index, size_t n) {
  std::memset(r, 0, n * sizeof(Limb));
  for (unsigned i = 0; i < kTable; ++i) {
    unsigned diff = i ^ index;
    Limb mask = Limb(0) - Limb(((diff - 1) >> 31) & 1u);  // all ones when i == index
    for (size_t j = 0; j < n; ++j) r[j] |= table[i].d[j] & mask;
  }
}

// Everything one exponentiation works in; wiped when it goes.
struct Scratch {
  Mont mt;
  Num table[kTable];
  Num acc, base, tmp;
  ~Scratch() { ZvxSecureZero(this, sizeof(*this)); }
};

// out = base^exp mod p (len bytes each, big-endian); base < p, p odd.
void modexp(uint8_t* out, const Num& base, const uint8_t* exp, size_t expLen, const uint8_t* p, size_t len) {
  Scratch s;
  Mont& mt = s.mt;
  montFor(mt, p, len);
  const size_t n = mt.n;
  mt.mul(s.base.d, base.d, mt.rr.d);
  s.table[0] = mt.one;
  s.table[1] = s.base;
  for (size_t i = 2; i < kTable; ++i) mt.mul(s.table[i].d, s.table[i - 1].d, s.base.d);

  const size_t bits = expLen * 8;
  size_t pos = bits - (bits % kWindow == 0 ? kWindow : bits % kWindow);
  lookup(s.acc.d, s.table, windowAt(exp, expLen, pos, unsigned(bits - pos)), n);
  while (pos > 0) {
    pos -= kWindow;
    for (unsigned k = 0; k < kWindow; ++k) mt.sqr(s.acc.d, s.acc.d);
    lookup(s.tmp.d, s.table, windowAt(exp, expLen, pos, kWindow), n);
    mt.mul(s.acc.d, s.acc.d, s.tmp.d);
  }
  Num unit{};
  unit.d[0] = 1;
  mt.mul(s.acc.d, s.acc.d, unit.d);
  toBytes(s.acc, n, out, len);
}

bool validParams(const R_DH_PARAMS* p, unsigned int len) {
  return p && p->prime && p->generator && p->primeLen == len && len > 0 && len <= kMaxBytes &&
         p->generatorLen > 0 && p->generatorLen <= len && (p->prime[len - 1] & 1) && p->prime[0] != 0;
}

// 1 < v < p-1
bool inGroupRange(const Num& v, const Num& p, size_t n) {
  Num one{};
  one.d[0] = 1;
  if (cmp(v, one, n) <= 0) return false;
  Num pm1{};
  sub(pm1.d, p.d, one.d, n);
  return cmp(v, pm1, n) < 0;
}

size_t limbsFor(unsigned len) { return (len + sizeof(Limb) - 1) / sizeof(Limb); }

}  // namespace

extern "C" int ZvxDH_Compute(unsigned char* secret, const unsigned char* peer, const unsigned char* priv,
                             unsigned int len, const R_DH_PARAMS* params) {
  if (!secret || !peer || !priv || !validParams(params, len)) return ZVX_E_PARAM;
  const size_t n = limbsFor(len);
  Num p, y;
  fromBytes(p, params->prime, len, n);
  fromBytes(y, peer, len, n);
  if (!inGroupRange(y, p, n)) {
    std::memset(secret, 0, len);
    return ZVX_E_RANGE;
  }
  modexp(secret, y, priv, len, params->prime, len);
  return ZVX_OK;
}

extern "C" int ZvxDH_Setup(unsigned char* pub, unsigned char* priv, unsigned int len, const R_DH_PARAMS* params) {
  if (!pub || !priv || !validParams(params, len)) return ZVX_E_PARAM;
  const size_t n = limbsFor(len);
  Num p, g, x;
  fromBytes(p, params->prime, len, n);
  fromBytes(g, params->generator, params->generatorLen, n);
  if (cmp(g, p, n) >= 0) return ZVX_E_PARAM;
  uint8_t xb[kMaxBytes];
  // Draw until 1 < x < p-1; with a prime whose top bits are all ones this
  // almost never takes a second draw.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 64 || ZvxRandomBytes(xb, len) != ZVX_OK) {
      ZvxSecureZero(xb, len);
      return ZVX_E_RANDOM;
    }
    fromBytes(x, xb, len, n);
    if (inGroupRange(x, p, n)) break;
  }
  modexp(pub, g, xb, len, params->prime, len);
  std::memcpy(priv, xb, len);
  ZvxSecureZero(xb, len);
  ZvxSecureZero(&x, sizeof(x));
  return ZVX_OK;
}

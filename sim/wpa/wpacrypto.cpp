/*
 * Derives WPA keys and supplies the MIC, key wrap, RC4 and CRC primitives that go with them. A
 * passphrase becomes a PSK, which can serve as the pmk that DerivePtk expands through Prf into
 * kck, kek and tk; these then key EapolMic, the AES wrap pair and Rc4KeyData. Out-of-range input
 * is answered with an empty result or false, while failed OpenSSL calls mostly throw through
 * Check. The RC4 provider is the one object kept between calls.
 */
#include "wpacrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zvwpa {

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

// The buffer starts at the largest digest size and is cut to what was written: 20 bytes for SHA-1,
// 16 for MD5.
Bytes Hmac(const EVP_MD* md, const Bytes& key, const uint8_t* data, size_t length)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    Check(HMAC(md, key.data(), static_cast<int>(key.size()), data, length, out.data(), &n) != nullptr, "hmac");
    out.resize(n);
    return out;
}

// RC4 lives in OpenSSL's legacy provider; it is loaded into a library
// context of its own so that nothing else in the process changes.
struct LegacyRc4 {
    OSSL_LIB_CTX* context = nullptr;
    OSSL_PROVIDER* legacy = nullptr;
    OSSL_PROVIDER* base = nullptr;
    EVP_CIPHER* rc4 = nullptr;
    // Does not throw: a missing provider leaves rc4 null, which Rc4 reports on use.
    LegacyRc4()
    {
        context = OSSL_LIB_CTX_new();
        legacy = context ? OSSL_PROVIDER_load(context, "legacy") : nullptr;
        // Loading a provider explicitly turns off the automatic fallback to the default one, so
        // that is loaded by name as well.
        base = context ? OSSL_PROVIDER_load(context, "default") : nullptr;
        rc4 = legacy ? EVP_CIPHER_fetch(context, "RC4", nullptr) : nullptr;
    }
    ~LegacyRc4()
    {
        // Release runs in reverse: the cipher, then the providers, then the context they belong
        // to.
        EVP_CIPHER_free(rc4);
        if (base) OSSL_PROVIDER_unload(base);
        if (legacy) OSSL_PROVIDER_unload(legacy);
        OSSL_LIB_CTX_free(context);
    }
};

// Failure comes back through ok instead of an exception, since a failed integrity check is an
// ordinary answer when unwrapping. The kek must hold 16 bytes, as the cipher is AES-128.
Bytes AesWrapRun(const Bytes& kek, const Bytes& in, bool encrypt, bool* ok)
{
    *ok = false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // EVP refuses wrap ciphers unless this flag is set before the init call.
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    const EVP_CIPHER* cipher = EVP_aes_128_wrap();
    bool good = EVP_CipherInit_ex(ctx, cipher, nullptr, kek.data(), nullptr, encrypt ? 1 : 0) == 1 &&
                EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!good) return {};
    out.resize(static_cast<size_t>(n + m));
    *ok = true;
    return out;
}

} // namespace

Bytes PskFromPassphrase(const std::string& passphrase, const Bytes& ssid)
{
    // The passphrase and SSID limits count bytes, not characters.
    if (passphrase.size() < 8 || passphrase.size() > 63 || ssid.empty() || ssid.size() > 32) return {};
    Bytes out(32);
    Check(PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()), ssid.data(),
                                 static_cast<int>(ssid.size()), 4096, 32, out.data()) == 1,
          "pbkdf2");
    return out;
}

Bytes Prf(const Bytes& key, const std::string& label, const Bytes& data, size_t length)
{
    Bytes input(label.begin(), label.end());
    input.push_back(0);
    input.insert(input.end(), data.begin(), data.end());
    input.push_back(0);
    Bytes out;
    // The last input byte is the block counter, rewritten each round. A length of 48 takes three
    // 20-byte blocks, 64 takes four, and the surplus is cut. One counter byte covers 5120 bytes
    // before blocks would repeat.
    for (uint8_t counter = 0; out.size() < length; ++counter) {
        input.back() = counter;
        Bytes block = Hmac(EVP_sha1(), key, input.data(), input.size());
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(length);
    return out;
}

Ptk DerivePtk(const Bytes& pmk, const Mac& aa, const Mac& spa, const Bytes& anonce, const Bytes& snonce, bool tkip)
{
    Bytes data;
    // Addresses and nonces are each sorted, smaller first, so both ends build the same input
    // whichever side they are.
    const bool aaFirst = std::lexicographical_compare(aa.begin(), aa.end(), spa.begin(), spa.end());
    const Mac& lo = aaFirst ? aa : spa;
    const Mac& hi = aaFirst ? spa : aa;
    data.insert(data.end(), lo.begin(), lo.end());
    data.insert(data.end(), hi.begin(), hi.end());
    const bool anonceFirst = std::lexicographical_compare(anonce.begin(), anonce.end(), snonce.begin(), snonce.end());
    const Bytes& nlo = anonceFirst ? anonce : snonce;
    const Bytes& nhi = anonceFirst ? snonce : anonce;
    data.insert(data.end(), nlo.begin(), nlo.end());
    data.insert(data.end(), nhi.begin(), nhi.end());
    const Bytes ptk = Prf(pmk, "Pairwise key expansion", data, tkip ? 64 : 48);
    Ptk out;
    out.kck.assign(ptk.begin(), ptk.begin() + 16);
    out.kek.assign(ptk.begin() + 16, ptk.begin() + 32);
    // The remainder is 32 bytes for TKIP and 16 for CCMP.
    out.tk.assign(ptk.begin() + 32, ptk.end());
    return out;
}

Bytes EapolMic(int version, const Bytes& kck, const Bytes& eapol)
{
    // Any version other than 1 takes SHA-1, whose 20 bytes are cut to 16; MD5 already has 16.
    Bytes mac = Hmac(version == 1 ? EVP_md5() : EVP_sha1(), kck, eapol.data(), eapol.size());
    mac.resize(16);
    return mac;
}

Bytes AesWrap(const Bytes& kek, const Bytes& plain)
{
    bool ok = false;
    if (plain.size() < 16 || plain.size() % 8) return {};
    // The result is 8 bytes longer than the input, or empty on failure.
    return AesWrapRun(kek, plain, true, &ok);
}

bool AesUnwrap(const Bytes& kek, const Bytes& wrapped, Bytes* plain)
{
    // The shortest valid input is 24 bytes: 16 of key data plus the 8-byte check block.
    if (wrapped.size() < 24 || wrapped.size() % 8) return false;
    bool ok = false;
    Bytes out = AesWrapRun(kek, wrapped, false, &ok);
    if (!ok) return false;
    *plain = std::move(out);
    return true;
}

Bytes Rc4(const Bytes& key, const Bytes& data, size_t skip)
{
    // Built on the first call and reused, so the providers load once per process.
    static LegacyRc4 provider;
    Check(provider.rc4 != nullptr, "the legacy provider's RC4 is missing");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The cipher is set first without a key, because the key length must be changed before the key
    // is read; RC4 defaults to 16 bytes and Rc4KeyData passes a longer key.
    bool good = EVP_CipherInit_ex2(ctx, provider.rc4, nullptr, nullptr, 1, nullptr) == 1 &&
                EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1 &&
                EVP_CipherInit_ex2(ctx, nullptr, key.data(), nullptr, 1, nullptr) == 1;
    Bytes dropped(skip + 1), out(data.size());
    int n = 0;
    // Encrypting throwaway bytes advances the key stream by skip, so the data starts at the right
    // position.
    good = good && (skip == 0 || EVP_CipherUpdate(ctx, dropped.data(), &n, dropped.data(), static_cast<int>(skip)) == 1);
    good = good && (data.empty() || EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1);
    EVP_CIPHER_CTX_free(ctx);
    // Checked after the context is freed, so that throwing does not leak it.
    Check(good, "rc4");
    return out;
}

Bytes Rc4KeyData(const Bytes& keyIv, const Bytes& kek, const Bytes& data)
{
    Bytes key(keyIv);
    key.insert(key.end(), kek.begin(), kek.end());
    return Rc4(key, data, 256);
}

uint32_t Crc32(const uint8_t* data, size_t length)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        c ^= data[i];
        // The subtraction yields an all-ones mask when the low bit is set and zero otherwise,
        // applying the polynomial without a branch. Empty input gives 0.
        for (int b = 0; b < 8; ++b) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

Bytes SeededBytes(const std::string& seed, uint64_t counter, size_t length)
{
    Bytes out;
    for (uint32_t block = 0; out.size() < length; ++block) {
        Bytes input(seed.begin(), seed.end());
        // Counter and block have fixed widths, so different seed and counter pairs never form the
        // same input. A shorter request is a prefix of a longer one.
        for (int i = 0; i < 8; ++i) input.push_back(static_cast<uint8_t>(counter >> (8 * i)));
        for (int i = 0; i < 4; ++i) input.push_back(static_cast<uint8_t>(block >> (8 * i)));
        uint8_t digest[32];
        unsigned int n = 0;
        Check(EVP_Digest(input.data(), input.size(), digest, &n, EVP_sha256(), nullptr) == 1, "sha256");
        out.insert(out.end(), digest, digest + n);
    }
    out.resize(length);
    return out;
}

// The time taken depends on n, not on where the first difference lies.
bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t n)
{
    return CRYPTO_memcmp(a, b, n) == 0;
}

} // namespace zvwpa

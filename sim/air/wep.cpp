/*
 * Implements WEP on a single RC4 routine, with the IV placed before the key to form the cipher
 * key. Encryption appends a CRC-32 to the plaintext and enciphers both; decryption reverses this
 * and compares the CRC. StoredKey uses the same cipher for a secret at rest, without a checksum.
 */
#include "wep.h"

#include <utility>

namespace zvair {

// The key must not be empty, since its size is a divisor. Input and output may be the same buffer,
// because each byte is read before it is written.
void Rc4(const Bytes& key, const uint8_t* in, uint8_t* out, size_t n)
{
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[static_cast<size_t>(i) % key.size()]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    for (size_t k = 0, i = 0, j = 0; k < n; ++k) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        out[k] = in[k] ^ s[(s[i] + s[j]) & 0xFF];
    }
}

namespace {
// Takes the three IV bytes and leaves out the key-index byte after them.
Bytes SeedOf(const Bytes& key, const uint8_t* iv)
{
    Bytes seed(iv, iv + 3);
    seed.insert(seed.end(), key.begin(), key.end());
    return seed;
}
} // namespace

Bytes WepEncrypt(const Bytes& key, uint8_t keyIndex, uint32_t iv, const uint8_t* data, size_t n)
{
    Bytes out{static_cast<uint8_t>(iv), static_cast<uint8_t>(iv >> 8), static_cast<uint8_t>(iv >> 16),
              static_cast<uint8_t>((keyIndex & 3) << 6)};
    Bytes plain(data, data + n);
    const uint32_t icv = Crc32(data, n);
    // Appended low byte first and before encryption, so the ICV is enciphered with the data.
    for (int i = 0; i < 4; ++i) plain.push_back(static_cast<uint8_t>(icv >> (8 * i)));
    out.resize(4 + plain.size());
    Rc4(SeedOf(key, out.data()), plain.data(), out.data() + 4, plain.size());
    return out;
}

bool WepDecrypt(const Bytes& key, const uint8_t* in, size_t n, Bytes* plain)
{
    // Four bytes of IV and key index plus four of ICV; exactly 8 means empty data.
    if (n < 8 || key.empty()) return false;
    Bytes p(n - 4);
    Rc4(SeedOf(key, in), in + 4, p.data(), p.size());
    const size_t dataLength = p.size() - 4;
    const uint32_t icv = Crc32(p.data(), dataLength);
    for (int i = 0; i < 4; ++i)
        if (p[dataLength + i] != static_cast<uint8_t>(icv >> (8 * i))) return false;
    // The caller's buffer is assigned after the ICV has matched, so a failure leaves it untouched.
    p.resize(dataLength);
    *plain = std::move(p);
    return true;
}

Bytes StoredKey(const std::string& secret, const Bytes& iv, const std::string& storedKeySecret)
{
    Bytes blob(iv.begin(), iv.end());
    // The key-index byte is 0. With a 3-byte IV, a 5-byte secret gives a blob of 3 + 1 + 5 = 9
    // bytes.
    blob.push_back(0);
    Bytes rc4Key(iv.begin(), iv.end());
    rc4Key.insert(rc4Key.end(), storedKeySecret.begin(), storedKeySecret.end());
    Bytes out(secret.size());
    Rc4(rc4Key, reinterpret_cast<const uint8_t*>(secret.data()), out.data(), secret.size());
    blob.insert(blob.end(), out.begin(), out.end());
    return blob;
}

} // namespace zvair

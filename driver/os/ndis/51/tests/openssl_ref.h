// Independent reference computations through OpenSSL, for inputs that no
// published vector covers.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

#include "vector_file.h"

namespace ref {

// Wraps OpenSSL's digest, HMAC, key derivation and AES calls as plain functions from Bytes to
// Bytes, so that a test can compare a result with an independent one. Failed calls go through
// Check and become exceptions that name the step, so a caller never mistakes a half-filled buffer
// for a reference value. The functions share no state; each cipher call builds its own context.
inline void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

inline Bytes Md5(const Bytes& data) {
    Bytes out(16);
    unsigned int n = 0;
    Check(EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_md5(), nullptr) == 1, "md5");
    return out;
}

inline Bytes Hmac(const EVP_MD* md, const Bytes& key, const Bytes& message) {
    // Sized for the largest digest and cut to the real length afterwards, for example 20 bytes for
    // SHA-1.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    Check(HMAC(md, key.data(), int(key.size()), message.data(), message.size(), out.data(), &n) != nullptr,
          "hmac");
    out.resize(n);
    return out;
}

inline Bytes Pbkdf2Sha1(const std::string& password, const Bytes& salt, int iterations, size_t length) {
    Bytes out(length);
    Check(PKCS5_PBKDF2_HMAC_SHA1(password.data(), int(password.size()), salt.data(), int(salt.size()),
                                 iterations, int(length), out.data()) == 1,
          "pbkdf2");
    return out;
}

inline Bytes AesEcb(const Bytes& key, const Bytes& block) {
    // Lengths other than 16 and 24 select AES-256, so such a key must have 32 bytes.
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_ecb()
                               : key.size() == 24 ? EVP_aes_192_ecb()
                                                  : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(block.size() + 16);
    int n = 0;
    Check(EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr) == 1, "ecb init");
    // Without padding the output is as long as the input, so the input must be whole 16-byte
    // blocks.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Check(EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), int(block.size())) == 1, "ecb");
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n));
    return out;
}

inline Bytes KeyWrap(const Bytes& kek, const Bytes& data, bool unwrap) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // EVP refuses the wrap ciphers unless this flag is set before the init call.
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // Wrapping adds 8 bytes and unwrapping removes them: 16 become 24 and back.
    Bytes out(data.size() + 16);
    int n = 0;
    Check(EVP_CipherInit_ex(ctx, EVP_aes_128_wrap(), nullptr, kek.data(), nullptr, unwrap ? 0 : 1) == 1,
          "wrap init");
    // When unwrapping, a failed integrity check makes this call fail, so a wrong key or altered
    // data ends in an exception.
    Check(EVP_CipherUpdate(ctx, out.data(), &n, data.data(), int(data.size())) == 1, "wrap");
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n));
    return out;
}

// AES-128-CCM with an 8-byte tag and a 13-byte nonce: ciphertext || tag.
inline Bytes Ccm(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plaintext) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    Check(EVP_EncryptInit_ex(ctx, EVP_aes_128_ccm(), nullptr, nullptr, nullptr) == 1, "ccm init");
    // Nonce and tag lengths have to be fixed before the key and nonce go in.
    Check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, int(nonce.size()), nullptr) == 1, "ivlen");
    Check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 8, nullptr) == 1, "taglen");
    Check(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1, "ccm key");
    // CCM needs the total plaintext length before any associated data; null input and output mark
    // this call as the length declaration.
    Check(EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, int(plaintext.size())) == 1, "ccm length");
    // Skipped when empty, since data() may then be null and the call would look like another
    // length declaration.
    if (!aad.empty()) Check(EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), int(aad.size())) == 1, "ccm aad");
    Bytes out(plaintext.size() + 8);
    Check(EVP_EncryptUpdate(ctx, out.data(), &n, plaintext.data(), int(plaintext.size())) == 1, "ccm data");
    Check(EVP_EncryptFinal_ex(ctx, out.data() + n, &n) == 1, "ccm final");
    // The tag goes right behind the ciphertext: 24 bytes of plaintext give 32 bytes of output.
    Check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 8, out.data() + plaintext.size()) == 1, "tag");
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

}  // namespace ref

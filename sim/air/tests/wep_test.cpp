// The simulated hardware's WEP: RC4 against its published vector, and
// frames that decrypt only with their key and intact ICV.
#include <gtest/gtest.h>

#include "wep.h"

namespace zvair {
namespace {

// Checks RC4 against a fixed ciphertext, then seals a payload with WEP and opens it again, with
// failures forced by a wrong key, a changed byte and a short input.
TEST(Wep, Rc4MatchesItsKnownVector)
{
    const Bytes key{'K', 'e', 'y'};
    const std::string text = "Plaintext";
    Bytes out(text.size());
    Rc4(key, reinterpret_cast<const uint8_t*>(text.data()), out.data(), out.size());
    EXPECT_EQ(out, (Bytes{0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}));
}

TEST(Wep, DecryptsOnlyWithTheKeyAndAnIntactIcv)
{
    const Bytes key{1, 2, 3, 4, 5};
    const Bytes data{0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x10, 0x02, 0xAA, 0x55};
    const Bytes sealed = WepEncrypt(key, 2, 0x123456, data.data(), data.size());
    ASSERT_EQ(sealed.size(), 4 + data.size() + 4);
    // The IV is stored low byte first, so 0x123456 begins with 0x56.
    EXPECT_EQ(sealed[0], 0x56);
    EXPECT_EQ(sealed[3], 2 << 6) << "key index in the top bits";
    Bytes plain;
    ASSERT_TRUE(WepDecrypt(key, sealed.data(), sealed.size(), &plain));
    EXPECT_EQ(plain, data);
    EXPECT_FALSE(WepDecrypt({9, 9, 9, 9, 9}, sealed.data(), sealed.size(), &plain));
    Bytes flipped = sealed;
    // RC4 is a plain XOR, so this flips the same bit of the decrypted third data byte, and the ICV
    // no longer matches.
    flipped[6] ^= 0x01;
    EXPECT_FALSE(WepDecrypt(key, flipped.data(), flipped.size(), &plain));
    EXPECT_FALSE(WepDecrypt(key, sealed.data(), 7, &plain)) << "shorter than IV and ICV";
}

} // namespace
} // namespace zvair

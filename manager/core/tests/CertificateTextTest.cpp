// The text side of the certificate reader: hash texts both ways, the domain
// rule, the display text and the walk of the subject-alternative-name bytes.
#include "core/CertificateText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes ints so that hex values and characters such as 'a' can share one list; each value keeps
// only its low 8 bits.
std::vector<unsigned char> Bytes(std::initializer_list<int> v)
{
    std::vector<unsigned char> b;
    for (int x : v)
        b.push_back(static_cast<unsigned char>(x));
    return b;
}

// DER helpers for the alternative-name cases.
std::vector<unsigned char> Tlv(int tag, const std::vector<unsigned char>& body)
{
    // Writes the tag, then the length in its shortest DER form, then the body. Two length bytes
    // are the most it writes, so a body may have up to 65535 bytes.
    std::vector<unsigned char> out{static_cast<unsigned char>(tag)};
    const size_t n = body.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else if (n < 0x100) {
        // 0x81 announces one length byte, so a body of 200 bytes starts with 81 C8 after the tag.
        // Lengths below 0x80 need no such prefix.
        out.push_back(0x81);
        out.push_back(static_cast<unsigned char>(n));
    } else {
        // 0x82 announces two length bytes, high byte first: a body of 300 bytes gives 82 01 2C.
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(static_cast<unsigned char>(n));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<unsigned char> Str(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

// Joins encoded parts without a frame; the caller wraps the result in Tlv to make it a sequence or
// an other-name.
std::vector<unsigned char> Cat(std::initializer_list<std::vector<unsigned char>> parts)
{
    std::vector<unsigned char> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Holds only the body of the type identifier; Tlv(0x06, kUpnOid) adds its tag and length.
const std::vector<unsigned char> kUpnOid = Bytes({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x14, 0x02, 0x03});

std::vector<unsigned char> Upn(const std::string& name, int stringTag = 0x0C)
{
    return Tlv(0xA0, Cat({Tlv(0x06, kUpnOid), Tlv(0xA0, Tlv(stringTag, Str(name)))}));
}

std::vector<unsigned char> Email(const std::string& name)
{
    return Tlv(0x81, Str(name));
}

}  // namespace

TEST(CertificateText, HashTextIsUpperCaseHighNibbleFirst)
{
    // 0x00 and 0x0F show that leading zeros are kept: each byte gives exactly two digits.
    const auto b = Bytes({0x00, 0x0F, 0xA5, 0xFF, 0x3c});
    EXPECT_EQ(CertHashToText(b.data(), b.size()), "000FA5FF3C");
    EXPECT_EQ(CertHashToText(nullptr, 0), "");
}

TEST(CertificateText, HashTextToBytes)
{
    struct Case {
        const char* text;
        bool ok;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"000FA5FF3C", true, Bytes({0x00, 0x0F, 0xA5, 0xFF, 0x3C})},
        {"000fa5ff3c", true, Bytes({0x00, 0x0F, 0xA5, 0xFF, 0x3C})},
        {"AbC", true, Bytes({0x0A, 0xBC})},  // odd length: one digit for the first byte
        {"7", true, Bytes({0x07})},
        {"", true, {}},
        {"0G", false, {}},
        {"12 4", false, {}},
        {"Z12", false, {}},
    };
    for (const auto& c : cases) {
        // The old byte 0x55 must be gone in each case, so the output is also cleared when the text
        // is refused. CertDomainFromName differs: it leaves its output alone on failure.
        std::vector<unsigned char> out{0x55};
        EXPECT_EQ(CertTextToHash(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

TEST(CertificateText, DomainIsTheLastTwoLabelsAfterTheOnlyAtSign)
{
    // There must be exactly one at sign with text after it. Nothing has to stand before it, as the
    // "@example.com" row shows.
    struct Case {
        const char* name;
        bool ok;
        const char* domain;
    } cases[] = {
        {"alice@corp.sub.example.com", true, "example.com"},  // four labels keep two
        {"bob@mail.example.org", true, "example.org"},        // three labels keep two
        {"carol@example.org", true, "example.org"},
        {"dave@localhost", true, "localhost"},
        {"erin@one@two.example", false, ""},
        {"no-at-sign.example.com", false, ""},
        {"frank@", false, ""},
        {"@example.com", true, "example.com"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        std::string domain = "unchanged";
        EXPECT_EQ(CertDomainFromName(c.name, &domain), c.ok) << c.name;
        EXPECT_EQ(domain, c.ok ? c.domain : "unchanged") << c.name;
    }
}

TEST(CertificateText, DisplayTextNamesThePersonalCertificateWithItsIssueDate)
{
    // The first text wins and the second steps in when it is empty. The date is used only when the
    // flag is true, so the "x" below never shows.
    EXPECT_EQ(CertDisplayText("Card", "Alice", true, "12/18/2026"), "Card   [Issued: 12/18/2026]");
    EXPECT_EQ(CertDisplayText("", "Alice", true, "1/2/2027"), "Alice   [Issued: 1/2/2027]");
    EXPECT_EQ(CertDisplayText("Card", "Alice", false, "12/18/2026"), "Card");
    EXPECT_EQ(CertDisplayText("", "Alice", false, "x"), "Alice");
    EXPECT_EQ(CertDisplayText("", "", false, "x"), "");
}

TEST(CertificateText, AltNamesFindsThePrincipalAndTheFirstEmail)
{
    // The principal name comes last, so the walk must skip the host name and go on after it has
    // found an e-mail. The second e-mail must not replace the first.
    const auto der = Tlv(0x30, Cat({Tlv(0x82, Str("host.example")), Email("first@example.org"),
                                    Email("second@example.org"), Upn("alice@corp.example.com")}));
    std::string upn, email;
    EXPECT_TRUE(CertParseAltNames(der.data(), der.size(), &upn, &email));
    EXPECT_EQ(upn, "alice@corp.example.com");
    EXPECT_EQ(email, "first@example.org");
}

TEST(CertificateText, AltNamesSkipsOtherNamesOfOtherTypesAndReadsBmpStrings)
{
    // These three type bytes are also the first three of kUpnOid, so the type has to be compared
    // over its full length, not as a prefix.
    const auto other = Tlv(0xA0, Cat({Tlv(0x06, Bytes({0x2B, 0x06, 0x01})), Tlv(0xA0, Tlv(0x0C, Str("x@y.z")))}));
    std::vector<unsigned char> bmp;
    // A BMP string has two bytes per character, high byte first: 'b' becomes 00 62.
    for (char c : std::string("bo@b.example"))
        bmp.insert(bmp.end(), {0, static_cast<unsigned char>(c)});
    const auto der = Tlv(0x30, Cat({other, Tlv(0xA0, Cat({Tlv(0x06, kUpnOid), Tlv(0xA0, Tlv(0x1E, bmp))}))}));
    std::string upn, email;
    EXPECT_TRUE(CertParseAltNames(der.data(), der.size(), &upn, &email));
    EXPECT_EQ(upn, "bo@b.example");
    EXPECT_EQ(email, "");
}

TEST(CertificateText, AltNamesLeavesOverlongAndZeroHoldingNamesEmpty)
{
    const std::string longName(300, 'u');
    // The principal name has 300 + 13 = 313 characters. The e-mail's length of 7 is given outright
    // because a plain C string would end at the zero byte.
    const auto der = Tlv(0x30, Cat({Upn(longName + "@long.example"), Email(std::string("a\0b@c.d", 7))}));
    std::string upn = "x", email = "y";
    // The encoding itself is well formed, so the call succeeds; only the two names are dropped,
    // and the old "x" and "y" are cleared.
    EXPECT_TRUE(CertParseAltNames(der.data(), der.size(), &upn, &email));
    EXPECT_EQ(upn, "");
    EXPECT_EQ(email, "");

    const auto fits = Tlv(0x30, Upn(std::string(254, 'v')));
    EXPECT_TRUE(CertParseAltNames(fits.data(), fits.size(), &upn, &email));
    EXPECT_EQ(upn.size(), 254u);
}

TEST(CertificateText, AltNamesRefusesMalformedEncodings)
{
    // The e-mail takes 7 bytes and the principal name 23, so with the two bytes of the outer
    // header this is 32 bytes long. Any shorter cut contradicts the outer length of 30.
    const auto good = Tlv(0x30, Cat({Email("e@x.y"), Upn("u@x.y")}));
    std::vector<std::vector<unsigned char>> bad = {
        {},
        Bytes({0x30}),
        Bytes({0x31, 0x00}),                          // not a sequence
        Bytes({0x30, 0x05, 0x81, 0x01, 'a'}),         // outer length past the end
        Bytes({0x30, 0x03, 0x81, 0x05, 'a'}),         // inner length past the sequence
        Bytes({0x30, 0x80, 0x00, 0x00}),              // indefinite length
        Bytes({0x30, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00}),  // five length bytes
        Bytes({0x30, 0x04, 0x1F, 0x81, 0x01, 0x00}),  // multi-byte tag
        Tlv(0x30, Tlv(0xA0, Cat({Tlv(0x06, kUpnOid), Tlv(0x04, Str("x"))}))),  // value not [0]
        Tlv(0x30, Tlv(0xA0, Bytes({0x06, 0x20}))),    // type runs past the other-name
    };
    // Every cut of a good encoding is refused or reads only whole names.
    for (size_t n = 0; n < good.size(); ++n)
        bad.push_back(std::vector<unsigned char>(good.begin(), good.begin() + n));
    // A refusal may leave a name that was read before the fault, but never a part of one.
    for (const auto& b : bad) {
        std::string upn, email;
        EXPECT_FALSE(CertParseAltNames(b.data(), b.size(), &upn, &email)) << b.size();
        EXPECT_TRUE(upn.empty() || upn == "u@x.y");
        EXPECT_TRUE(email.empty() || email == "e@x.y");
    }
    std::string upn, email;
    EXPECT_FALSE(CertParseAltNames(nullptr, 10, &upn, &email));
}

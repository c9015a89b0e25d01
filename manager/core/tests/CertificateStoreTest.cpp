// The certificate store reader over Wine's CryptoAPI, with certificates made
// by OpenSSL at test time in the current user's "MY" and "ROOT" stores.
#include "CertStoreFixture.h"
#include "core/CertificateStore.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using certs::Add;
using certs::Sha1;

// Adds nothing to certs::Stores; it only gives the tests below a suite name of their own.
class CertificateStore : public certs::Stores {};

// Compares whole texts with case and returns the first match, or -1. Callers must stop on -1
// before passing the result to GetAt, hence the ASSERT_GE checks.
int IndexOf(const CStringArray& a, const std::string& text)
{
    for (int i = 0; i < a.GetSize(); ++i)
        if (a.GetAt(i).str() == text)
            return i;
    return -1;
}

}  // namespace

TEST_F(CertificateStore, PersonalCertificatesShowNameAndIssueDateWithOpenSslsHash)
{
    // The first option says whether the certificate gets a private key, the second is its friendly
    // name. Carol takes the defaults and is expected to show her subject name instead.
    Add("MY", "alice", {true, "Alice's Card"});
    Add("MY", "carol");
    CCertificateStore store;
    CStringArray names, hashes;
    // One entry in each array beforehand takes index 0, so the indexes found below must be at
    // least 1. Both arrays must stay in step, because an index found in hashes is used to read
    // names.
    names.Add("kept");
    hashes.Add("kept");
    int count = -1;
    ASSERT_EQ(store.EnumCertificates(CERT_STORE_MY, &names, &hashes, &count), 1);
    // The count is the size of the whole array, the kept entry included, not the number of
    // certificates added by this call.
    EXPECT_EQ(count, names.GetSize());
    EXPECT_EQ(names.GetAt(0).str(), "kept");  // appended, not replaced
    const int a = IndexOf(hashes, Sha1("alice"));
    const int c = IndexOf(hashes, Sha1("carol"));
    ASSERT_GE(a, 1);
    ASSERT_GE(c, 1);
    // Month and day may have one or two digits. Only the form of the date is checked, since the
    // certificates are made while the test runs.
    const std::regex issued(R"(^(.*)   \[Issued: (\d{1,2}/\d{1,2}/\d{4})\]$)");
    std::smatch m;
    const std::string alice = names.GetAt(a).str(), carol = names.GetAt(c).str();
    ASSERT_TRUE(std::regex_match(alice, m, issued)) << alice;
    EXPECT_EQ(m[1], "Alice's Card");
    ASSERT_TRUE(std::regex_match(carol, m, issued)) << carol;
    EXPECT_EQ(m[1], "Zvx Test Carol");
}

TEST_F(CertificateStore, RootCertificatesShowTheNameAlone)
{
    Add("ROOT", "root", {false, nullptr});
    Add("ROOT", "alice", {false, "Alice's Card"});
    CCertificateStore store;
    CStringArray names, hashes;
    int count = 0;
    ASSERT_EQ(store.EnumCertificates(CERT_STORE_ROOT, &names, &hashes, &count), 1);
    EXPECT_EQ(count, names.GetSize());
    EXPECT_EQ(hashes.GetSize(), names.GetSize());
    // Looking entries up by hash keeps the test independent of their order and of other
    // certificates in the store.
    const int r = IndexOf(hashes, Sha1("root"));
    const int a = IndexOf(hashes, Sha1("alice"));
    ASSERT_GE(r, 0);
    ASSERT_GE(a, 0);
    EXPECT_EQ(names.GetAt(r).str(), "Zvx Test Root");
    EXPECT_EQ(names.GetAt(a).str(), "Alice's Card");
}

TEST_F(CertificateStore, EnumerationRefusesNullArraysAndUnknownKinds)
{
    CCertificateStore store;
    CStringArray names, hashes;
    // Starting at 7 shows that a refused call sets the count to 0 instead of leaving it alone.
    int count = 7;
    EXPECT_EQ(store.EnumCertificates(CERT_STORE_MY, nullptr, &hashes, &count), 0);
    EXPECT_EQ(store.EnumCertificates(CERT_STORE_MY, &names, nullptr, &count), 0);
    EXPECT_EQ(count, 0);
    // Both arrays are valid here, so only the kind can be the reason for the refusal.
    EXPECT_EQ(store.EnumCertificates(4, &names, &hashes, &count), 0);
    EXPECT_EQ(names.GetSize(), 0);
    EXPECT_EQ(hashes.GetSize(), 0);
}

TEST_F(CertificateStore, NamesDerivedFromTheChosenCertificate)
{
    // The domain column counts only where domainOk is 1; in the other rows the caller's text has
    // to survive.
    struct Case {
        const char* cert;
        const char* friendly;
        const char* login;
        int domainOk;
        const char* domain;
    } cases[] = {
        {"alice", "Alice's Card", "Alice's Card", 1, "example.com"},  // principal name wins over e-mail
        {"bob", nullptr, "Zvx Test Bob", 1, "example.org"},           // e-mail name only
        {"carol", nullptr, "Zvx Test Carol", 0, ""},                  // neither
        {"dave", nullptr, "Zvx Test Dave", 1, "lab.test"},            // e-mail in the subject
        {"erin", nullptr, "Zvx Test Erin", 0, ""},                    // two at signs
        {"frank", nullptr, "Zvx Test Frank", 1, "example.net"},       // overlong principal: the e-mail
        {"grace", nullptr, "Zvx Test Grace", 1, "localhost"},
    };
    // All seven are in the store before the first selection, so each hash must pick the right one
    // among several. They get private keys because a certificate without one can't be selected, as
    // SelectionByHashText shows.
    for (const auto& c : cases)
        Add("MY", c.cert, {true, c.friendly});
    for (const auto& c : cases) {
        CCertificateStore store;
        ASSERT_EQ(store.SelectCertificate(Sha1(c.cert).c_str()), 1) << c.cert;
        // Both start with marker texts: "x" must be replaced in each case, while "unchanged" must
        // remain for carol and erin, who yield no domain.
        CString login = "x", domain = "unchanged";
        EXPECT_EQ(store.GetLoginName(login), 1);
        EXPECT_EQ(login.str(), c.login) << c.cert;
        EXPECT_EQ(store.GetDomainName(domain), c.domainOk) << c.cert;
        EXPECT_EQ(domain.str(), c.domainOk ? c.domain : "unchanged") << c.cert;
        // The bound matters most for frank, whose overlong principal name must not end up here.
        EXPECT_LE(store.Selected().strUPN.GetLength(), CCertificateStore::kMaxName);
    }
}

TEST_F(CertificateStore, SelectionByHashText)
{
    Add("MY", "alice");
    Add("MY", "bob", {false, nullptr});  // no private key
    Add("ROOT", "root", {false, nullptr});
    CCertificateStore store;
    CString out;
    EXPECT_EQ(store.GetLoginName(out), 0);  // nothing chosen yet
    EXPECT_EQ(store.GetDomainName(out), 0);

    std::string lower = Sha1("alice");
    for (char& ch : lower)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(store.SelectCertificate(lower.c_str()), 1);  // either case
    EXPECT_EQ(store.Selected().strSubjectName.str(), "Zvx Test Alice");
    EXPECT_EQ(store.Selected().strIssuerName.str(), "Zvx Test Alice");

    // Bob lacks a private key, root is only in the other store, and 38 digits are one byte short
    // of a 20-byte hash. The last two texts are empty and not hexadecimal.
    struct Case {
        std::string text;
    } misses[] = {{Sha1("bob")}, {Sha1("root")}, {""}, {Sha1("alice").substr(0, 38)}, {"XYZ"}};
    for (const auto& m : misses) {
        EXPECT_EQ(store.SelectCertificate(m.text.c_str()), 0) << m.text;
        EXPECT_EQ(store.Selected().strSubjectName.str(), "Zvx Test Alice");  // the choice stays
    }
    EXPECT_EQ(store.SelectCertificate(nullptr), 0);
}

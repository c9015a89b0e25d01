// Puts the OpenSSL-made test certificates into the current user's system
// stores of the Wine prefix for one test, and takes them out again.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace certs {

inline std::string Folder()
{
    return std::string("Z:") + ZV_TEST_CERTS;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// OpenSSL's SHA-1 fingerprint of a test certificate.
inline std::string Sha1(const char* name)
{
    std::string s = ReadFile(Folder() + "/" + name + ".sha1");
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// The number of certificates of a store whose subject common name begins
// with "Zvx Test".
inline int CountOurs(const char* storeName)
{
    HCERTSTORE store = CertOpenSystemStoreA(0, storeName);
    if (!store)
        return -1;
    int n = 0;
    PCCERT_CONTEXT ctx = nullptr;
    while ((ctx = CertEnumCertificatesInStore(store, ctx)) != nullptr) {
        char cn[256] = {};
        char oid[] = szOID_COMMON_NAME;
        CertGetNameStringA(ctx, CERT_NAME_ATTR_TYPE, 0, oid, cn, sizeof(cn));
        n += std::string(cn).rfind("Zvx Test", 0) == 0;
    }
    CertCloseStore(store, 0);
    return n;
}

// Removes every certificate whose subject common name begins with
// "Zvx Test" from a store. Deletion goes to the registry store itself: Wine
// answers a deletion through the system store with success but keeps the
// certificate.
inline void Purge(const char* storeName)
{
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, storeName);
    ASSERT_NE(store, nullptr);
    std::vector<PCCERT_CONTEXT> doomed;
    PCCERT_CONTEXT ctx = nullptr;
    while ((ctx = CertEnumCertificatesInStore(store, ctx)) != nullptr) {
        char cn[256] = {};
        char oid[] = szOID_COMMON_NAME;
        CertGetNameStringA(ctx, CERT_NAME_ATTR_TYPE, 0, oid, cn, sizeof(cn));
        if (std::string(cn).rfind("Zvx Test", 0) == 0)
            doomed.push_back(CertDuplicateCertificateContext(ctx));
    }
    for (PCCERT_CONTEXT c : doomed)
        CertDeleteCertificateFromStore(c);  // frees c
    CertCloseStore(store, 0);
}

struct AddOptions {
    bool privateKey = true;
    const char* friendlyName = nullptr;
};

inline void Add(const char* storeName, const char* name, AddOptions opt = {})
{
    const std::string der = ReadFile(Folder() + "/" + name + ".der");
    ASSERT_FALSE(der.empty()) << name;
    HCERTSTORE store = CertOpenSystemStoreA(0, storeName);
    ASSERT_NE(store, nullptr);
    PCCERT_CONTEXT ctx = nullptr;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &ctx));
    if (opt.privateKey) {
        CRYPT_KEY_PROV_INFO info{};
        wchar_t container[] = L"zvx-test";
        wchar_t provider[] = MS_DEF_PROV_W;
        info.pwszContainerName = container;
        info.pwszProvName = provider;
        info.dwProvType = PROV_RSA_FULL;
        info.dwKeySpec = AT_KEYEXCHANGE;
        EXPECT_TRUE(CertSetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    }
    if (opt.friendlyName) {
        std::wstring w(opt.friendlyName, opt.friendlyName + strlen(opt.friendlyName));
        CRYPT_DATA_BLOB blob{static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)),
                             reinterpret_cast<BYTE*>(w.data())};
        EXPECT_TRUE(CertSetCertificateContextProperty(ctx, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    }
    CertFreeCertificateContext(ctx);
    CertCloseStore(store, 0);
}

// The test certificates are in the stores while it lives.
class Stores : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(ReadFile(Folder() + "/ready").empty()) << "test certificates missing in " << Folder();
        Purge("MY");
        Purge("ROOT");
        ASSERT_EQ(CountOurs("MY"), 0);
        ASSERT_EQ(CountOurs("ROOT"), 0);
    }
    void TearDown() override
    {
        Purge("MY");
        Purge("ROOT");
    }
};

}  // namespace certs

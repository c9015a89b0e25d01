/*
 * Lists the certificates of a Windows system store and remembers one chosen from the personal
 * store. Both paths turn a certificate context into CERTIFICATE_DETAILS through ReadDetails, which
 * combines the platform's name lookups with our own alternative-name parser. The hexadecimal SHA-1
 * text links them: EnumCertificates hands it out beside each display name, and SelectCertificate
 * takes it back to find the certificate again. GetLoginName and GetDomainName answer from the
 * remembered details, so they yield nothing until a selection has succeeded.
 */
#include "core/CertificateStore.h"

#include "core/CertificateText.h"

#include <wincrypt.h>

#include <cstring>
#include <vector>

namespace {

// A name string of the platform, read whole (asked for its size first).
CString NameString(PCCERT_CONTEXT ctx, DWORD type, DWORD flags, void* para)
{
    // The returned length counts the terminating zero, so 1 means an empty or missing name.
    DWORD n = ::CertGetNameStringA(ctx, type, flags, para, nullptr, 0);
    if (n <= 1)
        return CString();
    std::vector<char> buf(n);
    n = ::CertGetNameStringA(ctx, type, flags, para, buf.data(), n);
    if (n <= 1)
        return CString();
    buf.back() = 0;
    return CString(buf.data());
}

// A name text cut to what the callers keep of it.
CString Bounded(const CString& s)
{
    return s.GetLength() > CCertificateStore::kMaxName ? s.Left(CCertificateStore::kMaxName) : s;
}

CString DateText(const FILETIME& ft, bool time)
{
    // The UTC file time is shifted to local time before it is split into fields, so the day shown
    // can differ from the UTC day. A failed conversion gives an empty text.
    FILETIME local;
    SYSTEMTIME st;
    if (!::FileTimeToLocalFileTime(&ft, &local) || !::FileTimeToSystemTime(&local, &st))
        return CString();
    char buf[128] = {};
    const int ok = time ? ::GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT, &st, nullptr, buf, sizeof(buf))
                        : ::GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buf, sizeof(buf));
    return ok ? CString(buf) : CString();
}

// The principal and e-mail names of the subject-alternative-name extension,
// read by our own walk (not every platform decodes other-names).
void AltNames(PCCERT_CONTEXT ctx, std::string* upn, std::string* email)
{
    upn->clear();
    email->clear();
    const CERT_INFO* info = ctx->pCertInfo;
    PCERT_EXTENSION ext = ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    if (!ext)
        ext = ::CertFindExtension(szOID_SUBJECT_ALT_NAME, info->cExtension, info->rgExtension);
    if (ext)
        CertParseAltNames(ext->Value.pbData, ext->Value.cbData, upn, email, CCertificateStore::kMaxName);
}

}  // namespace

const char* CCertificateStore::StoreName(int kind)
{
    switch (kind) {
    case CERT_STORE_CA:
        return "CA";
    case CERT_STORE_MY:
        return "MY";
    case CERT_STORE_ROOT:
        return "ROOT";
    case CERT_STORE_SPC:
        return "SPC";
    default:
        return nullptr;
    }
}

void CCertificateStore::ReadDetails(const void* certContext, CERTIFICATE_DETAILS* out)
{
    PCCERT_CONTEXT ctx = static_cast<PCCERT_CONTEXT>(certContext);
    *out = CERTIFICATE_DETAILS();
    char cn[] = szOID_COMMON_NAME;
    out->strSubjectName = Bounded(NameString(ctx, CERT_NAME_ATTR_TYPE, 0, cn));
    out->strIssuerName = Bounded(NameString(ctx, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, cn));
    out->strExpiryDate = DateText(ctx->pCertInfo->NotAfter, false);
    out->strIssueDate = DateText(ctx->pCertInfo->NotBefore, false);
    out->strIssueTime = DateText(ctx->pCertInfo->NotBefore, true);
    out->strFriendlyName = Bounded(NameString(ctx, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr));
    std::string upn, email;
    AltNames(ctx, &upn, &email);
    // Three sources in order of preference: the platform's e-mail lookup, the address from our
    // alternative-name walk, then the e-mail attribute of the subject.
    out->strEmail = Bounded(NameString(ctx, CERT_NAME_EMAIL_TYPE, 0, nullptr));
    if (out->strEmail.IsEmpty())
        out->strEmail = CString(email);
    if (out->strEmail.IsEmpty()) {
        char oid[] = szOID_RSA_emailAddr;
        out->strEmail = Bounded(NameString(ctx, CERT_NAME_ATTR_TYPE, 0, oid));
    }
    out->strUPN = Bounded(NameString(ctx, CERT_NAME_UPN_TYPE, 0, nullptr));
    if (out->strUPN.IsEmpty())
        out->strUPN = CString(upn);
    // cb goes in as the buffer size and comes back as the hash length; a failure leaves 0, which
    // CertHashToText turns into an empty text.
    DWORD cb = sizeof(out->hash);
    if (!::CertGetCertificateContextProperty(ctx, CERT_SHA1_HASH_PROP_ID, out->hash, &cb))
        cb = 0;
    out->cbHash = cb;
}

// Appends to both arrays without clearing them, so *count is the total size of names: 2 entries
// already there plus 3 certificates give 5. Equal indexes belong together only if the arrays were
// equally long at the call. An empty store still returns 1.
int CCertificateStore::EnumCertificates(int kind, CStringArray* names, CStringArray* hashes, int* count)
{
    const char* storeName = StoreName(kind);
    if (!names || !hashes || !storeName) {
        if (count && names)
            *count = static_cast<int>(names->GetSize());
        return 0;
    }
    HCERTSTORE store = ::CertOpenSystemStoreA(0, storeName);
    if (!store) {
        if (count)
            *count = static_cast<int>(names->GetSize());
        return 0;
    }
    PCCERT_CONTEXT ctx = nullptr;
    // Each call frees the context passed in, so the loop body must not free it or keep it.
    while ((ctx = ::CertEnumCertificatesInStore(store, ctx)) != nullptr) {
        CERTIFICATE_DETAILS d;
        ReadDetails(ctx, &d);
        names->Add(CString(CertDisplayText(d.strFriendlyName.str(), d.strSubjectName.str(), kind == CERT_STORE_MY,
                                           d.strIssueDate.str())));
        hashes->Add(CString(CertHashToText(d.hash, d.cbHash)));
    }
    ::CertCloseStore(store, 0);
    if (count)
        *count = static_cast<int>(names->GetSize());
    return 1;
}

// Looks only in the personal store and only at certificates with key provider information. With no
// match it returns 0 and leaves an earlier selection as it was.
int CCertificateStore::SelectCertificate(const char* hashText)
{
    std::vector<unsigned char> wanted;
    if (!hashText || !*hashText || !CertTextToHash(hashText, &wanted))
        return 0;
    HCERTSTORE store = ::CertOpenSystemStoreA(0, "MY");
    if (!store)
        return 0;
    int found = 0;
    PCCERT_CONTEXT ctx = nullptr;
    while ((ctx = ::CertEnumCertificatesInStore(store, ctx)) != nullptr) {
        DWORD cb = 0;
        if (!::CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb))
            continue;  // no private key
        BYTE hash[20];
        cb = sizeof(hash);
        if (!::CertGetCertificateContextProperty(ctx, CERT_SHA1_HASH_PROP_ID, hash, &cb))
            break;
        if (cb == wanted.size() && std::memcmp(hash, wanted.data(), cb) == 0) {
            ReadDetails(ctx, &m_Details);
            m_HashBlob.cbData = cb;
            std::memcpy(m_HashBlob.data, hash, cb);
            m_bSelected = TRUE;
            // Leaving the loop here means the enumeration will not free this context, so it is
            // freed by hand, after the details were read from it.
            found = 1;
            ::CertFreeCertificateContext(ctx);
            break;
        }
    }
    ::CertCloseStore(store, 0);
    return found;
}

// The friendly name wins over the subject name. With a selection the result is 1 even if both are
// empty.
int CCertificateStore::GetLoginName(CString& out) const
{
    if (!m_bSelected)
        return 0;
    out = m_Details.strFriendlyName.IsEmpty() ? m_Details.strSubjectName : m_Details.strFriendlyName;
    return 1;
}

// Prefers the principal name to the e-mail address. The name must hold exactly one '@', and out
// keeps its old value on failure.
int CCertificateStore::GetDomainName(CString& out) const
{
    if (!m_bSelected)
        return 0;
    const CString& name = m_Details.strUPN.IsEmpty() ? m_Details.strEmail : m_Details.strUPN;
    if (name.IsEmpty())
        return 0;
    std::string domain;
    if (!CertDomainFromName(name.str(), &domain))
        return 0;
    out = CString(domain);
    return 1;
}

void DebugTrace(const char*, ...) {}

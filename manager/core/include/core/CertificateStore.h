// CCertificateStore: reads the current user's system certificate stores for
// the advanced security dialog: a display text and an SHA-1 hash text per
// certificate, a personal certificate found again by its hash text, and the
// login and domain names derived from the certificate chosen.
#pragma once

#include "zvafx/coll.h"
#include "zvafx/str.h"

#include <windows.h>

// The details of one certificate; texts are held whole (each allocated to its
// length), empty where the certificate has no such name.
struct CERTIFICATE_DETAILS {
    CString strSubjectName;   // common name (2.5.4.3) of the subject
    CString strIssuerName;    // common name of the issuer
    CString strExpiryDate;    // short date of the user's locale
    CString strIssueDate;
    CString strIssueTime;     // 24-hour form
    CString strFriendlyName;  // the platform's friendly display name
    CString strEmail;
    DWORD cbHash = 0;
    BYTE hash[20] = {};       // SHA-1
    CString strUPN;           // user principal name
};

enum CERT_STORE_KIND { CERT_STORE_CA = 0, CERT_STORE_MY = 1, CERT_STORE_ROOT = 2, CERT_STORE_SPC = 3 };

class CCertificateStore {
public:
    static constexpr int kMaxName = 254;  // longest name text taken from a certificate

    CCertificateStore() = default;
    virtual ~CCertificateStore() = default;

    // Appends a display text and a hash text per certificate of the store, in
    // store order; *count = the number of names afterwards. 0 (nothing added)
    // when the store cannot be opened, the kind is unknown or an array is null.
    int EnumCertificates(int kind, CStringArray* names, CStringArray* hashes, int* count);
    // Chooses the certificate of "MY" with a private key whose SHA-1 hash is
    // the given text (either case); 1 when found, else 0 (the choice stays).
    int SelectCertificate(const char* hashText);
    // The chosen certificate's friendly name, else its subject common name.
    int GetLoginName(CString& out) const;
    // The domain of the chosen certificate's principal name (else its e-mail
    // name): the part after the at sign, cut to its last two labels.
    int GetDomainName(CString& out) const;

    BOOL HasSelection() const { return m_bSelected; }
    const CERTIFICATE_DETAILS& Selected() const { return m_Details; }

    // Reads the details of a certificate (also used by the tests).
    static void ReadDetails(const void* certContext, CERTIFICATE_DETAILS* out);
    static const char* StoreName(int kind);

private:
    BOOL m_bSelected = FALSE;
    CERTIFICATE_DETAILS m_Details;
    // The chosen certificate's hash: a 32-bit length and the bytes.
    struct {
        DWORD cbData;
        BYTE data[152];
    } m_HashBlob{};
};

// The program's trace routine: writes nothing (traces never carry secrets,
// and the shipped program keeps none).
void DebugTrace(const char* format, ...);

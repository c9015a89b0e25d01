// The text side of the certificate store reader: hash texts, the domain and
// the display text derived from a certificate's names, and the names kept in
// its subject-alternative-name extension. Plain logic over bytes, so that it
// is tested (and fuzzed) apart from any certificate store.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Two upper-case hexadecimal digits per byte, high nibble first.
std::string CertHashToText(const unsigned char* bytes, size_t count);

// The bytes of a hash text; digits of either case. A text of odd length takes
// one digit for its first byte. False (out empty) when a character is not a
// hexadecimal digit.
bool CertTextToHash(const std::string& text, std::vector<unsigned char>* out);

// The domain of a principal name or e-mail address: the part after its only
// at sign, cut to its last two dot-separated labels. False when there is no
// at sign, more than one, or nothing after it.
bool CertDomainFromName(const std::string& name, std::string* domain);

// What a certificate shows in a pick list: its friendly name (else its
// subject common name), and for the personal store the issue date after it.
std::string CertDisplayText(const std::string& friendlyName, const std::string& commonName, bool personalStore,
                            const std::string& issueDate);

// The user principal name (the other-name of type 1.3.6.1.4.1.311.20.2.3)
// and the first e-mail name (rfc822Name) of a DER-encoded
// subject-alternative-name extension value. Each text is at most maxText
// characters (longer ones are left empty, not cut), holds no zero byte, and
// is empty when the extension has none. A malformed encoding gives false and
// whatever was found before the fault.
bool CertParseAltNames(const unsigned char* der, size_t size, std::string* upn, std::string* email,
                       size_t maxText = 254);

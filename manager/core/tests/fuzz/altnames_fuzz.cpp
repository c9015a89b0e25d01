// The walk of a certificate's alternative names on any bytes: it must stay
// inside them and keep its names within their bound.
#include "core/CertificateText.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string upn, email;
    CertParseAltNames(data, size, &upn, &email, 254);
    if (upn.size() > 254 || email.size() > 254 || upn.find('\0') != std::string::npos ||
        email.find('\0') != std::string::npos)
        std::abort();
    return 0;
}

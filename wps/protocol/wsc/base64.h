// Base64 of the UPnP registrar's state variables and action arguments (the
// WLANEvent texts and the messages put back to the access point).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zv::wsc {

// Standard alphabet with "=" padding.
std::string base64Encode(const uint8_t* data, size_t len);

// Decodes a text as a UPnP stack hands it over: characters outside the
// alphabet (line breaks, blanks, padding) are skipped and a last partial
// group yields only its whole bytes. Never fails; the message parser judges
// what comes out.
std::vector<uint8_t> base64Decode(const wchar_t* text);
std::vector<uint8_t> base64Decode(const char* text);

}  // namespace zv::wsc

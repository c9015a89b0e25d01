// Debug trace lines. They carry protocol progress only: never a PIN, a key,
// a nonce or decrypted data.
#pragma once

namespace zv::wsc {
void trace(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
}

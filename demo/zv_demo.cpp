// The native half of the demo: what the driver computes, printed for a person.
#include <cstdio>
#include <cstring>

#include "crypto.h"
#include "keymaterial.h"

namespace {

void PrintHex(const char* label, const uint8_t* bytes, size_t length) {
    std::printf("%-22s", label);
    for (size_t i = 0; i < length; ++i) std::printf("%02x", bytes[i]);
    std::printf("\n");
}

// Prints every key derived from one passphrase. The PSK comes first because its check also refuses
// unusable input before the WEP keys are derived; a refusal returns 2.
int Psk(const char* passphrase, const char* ssid) {
    uint8_t out[PSK_OUTPUT_LENGTH];
    if (!Pbkdf2Psk(passphrase, reinterpret_cast<const uint8_t*>(ssid),
                   static_cast<uint32_t>(std::strlen(ssid)), out)) {
        std::fprintf(stderr, "refused: the passphrase must be shorter than 64 characters "
                             "and the SSID at most 32 bytes\n");
        return 2;
    }
    std::printf("ssid                  %s\n", ssid);
    // Only the first 32 bytes of the output are shown, the 256 bits of a WPA pairwise master key.
    PrintHex("psk", out, 32);
    uint8_t wep40[WEP40_KEYS_LENGTH];
    std::memset(wep40, 0, sizeof wep40);
    WepKeysFromPassphrase40(passphrase, wep40);
    for (int k = 0; k < 4; ++k) {
        char label[32];
        std::snprintf(label, sizeof label, "wep-40 key %d", k);
        // The four 5-byte keys lie back to back, so key 2 occupies bytes 10 to 14.
        PrintHex(label, wep40 + 5 * k, 5);
    }
    uint8_t wep104[16];
    std::memset(wep104, 0, sizeof wep104);
    WepKeyFromPassphrase104(passphrase, wep104);
    // A 104-bit key is 13 bytes; the rest of the 16-byte buffer is not printed.
    PrintHex("wep-104 key", wep104, 13);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] to argv[3] are read only when they exist.
    if (argc == 4 && std::strcmp(argv[1], "psk") == 0) return Psk(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s psk PASSPHRASE SSID\n", argv[0]);
    return 2;
}

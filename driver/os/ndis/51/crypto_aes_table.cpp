// AES-128/192/256 encryption with 32-bit lookup tables.
//
// The eight tables (four round tables and four last-round tables, 1 KB each)
// are evaluated by the compiler and placed in read-only data: the per-frame
// paths that use this implementation never wait for a set-up step.
#define AES_CORE_BYTE1(w) (((w) >> 8) & 0xFF)
#define AES_CORE_BYTE2(w) (((w) >> 16) & 0xFF)
#include "crypto_aes_table_core.h"
#include "crypto_internal.h"

using namespace crypto_detail;

namespace {

// Each last[r] entry already holds the S-box value shifted into byte r, so the four results are
// just ORed together; a zero word gives 0x63636363.
uint32_t SubWord(uint32_t w) {
    return kTables.last[0][w & 0xFF] | kTables.last[1][(w >> 8) & 0xFF] | kTables.last[2][(w >> 16) & 0xFF] |
           kTables.last[3][w >> 24];
}

}  // namespace

uint32_t AesTableSetKey(const uint8_t* key, uint32_t keyLength, AesTableSchedule* schedule) {
    if (keyLength != 16 && keyLength != 24 && keyLength != 32) {
        // Zeroing both fields makes Usable fail, so a later AesTableEncrypt writes nothing and
        // AesTableCcm returns 0. The old round keys stay in place.
        schedule->rounds = 0;
        schedule->flags = 0;
        return 0;
    }
    const uint32_t nk = keyLength / 4;
    const uint32_t rounds = nk + 6;
    // One four-word key per round plus the initial one: 44 words for a 16-byte key, 60 for a
    // 32-byte key, which fits the 64-word array.
    const uint32_t total = 4 * (rounds + 1);
    uint32_t* w = schedule->roundKeys;
    // Little-endian, to match the column words that Load and the tables use. That is also why
    // RotWord below is a right rotation.
    for (uint32_t n = 0; n < nk; ++n) w[n] = LoadLe32(key + 4 * n);
    uint8_t rcon = 1;
    for (uint32_t n = nk; n < total; ++n) {
        uint32_t t = w[n - 1];
        if (n % nk == 0) {
            t = SubWord((t >> 8) | (t << 24)) ^ uint32_t(rcon);  // RotWord, then Rcon in the first byte
            rcon = GfMul2(rcon);
        } else if (nk > 6 && n % nk == 4) {
            // Reached only with 32-byte keys (nk = 8), at n = 12, 20 and so on; no rotation or
            // round constant here.
            t = SubWord(t);
        }
        w[n] = w[n - nk] ^ t;
    }
    schedule->rounds = rounds;
    // Has bit 0 set, which Usable tests.
    schedule->flags = AES_TABLE_FLAGS_SET;
    return 1;
}

void AesTableEncrypt(const uint8_t input[AES_BLOCK_LENGTH], uint8_t output[AES_BLOCK_LENGTH],
                     const AesTableSchedule* schedule) {
    if (!Usable(schedule)) return;
    Store(output, Encrypt(Load(input), schedule->roundKeys, schedule->rounds));
}

uint32_t crypto_detail::AesTableCcmPlain(const AesTableSchedule* schedule, const uint8_t b0[16],
                                        const uint8_t aad1[16], const uint8_t aad2[16], const uint8_t a0[16],
                                        const uint8_t* input, uint8_t* output, uint32_t length, bool encrypt,
                                        uint8_t tag[16]) {
    return CcmKernel(schedule, b0, aad1, aad2, a0, input, output, length, encrypt, tag);
}

bool crypto_detail::AesTableCcmBmiAvailable() {
#if ZV_AES_BMI
    // The processor is asked on the first call only; later calls reuse the answer.
    static const bool available = __builtin_cpu_supports("bmi");
    return available;
#else
    return false;
#endif
}

uint32_t AesTableCcm(const AesTableSchedule* schedule, const uint8_t b0[16], const uint8_t aad1[16],
                     const uint8_t aad2[16], const uint8_t a0[16], const uint8_t* input, uint8_t* output,
                     uint32_t length, bool encrypt, uint8_t tag[16]) {
#if ZV_AES_BMI
    // Must be checked first: the BMI build's instructions fault on a processor without them.
    if (AesTableCcmBmiAvailable())
        return AesTableCcmBmi(schedule, b0, aad1, aad2, a0, input, output, length, encrypt, tag);
#endif
    return AesTableCcmPlain(schedule, b0, aad1, aad2, a0, input, output, length, encrypt, tag);
}

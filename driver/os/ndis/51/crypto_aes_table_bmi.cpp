// The table CCM loop built for processors with the BMI1 bit-field extract;
// AesTableCcm runs it where the processor has one. Built with -mbmi, so
// nothing here may be shared with the plain code (see the core header).
#include <immintrin.h>

#define AES_CORE_BYTE1(w) _bextr_u32((w), 8, 8)
#define AES_CORE_BYTE2(w) _bextr_u32((w), 16, 8)
#include "crypto_aes_table_core.h"

namespace crypto_detail {
uint32_t AesTableCcmBmi(const AesTableSchedule* schedule, const uint8_t b0[16], const uint8_t aad1[16],
                        const uint8_t aad2[16], const uint8_t a0[16], const uint8_t* input, uint8_t* output,
                        uint32_t length, bool encrypt, uint8_t tag[16]) {
    return CcmKernel(schedule, b0, aad1, aad2, a0, input, output, length, encrypt, tag);
}
}  // namespace crypto_detail

/*
 * Puts argument checks and status codes in front of the station's TKIP routines, and treats the
 * split packet number as one 48-bit number for arithmetic. Sending runs from Michael over the
 * plaintext payload to key mixing and RC4 in the station's frame transform; receiving hands the
 * whole frame to the matching transform. Frames change in place, and the caller's length is
 * updated only on success.
 */
#include "approtect.h"

#include <cstring>

#include "apdata.h"
#include "apstation.h"

uint64_t ApPnToNumber(const ApPnRecord& record) { return sta::SeqValue(record); }

void ApPnFromNumber(ApPnRecord* record, uint64_t value) { *record = sta::SeqFrom(value & 0xFFFFFFFFFFFFull); }

// Going through the 48-bit number carries from low to high: low 0xFFFF, high 0 becomes low 0, high
// 1.
void ApPnAdvance(ApPnRecord* record) { ApPnFromNumber(record, ApPnToNumber(*record) + 1); }

uint32_t ApTkipPhase1(const uint8_t* tk, const uint8_t* transmitter, const ApPnRecord* pn, uint16_t* phase1)
{
    if (tk == nullptr || transmitter == nullptr || pn == nullptr || phase1 == nullptr) {
        return 5;
    }
    // Phase 1 depends on the high 32 bits alone, so its result holds for 65536 packet numbers in a
    // row.
    sta::TkipPhase1Mix(tk, transmitter, pn->high, phase1);
    return 1;
}

uint32_t ApTkipPhase2(const uint8_t* tk, const ApPnRecord* pn, const uint16_t* phase1, uint8_t* rc4Key)
{
    if (tk == nullptr || pn == nullptr || phase1 == nullptr || rc4Key == nullptr) {
        return 6;
    }
    sta::TkipPhase2Mix(tk, phase1, pn->low, rc4Key);
    return 1;
}

uint32_t ApRc4IcvEncrypt(uint8_t* data, uint32_t length, const uint8_t* rc4Key)
{
    if (data == nullptr || rc4Key == nullptr || length == 0) {
        return 8;
    }
    sta::Rc4IcvEncrypt(data, length, rc4Key);
    return 1;
}

uint32_t ApRc4IcvDecrypt(uint8_t* data, uint32_t length, const uint8_t* rc4Key)
{
    if (data == nullptr || rc4Key == nullptr || length <= 7) {
        return 7;
    }
    // The output starts at data - 8, so those 8 bytes must belong to the caller's buffer.
    return sta::Rc4IcvDecrypt(data, data - 8, length, rc4Key) < 0 ? 7 : 1;
}

uint32_t ApMichaelMic(const uint8_t* data, uint32_t length, const uint8_t* destination, const uint8_t* source,
                      uint8_t priority, const uint8_t* key, uint8_t* mic)
{
    // Null data is accepted with length 0; the MIC then covers just the header block.
    if ((data == nullptr && length != 0) || key == nullptr || mic == nullptr || destination == nullptr ||
        source == nullptr) {
        return 11;
    }
    sta::MichaelMic(nullptr, 0, data, length, destination, source, priority, key, mic);
    return 1;
}

void ApMichaelBlock(const uint8_t* data, uint32_t length, ApMichaelState* state)
{
    sta::MichaelUpdate(state, data, length);
}

bool ApTkipEncap(const ApPnRecord& pn, const uint8_t tk[16], const uint8_t txMicKey[8], uint8_t keyIndex,
                 uint8_t* frame, uint16_t* length, const OsTxDesc* desc)
{
    if (*length <= sta::kProtPayload) {
        return false;
    }
    uint32_t len = *length;
    bool fragment = desc != nullptr && ApInfo(const_cast<OsTxDesc*>(desc))->fragmented != 0;
    if (!fragment) {
        // Non-QoS frames: priority 0.
        uint8_t mic[8];
        ApMichaelMic(frame + sta::kProtPayload, len - sta::kProtPayload, frame + 6, frame + 18, 0, txMicKey, mic);
        // The buffer needs room past `*length` for these 8 bytes and for the ICV that follows.
        std::memcpy(frame + len, mic, 8);
        len += 8;
    }
    // The station's transform advances its counter before use: start it one
    // below, so that the frame goes out under `pn` itself.
    sta::TkipTxKey key{};
    std::memcpy(key.tk, tk, 16);
    std::memcpy(key.ownAddress, frame + 12, 6);
    // Packet number 5 starts the counter at 4; 0 starts it at 2^48 - 1, which the mask keeps
    // within 48 bits.
    key.tsc = sta::SeqFrom((ApPnToNumber(pn) - 1) & 0xFFFFFFFFFFFFull);
    uint16_t l = static_cast<uint16_t>(len);
    bool ok = sta::TkipEncapFrame(frame, &l, keyIndex, &key);
    // The stack copy of the key is wiped before either return.
    ApSecureZero(&key, sizeof(key));
    if (!ok) {
        return false;
    }
    *length = l;
    return true;
}

uint32_t ApTkipDecap(const ApStation* sta, uint8_t* frame, uint32_t* length)
{
    // The transform takes a 16-bit length; without the upper bound 0x10040 would be cut to 0x40.
    if (sta == nullptr || *length < sta::kTkipMinFrame || *length > 0xFFFF) {
        return 7;
    }
    uint16_t l = static_cast<uint16_t>(*length);
    if (sta::TkipDecapFrame(frame, &l, sta->keys.tk) != sta::kVerdictTkip) {
        return 7;
    }
    *length = l;
    return 1;
}

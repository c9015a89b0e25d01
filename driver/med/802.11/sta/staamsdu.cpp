/*
 * Packs 802.3 frames into one A-MSDU body and cuts a received body back into frames, keeping all
 * state in the caller's structures. For building, AmsduBuilderInit comes first, then AmsduAppend
 * until it answers kAmsduFull. AmsduCutsAggregate has to be asked beforehand which frames must
 * stay out, as AmsduAppend does not test for them. AmsduSplit walks a body twice, first to check
 * it and then to cut it, changing it in place.
 */
#include "staamsdu.h"

#include <cstring>

namespace sta {

namespace {

constexpr uint8_t kRfc1042[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
constexpr uint8_t kBridgeTunnel[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8};

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool TunnelledType(uint16_t t) { return t == 0x80F3 || t == 0x8137; }

} // namespace

void AmsduBuilderInit(AmsduBuilder& b, uint8_t* buffer, uint32_t capacity, uint32_t limit)
{
    b.buffer = buffer;
    b.capacity = capacity;
    b.limit = limit;
    b.length = 0;
    b.pad = 0;
    b.subframes = 0;
}

bool AmsduCutsAggregate(const uint8_t* frame, uint32_t length)
{
    if (length < kAmsduSubframeHeader)
        return true;
    return (frame[0] & 0x01) != 0 || Be16(frame + 12) == kEthertypeEapol;
}

int AmsduAppend(AmsduBuilder& b, const uint8_t* frame, uint32_t length)
{
    if (length < kAmsduSubframeHeader || length > kAmsduMaxFrame)
        return kAmsduBadPacket;
    uint16_t type = Be16(frame + 12);
    bool snap = type > 1500;
    uint32_t subframe = length + (snap ? 8 : 0);
    uint32_t needed = b.length + b.pad + subframe;
    // A refusal leaves the builder as it was. Two 1514-byte frames need 1522 + 2 + 1522 = 3046
    // bytes; a third would need 4570, over a limit of 3839.
    if (needed > b.limit || needed > b.capacity)
        return kAmsduFull;
    uint8_t* at = b.buffer + b.length;
    // Padding is written only when another subframe follows, so the last one has none.
    std::memset(at, 0, b.pad);
    at += b.pad;
    std::memcpy(at, frame, 12);
    uint32_t rest = subframe - kAmsduSubframeHeader;
    at[12] = static_cast<uint8_t>(rest >> 8);
    at[13] = static_cast<uint8_t>(rest);
    if (snap) {
        std::memcpy(at + 14, TunnelledType(type) ? kBridgeTunnel : kRfc1042, 6);
        at[20] = frame[12];
        at[21] = frame[13];
        std::memcpy(at + 22, frame + 14, length - 14);
    } else {
        std::memcpy(at + 14, frame + 14, length - 14);
    }
    b.length = needed;
    b.pad = (4 - subframe % 4) % 4;
    ++b.subframes;
    return kAmsduAdded;
}

int AmsduSplit(uint8_t* body, uint32_t length, const uint8_t own[6], AmsduPiece* pieces, uint32_t maxPieces,
               AmsduSplitCounters& counters)
{
    // The whole body is checked before anything is rewritten or handed on,
    // so that a malformed A-MSDU leaves nothing half indicated.
    uint32_t at = 0;
    uint32_t subframes = 0;
    while (at < length) {
        if (length - at < kAmsduSubframeHeader) {
            ++counters.malformed;
            return -1;
        }
        uint32_t rest = Be16(body + at + 12);
        // The header check above keeps this subtraction from wrapping below zero.
        if (rest == 0 || rest > length - at - kAmsduSubframeHeader) {
            ++counters.malformed;
            return -1;
        }
        at += kAmsduSubframeHeader + rest;
        ++subframes;
        if (at >= length)
            break;
        at = (at + 3) & ~3u; // the padding of all but the last subframe
    }

    ++counters.aggregates;
    counters.lastSubframes = subframes;
    uint32_t count = 0;
    at = 0;
    // The first pass has proved the lengths, so they are not checked again. Subframes beyond
    // maxPieces are left out without being counted.
    while (at < length && count < maxPieces) {
        uint8_t* sub = body + at;
        uint32_t rest = Be16(sub + 12);
        if (std::memcmp(sub, own, 6) != 0) {
            ++counters.foreign;
            break;
        }
        AmsduPiece piece{};
        const uint8_t* msdu = sub + kAmsduSubframeHeader;
        bool dropSnap = false;
        if (rest >= 8) {
            uint16_t type = Be16(msdu + 6);
            dropSnap = std::memcmp(msdu, kBridgeTunnel, 6) == 0 ||
                       (std::memcmp(msdu, kRfc1042, 6) == 0 && !TunnelledType(type));
        }
        if (dropSnap) {
            piece.offset = at + 8;
            // The frame loses 8 of its 14 + rest bytes: a rest of 1508 gives 1514, the most that
            // is handed on.
            piece.length = rest + 6;
            piece.ethertype = Be16(msdu + 6);
        } else {
            piece.offset = at;
            piece.length = rest + kAmsduSubframeHeader;
            piece.ethertype = 0;
        }
        if (piece.length > kAmsduMaxFrame) {
            ++counters.oversized;
        } else {
            if (dropSnap)
                std::memmove(sub + 8, sub, 12);
            pieces[count++] = piece;
            ++counters.subframes;
        }
        at += kAmsduSubframeHeader + rest;
        at = (at + 3) & ~3u;
    }
    return static_cast<int>(count);
}

} // namespace sta

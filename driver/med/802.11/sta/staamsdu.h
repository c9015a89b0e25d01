// A-MSDU subframes: packing 802.3 frames into the body of one 802.11n QoS
// data frame, and splitting a received body back into 802.3 frames. Both
// work on plain byte buffers so that the transmit queue service, the receive
// path, tests and the fuzz target share them.
#pragma once

#include <cstdint>

namespace sta {

constexpr uint32_t kAmsduSubframeHeader = 14;
constexpr uint32_t kAmsduMaxFrame = 1514;
constexpr uint16_t kEthertypeEapol = 0x888E;

// What joining one more packet to an open A-MSDU gives.
enum : int {
    kAmsduAdded = 0,
    kAmsduFull = 25, // does not fit: the packet stays queued and the A-MSDU goes
    kAmsduBadPacket = 1,
};

// An A-MSDU being built into a caller's buffer.
struct AmsduBuilder {
    uint8_t* buffer;
    uint32_t capacity; // the bytes the buffer holds
    uint32_t limit;    // the peer's largest A-MSDU (7935 or 3839)
    uint32_t length;   // bytes used, padding of the last subframe excluded
    uint32_t pad;      // padding owed before the next subframe
    uint32_t subframes;
};

void AmsduBuilderInit(AmsduBuilder& b, uint8_t* buffer, uint32_t capacity, uint32_t limit);

// An 802.3 frame (destination, source, ethertype or length, payload) that
// may never share an A-MSDU: group-addressed and EAPOL frames leave alone.
bool AmsduCutsAggregate(const uint8_t* frame, uint32_t length);

// Appends an 802.3 frame as a subframe. An ethertype gets an LLC/SNAP header
// (the 802.1H form for 0x80F3 and 0x8137); an 802.3 length frame keeps its
// payload as it is.
int AmsduAppend(AmsduBuilder& b, const uint8_t* frame, uint32_t length);

// One 802.3 frame found in a received A-MSDU: where it starts in the body
// and how long it is. A frame with its SNAP header dropped is rewritten in
// place (its addresses move up to meet the ethertype).
struct AmsduPiece {
    uint32_t offset;
    uint32_t length;
    uint16_t ethertype; // 0 for an 802.3 length frame
};

struct AmsduSplitCounters {
    uint32_t aggregates; // A-MSDUs split
    uint32_t subframes;  // frames handed on
    uint32_t malformed;  // A-MSDUs dropped whole
    uint32_t oversized;  // subframes of more than 1,514 bytes, skipped
    uint32_t foreign;    // walks ended by a subframe for another station
    uint32_t lastSubframes; // the subframes of the last well-formed A-MSDU, ours or not
};

// Splits a received A-MSDU body of `length` bytes. Returns the number of
// pieces written (at most maxPieces), or -1 when the body is malformed: a
// subframe running past the end of the body, a zero length, or a truncated
// subframe header. A malformed body gives no pieces at all. The walk ends at
// the first subframe for another address than `own`.
int AmsduSplit(uint8_t* body, uint32_t length, const uint8_t own[6], AmsduPiece* pieces, uint32_t maxPieces,
               AmsduSplitCounters& counters);

} // namespace sta

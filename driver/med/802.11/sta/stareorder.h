// The recipient side of a Block Ack agreement: the 64-slot reorder window
// that puts received QoS data frames of one peer TID back into sequence
// order. The window knows nothing of descriptors, timers or the device: a
// frame is an opaque handle, and what leaves the window (in order, whole
// MSDUs with all their fragments) goes through a sink. That keeps it callable
// on its own, from tests and from the fuzz target.
#pragma once

#include <cstdint>

namespace sta {

constexpr uint32_t kBaWindowSlots = 64;
constexpr uint32_t kBaMaxFragments = 16;
constexpr uint32_t kBaSeqModulo = 4096;
constexpr uint32_t kBaSeqUnset = 0xFFFFFFFFu;

// Where frames leave the window. Deliver gets the fragments of one MSDU in
// fragment order; Drop gets one buffer that will never be delivered. The
// timer calls let the owner run the 20 ms reorder timer.
class BaSink {
public:
    virtual void Deliver(void* const* fragments, uint32_t count) = 0;
    virtual void Drop(void* frame) = 0;
    virtual void ArmTimer() = 0;
    virtual void CancelTimer() = 0;

protected:
    ~BaSink() = default;
};

struct BaWindowCounters {
    uint32_t frames;      // data frames offered
    uint32_t delivered;   // MSDUs handed on in order
    uint32_t behind;      // frames behind the window, dropped
    uint32_t duplicates;  // a fragment that was already held, dropped
    uint32_t incomplete;  // slots dropped without their last fragment
    uint32_t bars;        // Block Ack Requests seen
};

struct BaWindow {
    uint32_t winStart; // sequence number of slot 0, or kBaSeqUnset
    uint16_t fragMask[kBaWindowSlots];  // bit n: fragment n is held
    uint8_t slotState[kBaWindowSlots];  // 0x80 | number of the last fragment, once it arrived
    void* slotFrame[kBaWindowSlots][kBaMaxFragments];
    uint8_t reorderTimerArmed;
    BaWindowCounters counters;
};

// An empty window with its start unset.
void BaWindowInit(BaWindow& w);

// A received frame with sequence number seq (0-4095), its fragment number
// and More Fragments bit. The window owns the handle from here on.
void BaWindowFrame(BaWindow& w, BaSink& sink, uint16_t seq, uint8_t fragment, bool moreFragments, void* frame);

// A Block Ack Request with its starting sequence number.
void BaWindowBar(BaWindow& w, BaSink& sink, uint16_t startSeq);

// The reorder timer ran out: everything held leaves in order (complete
// MSDUs delivered, the rest dropped) and the start becomes unset, so the
// next frame or BAR of the agreement sets it again.
void BaWindowTimeout(BaWindow& w, BaSink& sink);

// The agreement ends. deliver: complete MSDUs go on in order and the rest is
// dropped; otherwise every held buffer is dropped.
void BaWindowTeardown(BaWindow& w, BaSink& sink, bool deliver);

// The distance of seq ahead of start, modulo 4096.
inline uint32_t BaSeqDistance(uint32_t seq, uint32_t start) { return (seq - start) & (kBaSeqModulo - 1); }

} // namespace sta

/*
 * Keeps received fragments in 64 slots, where slot i stands for sequence number winStart + i, and
 * hands them to the sink in order. BaWindowFrame and BaWindowBar work out the distance from
 * winStart, move the window if needed and release the run of complete slots at its start. The
 * timer is armed while something held waits behind a gap. BaWindowInit must come first; a timeout
 * or teardown empties the slots and unsets the start.
 */
#include "stareorder.h"

#include <cstring>

namespace sta {

namespace {

bool SlotComplete(const BaWindow& w, uint32_t i)
{
    if (!(w.slotState[i] & 0x80))
        return false;
    uint32_t last = w.slotState[i] & 0x0F;
    // All fragments from 0 to the last must be held: with last fragment 2 the mask has to be 7.
    // Last fragment 15 gives 0xFFFF, which still fits 16 bits.
    return w.fragMask[i] == static_cast<uint16_t>((1u << (last + 1)) - 1);
}

bool SlotEmpty(const BaWindow& w, uint32_t i) { return w.fragMask[i] == 0; }

// Only forgets the handles, so held frames must have gone to the sink before.
void ClearSlot(BaWindow& w, uint32_t i)
{
    w.fragMask[i] = 0;
    w.slotState[i] = 0;
    std::memset(w.slotFrame[i], 0, sizeof(w.slotFrame[i]));
}

// Slot i leaves the window: a complete MSDU goes on, anything else held is
// dropped, each buffer exactly once.
void ReleaseSlot(BaWindow& w, BaSink& sink, uint32_t i, bool deliver)
{
    if (SlotEmpty(w, i))
        return;
    if (deliver && SlotComplete(w, i)) {
        sink.Deliver(w.slotFrame[i], (w.slotState[i] & 0x0F) + 1u);
        ++w.counters.delivered;
    } else {
        for (uint32_t f = 0; f < kBaMaxFragments; ++f)
            if (w.fragMask[i] & (1u << f))
                sink.Drop(w.slotFrame[i][f]);
        ++w.counters.incomplete;
    }
    ClearSlot(w, i);
}

// Drops nothing itself: the n leaving slots must already be released. With n = 3, slot 3 becomes
// slot 0, and a start of 4094 wraps to 1.
void BaWindowShift(BaWindow& w, uint32_t n)
{
    if (n >= kBaWindowSlots) {
        for (uint32_t i = 0; i < kBaWindowSlots; ++i)
            ClearSlot(w, i);
    } else if (n > 0) {
        uint32_t keep = kBaWindowSlots - n;
        std::memmove(w.fragMask, w.fragMask + n, keep * sizeof(w.fragMask[0]));
        std::memmove(w.slotState, w.slotState + n, keep * sizeof(w.slotState[0]));
        std::memmove(w.slotFrame, w.slotFrame + n, keep * sizeof(w.slotFrame[0]));
        for (uint32_t i = keep; i < kBaWindowSlots; ++i)
            ClearSlot(w, i);
    }
    w.winStart = (w.winStart + n) & (kBaSeqModulo - 1);
}

// The first n slots leave in order and the window moves past them.
void ReleaseFirst(BaWindow& w, BaSink& sink, uint32_t n)
{
    // Empty slots are passed over and incomplete ones dropped. n may exceed 64: all slots then
    // leave and the start still moves by the full n.
    for (uint32_t i = 0; i < n && i < kBaWindowSlots; ++i)
        ReleaseSlot(w, sink, i, true);
    BaWindowShift(w, n);
}

// The run of complete slots at the start goes on.
void ReleaseRun(BaWindow& w, BaSink& sink)
{
    uint32_t run = 0;
    // Stops at the first gap or incomplete slot; a run of 0 changes nothing.
    while (run < kBaWindowSlots && SlotComplete(w, run))
        ++run;
    ReleaseFirst(w, sink, run);
}

bool AnyHeld(const BaWindow& w)
{
    for (uint32_t i = 0; i < kBaWindowSlots; ++i)
        if (!SlotEmpty(w, i))
            return true;
    return false;
}

void CancelTimer(BaWindow& w, BaSink& sink)
{
    w.reorderTimerArmed = 0;
    sink.CancelTimer();
}

void BaArmReorderTimer(BaWindow& w, BaSink& sink)
{
    // Later frames do not extend a running timer, so a waiting frame is not held back by steady
    // traffic behind it.
    if (w.reorderTimerArmed)
        return;
    w.reorderTimerArmed = 1;
    sink.ArmTimer();
}

// Takes over the frame either way, by storing or dropping it. If fragment 3 is held when fragment
// 1 arrives as the last, the mask can no longer match, and the slot is dropped as incomplete when
// it leaves.
void Store(BaWindow& w, BaSink& sink, uint32_t slot, uint8_t fragment, bool moreFragments, void* frame)
{
    uint16_t bit = static_cast<uint16_t>(1u << fragment);
    // A retried fragment, or a later "last" fragment contradicting the one
    // held: the first copy stays.
    if ((w.fragMask[slot] & bit) || (!moreFragments && (w.slotState[slot] & 0x80)) ||
        ((w.slotState[slot] & 0x80) && fragment > (w.slotState[slot] & 0x0F))) {
        sink.Drop(frame);
        ++w.counters.duplicates;
        return;
    }
    w.fragMask[slot] |= bit;
    w.slotFrame[slot][fragment] = frame;
    if (!moreFragments)
        w.slotState[slot] = static_cast<uint8_t>(0x80 | fragment);
}

} // namespace

void BaWindowInit(BaWindow& w)
{
    // Overwrites any held handles without dropping them, so a window in use needs BaWindowTeardown
    // first.
    std::memset(&w, 0, sizeof(w));
    w.winStart = kBaSeqUnset;
}

void BaWindowFrame(BaWindow& w, BaSink& sink, uint16_t seq, uint8_t fragment, bool moreFragments, void* frame)
{
    seq &= kBaSeqModulo - 1;
    fragment &= kBaMaxFragments - 1;
    ++w.counters.frames;
    if (w.winStart == kBaSeqUnset)
        w.winStart = seq;
    uint32_t d = BaSeqDistance(seq, w.winStart);
    // Half the number space counts as behind: with start 4090, sequence number 2 is 8 ahead, but
    // 4089 is 4095 ahead and is dropped.
    if (d >= kBaSeqModulo / 2) {
        sink.Drop(frame);
        ++w.counters.behind;
        return;
    }
    if (d >= kBaWindowSlots) {
        // Ahead of the window: move it so that the frame lands in the last slot.
        CancelTimer(w, sink);
        // With d = 70 the first 7 slots leave and the start moves by 7, which puts this frame at
        // distance 63, the last slot.
        ReleaseFirst(w, sink, d - (kBaWindowSlots - 1));
        Store(w, sink, kBaWindowSlots - 1, fragment, moreFragments, frame);
        ReleaseRun(w, sink);
        if (AnyHeld(w))
            BaArmReorderTimer(w, sink);
        return;
    }
    Store(w, sink, d, fragment, moreFragments, frame);
    if (d == 0) {
        CancelTimer(w, sink);
        ReleaseRun(w, sink);
        if (AnyHeld(w))
            BaArmReorderTimer(w, sink);
    } else {
        // Slot 0 is still missing or incomplete, so nothing can leave yet and only the timer
        // limits the wait.
        BaArmReorderTimer(w, sink);
    }
}

void BaWindowBar(BaWindow& w, BaSink& sink, uint16_t startSeq)
{
    startSeq &= kBaSeqModulo - 1;
    ++w.counters.bars;
    if (w.winStart == kBaSeqUnset)
        w.winStart = startSeq;
    uint32_t d = BaSeqDistance(startSeq, w.winStart);
    if (d >= kBaSeqModulo / 2)
        return; // an old BAR moves nothing back
    CancelTimer(w, sink);
    if (d >= kBaWindowSlots) {
        ReleaseFirst(w, sink, kBaWindowSlots);
        // ReleaseFirst moved the start by just 64, so a larger jump is set directly.
        w.winStart = startSeq;
    } else {
        ReleaseFirst(w, sink, d);
    }
    // Slots from the new start onwards may already be complete and need not wait for another
    // frame.
    ReleaseRun(w, sink);
    if (AnyHeld(w))
        BaArmReorderTimer(w, sink);
}

void BaWindowTimeout(BaWindow& w, BaSink& sink)
{
    // The timer has already run out, so the flag is cleared without calling the sink's
    // CancelTimer.
    w.reorderTimerArmed = 0;
    for (uint32_t i = 0; i < kBaWindowSlots; ++i)
        ReleaseSlot(w, sink, i, true);
    w.winStart = kBaSeqUnset;
}

void BaWindowTeardown(BaWindow& w, BaSink& sink, bool deliver)
{
    if (w.reorderTimerArmed)
        CancelTimer(w, sink);
    for (uint32_t i = 0; i < kBaWindowSlots; ++i)
        ReleaseSlot(w, sink, i, deliver);
    w.winStart = kBaSeqUnset;
}

} // namespace sta

/*
 * Takes key, WEP and PMKID requests as raw byte buffers, checks them and spreads each accepted key
 * over the tables that need it. A WPA key lands in the station's own table, in the key table of
 * its network's BSS slot and in a key-permutation slot, and a transmit group key of WEP length
 * also fills the WEP table. When softwareCrypto is zero, the same change is passed to the device
 * through the port callbacks, which are tested for null before use. The setters store a request
 * only after their length and range checks have passed. Dropping, restoring and reloading keys
 * work on these same tables, so a change to one store usually needs its counterpart in the others.
 */
#include "stakeys.h"

#include <cstring>

#include "stabss.h"
#include "stamlme.h"

namespace sta {

namespace {

// Reads little-endian byte by byte, so the request buffer needs no alignment: 0D 00 00 00 gives
// 13. The cast on the top byte keeps the shift by 24 out of the sign bit of an int.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint32_t kTxKeyBit = 0x80000000u;    // transmit key
constexpr uint32_t kPairwiseBit = 0x40000000u; // pairwise key
constexpr uint32_t kRscBit = 0x20000000u;      // KeyRSC given
constexpr uint32_t kAuthenticatorBit = 0x10000000u;

// Nonzero softwareCrypto means the driver does the ciphering itself, so callers then skip the
// port's key commands and change only their own tables.
bool Firmware(const StaContext* ctx) { return !ctx->softwareCrypto; }

bool AllOnes(const uint8_t a[6])
{
    for (int i = 0; i < 6; ++i)
        if (a[i] != 0xFF) return false;
    return true;
}

// The kind bits 31..30 of a key index: 0 group, 2 transmit group, 3 pairwise,
// 1 refused.
uint32_t KeyKind(uint32_t index) { return index >> 30; }

// The slots holding the key table of the key's network: the listed one and,
// when it is the current network, the current network's copy.
int KeySlots(StaContext* ctx, const uint8_t bssid[6], BssSlot* out[2])
{
    // Fills `out` with at most two distinct slots and answers how many. A count of 0 means neither
    // the key's network nor a current network was found, which callers turn into kStaBadArgument.
    BssSlot* listed = BssFindEntry(ctx, bssid, 0);
    // A current slot without a record is treated as no current slot, since its address is read
    // through the record below.
    BssSlot* current = ctx->currentSlot && ctx->currentSlot->record ? ctx->currentSlot : nullptr;
    // A BSSID that is not listed falls back to the current network's address, so such a key is
    // stored with the current network.
    if (!listed && current) listed = BssFindEntry(ctx, current->record->macAddress, 0);
    int n = 0;
    if (listed) out[n++] = listed;
    // The current copy is added only when it stands for the same network as the listed slot. The
    // pointer comparison keeps one slot from being answered twice when the lookup already returned
    // the current one.
    if (current && (!listed || std::memcmp(listed->record->macAddress, current->record->macAddress, 6) == 0) &&
        current != listed)
        out[n++] = current;
    return n;
}

// The receive counter from a KeyRSC when bit 29 asks for it; both counters
// start from it.
void PresetCounters(KeyEntry* e, uint32_t index, const uint8_t* rsc)
{
    // Six bytes of the KeyRSC are used: 34 12 78 56 00 00 gives a low part of 0x1234 and a high
    // part of 0x5678. Without bit 29 the bytes are ignored and counting starts at 0.
    if (index & kRscBit) {
        e->rxSeqLow = static_cast<uint16_t>(rsc[0] | rsc[1] << 8);
        e->rxSeqHigh = Get32(rsc + 2);
    } else {
        e->rxSeqLow = 0;
        e->rxSeqHigh = 0;
    }
    e->txSeqLow = e->rxSeqLow;
    e->txSeqHigh = e->rxSeqHigh;
}

// The key-permutation slot and its transmit or group index bookkeeping; a
// frame held for want of keys tries again with every key set (it goes on
// once its own key is there, or from the second key on).
void CkipTakeKey(StaContext* ctx, uint32_t index, bool transmit, const uint8_t* key, uint32_t keyLength)
{
    // CkipSetKey quietly ignores an index above 3 or an empty key, but the bookkeeping below would
    // still run, so callers must have checked both before they get here.
    CkipSetKey(ctx, index, key, keyLength);
    if (transmit) {
        // The old index is saved before it is overwritten. With transmit index 1 in use and a new
        // transmit key at 2, the pair becomes previous 1, current 2.
        ctx->ckip.prevTxIndex = ctx->ckip.txIndex;
        ctx->ckip.txIndex = static_cast<uint8_t>(index);
    } else {
        ctx->ckip.prevGroupIndex = ctx->ckip.groupIndex;
        ctx->ckip.groupIndex = static_cast<uint8_t>(index);
    }
    // The count goes up before the callback, so a held frame that is retried there already sees
    // this key counted.
    ++ctx->ckip.keySetCount;
    if (ctx->port.ReleaseHeldRx) ctx->port.ReleaseHeldRx(ctx->port.device);
}

void InstallWepKeys(StaContext* ctx)
{
    if (!ctx->port.SetWepKey) return;
    for (uint32_t i = 0; i < 4; ++i) {
        const WepKeyEntry& w = ctx->wepKeys[i];
        // An entry with either length at zero is empty; it is skipped, not cleared in the device.
        if (w.length == 0 || w.keyLength == 0) continue;
        // The comparison is signed because txWepKeyIndex is -1 when there is no transmit key, and
        // then none of the four is installed as the default.
        ctx->port.SetWepKey(ctx->port.device, i, static_cast<int32_t>(i) == ctx->txWepKeyIndex, &w,
                            ctx->currentBssid);
    }
}

// The status is a parameter because the routines differ: the WEP, status and PMKID setters answer
// kStaBufferTooShort, the WPA key setters kStaInvalidData, yet both report the size they need.
uint32_t TooShort(uint32_t need, uint32_t* needed, uint32_t status)
{
    *needed = need;
    return status;
}

} // namespace

uint32_t WpaSuiteToEncryption(uint32_t suite)
{
    // Types 1 and 5 are the 40-bit and 104-bit WEP suites of the 802.11 numbering, so both map to
    // one status. Type 0, 3 or anything above 5 comes back as unknown.
    switch (suite) {
    case 1:
    case 5: return kStatusWep;
    case 2: return kStatusTkip;
    case 4: return kStatusAes;
    default: return kStatusUnknown;
    }
}

uint32_t KeyFindUsable(const StaContext* ctx)
{
    // The lowest index wins, so a valid pairwise key in entry 0 is preferred to a group key. A key
    // added with index 1 and no kind bits is receive-only and passed over; the same key with bit
    // 31 set is found. Test for 5 before using the answer as an index.
    for (uint32_t i = 0; i < kKeyEntries; ++i) {
        const uint16_t f = ctx->keys[i].flags;
        if ((f & KEY_VALID) && ((f & KEY_PAIRWISE) || !(f & KEY_RX_ONLY_GROUP))) return i;
    }
    return 5;
}

uint32_t StaSecurityHeaderRoom(const StaContext* ctx)
{
    constexpr uint8_t kCkipMic = 0x08, kCkipPermute = 0x10;
    // Key permutation is tested before the cipher, so a link that uses it together with WEP
    // reserves 32 bytes and not 36.
    if (ctx->ckip.mode & (kCkipMic | kCkipPermute)) return 32;
    switch (ctx->encryptionStatus) {
    case kStatusWep: return 36;
    case kStatusTkip: return 40;
    case kStatusAes: return 44;
    default: return 28;
    }
}

void CkipSetKey(StaContext* ctx, uint32_t keyIndex, const uint8_t* key, uint32_t keyLength)
{
    // The zero-length check also protects the modulo below from dividing by zero.
    if (keyIndex > 3 || keyLength == 0) return;
    auto& slot = ctx->ckip.slots[keyIndex];
    // A 5-byte key fills the slot as bytes 0-4 three times and then byte 0; a 13-byte key is
    // followed by its bytes 0-2. Of a key longer than 16 bytes only the first 16 are used.
    for (uint32_t i = 0; i < 16; ++i) slot.key[i] = key[i % keyLength];
    slot.sequence = 0;
    slot.valid = 1;
}

uint32_t StaAddBssKey(StaContext* ctx, const uint8_t* key, uint32_t length)
{
    // The index, key length, BSSID and KeyRSC all lie before the key material, so this one check
    // covers the fixed fields read below.
    if (!key || length < NDIS_KEY_MATERIAL_OFFSET) return kStaInvalidData;
    const uint32_t index = Get32(key + NDIS_KEY_INDEX_OFFSET);
    const uint32_t keyLength = Get32(key + NDIS_KEY_LENGTH_OFFSET);
    const uint8_t* bssid = key + NDIS_KEY_BSSID_OFFSET;
    // The subtraction cannot wrap because the length was checked just above. The limit of 32
    // bounds the copy into the entry; a key length of 0 passes here, although StaSetAddKey refuses
    // it.
    if ((index & 0xFF) > 3 || keyLength > 32 || length - NDIS_KEY_MATERIAL_OFFSET < keyLength) return kStaInvalidData;
    // A key for the broadcast address belongs to no slot: it is answered with success, but nothing
    // is stored and no PMKID candidates are indicated.
    if (AllOnes(bssid)) return kStaSuccess;
    uint32_t entry = index & 0xFF;
    const uint32_t kind = KeyKind(index);
    if (kind == 1) return kStaInvalidData;
    if (kind == 3 && entry != 0) return kStaInvalidData;
    // Entry 0 is the pairwise entry, so a plain group key with index 0 moves to entry 1 to leave
    // it alone. A transmit group key (0x80000000) stays in entry 0.
    if (kind == 0 && entry == 0) entry = 1;
    BssSlot* slots[2];
    const int n = KeySlots(ctx, bssid, slots);
    if (n == 0) return kStaBadArgument;
    for (int i = 0; i < n; ++i) {
        KeyEntry& e = slots[i]->keys[entry];
        // The entry is wiped first so that a shorter key leaves no tail of the previous one
        // behind.
        std::memset(&e, 0, sizeof e);
        e.keyLength = static_cast<uint8_t>(keyLength);
        std::memcpy(e.material, key + NDIS_KEY_MATERIAL_OFFSET, keyLength);
        std::memcpy(e.temporalKey, key + NDIS_KEY_MATERIAL_OFFSET, keyLength < 16 ? keyLength : 16);
        std::memcpy(e.bssid, bssid, 6);
        PresetCounters(&e, index, key + NDIS_KEY_RSC_OFFSET);
        e.flags = KEY_VALID;
        if (kind == 3) e.flags |= KEY_PAIRWISE;
        if (index & kAuthenticatorBit) e.flags |= KEY_AUTHENTICATOR;
    }
    // A group or transmit group key marks the current network as keyed, which is one of the
    // conditions StaIndicatePmkidCandidates checks, so the mark must be set before the call.
    if (kind != 3) {
        if (ctx->currentSlot) ctx->currentSlot->keyInstalled = 1;
        StaIndicatePmkidCandidates(ctx);
    }
    return kStaSuccess;
}

uint32_t StaRemoveBssKey(StaContext* ctx, const uint8_t* removeKey, uint32_t length)
{
    if (!removeKey || length < NDIS_REMOVE_KEY_SIZE) return kStaInvalidData;
    const uint32_t index = Get32(removeKey + 4);
    if ((index & 0xFF) > 3) return kStaInvalidData;
    BssSlot* slots[2];
    const int n = KeySlots(ctx, removeKey + 8, slots);
    if (n == 0) return kStaBadArgument;
    // Bit 30 selects entry 0 whatever the low byte says: 0x40000002 clears entry 0, 0x00000002
    // clears entry 2.
    const uint32_t entry = (index & kPairwiseBit) ? 0 : (index & 0xFF);
    for (int i = 0; i < n; ++i) std::memset(&slots[i]->keys[entry], 0, sizeof(KeyEntry));
    return kStaSuccess;
}

void StaClearBssKeys(StaContext* ctx)
{
    if (!ctx->currentSlot) return;
    std::memset(ctx->currentSlot->keys, 0, sizeof ctx->currentSlot->keys);
    // The list may hold a second copy of this network with its own key table. It has to be cleared
    // too, or a later lookup by BSSID would still find the old keys.
    if (ctx->currentSlot->record)
        if (BssSlot* listed = BssFindEntry(ctx, ctx->currentSlot->record->macAddress, 0))
            std::memset(listed->keys, 0, sizeof listed->keys);
}

void StaIndicatePmkidCandidates(StaContext* ctx)
{
    if (ctx->slotCount == 0 || ctx->connState != kStateAssociated || !ctx->currentSlot ||
        !ctx->currentSlot->keyInstalled)
        return;
    uint8_t* list = ctx->pmkidCandidates;
    // The count is read from the list buffer itself and limited before it is written back, so the
    // size reported below never covers more than kPmkidEntries candidates.
    uint32_t count = Get32(list + 8);
    if (count > kPmkidEntries) count = kPmkidEntries;
    Put32(list, 2); // NDIS_802_11_STATUS_TYPE PMKID candidate list
    Put32(list + 4, 1);
    Put32(list + 8, count);
    // A 12-byte head and 12 bytes for each candidate: two candidates make 36 bytes, and an empty
    // list is still indicated with its 12-byte head.
    const uint32_t size = 12 + 12 * count;
    if (ctx->port.IndicateStatus) ctx->port.IndicateStatus(ctx->port.device, list, size);
    if (ctx->port.PostEventData) ctx->port.PostEventData(ctx->port.device, kEventPmkidCandidates, list, size);
}

void StaDropKeys(StaContext* ctx)
{
    // Countermeasures already decided are not undone by losing the keys:
    // an access point that deauthenticates us after the second failure must
    // not let us straight back in.
    std::memset(ctx->keys, 0, sizeof ctx->keys);
    if (ctx->port.ClearWpaState) ctx->port.ClearWpaState(ctx->port.device);
    ctx->micFailureReported = 0;
    ctx->micFailureSeen = 0;
    StaClearBssKeys(ctx);
    // Only TKIP and AES keys are taken out of the device here. The WEP table is not touched, so
    // StaRestoreKeys can still install WEP keys afterwards.
    const bool wpa = ctx->encryptionStatus == kStatusTkip || ctx->encryptionStatus == kStatusAes;
    if (wpa && Firmware(ctx) && ctx->port.RemoveKey)
        for (uint32_t i = 0; i < 4; ++i) ctx->port.RemoveKey(ctx->port.device, ctx->encryptionStatus, i, ctx->currentBssid);
}

uint32_t StaDeauthAndDropKeys(StaContext* ctx, uint16_t reason)
{
    // The frame is handed over while the keys still exist, and its answer is kept because dropping
    // the keys has no result of its own.
    const uint32_t sent = StaSendDeauth(ctx, ctx->targetBssid, reason);
    StaDropKeys(ctx);
    return sent;
}

void StaRestoreKeys(StaContext* ctx)
{
    if (!Firmware(ctx)) return;
    if (ctx->encryptionStatus == kStatusWep) {
        InstallWepKeys(ctx);
        return;
    }
    if (ctx->encryptionStatus != kStatusTkip && ctx->encryptionStatus != kStatusAes) return;
    if (!ctx->port.SetCipherKey) return;
    for (const KeyEntry& e : ctx->keys) {
        if (!(e.flags & KEY_VALID)) continue;
        // A pairwise key is installed under the pairwise cipher, the others under the group
        // cipher, since the two can differ on one network. A 32-byte key is flagged as long
        // because it carries the two MIC keys.
        ctx->port.SetCipherKey(ctx->port.device, (e.flags & KEY_PAIRWISE) ? ctx->encryptionStatus : ctx->groupStatus,
                               e.keyLength == 32, &e, e.bssid);
    }
}

uint32_t StaSetAddWep(StaContext* ctx, const uint8_t* buffer, uint32_t length, uint32_t* read, uint32_t* needed)
{
    if (!buffer || length < NDIS_WEP_MATERIAL_OFFSET)
        return TooShort(NDIS_WEP_MATERIAL_OFFSET, needed, kStaBufferTooShort);
    const uint32_t structLength = Get32(buffer);
    const uint32_t keyIndex = Get32(buffer + 4);
    const uint32_t keyLength = Get32(buffer + 8);
    // Only bit 31 is removed, so any other high bit makes the index too large: 0x80000001 gives 1,
    // while 0x40000001 is refused.
    const uint32_t index = keyIndex & ~kTxKeyBit;
    if (index > 3) return kStaInvalidData;
    // A key the receive path cannot use is refused before anything is stored.
    if (keyLength == 0 || keyLength > 13) return kStaInvalidData;
    // The material must fit both the real buffer and the length the structure declares. A buffer
    // that is too small reports the size needed; a declared length that is too small is invalid
    // data.
    if (length - NDIS_WEP_MATERIAL_OFFSET < keyLength)
        return TooShort(NDIS_WEP_MATERIAL_OFFSET + keyLength, needed, kStaBufferTooShort);
    if (structLength < NDIS_WEP_MATERIAL_OFFSET + keyLength) return kStaInvalidData;
    WepKeyEntry& w = ctx->wepKeys[index];
    std::memset(&w, 0, sizeof w);
    w.length = structLength < sizeof(WepKeyEntry) ? structLength : sizeof(WepKeyEntry);
    w.keyIndex = keyIndex;
    w.keyLength = keyLength;
    std::memcpy(w.keyMaterial, buffer + NDIS_WEP_MATERIAL_OFFSET, keyLength);
    *read = NDIS_WEP_MATERIAL_OFFSET + keyLength;
    CkipTakeKey(ctx, index, (keyIndex & kTxKeyBit) != 0, w.keyMaterial, keyLength);
    // The transmit index is updated before the device call, whose default flag compares against
    // it. A key sent without bit 31 is therefore still installed as the default when it replaces
    // the current transmit key.
    if (keyIndex & kTxKeyBit) ctx->txWepKeyIndex = static_cast<int32_t>(index);
    if (Firmware(ctx) && ctx->port.SetWepKey)
        ctx->port.SetWepKey(ctx->port.device, index, static_cast<int32_t>(index) == ctx->txWepKeyIndex, &w,
                            ctx->currentBssid);
    return kStaSuccess;
}

uint32_t StaSetRemoveWep(StaContext* ctx, const uint8_t* buffer, uint32_t length, uint32_t* read, uint32_t* needed)
{
    if (!buffer || length < 4) return TooShort(4, needed, kStaBufferTooShort);
    const uint32_t value = Get32(buffer);
    const uint32_t index = value & ~kTxKeyBit;
    if (index > 3) return kStaInvalidData;
    *read = 4;
    std::memset(&ctx->wepKeys[index], 0, sizeof(WepKeyEntry));
    // Removing the transmit key, or asking with bit 31 set, leaves no transmit key: -1 matches no
    // table index.
    if ((value & kTxKeyBit) || ctx->txWepKeyIndex == static_cast<int32_t>(index)) ctx->txWepKeyIndex = -1;
    // The device is told to drop a WEP key, whatever cipher the link uses.
    if (Firmware(ctx) && ctx->port.RemoveKey) ctx->port.RemoveKey(ctx->port.device, kStatusWep, index, ctx->currentBssid);
    return kStaSuccess;
}

uint32_t StaSetAddKey(StaContext* ctx, const uint8_t* buffer, uint32_t length, uint32_t* read, uint32_t* needed)
{
    if (!buffer || length < NDIS_KEY_MATERIAL_OFFSET)
        return TooShort(NDIS_KEY_MATERIAL_OFFSET, needed, kStaInvalidData);
    const uint32_t index = Get32(buffer + NDIS_KEY_INDEX_OFFSET);
    const uint32_t keyLength = Get32(buffer + NDIS_KEY_LENGTH_OFFSET);
    // A key length above 32 skips this test, so the sum cannot overflow and no absurd size is
    // reported; the range check below refuses it.
    if (keyLength <= 32 && length - NDIS_KEY_MATERIAL_OFFSET < keyLength)
        return TooShort(NDIS_KEY_MATERIAL_OFFSET + keyLength, needed, kStaInvalidData);
    // A refused key is copied nowhere: every check comes before the network's
    // table is touched.
    const uint32_t kind = KeyKind(index);
    uint32_t entry = index & 0xFF;
    if (keyLength < 5 || keyLength > 32) return kStaInvalidData;
    if (kind == 1 || entry > 3 || (kind == 3 && entry != 0)) return kStaInvalidData;
    if (kind == 0 && entry == 0) entry = 1;
    ctx->micFailureReported = 0;
    ctx->micFailureSeen = 0;
    // The answer is ignored on purpose of the flow here: a key whose network is not listed still
    // goes into the station's own table and to the device.
    StaAddBssKey(ctx, buffer, length);

    const uint8_t* bssid = buffer + NDIS_KEY_BSSID_OFFSET;
    const uint8_t* material = buffer + NDIS_KEY_MATERIAL_OFFSET;
    *read = NDIS_KEY_MATERIAL_OFFSET + keyLength;

    KeyEntry& e = ctx->keys[entry];
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.bssid, bssid, 6);
    std::memcpy(e.temporalKey, material, keyLength < 16 ? keyLength : 16);
    std::memcpy(e.material, material, keyLength);
    e.keyLength = static_cast<uint8_t>(keyLength);
    // A 32-byte key is 16 bytes of temporal key followed by two MIC keys of 8. A supplicant
    // transmits with bytes 24-31 and checks with bytes 16-23; an authenticator does the reverse.
    if (keyLength == 32) {
        // The authenticator's transmit MIC key comes first; a supplicant
        // transmits with the second.
        const bool authenticator = (index & kAuthenticatorBit) != 0;
        std::memcpy(e.txMicKey, material + (authenticator ? 16 : 24), 8);
        std::memcpy(e.rxMicKey, material + (authenticator ? 24 : 16), 8);
    }
    PresetCounters(&e, index, buffer + NDIS_KEY_RSC_OFFSET);
    e.flags = KEY_VALID;
    if (kind == 3) e.flags |= KEY_PAIRWISE;
    // This flag is what KeyFindUsable passes over. A transmit group key (kind 2) does not get it
    // and can be chosen for sending.
    if (kind == 0) e.flags |= KEY_RX_ONLY_GROUP;
    std::memcpy(e.ownAddress, ctx->ownAddress, 6);

    if (Firmware(ctx) && ctx->port.SetCipherKey)
        ctx->port.SetCipherKey(ctx->port.device, kind == 3 ? ctx->encryptionStatus : ctx->groupStatus, keyLength == 32,
                               &e, e.bssid);

    CkipTakeKey(ctx, entry, (index & kTxKeyBit) != 0, material, keyLength);

    // A transmit group key of 5 or 13 bytes is a WEP key delivered through the WPA request, so it
    // is mirrored into the WEP table and becomes the transmit key.
    if (kind == 2 && (keyLength == 5 || keyLength == 13)) {
        WepKeyEntry& w = ctx->wepKeys[entry];
        std::memset(&w, 0, sizeof w);
        std::memcpy(w.keyMaterial, material, keyLength);
        w.keyLength = keyLength;
        w.keyIndex = index;
        w.length = keyLength + 12;
        ctx->txWepKeyIndex = static_cast<int32_t>(entry);
    }
    // This comes after the WEP table was updated, so the new key and transmit index are part of
    // what is reinstalled.
    if (ctx->encryptionStatus == kStatusWep && Firmware(ctx)) InstallWepKeys(ctx);
    return kStaSuccess;
}

uint32_t StaSetRemoveKey(StaContext* ctx, const uint8_t* buffer, uint32_t length, uint32_t* read, uint32_t* needed)
{
    if (!buffer || length < NDIS_REMOVE_KEY_SIZE) return TooShort(NDIS_REMOVE_KEY_SIZE, needed, kStaInvalidData);
    const uint32_t index = Get32(buffer + 4);
    // An index with bits 8 to 27 all set, such as 0x0FFFFF01, or with the transmit bit is refused
    // before any table is touched.
    if ((index & 0x0FFFFF00u) == 0x0FFFFF00u || (index & kTxKeyBit)) return kStaInvalidData;
    if ((index & 0xFF) > 3) return kStaInvalidData;
    *read = NDIS_REMOVE_KEY_SIZE;
    StaRemoveBssKey(ctx, buffer, length);
    const uint32_t entry = (index & kPairwiseBit) ? 0 : (index & 0xFF);
    std::memset(&ctx->keys[entry], 0, sizeof(KeyEntry));
    if (Firmware(ctx) && ctx->port.RemoveKey)
        ctx->port.RemoveKey(ctx->port.device, ctx->encryptionStatus, entry, ctx->currentBssid);
    return kStaSuccess;
}

uint32_t StaSetReloadDefaults(StaContext* ctx, const uint8_t* buffer, uint32_t length, uint32_t* read,
                              uint32_t* needed)
{
    if (!buffer || length < 4) return TooShort(4, needed, kStaBufferTooShort);
    if (Get32(buffer) != 0) return kStaInvalidData;
    *read = 4;
    ctx->flags = 0;
    // Setting the counts to 0 empties the lists; the records themselves are left in place.
    ctx->list.count = 0;
    ctx->snapshot.count = 0;
    ctx->slotCount = 0;
    std::memset(ctx->wepKeys, 0, sizeof ctx->wepKeys);
    std::memset(ctx->keys, 0, sizeof ctx->keys);
    if (!Firmware(ctx)) {
        ctx->txWepKeyIndex = -1;
    } else if (ctx->port.RemoveKey) {
        for (uint32_t i = 0; i < 4; ++i) ctx->port.RemoveKey(ctx->port.device, kStatusWep, i, ctx->currentBssid);
    }
    ctx->encryptionStatus = kStatusDisabled;
    return kStaSuccess;
}

uint32_t StaSetEncryptionStatus(StaContext* ctx, const uint8_t* buffer, uint32_t length, uint32_t* read,
                                uint32_t* needed)
{
    if (!buffer || length < 4) return TooShort(4, needed, kStaBufferTooShort);
    const uint32_t value = Get32(buffer);
    if (value > 7) return kStaInvalidData;
    *read = 4;
    ctx->encryptionStatus = value;
    // The group cipher follows the pairwise one here, so a network with a different group cipher
    // needs groupStatus set after this call.
    ctx->groupStatus = value;
    if (Firmware(ctx) && ctx->port.KeyControl) ctx->port.KeyControl(ctx->port.device, static_cast<uint8_t>(value));
    return kStaSuccess;
}

uint32_t StaSetPmkid(StaContext* ctx, const uint8_t* buffer, uint32_t length, uint32_t* read, uint32_t* needed)
{
    if (!buffer || length < 8) return TooShort(8, needed, kStaBufferTooShort);
    const uint32_t declared = Get32(buffer);
    const uint32_t count = Get32(buffer + 4);
    if (declared == 0) return kStaBufferTooShort;
    // Limiting the count before the multiplication below keeps the size from overflowing.
    if (count > kPmkidEntries || declared > 360) return kStaInvalidData;
    const uint32_t size = 8 + static_cast<uint32_t>(sizeof(PmkidEntry)) * count;
    // The entries are read from the buffer given, never past it.
    if (length < size) return TooShort(size, needed, kStaBufferTooShort);
    const auto* incoming = reinterpret_cast<const PmkidEntry*>(buffer + 8);
    for (uint32_t i = 0; i < ctx->pmkidCount && i < kPmkidEntries; ++i) {
        const PmkidEntry& held = ctx->pmkids[i];
        bool kept = false;
        // Entries are matched by BSSID alone, so a network that merely gets a new PMKID is not
        // recorded as dropped.
        for (uint32_t j = 0; j < count && !kept; ++j) kept = std::memcmp(incoming[j].bssid, held.bssid, 6) == 0;
        if (kept) continue;
        bool dropped = false;
        for (const PmkidEntry& d : ctx->droppedPmkids) dropped = dropped || std::memcmp(&d, &held, sizeof d) == 0;
        if (dropped) continue;
        // The ring keeps the last kPmkidEntries dropped entries; a further one overwrites the
        // oldest. An identical entry already in it is not stored twice.
        ctx->droppedPmkids[ctx->droppedPmkidIndex] = held;
        ctx->droppedPmkidIndex = (ctx->droppedPmkidIndex + 1) % kPmkidEntries;
    }
    // The old table may be cleared only now, because the loop above compares it with the incoming
    // one.
    std::memset(ctx->pmkids, 0, sizeof ctx->pmkids);
    std::memcpy(ctx->pmkids, incoming, sizeof(PmkidEntry) * count);
    ctx->pmkidCount = count;
    ctx->pmkidLength = declared;
    *read = size;
    return kStaSuccess;
}

} // namespace sta

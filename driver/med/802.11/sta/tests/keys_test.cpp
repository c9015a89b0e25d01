// The key OIDs on the station's tables: buffer rules, the kinds a key index
// names, what reaches the device while the firmware holds the keys, the
// PMKID table with its dropped-PMKID ring and the candidate indication.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sta_test_util.h"
#include "stakeys.h"

namespace {

using sta::test::Bytes;

// A device that records what the key routines ask of it.
struct KeyDevice : sta::test::QuietDevice {
    // One record shape serves four hooks, so a field that a hook is not told about keeps a filler
    // value: "wep" records kind 0, and "cipher" records index 0 whatever table entry the key came
    // from. Check a cipher key by its kind and its KeyEntry, not by index.
    struct Install {
        std::string what; // "wep", "cipher", "remove", "control"
        uint32_t kind;    // cipher kind or the key-control value
        uint32_t index;
        bool flag; // default transmit key / 32-byte key
        KeyEntry key{};
        WepKeyEntry wep{};
    };
    // In order of arrival, so a test can check the sequence of device requests by position as well
    // as by count.
    std::vector<Install> calls;
    std::vector<Bytes> indications;
    std::vector<std::pair<uint32_t, Bytes>> events;
    int releases = 0;
};

// The hooks capture nothing and find the record by casting their dev argument back to KeyDevice,
// so the context has to be built on d, and d has to outlive it.
std::unique_ptr<sta::StaContext> KeyContext(KeyDevice* d)
{
    auto ctx = sta::test::MakeContext(d);
    sta::StaPort& p = ctx->port;
    p.SetWepKey = [](void* dev, uint32_t index, bool dflt, const WepKeyEntry* e, const uint8_t*) {
        KeyDevice::Install i{"wep", 0, index, dflt};
        // The entry is copied by value: the record keeps what the device was given at that moment,
        // even when the table entry is cleared or rewritten later.
        i.wep = *e;
        static_cast<KeyDevice*>(dev)->calls.push_back(i);
    };
    p.SetCipherKey = [](void* dev, uint32_t kind, bool longKey, const KeyEntry* e, const uint8_t*) {
        KeyDevice::Install i{"cipher", kind, 0, longKey};
        i.key = *e;
        static_cast<KeyDevice*>(dev)->calls.push_back(i);
    };
    p.RemoveKey = [](void* dev, uint32_t kind, uint32_t index, const uint8_t*) {
        static_cast<KeyDevice*>(dev)->calls.push_back({"remove", kind, index, false});
    };
    p.KeyControl = [](void* dev, uint8_t v) { static_cast<KeyDevice*>(dev)->calls.push_back({"control", v, 0, false}); };
    p.IndicateStatus = [](void* dev, const void* b, uint32_t n) {
        // The bytes are copied out during the call, so a test can compare them after the sender's
        // buffer has been reused or has gone.
        auto* bytes = static_cast<const uint8_t*>(b);
        static_cast<KeyDevice*>(dev)->indications.emplace_back(bytes, bytes + n);
    };
    p.PostEventData = [](void* dev, uint32_t code, const void* b, uint32_t n) {
        auto* bytes = static_cast<const uint8_t*>(b);
        static_cast<KeyDevice*>(dev)->events.emplace_back(code, Bytes(bytes, bytes + n));
    };
    p.ReleaseHeldRx = [](void* dev) { ++static_cast<KeyDevice*>(dev)->releases; };
    // -1 stands for no transmit key, the same value that removing the transmit key must bring
    // back. Index 0 could not serve, as it names a real entry.
    ctx->txWepKeyIndex = -1;
    return ctx;
}

void Put32(uint8_t* p, uint32_t v)
{
    // Low byte first whatever the host's byte order: 0x80000001 is stored as 01 00 00 80.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

const uint8_t kAp[6] = {0x02, 0, 0, 0, 0, 1};

// NDIS_802_11_KEY with key bytes 0x10, 0x11, ...
Bytes NdisKey(uint32_t index, uint32_t keyLength, const uint8_t bssid[6] = kAp, uint64_t rsc = 0)
{
    // The request ends with the last key byte and has no tail padding, so cutting one byte off the
    // buffer cuts into the key material.
    Bytes k(NDIS_KEY_MATERIAL_OFFSET + keyLength, 0);
    Put32(&k[0], static_cast<uint32_t>(k.size()));
    Put32(&k[NDIS_KEY_INDEX_OFFSET], index);
    Put32(&k[NDIS_KEY_LENGTH_OFFSET], keyLength);
    std::memcpy(&k[NDIS_KEY_BSSID_OFFSET], bssid, 6);
    for (int i = 0; i < 8; ++i) k[NDIS_KEY_RSC_OFFSET + i] = static_cast<uint8_t>(rsc >> (8 * i));
    // A byte's value tells its offset: material byte 16 is 0x20 and byte 24 is 0x28. A key part
    // copied from the wrong place therefore shows up in its first byte.
    for (uint32_t i = 0; i < keyLength; ++i) k[NDIS_KEY_MATERIAL_OFFSET + i] = static_cast<uint8_t>(0x10 + i);
    return k;
}

// NDIS_802_11_REMOVE_KEY for the network kAp.
Bytes NdisRemoveKey(uint32_t index)
{
    Bytes r(NDIS_REMOVE_KEY_SIZE, 0);
    Put32(&r[0], NDIS_REMOVE_KEY_SIZE);
    Put32(&r[4], index);
    // The BSSID takes bytes 8..13, which ends the request at the 14 bytes that the tests pass as
    // its length.
    std::memcpy(&r[8], kAp, 6);
    return r;
}

// The header is three 32-bit words (total length, index, key length), and the key bytes 0, 1, 2,
// ... follow at offset 12. A 13-byte key thus makes a request of 25 bytes.
Bytes NdisWep(uint32_t index, uint32_t keyLength)
{
    Bytes w(12 + keyLength, 0);
    Put32(&w[0], static_cast<uint32_t>(w.size()));
    Put32(&w[4], index);
    Put32(&w[8], keyLength);
    for (uint32_t i = 0; i < keyLength; ++i) w[12 + i] = static_cast<uint8_t>(i);
    return w;
}

Bytes U32(uint32_t v)
{
    Bytes b(4);
    Put32(b.data(), v);
    return b;
}

// A context that lists the network kAp and is associated with it.
void JoinNetwork(sta::StaContext* ctx)
{
    sta::test::Frame f;
    std::memcpy(f.bssid, kAp, 6);
    f.elements = {sta::test::Ssid("lab"), sta::test::El(1, {0x82, 0x84}), sta::test::El(3, {6})};
    // The network has to be heard first: BssFindEntry below looks it up in the list that this
    // frame fills.
    sta::test::Hear(ctx, f.Build());
    // A fatal assertion returns from this helper alone, not from the test that called it. The test
    // fails but goes on with a context that has no current network.
    ASSERT_GT(ctx->slotCount, 0);
    sta::BssMakeCurrent(ctx, sta::BssFindEntry(ctx, kAp, 0));
    // The BSSID and the state are written straight into the context. No authentication or
    // association exchange runs, so the device records nothing on that account.
    std::memcpy(ctx->currentBssid, kAp, 6);
    ctx->connState = sta::kStateAssociated;
}

using SetFn = uint32_t (*)(sta::StaContext*, const uint8_t*, uint32_t, uint32_t*, uint32_t*);

// A station associated with the network kAp, on a device that records.
class StationKeyOids : public ::testing::Test {
protected:
    // dev and ctx come from member initialisers, which run before SetUp, so the context already
    // has its hooks when it joins.
    void SetUp() override { JoinNetwork(ctx.get()); }
    uint32_t Set(SetFn set, const Bytes& request)
    {
        // Cleared before the call, so a length left by an earlier request cannot satisfy a check
        // on this one.
        read = needed = 0;
        return set(ctx.get(), request.data(), static_cast<uint32_t>(request.size()), &read, &needed);
    }
    // Must stay declared above ctx. Members are built in order and destroyed in reverse, so the
    // device exists before the context that points to it and outlasts it.
    KeyDevice dev;
    std::unique_ptr<sta::StaContext> ctx = KeyContext(&dev);
    uint32_t read = 0, needed = 0;
};

// Short, exact and long buffers for every key OID: a short buffer is refused
// before a field is read, with the length needed; exact and longer ones go
// through and read only what the request holds.
TEST(StationKeyTables, BufferLengthsAreCheckedBeforeAnyFieldIsRead)
{
    struct Case {
        const char* name;
        SetFn set;
        Bytes request;
        // Differs by OID: the two key requests built on a BSSID answer a short buffer with
        // kStaInvalidData, the others with kStaBufferTooShort. The needed length is reported in
        // both cases.
        uint32_t shortStatus;
        uint32_t shortNeeded;
    };
    const Case cases[] = {
        {"ADD_WEP", sta::StaSetAddWep, NdisWep(0x80000001, 13), sta::kStaBufferTooShort, 25},
        {"REMOVE_WEP", sta::StaSetRemoveWep, U32(1), sta::kStaBufferTooShort, 4},
        {"ADD_KEY", sta::StaSetAddKey, NdisKey(0xC0000000, 16), sta::kStaInvalidData, 44},
        {"REMOVE_KEY", sta::StaSetRemoveKey, NdisRemoveKey(0x40000000), sta::kStaInvalidData, 14},
        {"RELOAD_DEFAULTS", sta::StaSetReloadDefaults, U32(0), sta::kStaBufferTooShort, 4},
        {"ENCRYPTION_STATUS", sta::StaSetEncryptionStatus, U32(4), sta::kStaBufferTooShort, 4},
        {"PMKID", sta::StaSetPmkid, [] {
             // One table entry is 22 bytes, a 6-byte BSSID and a 16-byte PMKID, after a header of
             // 8. That makes the 30 written as the length and expected as needed.
             Bytes p(8 + 22, 0xAB);
             Put32(&p[0], 30);
             Put32(&p[4], 1);
             return p;
         }(), sta::kStaBufferTooShort, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device and context for each OID, so that keys or defaults set by one case cannot
        // decide the outcome of the next.
        KeyDevice dev;
        auto ctx = KeyContext(&dev);
        JoinNetwork(ctx.get());
        const auto exact = static_cast<uint32_t>(c.request.size());
        // Short by one: the copy is exactly that long, so a read past it is caught.
        {
            Bytes cut(c.request.begin(), c.request.begin() + exact - 1);
            uint32_t read = 0, needed = 0;
            EXPECT_EQ(c.set(ctx.get(), cut.data(), static_cast<uint32_t>(cut.size()), &read, &needed), c.shortStatus);
            EXPECT_EQ(read, 0u);
            EXPECT_EQ(needed, c.shortNeeded);
        }
        for (uint32_t extra : {0u, 16u}) {
            Bytes buf(c.request.begin(), c.request.begin() + exact);
            // The tail is 0xEE filler that belongs to no request. ADD_WEP with 16 extra bytes
            // comes in as 41 bytes and must still report 25 read.
            buf.resize(exact + extra, 0xEE);
            uint32_t read = 0, needed = 0;
            EXPECT_EQ(c.set(ctx.get(), buf.data(), static_cast<uint32_t>(buf.size()), &read, &needed), sta::kStaSuccess)
                << "extra " << extra;
            EXPECT_EQ(read, exact);
        }
    }
}

// The kinds that bits 31..30 of the key index name, as the station's own
// table and the network's table take them.
TEST(StationKeyTables, AddKeyStoresEachKindWhereItBelongs)
{
    struct Case {
        uint32_t index;
        uint32_t keyLength;
        uint32_t status;
        // Worked example: 0x80000003 has bit 31 set and bit 30 clear, a transmit group key, and
        // its low bits name entry 3. 0xC0000000 has both bits set, a pairwise key, which goes to
        // entry 0.
        int entry; // -1: nothing stored
        // The two tables differ for a group key without bit 31: the station's own entry is marked
        // receive-only, while the network's entry carries just KEY_VALID.
        uint16_t ownFlags;
        uint16_t bssFlags;
    };
    const Case cases[] = {
        {0xC0000000, 16, 0, 0, KEY_VALID | KEY_PAIRWISE, KEY_VALID | KEY_PAIRWISE},
        {0xC0000001, 16, 13, -1, 0, 0},                          // a pairwise key lives at index 0 only
        {0x40000001, 16, 13, -1, 0, 0},                          // kind 01 is refused
        {0x00000000, 16, 0, 1, KEY_VALID | KEY_RX_ONLY_GROUP, KEY_VALID}, // group key 0 is taken as 1
        {0x00000002, 32, 0, 2, KEY_VALID | KEY_RX_ONLY_GROUP, KEY_VALID},
        {0x80000003, 16, 0, 3, KEY_VALID, KEY_VALID},             // transmit group key
        {0x00000004, 16, 13, -1, 0, 0},                          // index above 3
        {0xC0000000, 33, 13, -1, 0, 0},                          // longer than any cipher's key
        {0xC0000000, 4, 13, -1, 0, 0},                           // shorter than any cipher's key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.index << " length " << std::dec << c.keyLength);
        KeyDevice dev;
        auto ctx = KeyContext(&dev);
        JoinNetwork(ctx.get());
        Bytes k = NdisKey(c.index, c.keyLength);
        uint32_t read = 0, needed = 0;
        EXPECT_EQ(sta::StaSetAddKey(ctx.get(), k.data(), static_cast<uint32_t>(k.size()), &read, &needed), c.status);
        // All four entries of both tables are checked, so a key written to a second place is
        // caught as well. With entry -1 no index matches, and a refused key must leave every flag
        // word at 0.
        for (int e = 0; e < 4; ++e) {
            const bool here = e == c.entry;
            EXPECT_EQ(ctx->keys[e].flags, here ? c.ownFlags : 0) << "own entry " << e;
            EXPECT_EQ(ctx->currentSlot->keys[e].flags, here ? c.bssFlags : 0) << "network entry " << e;
            if (!here) continue;
            EXPECT_EQ(ctx->keys[e].keyLength, c.keyLength);
            EXPECT_EQ(0, std::memcmp(ctx->keys[e].material, &k[NDIS_KEY_MATERIAL_OFFSET], c.keyLength));
            EXPECT_EQ(0, std::memcmp(ctx->keys[e].bssid, kAp, 6));
            // The request carries no station address; the entry takes it from the context.
            EXPECT_EQ(0, std::memcmp(ctx->keys[e].ownAddress, ctx->ownAddress, 6));
            EXPECT_EQ(0, std::memcmp(ctx->currentSlot->keys[e].material, &k[NDIS_KEY_MATERIAL_OFFSET], c.keyLength));
            // the listed network's table too, not only the current copy
            EXPECT_EQ(sta::BssFindEntry(ctx.get(), kAp, 0)->keys[e].flags, c.bssFlags);
        }
    }
}

TEST_F(StationKeyOids, MichaelKeysAndCountersFollowTheKeyIndexBits)
{
    // A supplicant's pairwise TKIP key with a KeyRSC: receive MIC key from
    // bytes 16..23, transmit from 24..31; the counters start at the RSC.
    Bytes k = NdisKey(0xE0000000, 32, kAp, 0x0000'0504'0302'0100ull | 0x0000'0000'0000'0001ull);
    // 0xE0000000 sets bits 31, 30 and 29: a pairwise transmit key whose RSC is to be used. The RSC
    // works out as 0x050403020101, of which the low 16 bits, 0x0101, go to the low counter and the
    // next 32, 0x05040302, to the high one.
    ASSERT_EQ(Set(sta::StaSetAddKey, k), 0u);
    // A reference into the table, not a copy: the second key set below overwrites the same entry.
    const KeyEntry& e = ctx->keys[0];
    EXPECT_EQ(e.rxMicKey[0], 0x10 + 16);
    EXPECT_EQ(e.txMicKey[0], 0x10 + 24);
    EXPECT_EQ(e.rxSeqLow, 0x0101);
    EXPECT_EQ(e.rxSeqHigh, 0x05040302u);
    EXPECT_EQ(e.txSeqLow, 0x0101);
    // The cipher's own key is the first 16 bytes of the material, so its last byte is 0x1F and the
    // MIC keys start right behind it.
    EXPECT_EQ(e.temporalKey[15], 0x10 + 15);
    // The authenticator bit swaps them; without bit 29 the counters start at 0.
    Bytes a = NdisKey(0xD0000000, 32, kAp, 0xFFFF);
    // 0xD0000000 swaps bit 29 for bit 28. The request still carries an RSC of 0xFFFF, so a counter
    // of 0 proves that the field was ignored and not merely empty.
    ASSERT_EQ(Set(sta::StaSetAddKey, a), 0u);
    EXPECT_EQ(ctx->keys[0].txMicKey[0], 0x10 + 16);
    EXPECT_EQ(ctx->keys[0].rxMicKey[0], 0x10 + 24);
    EXPECT_EQ(ctx->keys[0].rxSeqLow, 0);
    EXPECT_EQ(ctx->currentSlot->keys[0].flags, KEY_VALID | KEY_PAIRWISE | KEY_AUTHENTICATOR);
}

// With the firmware holding the keys every install and removal reaches the
// device; with software keys none does.
TEST(StationKeyTables, KeysReachTheDeviceOnlyWhileTheFirmwareHoldsThem)
{
    for (uint8_t software : {0, 1}) {
        SCOPED_TRACE(software ? "software keys" : "firmware keys");
        KeyDevice dev;
        auto ctx = KeyContext(&dev);
        // Has to be set before the first OID, because the encryption status alone already makes a
        // device call when the firmware holds the keys.
        ctx->softwareCrypto = software;
        JoinNetwork(ctx.get());
        uint32_t read = 0, needed = 0;
        Bytes status = U32(sta::kStatusAes);
        // The status comes before the keys since it decides the cipher kind they are installed
        // with: the pairwise install below is expected to carry kStatusAes.
        ASSERT_EQ(sta::StaSetEncryptionStatus(ctx.get(), status.data(), 4, &read, &needed), 0u);
        Bytes pairwise = NdisKey(0xC0000000, 16);
        ASSERT_EQ(sta::StaSetAddKey(ctx.get(), pairwise.data(), static_cast<uint32_t>(pairwise.size()), &read, &needed),
                  0u);
        Bytes group = NdisKey(0x00000002, 16);
        ASSERT_EQ(sta::StaSetAddKey(ctx.get(), group.data(), static_cast<uint32_t>(group.size()), &read, &needed), 0u);
        Bytes remove = NdisRemoveKey(0x00000002);
        ASSERT_EQ(sta::StaSetRemoveKey(ctx.get(), remove.data(), 14, &read, &needed), 0u);
        // Checked in both modes: the tables in memory follow the OIDs whether or not the device
        // hears of them.
        EXPECT_EQ(ctx->keys[2].flags, 0);
        EXPECT_EQ(ctx->currentSlot->keys[2].flags, 0);
        if (software) {
            EXPECT_TRUE(dev.calls.empty());
            continue;
        }
        // One call per OID, in the order they were set: status, pairwise key, group key, removal.
        ASSERT_EQ(dev.calls.size(), 4u);
        EXPECT_EQ(dev.calls[0].what, "control");
        EXPECT_EQ(dev.calls[0].kind, sta::kStatusAes);
        EXPECT_EQ(dev.calls[1].what, "cipher");
        EXPECT_EQ(dev.calls[1].kind, sta::kStatusAes);
        EXPECT_EQ(dev.calls[1].key.flags, KEY_VALID | KEY_PAIRWISE);
        EXPECT_EQ(dev.calls[2].what, "cipher");
        EXPECT_EQ(dev.calls[2].key.flags, KEY_VALID | KEY_RX_ONLY_GROUP);
        EXPECT_EQ(dev.calls[3].what, "remove");
        EXPECT_EQ(dev.calls[3].index, 2u);
    }
}

TEST_F(StationKeyOids, WepKeysFillTheTableAndThePermutationSlots)
{
    // Bit 31 marks the transmit key and the low bits name entry 1. The stored keyIndex keeps bit
    // 31, while txWepKeyIndex holds the bare 1.
    Bytes five = NdisWep(0x80000001, 5);
    ASSERT_EQ(Set(sta::StaSetAddWep, five), 0u);
    EXPECT_EQ(ctx->txWepKeyIndex, 1);
    EXPECT_EQ(ctx->wepKeys[1].keyLength, 5u);
    EXPECT_EQ(ctx->wepKeys[1].keyIndex, 0x80000001u);
    // A WEP key is repeated until it fills the 16-byte slot: five bytes go in three times, which
    // makes 15, and byte 0 fills the last place.
    const uint8_t fiveRepeated[16] = {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0};
    EXPECT_EQ(0, std::memcmp(ctx->ckip.slots[1].key, fiveRepeated, 16));
    EXPECT_EQ(ctx->ckip.txIndex, 1);
    Bytes thirteen = NdisWep(2, 13);
    ASSERT_EQ(Set(sta::StaSetAddWep, thirteen),
              0u);
    // Thirteen bytes leave room for three more, so the slot ends with bytes 0, 1 and 2 again.
    const uint8_t thirteenRepeated[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 1, 2};
    EXPECT_EQ(0, std::memcmp(ctx->ckip.slots[2].key, thirteenRepeated, 16));
    // A key without bit 31 moves the group index and leaves txIndex, just as it leaves
    // txWepKeyIndex.
    EXPECT_EQ(ctx->ckip.groupIndex, 2);
    EXPECT_EQ(ctx->txWepKeyIndex, 1) << "a key without bit 31 leaves the transmit key";
    EXPECT_EQ(dev.releases, 2) << "every key set lets a frame held for want of keys try again";
    ASSERT_EQ(dev.calls.size(), 2u);
    EXPECT_EQ(dev.calls[0].what, "wep");
    EXPECT_TRUE(dev.calls[0].flag) << "the transmit key is the device's default";
    EXPECT_FALSE(dev.calls[1].flag);

    // Refused keys change nothing: an index above 3 and a key the receive
    // path could not use.
    for (const Bytes& bad : {NdisWep(4, 5), NdisWep(0, 14), NdisWep(0, 0)}) {
        EXPECT_EQ(Set(sta::StaSetAddWep, bad),
                  sta::kStaInvalidData);
    }
    // A length of 0 marks an empty entry. Two of the refused keys named entry 0, so this shows
    // that the check came before the store.
    EXPECT_EQ(ctx->wepKeys[0].length, 0u);
    EXPECT_EQ(dev.calls.size(), 2u);

    // Bit 31 is accepted on removal too, and the low bits still pick entry 1.
    Bytes remove = U32(0x80000001);
    ASSERT_EQ(sta::StaSetRemoveWep(ctx.get(), remove.data(), 4, &read, &needed), 0u);
    EXPECT_EQ(ctx->wepKeys[1].length, 0u);
    // Removing the transmit key leaves the station without one; the key still stored at index 2
    // does not take its place.
    EXPECT_EQ(ctx->txWepKeyIndex, -1);
    ASSERT_EQ(dev.calls.size(), 3u);
    EXPECT_EQ(dev.calls[2].what, "remove");
    EXPECT_EQ(dev.calls[2].kind, sta::kStatusWep);
    Bytes five2 = U32(5);
    EXPECT_EQ(sta::StaSetRemoveWep(ctx.get(), five2.data(), 4, &read, &needed), sta::kStaInvalidData);
}

// A transmit group key of WEP size is a WEP key too; with WEP on, the WEP
// keys go to the device again.
TEST_F(StationKeyOids, AWepSizedTransmitGroupKeyBecomesTheWepTransmitKey)
{
    // Written directly rather than through the OID, so no key-control call is recorded. It must
    // precede the key, as the WEP keys are sent again only with WEP on.
    ctx->encryptionStatus = sta::kStatusWep;
    Bytes k = NdisKey(0x80000002, 13);
    ASSERT_EQ(Set(sta::StaSetAddKey, k), 0u);
    EXPECT_EQ(ctx->txWepKeyIndex, 2);
    // The entry is kept in the layout of a WEP request, so its length counts the 12-byte header as
    // well: 12 + 13 = 25.
    EXPECT_EQ(ctx->wepKeys[2].length, 25u);
    EXPECT_EQ(ctx->wepKeys[2].keyLength, 13u);
    ASSERT_FALSE(dev.calls.empty());
    // Just the last call is examined; the test does not fix how many device calls come before it.
    EXPECT_EQ(dev.calls.back().what, "wep");
    EXPECT_EQ(dev.calls.back().index, 2u);
    EXPECT_TRUE(dev.calls.back().flag);
}

TEST_F(StationKeyOids, RemoveKeyRefusesIndexesOutsideTheTable)
{
    // Fills entry 0 in both tables, which gives the refused removals below something to damage.
    Bytes pairwise = NdisKey(0xC0000000, 16);
    ASSERT_EQ(Set(sta::StaSetAddKey, pairwise), 0u);
    // The low bits of the first two indexes are 0, so code that masked the index before checking
    // it would remove the pairwise key. The third is one past the last entry.
    for (uint32_t index : {0x80000000u, 0x0FFFFF00u, 0x00000004u}) {
        Bytes r = NdisRemoveKey(index);
        EXPECT_EQ(sta::StaSetRemoveKey(ctx.get(), r.data(), 14, &read, &needed), sta::kStaInvalidData) << index;
    }
    EXPECT_EQ(ctx->keys[0].flags, KEY_VALID | KEY_PAIRWISE);
    // For removal, bit 30 alone names the pairwise key. Adding a key takes bits 31 and 30 together
    // and refuses bit 30 alone.
    Bytes r = NdisRemoveKey(0x40000000);
    ASSERT_EQ(sta::StaSetRemoveKey(ctx.get(), r.data(), 14, &read, &needed), 0u);
    EXPECT_EQ(ctx->keys[0].flags, 0);
    EXPECT_EQ(ctx->currentSlot->keys[0].flags, 0);
}

TEST_F(StationKeyOids, ReloadDefaultsForgetsKeysAndNetworks)
{
    Bytes w = NdisWep(0x80000000, 5);
    ASSERT_EQ(Set(sta::StaSetAddWep, w), 0u);
    Bytes k = NdisKey(0xC0000000, 16);
    ASSERT_EQ(Set(sta::StaSetAddKey, k), 0u);
    // A value other than the one accepted must be refused before anything is cleared, which is why
    // the WEP key is looked at again after it.
    Bytes one = U32(1);
    EXPECT_EQ(sta::StaSetReloadDefaults(ctx.get(), one.data(), 4, &read, &needed), sta::kStaInvalidData);
    EXPECT_EQ(ctx->wepKeys[0].keyLength, 5u);
    // Drops the records of the two installs above, so that the count at the end covers the reload
    // alone.
    dev.calls.clear();
    Bytes zero = U32(0);
    ASSERT_EQ(sta::StaSetReloadDefaults(ctx.get(), zero.data(), 4, &read, &needed), 0u);
    EXPECT_EQ(ctx->wepKeys[0].keyLength, 0u);
    EXPECT_EQ(ctx->keys[0].flags, 0);
    EXPECT_EQ(ctx->slotCount, 0);
    EXPECT_EQ(ctx->encryptionStatus, sta::kStatusDisabled);
    EXPECT_EQ(dev.calls.size(), 4u) << "the device drops its four WEP keys";
}

// Builds a PMKID request with one 22-byte entry per argument, the argument being the last BSSID
// byte and all 16 PMKID bytes. Two entries give 8 + 2 * 22 = 52 bytes.
Bytes PmkidSet(std::initializer_list<uint8_t> lastBytes)
{
    Bytes p(8, 0);
    for (uint8_t b : lastBytes) {
        sta::PmkidEntry e{};
        e.bssid[5] = b;
        std::memset(e.pmkid, b, 16);
        // The entry's raw bytes go into the request, which relies on PmkidEntry having no padding;
        // otherwise the lengths and offsets would not match the table's.
        const auto* raw = reinterpret_cast<const uint8_t*>(&e);
        p.insert(p.end(), raw, raw + sizeof e);
    }
    Put32(&p[0], static_cast<uint32_t>(p.size()));
    Put32(&p[4], static_cast<uint32_t>(lastBytes.size()));
    return p;
}

TEST_F(StationKeyOids, PmkidsThatASetDropsMoveIntoTheRing)
{
    Bytes two = PmkidSet({1, 2});
    ASSERT_EQ(Set(sta::StaSetPmkid, two), 0u);
    EXPECT_EQ(ctx->pmkidCount, 2u);
    EXPECT_EQ(ctx->pmkidLength, 52u);
    // A set replaces the whole table. Entry 2 is in both requests and stays, entry 1 is missing
    // from the new one and goes to the ring.
    Bytes one = PmkidSet({2});
    ASSERT_EQ(Set(sta::StaSetPmkid, one), 0u);
    EXPECT_EQ(ctx->pmkidCount, 1u);
    EXPECT_EQ(ctx->pmkids[0].bssid[5], 2);
    EXPECT_EQ(ctx->droppedPmkids[0].bssid[5], 1);
    EXPECT_EQ(ctx->droppedPmkidIndex, 1u);
    // The same entry dropped again is not written twice.
    ASSERT_EQ(Set(sta::StaSetPmkid, two), 0u);
    // The first of these two sets brings entry 1 back and the second drops it again. The ring
    // already holds it, so the index must not move.
    ASSERT_EQ(Set(sta::StaSetPmkid, one), 0u);
    EXPECT_EQ(ctx->droppedPmkidIndex, 1u);
    // The ring wraps after sixteen.
    for (uint8_t b = 10; b < 26; ++b) {
        Bytes in = PmkidSet({b});
        // The sum is an int, and narrowing it inside braces needs the cast. The highest value is
        // 125, which fits a byte.
        Bytes out = PmkidSet({static_cast<uint8_t>(b + 100)});
        // Each set here drops the one entry of the set before it. Sixteen rounds drop 32 different
        // entries, twice round the ring, so an index that did not wrap would end well above 15.
        ASSERT_EQ(Set(sta::StaSetPmkid, in), 0u);
        ASSERT_EQ(Set(sta::StaSetPmkid, out), 0u);
    }
    EXPECT_LT(ctx->droppedPmkidIndex, 16u);

    // Counts beyond the table, and counts the buffer does not hold, are refused.
    Bytes many(8, 0);
    Put32(&many[0], 8 + 22 * 17);
    Put32(&many[4], 17);
    // The buffer holds the 8-byte header alone, yet the answer is kStaInvalidData: the count of 17
    // is held against the table of 16 before the length is considered.
    EXPECT_EQ(sta::StaSetPmkid(ctx.get(), many.data(), 8, &read, &needed), sta::kStaInvalidData);
    Bytes claims = PmkidSet({1});
    // Three entries are claimed where the buffer holds one. The count fits the table, so the
    // answer is a short buffer, with 8 + 3 * 22 = 74 bytes needed.
    Put32(&claims[4], 3);
    needed = 0;
    EXPECT_EQ(Set(sta::StaSetPmkid, claims),
              sta::kStaBufferTooShort);
    EXPECT_EQ(needed, 8u + 66u);
    Bytes zero = PmkidSet({1});
    // The buffer is long enough, but the length field inside the request says 0. That field is
    // checked as well as the size passed by the caller.
    Put32(&zero[0], 0);
    EXPECT_EQ(Set(sta::StaSetPmkid, zero),
              sta::kStaBufferTooShort);
}

TEST_F(StationKeyOids, AGroupKeyOnAnAssociatedLinkIndicatesThePmkidCandidates)
{
    // One candidate is written into the context's list by hand: the count at 8, the BSSID at 12
    // and a 32-bit word at 20, after two bytes of padding. The list therefore ends at byte 24, the
    // size the indication must have.
    uint8_t* list = ctx->pmkidCandidates;
    Put32(list + 8, 1);
    std::memcpy(list + 12, kAp, 6);
    Put32(list + 20, 1);
    Bytes pairwise = NdisKey(0xC0000000, 16);
    // The pairwise key goes in first to show that the group key is what sets the indication off.
    ASSERT_EQ(Set(sta::StaSetAddKey, pairwise), 0u);
    EXPECT_TRUE(dev.indications.empty()) << "a pairwise key alone sends nothing";
    Bytes group = NdisKey(0x00000001, 16);
    ASSERT_EQ(Set(sta::StaSetAddKey, group), 0u);
    ASSERT_EQ(dev.indications.size(), 1u);
    const Bytes& ind = dev.indications[0];
    ASSERT_EQ(ind.size(), 24u);
    EXPECT_EQ(ind[0], 2) << "status type: PMKID candidate list";
    EXPECT_EQ(ind[4], 1) << "version";
    EXPECT_EQ(ind[8], 1) << "one candidate";
    EXPECT_EQ(0, std::memcmp(&ind[12], kAp, 6));
    ASSERT_EQ(dev.events.size(), 1u);
    EXPECT_EQ(dev.events[0].first, sta::kEventPmkidCandidates);
    // The event must carry the same bytes as the indication, header included.
    EXPECT_EQ(dev.events[0].second, ind);
}

TEST(StationKeyTables, SuitesAndUsableKeys)
{
    // Suites 1 and 5 are the two WEP key sizes and share a status, 2 is TKIP and 4 is CCMP. A
    // suite with no cipher here gives 255.
    const std::pair<uint32_t, uint32_t> suites[] = {{1, 0}, {5, 0}, {2, 4}, {4, 6}, {0, 255}, {3, 255}, {6, 255}};
    for (auto [suite, status] : suites) EXPECT_EQ(sta::WpaSuiteToEncryption(suite), status) << suite;
    KeyDevice dev;
    auto ctx = KeyContext(&dev);
    // 5 lies outside the table's 0..3 and means that no usable key was found; a caller must test
    // for it before using the result as an index.
    EXPECT_EQ(sta::KeyFindUsable(ctx.get()), 5u);
    ctx->keys[1].flags = KEY_VALID | KEY_RX_ONLY_GROUP;
    EXPECT_EQ(sta::KeyFindUsable(ctx.get()), 5u) << "a receive-only group key is no transmit key";
    ctx->keys[3].flags = KEY_VALID;
    EXPECT_EQ(sta::KeyFindUsable(ctx.get()), 3u);
    // Entry 3 is still valid at this point, so the result 0 shows that the pairwise key is
    // preferred to a group key.
    ctx->keys[0].flags = KEY_VALID | KEY_PAIRWISE;
    EXPECT_EQ(sta::KeyFindUsable(ctx.get()), 0u);
}

// The room an aggregate keeps in front of its payload follows the pairwise
// cipher; the key-permutation flags (MIC, permutation) override it whatever
// the status, and a flag outside those two does not.
TEST(StationKeyTables, SecurityHeaderRoomFollowsTheCipherInUse)
{
    // Without a cipher the room is 28 bytes; WEP adds 8, TKIP 12 and AES 16. Flag 0x08 or 0x10
    // gives 32 instead, even where the cipher would ask for more, as AES does with 44. An unknown
    // status counts as no cipher.
    struct Case {
        uint32_t status;
        uint8_t ckipMode;
        uint32_t room;
    } cases[] = {
        {sta::kStatusDisabled, 0, 28}, {sta::kStatusWep, 0, 36},  {sta::kStatusTkip, 0, 40},
        {sta::kStatusAes, 0, 44},      {sta::kStatusUnknown, 0, 28}, {sta::kStatusAes, 0x08, 32},
        {sta::kStatusWep, 0x10, 32},   {sta::kStatusTkip, 0x18, 32}, {sta::kStatusTkip, 0x04, 40},
    };
    KeyDevice dev;
    auto ctx = KeyContext(&dev);
    for (const auto& c : cases) {
        // One context serves all the cases, since both inputs are written anew before each query.
        ctx->encryptionStatus = c.status;
        ctx->ckip.mode = c.ckipMode;
        // The mode is a uint8_t and would print as a character in the failure message without the
        // cast to int.
        EXPECT_EQ(sta::StaSecurityHeaderRoom(ctx.get()), c.room) << c.status << " mode " << int(c.ckipMode);
    }
}

} // namespace

// The small frame predicates of the station: the control-frame test of the
// receive path and the "from the current network" test of the layer table.
#include <gtest/gtest.h>

#include <cstring>

#include "stamac.h"
#include "sta_test_util.h"

namespace {

using namespace sta;
using namespace sta::test;

// Each test runs a table of cases through one predicate and compares the answer with the last
// field of the row. Three of them build a zeroed frame in the device layout, with frame control at
// bytes 2 and 3 and the addresses at 6, 12 and 18; the short preamble test needs only the context.
// The context is shared by the rows of a test, so each row has to set again whatever varies
// between rows. EXPECT does not stop a test, so one failing row still lets the later ones run.
struct ControlCase {
    uint8_t fc0, fc1;
    bool control;
};

TEST(FramePredicates, ControlFrameIsTypeOneWhateverTheSubtypeAndFlags)
{
    // The expected answers follow (fc0 & 0x0C) == 0x04. 0xB4 and 0x07 both leave 0x04, while 0x0C
    // leaves 0x0C, which a check of bit 2 alone would wrongly take for a control frame.
    const ControlCase cases[] = {
        {0x84, 0x00, true},  // Block Ack Request
        {0x94, 0x00, true},  // Block Ack
        {0xB4, 0x00, true},  // RTS
        {0xD4, 0xFF, true},  // ACK with every flag bit set
        {0x00, 0x00, false}, // association request
        {0x80, 0x00, false}, // beacon
        {0x08, 0x01, false}, // data to the DS
        {0x88, 0x42, false}, // QoS data, protected
        {0x0C, 0x00, false}, // reserved type 3
        {0x03, 0x00, false}, // protocol version bits only: type 0
        {0x07, 0x00, true},  // protocol version bits beside type 1
    };
    for (const ControlCase& c : cases) {
        uint8_t f[kDevHeader] = {};
        f[2] = c.fc0;
        f[3] = c.fc1;
        EXPECT_EQ(MacIsControlFrame(f), c.control) << std::hex << int(c.fc0);
    }
}

struct BssCase {
    uint16_t state;
    bool sameAddress3;
    bool fromBss;
};

TEST(FramePredicates, FromCurrentBssOnlyWhenJoinedAndAddressThreeMatches)
{
    QuietDevice device;
    auto ctx = MakeContext(&device);
    const uint8_t bssid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    // Differs from bssid in the last byte alone, so a comparison of fewer than six bytes would
    // fail the mismatch rows.
    const uint8_t other[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x56};
    std::memcpy(ctx->currentBssid, bssid, 6);
    // The rows with an unfinished or idle state keep a matching address 3, so that the state alone
    // has to refuse them; the mismatch rows use joined states for the opposite reason.
    const BssCase cases[] = {
        {kStateAssociated, true, true},
        {kStateAdhocJoined, true, true},
        {kStateAssociated, false, false},
        {kStateAdhocJoined, false, false},
        {kStateAssocSent, true, false},
        {kStateReassocSent, true, false},
        {kStateAdhocJoining, true, false},
        {kStateAdhocStarted, true, false},
        {0, true, false},
    };
    for (const BssCase& c : cases) {
        ctx->connState = c.state;
        uint8_t f[kDevHeader] = {};
        f[2] = 0x08;
        // Addresses 1 and 2 carry the BSSID too: only address 3 counts.
        std::memcpy(f + 6, bssid, 6);
        std::memcpy(f + 12, bssid, 6);
        std::memcpy(f + 18, c.sameAddress3 ? bssid : other, 6);
        EXPECT_EQ(StaIsFromCurrentBss(ctx.get(), f), c.fromBss) << "state " << c.state << " same " << c.sameAddress3;
    }
}

struct PreambleCase {
    bool connected;
    bool listed;
    bool entry;
    // Short Preamble is bit 5 of the capability field: 0x0021 & 0x0020 is set, 0x0411 & 0x0020 is
    // zero.
    uint16_t capability;
    bool allowed;
};

TEST(FramePredicates, ShortPreambleOnlyWhereTheCurrentNetworkOffersIt)
{
    QuietDevice device;
    auto ctx = MakeContext(&device);
    const uint8_t bssid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(ctx->currentBssid, bssid, 6);
    NdisWlanBssid record{};
    // The answer is false only when the station is connected, its network is listed with an entry,
    // and that entry lacks the bit. Whenever one of these is unknown, short preamble stays
    // allowed.
    const PreambleCase cases[] = {
        {false, true, true, 0x0001, true},  // disconnected: always
        {false, false, false, 0, true},
        {true, false, false, 0x0021, true}, // the network is not listed
        {true, true, false, 0x0001, true},  // listed without its entry
        {true, true, true, 0x0021, true},   // Short Preamble offered
        {true, true, true, 0x0001, false},  // long preamble only
        {true, true, true, 0x0411, false},  // short slot and privacy are not short preamble
    };
    for (const PreambleCase& c : cases) {
        ctx->mediaConnected = c.connected;
        const uint8_t other[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
        // An unlisted network is modelled by a slot with a different address, not by an empty
        // list, so the lookup has to compare addresses.
        std::memcpy(record.macAddress, c.listed ? bssid : other, 6);
        ctx->slotCount = 1;
        ctx->slots[0].record = &record;
        ctx->slots[0].entry = c.entry ? &ctx->entries[0] : nullptr;
        ctx->entries[0].capability = c.capability;
        EXPECT_EQ(StaCanApplyPreamble(ctx.get()), c.allowed)
            << "connected " << c.connected << " listed " << c.listed << " cap " << std::hex << c.capability;
    }
    // The context was created before record and so outlives it; clearing the slot keeps the
    // context's teardown from meeting a pointer to a dead local.
    ctx->slotCount = 0;
    ctx->slots[0].record = nullptr;
    ctx->slots[0].entry = nullptr;
}

struct AcceptCase {
    const char* what;
    uint16_t state;
    uint8_t fc0;
    int a1, a2, a3; // 0 own address, 1 the BSSID, 2 another station, 3 broadcast
    bool accepted;
};

TEST(FramePredicates, RateSamplesOnlyFromTheOwnNetworksDataFrames)
{
    QuietDevice device;
    auto ctx = MakeContext(&device);
    const uint8_t addresses[4][6] = {
        {0x02, 0x5A, 0x1B, 0x40, 0x00, 0x11},
        {0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
        {0x00, 0x11, 0x22, 0x33, 0x44, 0x77},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    std::memcpy(ctx->currentBssid, addresses[1], 6);
    // When associated, address 2 must be the BSSID; in a joined ad hoc network address 3 must be,
    // since address 2 is then the peer. Address 1 need not be our own, as the third row shows, but
    // broadcast is refused in both modes.
    const AcceptCase cases[] = {
        {"from the access point", kStateAssociated, 0x08, 0, 1, 2, true},
        {"QoS data from the access point", kStateAssociated, 0x88, 0, 1, 2, true},
        {"group frame from the access point", kStateAssociated, 0x08, 2, 1, 2, true},
        {"broadcast from the access point", kStateAssociated, 0x08, 3, 1, 2, false},
        {"another sender, BSSID in address 3", kStateAssociated, 0x08, 0, 2, 1, false},
        {"beacon of the access point", kStateAssociated, 0x80, 3, 1, 1, false},
        {"management to us", kStateAssociated, 0x50, 0, 1, 1, false},
        {"control frame", kStateAssociated, 0x94, 0, 1, 1, false},
        {"ad hoc peer in the network", kStateAdhocJoined, 0x08, 0, 2, 1, true},
        {"ad hoc peer of another network", kStateAdhocJoined, 0x08, 0, 1, 2, false},
        {"ad hoc broadcast", kStateAdhocJoined, 0x08, 3, 2, 1, false},
        {"not yet associated", kStateAssocSent, 0x08, 0, 1, 1, false},
        {"ad hoc started, not joined", kStateAdhocStarted, 0x08, 0, 2, 1, false},
    };
    for (const AcceptCase& c : cases) {
        ctx->connState = c.state;
        uint8_t f[kDevHeader] = {};
        f[2] = c.fc0;
        std::memcpy(f + 6, addresses[c.a1], 6);
        std::memcpy(f + 12, addresses[c.a2], 6);
        std::memcpy(f + 18, addresses[c.a3], 6);
        EXPECT_EQ(StaAcceptRxFrame(ctx.get(), f), c.accepted) << c.what;
    }
}

} // namespace

// Registry keywords as the layer sees them after initialization: defaults,
// ranges, string and binary fields, and the derived working fields.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "registry.h"
#include "testlayer.h"

using zvsim::AdapterRig;

namespace {

// Settings are read while the adapter initializes, so a test has to fill the registry before
// Initialize and look at the layer before Halt, which destroys it. WithLayer keeps that order for
// its callers.
class RegistryTest : public ::testing::Test {
protected:
    DriverWorld world;
    // Initializes an adapter with the given registry and hands its layer to
    // `check` before halting it.
    void WithLayer(const std::function<void(AdapterRig&)>& setup, const std::function<void(Dot11Common&)>& check)
    {
        {
            // The inner scope destroys the rig before Clean counts what is left. If initialization
            // fails, the assertion leaves WithLayer at once and check never runs.
            AdapterRig rig;
            setup(rig);
            ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
            check(LayerOf(rig)->common);
            rig.Halt();
        }
        std::string why;
        EXPECT_TRUE(DriverWorld::Clean(&why)) << why;
    }
};

// Walks the keyword table itself, without an adapter. A new or removed keyword changes one of the
// four totals below, which add up to 129 rows, so they must be updated along with the table.
TEST(RegistryTableTest, HoldsEveryKeywordOnceWithItsType)
{
    // Indexed by the row's type value, which therefore has to stay below 5.
    int counts[5] = {};
    std::set<std::string> names;
    for (const auto& row : RegKeywordTable) {
        ++counts[row.type];
        // insert reports false for a name already in the set, which is how a duplicate keyword is
        // caught.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        std::u16string wide(row.keyword);
        // Each UTF-16 unit is narrowed to one char, which is exact as long as keywords are plain
        // ASCII.
        EXPECT_EQ(std::string(wide.begin(), wide.end()), row.name);
        // A field with a length prefix takes 4 more bytes for the length, so these count towards
        // the bound that keeps a write inside RegSettings.
        EXPECT_LE(row.fieldOffset + row.fieldSize + (row.lengthPrefix ? 4u : 0u), sizeof(RegSettings)) << row.name;
    }
    EXPECT_EQ(counts[REG_INTEGER], 78);
    EXPECT_EQ(counts[REG_HEX], 31);
    EXPECT_EQ(counts[REG_STRING], 9);
    EXPECT_EQ(counts[REG_BINARY], 11); // with the vendor handshake's pair-value base
}

// With an empty registry each setting takes its table default, and the working fields derived from
// the settings must agree with those defaults.
TEST_F(RegistryTest, NoValuesGiveTheDefaults)
{
    WithLayer([](AdapterRig&) {}, [](Dot11Common& l) {
        const RegSettings& s = l.settings;
        EXPECT_EQ(s.FragThsd, 2346u);
        EXPECT_EQ(s.RTSThsd, 2347u);
        EXPECT_EQ(s.RadioOffDisconnected, 86400u);
        EXPECT_EQ(s.ChannelWidth, 0xFFFFFFFFu);
        // An absent ChannelWidth is stored as all ones and becomes -1, no request, while the width
        // in use is 2, the value for 20 MHz.
        EXPECT_EQ(l.ht.widthRequested, -1);
        EXPECT_EQ(l.ht.widthInUse, 2);
        EXPECT_EQ(s.DesiredSSID.length, 0u);
        EXPECT_EQ(s.AP_WepKey[0].length, 0u);
        // The slot number is filled in even when the slot holds no key.
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(s.WepKey[i].keyIndex, i);
        // A-MSDU on by default, which turns WMM and HT on.
        EXPECT_EQ(l.amsduMode, 2u);
        EXPECT_EQ(l.wmm, 1u);
        EXPECT_EQ(l.htEnabled, 1);
        EXPECT_TRUE(RegIsHtEnabled(&l));
        EXPECT_FALSE(RegIsSoftwareCrypto(&l)); // keys go to the device
        EXPECT_EQ(RegGetAmsduMode(&l), 2u);
        EXPECT_EQ(l.noAmsduMark, 0u);
        EXPECT_EQ(l.regionFromRegistry, 0xFFFF);
        EXPECT_EQ(l.rtsThreshold, 2347u);
        EXPECT_EQ(l.preamble, 1u);
        // Absent LED keywords read as 0, as their table default says.
        for (uint32_t w : l.ledWords) EXPECT_EQ(w, 0u);
        // All 0xFF means that no address was configured; the five-byte address case below expects
        // the same after its value is ignored.
        for (uint8_t b : l.configuredAddress) EXPECT_EQ(b, 0xFF);
    });
}

TEST(RegistrySwitchTest, WithoutALayerTheFreshDriverValuesHold)
{
    // The command channel builds the hardware-specification request before
    // any layer exists; it must still ask for A-MSDU mode 2 and A-MPDU type 1.
    EXPECT_FALSE(RegIsSoftwareCrypto(nullptr));
    // This differs from an initialized layer with default settings, where HT is on; the other
    // three answers match those defaults.
    EXPECT_FALSE(RegIsHtEnabled(nullptr));
    EXPECT_EQ(RegGetAmsduMode(nullptr), 2u);
    EXPECT_EQ(RegGetAmpduType(nullptr), 1u);
}

// One row of the table below: set writes the keywords before initialization, check looks at the
// layer afterwards, and name identifies the row in a failure message.
struct KeywordCase {
    const char* name;
    std::function<void(zvk::ConfigStore&)> set;
    std::function<void(const Dot11Common&)> check;
};

TEST_F(RegistryTest, KeywordsAndTheirDerivations)
{
    const KeywordCase cases[] = {
        {"FragThsd 1000 turns A-MSDU off, WMM and HT as configured",
         [](auto& c) {
             // A threshold of 1000 instead of the default 2346 disables A-MSDU. With it off,
             // nothing forces WMM and HT on any more, so the 3 and the 0 set here survive.
             c.SetDword("FragThsd", 1000);
             c.SetDword("WMM", 3);
             c.SetDword("HTModeEnabled", 0);
         },
         [](const Dot11Common& l) {
             EXPECT_EQ(l.amsduMode, 0u);
             EXPECT_EQ(l.noAmsduMark, 1u);
             // The stored setting is rewritten as well, not just the derived mode, so both places
             // agree that A-MSDU is off.
             EXPECT_EQ(l.settings.AMSDUEnabled, 0u);
             EXPECT_EQ(l.settings.FragThsd, 1000u);
             EXPECT_EQ(l.wmm, 3u);
             EXPECT_EQ(l.htEnabled, 0);
             EXPECT_FALSE(RegIsHtEnabled(&l));
             EXPECT_EQ(RegGetAmsduMode(&l), 0u);
         }},
        {"Preamble 2 is stored as 1", [](auto& c) { c.SetDword("Preamble", 2); },
         [](const Dot11Common& l) { EXPECT_EQ(l.settings.Preamble, 1u); }},
        {"TxAntenna 3 is out of range", [](auto& c) { c.SetDword("TxAntenna", 3); },
         [](const Dot11Common& l) { EXPECT_EQ(l.settings.TxAntenna, 0xFFFFu); }},
        {"hexadecimal keyword from a string", [](auto& c) { c.SetString("RxAntenna", "0x2"); },
         [](const Dot11Common& l) { EXPECT_EQ(l.rxAntenna, 2u); }},
        {"unreadable integer takes its default",
         [](auto& c) {
             // The value is present but its read fails. Getting 2347 and not 500 shows that a
             // failed read is treated like a missing keyword.
             c.SetDword("RTSThsd", 500);
             c.failReads.insert("RTSThsd");
         },
         [](const Dot11Common& l) { EXPECT_EQ(l.settings.RTSThsd, 2347u); }},
        {"40-character SSID is cut to 32",
         [](auto& c) { c.SetString("DesiredSSID", std::string(40, 'x')); },
         [](const Dot11Common& l) {
             // The cut fills all 32 bytes with text and leaves no room for a terminator, so
             // readers must go by length.
             EXPECT_EQ(l.settings.DesiredSSID.length, 32u);
             EXPECT_EQ(l.settings.DesiredSSID.bytes[31], 'x');
             EXPECT_EQ(l.settings.DriverDesc.length, 0u);
         }},
        {"30-byte AP_WepKey1 is cut to 24",
         [](auto& c) { c.SetBinary("AP_WepKey1", std::vector<uint8_t>(30, 7)); },
         [](const Dot11Common& l) {
             // Keyword numbers start at 1 and slots at 0, so AP_WepKey1 lands in slot 0. Slot 1
             // staying empty shows that the 6 surplus bytes did not run over into it.
             EXPECT_EQ(l.settings.AP_WepKey[0].length, 24u);
             EXPECT_EQ(l.settings.AP_WepKey[0].bytes[23], 7);
             EXPECT_EQ(l.settings.AP_WepKey[1].length, 0u);
         }},
        {"BlockAckMode 3 turns A-MSDU off", [](auto& c) { c.SetDword("BlockAckMode", 3); },
         [](const Dot11Common& l) {
             // The requested mode itself is kept; only A-MSDU gives way to it.
             EXPECT_EQ(l.blockAckMode, 3u);
             EXPECT_EQ(l.amsduMode, 0u);
         }},
        {"WEP key string fills its slot", [](auto& c) { c.SetString("WepKey3", "abcde"); },
         [](const Dot11Common& l) {
             // WepKey3 fills slot 2. Writing the key leaves the slot's own index in place.
             EXPECT_EQ(l.settings.WepKey[2].length, 5u);
             EXPECT_EQ(l.settings.WepKey[2].keyIndex, 2u);
             EXPECT_EQ(std::memcmp(l.settings.WepKey[2].bytes, "abcde", 5), 0);
         }},
        {"channel width 40 MHz", [](auto& c) { c.SetDword("ChannelWidth", 1); },
         [](const Dot11Common& l) {
             // The registry's 1 becomes 4 in the working fields, where 4 is 40 MHz and 2 is 20
             // MHz.
             EXPECT_EQ(l.ht.widthRequested, 4);
             EXPECT_EQ(l.ht.widthInUse, 4);
         }},
        {"extension offset 2 forces 20 MHz",
         [](auto& c) {
             c.SetDword("ChannelWidth", 1);
             c.SetDword("ExtChannelOffset", 2);
         },
         [](const Dot11Common& l) {
             // An offset of 2 is not usable and falls back to 0. Without an extension channel
             // there is no 40 MHz, so the width drops to 2 although ChannelWidth asked for 4.
             EXPECT_EQ(l.ht.extOffsetInUse, 0);
             EXPECT_EQ(l.ht.widthInUse, 2);
         }},
        {"guard interval 0", [](auto& c) { c.SetDword("GuardInterval", 0); },
         [](const Dot11Common& l) { EXPECT_EQ(l.ht.giInUse, 1u); }},
        {"MIMO setting out of its list", [](auto& c) { c.SetDword("RegistryMimoCfg", 9); },
         [](const Dot11Common& l) {
             // A value outside the list is remembered as 0xFF, no valid request, and the
             // configuration in use is 3.
             EXPECT_EQ(l.ht.mimoRequested, 0xFF);
             EXPECT_EQ(l.ht.mimoInUse, 3);
         }},
        {"SSIDScanOnce all ones and SimpleConfig 1",
         [](auto& c) {
             c.SetDword("SSIDScanOnce", 0xFFFFFFFF);
             c.SetDword("SimpleConfig", 1);
         },
         [](const Dot11Common& l) {
             // All ones counts as not set here and reads as 0.
             EXPECT_EQ(l.ssidScanOnce, 0u);
             EXPECT_EQ(l.simpleConfig, 1u);
         }},
        {"LED word and software crypto",
         [](auto& c) {
             c.SetDword("LED1Rx", 0x09010200);
             c.SetDword("EncryptionType", 1);
         },
         [](const Dot11Common& l) {
             // The word for LED1Rx has index 23 in ledWords and is stored unchanged.
             EXPECT_EQ(l.ledWords[23], 0x09010200u);
             EXPECT_EQ(l.softwareCrypto, 1);
             EXPECT_TRUE(RegIsSoftwareCrypto(&l));
         }},
        {"six-byte network address is taken", [](auto& c) { c.SetNetworkAddress({2, 1, 2, 3, 4, 5}); },
         [](const Dot11Common& l) { EXPECT_EQ(l.configuredAddress[5], 5); }},
        {"five-byte network address is ignored", [](auto& c) { c.SetNetworkAddress({2, 1, 2, 3, 4}); },
         [](const Dot11Common& l) { EXPECT_EQ(l.configuredAddress[0], 0xFF); }},
        {"region code keeps its low 16 bits", [](auto& c) { c.SetDword("RegionCode", 0x12340030); },
         [](const Dot11Common& l) { EXPECT_EQ(l.regionFromRegistry, 0x0030); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets its own world, so pool counters, scheduler and driver state from one case
        // cannot affect the next. It has to be built before WithLayer creates the rig.
        DriverWorld fresh;
        WithLayer([&](AdapterRig& r) { c.set(r.config); }, c.check);
    }
}

// The adapter's copy holds 100 bytes including the terminator, so 150 characters leave 99 of text.
// The layer's settings field is cut to 100 bytes too.
TEST_F(RegistryTest, DriverDescriptionGoesToTheAdapterCut)
{
    AdapterRig rig;
    rig.config.SetString("DriverDesc", std::string(150, 'd'));
    ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
    uint32_t size = 0;
    const char* desc = MpGetDescription(AdapterOf(rig)->links, &size);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(std::strlen(desc), 99u);
    EXPECT_EQ(LayerOf(rig)->common.settings.DriverDesc.length, 100u);
    EXPECT_EQ(LayerOf(rig)->applyCalls, 1);
    rig.Halt();
}

TEST_F(RegistryTest, OpModeChoosesTheRole)
{
    // Each tuple is the value, whether the keyword is set at all, and the expected role. A missing
    // keyword and the unsupported 2 both end in role 0; only 1 selects role 1.
    for (auto [value, present, expected] : {std::tuple{0u, false, 0u}, {1u, true, 1u}, {2u, true, 0u}}) {
        DriverWorld fresh;
        AdapterRig rig;
        if (present) rig.config.SetDword("OpMode", value);
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(MpGetOpMode(AdapterOf(rig)->links), expected) << value;
        rig.Halt();
    }
}

} // namespace

/*
 * Checks the transmit power table that LoadTxPowerTable builds from the adapter's region, the
 * channel width and the settings file. Load runs the whole path and returns the bytes the
 * simulated library received, which the tests compare with a table built by Defaults. Each run
 * needs a TestDir alive first, since the settings file is found through the current folder and the
 * channel count is written back to it.
 */
#include "AdapterHelpers.h"
#include "TestDir.h"
#include "core/TxPowerTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using Table = std::array<BYTE, 2048>;

// Builds the table for region at the width through a wrapper that has read
// the adapter's settings, and returns what the library received.
Table Load(int region, int is40)
{
    // The scenario has to be loaded before the adapter reads its settings, or the region would not
    // be the one asked for.
    EXPECT_EQ(XPSIM_LoadScenarioText(("[adapter]\nregion = " + std::to_string(region) + "\n").c_str()), 1);
    CWirelessNICAdapter a;
    a.DoAssociationProperty(1, &a.m_CurrentSetting);
    LoadTxPowerTable(a, is40);
    Table t{};
    EXPECT_EQ(XPSIM_GetTxPowerTable(is40, t.data()), 1);
    return t;
}

std::string Written(const char* section)
{
    char buf[32] = {};
    GetPrivateProfileStringA(section, "NumOfChannel", "<missing>", buf, sizeof buf, ".\\Set.dll");
    return buf;
}

// The table the defaults give for count channels, with the byte-1 value.
Table Defaults(int count, BYTE numOfChannel)
{
    // Three header bytes come first, then five bytes per channel: its number and four power
    // levels. The record of the 13th channel (n = 12) starts at 3 + 5 * 12 = 63.
    Table t{};
    t[0] = 1;
    t[1] = numOfChannel;
    t[2] = 4;
    for (int n = 0; n < count; ++n) {
        t[3 + 5 * n] = 1;
        for (int l = 1; l <= 4; ++l)
            t[3 + 5 * n + l] = 17;
    }
    return t;
}

}  // namespace

TEST(TxPowerTable, ChannelCountPerRegionAndWidth)
{
    struct Case {
        int region, is40;
        int count;
    } cases[] = {
        {2, 0, 13}, {4, 0, 13}, {5, 0, 4},   {7, 0, 14}, {12, 0, 2}, {3, 0, 11}, {10, 0, 11},
        {13, 0, 11}, {0, 0, 11}, {1, 0, 11}, {6, 0, 11}, {8, 0, 11}, {9, 0, 11}, {11, 0, 11},
        {2, 1, 9},  {7, 1, 10}, {10, 1, 7},  {5, 1, 0},
    };
    // A fresh folder per case keeps the count written for one region from being seen by the next.
    for (const auto& c : cases) {
        TestDir dir;
        SCOPED_TRACE(testing::Message() << "region " << c.region << (c.is40 ? " 40 MHz" : " 20 MHz"));
        const Table t = Load(c.region, c.is40);
        EXPECT_EQ(Written(c.is40 ? "PowerTable40MHz" : "PowerTable20MHz"), std::to_string(c.count));
        EXPECT_EQ(t, Defaults(c.count, static_cast<BYTE>(c.count)));
    }
}

TEST(TxPowerTable, NegativeCountWritesItsLowByteAndReadsNoChannel)
{
    TestDir dir;
    WritePrivateProfileStringA("TxPower40MHz_1", "Channel", "9", ".\\Set.dll");
    // Region 12 has 2 channels at 20 MHz, and the 40 MHz counts here are 4 lower: 2 - 4 = -2,
    // whose low byte is 254. The Channel=9 stored above must not show up in the table.
    const Table t = Load(12, 1);
    EXPECT_EQ(Written("PowerTable40MHz"), "-2");
    EXPECT_EQ(t[1], 254);
    EXPECT_EQ(t, Defaults(0, 254));
}

TEST(TxPowerTable, ValuesComeFromTheSettingsFile)
{
    TestDir dir;
    dir.Write("Set.dll",
              "[PowerTable20MHz]\r\nVersion=3\r\nNumOfChannel=99\r\nPowerLevelPerCh=2\r\n"
              "[TxPower20MHz_1]\r\nChannel=1\r\nPowerLevel1=20\r\nPowerLevel2=21\r\nPowerLevel3=22\r\n"
              "PowerLevel4=23\r\n"
              "[TxPower20MHz_13]\r\nChannel=13\r\nPowerLevel4=300\r\n"
              "[TxPower20MHz_14]\r\nChannel=14\r\nPowerLevel1=9\r\n"
              "[TxPower40MHz_1]\r\nChannel=3\r\n");
    const Table t = Load(2, 0);  // 13 channels
    // The region's 13 replaces the file's NumOfChannel=99. Values the file lacks keep their
    // defaults, such as levels 1 to 3 of channel 13.
    Table want = Defaults(13, 13);
    want[0] = 3;
    want[2] = 2;
    const BYTE first[] = {1, 20, 21, 22, 23};
    std::memcpy(&want[3], first, 5);
    want[3 + 5 * 12] = 13;
    // Only the low byte of a level fits: 300 becomes 44.
    want[3 + 5 * 12 + 4] = 300 & 0xFF;
    EXPECT_EQ(t, want);  // channel 14 lies beyond the count and is not read
    EXPECT_EQ(Written("PowerTable20MHz"), "13");
}

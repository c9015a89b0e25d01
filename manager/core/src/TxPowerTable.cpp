/*
 * Builds a transmit power table from the settings file and hands it to the wireless library. The
 * region read from the adapter fixes the channel count, which is written to the file first and
 * then read back with the other header values. A five-byte entry per channel follows the three
 * header bytes.
 */
#include "core/TxPowerTable.h"

#include "core/WirelessNICAdapter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char kSettings[] = ".\\Set.dll";
constexpr int kTableSize = 2048;
// Three header bytes and five per channel: (2048 - 3) / 5 gives room for 409 entries.
constexpr int kMaxChannels = (kTableSize - 3) / 5;

BYTE ReadByte(const char* section, const char* key, const char* def)
{
    char value[100] = {};
    ::GetPrivateProfileStringA(section, key, def, value, sizeof value, kSettings);
    // Keeps the low eight bits, so 300 becomes 44; text that is not a number becomes 0.
    return static_cast<BYTE>(std::atoi(value) & 0xFF);
}

}  // namespace

int TxPowerChannelCount(int region)
{
    switch (region) {
    case 2:
    case 4: return 13;
    case 5: return 4;
    case 7: return 14;
    case 12: return 2;
    default: return 11;  // 3, 10, codes above 12, and the codes without a plan
    }
}

void LoadTxPowerTable(CWirelessNICAdapter& adapter, int is40MHz)
{
    PROFILE_SETTING current{};
    adapter.QNB_AssociationProperty(1, &current);
    int count = TxPowerChannelCount(current.nRegion);
    if (is40MHz)
        count -= 4;

    const char* section = is40MHz ? "PowerTable40MHz" : "PowerTable20MHz";
    char text[16];
    // Must come before the header is read below, since NumOfChannel is taken from the file.
    std::snprintf(text, sizeof text, "%d", count);
    ::WritePrivateProfileStringA(section, "NumOfChannel", text, kSettings);

    TX_POWER_TABLE table;
    std::memset(&table, 0, sizeof table);
    table.data[0] = ReadByte(section, "Version", "1");
    table.data[1] = ReadByte(section, "NumOfChannel", "11");
    table.data[2] = ReadByte(section, "PowerLevelPerCh", "4");
    for (int n = 1; n <= count && n <= kMaxChannels; ++n) {
        char channel[32];
        std::snprintf(channel, sizeof channel, "%s%d", is40MHz ? "TxPower40MHz_" : "TxPower20MHz_", n);
        // Channel 1 starts at offset 3 and channel 2 at offset 8.
        BYTE* entry = table.data + 3 + 5 * (n - 1);
        entry[0] = ReadByte(channel, "Channel", "1");
        for (int level = 1; level <= 4; ++level) {
            char key[16];
            std::snprintf(key, sizeof key, "PowerLevel%d", level);
            entry[level] = ReadByte(channel, key, "17");
        }
    }
    API_SetLocalTxPowerTable(is40MHz, &table);
}

void LoadTxPowerTable(int is40MHz)
{
    LoadTxPowerTable(g_Adapter, is40MHz);
}

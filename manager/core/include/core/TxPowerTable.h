// The per-channel TX power tables that one adapter model takes from the
// settings file at its first-run start.
#pragma once

class CWirelessNICAdapter;

// Channels of a 20 MHz table for a region code (the 40 MHz table has four
// fewer). Codes the channel plans do not fix take 11.
int TxPowerChannelCount(int region);

// Builds the 20 MHz (0) or 40 MHz (1) table from ".\Set.dll" for the region
// the adapter reports, and hands it to the outside library.
void LoadTxPowerTable(CWirelessNICAdapter& adapter, int is40MHz);
// The same with the program's adapter wrapper.
void LoadTxPowerTable(int is40MHz);

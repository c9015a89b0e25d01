/*
 * Defines the program's one adapter wrapper; constructing it starts no thread.
 */
#include "core/WirelessNICAdapter.h"

CWirelessNICAdapter g_Adapter;

// The gate that guards g_pAdapter against the outside library's thread: a
// status text arriving while the adapter object goes away must not reach it.
#pragma once

#include <windows.h>

class CWirelessNICAdapter;

namespace adapter_gate {

CRITICAL_SECTION& Lock();

}  // namespace adapter_gate

// The Windows base types the class layer's portable parts (strings, arrays)
// name. On Windows they come from the system headers; a native build of the
// programs' portable logic (tests under the sanitizers, fuzz targets) gets
// the same widths here. Nothing else of Windows is declared.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdint>

typedef int BOOL;
typedef unsigned int UINT;
typedef std::uint8_t BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef std::intptr_t INT_PTR;
typedef void* HINSTANCE;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#endif

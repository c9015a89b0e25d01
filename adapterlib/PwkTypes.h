// The Windows base types and error numbers Pelwick's records and its
// portable logic name. On Windows they come from the system headers; a
// native build of that logic (tests under the sanitizers, fuzz targets) gets
// the same values here. Nothing else of Windows is declared.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdint>

typedef int BOOL;
typedef std::uint8_t BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef std::int32_t INT32;
typedef std::int32_t LONG;
typedef void* HANDLE;
typedef void* HMODULE;
#define WINAPI
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

enum : DWORD {
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_DATA = 13,
    ERROR_BAD_LENGTH = 24,
    ERROR_WRITE_FAULT = 29,
    ERROR_NOT_SUPPORTED = 50,
    ERROR_DEV_NOT_EXIST = 55,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_BUSY = 170,
    ERROR_ALREADY_EXISTS = 183,
    ERROR_INVALID_SERVICE_CONTROL = 1052,
    ERROR_PRODUCT_VERSION = 1638,
    ERROR_EMPTY = 4306,
    ERROR_DEVICE_NOT_AVAILABLE = 4319,
};
#endif

// Helpers shared by the parts of Pelwick: owned list objects in the layout
// clients read, bounded text handling, the text conversions, library threads.
#pragma once

#include "Pelwick.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
static_assert(sizeof(void*) == 4, "Pelwick's records are laid out for 32-bit clients");
#endif

namespace pwk {

// Error numbers the library reports itself (Win32 numbers).
constexpr DWORD kNoCurrentProfile = ERROR_FILE_NOT_FOUND;          // 2
constexpr DWORD kNoIpInterface = ERROR_PATH_NOT_FOUND;             // 3
constexpr DWORD kNoDocument = ERROR_INVALID_HANDLE;                // 6
constexpr DWORD kInvalidData = ERROR_INVALID_DATA;                 // 13
constexpr DWORD kBadLength = ERROR_BAD_LENGTH;                     // 24
constexpr DWORD kNotSupported = ERROR_NOT_SUPPORTED;               // 50
constexpr DWORD kNoAdapter = ERROR_DEV_NOT_EXIST;                  // 55
constexpr DWORD kInvalidParameter = ERROR_INVALID_PARAMETER;       // 87
constexpr DWORD kBusy = ERROR_BUSY;                                // 170
constexpr DWORD kNotOpened = ERROR_INVALID_SERVICE_CONTROL;        // 1052
constexpr DWORD kUnknownVersion = ERROR_PRODUCT_VERSION;           // 1638
constexpr DWORD kStoreEmpty = ERROR_EMPTY;                         // 4306
constexpr DWORD kNoHardwareId = ERROR_DEVICE_NOT_AVAILABLE;        // 4319

// A list object handed to clients (PWKLIST layout) that owns its records.
template <typename T>
class OwnedList {
public:
    OwnedList() { Sync(); }
    OwnedList(const OwnedList&) = delete;
    OwnedList& operator=(const OwnedList&) = delete;

    T* Append(std::unique_ptr<T> item)
    {
        T* raw = item.get();
        m_owned.push_back(std::move(item));
        m_pointers.push_back(raw);
        Sync();
        return raw;
    }
    void RemoveAt(size_t index)
    {
        m_owned.erase(m_owned.begin() + index);
        m_pointers.erase(m_pointers.begin() + index);
        Sync();
    }
    void Clear()
    {
        m_pointers.clear();
        m_owned.clear();
        Sync();
    }
    size_t Size() const { return m_owned.size(); }
    bool Empty() const { return m_owned.empty(); }
    T& operator[](size_t i) { return *m_owned[i]; }
    const T& operator[](size_t i) const { return *m_owned[i]; }
    PWKLIST* Get() { return &m_list; }

private:
    void Sync()
    {
        m_list.reserved = nullptr;
        m_list.items = m_pointers.empty() ? nullptr : m_pointers.data();
        m_list.count = static_cast<INT32>(m_pointers.size());
        m_list.capacity = static_cast<INT32>(m_pointers.capacity());
        m_list.growBy = 0;
    }

    PWKLIST m_list{};
    std::vector<std::unique_ptr<T>> m_owned;
    std::vector<void*> m_pointers;
};

// Text of a fixed field that a client may have filled to the brim.
inline std::string FieldText(const char* field, size_t fieldSize)
{
    return std::string(field, strnlen(field, fieldSize - 1));
}

template <size_t N>
std::string FieldText(const char (&field)[N])
{
    return FieldText(field, N);
}

// Copies text into a fixed field, cut to the field, always terminated.
template <size_t N>
void SetField(char (&field)[N], const std::string& text)
{
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

std::string Upper(std::string s);
std::string Lower(std::string s);
bool EqualNoCase(const std::string& a, const std::string& b);

// Hex text to bytes: pieces of two characters; returns the number of pieces
// ((length + 1) / 2). At most capacity bytes are written.
size_t HexDecode(const std::string& text, BYTE* out, size_t capacity);
std::string HexEncode(const BYTE* bytes, size_t count);
// UTF-16 to the system code page; 0 or the system error (out empty then).
DWORD WideToAnsi(const wchar_t* text, std::string& out);
std::wstring AnsiToWide(const std::string& text);
std::string GuidText(const GUID& guid);  // "{...}" upper case; empty when it cannot be formatted
bool ParseGuidText(const std::string& text, GUID& guid);

// The folder of the process's executable, with its last backslash.
std::string ProgramFolder();

// A new record with the values a fresh profile has.
void InitProfile(PWKPROFILE& p);
// Copies a record: texts, numbers, the hash length and that many hash bytes.
void CopyProfile(PWKPROFILE& to, const PWKPROFILE& from);
// Lengths a client record must respect before the library reads it.
DWORD CheckProfile(const PWKPROFILE& p);

#ifdef _WIN32
// A registry key closed when it goes out of scope.
class RegKey {
public:
    RegKey() = default;
    ~RegKey()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    LONG Open(HKEY parent, const std::string& path, REGSAM access = KEY_READ)
    {
        return RegOpenKeyExA(parent, path.c_str(), 0, access, &m_key);
    }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// A string value that fits in capacity characters; a longer one counts as
// absent (the registry's error), a value of another type gives 13. out is
// changed only on success.
LONG RegReadText(HKEY key, const char* name, size_t capacity, std::string& out);

// Visits the names of a key's subkeys (up to 99 characters) until visit
// returns true. Subkeys added or removed while the walk runs shift the
// positions it reads by, so when the key changed during a walk that found
// nothing, the walk is made again (a few times at most). True when visit
// returned true.
bool FindSubkey(HKEY key, const std::function<bool(const char* name)>& visit);

// Starts a library thread that keeps the library loaded until it ends.
HANDLE StartThread(void (*body)(void*), void* arg, DWORD* error);
void SetModule(HMODULE module);
HMODULE Module();

#endif

// A line for the debugger's output (nowhere outside Windows).
void Trace(const char* format, ...);

}  // namespace pwk

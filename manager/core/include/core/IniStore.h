// IIniStore: where the connection manager's settings texts are kept. The
// program uses the system's private-profile files; the codec and the profile
// store above it are plain logic and also run natively (tests under the
// sanitizers, fuzz targets) over a store kept in memory.
#pragma once

#include <map>
#include <string>

class IIniStore {
public:
    virtual ~IIniStore() = default;
    // As GetPrivateProfileStringA: copies the value of key (def when it is
    // missing) into buf, cut to size - 1 characters and terminated; returns
    // the number of characters copied. Nothing is written when size is 0.
    virtual unsigned long Get(const char* section, const char* key, const char* def, char* buf,
                              unsigned long size, const char* file) = 0;
    // As WritePrivateProfileStringA: a null value removes the key. False when
    // the file cannot be written.
    virtual bool Put(const char* section, const char* key, const char* value, const char* file) = 0;
};

// The store of the running program: the private-profile files on Windows, a
// process-wide MemoryIniStore elsewhere.
IIniStore& SystemIniStore();
class MemoryIniStore;
#ifndef _WIN32
MemoryIniStore& SystemMemoryIniStore();
#endif

// A store in memory with the private-profile rules that the callers see:
// sections and keys match without regard to ASCII case, a value is read back
// without the blanks around it and, when it is quoted whole, without the
// quotes.
class MemoryIniStore : public IIniStore {
public:
    unsigned long Get(const char* section, const char* key, const char* def, char* buf, unsigned long size,
                      const char* file) override;
    bool Put(const char* section, const char* key, const char* value, const char* file) override;
    // The value as stored (before trimming), or nullptr when missing.
    const std::string* Find(const char* section, const char* key, const char* file) const;
    void Clear() { m_values.clear(); }
    // Every value of file, as "key=value" lines under "[section]" lines.
    std::string Dump(const char* file) const;

private:
    static std::string Fold(const char* text);
    struct Entry {
        std::string section, key, value;  // as first written
    };
    std::map<std::string, Entry> m_values;  // "file\nsection\nkey", folded
};

// A line for the debugger's output (OutputDebugString); nowhere outside Windows.
void IniTrace(const char* text);

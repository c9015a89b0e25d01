// The settings file a test works on, "Set.dll" in the current folder: on
// Windows a real file in a fresh folder, through the private-profile calls
// the program makes; in the native build the process's store in memory,
// emptied for each test. Raw reads and writes bypass the codec under test.
#pragma once

#include "core/IniStore.h"

#ifdef _WIN32
#include "TestDir.h"
#endif

#include <string>

class SettingsFile {
public:
    static constexpr const char kFile[] = ".\\Set.dll";

#ifdef _WIN32
    SettingsFile() = default;
#else
    SettingsFile() { SystemMemoryIniStore().Clear(); }
    ~SettingsFile() { SystemMemoryIniStore().Clear(); }
#endif
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // The text stored under key as the store reads it back ("<missing>").
    static std::string Raw(const char* section, const char* key)
    {
        char buf[2048] = {};
        SystemIniStore().Get(section, key, "<missing>", buf, sizeof buf, kFile);
        return buf;
    }
    // Stores value as it is (nullptr removes the key).
    static void PutRaw(const char* section, const char* key, const char* value)
    {
        SystemIniStore().Put(section, key, value, kFile);
    }
    // The whole file as "[section]" and "key=value" lines ending in CR LF.
    std::string Text() const
    {
#ifdef _WIN32
        return m_dir.Read("Set.dll");
#else
        return SystemMemoryIniStore().Dump(kFile);
#endif
    }

private:
#ifdef _WIN32
    TestDir m_dir;
#endif
};

// A fresh working folder per test: the settings files are opened relative to
// the current directory, as the program does.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

class TestDir {
public:
    TestDir()
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        char name[MAX_PATH];
        GetTempFileNameA(base, "zvt", 0, name);  // creates a unique file
        DeleteFileA(name);
        CreateDirectoryA(name, nullptr);
        m_path = name;
        GetCurrentDirectoryA(MAX_PATH, base);
        m_previous = base;
        SetCurrentDirectoryA(name);
    }
    ~TestDir()
    {
        SetCurrentDirectoryA(m_previous.c_str());
        Remove(m_path);
    }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const std::string& Path() const { return m_path; }

    // The bytes of a file in the folder ("" when it does not exist).
    std::string Read(const char* file) const
    {
        std::ifstream in(m_path + "\\" + file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void Write(const char* file, const std::string& bytes) const
    {
        std::ofstream out(m_path + "\\" + file, std::ios::binary);
        out << bytes;
    }

private:
    static void Remove(const std::string& dir)
    {
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::string n = fd.cFileName;
                if (n == "." || n == "..")
                    continue;
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    Remove(dir + "\\" + n);
                else
                    DeleteFileA((dir + "\\" + n).c_str());
            } while (FindNextFileA(h, &fd));
            FindClose(h);
        }
        RemoveDirectoryA(dir.c_str());
    }

    std::string m_path;
    std::string m_previous;
};

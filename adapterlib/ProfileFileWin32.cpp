// Profile.rec on Windows: read whole, and replaced in one step by a file
// only the current user (and the system) may open, as it holds network keys.
#include "ProfileFile.h"

#include <sddl.h>

namespace pwk {

namespace {

// A security descriptor that lets only the current user (and the system)
// into the file: it holds network keys.
class UserOnly {
public:
    // Builds the descriptor from the SID of the user the process runs as. Each step depends on the
    // one before, and m_sa is filled in only once the descriptor exists.
    UserOnly()
    {
        HANDLE token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        BYTE buffer[256];
        DWORD size = 0;
        char* sid = nullptr;
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
            ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
            // D:P is a protected access list, which takes no entries from the folder. The two
            // entries give full access (FA) to the user's SID and to the local system (SY).
            std::string sddl = std::string("D:P(A;;FA;;;") + sid + ")(A;;FA;;;SY)";
            if (ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &m_sd, nullptr)) {
                m_sa.nLength = sizeof m_sa;
                m_sa.lpSecurityDescriptor = m_sd;
                m_sa.bInheritHandle = FALSE;
            }
            // The SID text was allocated by the system and is needed only until the descriptor is
            // built from it.
            LocalFree(sid);
        }
        CloseHandle(token);
    }
    ~UserOnly()
    {
        if (m_sd)
            LocalFree(m_sd);
    }
    // The object owns m_sd, and a copy would free it a second time.
    UserOnly(const UserOnly&) = delete;
    UserOnly& operator=(const UserOnly&) = delete;
    // The result points into this object, so it must stay alive until the file has been created.
    SECURITY_ATTRIBUTES* Get() { return m_sd ? &m_sa : nullptr; }

private:
    PSECURITY_DESCRIPTOR m_sd = nullptr;
    SECURITY_ATTRIBUTES m_sa{};
};

}  // namespace

DWORD ReadTextFile(const std::string& path, std::string& text)
{
    text.clear();
    // Other readers may have the file open at the same time, but nobody can open it for writing
    // until the handle is closed.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        // On the first run there is no file yet, which counts as an empty store and not as a
        // failure.
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? 0 : e;
    }
    char chunk[4096];
    DWORD got = 0;
    DWORD error = 0;
    for (;;) {
        if (!ReadFile(f, chunk, sizeof chunk, &got, nullptr)) {
            error = GetLastError();
            break;
        }
        if (got == 0)
            break;
        text.append(chunk, got);
    }
    CloseHandle(f);
    if (error)
        text.clear();
    return error;
}

DWORD ReplaceTextFile(const std::string& path, const std::string& text)
{
    std::string temp = path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    UserOnly security;
    HANDLE f = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, security.Get(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD written = 0;
    DWORD error = 0;
    // A short write counts as a failure even if the system reports no error code, so a truncated
    // file never replaces the old one.
    if (!WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written != text.size())
        error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    if (!error && !FlushFileBuffers(f))
        error = GetLastError();
    // The file was opened without sharing, so it has to be closed before it can be moved or
    // deleted.
    CloseHandle(f);
    // Without the replace flag the move would fail whenever a file already exists at path.
    // Write-through makes the call wait until the move has reached the disk.
    if (!error && !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error)
        DeleteFileA(temp.c_str());
    return error;
}

}  // namespace pwk

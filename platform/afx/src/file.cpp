/*
 * Wraps a Win32 file handle with open, read, write and seek, and adds line-based text access on
 * top. INVALID_HANDLE_VALUE marks the closed state, and opening again closes the former file
 * first. Failures show up as return values; details of a failed open go into the exception object
 * that the caller passes, which can later turn the stored system error into text.
 */
#include "zvafx/file.h"

#include <cstring>
#include <string>

BOOL CFileException::GetErrorMessage(char* pszError, UINT nMaxError, UINT* pnHelpContext) const
{
    if (pnHelpContext)
        *pnHelpContext = 0;
    if (!pszError || nMaxError == 0)
        return FALSE;
    pszError[0] = '\0';
    char* text = nullptr;
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, static_cast<DWORD>(m_lOsError), 0, reinterpret_cast<LPSTR>(&text), 0,
                               nullptr);
    // The text is copied out first because FormatMessage allocated it and it has to be freed with
    // LocalFree.
    CString message = n && text ? CString(text) : CString();
    if (text)
        ::LocalFree(text);
    // Used when the system has no text for the error code.
    if (message.IsEmpty())
        message.Format("Error %ld accessing %s.", m_lOsError, m_strFileName.GetString());
    message.TrimRight("\r\n");
    // Cuts the message to fit with its terminator: with nMaxError 10, at most 9 characters are
    // copied.
    const size_t len = std::min<size_t>(static_cast<size_t>(message.GetLength()), nMaxError - 1);
    std::memcpy(pszError, message.GetString(), len);
    pszError[len] = '\0';
    return TRUE;
}

CFile::~CFile()
{
    Close();
}

BOOL CFile::Open(const char* pszFileName, UINT nOpenFlags, CFileException* pError)
{
    Close();
    if (!pszFileName)
        return FALSE;
    DWORD access = GENERIC_READ;
    // The low two bits pick the access mode; anything but the two cases below means read-only.
    switch (nOpenFlags & 3) {
    case modeWrite: access = GENERIC_WRITE; break;
    case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default: break;
    }
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    switch (nOpenFlags & 0x70) {
    case shareExclusive: share = 0; break;
    case shareDenyWrite: share = FILE_SHARE_READ; break;
    case shareDenyRead: share = FILE_SHARE_WRITE; break;
    default: break;
    }
    DWORD disposition = OPEN_EXISTING;
    // modeCreate alone empties an existing file; together with modeNoTruncate it opens an existing
    // file as it is and creates it if absent.
    if (nOpenFlags & modeCreate)
        disposition = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    m_hFile = ::CreateFileA(pszFileName, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        if (pError) {
            // Read before anything else is called, since later API calls may replace the error
            // code.
            const DWORD e = ::GetLastError();
            pError->m_lOsError = static_cast<LONG>(e);
            pError->m_strFileName = pszFileName;
            pError->m_cause = e == ERROR_FILE_NOT_FOUND       ? CFileException::fileNotFound
                              : e == ERROR_PATH_NOT_FOUND     ? CFileException::badPath
                              : e == ERROR_ACCESS_DENIED      ? CFileException::accessDenied
                              : e == ERROR_SHARING_VIOLATION  ? CFileException::sharingViolation
                              : e == ERROR_TOO_MANY_OPEN_FILES ? CFileException::tooManyOpenFiles
                                                              : CFileException::genericException;
        }
        return FALSE;
    }
    m_strFileName = pszFileName;
    return TRUE;
}

void CFile::Close()
{
    if (m_hFile != INVALID_HANDLE_VALUE) {
        ::CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
}

UINT CFile::Read(void* lpBuf, UINT nCount)
{
    DWORD read = 0;
    // Returns 0 at the end of the file and also on failure, so the caller cannot tell the two
    // apart.
    if (!IsOpen() || !lpBuf || !::ReadFile(m_hFile, lpBuf, nCount, &read, nullptr))
        return 0;
    return read;
}

BOOL CFile::Write(const void* lpBuf, UINT nCount)
{
    DWORD written = 0;
    // Writing zero bytes succeeds on an open file even with a null buffer. A short write, such as
    // 10 of 20 bytes, counts as failure.
    return IsOpen() && (nCount == 0 || (lpBuf && ::WriteFile(m_hFile, lpBuf, nCount, &written, nullptr) &&
                                        written == nCount));
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom)
{
    LARGE_INTEGER distance, position;
    distance.QuadPart = lOff;
    if (!IsOpen() || !::SetFilePointerEx(m_hFile, distance, &position, nFrom))
        return static_cast<ULONGLONG>(-1);
    return static_cast<ULONGLONG>(position.QuadPart);
}

ULONGLONG CFile::GetLength() const
{
    LARGE_INTEGER size;
    if (!IsOpen() || !::GetFileSizeEx(m_hFile, &size))
        return 0;
    return static_cast<ULONGLONG>(size.QuadPart);
}

BOOL CStdioFile::WriteString(const char* psz)
{
    if (!psz)
        return FALSE;
    std::string text;
    for (const char* p = psz; *p; ++p) {
        // Expands each '\n' to "\r\n", so callers pass plain '\n' line ends. No line end is added
        // to text without one.
        if (*p == '\n')
            text += '\r';
        text += *p;
    }
    return Write(text.data(), static_cast<UINT>(text.size()));
}

// Reads byte by byte up to and including '\n', which is dropped along with any '\r'. For
// "ab\r\ncd" the calls give "ab", then "cd", then FALSE. A blank line returns TRUE with an empty
// string, so loop on the result and not on the text.
BOOL CStdioFile::ReadString(CString& rString)
{
    rString.Empty();
    char c;
    bool any = false;
    while (Read(&c, 1) == 1) {
        any = true;
        if (c == '\n')
            break;
        if (c != '\r')
            rString += c;
    }
    return any;
}

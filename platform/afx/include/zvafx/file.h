// Files of the user programs: binary CFile, text CStdioFile, and the error
// record an Open fills. Failures are reported by results, never thrown.
#pragma once

#include "zvafx/object.h"
#include "zvafx/str.h"

#include <windows.h>

class CFileException : public CObject {
public:
    enum { none = 0, genericException, fileNotFound, badPath, tooManyOpenFiles, accessDenied, sharingViolation };

    // The system's text for the error, cut to nMaxError - 1 characters.
    BOOL GetErrorMessage(char* pszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const;

    int m_cause = none;
    LONG m_lOsError = 0;
    CString m_strFileName;
};

class CFile : public CObject {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoTruncate = 0x0100,
        modeCreate = 0x1000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    CFile() = default;
    ~CFile() override;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    virtual BOOL Open(const char* pszFileName, UINT nOpenFlags, CFileException* pError = nullptr);
    virtual void Close();
    // Bytes read (0 at the end or on failure).
    virtual UINT Read(void* lpBuf, UINT nCount);
    // FALSE when not every byte was written.
    virtual BOOL Write(const void* lpBuf, UINT nCount);
    ULONGLONG Seek(LONGLONG lOff, UINT nFrom);
    ULONGLONG GetLength() const;
    BOOL IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    const CString& GetFilePath() const { return m_strFileName; }

    HANDLE m_hFile = INVALID_HANDLE_VALUE;

protected:
    CString m_strFileName;
};

// Text lines: WriteString turns "\n" into "\r\n"; ReadString takes a line
// without its line end.
class CStdioFile : public CFile {
public:
    BOOL WriteString(const char* psz);
    // FALSE at the end of the file.
    BOOL ReadString(CString& rString);
};

/*
 * Writes a temporary file through CStdioFile, then reads it back as raw bytes and as lines, which
 * pins down the newline translation in both directions. A second test checks what a failed open
 * leaves in the file object and the exception.
 */
#include "zvafx/file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Passing 0 as the number makes GetTempFileNameA create the file as well as name it, so the caller
// has to delete it.
std::string TempName(const char* tag)
{
    char dir[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    GetTempFileNameA(dir, tag, 0, name);
    return name;
}

}  // namespace

TEST(CStdioFile, WritesLinesAndReadsThemBack)
{
    const std::string path = TempName("zvf");
    {
        // Nothing calls Close on this object; leaving the block must close the file before it is
        // reopened below with writers denied.
        CStdioFile f;
        ASSERT_TRUE(f.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeText));
        EXPECT_TRUE(f.WriteString("[Current Setting]\n"));
        EXPECT_TRUE(f.WriteString("last line"));
    }
    CFile raw;
    ASSERT_TRUE(raw.Open(path.c_str(), CFile::modeRead | CFile::shareDenyWrite));
    // 17 characters, 2 for the newline stored as CR LF, and 9 for the last line.
    EXPECT_EQ(raw.GetLength(), 28u);
    char bytes[64] = {};
    EXPECT_EQ(raw.Read(bytes, sizeof bytes), 28u);
    EXPECT_STREQ(bytes, "[Current Setting]\r\nlast line");
    EXPECT_EQ(raw.Read(bytes, sizeof bytes), 0u);
    raw.Close();

    CStdioFile text;
    ASSERT_TRUE(text.Open(path.c_str(), CFile::modeRead));
    CString line;
    EXPECT_TRUE(text.ReadString(line));
    EXPECT_STREQ(line, "[Current Setting]");
    EXPECT_TRUE(text.ReadString(line));
    EXPECT_STREQ(line, "last line");
    // The last line has no newline yet still counted as a line; only the call after it reports the
    // end.
    EXPECT_FALSE(text.ReadString(line));
    text.Close();
    DeleteFileA(path.c_str());
}

TEST(CFile, OpenFailureFillsTheException)
{
    CFile f;
    CFileException e;
    EXPECT_FALSE(f.Open("C:\\no such folder\\file.rtf", CFile::modeRead, &e));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_NE(e.m_cause, CFileException::none);
    EXPECT_NE(e.m_lOsError, 0);
    char message[1024];
    EXPECT_TRUE(e.GetErrorMessage(message, sizeof message));
    EXPECT_GT(strlen(message), 0u);
    char tiny[4];
    EXPECT_TRUE(e.GetErrorMessage(tiny, sizeof tiny));
    // Four bytes hold three characters and the terminator: a long message is cut, not refused.
    EXPECT_EQ(strlen(tiny), 3u);
    EXPECT_EQ(f.Read(message, 10), 0u);
}

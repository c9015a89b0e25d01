/*
 * Pins down the behaviour of CString: construction, comparison, extraction, searching, editing,
 * formatting, direct buffer use and tokenizing. Positions and counts outside the text are clamped
 * or ignored rather than treated as errors, and searches that find nothing return -1. Most checks
 * pass the object straight to EXPECT_STREQ, so they also rely on its conversion to a C string.
 */
#include "zvafx/str.h"

#include <gtest/gtest.h>

#include <string>

TEST(CString, ConstructionAndAccess)
{
    EXPECT_TRUE(CString().IsEmpty());
    // The cast selects the pointer constructor; a null pointer gives an empty string.
    EXPECT_STREQ(CString(static_cast<const char*>(nullptr)), "");
    EXPECT_STREQ(CString("abcdef", 3), "abc");
    EXPECT_STREQ(CString('x', 3), "xxx");
    CString s("hello");
    EXPECT_EQ(s.GetLength(), 5);
    EXPECT_EQ(s[1], 'e');
    EXPECT_EQ(s.GetAt(99), '\0');
    s.SetAt(0, 'j');
    s.SetAt(-1, 'z');
    EXPECT_STREQ(s, "jello");
    s.Empty();
    EXPECT_EQ(s.GetLength(), 0);
}

TEST(CString, CopiesAreIndependent)
{
    CString a("one");
    CString b = a;
    // Changing b by appending and then by a single character covers two ways a shared buffer could
    // leak into a.
    b += "two";
    b.SetAt(0, 'O');
    EXPECT_STREQ(a, "one");
    EXPECT_STREQ(b, "Onetwo");
}

TEST(CString, ConcatenationAndComparison)
{
    CString a("ab");
    EXPECT_STREQ(a + "cd", "abcd");
    EXPECT_STREQ("x" + a, "xab");
    EXPECT_STREQ(a + 'c', "abc");
    EXPECT_STREQ('c' + a, "cab");
    EXPECT_TRUE(a == "ab");
    EXPECT_TRUE("ab" == a);
    EXPECT_TRUE(a != "AB");
    EXPECT_EQ(a.Compare("ab"), 0);
    EXPECT_LT(a.Compare("b"), 0);
    EXPECT_GT(a.Compare("a"), 0);
    EXPECT_EQ(a.CompareNoCase("AB"), 0);
    EXPECT_LT(CString("abc").CompareNoCase("ABD"), 0);
    // Digits compare as characters, not as numbers: '2' is greater than '1', so Net2 sorts after
    // net10.
    EXPECT_GT(CString("Net2").CompareNoCase("net10"), 0);
}

TEST(CString, ExtractionClampsOutOfRange)
{
    // Each row holds a result already computed while the table is built; the label identifies the
    // row when a check fails.
    struct Case {
        const char* what;
        CString got;
        const char* want;
    } cases[] = {
        {"Left", CString("abcdef").Left(2), "ab"},
        {"Left past end", CString("abc").Left(10), "abc"},
        {"Left negative", CString("abc").Left(-1), ""},
        {"Right", CString("abcdef").Right(2), "ef"},
        {"Right past end", CString("abc").Right(7), "abc"},
        {"Mid", CString("abcdef").Mid(2, 3), "cde"},
        {"Mid to end", CString("abcdef").Mid(4), "ef"},
        {"Mid past end", CString("abc").Mid(5, 2), ""},
        {"Mid count past end", CString("abc").Mid(1, 10), "bc"},
        {"SpanIncluding", CString("123abc").SpanIncluding("0123456789"), "123"},
        {"SpanExcluding", CString("key=value").SpanExcluding("="), "key"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.got, c.want) << c.what;
}

TEST(CString, Searching)
{
    CString s("a.b.c");
    EXPECT_EQ(s.Find('.'), 1);
    EXPECT_EQ(s.Find('.', 2), 3);
    EXPECT_EQ(s.Find('x'), -1);
    EXPECT_EQ(s.Find('.', 99), -1);
    EXPECT_EQ(s.Find("b.c"), 2);
    EXPECT_EQ(s.Find("zz"), -1);
    EXPECT_EQ(s.ReverseFind('.'), 3);
    EXPECT_EQ(s.ReverseFind('x'), -1);
    // The earliest position in the string wins, not the order of the set: b at 2 comes before c at
    // 4.
    EXPECT_EQ(s.FindOneOf("cb"), 2);
}

TEST(CString, ChangesInPlace)
{
    CString s("A&B&C");
    // Returns the number of replacements. The inserted text is not searched again, or doubling the
    // ampersand would never end.
    EXPECT_EQ(s.Replace("&", "&&"), 2);
    EXPECT_STREQ(s, "A&&B&&C");
    // An empty pattern matches nowhere, so the text stays as it is and the count is 0.
    EXPECT_EQ(s.Replace("", "x"), 0);
    EXPECT_EQ(s.Replace('&', '+'), 4);
    EXPECT_EQ(s.Remove('+'), 4);
    EXPECT_STREQ(s, "ABC");
    s.MakeLower();
    EXPECT_STREQ(s, "abc");
    s.MakeUpper();
    EXPECT_STREQ(s, "ABC");
    s.MakeReverse();
    EXPECT_STREQ(s, "CBA");
    s.Insert(1, '-');
    // A position past the end is clamped, so the text is appended.
    s.Insert(99, "!");
    EXPECT_STREQ(s, "C-BA!");
    s.Delete(1, 2);
    EXPECT_STREQ(s, "CA!");
    s.Delete(10, 2);
    EXPECT_STREQ(s, "CA!");

    CString t("  Name:: \t");
    // Without an argument, whitespace is trimmed, here the tab and the space, and the colons stop
    // it.
    t.TrimRight();
    EXPECT_STREQ(t, "  Name::");
    t.TrimRight(':');
    EXPECT_STREQ(t, "  Name");
    t.TrimLeft();
    EXPECT_STREQ(t, "Name");
    CString u("xxabxx");
    EXPECT_STREQ(u.Trim('x'), "ab");
}

TEST(CString, FormatHasNoLengthLimit)
{
    CString s;
    s.Format("%d-%s-%02x", 42, "net", 10);
    EXPECT_STREQ(s, "42-net-0a");
    std::string big(5000, 'q');
    // 5000 characters plus the two brackets give 5002, so no fixed-size buffer may limit the
    // result.
    s.Format("<%s>", big.c_str());
    EXPECT_EQ(s.GetLength(), 5002);
    s.AppendFormat("%c", '!');
    CString wide;
    // Each argument must have exactly the type its format names, since variadic arguments are not
    // converted to match; hence the cast to size_t for %zu.
    wide.Format("%lld|%llu|%zu|%5.2f", -(1LL << 40), 1ULL << 63, static_cast<size_t>(7), 2.5);
    EXPECT_STREQ(wide, "-1099511627776|9223372036854775808|7| 2.50");
    EXPECT_EQ(s.Right(2), CString(">!"));
}

TEST(CString, BufferAccess)
{
    CString s("ab");
    char* p = s.GetBuffer(10);
    strcpy(p, "0123456");
    // Without a length, ReleaseBuffer takes the new length from the terminator that was written,
    // here after 7 characters.
    s.ReleaseBuffer();
    EXPECT_STREQ(s, "0123456");
    p = s.GetBuffer(0);
    p[2] = '\0';
    s.ReleaseBuffer();
    EXPECT_STREQ(s, "01");
    p = s.GetBufferSetLength(4);
    memcpy(p, "wxyz", 4);
    // The memcpy wrote no terminator, so the length is given explicitly; 3 drops the final z.
    s.ReleaseBuffer(3);
    EXPECT_STREQ(s, "wxy");
    // Asking for less room than the current 3 characters must not shorten the text, and neither
    // may an oversized length on release extend it.
    s.GetBuffer(2);
    s.ReleaseBuffer(99);
    EXPECT_STREQ(s, "wxy");
}

TEST(CString, Tokenize)
{
    CString s(";a;;bc;");
    // Tokenize moves pos forward on each call, so the same variable must be passed until it
    // becomes -1. Leading and doubled separators are skipped and yield no empty tokens.
    int pos = 0;
    EXPECT_STREQ(s.Tokenize(";", pos), "a");
    EXPECT_STREQ(s.Tokenize(";", pos), "bc");
    EXPECT_STREQ(s.Tokenize(";", pos), "");
    EXPECT_EQ(pos, -1);
}

#ifdef _WIN32
TEST(CString, LoadStringOfMissingResourceFails)
{
    CString s("kept");
    // A failed load must leave the previous text in place.
    EXPECT_FALSE(s.LoadString(54321));
    EXPECT_STREQ(s, "kept");
}
#endif

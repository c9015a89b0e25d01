/*
 * Exercises the array classes from coll.h: growth, insertion, removal, copying and typed access.
 * Each test builds its own local arrays and shares nothing with the others. Reads past the end
 * give an empty or null value and SetAt there is ignored, while SetAtGrow and InsertAt enlarge the
 * array to reach the index. A Windows-only test compares the object's raw words with what its
 * methods report.
 */
#include "zvafx/coll.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#ifdef _WIN32
// Outside clients of the Vista library read a CPtrArray as raw words.
TEST(CPtrArray, HasTheFiveWordLayout)
{
    static_assert(sizeof(CPtrArray) == 5 * sizeof(void*));
    CPtrArray a;
    int x = 1, y = 2;
    // Sets a growth step of 7 without adding elements, so the last word has a known value to
    // compare.
    a.SetSize(0, 7);
    a.Add(&x);
    a.Add(&y);
    auto* raw = reinterpret_cast<const uint32_t*>(&a);
    EXPECT_NE(raw[0], 0u);  // the class's table
    void** elements;
    std::memcpy(&elements, &raw[1], sizeof elements);
    EXPECT_EQ(elements, a.GetData());
    EXPECT_EQ(elements[0], &x);
    EXPECT_EQ(elements[1], &y);
    EXPECT_EQ(raw[2], 2u);      // count
    EXPECT_GE(raw[3], 2u);      // capacity
    EXPECT_EQ(raw[4], 7u);      // growth step
}
#endif

TEST(CStringArray, AddInsertRemove)
{
    CStringArray a;
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.Add("one"), 0);
    EXPECT_EQ(a.Add(CString("three")), 1);
    a.InsertAt(1, "two");
    ASSERT_EQ(a.GetSize(), 3);
    EXPECT_STREQ(a[0], "one");
    EXPECT_STREQ(a[1], "two");
    EXPECT_STREQ(a[2], "three");
    a.RemoveAt(0);
    EXPECT_STREQ(a.GetAt(0), "two");
    EXPECT_EQ(a.GetUpperBound(), 1);
    // Two elements remain, so a count of 10 is cut to the single one at index 1.
    a.RemoveAt(1, 10);
    EXPECT_EQ(a.GetSize(), 1);
    a.RemoveAt(5);
    EXPECT_EQ(a.GetSize(), 1);
    a.RemoveAll();
    EXPECT_EQ(a.GetSize(), 0);
}

TEST(CStringArray, SetSizeMakesEmptyEntriesAndKeepsOldOnes)
{
    CStringArray a;
    a.Add("keep");
    a.SetSize(100);
    ASSERT_EQ(a.GetSize(), 100);
    EXPECT_STREQ(a[0], "keep");
    EXPECT_STREQ(a[99], "");
    a[50] = "fifty";
    a.SetSize(51);
    EXPECT_STREQ(a[50], "fifty");
    a.SetSize(0);
    EXPECT_TRUE(a.IsEmpty());
}

TEST(CStringArray, BadIndicesNeverWrite)
{
    CStringArray a;
    a.Add("x");
    a.SetAt(1, "y");
    a.SetAt(-1, "y");
    EXPECT_EQ(a.GetSize(), 1);
    EXPECT_STREQ(a.GetAt(7), "");
    EXPECT_STREQ(a.GetAt(-1), "");
    a.SetAtGrow(3, "grown");
    ASSERT_EQ(a.GetSize(), 4);
    EXPECT_STREQ(a[2], "");
    EXPECT_STREQ(a[3], "grown");
    // With four elements, inserting at 6 first pads indices 4 and 5, which gives a size of 7.
    a.InsertAt(6, "far");
    EXPECT_EQ(a.GetSize(), 7);
    EXPECT_STREQ(a[6], "far");
}

TEST(CStringArray, AddOfOwnElementSurvivesGrowth)
{
    CStringArray a;
    a.Add("self");
    // The argument may refer into the array's own storage, so Add must keep its text intact when
    // growth moves that storage.
    for (int i = 0; i < 50; ++i)
        a.Add(a[0]);
    EXPECT_EQ(a.GetSize(), 51);
    EXPECT_STREQ(a[50], "self");
}

TEST(CArray, CopyAppendAndManyElements)
{
    CArray<int, int> a;
    for (int i = 0; i < 1000; ++i)
        a.Add(i);
    CArray<int, int> b(a);
    b.Append(a);
    ASSERT_EQ(b.GetSize(), 2000);
    EXPECT_EQ(b[999], 999);
    EXPECT_EQ(b[1000], 0);
    // Source and target are the same object, so the number to copy, 2000, must be fixed before the
    // size changes.
    b.Append(b);
    EXPECT_EQ(b.GetSize(), 4000);
    b.Copy(a);
    EXPECT_EQ(b.GetSize(), 1000);
    a.FreeExtra();
    EXPECT_EQ(a[500], 500);
    // Puts three copies of -1 at indices 0 to 2 and moves the old first element, 0, to index 3.
    a.InsertAt(0, -1, 3);
    EXPECT_EQ(a[2], -1);
    EXPECT_EQ(a[3], 0);
}

TEST(CTypedPtrArray, TypedAccess)
{
    struct Item {
        int v;
    };
    CTypedPtrArray<CPtrArray, Item*> a;
    Item one{1}, two{2};
    a.Add(&one);
    a.Add(&two);
    EXPECT_EQ(a[1]->v, 2);
    EXPECT_EQ(a.GetAt(0)->v, 1);
    EXPECT_EQ(a.GetAt(5), nullptr);
}

/*
 * Checks rectangle and point arithmetic with small worked values, including reversed, empty and
 * negative cases.
 */
#include "zvafx/geom.h"

#include <gtest/gtest.h>

TEST(CRect, SizesAndPoints)
{
    CRect r(10, 20, 110, 70);
    EXPECT_EQ(r.Width(), 100);
    EXPECT_EQ(r.Height(), 50);
    EXPECT_EQ(r.CenterPoint(), CPoint(60, 45));
    EXPECT_TRUE(r.PtInRect(CPoint(10, 20)));
    EXPECT_FALSE(r.PtInRect(CPoint(110, 20)));  // right and bottom edges are outside
    EXPECT_EQ(CRect(CPoint(1, 2), CSize(3, 4)), CRect(1, 2, 4, 6));
    EXPECT_EQ(r.BottomRight() - r.TopLeft(), CSize(100, 50));
}

TEST(CRect, Adjustments)
{
    CRect r(0, 0, 10, 10);
    r.OffsetRect(5, -5);
    EXPECT_EQ(r, CRect(5, -5, 15, 5));
    r.InflateRect(2, 3);
    EXPECT_EQ(r, CRect(3, -8, 17, 8));
    // Each side has its own amount: left 3+1, top -8+2, right 17-3, bottom 8-4.
    r.DeflateRect(1, 2, 3, 4);
    EXPECT_EQ(r, CRect(4, -6, 14, 4));
    // Right is less than left, so it counts as empty until NormalizeRect swaps the sides.
    CRect n(10, 10, 0, 0);
    EXPECT_TRUE(n.IsRectEmpty());
    n.NormalizeRect();
    EXPECT_EQ(n, CRect(0, 0, 10, 10));
    CRect both;
    EXPECT_TRUE(both.IntersectRect(CRect(0, 0, 10, 10), CRect(5, 5, 20, 20)));
    EXPECT_EQ(both, CRect(5, 5, 10, 10));
    // Without overlap the result is reset to zeros, so the earlier intersection does not linger in
    // it.
    EXPECT_FALSE(both.IntersectRect(CRect(0, 0, 1, 1), CRect(5, 5, 6, 6)));
    EXPECT_TRUE(both.IsRectNull());
}

TEST(CPoint, FromMessageCoordinates)
{
    // The low word holds 65533, the 16-bit form of -3, so the constructor must sign-extend it;
    // coordinates left of the origin depend on this.
    CPoint p(MAKELPARAM(static_cast<WORD>(-3), 40));
    EXPECT_EQ(p.x, -3);
    EXPECT_EQ(p.y, 40);
    p += CSize(3, 2);
    EXPECT_EQ(p, CPoint(0, 42));
}

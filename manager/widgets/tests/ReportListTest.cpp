// The report list: sorting, records, filters, editing in place.
#include "GuiSupport.h"

#include <widgets/ReportList.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Owns both lists and is their parent window, so their notifications arrive here. The handlers
// only append what they receive, which lets a test check the arguments, the count and the order of
// the notifications afterwards.
class ListHost : public CDialog {
public:
    ListHost() = default;
    CReportList m_list;
    CReportList m_plain;
    std::vector<std::pair<WPARAM, LPARAM>> cellChanges;
    std::vector<std::pair<WPARAM, LPARAM>> sorts;

protected:
    // Ties the two C++ list objects to the dialog's controls 1000 and 1001. Until this has run the
    // objects have no window, which is why SetUp checks m_hWnd right after Create.
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Control(pDX, 1000, m_list);
        DDX_Control(pDX, 1001, m_plain);
    }
    LRESULT OnCellChanged(WPARAM w, LPARAM l)
    {
        cellChanges.emplace_back(w, l);
        return 0;
    }
    LRESULT OnSorted(WPARAM w, LPARAM l)
    {
        sorts.emplace_back(w, l);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ListHost, CDialog)
    ON_MESSAGE(WM_REPORT_CELL_CHANGED, OnCellChanged)
    ON_MESSAGE(WM_REPORT_SORTED, OnSorted)
END_MESSAGE_MAP()

class ReportListTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes googletest skip the test body, so no test runs against a missing
    // window. Only m_list gets the four columns; m_plain stays without any until a test adds one.
    void SetUp() override
    {
        ASSERT_TRUE(host.Create(703));
        ASSERT_NE(host.m_list.m_hWnd, nullptr);
        host.m_list.InsertColumn(0, "Hex", LVCFMT_LEFT, 80);
        host.m_list.InsertColumn(1, "Number", LVCFMT_LEFT, 60);
        host.m_list.InsertColumn(2, "Date", LVCFMT_LEFT, 80);
        host.m_list.InsertColumn(3, "Text", LVCFMT_LEFT, 80);
    }
    void TearDown() override { host.DestroyWindow(); }

    // Every row needs at least one text, because rows[i][0] creates the item and the others are
    // set on it. A row may be shorter than the four columns; its remaining cells are then never
    // set.
    void Fill(const std::vector<std::vector<std::string>>& rows)
    {
        for (size_t i = 0; i < rows.size(); ++i) {
            int at = host.m_list.InsertItem(static_cast<int>(i), rows[i][0].c_str());
            for (size_t c = 1; c < rows[i].size(); ++c)
                host.m_list.SetItemText(at, static_cast<int>(c), rows[i][c].c_str());
            // Tags each row with 1000 plus its original position, so it can be recognised after a
            // sort, move or deletion: the third row filled carries 1002 wherever it ends up.
            host.m_list.SetItemData(at, 1000 + i);
        }
    }
    // Reads the texts from top to bottom in the current row order, so comparing the result with a
    // list checks order and row count together.
    std::vector<std::string> Column(int c)
    {
        std::vector<std::string> out;
        for (int i = 0; i < host.m_list.GetItemCount(); ++i)
            out.push_back(host.m_list.GetItemText(i, c).str());
        return out;
    }
    // A header click as the list view reports it to its parent.
    void ClickHeader(int column)
    {
        NMLISTVIEW nm{};
        nm.hdr.hwndFrom = host.m_list.m_hWnd;
        nm.hdr.idFrom = 1000;
        nm.hdr.code = LVN_COLUMNCLICK;
        nm.iItem = -1;
        nm.iSubItem = column;
        // SendMessage returns only after the notification has been handled, so nm may live on the
        // stack and the sort is finished when the caller looks at the rows.
        host.SendMessage(WM_NOTIFY, 1000, reinterpret_cast<LPARAM>(&nm));
    }
    // Offers the key to the PreTranslateMessage chain without ever dispatching it. TRUE means that
    // a window on the way consumed it; a key that nobody consumes has no effect at all.
    bool Key(HWND target, WPARAM key)
    {
        MSG msg{};
        msg.hwnd = target;
        msg.message = WM_KEYDOWN;
        msg.wParam = key;
        return CWnd::WalkPreTranslateTree(&msg) != FALSE;
    }

    // googletest builds a new fixture for each test, so both notification vectors start empty.
    ListHost host;
};

// The first click on a column that is not the sorted one sorts upwards, the second click on it
// turns the order round. Each case uses another column and therefore starts ascending again.
TEST_F(ReportListTest, HeaderClicksSortEachKindOfColumn)
{
    Fill({
        {"ABC", "11", "2024-03-01", "Zeta"},
        {"12", "6", "2023-12-24", "alpha"},
        {"FF", "100%", "2024-01-15", "Beta"},
        {"0", "8%", "2022-07-07", "beta"},
    });
    // In column 0 the values are 0, 0x12 = 18, 0xFF = 255 and 0xABC = 2748. In column 1 a percent
    // sign does not separate the texts: 8% falls between 6 and 11. In column 3 capitals come
    // before small letters, so Zeta precedes alpha.
    struct Case {
        int column;
        std::vector<std::string> ascending;
    } cases[] = {
        {0, {"0", "12", "FF", "ABC"}},  // hexadecimal values
        {1, {"6", "8%", "11", "100%"}},   // numbers, with and without percent
        {3, {"Beta", "Zeta", "alpha", "beta"}},  // text, case-sensitive
    };
    for (const Case& c : cases) {
        host.m_list.SortItems(-1, TRUE);  // not a column: nothing changes
        ClickHeader(c.column);
        EXPECT_EQ(Column(c.column), c.ascending) << "column " << c.column;
        EXPECT_EQ(host.m_list.GetSortedColumn(), c.column);
        EXPECT_TRUE(host.m_list.IsSortAscending());
        ClickHeader(c.column);
        // An exact mirror image can be expected only because no column holds two equal values; the
        // order of ties would be a separate question.
        std::vector<std::string> descending(c.ascending.rbegin(), c.ascending.rend());
        EXPECT_EQ(Column(c.column), descending) << "column " << c.column;
        EXPECT_FALSE(host.m_list.IsSortAscending());
    }
    ASSERT_FALSE(host.sorts.empty());
    // The parent is told the column in wParam and, after a descending sort, 0 in lParam. The last
    // click was the second one on column 3.
    EXPECT_EQ(host.sorts.back(), std::make_pair(WPARAM(3), LPARAM(0)));
}

// Needs a locale that reads month before day. Sorted as plain text, 1/15/2024 would come first,
// because '/' is less than '2'; the expected order puts December 2023 first and so shows that the
// dates were understood.
TEST_F(ReportListTest, DatesSortAsDatesWhereTheLocaleReadsThem)
{
    Fill({{"x", "1", "12/24/2023", "a"}, {"y", "2", "3/1/2024", "b"}, {"z", "3", "1/15/2024", "c"}});
    ClickHeader(2);
    EXPECT_EQ(Column(2), (std::vector<std::string>{"12/24/2023", "1/15/2024", "3/1/2024"}));
}

// Colours and item data belong to the row, not to its position. The rows tagged 1000, 1001, 1002
// end up as 1001, 1002, 1000, so the text colour set on row 0 is found on row 2 and the background
// of row 1 on row 0.
TEST_F(ReportListTest, EachRowKeepsItsRecordThroughASort)
{
    Fill({{"3", "", "", "c"}, {"1", "", "", "a"}, {"2", "", "", "b"}});
    host.m_list.SetItemTextColor(0, 3, RGB(200, 0, 0), FALSE);
    // Column -1 colours the whole row, which the loop over all four columns below confirms.
    host.m_list.SetItemBkColor(1, -1, RGB(0, 0, 90), FALSE);
    ClickHeader(0);
    EXPECT_EQ(Column(3), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(host.m_list.GetItemData(0), 1001u);
    EXPECT_EQ(host.m_list.GetItemData(1), 1002u);
    EXPECT_EQ(host.m_list.GetItemData(2), 1000u);
    EXPECT_EQ(host.m_list.GetItemTextColor(2, 3), RGB(200, 0, 0));
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(host.m_list.GetItemBkColor(0, c), RGB(0, 0, 90));
    // This row never received a colour and falls back to the system's window colour. An index
    // outside the list, as in the two checks after it, gives COLORREF(-1) instead.
    EXPECT_EQ(host.m_list.GetItemBkColor(1, 0), ::GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(host.m_list.GetItemTextColor(5, 0), COLORREF(-1));
    EXPECT_EQ(host.m_list.GetItemTextColor(0, 4), COLORREF(-1));
}

// Inserting a row resets the sorted column to -1, since the new row may be out of place. Without
// that reset the second click would count as a repeated one and give 3, 2, 1.
TEST_F(ReportListTest, AnInsertionMakesTheNextClickAscendingAgain)
{
    Fill({{"2"}, {"1"}});
    ClickHeader(0);
    EXPECT_TRUE(host.m_list.IsSortAscending());
    host.m_list.InsertItem(2, "3");
    EXPECT_EQ(host.m_list.GetSortedColumn(), -1);
    ClickHeader(0);
    EXPECT_TRUE(host.m_list.IsSortAscending());
    EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "3"}));
}

// With 0x1e3 = 483 and 0x500 = 1280 the three texts form a cycle, so no order is the right one and
// none is checked. What must hold is that each of the 60 rows is still there exactly once.
TEST_F(ReportListTest, MixedRulesNeverLoseOrDuplicateARow)
{
    // Hex, number and text rules together are not transitive: 1e3 < 500
    // as hex, 500 < 600.5 and 600.5 < 1e3 as numbers.
    const char* texts[] = {"1e3", "500", "600.5", "1e3", "600.5", "500", "ABC", "12", "1.5", "Zeta", "-1", "100%", "7"};
    // A fixed seed makes every run draw the same texts. The arithmetic wraps modulo 2^32, and the
    // draw uses the upper bits because the low bits of such a generator repeat after short
    // periods.
    unsigned seed = 12345;
    host.ShowWindow(SW_HIDE);  // no painting between the many insertions
    for (int round = 0; round < 16; ++round) {
        host.m_list.DeleteAllItems();
        for (int i = 0; i < 60; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The first eight rounds draw only from the first six texts, which are the cyclic
            // three twice over. The later rounds mix in all 13.
            int at = host.m_list.InsertItem(i, texts[(seed >> 16) % (round < 8 ? 6 : 13)]);
            host.m_list.SetItemData(at, static_cast<DWORD_PTR>(i));
        }
        host.m_list.SortItems(0, round % 2 == 0);
        std::vector<int> seen(60, 0);
        // Item data is the row's insertion number, 0 to 59, and serves as the index here: a lost
        // row leaves a 0 and a duplicated one a 2.
        for (int i = 0; i < host.m_list.GetItemCount(); ++i)
            ++seen[host.m_list.GetItemData(i)];
        for (int i = 0; i < 60; ++i)
            ASSERT_EQ(seen[i], 1) << "row " << i << " in round " << round;
    }
}

// Sorting an empty list still records the column. Column 9 does not exist, so that call leaves the
// recorded column 1 alone. The pixel's colour is not checked, only that reading it from an empty
// list works.
TEST_F(ReportListTest, AnEmptyListSortsAndPaints)
{
    ClickHeader(1);
    EXPECT_EQ(host.m_list.GetSortedColumn(), 1);
    EXPECT_EQ(host.m_list.GetItemCount(), 0);
    gui::PixelOf(host.m_list.m_hWnd, 10, 40);
    host.m_list.SortItems(9, TRUE);
    EXPECT_EQ(host.m_list.GetSortedColumn(), 1);
}

// Covers two ways of being unsortable: m_plain refuses from the start, m_list after
// SetSortable(FALSE). Each time "b" must stay above "a", and m_plain must not claim a sorted
// column.
TEST_F(ReportListTest, AListWithoutHeaderButtonsDoesNotSort)
{
    host.m_plain.InsertColumn(0, "Name");
    host.m_plain.InsertItem(0, "b");
    host.m_plain.InsertItem(1, "a");
    host.m_plain.SortItems(0, TRUE);
    EXPECT_EQ(host.m_plain.GetSortedColumn(), -1);
    EXPECT_EQ(host.m_plain.GetItemText(0, 0), "b");
    host.m_list.InsertItem(0, "b");
    host.m_list.InsertItem(1, "a");
    host.m_list.SetSortable(FALSE);
    host.m_list.SortItems(0, TRUE);
    EXPECT_EQ(host.m_list.GetItemText(0, 0), "b");
}

// Rows 1 and 3 are selected and row 3 also has the focus. Combined filter bits must all match, so
// selected plus focused counts 1 and not 2, and a filter of 0 matches nothing.
TEST_F(ReportListTest, FiltersCountAndDeleteByState)
{
    Fill({{"a"}, {"b"}, {"c"}, {"d"}});
    // The qualified name calls the base class directly. The last argument is the mask of the bits
    // to change; other state bits keep their value.
    host.m_list.CListCtrl::SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    host.m_list.CListCtrl::SetItemState(3, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(host.m_list.GetItemCount(REPORT_FILTER_SELECTED), 2);
    EXPECT_EQ(host.m_list.GetItemCount(REPORT_FILTER_UNSELECTED), 2);
    EXPECT_EQ(host.m_list.GetItemCount(REPORT_FILTER_SELECTED | REPORT_FILTER_FOCUSED), 1);
    EXPECT_EQ(host.m_list.GetItemCount(0), 0);
    EXPECT_EQ(host.m_list.GetFirstItem(REPORT_FILTER_SELECTED), 1);
    // The search starts after the given row, so passing the previous hit walks through the
    // matches: 1, then 3.
    EXPECT_EQ(host.m_list.GetFirstItem(REPORT_FILTER_SELECTED, 1), 3);
    EXPECT_EQ(host.m_list.GetLastItem(REPORT_FILTER_UNSELECTED), 2);
    EXPECT_EQ(host.m_list.DeleteAllItems(REPORT_FILTER_SELECTED), 2);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"a", "c"}));
    // Row c moved up from position 2 to 1 and kept its tag.
    EXPECT_EQ(host.m_list.GetItemData(1), 1002u);
    // Without a filter everything goes, selected or not. On the empty list reading item data then
    // gives 0 and setting it fails.
    EXPECT_EQ(host.m_list.DeleteAllItems(), 2);
    EXPECT_EQ(host.m_list.GetItemData(0), 0u);
    EXPECT_FALSE(host.m_list.SetItemData(0, 5));
}

TEST_F(ReportListTest, TheSpaceBarIsSwallowedOnlyWhileNoCellIsEdited)
{
    Fill({{"a"}});
    MSG msg{};
    msg.hwnd = host.m_list.m_hWnd;
    msg.message = WM_KEYDOWN;
    msg.wParam = VK_SPACE;
    EXPECT_TRUE(host.m_list.PreTranslateMessage(&msg));
    msg.wParam = 'A';
    EXPECT_FALSE(host.m_list.PreTranslateMessage(&msg)) << "other keys go on";
    host.m_list.SetEditable(TRUE);
    ASSERT_TRUE(host.m_list.StartEdit(0, 0));
    // During an edit the key is addressed to the edit control, not to the list, but still passes
    // through the list's PreTranslateMessage.
    msg.hwnd = host.m_list.GetEditControl()->m_hWnd;
    msg.wParam = VK_SPACE;
    EXPECT_FALSE(host.m_list.PreTranslateMessage(&msg)) << "a blank can be typed into a cell";
}

// StartEdit refuses three things in turn: a list that is not editable, row 2 of two rows, and
// column 4 of four. A successful edit starts with the cell's text, and Enter writes it back and
// sends one notification with the row in wParam and the column in lParam.
TEST_F(ReportListTest, InPlaceEditCommitsWithEnterAndNotifiesTheParent)
{
    Fill({{"a", "1", "", "first"}, {"b", "2", "", "second"}});
    EXPECT_FALSE(host.m_list.StartEdit(0, 3)) << "the list is not editable yet";
    host.m_list.SetEditable(TRUE);
    EXPECT_FALSE(host.m_list.StartEdit(2, 0)) << "no such row";
    EXPECT_FALSE(host.m_list.StartEdit(0, 4)) << "no such column";
    ASSERT_TRUE(host.m_list.StartEdit(0, 3));
    CEdit* editor = host.m_list.GetEditControl();
    ASSERT_NE(editor->m_hWnd, nullptr);
    CString shown;
    editor->GetWindowText(shown);
    EXPECT_EQ(shown, "first");
    editor->SetWindowText("changed");
    EXPECT_TRUE(Key(editor->m_hWnd, VK_RETURN));
    EXPECT_FALSE(host.m_list.IsEditing());
    EXPECT_EQ(host.m_list.GetItemText(0, 3), "changed");
    ASSERT_EQ(host.cellChanges.size(), 1u);
    EXPECT_EQ(host.cellChanges[0], std::make_pair(WPARAM(0), LPARAM(3)));
}

// Escape drops the typed text. Tab wraps round within the same row, and Up and Down keep the
// column while changing the row; going past the last row closes the editor.
TEST_F(ReportListTest, InPlaceEditKeysMoveEscapeAndTab)
{
    Fill({{"a", "1", "", "x"}, {"b", "2", "", "y"}});
    host.m_list.SetEditable(TRUE);
    ASSERT_TRUE(host.m_list.StartEdit(0, 1));
    // The pointer is used for all later edits in this test, so the list must keep one edit control
    // object. Its m_hWnd is read afresh for each key.
    CEdit* editor = host.m_list.GetEditControl();
    editor->SetWindowText("lost");
    EXPECT_TRUE(Key(editor->m_hWnd, VK_ESCAPE));
    EXPECT_EQ(host.m_list.GetItemText(0, 1), "1");
    EXPECT_TRUE(host.cellChanges.empty());

    ASSERT_TRUE(host.m_list.StartEdit(0, 3));
    EXPECT_TRUE(Key(editor->m_hWnd, VK_TAB));  // after the last column: column 0
    int item, column;
    host.m_list.GetEditedCell(item, column);
    EXPECT_EQ(item, 0);
    EXPECT_EQ(column, 0);
    EXPECT_TRUE(Key(editor->m_hWnd, VK_DOWN));
    host.m_list.GetEditedCell(item, column);
    EXPECT_EQ(item, 1);
    EXPECT_TRUE(Key(editor->m_hWnd, VK_DOWN));  // no row below: the edit ends
    EXPECT_FALSE(host.m_list.IsEditing());
    ASSERT_TRUE(host.m_list.StartEdit(1, 1));
    EXPECT_TRUE(Key(editor->m_hWnd, VK_UP));
    host.m_list.GetEditedCell(item, column);
    EXPECT_EQ(item, 0);
    EXPECT_EQ(column, 1);
    EXPECT_TRUE(host.cellChanges.empty()) << "unchanged texts are not reported";
}

// A pending text must be dropped when its row goes, or "zzz" would be reported for a row that no
// longer exists. Both ways of deleting are tried, a single row and the whole list.
TEST_F(ReportListTest, DeletingTheEditedRowEndsTheEditWithoutWritingIt)
{
    Fill({{"a"}, {"b"}});
    host.m_list.SetEditable(TRUE);
    ASSERT_TRUE(host.m_list.StartEdit(1, 0));
    host.m_list.GetEditControl()->SetWindowText("zzz");
    host.m_list.DeleteItem(1);
    EXPECT_FALSE(host.m_list.IsEditing());
    EXPECT_EQ(host.m_list.GetItemCount(), 1);
    EXPECT_TRUE(host.cellChanges.empty());
    ASSERT_TRUE(host.m_list.StartEdit(0, 0));
    host.m_list.GetEditControl()->SetWindowText("zzz");
    EXPECT_EQ(host.m_list.DeleteAllItems(), 1);
    EXPECT_FALSE(host.m_list.IsEditing());
    EXPECT_TRUE(host.cellChanges.empty());
}

// MoveTo returns the row's final position, or -1 when there is no such source row. Moving a to the
// end gives b, c, a; swapping the ends then gives a, c, b, which is 1, 3, 2 in the second column.
TEST_F(ReportListTest, MovesAndSwapsCarryTheWholeRow)
{
    Fill({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    EXPECT_EQ(host.m_list.MoveTo(0, 10), 2);  // clamped to the last row
    EXPECT_EQ(Column(0), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(host.m_list.GetItemData(2), 1000u);
    EXPECT_EQ(host.m_list.GetItemText(2, 1), "1");
    EXPECT_TRUE(host.m_list.SwapItems(0, 2));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"1", "3", "2"}));
    EXPECT_EQ(host.m_list.GetItemData(0), 1000u);
    EXPECT_EQ(host.m_list.MoveTo(7, 0), -1);
    EXPECT_FALSE(host.m_list.SwapItems(0, 3));
}

// The list adds its own styles to whatever a caller asks for. Setting only grid lines must not
// remove full row select or subitem images.
TEST_F(ReportListTest, StylesStayReportViewWithFullRowSelect)
{
    DWORD style = host.m_list.GetStyle();
    // The view type is a value in a small bit field, not a flag, so it has to be masked and
    // compared.
    EXPECT_EQ(style & LVS_TYPEMASK, static_cast<DWORD>(LVS_REPORT));
    EXPECT_FALSE(style & LVS_EDITLABELS);
    host.m_list.SetExtendedStyle(LVS_EX_GRIDLINES);
    DWORD ex = host.m_list.GetExtendedStyle();
    EXPECT_TRUE(ex & LVS_EX_FULLROWSELECT);
    EXPECT_TRUE(ex & LVS_EX_SUBITEMIMAGES);
    EXPECT_TRUE(ex & LVS_EX_GRIDLINES);
    // LVS_ICON is 0, so merely removing LVS_REPORT would already switch to the icon view. The list
    // has to undo that and also drop the label editing asked for here.
    host.m_list.ModifyStyle(LVS_REPORT, LVS_ICON | LVS_EDITLABELS);
    EXPECT_EQ(host.m_list.GetStyle() & LVS_TYPEMASK, static_cast<DWORD>(LVS_REPORT));
    EXPECT_FALSE(host.m_list.GetStyle() & LVS_EDITLABELS);
}

// A precision of -1 writes no needless zeros, so 3.0 becomes "3"; other values fix the number of
// decimals. With 0 decimals -0.5 rounds to zero but keeps its sign.
TEST_F(ReportListTest, TypedTextsAndColumnDescriptions)
{
    Fill({{"a"}});
    struct Case {
        double value;
        int precision;
        const char* text;
    } cases[] = {{2.5, -1, "2.5"}, {3.0, -1, "3"}, {1.23456, 2, "1.23"}, {-0.5, 0, "-0"}};
    for (const Case& c : cases) {
        host.m_list.SetItemText(0, 1, c.value, c.precision);
        EXPECT_EQ(host.m_list.GetItemText(0, 1), c.text);
    }
    // A char literal has type char in C++ and must appear as the letter, not as its code 120.
    host.m_list.SetItemText(0, 2, 'x');
    EXPECT_EQ(host.m_list.GetItemText(0, 2), "x");
    host.m_list.SetItemText(0, 2, -42);
    EXPECT_EQ(host.m_list.GetItemText(0, 2), "-42");
    // The new description replaces the four old columns and removes the rows as well. Semicolons
    // separate columns, and the parts after the title may be left out, as for Channel.
    EXPECT_TRUE(host.m_list.SetColumns("Name,120;Signal,60,2;Channel"));
    EXPECT_EQ(host.m_list.GetColumnCount(), 3);
    EXPECT_EQ(host.m_list.GetItemCount(), 0);
    EXPECT_EQ(host.m_list.GetHeaderText(1), "Signal");
    EXPECT_FALSE(host.m_list.SetColumns(""));
}

}  // namespace

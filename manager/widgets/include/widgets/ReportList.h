// A report-view list that keeps a record per item (the caller's data and a
// text and background colour per cell), sorts by a clicked header with a
// comparison that knows hex, numbers, dates and text, and edits cells in place.
#pragma once

#include <zvafx/afx.h>

#include <vector>

// The three notification values lie between 0x8000 and 0xBFFF, the range Windows leaves to
// applications (WM_APP), so they cannot collide with system messages or with registered ones,
// which start at 0xC000.
#define WM_REPORT_CHECK_CHANGED 0xA710
#define WM_REPORT_SORTED 0xA711
#define WM_REPORT_CELL_CHANGED 0xA712

// Item-state filter bits.
#define REPORT_FILTER_ALL 0x0001
// A state and its opposite have a bit each, so a mask can ask for either one and leave out states
// it does not care about. The values are powers of two and can be joined with |.
#define REPORT_FILTER_SELECTED 0x0002
#define REPORT_FILTER_UNSELECTED 0x0004
#define REPORT_FILTER_CHECKED 0x0008
#define REPORT_FILTER_UNCHECKED 0x0010
#define REPORT_FILTER_FOCUSED 0x0020
#define REPORT_FILTER_UNFOCUSED 0x0040

// A fresh record has zero data and two empty colour vectors. An index by column must therefore be
// checked against the vector's size first.
struct CReportItemData {
    DWORD_PTR dwData = 0;
    std::vector<COLORREF> textColors;
    std::vector<COLORREF> bkColors;
};

// A name declared here hides every base overload of that name. Code that wants the base's own
// version must qualify it, as MoveToBottom does with CListCtrl::GetItemCount().
class CReportList : public CListCtrl {
public:
    CReportList();
    ~CReportList() override;

    virtual BOOL Create(CWnd* pParent, UINT nID, const RECT* pRect = nullptr, DWORD dwStyle = WS_BORDER | WS_TABSTOP);

    // What the windows use.
    int InsertColumn(int nCol, LPCSTR heading, int nFormat = LVCFMT_LEFT, int nWidth = -1, int nSubItem = -1);
    int InsertItem(int nIndex, LPCSTR text);
    int InsertItem(int nIndex, LPCSTR text, int nImage);
    int InsertItem(const LVITEMA* pItem);
    int InsertItem(UINT nMask, int nItem, LPCSTR text, UINT nState, UINT nStateMask, int nImage, LPARAM lParam);
    BOOL SetItemText(int nItem, int nSubItem, LPCSTR text);
    BOOL SetItemImage(int nItem, int nSubItem, int nImage);
    void SetImageList(CImageList* pImageList);
    DWORD SetExtendedStyle(DWORD dwStyle);
    void DeleteItem(int nItem, BOOL bSelectNextItem = FALSE);
    int DeleteAllItems(DWORD dwFilter = REPORT_FILTER_ALL);
    int GetItemCount(DWORD dwFilter = REPORT_FILTER_ALL) const;
    BOOL SetItemData(int nItem, DWORD_PTR dwData);
    DWORD_PTR GetItemData(int nItem) const;
    BOOL GetItem(LVITEMA* pItem) const;
    BOOL SetItem(const LVITEMA* pItem);

    // Sorting.
    void SortItems(int nColumn, BOOL bAscending);
    int GetSortedColumn() const { return m_nSortCol; }
    BOOL IsSortAscending() const { return m_bSortAscending; }
    void SetSortable(BOOL bSet);

    // Cell colours (-1 means the system colour).
    void SetItemTextColor(int nItem = -1, int nSubItem = -1, COLORREF color = COLORREF(-1), BOOL bRedraw = TRUE);
    // COLORREF(-1) is 0xFFFFFFFF. RGB() leaves the top byte zero, so this marker can never equal a
    // real colour, white included.
    void SetItemBkColor(int nItem = -1, int nSubItem = -1, COLORREF color = COLORREF(-1), BOOL bRedraw = TRUE);
    COLORREF GetItemTextColor(int nItem, int nSubItem) const;
    COLORREF GetItemBkColor(int nItem, int nSubItem) const;

    // Moves.
    int MoveTo(int nItem, int nNewPosition);
    // The target is passed on unclamped: MoveUp(5, 2) asks for row 3, but MoveUp(0) asks for row
    // -1. Out-of-range targets are left to MoveTo.
    int MoveUp(int nItem, int nCount = 1) { return MoveTo(nItem, nItem - nCount); }
    int MoveDown(int nItem, int nCount = 1) { return MoveTo(nItem, nItem + nCount); }
    int MoveToTop(int nItem) { return MoveTo(nItem, 0); }
    // Rows count from 0, so with five items the target is 4. On an empty list it becomes -1.
    int MoveToBottom(int nItem) { return MoveTo(nItem, CListCtrl::GetItemCount() - 1); }
    BOOL SwapItems(int nItem1, int nItem2);

    // Typed cell texts.
    BOOL SetItemText(int nItem, int nSubItem, char ch);
    // The argument's type picks the overload: a literal 0 goes here and not to the text version. A
    // DWORD matches none exactly and is ambiguous, so cast it to UINT.
    BOOL SetItemText(int nItem, int nSubItem, int nValue);
    BOOL SetItemText(int nItem, int nSubItem, UINT nValue);
    BOOL SetItemText(int nItem, int nSubItem, double value, int nPrecision = -1);
    BOOL SetItemText(int nItem, int nSubItem, const SYSTEMTIME& date);
    // Variable arguments are neither checked nor converted. Pass each text as a char pointer, and
    // end with a real null pointer, since a plain 0 is only an int.
    int InsertItemEx(int nItem, LPCSTR text, ...);  // texts end with nullptr

    // Columns.
    BOOL SetColumns(LPCSTR description);
    void DeleteAllColumns();
    int GetColumnCount() const;
    void SetGridLines(BOOL bSet);
    void SetCheckboxes(int nMode);
    int GetCheckboxes() const { return m_nChkStyle; }

    // Item states.
    BOOL ExamItemStates(int nItem, DWORD dwFilter) const;
    int GetFirstItem(DWORD dwFilter = REPORT_FILTER_ALL, int nStartAfter = -1) const;
    int GetLastItem(DWORD dwFilter = REPORT_FILTER_ALL, int nStartBefore = -1) const;
    void InvertItems(int nType);  // REPORT_FILTER_SELECTED or REPORT_FILTER_CHECKED
    BOOL SetItemStates(int nItem, DWORD dwNewStates);
    int SetAllItemStates(DWORD dwOldStates, DWORD dwNewStates);

    // Headers.
    CString GetHeaderText(int nColumn) const;
    BOOL SetHeaderText(int nColumn, LPCSTR text);
    BOOL SetHeaderImage(int nColumn, int nImage, BOOL bLeftSide = TRUE);
    int GetHeaderImage(int nColumn) const;
    BOOL SetImageList(UINT nBitmapID, COLORREF crMask);
    BOOL SetHeaderImageList(UINT nBitmapID, COLORREF crMask);

    // Separators and in-place editing.
    void SetSortSeparator(LPCSTR text);
    // Hands out the member pointer itself, not a copy. The caller must not free it or keep it past
    // a change of separator.
    LPCSTR GetSortSeparator() const { return m_pszSeparator; }
    void SetEditable(BOOL bSet);
    BOOL IsEditable() const { return m_bEditable; }
    CEdit* GetEditControl() { return m_pWndEdit; }
    BOOL StartEdit(int nItem, int nSubItem);
    BOOL EndEdit(BOOL bCommit = TRUE);
    // The row number doubles as the editing flag, so whatever ends an edit must set it back to a
    // negative value. Whether the edit control exists does not count here.
    BOOL IsEditing() const { return m_nEditItem >= 0; }
    // Copies the stored cell even when no edit is running, and then the row is negative. Ask
    // IsEditing() first.
    void GetEditedCell(int& nItem, int& nSubItem) const
    {
        nItem = m_nEditItem;
        nSubItem = m_nEditSubItem;
    }

    void FillParent();
    BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    BOOL ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);

    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    void PreSubclassWindow() override;
    BOOL PreCreateWindow(CREATESTRUCTA& cs) override;

    void OnColumnClick(NMHDR* pNMHDR, LRESULT* pResult);
    void OnCustomDraw(NMHDR* pNMHDR, LRESULT* pResult);
    int OnCreate(LPCREATESTRUCT lpCreateStruct);
    void OnDestroy();
    void OnLButtonDown(UINT nFlags, CPoint point);
    void OnLButtonDblClk(UINT nFlags, CPoint point);
    void OnMButtonDown(UINT nFlags, CPoint point);
    void OnMButtonDblClk(UINT nFlags, CPoint point);
    void OnRButtonDown(UINT nFlags, CPoint point);
    void OnRButtonDblClk(UINT nFlags, CPoint point);

    void HandleMouse(UINT message, UINT nFlags, CPoint point);
    CReportItemData* Record(int nItem) const;
    void FreeRecord(int nItem);
    void FreeAllRecords();
    void AttachNewRecord(int nItem);
    // Forgets the sort column and direction but leaves the rows in their present order. Column 0
    // is a valid sort column, hence -1 for none.
    void ClearSortState()
    {
        m_nSortCol = -1;
        m_bSortAscending = TRUE;
    }
    int CompareRows(int a, int b, int nColumn) const;
    void SortBlock(int first, int last, int nColumn, BOOL bAscending);
    void ApplyForcedStyles();
    void OnCheckedByProgram(int nItem);

    CEdit* m_pWndEdit = nullptr;
    char* m_pszSeparator = nullptr;
    BOOL m_bEditable = FALSE;
    int m_nEditItem = -1;
    int m_nEditSubItem = -1;
    int m_nChkStyle = 1;
    int m_nEditAlign = -1;
    CImageList m_imgList;
    CImageList m_headerImgList;
    int m_nSortCol = -1;
    BOOL m_bSortAscending = TRUE;

    DECLARE_MESSAGE_MAP()
};

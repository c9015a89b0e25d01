/*
 * Implements a report-view list whose rows carry a heap record, CReportItemData, with the caller's
 * data value and one text and background colour per column. The control's own item data holds the
 * pointer to that record, so the class's item data methods translate between pointer and caller's
 * value, while calls qualified with CListCtrl:: see the raw pointer. Sorting and moving rows carry
 * the pointer along; deleting a row must free it first. One edit control is shared by all cells,
 * and methods that shift rows or replace texts close it through EndEdit beforehand. Sorts, edits
 * and check clicks are reported to the parent window.
 */
#include "widgets/ReportList.h"

#include "widgets/WidgetMath.h"

#include <oleauto.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const DWORD kForcedStyle = 0x50300001;  // WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | LVS_REPORT
const DWORD kBannedStyle = 0x2203;      // LVS_EDITLABELS | LVS_NOSCROLL | the view type bits
const DWORD kForcedExStyle = LVS_EX_FULLROWSELECT | LVS_EX_SUBITEMIMAGES;
// The states that travel with a row when its contents are copied to another position. Check marks
// are part of this, as they are kept in the state image bits.
const UINT kAllStates = LVIS_SELECTED | LVIS_FOCUSED | LVIS_STATEIMAGEMASK | LVIS_OVERLAYMASK | LVIS_CUT |
                        LVIS_DROPHILITED;

// Reads the text as a date in the user's locale. On failure value stays untouched, so the caller
// must look at the result first.
bool ParseDate(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    // With length -1 the count includes the terminating null, so wide below is large enough for
    // the whole converted string.
    int n = ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0)
        return false;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), n);
    DATE date = 0;
    if (FAILED(::VarDateFromStr(wide.data(), LOCALE_USER_DEFAULT, 0x400, &date)))
        return false;
    value = date;
    return true;
}

// One row as it stands: record, states, and per column its image and text.
struct RowSnapshot {
    // The raw item data, that is the pointer to the row's CReportItemData. A snapshot borrows it
    // and does not free it.
    LPARAM record = 0;
    UINT state = 0;
    std::vector<int> images;
    std::vector<CString> texts;
};

}  // namespace

// The two reflected entries are notifications the control sends to its parent and MFC hands back,
// so the list handles its own header clicks and drawing without help from the parent.
BEGIN_MESSAGE_MAP(CReportList, CListCtrl)
    ON_NOTIFY_REFLECT(LVN_COLUMNCLICK, OnColumnClick)
    ON_WM_LBUTTONDOWN()
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_LBUTTONDBLCLK()
    ON_WM_MBUTTONDOWN()
    ON_WM_MBUTTONDBLCLK()
    ON_WM_RBUTTONDOWN()
    ON_WM_RBUTTONDBLCLK()
    ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, OnCustomDraw)
END_MESSAGE_MAP()

CReportList::CReportList() : m_pWndEdit(new CEdit) {}

CReportList::~CReportList()
{
    // The record pointers are stored in the control, so they can be reached only while its window
    // exists. In the usual order OnDestroy has already freed them by now.
    if (m_hWnd && ::IsWindow(m_hWnd))
        FreeAllRecords();
    delete[] m_pszSeparator;
    delete m_pWndEdit;
}

// ---- styles -------------------------------------------------------------------------

void CReportList::ApplyForcedStyles()
{
    DWORD style = GetStyle();
    // The banned bits go first because LVS_REPORT lies within the view type bits. A style with
    // type 3 becomes 0 and then 1; setting the bit without clearing would leave 3, another view.
    DWORD wanted = (style & ~kBannedStyle) | kForcedStyle;
    if (wanted != style)
        ::SetWindowLongA(m_hWnd, GWL_STYLE, static_cast<LONG>(wanted));
    CListCtrl::SetExtendedStyle(CListCtrl::GetExtendedStyle() | kForcedExStyle);
}

BOOL CReportList::PreCreateWindow(CREATESTRUCTA& cs)
{
    cs.style = (cs.style & ~kBannedStyle) | kForcedStyle;
    return CListCtrl::PreCreateWindow(cs);
}

void CReportList::PreSubclassWindow()
{
    // A control that already exists, such as one from a dialog template, gets here through
    // subclassing without passing Create, so its styles are corrected at this point.
    ApplyForcedStyles();
    CListCtrl::PreSubclassWindow();
}

BOOL CReportList::Create(CWnd* pParent, UINT nID, const RECT* pRect, DWORD dwStyle)
{
    CRect rc;
    // Without a rectangle the list takes the whole client area of its parent.
    if (pRect)
        rc = *pRect;
    else if (pParent)
        pParent->GetClientRect(&rc);
    dwStyle = (dwStyle & ~kBannedStyle) | kForcedStyle;
    if (!CWnd::CreateEx(0, WC_LISTVIEWA, nullptr, dwStyle, rc, pParent, nID))
        return FALSE;
    // The extended list styles are no part of the window style given to CreateEx and can be set
    // only once the window exists.
    CListCtrl::SetExtendedStyle(CListCtrl::GetExtendedStyle() | kForcedExStyle);
    return TRUE;
}

int CReportList::OnCreate(LPCREATESTRUCT lpCreateStruct)
{
    int r = CListCtrl::OnCreate(lpCreateStruct);
    // -1 tells Windows to abandon the creation, so it has to be passed on.
    if (r == -1)
        return -1;
    ApplyForcedStyles();
    return r;
}

BOOL CReportList::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags)
{
    // Both masks are filtered so that callers cannot undo the forced styles: requests to hide the
    // list, drop its scroll bars or change the view type are ignored, while the remaining bits
    // pass through.
    dwRemove &= ~(WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | LVS_TYPEMASK);
    dwAdd &= ~(LVS_EDITLABELS | LVS_NOSCROLL | LVS_TYPEMASK);
    return CListCtrl::ModifyStyle(dwRemove, dwAdd, nFlags);
}

BOOL CReportList::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags)
{
    return CListCtrl::ModifyStyleEx(dwRemove, dwAdd, nFlags);
}

DWORD CReportList::SetExtendedStyle(DWORD dwStyle)
{
    // The forced bits are added to whatever the caller asks for, so full row selection and
    // sub-item images survive a call with 0.
    return CListCtrl::SetExtendedStyle(dwStyle | kForcedExStyle);
}

// ---- records -------------------------------------------------------------------------

int CReportList::GetColumnCount() const
{
    CHeaderCtrl* header = GetHeaderCtrl();
    return header ? header->GetItemCount() : 0;
}

// Returns the record behind a row, or null for an index out of range and for a row whose record
// was already freed. The qualified call matters: the class's own GetItemData returns the caller's
// value, not the pointer.
CReportItemData* CReportList::Record(int nItem) const
{
    if (nItem < 0 || nItem >= CListCtrl::GetItemCount())
        return nullptr;
    return reinterpret_cast<CReportItemData*>(CListCtrl::GetItemData(nItem));
}

// Wraps the value a row was inserted with. A row inserted with lParam 7 has item data 7 at first;
// the 7 moves to dwData and the item data becomes the record's address. Must run once per new row,
// since a second run would take the pointer for the caller's value.
void CReportList::AttachNewRecord(int nItem)
{
    auto* record = new CReportItemData;
    record->dwData = CListCtrl::GetItemData(nItem);
    // At least one colour entry is made even when the list has no columns yet; InsertColumn counts
    // on this.
    size_t columns = static_cast<size_t>(GetColumnCount() > 0 ? GetColumnCount() : 1);
    record->textColors.assign(columns, ::GetSysColor(COLOR_WINDOWTEXT));
    record->bkColors.assign(columns, ::GetSysColor(COLOR_WINDOW));
    CListCtrl::SetItemData(nItem, reinterpret_cast<DWORD_PTR>(record));
}

// Deletes the record and clears the slot, so a repeated call finds null and deletes nothing. The
// row itself stays, and the caller must call this before the control drops the row, because the
// pointer is lost with it.
void CReportList::FreeRecord(int nItem)
{
    delete Record(nItem);
    if (nItem >= 0 && nItem < CListCtrl::GetItemCount())
        CListCtrl::SetItemData(nItem, 0);
}

void CReportList::FreeAllRecords()
{
    int count = CListCtrl::GetItemCount();
    for (int i = 0; i < count; ++i)
        FreeRecord(i);
}

// ---- what the windows use --------------------------------------------------------------

int CReportList::InsertColumn(int nCol, LPCSTR heading, int nFormat, int nWidth, int nSubItem)
{
    // A new column can shift the column being edited, so the edit is finished while its stored
    // index still fits.
    EndEdit(TRUE);
    int index = CListCtrl::InsertColumn(nCol, heading, nFormat, nWidth, nSubItem);
    if (index < 0)
        return -1;
    int count = CListCtrl::GetItemCount();
    for (int i = 0; i < count; ++i) {
        if (CReportItemData* r = Record(i)) {
            // The first column of a list gets the entry every record was made with.
            if (GetColumnCount() == 1 && r->textColors.size() == 1)
                continue;
            // The new colours go in at the column's own position so that later columns keep
            // theirs. With three entries and index 1, old entries 1 and 2 become 2 and 3. The
            // index is capped at the vector's size, which then means appending.
            size_t at = static_cast<size_t>(index) < r->textColors.size() ? static_cast<size_t>(index) : r->textColors.size();
            r->textColors.insert(r->textColors.begin() + static_cast<long>(at), ::GetSysColor(COLOR_WINDOWTEXT));
            r->bkColors.insert(r->bkColors.begin() + static_cast<long>(at), ::GetSysColor(COLOR_WINDOW));
        }
    }
    return index;
}

int CReportList::InsertItem(const LVITEMA* pItem)
{
    // The edited row is remembered by index, and an insertion above it would make that index point
    // to another row.
    EndEdit(TRUE);
    // The new row is placed where the caller wants it, so the list can no longer count as sorted.
    ClearSortState();
    int index = CListCtrl::InsertItem(pItem);
    // The other InsertItem overloads end up here, so their rows get a record too.
    if (index >= 0)
        AttachNewRecord(index);
    return index;
}

int CReportList::InsertItem(int nIndex, LPCSTR text)
{
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iItem = nIndex;
    // A null text is stored as an empty one. The cast only satisfies the structure's type, as
    // inserting does not write to the string.
    item.pszText = const_cast<LPSTR>(text ? text : "");
    return InsertItem(&item);
}

int CReportList::InsertItem(int nIndex, LPCSTR text, int nImage)
{
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = nIndex;
    item.pszText = const_cast<LPSTR>(text ? text : "");
    item.iImage = nImage;
    return InsertItem(&item);
}

int CReportList::InsertItem(UINT nMask, int nItem, LPCSTR text, UINT nState, UINT nStateMask, int nImage, LPARAM lParam)
{
    LVITEMA item{};
    // nMask decides which of the arguments count: without LVIF_PARAM, for example, lParam is
    // ignored and the caller's value starts as 0.
    item.mask = nMask;
    item.iItem = nItem;
    item.pszText = const_cast<LPSTR>(text ? text : "");
    item.state = nState;
    item.stateMask = nStateMask;
    item.iImage = nImage;
    item.lParam = lParam;
    return InsertItem(&item);
}

BOOL CReportList::SetItemText(int nItem, int nSubItem, LPCSTR text)
{
    // The open edit is committed before the new text is written. Otherwise a later commit could
    // put the old edit box contents over it.
    EndEdit(TRUE);
    ClearSortState();
    return CListCtrl::SetItemText(nItem, nSubItem, text);
}

// Changes just the picture. Sorting compares texts, so neither the sort state nor an open edit is
// touched.
BOOL CReportList::SetItemImage(int nItem, int nSubItem, int nImage)
{
    LVITEMA item{};
    item.mask = LVIF_IMAGE;
    item.iItem = nItem;
    item.iSubItem = nSubItem;
    item.iImage = nImage;
    return CListCtrl::SetItem(&item);
}

void CReportList::SetImageList(CImageList* pImageList)
{
    // Report view draws its icons from the small image list.
    CListCtrl::SetImageList(pImageList, LVSIL_SMALL);
}

void CReportList::DeleteItem(int nItem, BOOL bSelectNextItem)
{
    if (nItem < 0 || nItem >= CListCtrl::GetItemCount())
        return;
    // An edit in the row to be deleted is dropped, one in another row is committed. When row 4 is
    // being edited and row 2 goes, the commit has to come first because row 4 will become row 3.
    EndEdit(m_nEditItem != nItem);
    // Selected before the deletion, while nItem + 1 still names the following row; afterwards that
    // row sits at nItem. For the last row no selection is made.
    if (bSelectNextItem && nItem + 1 < CListCtrl::GetItemCount())
        CListCtrl::SetItemState(nItem + 1, LVIS_SELECTED, LVIS_SELECTED);
    FreeRecord(nItem);
    CListCtrl::DeleteItem(nItem);
}

int CReportList::DeleteAllItems(DWORD dwFilter)
{
    // Typed text is discarded here, even when the filter would keep the edited row.
    EndEdit(FALSE);
    // Windows lets one window at a time be locked for updates, so the lock is released below only
    // if it was obtained here.
    BOOL locked = LockWindowUpdate();
    int deleted = 0;
    if (dwFilter & REPORT_FILTER_ALL) {
        deleted = CListCtrl::GetItemCount();
        // Records first, then rows: once the control has dropped its items the pointers are gone.
        FreeAllRecords();
        CListCtrl::DeleteAllItems();
    } else {
        int i = 0;
        while (i < CListCtrl::GetItemCount()) {
            // After a deletion the next row slides into position i, so i moves on only when a row
            // is kept. A filter of 0 matches no row and deletes nothing.
            if (ExamItemStates(i, dwFilter)) {
                FreeRecord(i);
                CListCtrl::DeleteItem(i);
                ++deleted;
            } else {
                ++i;
            }
        }
    }
    if (locked)
        UnlockWindowUpdate();
    return deleted;
}

// Counts the rows that match the filter; with the ALL bit set the rows need not be examined.
int CReportList::GetItemCount(DWORD dwFilter) const
{
    int count = CListCtrl::GetItemCount();
    if (dwFilter & REPORT_FILTER_ALL)
        return count;
    int matches = 0;
    for (int i = 0; i < count; ++i)
        matches += ExamItemStates(i, dwFilter) ? 1 : 0;
    return matches;
}

BOOL CReportList::SetItemData(int nItem, DWORD_PTR dwData)
{
    // The caller's value goes into the record. Writing it straight to the control would overwrite
    // the record pointer.
    CReportItemData* r = Record(nItem);
    if (!r)
        return FALSE;
    r->dwData = dwData;
    return TRUE;
}

DWORD_PTR CReportList::GetItemData(int nItem) const
{
    CReportItemData* r = Record(nItem);
    return r ? r->dwData : 0;
}

BOOL CReportList::GetItem(LVITEMA* pItem) const
{
    if (!CListCtrl::GetItem(pItem))
        return FALSE;
    // The control has filled lParam with the record pointer, which is exchanged for the caller's
    // value, or 0 when there is no record.
    if (pItem->mask & LVIF_PARAM) {
        auto* r = reinterpret_cast<CReportItemData*>(pItem->lParam);
        pItem->lParam = r ? static_cast<LPARAM>(r->dwData) : 0;
    }
    return TRUE;
}

BOOL CReportList::SetItem(const LVITEMA* pItem)
{
    // Works on a copy because the mask is changed below and the caller's structure must stay as it
    // is.
    LVITEMA copy = *pItem;
    if (copy.mask & LVIF_PARAM) {
        CReportItemData* r = Record(copy.iItem);
        if (!r)
            return FALSE;
        r->dwData = static_cast<DWORD_PTR>(copy.lParam);
        // The parameter now sits in the record. Leaving the bit set would let the control replace
        // its pointer with the caller's value.
        copy.mask &= ~LVIF_PARAM;
    }
    if (copy.mask & LVIF_TEXT) {
        EndEdit(TRUE);
        ClearSortState();
    }
    // With LVIF_PARAM alone nothing is left for the control to set, and that counts as success.
    return copy.mask ? CListCtrl::SetItem(&copy) : TRUE;
}

// ---- colours --------------------------------------------------------------------------------

static void SetCellColors(CReportList* list, int nItem, int nSubItem, COLORREF color,
                          std::vector<COLORREF> CReportItemData::*member, int count, int columns)
{
    // An index out of range stands for the whole range. With 5 rows and 3 columns, item -1 and
    // column 1 colour column 1 in rows 0 to 4, while item 2 and column -1 colour the whole of row
    // 2.
    bool validItem = nItem >= 0 && nItem < count;
    bool validColumn = nSubItem >= 0 && nSubItem < columns;
    for (int i = validItem ? nItem : 0; i < (validItem ? nItem + 1 : count); ++i) {
        auto* r = reinterpret_cast<CReportItemData*>(list->CListCtrl::GetItemData(i));
        if (!r)
            continue;
        std::vector<COLORREF>& colors = r->*member;
        for (int c = validColumn ? nSubItem : 0; c < (validColumn ? nSubItem + 1 : columns); ++c) {
            // The bound is checked against the record itself, as its colour count need not equal
            // the header's column count.
            if (static_cast<size_t>(c) < colors.size())
                colors[static_cast<size_t>(c)] = color;
        }
    }
}

void CReportList::SetItemTextColor(int nItem, int nSubItem, COLORREF color, BOOL bRedraw)
{
    // -1 selects the system colour. Its present value is stored, so a later change of the system
    // colours does not reach cells that were set this way.
    if (color == COLORREF(-1))
        color = ::GetSysColor(COLOR_WINDOWTEXT);
    SetCellColors(this, nItem, nSubItem, color, &CReportItemData::textColors, CListCtrl::GetItemCount(), GetColumnCount());
    if (bRedraw)
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CReportList::SetItemBkColor(int nItem, int nSubItem, COLORREF color, BOOL bRedraw)
{
    // As with the text colour, -1 is turned into a fixed colour value before it is stored.
    if (color == COLORREF(-1))
        color = ::GetSysColor(COLOR_WINDOW);
    SetCellColors(this, nItem, nSubItem, color, &CReportItemData::bkColors, CListCtrl::GetItemCount(), GetColumnCount());
    if (bRedraw)
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// Returns -1 when the row has no record or the column no entry. OnCustomDraw takes that as a sign
// to use the system colour.
COLORREF CReportList::GetItemTextColor(int nItem, int nSubItem) const
{
    CReportItemData* r = Record(nItem);
    if (!r || nSubItem < 0 || static_cast<size_t>(nSubItem) >= r->textColors.size())
        return COLORREF(-1);
    return r->textColors[static_cast<size_t>(nSubItem)];
}

COLORREF CReportList::GetItemBkColor(int nItem, int nSubItem) const
{
    CReportItemData* r = Record(nItem);
    if (!r || nSubItem < 0 || static_cast<size_t>(nSubItem) >= r->bkColors.size())
        return COLORREF(-1);
    return r->bkColors[static_cast<size_t>(nSubItem)];
}

void CReportList::OnCustomDraw(NMHDR* pNMHDR, LRESULT* pResult)
{
    auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(pNMHDR);
    *pResult = CDRF_DODEFAULT;
    // The control asks stage by stage, and each answer requests the next finer one: list, then
    // row, then cell. If either of the first two answers were left at the default, the cell stage
    // with its colours would not be reached.
    switch (cd->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        *pResult = CDRF_NOTIFYITEMDRAW;
        break;
    case CDDS_ITEMPREPAINT:
        *pResult = CDRF_NOTIFYSUBITEMDRAW;
        break;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
        // At the cell stage dwItemSpec is the row index and iSubItem the column, the same pair the
        // colour getters take.
        int item = static_cast<int>(cd->nmcd.dwItemSpec);
        COLORREF text = GetItemTextColor(item, cd->iSubItem);
        COLORREF back = GetItemBkColor(item, cd->iSubItem);
        cd->clrText = text == COLORREF(-1) ? ::GetSysColor(COLOR_WINDOWTEXT) : text;
        cd->clrTextBk = back == COLORREF(-1) ? ::GetSysColor(COLOR_WINDOW) : back;
        *pResult = CDRF_DODEFAULT;
        break;
    }
    default:
        break;
    }
}

// ---- sorting -----------------------------------------------------------------------------------

void CReportList::OnColumnClick(NMHDR* pNMHDR, LRESULT* pResult)
{
    auto* nm = reinterpret_cast<NMLISTVIEW*>(pNMHDR);
    // Another column starts ascending, the same column flips. After an ascending sort by column 2,
    // a click on column 2 sorts descending and a click on column 0 ascending.
    BOOL ascending = nm->iSubItem != m_nSortCol || !m_bSortAscending;
    SortItems(nm->iSubItem, ascending);
    *pResult = 0;
}

int CReportList::CompareRows(int a, int b, int nColumn) const
{
    // Compares by the cell texts alone and hands ParseDate along as the means to recognise dates,
    // just as SortBlock does.
    return CompareReportTexts(GetItemText(a, nColumn).str(), GetItemText(b, nColumn).str(), ParseDate);
}

void CReportList::SortBlock(int first, int last, int nColumn, BOOL bAscending)
{
    // Blocks of one row or none need no work. SortItems passes last = first - 1 for an empty list
    // and for two separators in a row.
    if (last - first < 1)
        return;
    int n = last - first + 1;
    // The texts are read once up front, so that the many comparisons do not query the control each
    // time.
    std::vector<std::string> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        keys[static_cast<size_t>(i)] = GetItemText(first + i, nColumn).str();
    // Holds row offsets, not rows. After sorting, order[k] is the old offset of the row that
    // belongs at first + k: the texts c, a, b give 1, 2, 0 in ascending order.
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        order[static_cast<size_t>(i)] = i;

    auto cmp = [&](int x, int y) {
        int c = CompareReportTexts(keys[static_cast<size_t>(x)], keys[static_cast<size_t>(y)], ParseDate);
        return bAscending ? c : -c;
    };
    // Quicksort with the middle row as pivot. The comparison mixes rules, so
    // it need not be transitive: the scans are bounded by the partition.
    struct Sorter {
        std::vector<int>& v;
        decltype(cmp)& compare;
        void Run(int low, int high)
        {
            int l = low, r = high;
            // The pivot is copied as an offset into keys, not as a position in v, so the swaps
            // below do not change what the scans compare with.
            int pivot = v[static_cast<size_t>((low + high) / 2)];
            while (l <= r) {
                while (l < high && compare(v[static_cast<size_t>(l)], pivot) < 0)
                    ++l;
                while (r > low && compare(v[static_cast<size_t>(r)], pivot) > 0)
                    --r;
                if (l <= r) {
                    if (l != r)
                        std::swap(v[static_cast<size_t>(l)], v[static_cast<size_t>(r)]);
                    ++l;
                    --r;
                }
            }
            // The loop ends with r below l, leaving low..r and l..high as the two parts still to
            // be sorted.
            if (low < r)
                Run(low, r);
            if (l < high)
                Run(l, high);
        }
    } sorter{order, cmp};
    sorter.Run(0, n - 1);

    int columns = GetColumnCount();
    // The whole block is saved before the first write, because each row written may still be the
    // source for another one.
    std::vector<RowSnapshot> rows(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        RowSnapshot& s = rows[static_cast<size_t>(i)];
        int row = first + i;
        // Rows are not moved in the control; their contents are exchanged in place. The record
        // pointer is copied with them, which makes colours and caller data follow the row without
        // creating or freeing a record.
        s.record = static_cast<LPARAM>(CListCtrl::GetItemData(row));
        s.state = CListCtrl::GetItemState(row, kAllStates);
        for (int c = 0; c < columns; ++c) {
            LVITEMA item{};
            item.mask = LVIF_IMAGE;
            item.iItem = row;
            item.iSubItem = c;
            CListCtrl::GetItem(&item);
            s.images.push_back(item.iImage);
            s.texts.push_back(CListCtrl::GetItemText(row, c));
        }
    }
    for (int k = 0; k < n; ++k) {
        const RowSnapshot& s = rows[static_cast<size_t>(order[static_cast<size_t>(k)])];
        int row = first + k;
        // Selection, focus and check marks follow the contents to the new position instead of
        // staying with the index.
        CListCtrl::SetItemState(row, s.state, kAllStates);
        CListCtrl::SetItemData(row, static_cast<DWORD_PTR>(s.record));
        for (int c = 0; c < columns; ++c) {
            LVITEMA item{};
            item.mask = LVIF_IMAGE | LVIF_TEXT;
            item.iItem = row;
            item.iSubItem = c;
            item.iImage = s.images[static_cast<size_t>(c)];
            item.pszText = const_cast<LPSTR>(s.texts[static_cast<size_t>(c)].GetString());
            // The qualified call keeps the class's own SetItem out of it, which would clear the
            // sort state that SortItems has just recorded.
            CListCtrl::SetItem(&item);
        }
    }
}

void CReportList::SortItems(int nColumn, BOOL bAscending)
{
    // Comes before the checks, so an open edit is committed even when the sort is then refused.
    EndEdit(TRUE);
    if (nColumn < 0 || nColumn >= GetColumnCount())
        return;
    if (GetStyle() & LVS_NOCOLUMNHEADER)
        return;
    CHeaderCtrl* header = GetHeaderCtrl();
    // The header's button style doubles as the sortable flag that SetSortable switches; without
    // it, program calls are refused as well as clicks.
    if (!header || !(header->GetStyle() & HDS_BUTTONS))
        return;
    // Remembered so that the next click on the same header can reverse the direction.
    m_nSortCol = nColumn;
    m_bSortAscending = bAscending;
    int count = CListCtrl::GetItemCount();
    if (!m_pszSeparator) {
        SortBlock(0, count - 1, nColumn, bAscending);
    } else {
        int start = 0;
        // Rows whose text in this column equals the separator stay in place, and the blocks
        // between them are sorted on their own. With "-" as separator, b, a, -, d, c becomes a, b,
        // -, c, d through blocks 0..1 and 3..4. The extra pass at i == count closes the last block
        // and is tested first, so no row past the end is read.
        for (int i = 0; i <= count; ++i) {
            if (i == count || GetItemText(i, nColumn) == m_pszSeparator) {
                SortBlock(start, i - 1, nColumn, bAscending);
                start = i + 1;
            }
        }
    }
    // Sent after the rows are in their new order, so the parent can read the sorted list from its
    // handler.
    if (CWnd* parent = GetParent())
        parent->SendMessage(WM_REPORT_SORTED, static_cast<WPARAM>(nColumn), bAscending);
}

void CReportList::SetSortable(BOOL bSet)
{
    CHeaderCtrl* header = GetHeaderCtrl();
    if (!header)
        return;
    if (bSet) {
        header->ModifyStyle(0, HDS_BUTTONS);
    } else {
        // Without buttons the header no longer sorts, so the remembered column and direction are
        // cleared too.
        header->ModifyStyle(HDS_BUTTONS, 0);
        ClearSortState();
    }
}

void CReportList::SetSortSeparator(LPCSTR text)
{
    // The list keeps its own copy, which the destructor frees. A null text leaves no separator,
    // and SortItems then treats the list as one block.
    delete[] m_pszSeparator;
    m_pszSeparator = nullptr;
    if (text) {
        size_t n = std::strlen(text);
        m_pszSeparator = new char[n + 1];
        std::memcpy(m_pszSeparator, text, n + 1);
    }
}

// ---- moves -----------------------------------------------------------------------------------

int CReportList::MoveTo(int nItem, int nNewPosition)
{
    int count = CListCtrl::GetItemCount();
    if (nItem < 0 || nItem >= count)
        return -1;
    // Positions beyond the ends are pulled in: in a list of 5 rows, -3 means 0 and 9 means 4.
    if (nNewPosition < 0)
        nNewPosition = 0;
    if (nNewPosition > count - 1)
        nNewPosition = count - 1;
    if (nNewPosition == nItem)
        return nItem;
    // The edit is committed before the snapshot so that the new text moves with the row.
    EndEdit(TRUE);
    int columns = GetColumnCount();
    RowSnapshot s;
    s.record = static_cast<LPARAM>(CListCtrl::GetItemData(nItem));
    s.state = CListCtrl::GetItemState(nItem, kAllStates);
    for (int c = 0; c < columns; ++c) {
        LVITEMA item{};
        item.mask = LVIF_IMAGE;
        item.iItem = nItem;
        item.iSubItem = c;
        CListCtrl::GetItem(&item);
        s.images.push_back(item.iImage);
        s.texts.push_back(CListCtrl::GetItemText(nItem, c));
    }
    // Only the row goes, not its record: the pointer in s is now the sole reference to it and is
    // attached to the new row below.
    CListCtrl::DeleteItem(nItem);
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    // The position holds for the list without the row, which makes it the final index. Moving B to
    // 3 in A B C D E gives A C D E and then A C D B E.
    item.iItem = nNewPosition;
    item.pszText = const_cast<LPSTR>(columns ? s.texts[0].GetString() : "");
    item.iImage = columns ? s.images[0] : 0;
    item.lParam = s.record;
    // The class's own InsertItem would wrap the old record pointer in a second record, so the base
    // version is called.
    int at = CListCtrl::InsertItem(&item);
    if (at < 0) {
        // The old row is already gone and nothing else refers to the record, so it is freed here.
        delete reinterpret_cast<CReportItemData*>(s.record);
        return -1;
    }
    CListCtrl::SetItemState(at, s.state, kAllStates);
    // Column 0 was filled by the insertion itself; the other columns have to be set one by one.
    for (int c = 1; c < columns; ++c) {
        LVITEMA sub{};
        sub.mask = LVIF_IMAGE | LVIF_TEXT;
        sub.iItem = at;
        sub.iSubItem = c;
        sub.iImage = s.images[static_cast<size_t>(c)];
        sub.pszText = const_cast<LPSTR>(s.texts[static_cast<size_t>(c)].GetString());
        CListCtrl::SetItem(&sub);
    }
    return at;
}

BOOL CReportList::SwapItems(int nItem1, int nItem2)
{
    int count = CListCtrl::GetItemCount();
    if (nItem1 < 0 || nItem1 >= count || nItem2 < 0 || nItem2 >= count)
        return FALSE;
    if (nItem1 == nItem2)
        return TRUE;
    EndEdit(TRUE);
    int columns = GetColumnCount();
    RowSnapshot s[2];
    int rows[2] = {nItem1, nItem2};
    // Both rows are read completely before either is written, or the second would receive its own
    // contents back.
    for (int k = 0; k < 2; ++k) {
        s[k].record = static_cast<LPARAM>(CListCtrl::GetItemData(rows[k]));
        s[k].state = CListCtrl::GetItemState(rows[k], kAllStates);
        for (int c = 0; c < columns; ++c) {
            LVITEMA item{};
            item.mask = LVIF_IMAGE;
            item.iItem = rows[k];
            item.iSubItem = c;
            CListCtrl::GetItem(&item);
            s[k].images.push_back(item.iImage);
            s[k].texts.push_back(CListCtrl::GetItemText(rows[k], c));
        }
    }
    for (int k = 0; k < 2; ++k) {
        // 1 - k picks the other row's snapshot: row 0 of the pair gets s[1] and row 1 gets s[0].
        // The records change places with the texts, so both remain owned by exactly one row.
        const RowSnapshot& from = s[1 - k];
        CListCtrl::SetItemState(rows[k], from.state, kAllStates);
        CListCtrl::SetItemData(rows[k], static_cast<DWORD_PTR>(from.record));
        for (int c = 0; c < columns; ++c) {
            LVITEMA item{};
            item.mask = LVIF_IMAGE | LVIF_TEXT;
            item.iItem = rows[k];
            item.iSubItem = c;
            item.iImage = from.images[static_cast<size_t>(c)];
            item.pszText = const_cast<LPSTR>(from.texts[static_cast<size_t>(c)].GetString());
            CListCtrl::SetItem(&item);
        }
    }
    return TRUE;
}

// ---- typed texts and columns -----------------------------------------------------------------

BOOL CReportList::SetItemText(int nItem, int nSubItem, char ch)
{
    char text[2] = {ch, '\0'};
    // The cast selects the string overload, which ends an open edit and clears the sort state; the
    // other typed overloads go the same way.
    return SetItemText(nItem, nSubItem, static_cast<LPCSTR>(text));
}

BOOL CReportList::SetItemText(int nItem, int nSubItem, int nValue)
{
    CString s;
    s.Format("%d", nValue);
    return SetItemText(nItem, nSubItem, static_cast<LPCSTR>(s));
}

BOOL CReportList::SetItemText(int nItem, int nSubItem, UINT nValue)
{
    CString s;
    s.Format("%u", nValue);
    return SetItemText(nItem, nSubItem, static_cast<LPCSTR>(s));
}

BOOL CReportList::SetItemText(int nItem, int nSubItem, double value, int nPrecision)
{
    CString s;
    // A negative precision means as many decimals as needed: 2.500000 becomes 2.5, and 3.000000
    // loses its zeros and then the point, giving 3.
    if (nPrecision < 0) {
        s.Format("%f", value);
        std::string t = s.str();
        // Zeros are cut only behind a decimal point, so the zeros of a whole number are not lost.
        if (t.find('.') != std::string::npos) {
            while (!t.empty() && t.back() == '0')
                t.pop_back();
            if (!t.empty() && t.back() == '.')
                t.pop_back();
        }
        s = t.c_str();
    } else {
        CString format;
        // Builds the format first: precision 2 yields "%.2f".
        format.Format("%%.%df", nPrecision);
        s.Format(format, value);
    }
    return SetItemText(nItem, nSubItem, static_cast<LPCSTR>(s));
}

BOOL CReportList::SetItemText(int nItem, int nSubItem, const SYSTEMTIME& date)
{
    char buffer[128] = "";
    FILETIME ft;
    // The conversion serves as a check of the date; its result is not used. An invalid date leaves
    // the buffer empty and so clears the cell.
    if (::SystemTimeToFileTime(&date, &ft)) {
        int n = ::GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &date, nullptr, buffer, sizeof(buffer));
        if (n <= 0)
            buffer[0] = '\0';
        else if (date.wHour || date.wMinute || date.wSecond) {
            // The time is appended only when it is not midnight, so a pure date shows without
            // 00:00:00.
            size_t used = std::strlen(buffer);
            // Needs room for the space and at least the terminating null.
            if (used + 2 < sizeof(buffer)) {
                buffer[used] = ' ';
                ::GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &date, nullptr, buffer + used + 1,
                                 static_cast<int>(sizeof(buffer) - used - 1));
            }
        }
    }
    return SetItemText(nItem, nSubItem, static_cast<LPCSTR>(buffer));
}

int CReportList::InsertItemEx(int nItem, LPCSTR text, ...)
{
    int index = InsertItem(nItem, text);
    if (index < 0)
        return -1;
    va_list args;
    va_start(args, text);
    int columns = GetColumnCount();
    for (int c = 1; c < columns; ++c) {
        // The further arguments are the texts for columns 1 and up. Reading stops at the column
        // count or at a null pointer, so the caller must pass a string for every remaining column
        // or end the list with a null of pointer type. Cells after the null stay empty.
        LPCSTR next = va_arg(args, LPCSTR);
        if (!next)
            break;
        // InsertItem has already closed the edit and cleared the sort state, so the base call is
        // enough.
        CListCtrl::SetItemText(index, c, next);
    }
    va_end(args);
    return index;
}

BOOL CReportList::SetColumns(LPCSTR description)
{
    // Rows go before columns, which leaves no records to adjust while the columns are removed. The
    // list is emptied even when description is null.
    DeleteAllItems(REPORT_FILTER_ALL);
    DeleteAllColumns();
    if (!description)
        return FALSE;
    BOOL inserted = FALSE;
    CString all(description);
    int pos = 0;
    int column = 0;
    for (;;) {
        // Entries are separated by semicolons, their fields by commas: name, width, alignment.
        // "Name,120;Size,80,2" makes a left-aligned column of 120 and a right-aligned one of 80.
        CString entry = all.Tokenize(";", pos);
        if (pos < 0)
            break;
        int fieldPos = 0;
        CString name = entry.Tokenize(",", fieldPos);
        // A negative position means the entry is used up, so the remaining fields stay empty and
        // take their defaults: width 100 and left alignment.
        CString width = fieldPos >= 0 ? entry.Tokenize(",", fieldPos) : CString();
        CString align = fieldPos >= 0 ? entry.Tokenize(",", fieldPos) : CString();
        int cx = width.IsEmpty() ? 100 : std::atoi(width);
        int a = align.IsEmpty() ? 0 : std::atoi(align);
        int fmt = a == 1 ? LVCFMT_CENTER : a == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT;
        // The column number advances only on success, so a refused entry leaves no gap in the
        // numbering.
        if (InsertColumn(column, name, fmt, cx) >= 0) {
            inserted = TRUE;
            ++column;
        }
    }
    return inserted;
}

void CReportList::DeleteAllColumns()
{
    EndEdit(FALSE);
    while (CListCtrl::DeleteColumn(0)) {
        int count = CListCtrl::GetItemCount();
        for (int i = 0; i < count; ++i) {
            if (CReportItemData* r = Record(i)) {
                // The last colour entry is kept, so three entries shrink to two, one and then stay
                // at one. This is the same state a record made without columns has, and
                // InsertColumn reuses that entry for the first new column.
                if (r->textColors.size() > 1) {
                    r->textColors.erase(r->textColors.begin());
                    r->bkColors.erase(r->bkColors.begin());
                }
            }
        }
    }
}

void CReportList::SetGridLines(BOOL bSet)
{
    DWORD ex = CListCtrl::GetExtendedStyle();
    SetExtendedStyle(bSet ? ex | LVS_EX_GRIDLINES : ex & ~static_cast<DWORD>(LVS_EX_GRIDLINES));
}

void CReportList::SetCheckboxes(int nMode)
{
    // Mode 0 removes the boxes, and HandleMouse interprets the others: 1 lets clicks toggle
    // freely, 2 keeps the clicked row as the single checked one, 3 undoes changes made by mouse.
    m_nChkStyle = nMode;
    DWORD ex = CListCtrl::GetExtendedStyle();
    SetExtendedStyle(nMode ? ex | LVS_EX_CHECKBOXES : ex & ~static_cast<DWORD>(LVS_EX_CHECKBOXES));
}

// ---- item states ---------------------------------------------------------------------------------

BOOL CReportList::ExamItemStates(int nItem, DWORD dwFilter) const
{
    // An empty filter matches nothing, unlike the ALL bit, which matches any existing row.
    if (dwFilter == 0 || nItem < 0 || nItem >= CListCtrl::GetItemCount())
        return FALSE;
    if (dwFilter & REPORT_FILTER_ALL)
        return TRUE;
    UINT state = CListCtrl::GetItemState(nItem, LVIS_SELECTED | LVIS_FOCUSED);
    // Each row has exactly one bit of each pair, and every bit in the filter must be present.
    // SELECTED with CHECKED needs both; SELECTED with UNSELECTED can match no row.
    DWORD states = (state & LVIS_SELECTED ? REPORT_FILTER_SELECTED : REPORT_FILTER_UNSELECTED) |
                   (GetCheck(nItem) ? REPORT_FILTER_CHECKED : REPORT_FILTER_UNCHECKED) |
                   (state & LVIS_FOCUSED ? REPORT_FILTER_FOCUSED : REPORT_FILTER_UNFOCUSED);
    return (dwFilter & states) == dwFilter;
}

int CReportList::GetFirstItem(DWORD dwFilter, int nStartAfter) const
{
    int count = CListCtrl::GetItemCount();
    // The start is exclusive, so passing the previous result continues the search: -1 begins at
    // row 0, and 4 at row 5.
    for (int i = nStartAfter < -1 ? 0 : nStartAfter + 1; i < count; ++i) {
        if (ExamItemStates(i, dwFilter))
            return i;
    }
    return -1;
}

int CReportList::GetLastItem(DWORD dwFilter, int nStartBefore) const
{
    int count = CListCtrl::GetItemCount();
    // Exclusive as well: 3 starts at row 2, and 0 starts at -1 and so finds nothing, which ends a
    // backward walk. A negative value or one beyond the count starts at the last row.
    int start = nStartBefore < 0 || nStartBefore > count ? count - 1 : nStartBefore - 1;
    for (int i = start; i >= 0; --i) {
        if (ExamItemStates(i, dwFilter))
            return i;
    }
    return -1;
}

void CReportList::InvertItems(int nType)
{
    int count = CListCtrl::GetItemCount();
    for (int i = 0; i < count; ++i) {
        // The type is compared as a whole, not bit by bit, so a combination of both flags changes
        // nothing.
        if (nType == REPORT_FILTER_SELECTED) {
            UINT selected = CListCtrl::GetItemState(i, LVIS_SELECTED);
            CListCtrl::SetItemState(i, selected ? 0 : LVIS_SELECTED, LVIS_SELECTED);
        } else if (nType == REPORT_FILTER_CHECKED) {
            SetCheck(i, !GetCheck(i));
        }
    }
}

void CReportList::OnCheckedByProgram(int nItem)
{
    if (m_nChkStyle != 2)
        return;
    int count = CListCtrl::GetItemCount();
    for (int i = nItem + 1; i < count; ++i) {
        if (GetCheck(i))
            SetCheck(i, FALSE);
    }
}

BOOL CReportList::SetItemStates(int nItem, DWORD dwNewStates)
{
    if (nItem < 0 || nItem >= CListCtrl::GetItemCount())
        return FALSE;
    // The bits are applied in a fixed order, so where both of a pair are given the second wins:
    // SELECTED with UNSELECTED leaves the row unselected. States not mentioned are kept.
    if (dwNewStates & REPORT_FILTER_SELECTED)
        CListCtrl::SetItemState(nItem, LVIS_SELECTED, LVIS_SELECTED);
    if (dwNewStates & REPORT_FILTER_UNSELECTED)
        CListCtrl::SetItemState(nItem, 0, LVIS_SELECTED);
    if (dwNewStates & REPORT_FILTER_CHECKED) {
        SetCheck(nItem, TRUE);
        OnCheckedByProgram(nItem);
    }
    if (dwNewStates & REPORT_FILTER_UNCHECKED)
        SetCheck(nItem, FALSE);
    if (dwNewStates & REPORT_FILTER_FOCUSED)
        CListCtrl::SetItemState(nItem, LVIS_FOCUSED, LVIS_FOCUSED);
    if (dwNewStates & REPORT_FILTER_UNFOCUSED)
        CListCtrl::SetItemState(nItem, 0, LVIS_FOCUSED);
    return TRUE;
}

int CReportList::SetAllItemStates(DWORD dwOldStates, DWORD dwNewStates)
{
    int changed = 0;
    int count = CListCtrl::GetItemCount();
    for (int i = 0; i < count; ++i) {
        // Counts the rows that matched, even if the new states were already set. Each row is
        // tested when its turn comes, after the changes to the rows before it.
        if (ExamItemStates(i, dwOldStates)) {
            SetItemStates(i, dwNewStates);
            ++changed;
        }
    }
    return changed;
}

// ---- headers ---------------------------------------------------------------------------------------

CString CReportList::GetHeaderText(int nColumn) const
{
    CHeaderCtrl* header = GetHeaderCtrl();
    if (!header || nColumn < 0 || nColumn >= header->GetItemCount())
        return CString();
    char buffer[256] = "";
    HDITEMA item{};
    item.mask = HDI_TEXT;
    item.pszText = buffer;
    // A heading longer than the buffer comes back shortened.
    item.cchTextMax = sizeof(buffer) - 1;
    header->GetItem(nColumn, &item);
    return CString(buffer);
}

BOOL CReportList::SetHeaderText(int nColumn, LPCSTR text)
{
    CHeaderCtrl* header = GetHeaderCtrl();
    if (!header || nColumn < 0 || nColumn >= header->GetItemCount())
        return FALSE;
    HDITEMA item{};
    item.mask = HDI_TEXT;
    item.pszText = const_cast<LPSTR>(text ? text : "");
    return header->SetItem(nColumn, &item);
}

BOOL CReportList::SetHeaderImage(int nColumn, int nImage, BOOL bLeftSide)
{
    CHeaderCtrl* header = GetHeaderCtrl();
    if (!header || nColumn < 0 || nColumn >= header->GetItemCount())
        return FALSE;
    // The header takes over the list's small image list, so nImage is an index into that one.
    header->SetImageList(reinterpret_cast<HIMAGELIST>(SendMessage(LVM_GETIMAGELIST, LVSIL_SMALL)));
    HDITEMA item{};
    item.mask = HDI_FORMAT;
    // The present format is read first because HDI_FORMAT writes all of it back; otherwise the
    // column's alignment and text flags would be lost.
    header->GetItem(nColumn, &item);
    item.mask = HDI_IMAGE | HDI_FORMAT;
    item.iImage = nImage;
    item.fmt |= HDF_IMAGE;
    if (bLeftSide)
        item.fmt &= ~HDF_BITMAP_ON_RIGHT;
    else
        item.fmt |= HDF_BITMAP_ON_RIGHT;
    return header->SetItem(nColumn, &item);
}

int CReportList::GetHeaderImage(int nColumn) const
{
    CHeaderCtrl* header = GetHeaderCtrl();
    if (!header)
        return -1;
    HDITEMA item{};
    item.mask = HDI_IMAGE | HDI_FORMAT;
    // Without HDF_IMAGE the column shows no picture, so its image index is not reported.
    if (!header->GetItem(nColumn, &item) || !(item.fmt & HDF_IMAGE))
        return -1;
    return item.iImage;
}

BOOL CReportList::SetImageList(UINT nBitmapID, COLORREF crMask)
{
    // The bitmap is a strip cut into images 16 pixels wide, with crMask as the transparent colour.
    // The image list is a member because the control keeps just its handle; OnDestroy releases it.
    if (!m_imgList.Create(nBitmapID, 16, 4, crMask))
        return FALSE;
    CListCtrl::SetImageList(&m_imgList, LVSIL_SMALL);
    return TRUE;
}

BOOL CReportList::SetHeaderImageList(UINT nBitmapID, COLORREF crMask)
{
    CHeaderCtrl* header = GetHeaderCtrl();
    if (!header || !m_headerImgList.Create(nBitmapID, 16, 4, crMask))
        return FALSE;
    header->SetImageList(m_headerImgList);
    return TRUE;
}

void CReportList::FillParent()
{
    CWnd* parent = GetParent();
    if (!parent)
        return;
    CRect rc;
    parent->GetClientRect(&rc);
    // The parent's client rectangle is already in the coordinates a child is placed by. This is a
    // single adjustment; later size changes of the parent need another call.
    MoveWindow(&rc);
}

// ---- in-place editing ------------------------------------------------------------------------------

void CReportList::SetEditable(BOOL bSet)
{
    // Committed while editing is still allowed, so switching it off does not lose typed text.
    if (!bSet)
        EndEdit(TRUE);
    m_bEditable = bSet;
}

BOOL CReportList::StartEdit(int nItem, int nSubItem)
{
    if (!m_bEditable || nItem < 0 || nItem >= CListCtrl::GetItemCount() || nSubItem < 0 ||
        nSubItem >= GetColumnCount())
        return FALSE;
    EndEdit(TRUE);
    // Item -1 addresses all rows, so the edited row ends up as the only selected one.
    CListCtrl::SetItemState(-1, 0, LVIS_SELECTED);
    CListCtrl::SetItemState(nItem, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);

    LVCOLUMNA col{};
    col.mask = LVCF_FMT;
    GetColumn(nSubItem, &col);
    int justify = col.fmt & LVCFMT_JUSTIFYMASK;
    int align = justify == LVCFMT_CENTER ? ES_CENTER : justify == LVCFMT_RIGHT ? ES_RIGHT : ES_LEFT;
    // An edit control takes its alignment when it is created, so a column aligned differently
    // needs a new window. Otherwise the hidden one from the last edit is used again.
    if (!m_pWndEdit->m_hWnd || align != m_nEditAlign) {
        if (m_pWndEdit->m_hWnd)
            m_pWndEdit->DestroyWindow();
        CRect none(0, 0, 0, 0);
        if (!m_pWndEdit->CWnd::CreateEx(0, "EDIT", nullptr, 0x40800180 | static_cast<DWORD>(align), none, this, 0))
            return FALSE;
        m_nEditAlign = align;
    }
    // Set on each start, so the box follows a font change of the list.
    m_pWndEdit->SendMessage(WM_SETFONT, SendMessage(WM_GETFONT), FALSE);
    CRect rc;
    GetSubItemRect(nItem, nSubItem, LVIR_LABEL, rc);
    // In columns after the first, the text area is moved past an icon by its 16 pixels, for
    // instance from 100 to 116, so that the box does not cover it.
    if (nSubItem != 0) {
        LVITEMA item{};
        item.mask = LVIF_IMAGE;
        item.iItem = nItem;
        item.iSubItem = nSubItem;
        if (CListCtrl::GetItem(&item) && item.iImage >= 0 && SendMessage(LVM_GETIMAGELIST, LVSIL_SMALL))
            rc.left += 16;
    }
    m_pWndEdit->MoveWindow(&rc);
    m_pWndEdit->SetWindowText(GetItemText(nItem, nSubItem));
    m_pWndEdit->SetSel(0, -1);
    m_pWndEdit->ShowWindow(SW_SHOW);
    m_pWndEdit->SetFocus();
    // From here on the edit counts as open. The indexes are set last, so a failure above leaves
    // the list in the not editing state.
    m_nEditItem = nItem;
    m_nEditSubItem = nSubItem;
    return TRUE;
}

BOOL CReportList::EndEdit(BOOL bCommit)
{
    // A negative row means no edit is open, which lets other methods call this at any time without
    // checking.
    if (m_nEditItem < 0)
        return FALSE;
    int item = m_nEditItem, column = m_nEditSubItem;
    // Reset before anything else happens. Hiding the box or notifying the parent can lead back
    // into this class, and a nested call then returns at once instead of committing twice.
    m_nEditItem = m_nEditSubItem = -1;
    BOOL changed = FALSE;
    // The cell is checked again because rows or columns may have gone since the edit began.
    if (bCommit && m_pWndEdit->m_hWnd && item < CListCtrl::GetItemCount() && column < GetColumnCount()) {
        CString text;
        m_pWndEdit->GetWindowText(text);
        // Unchanged text is not written, so the sort state survives and the parent gets no
        // message.
        if (text != GetItemText(item, column)) {
            CListCtrl::SetItemText(item, column, text);
            ClearSortState();
            changed = TRUE;
        }
    }
    if (m_pWndEdit->m_hWnd)
        m_pWndEdit->ShowWindow(SW_HIDE);
    // The parent hears of the change only after the text is stored and the box hidden, so its
    // handler may change rows or start another edit.
    if (changed) {
        if (CWnd* parent = GetParent())
            parent->SendMessage(WM_REPORT_CELL_CHANGED, static_cast<WPARAM>(item), column);
    }
    return TRUE;
}

BOOL CReportList::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg->message == WM_KEYDOWN) {
        // During an edit the focus is in the box, so its keys arrive with its window handle, not
        // with the list's.
        bool ours = pMsg->hwnd == m_hWnd || (m_pWndEdit->m_hWnd && pMsg->hwnd == m_pWndEdit->m_hWnd);
        if (ours && IsEditing()) {
            // Saved first because EndEdit resets both members to -1.
            int item = m_nEditItem, column = m_nEditSubItem;
            switch (pMsg->wParam) {
            case VK_TAB: {
                EndEdit(TRUE);
                int columns = GetColumnCount();
                // Tab stays in the row and wraps round: with three columns, column 2 is followed
                // by 0. StartEdit checks the indexes again, which matters if the parent's handler
                // has just removed rows.
                StartEdit(item, columns ? (column + 1) % columns : 0);
                return TRUE;
            }
            case VK_RETURN:
                EndEdit(TRUE);
                return TRUE;
            case VK_ESCAPE:
                EndEdit(FALSE);
                return TRUE;
            case VK_UP:
                EndEdit(TRUE);
                // In the top row the edit is merely closed.
                if (item > 0) {
                    StartEdit(item - 1, column);
                    EnsureVisible(item - 1, FALSE);
                }
                return TRUE;
            case VK_DOWN:
                EndEdit(TRUE);
                // The count is read after the commit, as the parent may have changed the list in
                // response to it.
                if (item + 1 < CListCtrl::GetItemCount()) {
                    StartEdit(item + 1, column);
                    EnsureVisible(item + 1, FALSE);
                }
                return TRUE;
            default:
                break;
            }
        } else if (pMsg->hwnd == m_hWnd && pMsg->wParam == VK_SPACE) {
            return TRUE;  // the space bar never toggles a check box
        }
    }
    return CListCtrl::PreTranslateMessage(pMsg);
}

// ---- mouse -------------------------------------------------------------------------------------------

void CReportList::HandleMouse(UINT message, UINT, CPoint point)
{
    // Everything known about the row is gathered before Default runs, because the control's own
    // handling changes check mark, selection and focus.
    LVHITTESTINFO hit{};
    hit.pt = point;
    SubItemHitTest(&hit);
    int item = hit.iItem, column = hit.iSubItem;
    bool valid = item >= 0 && item < CListCtrl::GetItemCount();
    BOOL oldCheck = valid ? GetCheck(item) : FALSE;
    bool wasEditing = IsEditing();
    bool wasSelectedAndFocused =
        message == WM_LBUTTONDOWN && valid &&
        CListCtrl::GetItemState(item, LVIS_SELECTED | LVIS_FOCUSED) == (LVIS_SELECTED | LVIS_FOCUSED);
    EndEdit(TRUE);
    // Lets the control process the click, after the edit is closed and before the results are
    // compared.
    Default();
    bool checkChanged = false;
    // The row is tested again because the handlers called by EndEdit or Default may have deleted
    // some.
    if (valid && item < CListCtrl::GetItemCount() && (CListCtrl::GetExtendedStyle() & LVS_EX_CHECKBOXES)) {
        BOOL newCheck = GetCheck(item);
        if (newCheck != oldCheck) {
            checkChanged = true;
            if (m_nChkStyle == 3) {
                // Mode 3 shows check marks but takes the user's change back, without telling the
                // parent.
                SetCheck(item, oldCheck);
            } else if (m_nChkStyle == 1 || m_nChkStyle == 2) {
                if (m_nChkStyle == 2) {
                    int count = CListCtrl::GetItemCount();
                    for (int i = 0; i < count; ++i) {
                        if (i != item && GetCheck(i))
                            SetCheck(i, FALSE);
                    }
                    // Clicking the one checked row would clear it, so it is checked again: in mode
                    // 2 a click on a box leaves just that row checked.
                    SetCheck(item, TRUE);
                }
                // The selection follows the box that was clicked, and the parent then gets the row
                // together with the mouse message that caused the change.
                CListCtrl::SetItemState(-1, 0, LVIS_SELECTED);
                CListCtrl::SetItemState(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
                if (CWnd* parent = GetParent())
                    parent->SendMessage(WM_REPORT_CHECK_CHANGED, static_cast<WPARAM>(item), message);
            }
        }
    }
    // Editing takes a second click: the first selects the row, the next one on the same row opens
    // the cell. A click that toggled a box or closed another edit does not count.
    if (message == WM_LBUTTONDOWN && !checkChanged && wasSelectedAndFocused && !wasEditing && m_bEditable)
        StartEdit(item, column);
}

// The handlers differ only in the message number, which HandleMouse needs for its edit rule and
// for the parent's notification.
void CReportList::OnLButtonDown(UINT nFlags, CPoint point) { HandleMouse(WM_LBUTTONDOWN, nFlags, point); }
void CReportList::OnLButtonDblClk(UINT nFlags, CPoint point) { HandleMouse(WM_LBUTTONDBLCLK, nFlags, point); }
void CReportList::OnMButtonDown(UINT nFlags, CPoint point) { HandleMouse(WM_MBUTTONDOWN, nFlags, point); }
void CReportList::OnMButtonDblClk(UINT nFlags, CPoint point) { HandleMouse(WM_MBUTTONDBLCLK, nFlags, point); }
void CReportList::OnRButtonDown(UINT nFlags, CPoint point) { HandleMouse(WM_RBUTTONDOWN, nFlags, point); }
void CReportList::OnRButtonDblClk(UINT nFlags, CPoint point) { HandleMouse(WM_RBUTTONDBLCLK, nFlags, point); }

void CReportList::OnDestroy()
{
    // The list is going away, so typed text is dropped and the parent is not notified.
    EndEdit(FALSE);
    // Must precede DeleteAllItems, which discards the pointers. The destructor then finds no rows
    // left to free.
    FreeAllRecords();
    CListCtrl::DeleteAllItems();
    if (m_pWndEdit->m_hWnd)
        m_pWndEdit->DestroyWindow();
    m_imgList.DeleteImageList();
    m_headerImgList.DeleteImageList();
    CListCtrl::OnDestroy();
}

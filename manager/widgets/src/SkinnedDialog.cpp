/*
 * Re-fonts a dialog from its own template resource, resizes it and its controls to suit, and
 * paints its background white. During initialisation the dialog hands its window, template id and
 * current face name to the font changer, which parses the template, builds a font, measures it and
 * converts the template's dialog units to pixels. Applying and restoring both re-read the template
 * and pair its items with live child windows. The font changer keeps the old and new font handles
 * between those two calls, so a restore has to follow an apply to have any effect.
 */
#include "widgets/SkinnedDialog.h"

#include "widgets/DialogTemplate.h"

#include <cstring>

namespace {

// The template's bytes, held while the object lives.
class TemplateResource {
public:
    // A failure at any step leaves m_pData null, which Parse reports as false, so callers need no
    // separate check for a missing resource.
    TemplateResource(HMODULE hModule, UINT nID)
    {
        HRSRC info = ::FindResourceA(hModule, MAKEINTRESOURCEA(nID), MAKEINTRESOURCEA(5) /* RT_DIALOG */);
        if (!info)
            return;
        m_hGlobal = ::LoadResource(hModule, info);
        if (!m_hGlobal)
            return;
        m_pData = ::LockResource(m_hGlobal);
        m_size = ::SizeofResource(hModule, info);
    }
    ~TemplateResource()
    {
        if (m_hGlobal)
            ::FreeResource(m_hGlobal);
    }
    // A copy would hold the same m_hGlobal and free it a second time.
    TemplateResource(const TemplateResource&) = delete;
    TemplateResource& operator=(const TemplateResource&) = delete;

    bool Parse(DialogTemplateInfo& info) const { return m_pData && ParseDialogTemplate(m_pData, m_size, info); }

private:
    HGLOBAL m_hGlobal = nullptr;
    const void* m_pData = nullptr;
    size_t m_size = 0;
};

// Calls fn(window, item) for each template item whose control is found by
// walking the dialog's children in order; stops at the first item without one.
template <class Fn>
void WalkItems(HWND hDialog, const DialogTemplateInfo& info, Fn fn)
{
    HWND previous = nullptr;
    for (size_t i = 0; i < info.items.size(); ++i) {
        const DialogTemplateItem& item = info.items[i];
        // Each search resumes after the last match, so items sharing an id pair with successive
        // controls rather than all with the first.
        HWND h = i == 0 ? ::GetWindow(hDialog, GW_CHILD) : ::GetWindow(previous, GW_HWNDNEXT);
        while (h) {
            DWORD id = static_cast<DWORD>(::GetDlgCtrlID(h));
            // Ids in a non-extended template are 16 bits wide. A label with id -1 comes back as
            // 0xFFFFFFFF, and the mask makes it 0xFFFF so that it can match.
            if (!info.extended)
                id &= 0xFFFF;
            if (id == item.id)
                break;
            h = ::GetWindow(h, GW_HWNDNEXT);
        }
        if (!h)
            return;
        fn(h, item);
        previous = h;
    }
}

}  // namespace

void CDialogFontChanger::Apply(HMODULE hModule, HWND hDialog, UINT nTemplateID, double dpi, const char* faceName)
{
    // Undo an earlier Apply first: the assignments below overwrite both font handles, which would
    // lose the original font and leak the created one.
    if (m_hDialog)
        Restore();
    m_hModule = hModule;
    m_nTemplateID = nTemplateID;

    TemplateResource resource(hModule, nTemplateID);
    DialogTemplateInfo info;
    if (!resource.Parse(info))
        return;  // not ours to change: the dialog keeps its font and layout
    // Set only once the template has parsed, because a non-null m_hDialog is what tells Restore
    // there is something to undo.
    m_hDialog = hDialog;

    LOGFONTA lf{};
    lf.lfHeight = DialogFontHeight(info.pointSize, dpi);
    lf.lfWeight = static_cast<LONG>(info.weight);
    lf.lfItalic = info.italic ? 1 : 0;
    lf.lfCharSet = DEFAULT_CHARSET;
    // Copying at most LF_FACESIZE - 1 characters into the zeroed structure keeps the last byte as
    // terminator, even for an overlong name.
    if (faceName)
        std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
    m_hNewFont = ::CreateFontIndirectA(&lf);

    m_hOldFont = reinterpret_cast<HFONT>(::SendMessageA(hDialog, WM_GETFONT, 0, 0));
    ::SendMessageA(hDialog, WM_SETFONT, reinterpret_cast<WPARAM>(m_hNewFont), TRUE);

    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(hDialog, &ps);
    // Text metrics describe the font selected into the DC, so the new font goes in before
    // measuring and the previous one returns before the DC is released.
    HGDIOBJ previousFont = ::SelectObject(dc, m_hNewFont);
    TEXTMETRICA tm{};
    ::GetTextMetricsA(dc, &tm);
    SIZE extent{};
    // 26 lowercase plus 26 uppercase letters give the 52 passed below, which leaves out the
    // terminator; change both together.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    ::GetTextExtentPoint32A(dc, letters, 52, &extent);
    ::SelectObject(dc, previousFont);
    ::EndPaint(hDialog, &ps);
    int baseX = DialogBaseUnitX(extent.cx);
    int baseY = tm.tmHeight;

    // The wanted client size is moved to screen coordinates, then widened by the frame, caption
    // and any menu, since MoveWindow takes the outer rectangle.
    RECT rc;
    ::GetClientRect(hDialog, &rc);
    rc.right = rc.left + DialogUnitsToPixelsX(info.cx, baseX);
    rc.bottom = rc.top + DialogUnitsToPixelsY(info.cy, baseY);
    ::ClientToScreen(hDialog, reinterpret_cast<POINT*>(&rc));
    ::ClientToScreen(hDialog, reinterpret_cast<POINT*>(&rc) + 1);
    ::AdjustWindowRectEx(&rc, info.style, info.hasMenu, info.exStyle);
    ::MoveWindow(hDialog, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);

    HFONT font = m_hNewFont;
    WalkItems(hDialog, info, [&](HWND h, const DialogTemplateItem& item) {
        ::MoveWindow(h, DialogUnitsToPixelsX(item.x, baseX), DialogUnitsToPixelsY(item.y, baseY),
                     DialogUnitsToPixelsX(item.cx, baseX), DialogUnitsToPixelsY(item.cy, baseY), TRUE);
        ::SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    });
}

void CDialogFontChanger::Restore()
{
    if (!m_hDialog)
        return;
    ::SendMessageA(m_hDialog, WM_SETFONT, reinterpret_cast<WPARAM>(m_hOldFont), TRUE);
    // No list of changed controls is kept, so the template is walked again to find them. Only
    // fonts are put back; positions and sizes stay as Apply set them.
    TemplateResource resource(m_hModule, m_nTemplateID);
    DialogTemplateInfo info;
    if (resource.Parse(info)) {
        HFONT old = m_hOldFont;
        WalkItems(m_hDialog, info, [&](HWND h, const DialogTemplateItem&) {
            ::SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(old), TRUE);
        });
    }
    // Deleted after the WM_SETFONT messages, because a window goes on using the handle it was
    // given without owning it.
    if (m_hNewFont)
        ::DeleteObject(m_hNewFont);
    m_hDialog = nullptr;
    m_hNewFont = nullptr;
    m_hOldFont = nullptr;
}

// ---- the skinned dialog ---------------------------------------------------------

BEGIN_MESSAGE_MAP(CSkinnedDialog, CDialog)
    ON_WM_PAINT()
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CSkinnedDialog::CSkinnedDialog() = default;

CSkinnedDialog::CSkinnedDialog(LPCSTR lpszTemplateName, CWnd* pParent) : CDialog(lpszTemplateName, pParent) {}

CSkinnedDialog::CSkinnedDialog(UINT nIDTemplate, CWnd* pParent) : CDialog(nIDTemplate, pParent), m_nTemplateID(nIDTemplate)
{
}

CSkinnedDialog::~CSkinnedDialog()
{
    m_WhiteBrush.DeleteObject();
    // The font changer's destructor then puts the old font back.
}

void CSkinnedDialog::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
}

BOOL CSkinnedDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    LOGFONTA lf{};
    // Without a font, lf stays zeroed and Apply receives an empty face name, not a null pointer.
    if (CFont* font = GetFont())
        font->GetLogFont(&lf);
    m_FontChanger.Apply(AfxGetResourceHandle(), m_hWnd, m_nTemplateID, 96.0, lf.lfFaceName);
    // Initialisation runs again if the same object is shown twice, and a brush must be detached
    // from its old handle before it can be created anew.
    m_WhiteBrush.DeleteObject();
    m_WhiteBrush.CreateSolidBrush(RGB(255, 255, 255));
    return TRUE;
}

void CSkinnedDialog::OnPaint()
{
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    dc.FillRect(&rc, m_WhiteBrush);
}

HBRUSH CSkinnedDialog::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    // Static text fills its own character cells with the DC's background colour, so that has to
    // match the white brush.
    if (nCtlColor == CTLCOLOR_STATIC)
        pDC->SetBkColor(RGB(255, 255, 255));
    // Replaces the brush chosen by the base class. The member keeps ownership, so the handle stays
    // valid after this returns.
    return m_WhiteBrush;
}

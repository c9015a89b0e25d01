/*
 * Gives the pages their shared helpers for texts, messages, fonts, buttons and frames, and the
 * scope guard CHoldReconnect. Captions and messages are looked up in g_DefineIni, with a built-in
 * text as the default. The control helpers do nothing when the dialog has no control with the
 * given id.
 */
#include "pages/PageCommon.h"

#include "core/DefineIni.h"
#include "pages/PageHost.h"

CString PageText(const char* key)
{
    return g_DefineIni.GetText(key, key);
}

int ShowPageMessage(CWnd* owner, pages::Message m, int number)
{
    const pages::MessageText& t = pages::TextOf(m);
    CString text = g_DefineIni.GetText(t.key1, t.default1);
    // Here the number stands between the two halves: 26 gives "The network key should be 26
    // characters". Other messages ignore it and put the second half, if there is one, on a new
    // line.
    if (m == pages::MSG_KEY_LENGTH) {
        CString n;
        n.Format(" %d ", number);
        text += n + g_DefineIni.GetText(t.key2, t.default2);
    } else if (t.key2) {
        text += "\n" + g_DefineIni.GetText(t.key2, t.default2);
    }
    return PageMessageBox(owner ? owner->m_hWnd : nullptr, text,
                          MB_OK | (t.exclamation ? MB_ICONEXCLAMATION : MB_ICONINFORMATION));
}

void CreatePageFont(CFont& font)
{
    font.DeleteObject();
    font.CreateFont(15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
}

void SetupPageButton(CImageButton& button, UINT normal, UINT pressed, UINT disabled, const char* caption,
                     COLORREF second)
{
    button.SetBitmaps(normal, pressed, disabled);
    button.SetText(PageText(caption));
    button.SetTextFont("Arial", 15);
    button.SetTextColors(RGB(0, 0, 0), second);
    if (button.m_hWnd)
        button.Invalidate();
}

void DrawPageFrame(CDC& dc, CWnd* dlg, int staticId)
{
    CWnd* frame = dlg->GetDlgItem(staticId);
    if (!frame)
        return;
    CRect rc;
    frame->GetWindowRect(&rc);
    dlg->ScreenToClient(&rc);
    CPen pen(PS_SOLID, 1, RGB(157, 157, 161));
    HGDIOBJ oldPen = dc.SelectObject(&pen);
    HGDIOBJ oldBrush = dc.SelectStockObject(WHITE_BRUSH);
    dc.RoundRect(&rc, CPoint(17, 17));
    // The pen has to leave the DC before its destructor runs, as a GDI object must not be deleted
    // while selected.
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
}

CString ControlText(CWnd* dlg, int id)
{
    CString s;
    if (CWnd* w = dlg->GetDlgItem(id))
        w->GetWindowText(s);
    return s;
}

void ShowControl(CWnd* dlg, int id, bool show)
{
    if (CWnd* w = dlg->GetDlgItem(id))
        w->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

void EnableControl(CWnd* dlg, int id, bool enable)
{
    if (CWnd* w = dlg->GetDlgItem(id))
        w->EnableWindow(enable);
}

CHoldReconnect::CHoldReconnect() : m_hEvent(PageHost().AdapterPresentEvent()), m_bWasSet(false)
{
    if (m_hEvent) {
        // A wait of zero reads the state without blocking. The destructor sets the event only if
        // it was set here, so an inner hold does not release an outer one.
        m_bWasSet = ::WaitForSingleObject(m_hEvent, 0) == WAIT_OBJECT_0;
        ::ResetEvent(m_hEvent);
    }
}

CHoldReconnect::~CHoldReconnect()
{
    if (m_hEvent && m_bWasSet)
        ::SetEvent(m_hEvent);
}

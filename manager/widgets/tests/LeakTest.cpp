// GDI objects: each widget painted ten thousand times, and whole galleries
// made and destroyed, leave the process's object count as it was.
#include "GuiSupport.h"

#include "GalleryDlg.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

class GalleryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gallery.Create(IDD_GALLERY));
        gallery.SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        gallery.ShowWindow(SW_SHOW);
        gui::Pump();
    }
    void TearDown() override { gallery.DestroyWindow(); }

    CGalleryDlg gallery;
};

// Each widget painted ten thousand times, in all its states, keeps the
// process's GDI object count.
struct PaintSubject {
    const char* name;
    int id;              // the widget's control in the gallery
    UINT ownerDrawType;  // 0: painted by WM_PAINT
};

void PrintTo(const PaintSubject& s, std::ostream* os)
{
    *os << s.name;
}

class PaintLeakTest : public GalleryTest, public ::testing::WithParamInterface<PaintSubject> {};

TEST_P(PaintLeakTest, TenThousandPaintsLeakNoGdiObject)
{
    const PaintSubject& s = GetParam();
    CWnd* widget = CWnd::FromHandlePermanent(::GetDlgItem(gallery.m_hWnd, s.id));
    ASSERT_NE(widget, nullptr);
    // Hidden, the paints do all their drawing work but nothing goes to the
    // screen, so ten thousand of them stay quick.
    gallery.ShowWindow(SW_HIDE);
    const UINT states[] = {0, ODS_SELECTED, ODS_DISABLED, ODS_FOCUS};
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, 400, 200);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    auto paint = [&](int i) {
        if (!s.ownerDrawType) {
            ::InvalidateRect(widget->m_hWnd, nullptr, TRUE);
            widget->SendMessage(WM_PAINT);
            return;
        }
        DRAWITEMSTRUCT dis{};
        dis.CtlType = s.ownerDrawType;
        dis.CtlID = static_cast<UINT>(widget->GetDlgCtrlID());
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = states[i % 4];
        dis.hwndItem = widget->m_hWnd;
        dis.hDC = memory;
        widget->GetClientRect(&dis.rcItem);
        gallery.SendMessage(WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    };
    for (int i = 0; i < 8; ++i)
        paint(i);  // what the platform caches on first use
    long before = gui::GdiObjectCount();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 10000; ++i)
        paint(i);
    // One object lost per paint would show as thousands; the platform's own
    // lazily made objects (device-context and image-list caches) account
    // for a handful at most.
    EXPECT_LT(gui::GdiObjectCount() - before, 16);
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
}

#define ZV_SUBJECT(name, id, type) PaintSubject{name, id, type}
INSTANTIATE_TEST_SUITE_P(Widgets, PaintLeakTest,
    ::testing::Values(ZV_SUBJECT("ImageButton", IDC_IMG_NORMAL, ODT_BUTTON),
                      ZV_SUBJECT("TextLabel", IDC_LABEL_SOLID, 0),
                      ZV_SUBJECT("GradientLabel", IDC_LABEL_GRADIENT, 0),
                      ZV_SUBJECT("GradientStatic", IDC_GRAD_HORZ, ODT_STATIC),
                      ZV_SUBJECT("WrappingStatic", IDC_GRAD_WRAP, ODT_STATIC),
                      ZV_SUBJECT("HoverButton", IDC_HOVER, ODT_BUTTON),
                      ZV_SUBJECT("StyledIcon", IDC_STYLED_SIGNAL, ODT_BUTTON),
                      ZV_SUBJECT("StyledBitmap", IDC_STYLED_LOCK, ODT_BUTTON),
                      ZV_SUBJECT("StyledCaption", IDC_STYLED_FOCUS, ODT_BUTTON),
                      ZV_SUBJECT("BoxPicture", IDC_BOX_PICTURE, ODT_BUTTON),
                      ZV_SUBJECT("BoxPlain", IDC_BOX_PLAIN, ODT_BUTTON)),
    [](const ::testing::TestParamInfo<PaintSubject>& info) { return std::string(info.param.name); });

TEST(WidgetLifetime, WidgetsReleaseWhatTheyCreate)
{
    auto round = [] {
        CGalleryDlg gallery;
        ASSERT_TRUE(gallery.Create(IDD_GALLERY));
        gui::Pump();
        gallery.DestroyWindow();
        gui::Pump();
    };
    // The first windows of a process make the platform's own objects
    // (display, fonts, common controls); count from there on.
    round();
    round();
    long before = gui::GdiObjectCount();
    for (int i = 0; i < 20; ++i)
        round();
    // An object lost per gallery would show as twenty or more; the
    // platform's own lazily made objects (caches it fills when a window is
    // first painted or activated, at times that depend on the machine's
    // load) have been seen at six, and stay a handful.
    EXPECT_LT(gui::GdiObjectCount() - before, 16);
}

}  // namespace

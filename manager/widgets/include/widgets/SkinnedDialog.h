// The base of the skinned windows: white control colours and a font change
// that keeps the template's geometry at its 96-dpi size on any display.
#pragma once

#include <zvafx/afx.h>

// Replaces a dialog's font and lays the dialog and its children out again
// from the template's dialog units measured in the new font.
class CDialogFontChanger {
public:
    CDialogFontChanger() = default;
    ~CDialogFontChanger() { Restore(); }
    CDialogFontChanger(const CDialogFontChanger&) = delete;
    CDialogFontChanger& operator=(const CDialogFontChanger&) = delete;

    // A template that cannot be found or read whole leaves the dialog as it is.
    void Apply(HMODULE hModule, HWND hDialog, UINT nTemplateID, double dpi, const char* faceName);
    void Restore();

    HWND GetDialog() const { return m_hDialog; }
    HFONT GetNewFont() const { return m_hNewFont; }

private:
    UINT m_nTemplateID = 0;
    HMODULE m_hModule = nullptr;
    HWND m_hDialog = nullptr;
    HFONT m_hNewFont = nullptr;
    HFONT m_hOldFont = nullptr;
};

class CSkinnedDialog : public CDialog {
public:
    CSkinnedDialog();
    explicit CSkinnedDialog(LPCSTR lpszTemplateName, CWnd* pParent = nullptr);
    CSkinnedDialog(UINT nIDTemplate, CWnd* pParent);
    ~CSkinnedDialog() override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnPaint();
    HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);

    UINT m_nTemplateID = 0;
    CDialogFontChanger m_FontChanger;
    CBrush m_WhiteBrush;

    DECLARE_MESSAGE_MAP()
};

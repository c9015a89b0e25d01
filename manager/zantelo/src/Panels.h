// The slide-out panel, the support panel with the help text, the About
// dialog and the zero-configuration question.
#pragma once

#include "core/DefineIni.h"
#include "widgets/GradientStatic.h"
#include "widgets/HoverButton.h"
#include "widgets/ImageButton.h"
#include "widgets/TextLabel.h"

#include <zvafx/afx.h>
#include <zvafx/file.h>

#include <richedit.h>

// A modeless panel that slides out of its parent's edge and back in.
class CSlidePanel : public CDialog {
public:
    CSlidePanel(UINT nIDTemplate, CWnd* pParent);

    CSlidePanel& SetDelay(int ms)
    {
        m_nDelay = ms;
        return *this;
    }
    CSlidePanel& SetDirection(int direction)
    {
        m_nDirection = direction;
        return *this;
    }
    BOOL SlideOut();
    BOOL SlideIn();
    BOOL Reposition();

    int m_nDirection = 1;
    CRect m_rcParent;
    CRect m_rcPanel;
    CWnd* m_pParent = nullptr;
    int m_nDelay = 12;

protected:
    void OnOK() override;
    void OnCancel() override;
    int TopOffset() const;
};

class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(CWnd* pParent = nullptr);
    ~CAboutDlg() override;

    CString m_strMac;
    CString m_strUnused;
    CString m_strDriverVersion;
    CTextLabel m_lblUtilityVersion, m_lblMac, m_lblDriverVersion;
    CTextLabel m_lblUtilityVersionValue, m_lblMacValue, m_lblDriverVersionValue;
    CBrush m_brBackground;
    CImageButton m_btnOK;
    CDefineIni m_DefineIni;  // the dialog's own text store
    UINT m_nLogoId = 0;      // the logo bitmap chosen by the model

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnPaint();
    HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    DECLARE_MESSAGE_MAP()

private:
    CBitmap m_bmLogo;  // loaded once, not per paint
};

class CSupportPanel : public CSlidePanel {
public:
    explicit CSupportPanel(CWnd* pParent);
    ~CSupportPanel() override;

    BOOL CreatePanel();
    BOOL LoadHelpFile(const char* fileName);
    // Ends a running About dialog as with its OK button.
    void EndAbout();
    // Asks the owner to destroy and delete the panel.
    void Dispose();

    CString m_strMac;
    CString m_strDriverVersion;
    CWnd m_RichEdit;
    CString m_strHelpFile;
    CFile m_File;
    EDITSTREAM m_EditStream{};
    CAboutDlg m_AboutDlg;
    BOOL m_bAboutOpen = 0;
    CHoverButtonEx m_btnClose;
    CGradientStatic m_stcTitle;
    CImageButton m_btnAbout;

    // Set when the panel is to go while its About dialog still runs: the
    // panel deletes itself once that dialog has returned.
    BOOL m_bDeleteAfterAbout = FALSE;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void PostNcDestroy() override {}
    int OnCreate(LPCREATESTRUCT lpcs);
    void OnCloseButton();
    void OnAbout();
    void OnPaint();
    DECLARE_MESSAGE_MAP()

private:
    static DWORD CALLBACK StreamInCallback(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* read);
    CBitmap m_bmBackground;
};

class CWzcQuestionDlg : public CDialog {
public:
    explicit CWzcQuestionDlg(CWnd* pParent = nullptr);
    ~CWzcQuestionDlg() override;

    CBrush m_brBackground;
    CBrush m_brUnused;
    CImageButton m_btnOK;
    CImageButton m_btnCancel;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    DECLARE_MESSAGE_MAP()
};

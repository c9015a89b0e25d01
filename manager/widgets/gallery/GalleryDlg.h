// The widget gallery: one skinned dialog that shows every widget of the kit
// in each of its states (the demo's screenshot, and the tests' subject).
#pragma once

#include "gallery.h"

#include <widgets/GradientStatic.h>
#include <widgets/HoverButton.h>
#include <widgets/ImageButton.h>
#include <widgets/KeyEdit.h>
#include <widgets/ReportList.h>
#include <widgets/SkinnedDialog.h>
#include <widgets/StyledButton.h>
#include <widgets/TextLabel.h>

#include <string>

class CGalleryDlg : public CSkinnedDialog {
public:
    explicit CGalleryDlg(CWnd* pParent = nullptr) : CSkinnedDialog(IDD_GALLERY, pParent) {}

    // One line per widget: "name left top right bottom" in screen coordinates.
    std::string Layout() const;

    CImageButton m_imgNormal, m_imgDisabled, m_imgPressed, m_imgHover;
    CTextLabel m_labelSolid, m_labelGradient, m_labelCenter;
    CGradientStatic m_gradSolid, m_gradHorz, m_gradVert, m_gradWrap;
    CReportList m_report;
    CKeyEdit m_keyHex, m_keyFree;
    CHoverButtonEx m_hover, m_hoverDisabled;
    CStyledButton m_styledSignal, m_styledLock, m_styledFocus, m_styledMenu, m_styledPlain;
    CBoxButton m_boxPicture, m_boxPlain;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnPaint();

    DECLARE_MESSAGE_MAP()
};

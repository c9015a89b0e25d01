// CProfilesPage: the stored-profiles page of the main window: the list of
// profiles, the details of the selected one, and New, Modify, Delete and
// Activate.
#pragma once

#include "core/ProfileSetting.h"
#include "core/ProfileStore.h"
#include "pages/ProfileSettingDlg.h"

#include <widgets/ImageButton.h>
#include <widgets/SkinnedDialog.h>
#include <zvafx/afx.h>

class CProfilesPage : public CSkinnedDialog {
public:
    explicit CProfilesPage(CWnd* pParent = nullptr);
    ~CProfilesPage() override;

    CFont m_font;
    CProfileStore m_ProfileStore;
    CString m_strIniFile = ".\\Set.dll";
    PROFILE_SETTING m_Profile;
    CBrush m_brBackground;
    CProfileSettingDlg* m_pSettingDlg = nullptr;
    CStatic m_stcTypeLabel, m_stcNameLabel, m_stcSecurityLabel, m_stcDetails, m_stcTitle;
    CStatic m_stcSecurity, m_stcType, m_stcName;
    CListCtrl m_List;
    CStatic m_stcDetailsFrame, m_stcListFrame;
    CImageButton m_btnNew, m_btnModify, m_btnDelete, m_btnActivate;
    int m_bStartEnabled = 0;

    void RefreshProfileList();
    void ShowDetails();
    void New();
    void Modify();
    void Delete();
    void Activate();

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override {}
    void OnPaint();
    void OnNew() { New(); }
    void OnModify() { Modify(); }
    void OnDelete() { Delete(); }
    void OnActivate() { Activate(); }
    void OnListDblClk(NMHDR*, LRESULT* pResult);
    void OnListClick(NMHDR*, LRESULT* pResult);
    // The marked row when it is selected, else -1.
    int SelectedRow() const;

    DECLARE_MESSAGE_MAP()
};

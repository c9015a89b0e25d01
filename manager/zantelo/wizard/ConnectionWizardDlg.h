// The connection wizard (dialog 187), run modally by the application in
// wizard mode, by the main window's Wizard command and by the networks
// page's WPS button. One dialog re-laid out page by page: a first connection
// by hand (name or list, key, done) or by WPS (push button or PIN).
//
// What its callers rely on: the survey preset (m_ScanList, m_nScanCount),
// m_bStartWPS and m_nPrevPage, the result m_Profile and m_bProfileReady (1
// only when m_Profile holds a network the user chose or WPS delivered in
// this run), DoModal, and its window for WM_CLOSE.
//
// The decisions (pages, checks, list mapping, both WPS roads) live in
// WizardLogic; this class reads the controls, lays the pages out and talks
// to the adapter wrapper, the profile store and the registry.
#pragma once

#include "core/ProfileSetting.h"
#include "core/ProfileStore.h"
#include "core/SystemInfo.h"
#include "core/WirelessNICAdapter.h"
#include "widgets/ImageButton.h"
#include "widgets/KeyEdit.h"
#include "widgets/ReportList.h"
#include "widgets/SkinnedDialog.h"
#include "widgets/StyledButton.h"

#include <zvafx/afx.h>

#include <string>

class CConnectionWizardDlg : public CSkinnedDialog {
public:
    explicit CConnectionWizardDlg(CWnd* pParent = nullptr);
    ~CConnectionWizardDlg() override;

    // Hand-over key (HKCU "Software\Norvane\KVX"): 1 when read whole and
    // usable and the profile filled from it.
    int ReadHandOverKey();
    int DeleteHandOverKey();
    void InitNetworkList();
    void FillNetworkList();
    void ShowPage();
    // Gives the push button a copy of what lies behind it (pDC: the
    // dialog's painted face), for a look other than the transparent one.
    void CopyButtonBackground(CDC* pDC);
    void OnWPSTick();
    void OnWPSStatusUpdate();
    // Called on the adapter wrapper's WPS status thread: hands the text to
    // the wizard's window; never touches the wizard object.
    static void WizardWPSCallback(int nFlag, CString strStatus);

    CProfileStore m_ProfileStore;
    int m_bHandOver = 0;
    COSVersion m_OSVersion;
    int m_bFound = 0;
    int m_nScanCount = 0;
    SCAN_ENTRY m_VisibleList[255]{};
    SCAN_ENTRY m_ScanList[255]{};
    PROFILE_SETTING m_Profile{};
    CImageList m_ImageList;
    HICON m_hIcon[4]{};
    CBrush m_brBk;
    CFont m_fontBody, m_fontHeading, m_fontPIN;
    int m_nPage = 0;
    COLORREF m_clrBk = 0;
    int m_bStartWPS = 0;
    HBITMAP m_hBmpOK = nullptr;
    HBITMAP m_hBmpFail = nullptr;
    int m_bAnimOpen = 0;
    CString m_strWPSStatus;
    int m_bFirstRun = 0;
    CString m_strPIN;
    int m_iCountTime = 0;
    int m_nPrevPage = 0;
    int m_bIgnoreComplete = 0;
    int m_bProfileReady = 0;

    CButton m_btnNext, m_btnExit, m_btnBack;
    CImageButton m_btnScan;
    CButton m_rbFirst, m_rbSecond, m_rbOpen, m_rbShared, m_chkShowText;
    CKeyEdit m_edtName, m_edtSpare1, m_edtSpare2;
    CComboBox m_cbKeyIndex;
    CReportList m_List;
    CStatic m_stcHeading, m_stcText, m_stcBody, m_stcScanHint, m_stcCount, m_stcPicture;
    CWnd m_Anim;
    CBoxButton m_btnPush;
    CBoxButton m_btnUnbound;  // never bound to a control

    int m_bWPSDone = 0;
    CString m_strCount;
    int m_iWPSCount = 0;
    char m_szModelName[128] = {};

    // Seams for tests: the notification road's timer period, the pause of
    // an adapter restart, the device restart itself and the message boxes.
    UINT m_nTimerPeriod = 1000;
    DWORD m_dwRestartPause = 1000;
    int (*m_pfnEnableNetDevice)(const char*, int, const char*) = EnableNetDevice;
    int(WINAPI* m_pfnMessageBox)(HWND, LPCSTR, LPCSTR, UINT) = ::MessageBoxA;
    // Receives every trace line as well (tests).
    void (*m_pfnTrace)(const char*) = nullptr;
    // The code the last run ended with (IDOK, IDCANCEL), 0 while it runs.
    int m_nEndResult = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnBack();
    void OnScan();
    void OnShowText();
    void OnPushButton();
    void OnPaint();
    HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    LRESULT OnWPSNotify(WPARAM wParam, LPARAM lParam);
    LRESULT OnWPSStatusText(WPARAM wParam, LPARAM lParam);
    void OnTimer(UINT_PTR nIDEvent);
    void OnDestroy();
    DECLARE_MESSAGE_MAP()

private:
    void InitButtons();
    void FitClientToBackground();
    void End(int result);
    std::string Model() const { return m_szModelName; }
    bool GenericData() const;
    void Show(int id, bool show);
    void Place(int id, int x, int y, int w, int h);
    void Caption(int id, const char* text);
    void Enable(int id, bool enable);
    void HideAll();
    void LayOutManual();
    void LayOutWps();
    void StartRun(bool pushButton);
    void EndRun();
    void PlayAnimation(int avi);
    void StopAnimation();
    void ShowResultPicture(HBITMAP bitmap, bool enabled);
    void SetReconnectHold(bool hold);
    void RestartAdapter(const std::string& service);
    // Applies (for its models) and stores m_Profile; false when the store is
    // full and the network new to it (nothing applied, the user told).
    bool StoreResult();
    void WpsSuccessTexts();
    void NotificationSuccess();
    void PollingSuccess();
    void Message(const CString& text, UINT icon, const char* caption = nullptr);
    bool NextFromName();
    bool NextFromList();
    bool NextFromWep();
    bool NextFromPassphrase();
    void ApplyEntry(const SCAN_ENTRY& e, bool fromList);
    void ZeroConfig(int use);
    void Trace(const char* text);

    int m_bRunActive = 0;  // a WPS session of this wizard is running
    int m_bTimerOn = 0;
    int m_bStatusThread = 0;
    int m_bWpsYes = 0;
};

// The wizard whose window is open (from OnInitDialog until its window is
// destroyed), and that window.
extern CConnectionWizardDlg* g_pWizardDlg;
extern HWND g_hWizardWnd;

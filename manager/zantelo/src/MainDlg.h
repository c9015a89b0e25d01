// The connection manager's main window: the status strip, the two pages
// behind their tabs, the support panel, the tray icon, the adapter watch and
// status timers and the auto-reconnect thread.
#pragma once

#include "ConnectionWizardDlg.h"
#include "pages/NetworksPage.h"
#include "pages/PageHost.h"
#include "pages/ProfileSettingDlg.h"
#include "pages/ProfilesPage.h"
#include "SystemTray.h"
#include "core/SystemInfo.h"
#include "core/WZCProfileExporter.h"
#include "core/WirelessNICAdapter.h"
#include "widgets/GradientStatic.h"
#include "widgets/HoverButton.h"
#include "widgets/ImageButton.h"
#include "widgets/SkinnedDialog.h"
#include "widgets/StyledButton.h"
#include "widgets/TextLabel.h"

#include <functional>

class CSupportPanel;

class CMainDlg : public CSkinnedDialog, public CPageHost {
public:
    explicit CMainDlg(CWnd* pParent = nullptr);
    ~CMainDlg() override;

    void ShowPage(int page);
    void SetupStatusFields();
    CString GetHardwareID();
    BOOL IsFirstRun();

    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

    // Timer work (also called by tests with the timers slowed down).
    void OnTimer(UINT_PTR nIDEvent);
    // Commands and messages.
    void OnWirelessNetwork();
    void Quit();
    void OnWizard();
    // The Wizard command's result (m_Profile), once the store has room for it.
    void ApplyAndStoreWizardProfile(int count, const char* guid);
    BOOL BeginWizardRun();
    BOOL EndWizardRun();
    void OnSupport();
    void OnTabNetworks();
    void OnTabProfiles();
    BOOL OnQueryEndSession();
    BOOL OnPowerBroadcast(WPARAM event, LPARAM data);
    void EnsureIniFile();
    void ResetIniFile();
    void RunWzcQuestion();

    static DWORD WINAPI AutoReconnectThread(LPVOID param);

    // The background's area, which is also the client area: the pages stand
    // at y 95 with height 240 inside it.
    static const int kSkinWidth = 530;
    static const int kSkinHeight = 339;

    // What the pages and their dialogs reach of this window.
    int& KeyDlgOpen() override { return m_bKeyDlgOpen; }
    int& SettingDlgOpen() override { return m_bSettingDlgOpen; }
    int& AdvSecDlgOpen() override { return m_bAdvSecDlgOpen; }
    int& WizardOpen() override { return m_bWizardOpen; }
    int& Visible() override { return m_bVisible; }
    HANDLE AdapterPresentEvent() override { return m_hAdapterPresentEvent; }
    void ShowMainWindow() override;
    INT_PTR RunWpsWizard(CConnectionWizardDlg*& running) override;
    INT_PTR RunSurveyWizard(const SCAN_ENTRY* list, int count) override;

    // Members in the order the window declares them.
    CConnectionWizardDlg m_WizardDlg;
    CWZCProfileExporter m_WZCExporter;
    CFont m_font;
    BOOL m_bUnplugged = 1;
    COSVersion m_OSVersion;
    ADAPTER_INFO m_AdapterInfo{};
    CSupportPanel* m_pSupportPanel = nullptr;
    BOOL m_bPanelOpen = 0;
    CString m_strIniFile;
    CString m_strTrayTip;
    CSystemTray m_TrayIcon;
    LINK_STATUS m_LinkStatus{};
    PROFILE_SETTING m_Profile{};
    HANDLE m_hAdapterPresentEvent = nullptr;
    HANDLE m_hQuitEvent = nullptr;
    int m_nLastAttach = 1;
    volatile LONG m_bAdapterAbsent = 0;
    UINT_PTR m_nTimer2 = 0;
    BOOL m_bArrival = 1;
    UINT_PTR m_nTimer1 = 0;
    CBrush m_brBackground;
    CString m_strScratch;
    CProfilesPage m_ProfilesPage;
    CProfileSettingDlg m_SettingDlg;
    CNetworksPage m_NetworksPage;
    int m_nPage = 1;
    BOOL m_bVisible = 0;
    BOOL m_bSettingDlgOpen = 0;
    BOOL m_bKeyDlgOpen = 0;
    BOOL m_bWizardOpen = 0;
    BOOL m_bAdvSecDlgOpen = 0;
    CToolTipCtrl* m_pToolTip = nullptr;
    CStyledButton m_btnLock;
    CStyledButton m_btnSignal;
    CTextLabel m_lblOpen;
    CTextLabel m_lblSpare;
    CStatic m_stcPicture;
    CHoverButtonEx m_btnProduct;
    CGradientStatic m_stcRate;
    CGradientStatic m_stcChannel;
    CGradientStatic m_stcIP;
    CGradientStatic m_stcState;
    CGradientStatic m_stcSSID;
    HANDLE m_hReconnectThread = nullptr;
    DWORD m_dwReconnectThreadId = 0;
    HICON m_hIcon = nullptr;
    CImageButton m_btnTabNetworks;
    CImageButton m_btnTabProfiles;
    CImageButton m_btnSupport;

    // Seams for tests: the timers' period, the wizard's modal run, the OS
    // classification and the pause of the reconnect thread between tries.
    UINT m_nTimerPeriod = 1000;
    DWORD m_dwReconnectPause = 5000;
    std::function<INT_PTR(CConnectionWizardDlg&)> m_RunWizard;
    // What the window last put in the network-name tooltip ("" when off).
    CString m_strSsidTip;
    UINT m_nSlideDelay = 12;
    // Whether the reconnect thread has ended, and how often it applied the
    // current profile.
    BOOL ReconnectThreadEnded() const;
    volatile LONG m_nReconnectApplied = 0;
    // The connection state as the reconnect thread reads it.
    volatile LONG m_nLinkConnected = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnPaint();

    LRESULT OnClose(WPARAM, LPARAM);
    LRESULT OnMove(WPARAM, LPARAM);
    LRESULT OnQueryDragIcon(WPARAM, LPARAM);
    LRESULT OnClosePrevInstance(WPARAM, LPARAM);
    LRESULT OnQueryEndSessionMsg(WPARAM, LPARAM);
    LRESULT OnPowerBroadcastMsg(WPARAM, LPARAM);
    LRESULT OnNoAction(WPARAM, LPARAM) { return 0; }
    LRESULT OnDeviceChange(WPARAM, LPARAM) { return TRUE; }
    void OnCommandNoAction() {}
    LRESULT OnTimerEntry(WPARAM, LPARAM);

    DECLARE_MESSAGE_MAP()

private:
    void FitClientToSkin();
    void AdapterWatchTick(const CString& model, const CString& wps);
    void StatusTick(const CString& model);
    // Writes a status field when its text changed.
    BOOL WriteField(CGradientStatic& field, const char* text);
    void ClearField(CGradientStatic& field);
    void StyleTab(CImageButton& tab, UINT normal, const char* caption, COLORREF first);
    void StyleSupportButton(COLORREF first);
    void ClosePanel();
    void PostCloseTo(CDialog* pDlg);
    void StopReconnectThread();
    void RemoveTray();
    void ActivateTrayProfile(UINT id);
    BOOL m_bQuitting = FALSE;
    CBitmap m_bmBackground;
};

// The application's main window object (created by the application object).
extern CMainDlg* g_pMainDlg;

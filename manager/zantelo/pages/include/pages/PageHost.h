// What the pages and their dialogs need of the main window: the dialog-open
// flags it watches (it posts WM_CLOSE to an open dialog when the adapter
// goes), the adapter-present event that holds back its auto-reconnect
// thread, its visibility, and the wizard the WPS button runs. The main
// window implements CPageHost and registers itself; until one does, a host
// that owns no window (CStandInPageHost) answers.
#pragma once

#include <zvafx/afx.h>

#include <windows.h>

class CConnectionWizardDlg;
struct SCAN_ENTRY;

class CPageHost {
public:
    virtual ~CPageHost() = default;

    virtual int& KeyDlgOpen() = 0;
    virtual int& SettingDlgOpen() = 0;
    virtual int& AdvSecDlgOpen() = 0;
    virtual int& WizardOpen() = 0;
    virtual int& Visible() = 0;
    // Manual-reset; a page resets it while it applies a profile.
    virtual HANDLE AdapterPresentEvent() = 0;
    // Shows the main window (after a WPS run when it was hidden).
    virtual void ShowMainWindow() = 0;
    // Runs a connection wizard modally, starting on its WPS pages, with
    // running pointing at it while it runs; returns its result, -1 when
    // there is none.
    virtual INT_PTR RunWpsWizard(CConnectionWizardDlg*& running) = 0;
    // Runs a connection wizard modally with a survey preset (count entries).
    virtual INT_PTR RunSurveyWizard(const SCAN_ENTRY* list, int count) = 0;
};

// The host of a page that no main window holds (tests, or before the main
// window registers): plain flags and an optional event.
class CStandInPageHost : public CPageHost {
public:
    int& KeyDlgOpen() override { return m_bKeyDlgOpen; }
    int& SettingDlgOpen() override { return m_bSettingDlgOpen; }
    int& AdvSecDlgOpen() override { return m_bAdvSecDlgOpen; }
    int& WizardOpen() override { return m_bWizardOpen; }
    int& Visible() override { return m_bVisible; }
    HANDLE AdapterPresentEvent() override { return m_hAdapterPresentEvent; }
    void ShowMainWindow() override {}
    INT_PTR RunWpsWizard(CConnectionWizardDlg*&) override { return -1; }
    INT_PTR RunSurveyWizard(const SCAN_ENTRY*, int) override { return -1; }

    int m_bKeyDlgOpen = 0;
    int m_bSettingDlgOpen = 0;
    int m_bAdvSecDlgOpen = 0;
    int m_bWizardOpen = 0;
    int m_bVisible = 1;
    HANDLE m_hAdapterPresentEvent = nullptr;
};

// The registered host, or the stand-in.
CPageHost& PageHost();
void SetPageHost(CPageHost* host);

// The pages' message boxes (title by the model, texts through the text
// store). Tests replace the box to read what would be shown and answer it.
typedef int (*PAGE_MESSAGE_BOX)(HWND owner, const char* text, const char* title, UINT type);
void SetPageMessageBox(PAGE_MESSAGE_BOX box);
int PageMessageBox(HWND owner, const char* text, UINT type);
// "Casavo" for models beginning with "QHE", else "Norvane".
CString PageMessageTitle();
// A [Current Setting] value of .\Set.dll, at most size - 1 characters.
CString ReadCurrentSetting(const char* key, int size);

// The connection manager's icon in the notification area: its picture and
// tip, the left click that brings the window up and the right-click menu
// with the stored profiles.
#pragma once

#include "core/ProfileStore.h"
#include "core/SystemInfo.h"

#include <zvafx/afx.h>

#include <shellapi.h>

class CSystemTray : public CWnd {
public:
    CSystemTray();
    ~CSystemTray() override;

    static const char* RuntimeClassName() { return "CSystemTray"; }

    BOOL Create(UINT uCallbackMessage, const char* tip, HICON icon, UINT uID);
    BOOL ShowIcon(HICON icon, UINT uID);
    void SetIconAndTip(UINT nIconID, const char* tip);
    void RemoveIcon(UINT nIconID);
    void SetNotifyWindow(CWnd* pWnd);
    // Deletes the icon and destroys the hidden window (the object stays).
    void Shutdown();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    virtual LRESULT OnTrayMessage(WPARAM uID, LPARAM lEvent);

    // The right-click menu as it would be shown (the caller destroys the
    // returned menu); nullptr when the menu resource is missing.
    HMENU BuildMenu();

    // Whether the icon is in the notification area, and its tip.
    BOOL IsIconShown() const { return m_bShown; }
    const char* GetTip() const { return m_nid.szTip; }
    UINT GetIconResource() const { return m_nIconResource; }

    // The shell call (tests record it instead).
    typedef BOOL(WINAPI* NotifyFn)(DWORD, PNOTIFYICONDATAA);
    static NotifyFn s_pfnNotify;
    // The popup tracking (tests take the menu instead of showing it).
    typedef BOOL (*TrackFn)(HMENU menu, HWND owner);
    static TrackFn s_pfnTrack;

    CProfileStore m_ProfileStore;
    CMenu m_menuProfiles;
    COSVersion m_OSVersion;
    NOTIFYICONDATAA m_nid;

private:
    BOOL Notify(DWORD message);
    void FillTip(const char* tip, size_t maxChars);
    void FillIcon(HICON icon, UINT uID, UINT uCallbackMessage);
    BOOL m_bShown = FALSE;
    UINT m_nIconResource = 0;
    HICON m_hLoadedIcon = nullptr;  // owned: the last icon loaded for the tip
};

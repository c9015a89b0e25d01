/*
 * Keeps one icon in the notification area by filling the shared m_nid and handing it to the shell
 * through Notify, which tracks whether the icon is there. A hidden window receives the clicks, and
 * OnTrayMessage turns them into opening the main window or showing a menu built afresh. Create
 * comes first: ShowIcon and SetIconAndTip do nothing without that window.
 */
#include "SystemTray.h"

#include "MainDlg.h"
#include "Settings.h"
#include "ZanteloLogic.h"
#include "core/WirelessNICAdapter.h"
#include "resource_ids.h"

#include <cstring>
#include <string>

CSystemTray::NotifyFn CSystemTray::s_pfnNotify = &::Shell_NotifyIconA;
// While null, the real TrackPopupMenu is used; a function set here gets the menu and its owner
// instead.
CSystemTray::TrackFn CSystemTray::s_pfnTrack = nullptr;

namespace {

const char kTrayClass[] = "ZanteloTrayWindow";

void RegisterTrayClass()
{
    WNDCLASSA wc{};
    // Registering the same class name again would fail, so an existing registration is kept.
    if (::GetClassInfoA(AfxGetInstanceHandle(), kTrayClass, &wc))
        return;
    wc.lpfnWndProc = ::DefWindowProcA;
    wc.hInstance = AfxGetInstanceHandle();
    wc.lpszClassName = kTrayClass;
    ::RegisterClassA(&wc);
}

}  // namespace

CSystemTray::CSystemTray()
{
    std::memset(&m_nid, 0, sizeof(m_nid));
}

CSystemTray::~CSystemTray()
{
    // The shell entry goes before the icon it displays is destroyed.
    Shutdown();
    if (m_hLoadedIcon)
        ::DestroyIcon(m_hLoadedIcon);
}

// An add counts only if the shell accepted it, but a delete clears the flag even on failure, so it
// is not tried again.
BOOL CSystemTray::Notify(DWORD message)
{
    BOOL ok = s_pfnNotify(message, &m_nid);
    if (message == NIM_ADD && ok)
        m_bShown = TRUE;
    else if (message == NIM_DELETE)
        m_bShown = FALSE;
    return ok;
}

void CSystemTray::FillTip(const char* tip, size_t maxChars)
{
    // Cut to the field without splitting a double-byte character.
    std::string cut = zantelo::CutText(tip ? tip : "", maxChars, IsLeadByte);
    std::memset(m_nid.szTip, 0, sizeof(m_nid.szTip));
    // The terminator comes from the clearing above, so maxChars must stay below the field size:
    // 127 in a field of 128.
    std::memcpy(m_nid.szTip, cut.data(), cut.size());
}

void CSystemTray::FillIcon(HICON icon, UINT uID, UINT uCallbackMessage)
{
    m_nid.cbSize = sizeof(NOTIFYICONDATAA);
    m_nid.hWnd = m_hWnd;
    m_nid.uID = uID;
    m_nid.hIcon = icon;
    m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_nid.uCallbackMessage = uCallbackMessage;
}

BOOL CSystemTray::Create(UINT uCallbackMessage, const char* tip, HICON icon, UINT uID)
{
    RegisterTrayClass();
    if (!m_hWnd && !CreateEx(0, kTrayClass, "CSystemTray Dummy Window", WS_POPUP, CRect(0, 0, 0, 0), nullptr, 0))
        return FALSE;
    FillIcon(icon, uID, uCallbackMessage);
    FillTip(tip, 127);
    return Notify(NIM_ADD);
}

BOOL CSystemTray::ShowIcon(HICON icon, UINT uID)
{
    if (!m_hWnd)
        return FALSE;
    // m_nid is refilled even when the icon is already shown and FALSE is returned.
    FillIcon(icon, uID, WM_TRAY_NOTIFY);
    std::string name = zantelo::ModelDisplayName(static_cast<const char*>(ReadModelName()));
    FillTip(name.empty() ? "" : static_cast<const char*>(Text(name.c_str())), 127);
    if (m_bShown)
        return FALSE;  // already there: the shell refuses a second add
    return Notify(NIM_ADD);
}

void CSystemTray::SetIconAndTip(UINT nIconID, const char* tip)
{
    if (!m_hWnd)
        return;
    // One icon is kept for the tray and freed when the next replaces it.
    HICON icon = static_cast<HICON>(
        ::LoadImageA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nIconID), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    m_nid.hIcon = icon;
    m_nid.uFlags = NIF_ICON | NIF_TIP;
    FillTip(tip, 64);
    if (m_bShown)
        Notify(NIM_MODIFY);
    // The old icon is freed only after the shell has been given the new one.
    if (m_hLoadedIcon)
        ::DestroyIcon(m_hLoadedIcon);
    m_hLoadedIcon = icon;
    m_nIconResource = nIconID;
}

// Leaves the hidden window alive, so ShowIcon can add the icon again. The id passed in is ignored;
// m_nid identifies the icon.
void CSystemTray::RemoveIcon(UINT)
{
    m_nid.uFlags = 0;
    if (m_bShown)
        Notify(NIM_DELETE);
}

void CSystemTray::SetNotifyWindow(CWnd* pWnd)
{
    m_nid.hWnd = pWnd ? pWnd->m_hWnd : nullptr;
    m_nid.uFlags = 0;
    if (m_bShown)
        Notify(NIM_MODIFY);
}

void CSystemTray::Shutdown()
{
    m_nid.uFlags = 0;
    // The shell identifies the icon by window and id, so it is removed while the window still
    // exists.
    if (m_bShown)
        Notify(NIM_DELETE);
    if (m_hWnd)
        DestroyWindow();
}

LRESULT CSystemTray::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The callback number is 0 until the first FillIcon; without this test, message 0 would be
    // taken for a click.
    if (m_nid.uCallbackMessage && message == m_nid.uCallbackMessage)
        return OnTrayMessage(wParam, lParam);
    return CWnd::WindowProc(message, wParam, lParam);
}

// Returns a popup the caller must destroy, or null when the menu resource cannot be used.
HMENU CSystemTray::BuildMenu()
{
    m_ProfileStore.SetIniFileName(ZANTELO_INI_FILE);
    CStringArray names;
    int count = m_ProfileStore.LoadProfileNames(names);
    int current = m_ProfileStore.GetCurrentProfile();

    // Usually empty, since the last call detached it; this frees a menu left by a call that
    // returned early.
    m_menuProfiles.DestroyMenu();
    m_menuProfiles.CreatePopupMenu();
    for (int i = 0; i < count; ++i) {
        std::string text = zantelo::MenuItemText(static_cast<const char*>(names.GetAt(i)), IsLeadByte);
        // With profile 3 current, i = 2 gets the check mark and the command id base + 2.
        m_menuProfiles.AppendMenu(MF_STRING | (i + 1 == current ? MF_CHECKED : 0), ID_MENU_PROFILE_BASE + i,
                                  text.c_str());
    }

    HMENU loaded = ::LoadMenuA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_TRAY_MENU));
    if (!loaded)
        return nullptr;
    HMENU popup = ::GetSubMenu(loaded, 0);
    if (!popup) {
        ::DestroyMenu(loaded);
        return nullptr;
    }
    ::DeleteMenu(popup, 0, MF_BYPOSITION);
    int wzc = 0;
    g_Adapter.QNB_WZC(1, 0, &wzc);
    const bool xpHeld = m_OSVersion.IsWinXP() && wzc == 1;
    // The submenu is inserted where the entry at position 0 was just deleted, so positions 1 to 3
    // below still meet the resource's own entries.
    UINT profileState = (count == 0 || xpHeld) ? MF_GRAYED : MF_ENABLED;
    // The submenu now belongs to the popup; the tray keeps it as a handle
    // only and rebuilds it at the next click.
    HMENU sub = m_menuProfiles.Detach();
    ::InsertMenuA(popup, 0, MF_BYPOSITION | MF_POPUP | MF_STRING | profileState, reinterpret_cast<UINT_PTR>(sub),
                  Text("My Wireless Networks"));
    ::ModifyMenuA(popup, 1, MF_BYPOSITION | MF_STRING | (xpHeld ? MF_GRAYED : MF_ENABLED), ID_MENU_WIZARD,
                  Text("Connection Wizard"));
    ::ModifyMenuA(popup, 2, MF_BYPOSITION | MF_STRING, ID_MENU_WIRELESS_NETWORK, Text("Wireless Manager"));
    ::ModifyMenuA(popup, 3, MF_BYPOSITION | MF_STRING, ID_MENU_QUIT, Text("Quit"));
    // Keep the popup alive apart from the loaded bar.
    ::RemoveMenu(loaded, 0, MF_BYPOSITION);
    ::DestroyMenu(loaded);
    // Destroying this popup also destroys the profile submenu inserted in it.
    return popup;
}

LRESULT CSystemTray::OnTrayMessage(WPARAM uID, LPARAM lEvent)
{
    if (uID != m_nid.uID)
        return 0;
    CWnd* main = AfxGetMainWnd();
    if (lEvent == WM_LBUTTONDOWN) {
        int wzc = 0;
        // On other systems the flag is not queried and stays 0, so the click opens the main
        // window.
        if (m_OSVersion.IsWinXP() || m_OSVersion.IsWinXPSP2())
            g_Adapter.QNB_WZC(1, 0, &wzc);
        // The model "QNU-401" opens the main window whatever the flag says.
        if (ReadModelName() != "QNU-401" && wzc == 1) {
            g_Adapter.ActiveWZCUI();
        } else if (main && main->m_hWnd) {
            ::SetForegroundWindow(main->m_hWnd);
            main->ShowWindow(SW_RESTORE);
            if (g_pMainDlg)
                g_pMainDlg->m_bVisible = 1;
        }
    } else if (lEvent == WM_RBUTTONUP) {
        HMENU popup = BuildMenu();
        if (!popup)
            return 0;
        HWND owner = main ? main->m_hWnd : nullptr;
        if (s_pfnTrack) {
            s_pfnTrack(popup, owner);
        } else {
            POINT pt;
            ::GetCursorPos(&pt);
            // Without a foreground owner, the menu would not close when the user clicks elsewhere.
            if (owner)
                ::SetForegroundWindow(owner);
            ::TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_LEFTBUTTON, pt.x, pt.y, 0, owner, nullptr);
        }
        ::DestroyMenu(popup);
    }
    return 1;
}

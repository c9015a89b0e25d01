// Resource and message numbers of Zantelo.exe. The numbers are fixed: other
// programs (a second instance), the skin (manager/widgets/skin) and the
// settings files rely on them. Plain #defines so that windres reads them too.
//
// Ranges for numbers no one else fixes:
//   40000-40999  the application, main window, tray and panels (this folder)
//   41000-41999  the pages and their dialogs (pages/, which names its own
//                control ids in pages/page_ids.h)
//   42000-42999  the connection wizard
#pragma once

// Dialog templates.
#define IDD_MAIN_DIALOG            102
#define IDD_NETWORKS_PAGE          131
#define IDD_PROFILES_PAGE          133
#define IDD_PROFILE_SETTING        134
#define IDD_NETWORK_KEY            135
#define IDD_SUPPORT_PANEL          173
#define IDD_ABOUT                  174
#define IDD_ADVANCED_SECURITY      181
#define IDD_WZC_QUESTION           186
#define IDD_CONNECTION_WIZARD      187

// The tray menu (its number is also the tray icon's id).
#define IDR_TRAY_MENU              172
#define TRAY_ICON_ID               172

// Icons (drawn by the skin).
#define IDI_MAIN_ICON              128
#define IDI_SUBBRAND_ICON          266
#define IDI_TRAY_NONE              155
#define IDI_TRAY_BAND0             156
#define IDI_TRAY_BAND3             157
#define IDI_TRAY_BAND2             158
#define IDI_TRAY_BAND1             159
#define IDI_SIGNAL_NONE            239
#define IDI_SIGNAL_BAND0           240
#define IDI_SIGNAL_BAND1           241
#define IDI_SIGNAL_BAND2           242
#define IDI_SIGNAL_BAND3           243

// Bitmaps (drawn by the skin).
#define IDB_PADLOCK                144
#define IDB_TAB_OTHER              142
#define IDB_TAB_CHOSEN             150
#define IDB_MAIN_BACKGROUND        175
#define IDB_SUBBRAND_BACKGROUND    261
#define IDB_SUPPORT_BUTTON         228
#define IDB_PANEL_CLOSE            178
#define IDB_PANEL_BACKGROUND       179
#define IDB_PANEL_SUBBRAND         262
#define IDB_ABOUT_LOGO             177
#define IDB_ABOUT_SUBBRAND         263

// Cursors (drawn by the skin).
#define IDC_SKIN_HAND              180
#define IDC_SKIN_HAND_ALT          313

// Main window controls (dialog 102).
#define IDC_MAIN_HIDDEN1           1001
#define IDC_MAIN_HIDDEN2           1002
#define IDC_MAIN_PICTURE           1003
#define IDC_MAIN_NOACTION          1007
#define IDC_MAIN_SUPPORT           1013
#define IDC_MAIN_PRODUCT           1015
#define IDC_MAIN_SSID              1025
#define IDC_MAIN_IP                1026
#define IDC_MAIN_CHANNEL           1027
#define IDC_MAIN_RATE              1028
#define IDC_MAIN_STATE             1029
#define IDC_MAIN_TAB_NETWORKS      1031
#define IDC_MAIN_SPARE_LABEL       1033
#define IDC_MAIN_TAB_PROFILES      1034
#define IDC_MAIN_SIGNAL            1037
#define IDC_MAIN_LOCK              1067
#define IDC_MAIN_OPEN_LABEL        1068

// Support panel (dialog 173).
#define IDC_PANEL_CLOSE            1062
#define IDC_PANEL_ABOUT            1066
#define IDC_PANEL_TITLE            1102
#define IDC_PANEL_RICHEDIT         2

// About dialog (dialog 174).
#define IDC_ABOUT_DRIVER_VALUE     1063
#define IDC_ABOUT_UTILITY_VALUE    1064
#define IDC_ABOUT_MAC_VALUE        1065
#define IDC_ABOUT_DRIVER_CAPTION   1069
#define IDC_ABOUT_UTILITY_CAPTION  1070
#define IDC_ABOUT_MAC_CAPTION      1071

// Zero-configuration question (dialog 186).
#define IDC_WZC_QUESTION_TEXT      40001

// Commands.
#define ID_MENU_WIRELESS_NETWORK   32771
#define ID_MENU_QUIT               32772
#define ID_MENU_WIZARD             32773
#define ID_MENU_PROFILE_BASE       7166
#define ID_MENU_PROFILE_LAST       7266

// Window messages.
#define WM_PANEL_CLOSED            0x405  // WM_USER + 5, from the slide panel
#define WM_TRAY_NOTIFY             0x46F  // WM_USER + 111, tray icon callbacks
#define WM_CLOSE_PREV_INSTANCE     0x499  // WM_USER + 153, from a new instance
#define WM_MAIN_NOACTION           0x49B  // WM_USER + 155
#define WM_PANEL_SLID_IN           0x4A0  // WM_USER + 160, from the slide panel
#define WM_PANEL_DISPOSE           0x4A1  // WM_USER + 161, lParam: a panel to destroy

// Version resource.
#define ZANTELO_VERSION_TEXT       "1.0.0.1"

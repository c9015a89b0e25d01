// Control ids of the connection wizard (dialog 187) and its private message.
// The numbers are fixed: the WPS agent and the widgets' tests find the
// controls by them. Plain #defines so that windres reads them too.
#pragma once

#define IDC_WIZ_BACK        1007
#define IDC_WIZ_SCAN        1067
#define IDC_WIZ_FIRST       1023
#define IDC_WIZ_SECOND      1024
#define IDC_WIZ_OPEN        1055
#define IDC_WIZ_SHARED      1056
#define IDC_WIZ_SHOWTEXT    1030
#define IDC_WIZ_NAME        1021
#define IDC_WIZ_SPARE_EDIT1 1022
#define IDC_WIZ_SPARE_EDIT2 1110
#define IDC_WIZ_KEYINDEX    1084
#define IDC_WIZ_LIST        1000
#define IDC_WIZ_HEADING     1080
#define IDC_WIZ_TEXT        1109
#define IDC_WIZ_BODY        1082
#define IDC_WIZ_SCANHINT    1086
#define IDC_WIZ_COUNT       1083
#define IDC_WIZ_PICTURE     1106
#define IDC_WIZ_SPARE_PIC   1081
#define IDC_WIZ_ANIM        1120
#define IDC_WIZ_PUSH        1013

// List icons (drawn by the skin).
#define IDI_WIZ_INFRA       136
#define IDI_WIZ_ADHOC       137
#define IDI_WIZ_LOCK        138
#define IDI_WIZ_OTHER       139

// Skin bitmaps and animations the wizard shows.
#define IDB_WIZ_BUTTON          145
#define IDB_WIZ_BUTTON_DOWN     147
#define IDB_WIZ_BUTTON_DISABLED 146
#define IDB_WIZ_PUSH_HOT        296
#define IDB_WIZ_PUSH_NORMAL     298

// The polling road's status text, handed from the WPS status thread to the
// wizard's window (lParam: a heap CString the window deletes).
#define WM_WIZARD_WPS_STATUS    0x8001  // WM_APP + 1

// Timer of the notification road.
#define WIZARD_WPS_TIMER        1

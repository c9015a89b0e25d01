// Control ids of the networks and profiles pages and their dialogs (the
// templates' and the skin's numbers are in the program's resource_ids.h).
// Controls of different templates share numbers; each id is unique within
// its template.
#pragma once

#include "resource_ids.h"

// Skin resources the pages load (drawn by the widget kit's skin)
#define IDI_LIST_ADHOC 137
#define IDI_LIST_INFRA 136
#define IDI_LIST_LOCK 138
#define IDI_LIST_OTHER 139
#define IDB_ADVANCED_BUTTON 233
#define IDB_ADVANCED_BUTTON_DOWN 232

// Networks page (131)
#define IDC_NET_LIST 1000
#define IDC_NET_REFRESH 1006
#define IDC_NET_FRAME 1011
#define IDC_NET_PROFILES 1012
#define IDC_NET_CONNECT 1035
#define IDC_NET_ACTIVATE 1036
#define IDC_NET_WIZARD 1073
#define IDC_NET_TITLE 1087
#define IDC_NET_WPS 1121

// Profiles page (133)
#define IDC_PRO_DETAILS_TITLE 1002
#define IDC_PRO_LIST 1005
#define IDC_PRO_MODIFY 1007
#define IDC_PRO_DELETE 1013
#define IDC_PRO_LIST_FRAME 1014
#define IDC_PRO_DETAILS_FRAME 1016
#define IDC_PRO_NEW 1020
#define IDC_PRO_ACTIVATE 1047
#define IDC_PRO_NAME_VALUE 1049
#define IDC_PRO_TYPE_VALUE 1050
#define IDC_PRO_SECURITY_VALUE 1051
#define IDC_PRO_TITLE 1087
#define IDC_PRO_NAME_LABEL 1089
#define IDC_PRO_TYPE_LABEL 1090
#define IDC_PRO_SECURITY_LABEL 1091

// Profile settings dialog (134)
#define IDC_SET_CHANNEL 1012
#define IDC_SET_FRAME_BASIC 1017
#define IDC_SET_FRAME_SECURITY 1018
#define IDC_SET_FRAME_KEYS 1019
#define IDC_SET_NAME 1021
#define IDC_SET_SSID 1022
#define IDC_SET_INFRA 1023
#define IDC_SET_ADHOC 1024
#define IDC_SET_SSID_LABEL 1025
#define IDC_SET_CHANNEL_LABEL 1027
#define IDC_SET_SHOW_TEXT 1030
#define IDC_SET_WEP 1042
#define IDC_SET_WPA_PSK 1043
#define IDC_SET_WPA 1044
#define IDC_SET_8021X 1045
#define IDC_SET_NONE 1046
#define IDC_SET_KEY 1052
#define IDC_SET_KEY_LENGTH 1054
#define IDC_SET_OPEN 1055
#define IDC_SET_SHARED 1056
#define IDC_SET_KEY_LABEL 1057
#define IDC_SET_KEY_LENGTH_LABEL 1058
#define IDC_SET_TKIP 1059
#define IDC_SET_AES 1060
#define IDC_SET_ADVANCED 1067
#define IDC_SET_KEY_INDEX 1085
#define IDC_SET_BASIC_TITLE 1092
#define IDC_SET_NAME_LABEL 1093
#define IDC_SET_SECURITY_TYPE 1094
#define IDC_SET_SECURITY_TITLE 1095
#define IDC_SET_AUTO 1098
#define IDC_SET_WPA2_PSK 1099
#define IDC_SET_WPA2 1100
#define IDC_SET_TYPE_LABEL 1090

// Network key dialog (135)
#define IDC_KEY_SHOW_TEXT 1030
#define IDC_KEY_EDIT 1039
#define IDC_KEY_PROMPT 1040
#define IDC_KEY_INDEX 1085

// Advanced security dialog (181)
#define IDC_ADV_CERT 1012
#define IDC_ADV_DOMAIN 1021
#define IDC_ADV_LOGIN 1022
#define IDC_ADV_CA 1072
#define IDC_ADV_CERT_LABEL 1075
#define IDC_ADV_CA_LABEL 1076
#define IDC_ADV_DOMAIN_LABEL 1077
#define IDC_ADV_LOGIN_LABEL 1078

// Devcycle: restarts the device whose driver service name begins with
// "ar5211" by disabling and enabling it. No window, no command line, exit
// code 0.
#pragma once

#include <zvafx/app.h>

class CDevcycleApp : public CWinApp {
public:
    CDevcycleApp();
    BOOL InitInstance() override;
};

extern CDevcycleApp theApp;

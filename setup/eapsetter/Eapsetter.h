// Eapsetter: makes sure the EAP protocol component is installed, from the INF
// file in the current directory. No window, no command line, exit code 0;
// it reports through trace lines only.
#pragma once

#include <zvafx/app.h>

class CEapsetterApp : public CWinApp {
public:
    CEapsetterApp();
    BOOL InitInstance() override;
};

extern CEapsetterApp theApp;

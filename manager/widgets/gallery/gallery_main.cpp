// The widget gallery program:
//   widget_gallery.exe [--layout FILE] [--exit-after MS]
// shows the gallery at the top left of the screen; with --layout it writes the
// screen rectangle of each widget to FILE once everything is painted.
#include "GalleryDlg.h"

#include <zvafx/afx.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class CGalleryApp : public CWinApp {
public:
    BOOL InitInstance() override
    {
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
        ::InitCommonControlsEx(&icc);
        std::string layout;
        int exitAfter = 0;
        int argc = 0;
        LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
        for (int i = 1; argv && i + 1 < argc; ++i) {
            char value[MAX_PATH] = "";
            ::WideCharToMultiByte(CP_ACP, 0, argv[i + 1], -1, value, sizeof(value), nullptr, nullptr);
            if (std::wcscmp(argv[i], L"--layout") == 0)
                layout = value;
            else if (std::wcscmp(argv[i], L"--exit-after") == 0)
                exitAfter = std::atoi(value);
        }
        ::LocalFree(argv);

        if (!m_dlg.Create(IDD_GALLERY))
            return FALSE;
        m_pMainWnd = &m_dlg;
        m_dlg.SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        m_dlg.ShowWindow(SW_SHOW);
        m_dlg.UpdateWindow();
        // Let every control paint before the layout tells a test to look.
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        if (!layout.empty()) {
            std::string text = m_dlg.Layout();
            std::string partial = layout + ".part";
            if (FILE* f = std::fopen(partial.c_str(), "wb")) {
                std::fwrite(text.data(), 1, text.size(), f);
                std::fclose(f);
                ::MoveFileExA(partial.c_str(), layout.c_str(), MOVEFILE_REPLACE_EXISTING);
            }
        }
        if (exitAfter > 0)
            ::SetTimer(nullptr, 0, static_cast<UINT>(exitAfter), &CGalleryApp::Quit);
        return TRUE;
    }

private:
    static void CALLBACK Quit(HWND, UINT, UINT_PTR, DWORD)
    {
        if (CWnd* main = AfxGetMainWnd())
            main->DestroyWindow();
        else
            ::PostQuitMessage(0);
    }

    CGalleryDlg m_dlg;
};

CGalleryApp theApp;

}  // namespace

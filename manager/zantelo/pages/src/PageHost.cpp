/*
 * Keeps one replaceable host and one replaceable message box for the pages; while none is set,
 * g_StandIn and MessageBoxA serve instead.
 */
#include "pages/PageHost.h"

#include <vector>

namespace {

CStandInPageHost g_StandIn;
CPageHost* g_pHost = nullptr;
PAGE_MESSAGE_BOX g_pfnBox = nullptr;

}  // namespace

CPageHost& PageHost()
{
    return g_pHost ? *g_pHost : g_StandIn;
}

void SetPageHost(CPageHost* host)
{
    g_pHost = host;
}

void SetPageMessageBox(PAGE_MESSAGE_BOX box)
{
    g_pfnBox = box;
}

CString ReadCurrentSetting(const char* key, int size)
{
    // The terminator counts within size, so size 10 yields at most 9 characters; a missing key
    // yields an empty string.
    std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 1) + 1, 0);
    ::GetPrivateProfileStringA("Current Setting", key, "", buf.data(), static_cast<DWORD>(size), ".\\Set.dll");
    return CString(buf.data());
}

CString PageMessageTitle()
{
    return ReadCurrentSetting("ModelName", 128).Left(3) == "QHE" ? CString("Casavo") : CString("Norvane");
}

int PageMessageBox(HWND owner, const char* text, UINT type)
{
    const CString title = PageMessageTitle();
    if (g_pfnBox)
        return g_pfnBox(owner, text, title, type);
    return ::MessageBoxA(owner, text, title, type);
}

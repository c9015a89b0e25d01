// Helpers of the page tests: a scripted answer to modal dialogs (steps run
// from a thread timer inside the dialog's own loop), captured message boxes,
// and reading controls.
#pragma once

#include "AdapterHelpers.h"
#include "GuiSupport.h"
#include "TestDir.h"
#include "pages/PageHost.h"

#include <zvafx/afx.h>

#include <windows.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace pt {

struct Box {
    std::string text, title;
    UINT type;
};

inline std::vector<Box>& Boxes()
{
    static std::vector<Box> boxes;
    return boxes;
}

inline int CaptureBox(HWND, const char* text, const char* title, UINT type)
{
    Boxes().push_back({text, title, type});
    return IDOK;
}

// Steps that run one per timer tick while a modal loop (or a pump) runs.
inline std::deque<std::function<void()>>& Steps()
{
    static std::deque<std::function<void()>> steps;
    return steps;
}

inline void CALLBACK StepTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    ::KillTimer(nullptr, id);
    if (Steps().empty())
        return;
    auto step = Steps().front();
    Steps().pop_front();
    // The next step's timer is set first: a step may run a nested modal
    // loop, in which the next step then runs.
    if (!Steps().empty())
        ::SetTimer(nullptr, 0, 10, StepTimer);
    step();
}

// Queues steps to run once the next modal loop is pumping.
inline void Script(std::initializer_list<std::function<void()>> steps)
{
    for (const auto& s : steps)
        Steps().push_back(s);
    ::SetTimer(nullptr, 0, 10, StepTimer);
}

inline HWND Item(HWND dlg, int id)
{
    return ::GetDlgItem(dlg, id);
}

inline std::string Text(HWND dlg, int id)
{
    char buf[1024] = {};
    ::GetWindowTextA(Item(dlg, id), buf, sizeof(buf));
    return buf;
}

inline void SetText(HWND dlg, int id, const std::string& text)
{
    ::SetWindowTextA(Item(dlg, id), text.c_str());
}

inline bool Visible(HWND dlg, int id)
{
    return (::GetWindowLongA(Item(dlg, id), GWL_STYLE) & WS_VISIBLE) != 0;
}

inline bool Enabled(HWND dlg, int id)
{
    return ::IsWindowEnabled(Item(dlg, id)) != 0;
}

inline bool Checked(HWND dlg, int id)
{
    return ::IsDlgButtonChecked(dlg, id) == BST_CHECKED;
}

// A click on a button as the user makes it (the button changes its check
// and notifies its parent).
inline void Click(HWND dlg, int id)
{
    ::SendMessageA(Item(dlg, id), BM_CLICK, 0, 0);
}

inline void Command(HWND dlg, int id)
{
    ::SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Item(dlg, id)));
}

inline void ChooseRow(HWND dlg, int comboId, int row)
{
    ::SendMessageA(Item(dlg, comboId), CB_SETCURSEL, static_cast<WPARAM>(row), 0);
    ::SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(comboId, CBN_SELCHANGE), reinterpret_cast<LPARAM>(Item(dlg, comboId)));
}

inline std::vector<std::string> ComboRows(HWND dlg, int id)
{
    std::vector<std::string> rows;
    const int n = static_cast<int>(::SendMessageA(Item(dlg, id), CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        char buf[512] = {};
        ::SendMessageA(Item(dlg, id), CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
        rows.push_back(buf);
    }
    return rows;
}

inline int ComboSel(HWND dlg, int id)
{
    return static_cast<int>(::SendMessageA(Item(dlg, id), CB_GETCURSEL, 0, 0));
}

// Selects row of a list view as a click would (selection and mark).
inline void SelectListRow(HWND list, int row)
{
    LVITEMA item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    ::SendMessageA(list, LVM_SETSELECTIONMARK, 0, row);
}

inline std::string ListText(HWND list, int row, int col)
{
    char buf[512] = {};
    LVITEMA item{};
    item.iSubItem = col;
    item.pszText = buf;
    item.cchTextMax = sizeof(buf);
    ::SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return buf;
}

inline int ListCount(HWND list)
{
    return static_cast<int>(::SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
}

// The settings every page test starts from.
inline void WriteModel(const char* model, const char* wps = "No", const char* wep152 = "No")
{
    WritePrivateProfileStringA("Current Setting", "ModelName", model, ".\\Set.dll");
    WritePrivateProfileStringA("Current Setting", "WPS", wps, ".\\Set.dll");
    WritePrivateProfileStringA("Current Setting", "WEP152", wep152, ".\\Set.dll");
}

// Common set-up: a fresh folder, captured boxes, no leftover steps.
class PageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Boxes().clear();
        Steps().clear();
        SetPageMessageBox(CaptureBox);
        WriteModel("QNA-204");
    }
    void TearDown() override
    {
        SetPageMessageBox(nullptr);
        Steps().clear();
    }
    TestDir dir;
};

}  // namespace pt

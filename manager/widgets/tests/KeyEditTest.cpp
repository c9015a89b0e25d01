// The key edit's filter on real character messages.
#include "GuiSupport.h"

#include <widgets/KeyEdit.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Sends characters to a key edit one WM_CHAR at a time and compares the text it ends up with. The
// dialog is there to give the control a real window: creating it runs the data exchange that
// attaches control 1241 to m_key, so m_key is usable only after Create has succeeded.
class KeyHost : public CDialog {
public:
    CKeyEdit m_key;

protected:
    void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, 1241, m_key); }
};

std::string Type(CKeyEdit& edit, const std::string& chars)
{
    // Unsigned, so that a byte above 127 would not reach wParam as a negative number.
    for (unsigned char ch : chars)
        edit.SendMessage(WM_CHAR, ch, 1);
    CString text;
    edit.GetWindowText(text);
    return text.str();
}

TEST(KeyEdit, FiltersTypedCharactersByTheHexFlag)
{
    KeyHost host;
    ASSERT_TRUE(host.Create(704));
    struct Case {
        bool hexOnly;
        std::string typed;
        std::string shown;
    } cases[] = {
        {true, "0123456789", "0123456789"},
        {true, "abcdefABCDEF", "abcdefABCDEF"},  // both cases, kept as typed
        {true, "g- Gz!", ""},
        {true, "1a\x16" "2", "1a2"},             // Ctrl+V as a character is dropped too
        {true, "12\b3", "13"},                   // backspace passes
        {false, "g- Gz!", "g- Gz!"},
    };
    for (const Case& c : cases) {
        host.m_key.SetWindowText("");
        host.m_key.m_bHexOnly = c.hexOnly;
        EXPECT_EQ(Type(host.m_key, c.typed), c.shown) << c.typed;
    }
    // With the filter on again the q is dropped too, so an unchanged text proves both points.
    host.m_key.m_bHexOnly = false;
    host.m_key.SetWindowText("xyz");
    host.m_key.m_bHexOnly = true;
    EXPECT_EQ(Type(host.m_key, "q"), "xyz") << "switching the flag leaves the text";
    host.DestroyWindow();
}

}  // namespace

// The network key dialog and the profile settings dialog, run modally under
// Wine with scripted input.
#include "PagesTestSupport.h"
#include "pages/NetworkKeyDlg.h"
#include "pages/PageIds.h"
#include "pages/ProfileSettingDlg.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace pt;

namespace {

// Runs the key dialog for a network, types key and presses OK; cancels when
// OK left the dialog open. Returns the dialog's result.
INT_PTR RunKeyDialog(CNetworkKeyDlg& dlg, const std::string& key, int keyIndexRow = 0, int* flagWhileOpen = nullptr)
{
    // The flag is raised here because the dialog's caller owns that step; the dialog itself only
    // takes it down when it closes. Without this line a later check for 0 would pass even if the
    // dialog never touched the flag.
    PageHost().KeyDlgOpen() = 1;
    // DoModal blocks until the dialog ends, so the input has to be queued before the call and run
    // from inside the modal loop. The first step types and presses OK, the second deals with
    // whatever is left.
    Script({[&] {
                // The row is picked in passphrase mode too, where the index list is hidden; there
                // the choice has no bearing on the outcome.
                ChooseRow(dlg.m_hWnd, IDC_KEY_INDEX, keyIndexRow);
                SetText(dlg.m_hWnd, IDC_KEY_EDIT, key);
                Command(dlg.m_hWnd, IDOK);
            },
            [&] {
                // Read before the cancel below, since cancelling clears the flag and would hide
                // what the refused OK did to it.
                if (flagWhileOpen)
                    *flagWhileOpen = PageHost().KeyDlgOpen();
                // An accepted key may have closed the window by now, so the cancel goes only to a
                // dialog that is still up. A refused key therefore ends as IDCANCEL instead of
                // hanging the modal loop.
                if (::IsWindow(dlg.m_hWnd) && ::IsWindowVisible(dlg.m_hWnd))
                    Command(dlg.m_hWnd, IDCANCEL);
            }});
    const INT_PTR r = dlg.DoModal();
    // When OK closes the dialog, the second step may still be queued. It captures dlg by
    // reference, so it must not survive into the next dialog's run.
    Steps().clear();
    return r;
}

// Builds a zeroed infrastructure profile with just the fields the dialogs branch on. The name is
// copied without a length check, so callers must pass one that fits szSSID together with its
// terminator.
PROFILE_SETTING Network(const char* ssid, int enc, int auth)
{
    PROFILE_SETTING p{};
    std::strcpy(p.szSSID, ssid);
    p.nEncryption = enc;
    p.nAuthentication = auth;
    p.nNetworkMode = 1;
    return p;
}

}  // namespace

class KeyDialog : public PageTest {};

TEST_F(KeyDialog, ChecksWithTheMessagesShown)
{
    // The two blanks after "5" belong to the expected text. The comparison below is exact, so
    // tidying the string makes the test fail.
    const std::string w104 =
        "The network key should be 40 bits or 104 bits depending on your network configuration.\n"
        "This can be entered as 5  or 13 ascii character or 10, 26 hexadecimal characters.";
    const std::string w128 =
        "The network key should be 40 bits, 104 bits or 128 bits depending on your network configuration.\n"
        "This can be entered as 5, 13, or 16 ascii character or 10, 26, 32 hexadecimal characters.";
    const std::string p8 = "The Passphrase must be between 8 or 63 characters or 64 hex digits.";
    const std::string p64 =
        "A 64 character Passphrase must be hexadecimal, but the Passphrase contains non-hexadecimal characters. If "
        "you want to enter ASCII characters chose a length of 63 characters or less.";
    // Each row goes through the whole dialog. For example, "012345678Z" has the 10 characters of a
    // hexadecimal key, but Z is no hex digit, so the text for the two shorter key sizes appears.
    // With WEP152 at Yes, 31 hex digits miss the 32 by one and bring the longer text.
    struct Case {
        const char* wep152;
        int enc, auth;
        std::string key;
        std::string message;  // empty: accepted
        UINT icon;
    } cases[] = {
        {"No", 1, 0, "abcde", "", 0},
        {"No", 1, 0, "0123456789", "", 0},
        {"No", 1, 0, "012345678Z", w104, MB_ICONEXCLAMATION},
        {"No", 1, 0, "ab", w104, MB_ICONEXCLAMATION},
        {"Yes", 1, 0, "0123456789abcdef0123456789ABCDEF", "", 0},
        {"Yes", 1, 0, "0123456789abcdef0123456789ABCDE", w128, MB_ICONEXCLAMATION},
        {"No", 3, 7, "1234567", p8, MB_ICONINFORMATION},
        {"No", 3, 7, "12345678", "", 0},
        {"No", 2, 4, std::string(64, 'f'), "", 0},
        {"No", 2, 4, std::string(63, 'f') + "g", p64, MB_ICONEXCLAMATION},
    };
    for (const auto& c : cases) {
        // The setting is written before the dialog is created, so that it is in place whenever the
        // dialog reads it. The leading ".\\" matters: given a bare file name, the profile API
        // would use the Windows directory instead of the current one.
        WritePrivateProfileStringA("Current Setting", "WEP152", c.wep152, ".\\Set.dll");
        // Recorded boxes outlive a dialog, so they are emptied per row; otherwise the count of one
        // below would include the boxes of earlier rows.
        Boxes().clear();
        CNetworkKeyDlg dlg;
        dlg.m_Profile = Network("Cafe", c.enc, c.auth);
        const INT_PTR r = RunKeyDialog(dlg, c.key);
        if (c.message.empty()) {
            EXPECT_EQ(r, IDOK) << c.key;
            EXPECT_TRUE(Boxes().empty()) << c.key;
        } else {
            // IDCANCEL is the sign of a refusal here: OK did not end the dialog, and the second
            // scripted step had to cancel it.
            EXPECT_EQ(r, IDCANCEL) << c.key;
            // ASSERT rather than EXPECT, because the lines below index the first box and must not
            // run on an empty list.
            ASSERT_EQ(Boxes().size(), 1u) << c.key;
            EXPECT_EQ(Boxes()[0].text, c.message);
            EXPECT_EQ(Boxes()[0].title, "Norvane");
            EXPECT_EQ(Boxes()[0].type, MB_OK | c.icon);
        }
    }
}

// Thirteen characters select an ASCII key: type 0 with a stored length of 128. The key index is
// stored zero-based, so row 2, shown as "Key 3", is saved as 2.
TEST_F(KeyDialog, WepCompletesTheProfile)
{
    CNetworkKeyDlg dlg;
    // Authentication starts at 1, a value that differs from the 2 expected afterwards, so the test
    // proves that the dialog overwrites it.
    dlg.m_Profile = Network("Cafe", 1, 1);
    ASSERT_EQ(RunKeyDialog(dlg, "thirteen-char", 2), IDOK);
    EXPECT_EQ(dlg.m_Profile.nAuthentication, 2);  // Auto, whatever the survey said
    EXPECT_EQ(dlg.m_Profile.nKeyType, 0);
    EXPECT_EQ(dlg.m_Profile.nKeyLength, 128);
    EXPECT_EQ(dlg.m_Profile.nDefaultKey, 2);
    // The same key goes into every slot, not just the one chosen as default, so the key is found
    // whichever index is used.
    for (const auto& k : dlg.m_Profile.szWEPKey)
        EXPECT_STREQ(k, "thirteen-char");
    EXPECT_EQ(PageHost().KeyDlgOpen(), 0);
}

// Unlike WEP, where the dialog replaces the authentication, a passphrase must leave encryption 3
// and authentication 7 as the caller set them. The blank in "correct horse" is a valid passphrase
// character.
TEST_F(KeyDialog, PassphraseModeFillsThePassphraseAndKeepsTheSecurity)
{
    CNetworkKeyDlg dlg;
    dlg.m_Profile = Network("Home", 3, 7);
    ASSERT_EQ(RunKeyDialog(dlg, "correct horse"), IDOK);
    EXPECT_STREQ(dlg.m_Profile.szPassphrase, "correct horse");
    EXPECT_EQ(dlg.m_Profile.nAuthentication, 7);
    EXPECT_EQ(dlg.m_Profile.nEncryption, 3);
}

TEST_F(KeyDialog, LayoutAndLimitsPerMode)
{
    // The limit is the longest key the mode accepts: 26 hex digits, 32 when the 152-bit setting is
    // on, and 64 for a passphrase given as hex digits. The last row has WEP152 at Yes to show that
    // the setting does not affect passphrase mode.
    struct Case {
        int enc;
        const char* wep152;
        bool indexShown;
        int limit;
        const char* prompt;
    } cases[] = {
        {1, "No", true, 26, "The network Cafe requires a network key(WEP Key)"},
        {1, "Yes", true, 32, "The network Cafe requires a network key(WEP Key)"},
        {3, "Yes", false, 64, "The network Cafe requires a network key(WPA-PSK/WPA2-PSK Key)"},
    };
    for (const auto& c : cases) {
        WritePrivateProfileStringA("Current Setting", "WEP152", c.wep152, ".\\Set.dll");
        CNetworkKeyDlg dlg;
        dlg.m_Profile = Network("Cafe", c.enc, 0);
        bool shown = false;
        int limit = 0;
        std::string prompt, title;
        std::vector<std::string> rows;
        // Both start at values that the checks reject, 0 against '*' and 1 against 0, so a script
        // step that never ran cannot pass as success.
        char password = 0, passwordShown = 1;
        // The controls exist only while the dialog is open. The step copies their state into
        // locals, and the checks follow once DoModal has returned.
        Script({[&] {
            HWND h = dlg.m_hWnd;
            shown = Visible(h, IDC_KEY_INDEX);
            limit = static_cast<int>(::SendMessageA(Item(h, IDC_KEY_EDIT), EM_GETLIMITTEXT, 0, 0));
            prompt = Text(h, IDC_KEY_PROMPT);
            title = Text(::GetParent(Item(h, IDC_KEY_EDIT)), 0);
            char t[100] = {};
            ::GetWindowTextA(h, t, sizeof(t));
            title = t;
            rows = ComboRows(h, IDC_KEY_INDEX);
            password = static_cast<char>(::SendMessageA(Item(h, IDC_KEY_EDIT), EM_GETPASSWORDCHAR, 0, 0));
            // Clicking the box removes the mask: an edit control with password character 0 shows
            // plain text. The masked state therefore has to be read before the click.
            Click(h, IDC_KEY_SHOW_TEXT);
            passwordShown = static_cast<char>(::SendMessageA(Item(h, IDC_KEY_EDIT), EM_GETPASSWORDCHAR, 0, 0));
            Command(h, IDCANCEL);
        }});
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(shown, c.indexShown);
        EXPECT_EQ(limit, c.limit);
        EXPECT_EQ(prompt, c.prompt);
        EXPECT_EQ(title, "Connection");
        EXPECT_EQ(password, '*');
        EXPECT_EQ(passwordShown, 0);
        // When the index list is hidden its contents do not matter, so the rows are compared only
        // for WEP.
        if (c.indexShown) {
            EXPECT_EQ(rows, (std::vector<std::string>{"Key 1", "Key 2", "Key 3", "Key 4"}));
        }
    }
}

// The flag must follow the life of the dialog and not the press of OK. A five-character passphrase
// is refused, so the dialog stays open after OK and the flag can be read in between.
TEST_F(KeyDialog, StaysKnownToTheMainWindowWhileARefusedKeyIsCorrected)
{
    CNetworkKeyDlg dlg;
    dlg.m_Profile = Network("Home", 3, 7);
    // Starts at -1, which is neither flag value, so a second step that did not run shows up as a
    // failure.
    int flagWhileOpen = -1;
    EXPECT_EQ(RunKeyDialog(dlg, "short", 0, &flagWhileOpen), IDCANCEL);
    EXPECT_EQ(flagWhileOpen, 1);  // the refused OK did not clear it
    EXPECT_EQ(PageHost().KeyDlgOpen(), 0);  // Cancel did
}

TEST_F(KeyDialog, TitleOfTheSubBrand)
{
    // The model has to be written before the dialog runs, because the title of its message boxes
    // depends on it.
    WriteModel("QHE503");
    CNetworkKeyDlg dlg;
    dlg.m_Profile = Network("Home", 3, 7);
    // One character is too short for a passphrase, which forces the message box whose title is
    // checked.
    RunKeyDialog(dlg, "x");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].title, "Casavo");
}

// --- Profile settings dialog ------------------------------------------------

class SettingsDialog : public PageTest {
protected:
    // Opens the dialog, runs look (with the dialog's window) and cancels.
    void Look(CProfileSettingDlg& dlg, const std::function<void(HWND)>& look)
    {
        // The callback runs inside the modal loop, where the controls exist. It may close the
        // dialog itself, hence the check before the cancel.
        Script({[&] {
            look(dlg.m_hWnd);
            if (::IsWindow(dlg.m_hWnd) && ::IsWindowVisible(dlg.m_hWnd))
                Command(dlg.m_hWnd, IDCANCEL);
        }});
        dlg.DoModal();
        // Leftover steps refer to this call's arguments, so they are dropped before the references
        // go out of scope.
        Steps().clear();
    }
    // Opens the dialog, runs fill, presses OK; returns the result (cancelled
    // when OK was refused).
    INT_PTR Submit(CProfileSettingDlg& dlg, const std::function<void(HWND)>& fill)
    {
        // Fill and OK share one step so that the form is complete when it is judged. The second
        // step cancels only a dialog that OK left open, which turns a refusal into IDCANCEL.
        Script({[&] {
                    fill(dlg.m_hWnd);
                    Command(dlg.m_hWnd, IDOK);
                },
                [&] {
                    if (::IsWindow(dlg.m_hWnd) && ::IsWindowVisible(dlg.m_hWnd))
                        Command(dlg.m_hWnd, IDCANCEL);
                }});
        const INT_PTR r = dlg.DoModal();
        Steps().clear();
        return r;
    }
};

TEST_F(SettingsDialog, LayoutsPerSecurityType)
{
    // Some columns stand for several controls: open covers the Open, Shared and Auto buttons, and
    // keyLength covers both the length and the index list.
    struct Case {
        int radio;
        bool tkip, aes, open, keyLabel, keyLength, keyEdit, showText, advanced;
    } cases[] = {
        {IDC_SET_NONE, false, false, false, false, false, false, false, false},
        {IDC_SET_WEP, false, false, true, true, true, true, true, false},
        {IDC_SET_WPA_PSK, true, true, false, true, false, true, true, false},
        {IDC_SET_WPA2_PSK, true, true, false, true, false, true, true, false},
        {IDC_SET_WPA, true, true, false, false, false, false, false, true},
        {IDC_SET_WPA2, true, true, false, false, false, false, false, true},
        {IDC_SET_8021X, false, false, false, false, false, false, false, true},
    };
    CProfileSettingDlg dlg;
    Look(dlg, [&](HWND h) {
        // All types are clicked in one open dialog, so each layout must also hide what the
        // previous one showed. WPA-PSK, for example, comes right after WEP and has to remove the
        // length list and the authentication buttons.
        for (const auto& c : cases) {
            Click(h, c.radio);
            SCOPED_TRACE(c.radio);
            EXPECT_EQ(Visible(h, IDC_SET_TKIP), c.tkip);
            EXPECT_EQ(Visible(h, IDC_SET_AES), c.aes);
            EXPECT_EQ(Visible(h, IDC_SET_OPEN), c.open);
            EXPECT_EQ(Visible(h, IDC_SET_SHARED), c.open);
            EXPECT_EQ(Visible(h, IDC_SET_AUTO), c.open);
            EXPECT_EQ(Visible(h, IDC_SET_KEY_LABEL), c.keyLabel);
            EXPECT_EQ(Visible(h, IDC_SET_KEY_LENGTH), c.keyLength);
            EXPECT_EQ(Visible(h, IDC_SET_KEY_INDEX), c.keyLength);
            EXPECT_EQ(Visible(h, IDC_SET_KEY), c.keyEdit);
            EXPECT_EQ(Visible(h, IDC_SET_SHOW_TEXT), c.showText);
            EXPECT_EQ(Visible(h, IDC_SET_ADVANCED), c.advanced);
            EXPECT_EQ(Text(h, IDC_SET_SECURITY_TITLE), "Security Settings");
            // The limit is read while WPA-PSK is selected; 64 leaves room for a passphrase given
            // as hex digits.
            if (c.radio == IDC_SET_WPA_PSK) {
                EXPECT_EQ(::SendMessageA(Item(h, IDC_SET_KEY), EM_GETLIMITTEXT, 0, 0), 64);
            }
        }
    });
}

TEST_F(SettingsDialog, KeyLengthRowsSetTheLimitAndTheHexFilter)
{
    // With this setup the length list has six rows; without the 152-bit lengths it would have
    // four.
    WriteModel("QNA-204", "No", "Yes");
    CProfileSettingDlg dlg;
    Look(dlg, [&](HWND h) {
        Click(h, IDC_SET_WEP);
        EXPECT_EQ(ComboRows(h, IDC_SET_KEY_LENGTH).size(), 6u);
        // Characters per row, hexadecimal lengths first and ASCII lengths after them. Rows 0 and 3
        // are the same key size, written as 10 hex digits or 5 characters.
        const int limits[] = {10, 26, 32, 5, 13, 16};
        for (int row = 0; row < 6; ++row) {
            // Text is put in first so that the emptying on a row change can be seen. A key typed
            // for one length would rarely fit another.
            SetText(h, IDC_SET_KEY, "junk");
            ChooseRow(h, IDC_SET_KEY_LENGTH, row);
            EXPECT_EQ(Text(h, IDC_SET_KEY), "");
            EXPECT_EQ(::SendMessageA(Item(h, IDC_SET_KEY), EM_GETLIMITTEXT, 0, 0), limits[row]) << row;
            // The filter follows the row: on for the hexadecimal rows 0 to 2, off again for the
            // ASCII rows 3 to 5.
            EXPECT_EQ(dlg.m_edtKey.m_bHexOnly, row < 3) << row;
        }
    });
}

TEST_F(SettingsDialog, OkChecksShowTheirMessagesAndKeepTheDialogOpen)
{
    struct Case {
        const char* what;
        std::function<void(HWND)> fill;
        std::string message;
    } cases[] = {
        {"no name", [](HWND) {}, "The profile name is empty, please enter."},
        {"wep short",
         [](HWND h) {
             // Every row after the first gives a name, because an empty name is reported before
             // the key is looked at.
             SetText(h, IDC_SET_NAME, "n");
             Click(h, IDC_SET_WEP);
             // The length row is left at its start, the 10-digit hexadecimal one, which is why
             // five characters are refused and the message names 10.
             SetText(h, IDC_SET_KEY, "12345");
         },
         "The network key should be 10 characters"},
        {"psk short",
         [](HWND h) {
             SetText(h, IDC_SET_NAME, "n");
             Click(h, IDC_SET_WPA2_PSK);
             SetText(h, IDC_SET_KEY, "1234567");
         },
         "The Passphrase must be between 8 or 63 characters or 64 hex digits."},
        {"wep pasted letters",
         [](HWND h) {
             SetText(h, IDC_SET_NAME, "n");
             Click(h, IDC_SET_WEP);
             // The text has exactly 10 characters, so it passes the length check and reaches the
             // check of the characters, where g is the first letter beyond the hex digits.
             SetText(h, IDC_SET_KEY, "ghijklmnop");  // typed text is filtered, set text is not
         },
         "The network key holds characters that the selected key length does not allow."},
    };
    for (const auto& c : cases) {
        Boxes().clear();
        CProfileSettingDlg dlg;
        // A refused OK must leave the dialog open, and IDCANCEL shows that the second step of
        // Submit was needed to close it.
        EXPECT_EQ(Submit(dlg, c.fill), IDCANCEL) << c.what;
        ASSERT_EQ(Boxes().size(), 1u) << c.what;
        EXPECT_EQ(Boxes()[0].text, c.message);
        EXPECT_EQ(PageHost().SettingDlgOpen(), 0);
    }
}

TEST_F(SettingsDialog, NewProfileOfEachKind)
{
    // TKIP is stored as encryption 2 and AES as 3, while the authentication tells the WPA kinds
    // apart: 4 and 7 with a passphrase, 3 and 6 without. 802.1X has no cipher choice and is stored
    // as encryption 1 with authentication 8.
    struct Case {
        int radio;
        const char* key;
        int cipher;  // 0 leave, IDC_SET_TKIP or IDC_SET_AES
        int enc, auth;
    } cases[] = {
        {IDC_SET_NONE, "", 0, 0, 0},
        {IDC_SET_WEP, "0123456789", 0, 1, 0},
        {IDC_SET_WPA_PSK, "correct horse", IDC_SET_TKIP, 2, 4},
        {IDC_SET_WPA2_PSK, "correct horse", IDC_SET_AES, 3, 7},
        {IDC_SET_WPA, "", IDC_SET_AES, 3, 3},
        {IDC_SET_WPA2, "", IDC_SET_TKIP, 2, 6},
        {IDC_SET_8021X, "", 0, 1, 8},
    };
    for (const auto& c : cases) {
        CProfileSettingDlg dlg;
        ASSERT_EQ(Submit(dlg,
                         [&](HWND h) {
                             SetText(h, IDC_SET_NAME, "office");
                             SetText(h, IDC_SET_SSID, "");
                             // The security type is chosen before the cipher, because the TKIP and
                             // AES buttons are shown only for the WPA kinds.
                             Click(h, c.radio);
                             if (c.cipher)
                                 Click(h, c.cipher);
                             SetText(h, IDC_SET_KEY, c.key);
                         }),
                  IDOK)
            << c.radio;
        EXPECT_EQ(dlg.m_strProfileName.str(), "office");
        // The name box was left empty, which is accepted and stored as this text. The profile
        // name, by contrast, must not be empty.
        EXPECT_STREQ(dlg.m_Profile.szSSID, "ANY (First available Network)");
        EXPECT_EQ(dlg.m_Profile.nEncryption, c.enc) << c.radio;
        EXPECT_EQ(dlg.m_Profile.nAuthentication, c.auth) << c.radio;
        // No row touches the network type, so this is the dialog's initial choice, infrastructure.
        EXPECT_EQ(dlg.m_Profile.nNetworkMode, 1);
        EXPECT_EQ(dlg.m_Profile.nTxPower, 5);
    }
}

TEST_F(SettingsDialog, AdhocChannelFromThePlanOfTheAdaptersRegion)
{
    // The channel list is built from the adapter's region, so the region must be set before the
    // dialog runs. Access to the shared settings is bracketed by the adapter's lock, which is
    // released again before the modal loop starts.
    g_Adapter.Lock();
    g_Adapter.m_CurrentSetting.nRegion = 6;
    g_Adapter.Unlock();
    CProfileSettingDlg dlg;
    std::vector<std::string> rows;
    ASSERT_EQ(Submit(dlg,
                     [&](HWND h) {
                         SetText(h, IDC_SET_NAME, "adhoc");
                         Click(h, IDC_SET_ADHOC);
                         // Copied while the dialog is open, since the list goes away with its
                         // window.
                         rows = ComboRows(h, IDC_SET_CHANNEL);
                         ChooseRow(h, IDC_SET_CHANNEL, 2);
                     }),
              IDOK);
    // The adapter object is global, so the region is set back to 0 to keep the narrow channel plan
    // out of later tests.
    g_Adapter.Lock();
    g_Adapter.m_CurrentSetting.nRegion = 0;
    g_Adapter.Unlock();
    EXPECT_EQ(rows, (std::vector<std::string>{"3", "4", "5", "6", "7", "8", "9"}));
    EXPECT_EQ(dlg.m_Profile.nNetworkMode, 0);
    // The profile holds a zero-based channel index, not the row. The plan starts at 3, so row 2 is
    // channel 5, which is stored as 4; storing the row itself would give 2.
    EXPECT_EQ(dlg.m_Profile.nChannel, 4);  // channel 5
}

TEST_F(SettingsDialog, AdhocFallsBackToNoneFromAnInfrastructureOnlyKind)
{
    CProfileSettingDlg dlg;
    Look(dlg, [&](HWND h) {
        // Picks a type that ad hoc networks do not offer, so the switch has to move the selection;
        // otherwise a hidden button would stay checked and decide what OK stores.
        Click(h, IDC_SET_WPA_PSK);
        Click(h, IDC_SET_ADHOC);
        EXPECT_TRUE(Checked(h, IDC_SET_NONE));
        EXPECT_FALSE(Checked(h, IDC_SET_WPA_PSK));
        EXPECT_FALSE(Visible(h, IDC_SET_WPA_PSK));
        EXPECT_FALSE(Enabled(h, IDC_SET_WPA2));
        EXPECT_TRUE(Visible(h, IDC_SET_CHANNEL));
        // Going back to infrastructure has to undo the hiding, and it removes the channel list,
        // which applies to ad hoc only.
        Click(h, IDC_SET_INFRA);
        EXPECT_TRUE(Visible(h, IDC_SET_WPA_PSK));
        EXPECT_FALSE(Visible(h, IDC_SET_CHANNEL));
    });
}

TEST_F(SettingsDialog, ModelRules)
{
    // Two independent rules by model: whether 802.1X is offered, and whether WPA2 may use TKIP.
    // The rows include models where just one of the two applies.
    struct Case {
        const char* model;
        bool dot1xShown;
        bool tkipForWpa2;
    } cases[] = {{"QNA-204", true, true}, {"QNU-401", true, false}, {"QHE503", false, true}, {"QNB-301", false, true}};
    for (const auto& c : cases) {
        WriteModel(c.model);
        CProfileSettingDlg dlg;
        Look(dlg, [&](HWND h) {
            EXPECT_EQ(Visible(h, IDC_SET_8021X), c.dot1xShown) << c.model;
            Click(h, IDC_SET_WPA2_PSK);
            EXPECT_EQ(Visible(h, IDC_SET_TKIP), c.tkipForWpa2) << c.model;
            // With TKIP hidden, AES must be the checked button, or OK would read a choice that the
            // user can neither see nor change.
            if (!c.tkipForWpa2) {
                EXPECT_TRUE(Checked(h, IDC_SET_AES));
            }
            // The TKIP restriction covers WPA2 only, so switching to WPA must bring the button
            // back, on QNU-401 as well.
            Click(h, IDC_SET_WPA_PSK);
            EXPECT_TRUE(Visible(h, IDC_SET_TKIP)) << c.model;
            // The switch to ad hoc and back shows hidden buttons again. The model's rule has to
            // hold through it, or 802.1X would reappear where it is not offered.
            Click(h, IDC_SET_ADHOC);
            Click(h, IDC_SET_INFRA);
            EXPECT_EQ(Visible(h, IDC_SET_8021X), c.dot1xShown) << c.model;
        });
    }
}

TEST_F(SettingsDialog, ModifyLoadsTheStoredProfile)
{
    WriteModel("QNA-204", "No", "Yes");
    // Length and type together select the row. With six rows, length 256 and type 1 give row 2,
    // and length 64 with type 0 gives row 3. The 802.1X rows show that encryption 1 and 3 both
    // check the button, while 2 checks none.
    struct Case {
        const char* what;
        PROFILE_SETTING p;
        int radio;  // 0: none checked
        int keyLengthRow;
        std::string key;
    } cases[] = {
        {"wep 152 hex", [] { auto p = Network("ANY", 1, 1); p.nKeyLength = 256; p.nKeyType = 1; std::strcpy(p.szWEPKey[0], "00112233445566778899AABBCCDDEEFF"); p.nDefaultKey = 2; return p; }(), IDC_SET_WEP, 2, "00112233445566778899AABBCCDDEEFF"},
        {"wep 64 ascii", [] { auto p = Network("w", 1, 0); p.nKeyLength = 64; p.nKeyType = 0; std::strcpy(p.szWEPKey[0], "abcde"); return p; }(), IDC_SET_WEP, 3, "abcde"},
        {"wpa2-psk", [] { auto p = Network("h", 3, 7); std::strcpy(p.szPassphrase, "correct horse"); return p; }(), IDC_SET_WPA2_PSK, 0, "correct horse"},
        {"tkip 802.1x", Network("c", 2, 8), 0, 0, ""},
        {"aes 802.1x", Network("c", 3, 8), IDC_SET_8021X, 0, ""},
        {"wep 802.1x", Network("c", 1, 8), IDC_SET_8021X, 0, ""},
    };
    for (const auto& c : cases) {
        CProfileSettingDlg dlg;
        // The record, the modify flag and the name are all set before the dialog opens, as it
        // fills its controls from them.
        dlg.m_Profile = c.p;
        dlg.m_bModify = 1;
        dlg.m_strProfileName = "stored";
        Look(dlg, [&](HWND h) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(Text(h, IDC_SET_NAME), "stored");
            // A stored "ANY" means no particular network and is shown as an empty box.
            EXPECT_EQ(Text(h, IDC_SET_SSID), std::strcmp(c.p.szSSID, "ANY") ? c.p.szSSID : "");
            // Every button is compared, not just the expected one, so a second checked button
            // fails too. For a radio value of 0 no button matches and all must be unchecked.
            const int radios[] = {IDC_SET_NONE, IDC_SET_WEP, IDC_SET_WPA_PSK, IDC_SET_WPA2_PSK, IDC_SET_WPA, IDC_SET_WPA2, IDC_SET_8021X};
            for (int r : radios)
                EXPECT_EQ(Checked(h, r), r == c.radio) << r;
            if (c.radio == IDC_SET_WEP) {
                EXPECT_EQ(ComboSel(h, IDC_SET_KEY_LENGTH), c.keyLengthRow);
                EXPECT_EQ(ComboSel(h, IDC_SET_KEY_INDEX), c.p.nDefaultKey);
                EXPECT_EQ(Checked(h, IDC_SET_SHARED), c.p.nAuthentication == 1);
            }
            EXPECT_EQ(Text(h, IDC_SET_KEY), c.key);
        });
    }
}

// Encryption 2 with authentication 8 matches no button. Pressing OK on the untouched dialog must
// succeed and keep both values; falling back to a default type would silently change the security
// of a stored profile.
TEST_F(SettingsDialog, ModifyKeepsAKindWithoutARadio)
{
    CProfileSettingDlg dlg;
    dlg.m_Profile = Network("corp", 2, 8);
    dlg.m_bModify = 1;
    dlg.m_strProfileName = "corp";
    ASSERT_EQ(Submit(dlg, [](HWND) {}), IDOK);
    EXPECT_EQ(dlg.m_Profile.nEncryption, 2);
    EXPECT_EQ(dlg.m_Profile.nAuthentication, 8);
}

TEST_F(SettingsDialog, AdhocModifySelectsTheStoredChannel)
{
    CProfileSettingDlg dlg;
    dlg.m_Profile = Network("adhoc", 0, 0);
    dlg.m_Profile.nNetworkMode = 0;
    // With a channel plan that starts at 1, the stored index and the row are the same number. They
    // differ for other plans: with one starting at 3, channel 6 would be row 3.
    dlg.m_Profile.nChannel = 5;  // channel 6
    dlg.m_bModify = 1;
    dlg.m_strProfileName = "adhoc";
    Look(dlg, [&](HWND h) {
        EXPECT_TRUE(Checked(h, IDC_SET_ADHOC));
        EXPECT_EQ(ComboSel(h, IDC_SET_CHANNEL), 5);
        EXPECT_FALSE(Visible(h, IDC_SET_WPA));
    });
}

TEST_F(KeyDialog, ClosedByTheMainWindowLikeCancel)
{
    CNetworkKeyDlg dlg;
    dlg.m_Profile = Network("Home", 3, 7);
    // RunKeyDialog would press OK, so this test raises the flag and queues its own step.
    PageHost().KeyDlgOpen() = 1;
    Script({[&] {
        // The key is a valid one, so the IDCANCEL below shows that closing the window discards the
        // input instead of accepting it. The message is posted, not sent, so it is handled after
        // the step has returned.
        SetText(dlg.m_hWnd, IDC_KEY_EDIT, "correct horse");
        ::PostMessageA(dlg.m_hWnd, WM_CLOSE, 0, 0);  // what the adapter watch posts
    }});
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(PageHost().KeyDlgOpen(), 0);
}

TEST_F(SettingsDialog, PaintsWhiteWithItsThreeRoundedFrames)
{
    CProfileSettingDlg dlg;
    Look(dlg, [&](HWND h) {
        for (int id : {IDC_SET_FRAME_BASIC, IDC_SET_FRAME_SECURITY, IDC_SET_FRAME_KEYS}) {
            // GetWindowRect gives screen coordinates. Mapping the rectangle as two points turns
            // both corners into client coordinates of the dialog, which the pixel reads use.
            RECT r;
            ::GetWindowRect(Item(h, id), &r);
            ::MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&r), 2);
            // Sampled halfway down the left side, where the line is straight; near the top or
            // bottom the rounded corner bends away from this column. The colour may differ by up
            // to 8.
            const COLORREF edge = gui::PixelOf(h, r.left, (r.top + r.bottom) / 2);
            EXPECT_TRUE(gui::Near(edge, RGB(157, 157, 161), 8)) << id << " " << std::hex << edge;
            EXPECT_EQ(gui::PixelOf(h, r.left + 1, r.top + 1), RGB(255, 255, 255)) << id;  // outside the corner
        }
    });
}

// The advanced security dialog over the prefix's certificate stores, with
// the certificates OpenSSL made for the core's tests.
#include "CertStoreFixture.h"
#include "PagesTestSupport.h"
#include "pages/AdvancedSecurityDlg.h"
#include "pages/PageIds.h"
#include "pages/ProfileSettingDlg.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace pt;

namespace {

// Fixture that fills the certificate stores and drives a dialog from inside its own modal loop.
// Steps queued with Script act on the open window, and message boxes go to CaptureBox instead of
// the screen.
class AdvancedSecurity : public certs::Stores {
protected:
    void SetUp() override
    {
        // The base class prepares the stores, so it runs before the first certificate is added;
        // TearDown goes the opposite way and calls it last.
        certs::Stores::SetUp();
        Boxes().clear();
        SetPageMessageBox(CaptureBox);
        WriteModel("QNA-204");
        // Personal certificates in this order: alice, bob, carol.
        certs::Add("MY", "alice", {true, "Alice's Card"});
        certs::Add("MY", "bob");
        certs::Add("MY", "carol");
        certs::Add("ROOT", "root", {false, nullptr});
    }
    void TearDown() override
    {
        SetPageMessageBox(nullptr);
        Steps().clear();
        certs::Stores::TearDown();
    }

    // Row of the personal drop-down whose hash is the certificate's.
    static int RowOf(const CAdvancedSecurityDlg& dlg, const char* cert)
    {
        // Rows are found by hash, so the tests need not assume that the drop-down lists
        // certificates in the order they were added.
        for (int i = 0; i < dlg.m_saCertHash.GetSize(); ++i)
            if (dlg.m_saCertHash.GetAt(i).str() == certs::Sha1(cert))
                return i;
        return -1;
    }

    // Runs the dialog modally with act as its one step. The window exists only once DoModal has
    // started, so m_hWnd is read inside the step. The step must close the dialog, or DoModal would
    // not return.
    INT_PTR Run(CAdvancedSecurityDlg& dlg, const std::function<void(HWND)>& act)
    {
        Script({[&] { act(dlg.m_hWnd); }});
        const INT_PTR r = dlg.DoModal();
        Steps().clear();
        return r;
    }

    TestDir dir;
};

}  // namespace

// The stored domain gives way to the one from bob's certificate: stored.example goes in and
// example.org is shown.
TEST_F(AdvancedSecurity, StoredCertificateIsChosenWithItsNames)
{
    CAdvancedSecurityDlg dlg;
    std::strcpy(dlg.m_Profile.szClientCertHash, certs::Sha1("bob").c_str());
    std::strcpy(dlg.m_Profile.szDomainName, "stored.example");
    // The two start values differ, so the comparison below cannot pass if the step never ran.
    int sel = -2, bobRow = -1;
    std::string domain, login;
    Run(dlg, [&](HWND h) {
        bobRow = RowOf(dlg, "bob");
        sel = ComboSel(h, IDC_ADV_CERT);
        domain = Text(h, IDC_ADV_DOMAIN);
        login = Text(h, IDC_ADV_LOGIN);
        Command(h, IDCANCEL);
    });
    // Rules out a match of -1 with -1, which would come from a missing certificate and an empty
    // selection.
    ASSERT_GE(bobRow, 0);
    EXPECT_EQ(sel, bobRow);
    EXPECT_EQ(domain, "example.org");
    EXPECT_EQ(login, "Zvx Test Bob");
    EXPECT_EQ(PageHost().AdvSecDlgOpen(), 0);
}

TEST_F(AdvancedSecurity, ChoosingACertificateReplacesTypedNames)
{
    CAdvancedSecurityDlg dlg;
    Run(dlg, [&](HWND h) {
        SetText(h, IDC_ADV_DOMAIN, "typed");
        SetText(h, IDC_ADV_LOGIN, "typed");
        // Alice was added with a name of her own, which becomes the login name; carol has none,
        // and the name in her certificate is used.
        ChooseRow(h, IDC_ADV_CERT, RowOf(dlg, "alice"));
        EXPECT_EQ(Text(h, IDC_ADV_DOMAIN), "example.com");
        EXPECT_EQ(Text(h, IDC_ADV_LOGIN), "Alice's Card");
        ChooseRow(h, IDC_ADV_CERT, RowOf(dlg, "carol"));
        EXPECT_EQ(Text(h, IDC_ADV_DOMAIN), "");  // carol has no principal or e-mail name
        EXPECT_EQ(Text(h, IDC_ADV_LOGIN), "Zvx Test Carol");
        Command(h, IDOK);
    });
    EXPECT_EQ(std::string(dlg.m_Profile.szClientCertHash), certs::Sha1("carol"));
    EXPECT_STREQ(dlg.m_Profile.szLoginName, "Zvx Test Carol");
}

TEST_F(AdvancedSecurity, OkUntouchedStoresTheFirstRootUnlessOneWasStored)
{
    CAdvancedSecurityDlg first;
    ASSERT_EQ(Run(first, [](HWND h) { Command(h, IDOK); }), IDOK);
    // The second half needs a last authority that is not also the first.
    ASSERT_GT(first.m_nCACount, 1);
    EXPECT_EQ(std::string(first.m_Profile.szCAHash), first.m_saCAHash.GetAt(0).str());
    EXPECT_EQ(first.m_Profile.szClientCertHash[0], 0);  // no stored certificate, none chosen

    // A stored authority that is not the first one is offered again.
    const std::string stored = first.m_saCAHash.GetAt(first.m_nCACount - 1).str();
    CAdvancedSecurityDlg again;
    std::strcpy(again.m_Profile.szCAHash, stored.c_str());
    int sel = -1;
    ASSERT_EQ(Run(again,
                  [&](HWND h) {
                      sel = ComboSel(h, IDC_ADV_CA);
                      Command(h, IDOK);
                  }),
              IDOK);
    EXPECT_EQ(sel, again.m_nCACount - 1);
    EXPECT_EQ(std::string(again.m_Profile.szCAHash), stored);
}

TEST_F(AdvancedSecurity, TypedNamesAreKeptWithinTheirFields)
{
    CAdvancedSecurityDlg dlg;
    Run(dlg, [&](HWND h) {
        // The 400 characters are more than the field holds, and 254 of them are expected to
        // remain.
        SetText(h, IDC_ADV_LOGIN, std::string(400, 'l'));
        SetText(h, IDC_ADV_DOMAIN, "corp.example");
        Command(h, IDOK);
    });
    EXPECT_EQ(std::strlen(dlg.m_Profile.szLoginName), 254u);
    EXPECT_STREQ(dlg.m_Profile.szDomainName, "corp.example");
}

TEST_F(AdvancedSecurity, SettingsDialogTakesTheTextsOnlyOnOk)
{
    for (bool ok : {false, true}) {
        CProfileSettingDlg dlg;
        // The first step does not finish until the advanced dialog closes, so the second runs
        // nested inside it and the third acts on the settings dialog afterwards.
        Script({[&] {
                    Click(dlg.m_hWnd, IDC_SET_WPA2);
                    Command(dlg.m_hWnd, IDC_SET_ADVANCED);  // runs the advanced dialog modally
                },
                [&] {
                    ASSERT_NE(dlg.m_pAdvDlg, nullptr);
                    EXPECT_EQ(PageHost().AdvSecDlgOpen(), 1);
                    HWND a = dlg.m_pAdvDlg->m_hWnd;
                    SetText(a, IDC_ADV_LOGIN, "someone");
                    Command(a, ok ? IDOK : IDCANCEL);
                },
                [&] { Command(dlg.m_hWnd, IDCANCEL); }});
        dlg.DoModal();
        Steps().clear();
        // The profile starts zeroed and the settings dialog is itself cancelled, so the name can
        // come from nothing but OnAdvanced's copy on OK.
        EXPECT_EQ(std::string(dlg.m_Profile.szLoginName), ok ? "someone" : "") << ok;
        EXPECT_EQ(dlg.m_pAdvDlg, nullptr);
        EXPECT_EQ(PageHost().AdvSecDlgOpen(), 0);
    }
}

// Zantelo on our own driver: the XP library's bridge backend reaches the
// station of the bridge's simulated world (scripts/with-bridge starts one
// for this program), where our access point serves "ZvxNet" with WPA2-PSK.
// The network is chosen on the networks page as a user chooses it (a double
// click on its row, the passphrase typed into the key dialog); the status
// strip shows it, and the driver itself, asked over the bridge, reports the
// media connected to our access point. Every wait is bounded.
#include "PagesTestSupport.h"
#include "ZanteloTestSupport.h"
#include "bridgeclient.h"
#include "pages/NetworksPage.h"
#include "pages/PageIds.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <string>

namespace {

constexpr uint32_t OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114;
constexpr uint32_t OID_802_11_BSSID = 0x0D010101;
const std::vector<uint8_t> kApAddress{0x02, 0x5A, 0x1B, 0x40, 0x00, 0xAA};
// Joins and handshakes run in real time in the bridge: a loaded machine
// gets a generous bound.
constexpr DWORD kJoinBound = 90000;

// The library calls that applied a profile, for a failure's message.
std::string ApplyCalls()
{
    std::string text;
    for (const auto& l : ztest::CallLog())
        if (l.rfind("API_Set", 0) == 0 || l.rfind("API_Disassociate", 0) == 0)
            text += l + "\n";
    return text;
}

int RowOf(CNetworksPage& page, const char* ssid)
{
    for (int i = 0; i < pt::ListCount(page.m_List.m_hWnd); ++i)
        if (pt::ListText(page.m_List.m_hWnd, i, 0) == ssid)
            return i;
    return -1;
}

}  // namespace

TEST_F(MainWindowTest, JoinsOurAccessPointThroughTheBridge)
{
    // Only the registers' defaults come from a scenario here; the adapter is
    // our driver's station.
    Start("QNA-204", "[adapter]\nplugged = 1\n");
    dlg->OnTimer(1);
    CNetworksPage& page = dlg->m_NetworksPage;
    ASSERT_TRUE(ztest::WaitFor([&] {
        page.Refresh();
        return RowOf(page, "ZvxNet") >= 0;
    }, kJoinBound)) << "our access point in the survey";
    const int row = RowOf(page, "ZvxNet");
    EXPECT_GE(RowOf(page, "ZvxCafe"), 0);

    // The double click on the row; the key dialog it opens gets the
    // passphrase and OK.
    pt::SelectListRow(page.m_List.m_hWnd, row);
    bool asked = false;
    pt::Script({[&] {
        if (!page.m_pKeyDlg || !page.m_pKeyDlg->m_hWnd)
            return;
        asked = true;
        pt::SetText(page.m_pKeyDlg->m_hWnd, IDC_KEY_EDIT, "zvx net passphrase");
        pt::Command(page.m_pKeyDlg->m_hWnd, IDOK);
    }});
    NMITEMACTIVATE click{};
    click.hdr.hwndFrom = page.m_List.m_hWnd;
    click.hdr.idFrom = IDC_NET_LIST;
    click.hdr.code = NM_DBLCLK;
    click.iItem = row;
    ::SendMessageA(page.m_hWnd, WM_NOTIFY, IDC_NET_LIST, reinterpret_cast<LPARAM>(&click));
    pt::Steps().clear();
    ASSERT_TRUE(asked) << "the key dialog asked for the passphrase";

    // The status strip, refreshed by the status timer as it ticks.
    ASSERT_TRUE(ztest::WaitFor([&] {
        dlg->OnTimer(2);
        return FieldText(dlg->m_stcState) == "Connected";
    }, kJoinBound)) << ApplyCalls();
    EXPECT_EQ(FieldText(dlg->m_stcSSID), "ZvxNet");
    EXPECT_EQ(FieldText(dlg->m_stcChannel), "CH6");

    // The driver's own word, asked over the bridge as the system asks it.
    zvbridge::BridgeClient bridge;
    ASSERT_EQ(bridge.ConnectFromEnvironment(10000), zvbridge::ClientStatus::Ok) << bridge.LastError();
    zvbridge::OidAnswer media, bssid;
    ASSERT_EQ(bridge.QueryOid(0, OID_GEN_MEDIA_CONNECT_STATUS, 4, media), zvbridge::ClientStatus::Ok);
    EXPECT_EQ(media.status, 0u);
    EXPECT_EQ(media.data, std::vector<uint8_t>({0, 0, 0, 0})) << "media connected";
    ASSERT_EQ(bridge.QueryOid(0, OID_802_11_BSSID, 6, bssid), zvbridge::ClientStatus::Ok);
    EXPECT_EQ(bssid.data, kApAddress);
}

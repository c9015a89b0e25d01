/*
 * Runs the connection wizard, one dialog whose single set of controls is laid out afresh for each
 * page. Next, Back and Exit hand the page number and a few flags to the decision functions in
 * wizard::, then apply the returned page through ShowPage, while m_Profile collects the network's
 * settings on the way. A WPS session is followed in one of two ways: generic data models use a
 * timer and WM_APP notifications, the others a status callback whose texts are posted to the
 * window. StartRun must come before either, and EndRun must close the run before a result page or
 * the end of the dialog. m_bProfileReady tells the caller whether m_Profile holds a result.
 */
#include "ConnectionWizardDlg.h"

#include "MainDlg.h"
#include "Settings.h"
#include "WizardIds.h"
#include "WizardLogic.h"
#include "core/DefineIni.h"
#include "pages/PageLogic.h"
#include "resource_ids.h"

#include <commctrl.h>

#include <cstring>
#include <vector>

namespace wiz = zantelo::wizard;

// Set while the dialog is open: OnInitDialog fills both globals and OnDestroy clears them if they
// still point to this dialog.
CConnectionWizardDlg* g_pWizardDlg = nullptr;
// The static status callback has no object to work with and finds the window through this handle.
HWND g_hWizardWnd = nullptr;

namespace {

// Relative to HKEY_CURRENT_USER, for both reading and deleting.
const char kHandOverKey[] = "Software\\Norvane\\KVX";

// Arial with the swiss family bit.
void MakeFont(CFont& font, int height, int weight)
{
    // A positive height asks for the cell height, internal leading included; a negative one would
    // ask for the character height and give larger letters.
    font.CreateFont(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, FF_SWISS, "Arial");
}

CString Lookup(const char* key, const char* def)
{
    return g_DefineIni.GetText(key, def);
}

HBITMAP LoadPicture(const std::string& file)
{
    // The caller owns the returned bitmap and has to delete it. The result is null when the file
    // can't be loaded, which is why the deletions test the handle first.
    return static_cast<HBITMAP>(
        ::LoadImageA(nullptr, file.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
}

}  // namespace

CConnectionWizardDlg::CConnectionWizardDlg(CWnd* pParent) : CSkinnedDialog(IDD_CONNECTION_WIZARD, pParent)
{
    std::memset(&m_Profile, 0, sizeof(m_Profile));
    // The fonts live as long as the object, not the window, because controls keep using a font
    // that is set on them without owning it.
    MakeFont(m_fontBody, 14, FW_NORMAL);
    MakeFont(m_fontHeading, 16, FW_BOLD);
    MakeFont(m_fontPIN, 24, FW_BOLD);
}

CConnectionWizardDlg::~CConnectionWizardDlg()
{
    if (m_hBmpOK)
        ::DeleteObject(m_hBmpOK);
    if (m_hBmpFail)
        ::DeleteObject(m_hBmpFail);
}

BEGIN_MESSAGE_MAP(CConnectionWizardDlg, CSkinnedDialog)
    ON_BN_CLICKED(IDC_WIZ_BACK, OnBack)
    ON_BN_CLICKED(IDC_WIZ_SCAN, OnScan)
    ON_BN_CLICKED(IDC_WIZ_SHOWTEXT, OnShowText)
    ON_BN_CLICKED(IDC_WIZ_PUSH, OnPushButton)
    ON_WM_PAINT()
    ON_WM_CTLCOLOR()
    ON_MESSAGE(WM_APP, OnWPSNotify)
    ON_MESSAGE(WM_WIZARD_WPS_STATUS, OnWPSStatusText)
    ON_WM_TIMER()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

void CConnectionWizardDlg::DoDataExchange(CDataExchange* pDX)
{
    CSkinnedDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDOK, m_btnNext);
    DDX_Control(pDX, IDCANCEL, m_btnExit);
    DDX_Control(pDX, IDC_WIZ_BACK, m_btnBack);
    DDX_Control(pDX, IDC_WIZ_FIRST, m_rbFirst);
    DDX_Control(pDX, IDC_WIZ_SECOND, m_rbSecond);
    DDX_Control(pDX, IDC_WIZ_OPEN, m_rbOpen);
    DDX_Control(pDX, IDC_WIZ_SHARED, m_rbShared);
    DDX_Control(pDX, IDC_WIZ_SHOWTEXT, m_chkShowText);
    DDX_Control(pDX, IDC_WIZ_NAME, m_edtName);
    DDX_Control(pDX, IDC_WIZ_SPARE_EDIT1, m_edtSpare1);
    DDX_Control(pDX, IDC_WIZ_SPARE_EDIT2, m_edtSpare2);
    DDX_Control(pDX, IDC_WIZ_KEYINDEX, m_cbKeyIndex);
    DDX_Control(pDX, IDC_WIZ_LIST, m_List);
    DDX_Control(pDX, IDC_WIZ_HEADING, m_stcHeading);
    DDX_Control(pDX, IDC_WIZ_TEXT, m_stcText);
    DDX_Control(pDX, IDC_WIZ_BODY, m_stcBody);
    DDX_Control(pDX, IDC_WIZ_SCANHINT, m_stcScanHint);
    DDX_Control(pDX, IDC_WIZ_COUNT, m_stcCount);
    DDX_Control(pDX, IDC_WIZ_PICTURE, m_stcPicture);
    DDX_Control(pDX, IDC_WIZ_ANIM, m_Anim);
}

bool CConnectionWizardDlg::GenericData() const
{
    return wiz::IsGenericDataModel(m_szModelName);
}

// Sends the text to the debugger and, when a hook is set, to the hook as well. Keys, passphrases
// and PINs must stay out of these texts.
void CConnectionWizardDlg::Trace(const char* text)
{
    ::OutputDebugStringA(text);
    if (m_pfnTrace)
        m_pfnTrace(text);
}

// --- Start --------------------------------------------------------------------

BOOL CConnectionWizardDlg::OnInitDialog()
{
    // The base class comes first: it runs the data exchange that ties the members to the controls,
    // and everything below uses those members. The same object may be opened again, so the rest
    // resets the state left by the previous run and frees its drawing objects before making new
    // ones.
    CSkinnedDialog::OnInitDialog();
    m_bAnimOpen = 0;
    ProfileCopyText(m_szModelName, sizeof m_szModelName, ReadModelName(127));
    m_bWpsYes = ReadSetting("WPS", "", 100) == "Yes";
    g_hWizardWnd = m_hWnd;
    m_bRunActive = m_bTimerOn = m_bStatusThread = 0;
    m_nEndResult = 0;

    if (m_bWpsYes) {
        // The two model families start WPS differently: generic data models get the window handle
        // for their notifications, the others a start request without a handle.
        if (GenericData()) {
            g_Adapter.InitializeEX(m_hWnd);
        } else {
            CWaitCursor wait;
            WPS_DATA_REQUEST start{};
            start.nCode = WPS_DATA_START;
            start.nSize = 1;
            start.pData = nullptr;
            g_Adapter.SetData(&start);
        }
    }

    g_pWizardDlg = this;
    m_bWPSDone = 0;
    m_bFirstRun = 0;
    // A result counts only when this run produced it.
    m_bProfileReady = 0;
    m_ProfileStore.SetIniFileName(ZANTELO_INI_FILE);

    m_bHandOver = 0;
    // The hand-over is used once: the key goes as soon as its values are in m_Profile, so the next
    // start of the wizard doesn't find it again.
    if (ReadHandOverKey()) {
        m_bHandOver = 1;
        DeleteHandOverKey();
    }

    m_clrBk = static_cast<COLORREF>(wiz::BackgroundColour(Model()));
    // The brush of an earlier opening has to go before a new one can be attached to the same
    // member.
    m_brBk.DeleteObject();
    m_brBk.CreateSolidBrush(m_clrBk);
    HINSTANCE res = AfxGetResourceHandle();
    // The order fixes the image numbers in the list: the lock is third, hence image 2 in
    // FillNetworkList. A change here has to be matched there and in TypeImage.
    const UINT icons[] = {IDI_WIZ_ADHOC, IDI_WIZ_INFRA, IDI_WIZ_LOCK, IDI_WIZ_OTHER};
    m_ImageList.DeleteImageList();
    m_ImageList.Create(16, 16, ILC_COLOR16 | ILC_MASK, 4, 1);
    for (int i = 0; i < 4; ++i) {
        // Shared icons belong to the system and must not be destroyed; the image list keeps copies
        // of its own.
        m_hIcon[i] = static_cast<HICON>(::LoadImageA(res, MAKEINTRESOURCEA(icons[i]), IMAGE_ICON, 16, 16, LR_SHARED));
        m_ImageList.Add(m_hIcon[i]);
    }
    SetWindowText(Text("Norvane Connection Wizard"));
    m_stcCount.SetWindowText(Text("Wireless Network Name"));
    m_btnBack.SetWindowText(Text("Back"));
    m_btnExit.SetWindowText(Text("Exit"));
    m_chkShowText.SetWindowText(Text("Show Text in the password field"));
    m_rbOpen.SetWindowText(Text("Open"));
    m_rbShared.SetWindowText(Text("Shared"));
    m_rbFirst.SetWindowText(Text("Yes"));
    m_rbSecond.SetWindowText(Text("No"));
    // Emptied first, so that filling the box can't leave the four entries twice.
    m_cbKeyIndex.ResetContent();
    for (const char* k : {"Key 1", "Key 2", "Key 3", "Key 4"})
        m_cbKeyIndex.AddString(Text(k));
    m_cbKeyIndex.SetCurSel(0);
    InitButtons();
    FitClientToBackground();

    wiz::StartInput in;
    in.model = Model();
    in.handOver = m_bHandOver != 0;
    in.wpsYes = m_bWpsYes != 0;
    in.startWps = m_bStartWPS != 0;
    // A missing entry counts as "Yes". It is set to "No" at once, so even a wizard that is
    // cancelled has used up its first run.
    if (ReadSetting("FirstRun", "Yes", 99) == "Yes") {
        WriteSetting("FirstRun", "No");
        in.firstRunYes = true;
    }
    in.xpBeforeSp2 = m_OSVersion.IsWinXP() != 0;
    in.xpSp2 = m_OSVersion.IsWinXPSP2() != 0;
    const wiz::StartPlan plan = wiz::DecideStart(in);
    m_bFirstRun = plan.firstRun ? 1 : 0;
    // A first argument of 0 sets the zero configuration state and 1 reads it, as ZeroConfig below
    // shows; here it is switched off.
    if (plan.takeFromZeroConfig) {
        int off = 0;
        g_Adapter.QNB_WZC(0, 0, &off);
    }
    m_nPage = plan.page;
    // The columns must exist before rows are filled in.
    InitNetworkList();
    // A survey handed over by the caller is listed from the start.
    FillNetworkList();
    if (plan.quickFinish) {
        // The hand-over names the network: the dialog ends as soon as it
        // opens, and the hand-over is this run's result.
        m_bProfileReady = 1;
        // The result is set before the first page is laid out, so no page is shown and no session
        // started on this path.
        End(IDOK);
        return TRUE;
    }
    ShowPage();
    return TRUE;
}

void CConnectionWizardDlg::FitClientToBackground()
{
    // The client area is the background's 516 x 410 pixels whatever the
    // dialog font measures; the three buttons sit on its bottom edge, below
    // the count-down.
    CRect window, client;
    // Window size minus client size is the frame and caption, which stay as they are. With a
    // window 506 wide and a client area of 500, the new width is 506 - 500 + 516 = 522.
    GetWindowRect(&window);
    GetClientRect(&client);
    SetWindowPos(nullptr, 0, 0, window.Width() - client.Width() + 516, window.Height() - client.Height() + 410,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The buttons are 72 wide with gaps of 8: 272 + 72 = 344, then 352. The last ends at 504, 12
    // short of the right edge, and all end at 400, 10 above the bottom.
    Place(IDC_WIZ_BACK, 272, 376, 72, 24);
    Place(IDOK, 352, 376, 72, 24);
    Place(IDCANCEL, 432, 376, 72, 24);
}

void CConnectionWizardDlg::CopyButtonBackground(CDC* pDC)
{
    // Does nothing until InitButtons has attached the push button to its control.
    if (pDC && m_btnPush.m_hWnd)
        m_btnPush.SetBackgroundFromDC(pDC);
}

void CConnectionWizardDlg::InitButtons()
{
    // Scan and push are missing from DoDataExchange because they are attached here. The later
    // calls on them need a live window, so the attachment comes first.
    m_btnScan.SubclassDlgItem(IDC_WIZ_SCAN, this);
    m_btnScan.SetBitmaps(IDB_WIZ_BUTTON, IDB_WIZ_BUTTON_DOWN, IDB_WIZ_BUTTON_DISABLED);
    m_btnScan.SetText(Text("Scan"));
    m_btnScan.SetTextFont("Arial", 15);
    m_btnScan.SetTextColors(RGB(0, 0, 0), RGB(0, 0, 0));

    m_btnPush.SubclassDlgItem(IDC_WIZ_PUSH, this);
    m_btnPush.SetTransparent();
    m_btnPush.SetFaceBitmaps(IDB_WIZ_PUSH_HOT, RGB(255, 0, 255), IDB_WIZ_PUSH_NORMAL, RGB(255, 0, 255));
    m_btnPush.SetButtonCursor(IDC_SKIN_HAND);
    m_btnPush.SetWindowText("");

    // Pictures of an earlier opening are freed before they are replaced, as the members would
    // otherwise lose the only handles to them.
    if (m_hBmpOK)
        ::DeleteObject(m_hBmpOK);
    if (m_hBmpFail)
        ::DeleteObject(m_hBmpFail);
    m_hBmpOK = LoadPicture(wiz::SuccessPictureFile(Model()));
    m_hBmpFail = LoadPicture(wiz::FailurePictureFile(Model()));
    m_stcPicture.SetWindowText("");
    // The failure picture is only a first content; ShowResultPicture sets the proper one before
    // the control is shown.
    m_stcPicture.SetBitmap(m_hBmpFail);
}

// --- Hand-over key ------------------------------------------------------------

int CConnectionWizardDlg::ReadHandOverKey()
{
    // Reads four text values and lets MapHandOver turn them into m_Profile. It returns 1 only when
    // all four could be read and mapped. A missing or overlong value returns 0 and leaves the key
    // in place, while values that can't be mapped also remove it.
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, kHandOverKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return 0;
    wiz::HandOverValues values;
    // Runs in step with the names below: the value read under names[i] lands in fields[i].
    std::string* fields[] = {&values.ssid, &values.channel, &values.sectype, &values.seckey};
    const char* names[] = {"Ssid", "Channel", "Sectype", "SecKey"};
    for (int i = 0; i < 4; ++i) {
        char buf[257] = {};
        // 256 of the 257 bytes are offered. Registry strings may be stored without a closing zero,
        // and the spare byte leaves room to add one.
        DWORD type = 0, size = sizeof buf - 1;  // room for a terminator the value may lack
        if (::RegQueryValueExA(key, names[i], nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS) {
            ::RegCloseKey(key);
            return 0;
        }
        // The query has replaced size with the number of bytes read, so the zero goes right behind
        // them: a value of 5 bytes gets it at buf[5].
        buf[size < sizeof buf ? size : sizeof buf - 1] = '\0';
        *fields[i] = buf;
    }
    ::RegCloseKey(key);
    std::string why;
    if (!wiz::MapHandOver(values, m_Profile, &why)) {
        // Values no profile can use: never applied, and gone like a used key.
        Trace(("Hand-over key refused: " + why).c_str());
        DeleteHandOverKey();
        return 0;
    }
    return 1;
}

int CConnectionWizardDlg::DeleteHandOverKey()
{
    // Opening the key only tests that it exists. Returns 1 when the key was deleted and 0 when it
    // was absent or couldn't be deleted.
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, kHandOverKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return 0;
    // The key is deleted by its path while the handle is still open; Windows drops it for good
    // once the last handle is closed.
    const LONG rc = ::RegDeleteKeyA(HKEY_CURRENT_USER, kHandOverKey);
    ::RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 1 : 0;
}

// --- Network list -------------------------------------------------------------

void CConnectionWizardDlg::InitNetworkList()
{
    // Prepares the columns once; FillNetworkList can then replace the rows as often as needed.
    m_List.SetFont(&m_fontBody);
    m_List.SetExtendedStyle(LVS_EX_FULLROWSELECT);
    const struct {
        // The fourth column has no heading and no width. It carries each row's BSSID out of sight,
        // and NextFromList uses it to tell which network a row stands for.
        const char* heading;
        int width;
    } columns[] = {{"Wireless Network", 150}, {"Signal", 70}, {"Security", 85}, {"", 0}};
    // Columns outlast the deletion of the rows, so a second call must not insert them again.
    if (m_List.GetColumnCount() == 0)
        for (int i = 0; i < 4; ++i)
            m_List.InsertColumn(i, columns[i].heading[0] ? static_cast<const char*>(Text(columns[i].heading)) : "",
                                LVCFMT_LEFT, columns[i].width);
    // From here on the row order on screen may differ from the order in m_VisibleList.
    m_List.SetSortable(TRUE);
}

// Rebuilds the rows from m_ScanList. BuildVisible picks the entries to show and copies them to
// m_VisibleList, so row k starts out as entry k. An empty survey just leaves an empty list.
void CConnectionWizardDlg::FillNetworkList()
{
    // The caller may set the count from outside, so it is brought into 0..255 before it is used to
    // walk the list: -1 becomes 0 and 300 becomes 255.
    if (m_nScanCount < 0)
        m_nScanCount = 0;
    if (m_nScanCount > 255)
        m_nScanCount = 255;
    const int visible = wiz::BuildVisible(m_ScanList, m_nScanCount, m_VisibleList);
    m_List.DeleteAllItems();
    if (m_nScanCount == 0)
        return;
    for (int k = 0; k < visible; ++k) {
        const SCAN_ENTRY& e = m_VisibleList[k];
        // The control reports where the row really went, and the column texts must follow that
        // number, not k.
        const int row = m_List.InsertItem(k, wiz::ListSsid(e.szSSID).c_str(), wiz::TypeImage(e.nNetworkType));
        m_List.SetItemText(row, 3, wiz::FormatBssid(e.bssid).c_str());
        m_List.SetItemText(row, 1, wiz::SignalText(e.nSignal).c_str());
        if (wiz::ShowsPadlock(e.nSecurity)) {
            // The padlock is image 2 with no text beside it; an entry without one gets a single
            // blank.
            m_List.SetItemText(row, 2, "");
            m_List.SetItemImage(row, 2, 2);
        } else {
            m_List.SetItemText(row, 2, " ");
        }
    }
    m_List.SetImageList(&m_ImageList);
}

// Surveys again and goes to the list page, whatever the outcome. The call blocks, hence the wait
// cursor, whose block ends before the list is filled.
void CConnectionWizardDlg::OnScan()
{
    {
        CWaitCursor wait;
        g_Adapter.QNB_Operation(1);
        m_nScanCount = 0;
        // Cleared beforehand, so entries of the previous survey can't show through when the new
        // one is shorter or fails.
        std::memset(m_ScanList, 0, sizeof m_ScanList);
        const int n = g_Adapter.QNB_SiteSurvey(m_ScanList);
        // A negative return is a failed survey and counts as no networks; the upper bound is the
        // one FillNetworkList uses.
        m_nScanCount = n < 0 ? 0 : n > 255 ? 255 : n;
    }
    FillNetworkList();
    // The list page then asks the user to choose instead of reporting that the entered name wasn't
    // found.
    m_bFound = 1;
    m_nPage = wiz::kPageList;
    ShowPage();
}

// --- Messages -----------------------------------------------------------------

void CConnectionWizardDlg::Message(const CString& text, UINT icon, const char* caption)
{
    // The model's brand word is the caption unless the caller names another. Without a message box
    // hook nothing is shown, so callers must not rely on the user having seen the text.
    const std::string brand = wiz::BrandWord(Model());
    if (m_pfnMessageBox)
        m_pfnMessageBox(m_hWnd, text, caption ? caption : brand.c_str(), MB_OK | icon);
}

// --- Next ---------------------------------------------------------------------

void CConnectionWizardDlg::ApplyEntry(const SCAN_ENTRY& e, bool fromList)
{
    // Carries one surveyed network into m_Profile and moves to the page its security calls for.
    // The name route and the list route share it; fromList lets the rule tell them apart.
    const wiz::EntryResult r = wiz::EntryRule(e.nNetworkType, e.nSecurity, e.nAuthentication, fromList);
    m_Profile.nNetworkMode = r.networkMode;
    // A negative value means that the rule doesn't decide this field, and m_Profile keeps what it
    // had.
    if (r.encryption >= 0)
        m_Profile.nEncryption = r.encryption;
    if (r.authentication >= 0)
        m_Profile.nAuthentication = r.authentication;
    if (r.advancedSecurity)
        Message(Text("The access point have an advanced security settings,") + "\n" +
                    Text("Please add the profile manually in My Wireless Networks."),
                MB_ICONINFORMATION);
    if (r.limitName32)
        m_edtName.LimitText(32);
    m_nPage = r.page;
}

bool CConnectionWizardDlg::NextFromName()
{
    // False keeps the user on the page. A name that the survey doesn't contain is not refused: it
    // returns true with the list page as the next one.
    CString name;
    m_edtName.GetWindowText(name);
    if (name.IsEmpty()) {
        Message(Text("Please enter your network name!(SSID)"), MB_ICONEXCLAMATION, "Norvane wizard");
        return false;
    }
    const int visible = wiz::BuildVisible(m_ScanList, m_nScanCount, m_VisibleList);
    // The result is an index into m_VisibleList, not into m_ScanList, so the list must be built
    // just before.
    const int found = wiz::FindByName(m_VisibleList, visible, static_cast<const char*>(name));
    if (found < 0) {
        // Selects the "not found" text when ShowPage lays out the list.
        m_bFound = 0;
        m_nPage = wiz::kPageList;
        return true;
    }
    ApplyEntry(m_VisibleList[found], false);
    ProfileCopyText(m_Profile.szSSID, PROFILE_SSID_LEN, name);
    m_Profile.nChannel = m_VisibleList[found].nChannel;
    m_bFound = 1;
    return true;
}

bool CConnectionWizardDlg::NextFromList()
{
    // The user may have sorted the rows, so row numbers and m_VisibleList indexes can disagree.
    // The list is rebuilt and then put into the order shown, after which the marked row number is
    // a valid index.
    const int visible = wiz::BuildVisible(m_ScanList, m_nScanCount, m_VisibleList);
    std::vector<std::string> rows;
    // Reads the hidden fourth column; the BSSID identifies a row even when two networks share a
    // name.
    for (int r = 0; r < m_List.CListCtrl::GetItemCount(); ++r)
        rows.push_back(static_cast<const char*>(m_List.GetItemText(r, 3)));
    // If sorting moved entry 2 to the top, its BSSID is rows[0], and the entry ends up at index 0,
    // where a mark of 0 finds it.
    wiz::ReorderByRows(m_VisibleList, visible, rows);
    const int mark = static_cast<int>(m_List.SendMessage(LVM_GETSELECTIONMARK));
    // The mark is -1 when no row was ever chosen. The profile then becomes an unencrypted network
    // named "norvane", and the wizard goes straight to the finished page.
    if (mark < 0 || mark >= visible) {
        ProfileCopyText(m_Profile.szSSID, PROFILE_SSID_LEN, "norvane");
        m_Profile.nNetworkMode = 1;
        m_Profile.nEncryption = 0;
        m_Profile.nAuthentication = 0;
        m_nPage = wiz::kPageFinished;
        return true;
    }
    const SCAN_ENTRY& e = m_VisibleList[mark];
    // ListSsid is also what the row shows, so the stored name agrees with what the user clicked.
    ProfileCopyText(m_Profile.szSSID, PROFILE_SSID_LEN, wiz::ListSsid(e.szSSID).c_str());
    ApplyEntry(e, true);
    return true;
}

bool CConnectionWizardDlg::NextFromWep()
{
    // The "WEP152" setting decides which key lengths the check accepts and which refusal text is
    // shown.
    const bool wep152 = ReadSetting("WEP152", "", 10) == "Yes";
    CString key;
    m_edtName.GetWindowText(key);
    const wiz::WepCheck check = wiz::CheckWepKey(static_cast<const char*>(key), wep152);
    if (!check.ok) {
        // A limit of 0 means that the edit field keeps the one it has.
        if (check.newLimit)
            m_edtName.LimitText(check.newLimit);
        const wiz::WepMessage m = wiz::WepRefusal(wep152);
        Message(Text(m.line1.c_str()) + "\n" + Lookup(m.line2.key.c_str(), m.line2.def.c_str()), MB_ICONEXCLAMATION);
        return false;
    }
    int index = m_cbKeyIndex.GetCurSel();
    // A combo box without a selection reports -1; the first key is used then, since a negative
    // index must not reach the profile.
    if (index < 0)
        index = 0;
    wiz::FillWep(m_Profile, static_cast<const char*>(key), check, index, m_rbOpen.GetCheck() == BST_CHECKED);
    m_nPage = wiz::kPageFinished;
    return true;
}

bool CConnectionWizardDlg::NextFromPassphrase()
{
    CString pass;
    m_edtName.GetWindowText(pass);
    // Length is judged first: 8 to 63 characters are a passphrase, while exactly 64 are taken as a
    // key and must all be hex digits. Either refusal leaves m_Profile and the page unchanged.
    switch (wiz::CheckPassphrase(static_cast<const char*>(pass))) {
    case wiz::PassphraseCheck::BadLength:
        Message(Text("The Passphrase must be between 8 or 63 characters or 64 hex digits."), MB_ICONINFORMATION);
        return false;
    case wiz::PassphraseCheck::NotHex64:
        Message(Text("A 64 character Passphrase must be hexadecimal, but the Passphrase contains non-hexadecimal "
                     "characters. If you want to enter ASCII characters chose a length of 63 characters or less."),
                MB_ICONEXCLAMATION);
        return false;
    case wiz::PassphraseCheck::Ok:
        break;
    }
    ProfileCopyText(m_Profile.szPassphrase, PROFILE_PASSPHRASE_LEN, pass);
    m_nPage = wiz::kPageFinished;
    return true;
}

void CConnectionWizardDlg::ZeroConfig(int use)
{
    // The choice is written to the settings first, whether or not the adapter's state has to
    // change.
    WriteSetting("UseWZC", use ? "Yes" : "No");
    int flag = 0;
    // Reads the present state into flag. Only a state that differs is switched: use 1 with flag 0
    // turns it on, use 1 with flag 1 sends nothing.
    g_Adapter.QNB_WZC(1, 0, &flag);
    if (use && flag == 0) {
        int on = 1;
        g_Adapter.QNB_WZC(0, 0, &on);
    } else if (!use && flag == 1) {
        int off = 0;
        g_Adapter.QNB_WZC(0, 0, &off);
    }
}

// Next, also reached with the Enter key. The four manual pages with input have a method each, and
// a refusal there returns without a new layout, so the user's text stays. All other pages go
// through NextFrom, whose result is applied in a fixed order: end, zero configuration, radios,
// page, then session.
void CConnectionWizardDlg::OnOK()
{
    // The status of an earlier session must not be judged against the page that comes next.
    m_strWPSStatus = "";
    m_bWPSDone = 0;
    wiz::BuildVisible(m_ScanList, m_nScanCount, m_VisibleList);

    switch (m_nPage) {
    case wiz::kPageWelcome:
        if (!NextFromName())
            return;
        break;
    case wiz::kPageList:
        // The result isn't tested because this method has no refusal: it returns true on each of
        // its paths.
        NextFromList();
        break;
    case wiz::kPageWep:
        if (!NextFromWep())
            return;
        break;
    case wiz::kPagePassphrase:
        if (!NextFromPassphrase())
            return;
        break;
    default: {
        // The radio state is read before anything is laid out, since the layouts set both buttons
        // themselves.
        const wiz::NextResult r =
            wiz::NextFrom({m_nPage, m_rbFirst.GetCheck() == BST_CHECKED, m_bHandOver != 0});
        if (r.endOk) {
            End(IDOK);
            return;
        }
        if (r.zeroConfig >= 0)
            ZeroConfig(r.zeroConfig);
        if (r.hideRadios) {
            Show(IDC_WIZ_FIRST, false);
            Show(IDC_WIZ_SECOND, false);
        }
        if (r.prevPageSix)
            m_nPrevPage = wiz::kPageWpsWelcome;
        // A negative page means that there is nowhere to go; the steps above have already taken
        // effect.
        if (r.page < 0)
            return;
        m_nPage = r.page;
        if (r.checkPushChoice) {
            m_nPrevPage = wiz::kPagePushExplain;  // page 6 then shows the push-button choice
        }
        // ShowPage comes before the PIN is filled in because the layout writes the old m_strPIN
        // into the same text field. The PIN is cut to 8 characters and kept in m_strPIN, from
        // which the running page and StartRun take it.
        if (r.fetchPin) {
            char pin[16] = {};
            g_Adapter.WPSGetPin(pin);
            pin[8] = '\0';
            ShowPage();
            m_edtName.SetWindowText(pin);
            m_strPIN = pin;
            m_stcText.SetWindowText(pin);
            return;
        }
        ShowPage();
        // Has to follow ShowPage, as the layout of the WPS start page would overwrite the two
        // radios.
        if (r.checkPushChoice) {
            m_rbSecond.SetCheck(BST_CHECKED);
            m_rbFirst.SetCheck(BST_UNCHECKED);
        }
        // For generic data models the layout of this page has already started the run; starting it
        // here too would begin a second session.
        if (m_nPage == wiz::kPagePinRunning && !GenericData()) {
            Trace("sGenerPin is set");  // the PIN itself never goes into a trace
            StartRun(false);
        }
        return;
    }
    }
    ShowPage();
}

// --- Back and Exit ------------------------------------------------------------

void CConnectionWizardDlg::OnBack()
{
    // Serves as Retry as well, since the failure pages relabel this button. BackFrom decides the
    // page, the new previous page and whether a session starts again.
    const wiz::BackResult r = wiz::BackFrom(m_nPage, m_nPrevPage, m_bFirstRun != 0, GenericData());
    m_nPrevPage = r.prevPage;
    m_nPage = r.page;
    ShowPage();
    // Leaving here is the plain step back; what follows is only for a retry.
    if (r.restart == wiz::Restart::None)
        return;
    StartRun(r.restart == wiz::Restart::PushButton);
    // Evaluates one tick at once with a neutral status, so the page doesn't have to wait for the
    // first text from the callback.
    m_strWPSStatus = "Starting";
    OnWPSTick();
}

// Exit doesn't always close: on some pages CancelFrom sends the user to the "Installation
// Complete" page instead. Otherwise the run is ended, WPS stopped and the adapter restarted where
// the model needs it, and only then does the dialog go.
void CConnectionWizardDlg::OnCancel()
{
    // Released first, so that neither way out leaves the main window's event reset.
    SetReconnectHold(false);
    m_iCountTime = 0;
    const wiz::CancelResult r = wiz::CancelFrom(m_nPage, m_bFirstRun != 0, Model());
    if (r.showInstalled) {
        m_nPage = wiz::kPageInstalled;
        ShowPage();
        return;
    }
    // A running session ends with its timer and status thread before the
    // dialog does.
    EndRun();
    // Makes a completion that is still on its way from the cancelled session go unused; StartRun
    // clears the flag for the next one.
    if (r.ignoreComplete)
        m_bIgnoreComplete = 1;
    if (r.stopWps)
        g_Adapter.WPSStop();
    m_strWPSStatus = "Starting";
    m_bWPSDone = 0;
    // An empty service name, for models without a restart, makes this call do nothing.
    RestartAdapter(r.restartService);
    End(IDCANCEL);
}

void CConnectionWizardDlg::End(int result)
{
    // Kept in the object too, so the result can be read after the window is gone or when there was
    // none.
    m_nEndResult = result;
    if (m_hWnd)
        EndDialog(result);
}

void CConnectionWizardDlg::RestartAdapter(const std::string& service)
{
    if (service.empty() || !m_pfnEnableNetDevice)
        return;
    // Switches the device off, waits and switches it on again. The pause blocks this thread, so
    // the dialog doesn't react meanwhile; the callers in the success path show the result first.
    m_pfnEnableNetDevice(service.c_str(), 0, "");
    ::Sleep(m_dwRestartPause);
    m_pfnEnableNetDevice(service.c_str(), 1, "");
}

// Holding resets the main window's event and releasing sets it. Without a main window or its event
// there is nothing to hold. A caller that holds relies on a later step, such as Exit or success,
// to release it.
void CConnectionWizardDlg::SetReconnectHold(bool hold)
{
    if (!g_pMainDlg || !g_pMainDlg->m_hAdapterPresentEvent)
        return;
    if (hold)
        ::ResetEvent(g_pMainDlg->m_hAdapterPresentEvent);
    else
        ::SetEvent(g_pMainDlg->m_hAdapterPresentEvent);
}

void CConnectionWizardDlg::OnDestroy()
{
    // The callback must be switched off before the queue is emptied below; otherwise a new text
    // could be posted afterwards and its memory would have no owner. It also needs the window
    // handle to stop the timer.
    EndRun();
    // Another dialog may have taken over the globals meanwhile; its entries are left alone.
    if (g_pWizardDlg == this)
        g_pWizardDlg = nullptr;
    if (g_hWizardWnd == m_hWnd)
        g_hWizardWnd = nullptr;
    // Status texts still queued for this window are freed, not leaked.
    MSG msg;
    while (::PeekMessageA(&msg, m_hWnd, WM_WIZARD_WPS_STATUS, WM_WIZARD_WPS_STATUS, PM_REMOVE))
        delete reinterpret_cast<CString*>(msg.lParam);
    CSkinnedDialog::OnDestroy();
}

// --- Painting -----------------------------------------------------------------

void CConnectionWizardDlg::OnPaint()
{
    // Created even when no bitmap follows, because it marks the window as painted. Returning
    // without it would bring WM_PAINT again and again.
    CPaintDC dc(this);
    const int id = wiz::BackgroundBitmap(Model());
    if (!id)
        return;
    CBitmap bmp;
    if (!bmp.LoadBitmap(id))
        return;
    CDC mem;
    mem.CreateCompatibleDC(&dc);
    HGDIOBJ old = mem.SelectObject(&bmp);
    dc.BitBlt(0, 0, 516, 410, &mem, 0, 0, SRCCOPY);
    // The bitmap has to be out of the memory context before it is destroyed, as GDI doesn't delete
    // a selected one.
    mem.SelectObject(old);
}

HBRUSH CConnectionWizardDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    if (nCtlColor == CTLCOLOR_STATIC) {
        pDC->SetBkColor(m_clrBk);
        // The control only borrows the brush, so it is a member that lives on after the call; a
        // local brush would be gone before it is used.
        return m_brBk;
    }
    return CSkinnedDialog::OnCtlColor(pDC, pWnd, nCtlColor);
}

void CConnectionWizardDlg::OnShowText()
{
    // A password character of 0 shows the text as typed. The input pages start with the box
    // checked and 0 set, so both agree from the start.
    m_edtName.SetPasswordChar(m_chkShowText.GetCheck() == BST_CHECKED ? 0 : '*');
    m_edtName.Invalidate();
    m_edtName.SetFocus();
}

// --- Layout -------------------------------------------------------------------

void CConnectionWizardDlg::Show(int id, bool show)
{
    // This helper and the three after it skip an id that has no control, so a layout may name
    // controls the template lacks.
    if (CWnd* w = GetDlgItem(id))
        w->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

void CConnectionWizardDlg::Place(int id, int x, int y, int w, int h)
{
    if (CWnd* c = GetDlgItem(id))
        c->MoveWindow(x, y, w, h, TRUE);
}

void CConnectionWizardDlg::Caption(int id, const char* text)
{
    if (CWnd* w = GetDlgItem(id))
        w->SetWindowText(text);
}

void CConnectionWizardDlg::Enable(int id, bool enable)
{
    if (CWnd* w = GetDlgItem(id))
        w->EnableWindow(enable);
}

void CConnectionWizardDlg::HideAll()
{
    // Back, Next and Exit are left out because they stay visible on each page. A new control used
    // by a page has to be added here, or it stays on the screen of the following pages.
    for (int id : {IDC_WIZ_SCAN, IDC_WIZ_FIRST, IDC_WIZ_SECOND, IDC_WIZ_OPEN, IDC_WIZ_SHARED, IDC_WIZ_SHOWTEXT,
                   IDC_WIZ_NAME, IDC_WIZ_SPARE_EDIT1, IDC_WIZ_SPARE_EDIT2, IDC_WIZ_KEYINDEX, IDC_WIZ_LIST,
                   IDC_WIZ_HEADING, IDC_WIZ_TEXT, IDC_WIZ_BODY, IDC_WIZ_SCANHINT, IDC_WIZ_COUNT, IDC_WIZ_PICTURE,
                   IDC_WIZ_ANIM, IDC_WIZ_PUSH})
        Show(id, false);
}

// Lays out m_nPage and is more than drawing: the finished page marks the profile as ready, a
// running page may start a session and a failed page may stop one. Call it once for each change of
// page, after m_nPage and m_nPrevPage are set.
void CConnectionWizardDlg::ShowPage()
{
    if (m_nPage < 0 || m_nPage > wiz::kPageInstalled || !m_hWnd)
        return;
    SetWindowText(m_bStartWPS ? Text("Norvane Wi-Fi Protected Setup") : Text("Norvane Connection Wizard"));
    if (m_nPage >= wiz::kPageFinished) {
        CString line;
        line.Format("Current page is %d", m_nPage);
        Trace(line);
    }
    HideAll();
    // Pages share these fields and some change the font, such as the push-button page with its
    // "PRESS" text, so both start from their usual fonts.
    m_stcHeading.SetFont(&m_fontHeading);
    m_stcBody.SetFont(&m_fontBody);
    Enable(IDC_WIZ_BACK, wiz::BackEnabled(m_nPage, m_bFirstRun != 0));
    // The page numbers are ordered: everything up to the finished page belongs to the manual
    // route, everything above it to WPS.
    if (m_nPage <= wiz::kPageFinished)
        LayOutManual();
    else
        LayOutWps();
    Invalidate();
}

void CConnectionWizardDlg::LayOutManual()
{
    // Defaults for all manual pages, undoing what a WPS page may have set; single pages change
    // them below.
    m_btnNext.SetWindowText(Text("Next"));
    Enable(IDOK, true);
    Enable(IDCANCEL, true);
    const CString blank(" ");
    switch (m_nPage) {
    case wiz::kPageZeroConfig:
        m_stcBody.SetWindowText("\n\n" + Text("Would you like to use the Windows Zero Configuration Utility?") + "\n" +
                                Text("If not, Norvane provides a utility for you to use as well."));
        Show(IDC_WIZ_BODY, true);
        Place(IDC_WIZ_FIRST, 270, 220, 130, 20);
        Place(IDC_WIZ_SECOND, 270, 260, 100, 20);
        if (wiz::IsRecommendedAnswerModel(Model()))
            m_rbFirst.SetWindowText(Text("Yes (Recommended)"));
        m_rbFirst.SetCheck(BST_CHECKED);
        m_rbSecond.SetCheck(BST_UNCHECKED);
        Show(IDC_WIZ_FIRST, true);
        Show(IDC_WIZ_SECOND, true);
        // The question has to be answered with Next; Exit is not offered on this page.
        Enable(IDCANCEL, false);
        break;
    case wiz::kPageWelcome:
        m_stcHeading.SetWindowText(Text("Get Connected!"));
        Show(IDC_WIZ_HEADING, true);
        Place(IDC_WIZ_BODY, 170, 125, 330, 100);
        m_stcBody.SetWindowText(blank + Text("Welcome to Norvane's Wireless Connection Wizard. In the next few") +
                                blank + Text("steps you'll be asked to enter some information about your") + blank +
                                Text("wireless network. If you do not currently have one set up,") + blank +
                                Text("you can always re-run this wizard to easily connect to your") + blank +
                                Text("network when it is ready!"));
        Show(IDC_WIZ_BODY, true);
        m_stcScanHint.SetWindowText(Text("If you do not know the name of your wireless network,") + "\n" +
                                    Text("you can scan for it by clicking the Scan button."));
        Show(IDC_WIZ_SCANHINT, true);
        m_edtName.SetWindowText("");
        // 32 is the longest SSID that 802.11 allows. The same field later takes a key or a
        // passphrase, so its limit changes from page to page.
        m_edtName.LimitText(32);
        m_edtName.SetPasswordChar(0);
        m_chkShowText.SetCheck(BST_CHECKED);
        Show(IDC_WIZ_NAME, true);
        Show(IDC_WIZ_SCAN, true);
        Enable(IDC_WIZ_SCAN, true);
        break;
    case wiz::kPageList:
        m_stcHeading.SetWindowText(Text("Get Connected!"));
        Show(IDC_WIZ_HEADING, true);
        Show(IDC_WIZ_LIST, true);
        // 1 after a scan, 0 after a name that wasn't found; the same list is shown under either
        // text.
        if (m_bFound == 1)
            m_stcBody.SetWindowText("\n\n\n\n" + Text("Please choose your wireless network from the list below."));
        else
            m_stcBody.SetWindowText("\n" + Text("Wireless Network not found!") + "\n\n" +
                                    Text("The wireless network you entered is not found. Please") + blank +
                                    Text("choose the network name from the list below."));
        Show(IDC_WIZ_BODY, true);
        break;
    case wiz::kPageWep:
    case wiz::kPagePassphrase:
        m_stcHeading.SetWindowText(Text("Security!"));
        Show(IDC_WIZ_HEADING, true);
        m_stcBody.SetWindowText(Text("The network you are attempting to connect to is protected") + blank +
                                Text("by encryption. Please enter the encryption key assgined to") + blank +
                                Text("the wireless network."));
        Show(IDC_WIZ_BODY, true);
        // Emptied because the field still holds the network name typed on the first page.
        m_edtName.SetWindowText("");
        m_edtName.SetPasswordChar(0);
        Show(IDC_WIZ_NAME, true);
        m_chkShowText.SetCheck(BST_CHECKED);
        Show(IDC_WIZ_SHOWTEXT, true);
        Enable(IDC_WIZ_SHOWTEXT, true);
        if (m_nPage == wiz::kPageWep) {
            Show(IDC_WIZ_KEYINDEX, true);
            Enable(IDC_WIZ_KEYINDEX, true);
            m_rbOpen.SetCheck(BST_CHECKED);
            m_rbShared.SetCheck(BST_UNCHECKED);
            Show(IDC_WIZ_OPEN, true);
            Show(IDC_WIZ_SHARED, true);
            Enable(IDC_WIZ_OPEN, true);
            Enable(IDC_WIZ_SHARED, true);
        } else {
            // 64 leaves room for a key in hex digits, one more than the longest passphrase. For a
            // WEP key the limit comes from ApplyEntry or from a refused check.
            m_edtName.LimitText(64);
        }
        break;
    case wiz::kPageFinished: {
        m_stcHeading.SetWindowText(Text("Finished!"));
        Show(IDC_WIZ_HEADING, true);
        const wiz::TextKey product = wiz::ProductName(Model());
        const std::string ending = wiz::FinishedEnding(static_cast<const char*>(Lookup("een", "")));
        m_stcBody.SetWindowText(Text("You should now be connected to your wireless network. For") + blank +
                                Text("your convienience we have inserted a Profile with this") + blank +
                                Text("information into") + Lookup(product.key.c_str(), product.def.c_str()) +
                                ending.c_str() + "\n" +
                                Text("Roam effortlessly knowing that network access is a click away!"));
        Show(IDC_WIZ_BODY, true);
        m_btnNext.SetWindowText(Text("Finish"));
        // Reaching this page is what makes m_Profile a result on the manual route, even before
        // Finish is pressed.
        m_bProfileReady = 1;
        WriteSetting("CheckWizardNull", "Yes");
        break;
    }
    default:
        break;
    }
}

void CConnectionWizardDlg::LayOutWps()
{
    const CString blank(" ");
    const bool generic = GenericData();
    auto countDown = [this] {
        // Sets up the counter without showing it; the caller decides when it appears.
        Place(IDC_WIZ_COUNT, 320, 323, 100, 50);
        m_stcCount.SetFont(&m_fontHeading);
        m_stcCount.SetWindowText(Text("120"));
    };
    auto secondHeading = [this](const CString& text) {
        Place(IDC_WIZ_TEXT, 170, 70, 330, 50);
        m_stcText.SetFont(&m_fontHeading);
        m_stcText.SetWindowText(text);
        Show(IDC_WIZ_TEXT, true);
    };
    auto body = [this](const CString& text) {
        Place(IDC_WIZ_BODY, 170, 125, 330, 50);
        m_stcBody.SetWindowText(text);
        Enable(IDC_WIZ_BODY, true);
        Show(IDC_WIZ_BODY, true);
    };
    auto buttons = [this](const char* next, bool nextOn, bool exitOn) {
        m_btnNext.SetWindowText(Text(next));
        Enable(IDOK, nextOn);
        Enable(IDCANCEL, exitOn);
    };
    switch (m_nPage) {
    case wiz::kPageWpsWelcome:
        m_stcHeading.SetWindowText(Text("Get Connected!"));
        Show(IDC_WIZ_HEADING, true);
        Place(IDC_WIZ_TEXT, 180, 120, 335, 150);
        m_stcText.SetFont(&m_fontBody);
        m_stcText.SetWindowText(blank + Text("Welcome to Norvane's Wireless Connection Wizard.") + blank +
                                Text("Your Norvane wireless adapter supports Wi-Fi Protected Setup (WPS),") + blank +
                                Text("which allows you to connect to a wireless network easily.") + blank +
                                Text("Following the steps will guide you to connect to your wireless network.") +
                                "\n\n\n\n" + Text("Select the way you want to connect to your network."));
        Show(IDC_WIZ_TEXT, true);
        m_rbFirst.SetWindowText(Text("Manually connect to a wireless network."));
        m_rbSecond.SetWindowText(
            Text("Connect to a wireless network using push button method with WiFi Protected Setup (WPS)."));
        // Coming back from the push-button page preselects push button again; any other way in
        // preselects the manual route.
        m_rbFirst.SetCheck(m_nPrevPage == wiz::kPagePushExplain ? BST_UNCHECKED : BST_CHECKED);
        m_rbSecond.SetCheck(m_nPrevPage == wiz::kPagePushExplain ? BST_CHECKED : BST_UNCHECKED);
        Show(IDC_WIZ_FIRST, true);
        Show(IDC_WIZ_SECOND, true);
        buttons("Next", true, false);
        break;
    case wiz::kPageWpsMethod:
        Place(IDC_WIZ_HEADING, 170, 70, 330, 50);
        m_stcHeading.SetWindowText(Text("Norvane Wi-Fi Protected Setup"));
        Show(IDC_WIZ_HEADING, true);
        Place(IDC_WIZ_BODY, 180, 120, 300, 50);
        m_stcBody.SetWindowText(Text("Please select the function which you want to run WPS."));
        Show(IDC_WIZ_BODY, true);
        Place(IDC_WIZ_FIRST, 200, 170, 300, 50);
        Place(IDC_WIZ_SECOND, 200, 210, 300, 50);
        m_rbFirst.SetWindowText(Text("PBC (Push Button Configuration)"));
        m_rbSecond.SetWindowText(Text("PIN (Personal Identification Number)"));
        {
            // A previous page of 0 has no WPS choice to restore, so the push button is preselected
            // then too; any other page selects PIN.
            const bool pbc = m_nPrevPage == wiz::kPagePushExplain || m_nPrevPage == 0;
            m_rbFirst.SetCheck(pbc ? BST_CHECKED : BST_UNCHECKED);
            m_rbSecond.SetCheck(pbc ? BST_UNCHECKED : BST_CHECKED);
        }
        Show(IDC_WIZ_FIRST, true);
        Show(IDC_WIZ_SECOND, true);
        buttons("Next", true, true);
        break;
    case wiz::kPagePushExplain:
        Place(IDC_WIZ_HEADING, 170, 70, 330, 50);
        m_stcHeading.SetWindowText(Text("PBC (Push Button Configuration)"));
        Show(IDC_WIZ_HEADING, true);
        Place(IDC_WIZ_TEXT, 170, 120, 330, 100);
        m_stcText.SetFont(&m_fontBody);
        m_stcText.SetWindowText(
            Text("This method allows you to easily connect to your wireless network") + blank +
            Text("by pressing a button.") + "\n" +
            Text("Please note that the button on the access point must be be pressed within 120 seconds,") + blank +
            Text("and it is recommended that the access point is easily accessible for connectivity."));
        Show(IDC_WIZ_TEXT, true);
        Place(IDC_WIZ_PUSH, 280, 230, 50, 50);
        Enable(IDC_WIZ_PUSH, true);
        Show(IDC_WIZ_PUSH, true);
        Place(IDC_WIZ_BODY, 285, 300, 80, 30);
        m_stcBody.SetFont(&m_fontHeading);
        m_stcBody.SetWindowText(Text("PRESS"));
        Show(IDC_WIZ_BODY, true);
        Enable(IDC_WIZ_OPEN, false);
        Enable(IDC_WIZ_SHARED, false);
        Place(IDC_WIZ_ANIM, 165, 200, 350, 100);
        Place(IDC_WIZ_PICTURE, 165, 200, 350, 100);
        m_btnBack.SetWindowText(Text("Back"));
        // Next is off here: the way on is the picture button, whose handler changes the page.
        buttons("Next", false, true);
        m_btnExit.SetWindowText(Text("Exit"));
        break;
    case wiz::kPagePinShown:
        m_stcHeading.SetWindowText(Text("PIN (Personal Identification Number)"));
        Show(IDC_WIZ_HEADING, true);
        {
            CRect rc;
            // Only the size is to change, so the present position is read and turned from screen
            // into client coordinates before it is passed back.
            m_stcBody.GetWindowRect(&rc);
            ScreenToClient(&rc);
            Place(IDC_WIZ_BODY, rc.left, rc.top, 300, 100);
        }
        m_stcBody.SetWindowText(
            Text("This method allows you to easily connect to your wireless network through PIN.") + "\n" +
            Text("Please note that the following PIN information must be entered in the access point within 120 "
                 "seconds,") +
            blank + Text("and it is recommended that the access point is easily accessible for connectivity."));
        Show(IDC_WIZ_BODY, true);
        Place(IDC_WIZ_TEXT, 280, 230, 100, 20);
        m_stcText.SetFont(&m_fontPIN);
        m_stcText.SetWindowText(m_strPIN);
        Show(IDC_WIZ_TEXT, true);
        buttons("Next", true, true);
        break;
    case wiz::kPagePushRunning:
    case wiz::kPagePinRunning: {
        const bool push = m_nPage == wiz::kPagePushRunning;
        if (push)
            secondHeading(Text("Please click or press the button located on your access point."));
        else
            secondHeading(Text("Establishing Connection") + "\n" + Text("PIN:") + m_strPIN);
        body(push ? Text("To ensure connectivity, the button on the access point must be") + blank +
                        Text("pressed/clicked within 120 seconds.")
                  : Text("To ensure connectivity, please note that the PIN information") + blank +
                        Text("must be entered in the access point within 120 seconds."));
        countDown();
        Show(IDC_WIZ_COUNT, true);
        Place(IDC_WIZ_ANIM, 180, 200, 325, 111);
        Show(IDC_WIZ_ANIM, true);
        PlayAnimation(wiz::RunningAnimation(Model()));
        buttons("Finish", false, true);
        if (push)
            m_btnExit.SetWindowText(Text("Exit"));
        m_iCountTime = 120;
        // Generic data models start their session from the layout, so a retry that returns to this
        // page starts one as well. With PIN the hold is set before the start; with push button
        // OnPushButton sets it after this layout.
        if (generic) {
            if (!push)
                SetReconnectHold(true);
            StartRun(push);
        } else if (!push && wiz::IsQna203Pair(Model())) {
            SetReconnectHold(true);
        }
        break;
    }
    case wiz::kPagePushFailedFirstRun:
    case wiz::kPagePushFailed:
    case wiz::kPagePinFailed: {
        secondHeading(Text("Connection Failed"));
        const char* method = m_nPage == wiz::kPagePinFailed ? "Please click 'Retry' to retry connecting with WPS PIN"
                                                              : "Please click 'Retry' to retry connecting with WPS PBC";
        const char* tail = m_nPage == wiz::kPagePushFailedFirstRun
                               ? "method or click 'Next' to select the way to get connected."
                               : "method or click 'Next' to select the way to run WPS.";
        body(Text(method) + blank + Text(tail));
        if (m_nPage == wiz::kPagePushFailedFirstRun) {
            // The layout puts the counter back to "120" and shows it on this page; OnWPSTick hides
            // it again afterwards.
            countDown();
            Show(IDC_WIZ_COUNT, true);
        }
        ShowResultPicture(m_hBmpFail, false);
        // The button keeps its handler: OnBack sees the failure page and decides on the retry.
        m_btnBack.SetWindowText(Text("Retry"));
        Enable(IDC_WIZ_BACK, true);
        buttons("Next", true, true);
        m_btnExit.SetWindowText(Text("Exit"));
        // The failed session is closed here for these models, so a retry starts from a stopped
        // one.
        if (generic || wiz::IsQna203Pair(Model()))
            g_Adapter.WPSStop();
        break;
    }
    case wiz::kPageInstalled:
        secondHeading(Text("Installation Complete"));
        body(Text("Setup has finished installing") + blank +
             ReadSetting("Utility Title", "Norvane Wireless Connection Manager", 100) + blank +
             Text("on your computer."));
        m_btnNext.SetWindowText("Finish");
        Enable(IDOK, true);
        m_btnExit.SetWindowText("Cancel");
        Enable(IDCANCEL, false);
        if (generic || wiz::IsQna203Pair(Model()))
            g_Adapter.WPSStop();
        break;
    default:
        break;
    }
}

void CConnectionWizardDlg::PlayAnimation(int avi)
{
    m_Anim.SendMessage(ACM_OPENA, reinterpret_cast<WPARAM>(AfxGetResourceHandle()),
                       reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(avi)));
    // A repeat count of -1 plays until stopped, and frames 0 to 0xFFFF mean the whole clip.
    m_Anim.SendMessage(ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF));
}

void CConnectionWizardDlg::StopAnimation()
{
    m_Anim.SendMessage(ACM_STOP);
    // Opening with no name closes the clip and clears its last frame.
    m_Anim.SendMessage(ACM_OPENA, 0, 0);
}

void CConnectionWizardDlg::ShowResultPicture(HBITMAP bitmap, bool enabled)
{
    Place(IDC_WIZ_PICTURE, 180, 200, 325, 111);
    m_stcPicture.SetBitmap(bitmap);
    Enable(IDC_WIZ_PICTURE, enabled);
    Show(IDC_WIZ_PICTURE, true);
}

// --- WPS runs -----------------------------------------------------------------

void CConnectionWizardDlg::StartRun(bool pushButton)
{
    // Starts one session. The run state is reset, then the way of following it is set up, then the
    // library is started last, so no report of the new session meets the old state.
    m_bRunActive = 1;
    // Two counters for two ways: the status texts work with m_iCountTime, the timer with
    // m_iWPSCount. Both start at 120.
    m_iCountTime = 120;
    m_iWPSCount = 120;
    // The swallow flag belongs to the run that set it: a failed or cancelled
    // run's flag would otherwise eat this run's completion, and a retry could
    // never succeed. The finished run's late notifications are ignored
    // because it no longer runs.
    m_bIgnoreComplete = 0;
    if (GenericData()) {
        // A retry may find the timer still running; it is restarted so that the first tick comes
        // after a full period.
        if (m_bTimerOn)
            KillTimer(WIZARD_WPS_TIMER);
        SetTimer(WIZARD_WPS_TIMER, m_nTimerPeriod, nullptr);
        m_bTimerOn = 1;
    } else if (m_bWpsYes && !m_bStatusThread) {
        // Registered once per run and only when the "WPS" setting is "Yes"; m_bStatusThread
        // remembers it for EndRun.
        SetWPSMessageCallback(static_cast<int>(reinterpret_cast<INT_PTR>(m_hWnd)), WizardWPSCallback);
        m_bStatusThread = 1;
    }
    // The library's last text belongs to the previous session: a stale
    // success or failure must not end this one.
    g_Adapter.SetWPSStatus("Starting");
    if (pushButton) {
        g_Adapter.WPSPushButton();
    } else {
        // The library takes a plain character buffer, so the PIN is copied into one with its
        // closing zero.
        char pin[16] = {};
        ProfileCopyText(pin, sizeof pin, m_strPIN);
        g_Adapter.WPSPinJoin(pin);
    }
}

void CConnectionWizardDlg::EndRun()
{
    // May be called again after the run is over, as OnCancel and OnDestroy do one after the other:
    // the flags make the second call change nothing. With m_bRunActive at 0, late notifications no
    // longer count.
    m_bRunActive = 0;
    if (m_bTimerOn && m_hWnd) {
        KillTimer(WIZARD_WPS_TIMER);
    }
    m_bTimerOn = 0;
    if (m_bStatusThread) {
        SetWPSMessageCallback(0, nullptr);
        m_bStatusThread = 0;
    }
}

void CConnectionWizardDlg::OnPushButton()
{
    // Clicks that arrive on another page, such as a second one on the running page, are ignored.
    if (m_nPage != wiz::kPagePushExplain)
        return;
    m_nPage = wiz::kPagePushRunning;
    ShowPage();
    // ShowPage has already started the run for these models, so only the hold is left to do.
    if (GenericData()) {
        SetReconnectHold(true);
        return;
    }
    if (wiz::IsQna203Pair(Model()))
        SetReconnectHold(true);
    // For the other models the layout starts nothing on the push-button page; the session begins
    // here.
    StartRun(true);
}

// Called by the library, with the text as its only news. It touches no control: it posts a heap
// copy, and the window's own thread does the rest.
void CConnectionWizardDlg::WizardWPSCallback(int, CString strStatus)
{
    HWND wnd = g_hWizardWnd;
    if (!wnd || !::IsWindow(wnd))
        return;
    CString* copy = new CString(strStatus);
    // A posted copy belongs to the message and is freed by OnWPSStatusText or, if the window goes
    // first, by OnDestroy. When posting fails nobody receives it, so it is freed here.
    if (!::PostMessageA(wnd, WM_WIZARD_WPS_STATUS, 0, reinterpret_cast<LPARAM>(copy)))
        delete copy;
}

LRESULT CConnectionWizardDlg::OnWPSStatusText(WPARAM, LPARAM lParam)
{
    CString* text = reinterpret_cast<CString*>(lParam);
    if (!text)
        return 0;
    m_strWPSStatus = *text;
    delete text;
    Trace("Wizard return WPS status " + m_strWPSStatus);
    // Each text drives one tick, so on this route the countdown moves with the arriving texts and
    // needs no timer.
    OnWPSTick();
    return 0;
}

void CConnectionWizardDlg::OnWPSTick()
{
    // Copies the members into a plain state, lets PollingTick judge it, writes back what it
    // changed and then carries out the result on the controls.
    wiz::PollingState s;
    s.countTime = m_iCountTime;
    s.done = m_bWPSDone != 0;
    s.animOpen = m_bAnimOpen != 0;
    s.page = m_nPage;
    s.firstRun = m_bFirstRun != 0;
    std::string status = static_cast<const char*>(m_strWPSStatus);
    const wiz::TickResult r = wiz::PollingTick(s, status, Model());
    // An ignored tick leaves before the write-back, so counter, animation flag and status stay as
    // they were.
    if (r.ignored)
        return;
    m_iCountTime = s.countTime;
    m_bAnimOpen = s.animOpen ? 1 : 0;
    m_strWPSStatus = status.c_str();
    if (r.countShown >= 0) {
        CString text;
        text.Format("%d", r.countShown);
        Place(IDC_WIZ_COUNT, 320, 323, 100, 50);
        m_stcCount.SetWindowText(text);
        text.Format("iCountTime is %d", r.countShown);
        Trace(text);
    }
    if (r.showCount)
        Show(IDC_WIZ_COUNT, true);
    if (r.openExchange) {
        Trace("Wizard WPS StartProtocol");
        PlayAnimation(wiz::ExchangeAnimation(Model()));
    }
    if (r.hidePictureAnim) {
        Show(IDC_WIZ_PICTURE, false);
        Show(IDC_WIZ_ANIM, false);
    }
    if (r.hideCount)
        Show(IDC_WIZ_COUNT, false);
    if (r.success) {
        // Set before the success steps, so that a further status text finds the session already
        // done.
        m_bWPSDone = 1;
        PollingSuccess();
        return;
    }
    if (r.failurePage >= 0) {
        Trace("Wizard WPS ProtocolFailed");
        // The run ends before the failure page is laid out, because late reports must not be
        // judged against that page.
        EndRun();
        m_bWPSDone = 0;
        m_nPage = r.failurePage;
        ShowPage();
        // The first-run failure page shows the counter in its layout, so it has to be hidden after
        // ShowPage, not before.
        Show(IDC_WIZ_COUNT, false);
        if (r.stopWps)
            g_Adapter.WPSStop();
    }
}

void CConnectionWizardDlg::WpsSuccessTexts()
{
    Place(IDC_WIZ_TEXT, 170, 70, 330, 50);
    m_stcText.SetFont(&m_fontHeading);
    m_stcText.SetWindowText(Text("Connection Established"));
    Show(IDC_WIZ_TEXT, true);
    Place(IDC_WIZ_BODY, 170, 125, 330, 50);
    m_stcBody.SetFont(&m_fontBody);
    m_stcBody.SetWindowText(Text("You have successfully connected to your secured wireless network.") + "\n" +
                            Text("Please click 'Finish'."));
    Enable(IDC_WIZ_BODY, true);
    Show(IDC_WIZ_BODY, true);
}

bool CConnectionWizardDlg::StoreResult()
{
    // Puts m_Profile, already filled with the credential, into the profile store under its SSID.
    // The room is checked before the adapter is touched, and false means that the store is full
    // and nothing was applied.
    CStringArray names;
    const int count = m_ProfileStore.LoadProfileNames(names);
    m_Profile.nNetworkMode = 1;
    SetRadioDefaults(m_Profile);
    if (!StoreHasRoomFor(m_ProfileStore, count, m_Profile)) {
        // Nothing is applied that the store could not keep.
        const pages::MessageText& t = pages::TextOf(pages::MSG_STORE_FULL);
        Message(g_DefineIni.GetText(t.key1, t.default1), MB_ICONEXCLAMATION);
        return false;
    }
    const std::string model = Model();
    // Only models that need a restart, or the pair tested here, get the profile sent to the
    // adapter from this place.
    if (!wiz::RestartService(model).empty() || wiz::IsQna203Pair(model))
        g_Adapter.QNB_AssociationProperty(0, &m_Profile);
    else if (GenericData())
        Trace("Zorvex");
    // Looked up before storing, since afterwards the name would be found in either case; the
    // answer is only used for the trace.
    const bool found = m_ProfileStore.FindProfile(m_Profile.szSSID) != -1;
    StoreUnderSsid(m_ProfileStore, count, m_Profile);
    Trace(found ? "profile found" : "profile not found");
    return true;
}

void CConnectionWizardDlg::PollingSuccess()
{
    Trace("Wizard WPS ProtocolSuccess");
    // Stops further status texts first, as the steps below take time and a second success would
    // store the profile again.
    EndRun();
    m_iCountTime = 0;
    m_bWPSDone = 1;
    ShowResultPicture(m_hBmpOK, true);
    Enable(IDOK, true);
    Enable(IDCANCEL, false);
    Show(IDC_WIZ_ANIM, false);
    Show(IDC_WIZ_COUNT, false);
    // Must come before StoreResult, which works on m_Profile.
    g_Adapter.WPSGetCredential(&m_Profile);
    if (m_nPage == wiz::kPagePushRunning || m_nPage == wiz::kPagePinRunning) {
        WpsSuccessTexts();
        // Only the number changes, without ShowPage, so the success texts stay on screen and the
        // next click on Finish is judged as coming from the first-run success page.
        if (m_bFirstRun)
            m_nPage = wiz::kPageSuccessFirstRun;
        m_bProfileReady = 1;
    } else if (m_nPage == wiz::kPagePushFailed || m_nPage == wiz::kPagePinFailed) {
        Show(IDC_WIZ_BODY, false);
    }
    // Finish is off while the profile is stored and the adapter restarts; it comes back at the
    // end.
    Enable(IDOK, false);
    bool stored;
    {
        CWaitCursor wait;
        stored = StoreResult();
    }
    // A credential the store could not keep is no result for the caller
    // either: it would only be refused again.
    if (!stored)
        m_bProfileReady = 0;
    g_Adapter.WPSStop();
    const std::string model = Model();
    // The pair gets its hold released, while models with a service are restarted so that they take
    // up the new profile.
    if (wiz::IsQna203Pair(model)) {
        SetReconnectHold(false);
    } else if (!wiz::RestartService(model).empty()) {
        m_strWPSStatus = "Starting";
        RestartAdapter(wiz::RestartService(model));
    }
    Enable(IDOK, true);
    Show(IDC_WIZ_COUNT, false);
    Trace("Wizard all success");
}

LRESULT CConnectionWizardDlg::OnWPSNotify(WPARAM wParam, LPARAM lParam)
{
    // Adapter notifications of the generic data route. The state goes to Notify and back, and only
    // when Notify asks for it does the evaluation follow.
    wiz::NotifyState s;
    s.wpsCount = m_iWPSCount;
    s.ignoreComplete = m_bIgnoreComplete != 0;
    s.running = m_bRunActive != 0;
    s.page = m_nPage;
    s.firstRun = m_bFirstRun != 0;
    s.status = static_cast<const char*>(m_strWPSStatus);
    int code = 0;
    if (wParam == wiz::kNotifyStatus) {
        // A status notification carries the address of its code; without one there is nothing to
        // judge. The other kinds leave the code at 0.
        if (!lParam)
            return 0;
        code = *reinterpret_cast<const int*>(lParam);
        CString line;
        line.Format("Norvane Event Status=%d", code);
        Trace(line);
    } else if (wParam == wiz::kNotifyRetry) {
        Trace("Send Retry");
    } else if (wParam == wiz::kNotifyDeinit) {
        Trace("Send De-Inite");
    }
    const bool evaluate = wiz::Notify(s, static_cast<unsigned>(wParam), code);
    // Written back before the evaluation, because OnWPSStatusUpdate builds its own state from
    // these members.
    m_bIgnoreComplete = s.ignoreComplete ? 1 : 0;
    m_strWPSStatus = s.status.c_str();
    if (evaluate)
        OnWPSStatusUpdate();
    return 0;
}

void CConnectionWizardDlg::OnTimer(UINT_PTR nIDEvent)
{
    // A tick that was already queued when the run ended finds m_bTimerOn at 0 and goes to the base
    // class, so it can't count down a finished run.
    if (nIDEvent != WIZARD_WPS_TIMER || !m_bTimerOn) {
        CSkinnedDialog::OnTimer(nIDEvent);
        return;
    }
    wiz::NotifyState s;
    // Only the counter is filled in: the tick counts down, and the evaluation below looks at the
    // rest.
    s.wpsCount = m_iWPSCount;
    const wiz::TimerResult r = wiz::TimerTick(s);
    m_iWPSCount = s.wpsCount;
    m_strCount = r.countText.c_str();
    m_stcCount.SetWindowText(m_strCount);
    // Stopped before the evaluation, which may end the run or show another page.
    if (r.killTimer) {
        KillTimer(WIZARD_WPS_TIMER);
        m_bTimerOn = 0;
    }
    if (r.evaluate) {
        Trace("Call OnWPSStatusUpdate");
        OnWPSStatusUpdate();
    }
}

// Judges the session for both the timer and the notifications, which is why it reads all its input
// from the members. It ends in failure, in a change of animation, in success or in nothing at all.
void CConnectionWizardDlg::OnWPSStatusUpdate()
{
    CString line;
    line.Format("m_iWPSCount=%d", m_iWPSCount);
    Trace(line);
    wiz::NotifyState s;
    s.wpsCount = m_iWPSCount;
    s.ignoreComplete = m_bIgnoreComplete != 0;
    s.running = m_bRunActive != 0;
    s.page = m_nPage;
    s.firstRun = m_bFirstRun != 0;
    s.status = static_cast<const char*>(m_strWPSStatus);
    const wiz::UpdateResult r = wiz::StatusUpdate(s, Model());
    m_bIgnoreComplete = s.ignoreComplete ? 1 : 0;
    if (r.failure) {
        line.Format("m_iWPSCount1=%d", m_iWPSCount);
        Trace(line);
        // Ended before the layout, so the timer can't fire into the failure page.
        EndRun();
        // A negative number leaves the page as it is.
        if (r.failurePage >= 0)
            m_nPage = r.failurePage;
        ShowPage();  // failure pages stop the session of the models that need it
        m_bAnimOpen = 0;
        // Closes the clip as well as stopping it, as hiding the control alone would leave it open.
        StopAnimation();
        SetReconnectHold(false);
        return;
    }
    if (r.openExchange) {
        Trace("StartProtocol");
        PlayAnimation(wiz::ExchangeAnimation(Model()));
    }
    if (r.success)
        NotificationSuccess();
}

void CConnectionWizardDlg::NotificationSuccess()
{
    Trace("ProtocolSuccess");
    // Marks the run as over before anything else, so a repeated completion doesn't store the
    // profile twice.
    EndRun();
    g_Adapter.WPSStop();
    Enable(IDCANCEL, false);
    Place(IDC_WIZ_ANIM, 165, 200, 350, 100);
    StopAnimation();
    Show(IDC_WIZ_ANIM, false);
    Show(IDC_WIZ_COUNT, false);
    ShowResultPicture(m_hBmpOK, true);
    WpsSuccessTexts();
    // Finish stays off until the store has answered, so the dialog can't close halfway through.
    Enable(IDOK, false);
    g_Adapter.WPSGetCredential(&m_Profile);
    bool stored;
    {
        CWaitCursor wait;
        stored = StoreResult();
    }
    Enable(IDOK, true);
    m_bWPSDone = 1;
    // The success texts stay even when the store was full, but the caller is then told that there
    // is no profile to use.
    m_bProfileReady = stored ? 1 : 0;
    // Released last, after the profile is stored.
    SetReconnectHold(false);
}

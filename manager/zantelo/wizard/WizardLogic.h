// The connection wizard's decisions apart from its window: the page machine
// (first page, Next, Back, Exit), the entry rule of a chosen network, the key
// checks, the hand-over values, the network list's rows and their mapping
// after a sort, and both WPS roads (the polling count-down and the
// notifications with their timer). Plain C++ over PROFILE_SETTING, so the
// same code runs natively under the sanitizers and in the program.
#pragma once

#include "core/ProfileSetting.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zantelo::wizard {

// Pages of the wizard; kPageSuccessFirstRun has no layout of its own.
enum {
    kPageZeroConfig = 0,
    kPageWelcome = 1,
    kPageList = 2,
    kPageWep = 3,
    kPagePassphrase = 4,
    kPageFinished = 5,
    kPageWpsWelcome = 6,
    kPageWpsMethod = 7,
    kPagePushExplain = 8,
    kPagePinShown = 9,
    kPagePushRunning = 10,
    kPagePushFailedFirstRun = 11,
    kPagePinRunning = 12,
    kPagePushFailed = 13,
    kPagePinFailed = 14,
    kPageInstalled = 15,
    kPageSuccessFirstRun = 100,
};

// --- Models -------------------------------------------------------------------

bool IsGenericDataModel(const std::string& model);  // the notification road
bool IsQna203Pair(const std::string& model);
bool IsCardPictureModel(const std::string& model);
bool IsQuickFinishModel(const std::string& model);
bool IsRecommendedAnswerModel(const std::string& model);
// "ar5416", "ar5211" or "" (no restart) for the adapter restart of a model.
std::string RestartService(const std::string& model);
// "Casavo" for the sub-brand, else "Norvane".
std::string BrandWord(const std::string& model);
// Static background colour as 0x00BBGGRR.
unsigned BackgroundColour(const std::string& model);
// The 516 x 410 background bitmap of a model (0: nothing is drawn).
int BackgroundBitmap(const std::string& model);
// Animations and result pictures.
int RunningAnimation(const std::string& model);   // pages 10 and 12
int ExchangeAnimation(const std::string& model);  // the exchange has started
std::string SuccessPictureFile(const std::string& model);
std::string FailurePictureFile(const std::string& model);
// Product name of page 5: looked up under key with the default def.
struct TextKey {
    std::string key;
    std::string def;
};
TextKey ProductName(const std::string& model);
// Page 5's sentence ending from the text found under "een".
std::string FinishedEnding(const std::string& een);

// --- First page ---------------------------------------------------------------

struct StartInput {
    bool firstRunYes = false;  // "FirstRun" read "Yes" (and is now consumed)
    bool xpBeforeSp2 = false;
    bool xpSp2 = false;
    std::string model;
    bool handOver = false;
    bool wpsYes = false;       // [Current Setting] "WPS" is "Yes"
    bool startWps = false;     // m_bStartWPS
};

struct StartPlan {
    int page = kPageWelcome;
    bool firstRun = false;
    bool takeFromZeroConfig = false;  // set the WZC control flag to 0
    bool quickFinish = false;         // page 5 and Next at once
};

StartPlan DecideStart(const StartInput& in);

// --- Next on the pages without checks -----------------------------------------

struct NextInput {
    int page = 0;
    bool firstChoice = false;  // radio 1023 checked
    bool handOver = false;
};

struct NextResult {
    int page = -1;            // the new page, -1: stay
    bool endOk = false;       // end the dialog with IDOK
    int zeroConfig = -1;      // 1: "UseWZC" "Yes" and flag 1; 0: "No" and flag 0
    bool hideRadios = false;
    bool prevPageSix = false;  // m_nPrevPage = 6
    bool fetchPin = false;     // get a new PIN before page 9 shows it
    bool checkPushChoice = false;  // page 6 with the push-button choice checked
};

// Next on pages 0, 5 to 15 and 100 (pages 1 to 4 check their input first).
NextResult NextFrom(const NextInput& in);

// --- Back and Exit ------------------------------------------------------------

enum class Restart { None, PushButton, Pin };

struct BackResult {
    int page = 0;
    int prevPage = 0;
    Restart restart = Restart::None;  // the session the retry starts
};

BackResult BackFrom(int page, int prevPage, bool firstRun, bool genericData);
bool BackEnabled(int page, bool firstRun);

struct CancelResult {
    bool showInstalled = false;  // go to page 15 and stay open
    bool ignoreComplete = false;
    bool stopWps = false;
    std::string restartService;  // restart this network device first
};

CancelResult CancelFrom(int page, bool firstRun, const std::string& model);

// --- Choosing a network -------------------------------------------------------

struct EntryResult {
    int networkMode = 1;
    int encryption = -1;      // -1: unchanged
    int authentication = -1;  // -1: unchanged
    int page = kPageList;
    bool advancedSecurity = false;  // show the advanced-security message
    bool limitName32 = false;       // page 2: edit 1021 holds 32 characters
};

EntryResult EntryRule(int networkType, int security, int authentication, bool fromList);

// --- Key checks ---------------------------------------------------------------

struct WepCheck {
    bool ok = false;
    int newLimit = 0;  // the edit's new limit on a refusal, 0: unchanged
    int keyType = 0;   // 1 hex, 0 ASCII
    int keyLength = 0; // 64, 128 or 256
};

WepCheck CheckWepKey(const std::string& key, bool wep152);

// The refusal's two lines: first line, second line's key and default.
struct WepMessage {
    std::string line1;
    TextKey line2;
};
WepMessage WepRefusal(bool wep152);

// BadLength: fewer than 8 (or more than 64) characters.
enum class PassphraseCheck { Ok, BadLength, NotHex64 };
PassphraseCheck CheckPassphrase(const std::string& passphrase);

bool IsHexString(const std::string& text);

// Fills the WEP fields of p from a checked key (page 3).
void FillWep(PROFILE_SETTING& p, const std::string& key, const WepCheck& check, int keyIndex, bool open);

// --- Hand-over key ------------------------------------------------------------

struct HandOverValues {
    std::string ssid, channel, sectype, seckey;
};

// Maps the hand-over values into p. Values that cannot make a working
// profile (an SSID that is empty or longer than 32 bytes, a channel that is
// not 1 to 14, a key of a length or form its security cannot use) refuse
// the whole hand-over: false, p untouched, why says what was wrong.
bool MapHandOver(const HandOverValues& in, PROFILE_SETTING& p, std::string* why = nullptr);

// --- Network list -------------------------------------------------------------

// "00:0D:88:1A:2B:3C".
std::string FormatBssid(const unsigned char bssid[6]);
// The SSID as the list and the name match see it: cut to 32 characters.
std::string ListSsid(const char* ssid);
std::string SignalText(int percent);
// Column 2: image 2 and an empty text for WEP, TKIP and AES, else " ".
bool ShowsPadlock(int security);
int TypeImage(int networkType);  // 1 infrastructure, 0 ad hoc

// The entries of the first count of scan (at most 255) with an SSID, in order.
template <class Entry>
int BuildVisible(const Entry* scan, int count, Entry* visible)
{
    if (count > 255)
        count = 255;
    int n = 0;
    for (int i = 0; i < count; ++i)
        if (scan[i].szSSID[0] != '\0')
            visible[n++] = scan[i];
    return n;
}

// The first visible entry whose SSID (cut to 32) equals name exactly, or -1.
template <class Entry>
int FindByName(const Entry* visible, int n, const std::string& name)
{
    for (int i = 0; i < n; ++i)
        if (ListSsid(visible[i].szSSID) == name)
            return i;
    return -1;
}

// Reorders visible into the order of the rows, matched by their BSSID
// texts: entry i then belongs to row i. Rows without a match add nothing;
// two rows with one BSSID both get the first entry with it.
template <class Entry>
void ReorderByRows(Entry* visible, int n, const std::vector<std::string>& rowBssids)
{
    std::vector<Entry> ordered;
    for (const std::string& row : rowBssids)
        for (int i = 0; i < n; ++i)
            if (FormatBssid(visible[i].bssid) == row) {
                ordered.push_back(visible[i]);
                break;
            }
    for (size_t i = 0; i < ordered.size() && i < static_cast<size_t>(n); ++i)
        visible[i] = ordered[i];
}

// --- WPS: the polling road ----------------------------------------------------

struct PollingState {
    int countTime = 0;  // seconds left; 120 when a running page is laid out
    bool done = false;  // a success was handled
    bool animOpen = false;
    int page = 0;
    bool firstRun = false;
};

struct TickResult {
    bool ignored = false;   // the run's success was already handled
    int countShown = -1;    // value shown in the count-down label
    bool showCount = false;
    bool hideCount = false;
    bool openExchange = false;
    bool hidePictureAnim = false;  // pages below 10
    bool success = false;
    int failurePage = -1;   // page the failure moves to
    bool stopWps = false;
};

// One tick with the status text (which may become "ProtocolFailed").
TickResult PollingTick(PollingState& s, std::string& status, const std::string& model);

// --- WPS: the notification road -----------------------------------------------

enum : unsigned {
    kNotifyStatus = 2001,
    kNotifyMultiPbc = 9000,
    kNotifyDeinit = 9001,
    kNotifyRetry = 9002,
};

struct NotifyState {
    int wpsCount = 0;  // seconds left of timer 1
    bool ignoreComplete = false;
    bool running = false;  // a session is running on page 10 or 12
    int page = 0;
    bool firstRun = false;
    std::string status;
};

// The name of a status code of the exchange ("" for codes without one).
std::string WpsStatusName(int code);

// A WM_APP notification; true when the status must be evaluated now.
bool Notify(NotifyState& s, unsigned wParam, int code);

struct TimerResult {
    std::string countText;
    bool evaluate = false;  // the count-down reached 0
    bool killTimer = false;
};

TimerResult TimerTick(NotifyState& s);

struct UpdateResult {
    bool failure = false;
    int failurePage = -1;
    bool stopWps = false;
    bool openExchange = false;
    bool success = false;
    bool killTimer = false;
};

UpdateResult StatusUpdate(NotifyState& s, const std::string& model);

}  // namespace zantelo::wizard

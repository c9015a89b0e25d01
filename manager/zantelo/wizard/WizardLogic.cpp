/*
 * Works out what the connection wizard does next from plain values, and hands back result structs
 * of pages and flags for the caller to carry out on the window, adapter and registry. Tables keyed
 * by model name choose pictures, texts and quirks; page rules cover start, Next, Back and Cancel;
 * key and hand-over checks guard what goes into a profile. WPS has two separate roads. PollingTick
 * drives one from a status text and a countdown in PollingState. On the other, Notify records
 * driver codes in NotifyState, TimerTick counts down in it, and StatusUpdate turns it into success
 * or failure.
 */
#include "WizardLogic.h"

#include <algorithm>
#include <cctype>

namespace zantelo::wizard {

namespace {

// The match is exact and case-sensitive: "QNA-203" does not cover "QNA-203E", so each variant of a
// model needs its own entry in a list.
bool OneOf(const std::string& model, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (model == n)
            return true;
    return false;
}

// Takes no sign, space or empty text, because MapHandOver passes the string to std::stoi
// afterwards, which throws when it finds no number.
bool AllDigits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The key length a WEP key of len characters gives, 0 for no WEP length.
int WepBits(size_t len)
{
    // Each pair is the same key as text and as hexadecimal: 5 characters or 10 digits are 40 bits,
    // 64 with WEP's 24-bit IV. Lengths 16 and 32, which CheckWepKey admits only with wep152, are
    // recorded as 256.
    switch (len) {
    case 5:
    case 10:
        return 64;
    case 13:
    case 26:
        return 128;
    case 16:
    case 32:
        return 256;
    default:
        return 0;
    }
}

// No text length (5, 13, 16) equals a hexadecimal one, so the length alone settles how a WEP key
// is read.
bool HexLength(size_t len)
{
    return len == 10 || len == 26 || len == 32;
}

}  // namespace

// --- Models -------------------------------------------------------------------

bool IsGenericDataModel(const std::string& model)
{
    return OneOf(model, {"QNA-204", "QNA-202"});
}

bool IsQna203Pair(const std::string& model)
{
    return OneOf(model, {"QNA-203", "QNA-203E"});
}

bool IsCardPictureModel(const std::string& model)
{
    return OneOf(model, {"QNA-205A1", "QNA-205B1", "QNA-206A1", "QNA-206B1", "QNA-207A1", "QNA-207B1", "QNA-208A1",
                         "QNA-208B1", "QNA-208A1E"});
}

bool IsQuickFinishModel(const std::string& model)
{
    return OneOf(model, {"QNA-201", "QNA-202", "QNA-203", "QNA-203E"});
}

bool IsRecommendedAnswerModel(const std::string& model)
{
    return OneOf(model, {"QNA-201", "QNA-203", "QNA-203E", "QNA-206A1", "QNA-208A1E", "QNA-210A1E", "QNA-211A1"});
}

// An empty result means the model has no entry; CancelFrom passes it on unchanged, so its caller
// has to expect it.
std::string RestartService(const std::string& model)
{
    if (OneOf(model, {"QNA-205A1", "QNA-206A1", "QNA-207A1", "QNA-208A1", "QNA-208A1E", "QNA-209A1", "QNA-210A1",
                      "QNA-210A1E", "QNA-211A1", "QNA-212A1"}))
        return "ar5416";
    if (OneOf(model, {"QNB-301", "QNB-302"}))
        return "ar5211";
    return "";
}

std::string BrandWord(const std::string& model)
{
    // Comparing from position 0 is valid for an empty or short model too; such a name just does
    // not match and gets the main brand.
    return model.compare(0, 3, "QHE") == 0 ? "Casavo" : "Norvane";
}

unsigned BackgroundColour(const std::string& model)
{
    // RGB(241,241,241) on the sub-brand, RGB(254,239,224) elsewhere.
    return model.compare(0, 3, "QHE") == 0 ? 0x00F1F1F1u : 0x00E0EFFEu;
}

int BackgroundBitmap(const std::string& model)
{
    struct Row {
        const char* model;
        int bitmap;
    };
    static const Row rows[] = {
        {"QNB-301", 236},    {"QNB-302", 237},   {"QNU-401", 238},    {"QNA-211A1", 245}, {"QNA-211B1", 245},
        {"QNA-204", 257},    {"QNA-202", 289},   {"QNA-205A1", 247},  {"QNA-205B1", 247}, {"QNA-209A1", 252},
        {"QNA-209B1", 252},  {"QNA-206A1", 254}, {"QNA-206B1", 254},  {"QNA-201", 282},   {"QNA-203E", 312},
        {"QHE501", 269},     {"QHE502", 270},    {"QHE503", 260},     {"QNA-212A1", 276}, {"QNA-207A1", 275},
        {"QNA-210A1", 279},  {"QNA-208A1", 278}, {"QNA-210A1E", 288}, {"QNA-208A1E", 287}, {"QNA-203", 293},
    };
    for (const Row& r : rows)
        if (model == r.model)
            return r.bitmap;
    // 0 stands for a model without a row, so no real bitmap may use that number.
    return 0;
}

int RunningAnimation(const std::string& model)
{
    return IsCardPictureModel(model) && !IsGenericDataModel(model) ? 310 : 307;
}

int ExchangeAnimation(const std::string& model)
{
    return IsCardPictureModel(model) ? 311 : 308;
}

std::string SuccessPictureFile(const std::string& model)
{
    return IsCardPictureModel(model) ? ".\\res\\WPS_OK_PC.bmp" : ".\\res\\WPS_OK.bmp";
}

std::string FailurePictureFile(const std::string& model)
{
    return IsCardPictureModel(model) ? ".\\res\\WPS_Fail_PC.bmp" : ".\\res\\WPS_Fail.bmp";
}

TextKey ProductName(const std::string& model)
{
    struct Row {
        const char* model;
        const char* family;
    };
    static const Row rows[] = {
        {"QNB-301", "QNB-301 Notebook Adapter"},
        {"QNB-302", "QNB-302 Notebook Adapter"},
        {"QNU-401", "QNU-401"},
        {"QNA-211A1", "QNA-211"},
        {"QNA-211B1", "QNA-211"},
        {"QNA-204", "QNA-204"},
        {"QNA-202", "QNA-202"},
        {"QNA-205A1", "QNA-205"},
        {"QNA-205B1", "QNA-205"},
        {"QNA-209A1", "QNA-209"},
        {"QNA-209B1", "QNA-209"},
        {"QNA-206A1", "QNA-206"},
        {"QNA-206B1", "QNA-206"},
        {"QNA-207A1", "QNA-207"},
        {"QNA-212A1", "QNA-212"},
        {"QNA-208A1", "QNA-208"},
        {"QNA-208A1E", "QNA-208"},
        {"QNA-210A1", "QNA-210"},
        {"QNA-210A1E", "QNA-210"},
        {"QNA-201", "QNA-201"},
        {"QNA-203", "QNA-203"},
        {"QNA-203E", "QNA-203"},
        {"QHE501", "QHE501"},
        {"QHE502", "QHE502"},
        {"QHE503", "QHE503"},
    };
    for (const Row& r : rows)
        if (model == r.model) {
            std::string brand = BrandWord(model);
            // Two forms of one name: "QNA-206B1" gives "Norvane QNA-206." to end a sentence and "
            // Norvane QNA-206", with its leading space, to be joined to other text. The table
            // drops the revision suffix.
            return {brand + " " + r.family + ".", " " + brand + " " + r.family};
        }
    return {"Norvane Wireless Connection Manager.", " Norvane Wireless Connection Manager"};
}

std::string FinishedEnding(const std::string& een)
{
    // The ending is recognised by its exact text. "angelegt." is a word of its own and gains a
    // space in front; anything not listed falls back to a full stop.
    if (een == ":een.")
        return een;
    if (een == "angelegt.")
        return " angelegt.";
    return ".";
}

// --- First page ---------------------------------------------------------------

StartPlan DecideStart(const StartInput& in)
{
    // The tests run from weakest to strongest and each may replace the page chosen before:
    // startWps beats wpsYes, which beats a hand-over, which beats the first-run page. Flags set on
    // the way stay set, so a first run with wpsYes opens on kPageWpsWelcome with firstRun still
    // true.
    StartPlan plan;
    if (in.firstRunYes) {
        plan.firstRun = true;
        if (in.xpBeforeSp2) {
            plan.page = kPageWelcome;
            // Before SP2 the takeover is requested without asking. On SP2 the user gets
            // kPageZeroConfig instead, and NextFrom turns the answer into zeroConfig 1 or 0.
            plan.takeFromZeroConfig = true;
        } else if (in.xpSp2) {
            plan.page = kPageZeroConfig;
        } else {
            plan.page = kPageWelcome;
        }
    }
    if (IsQuickFinishModel(in.model) && in.handOver) {
        plan.page = kPageFinished;
        plan.quickFinish = true;
    }
    if (in.wpsYes)
        plan.page = kPageWpsWelcome;
    if (in.startWps)
        plan.page = kPageWpsMethod;
    return plan;
}

// --- Next ---------------------------------------------------------------------

NextResult NextFrom(const NextInput& in)
{
    NextResult r;
    switch (in.page) {
    case kPageZeroConfig:
        r.zeroConfig = in.firstChoice ? 1 : 0;
        if (in.handOver) {
            r.hideRadios = true;
            r.page = kPageFinished;
        } else {
            r.page = kPageWelcome;
        }
        break;
    case kPageWpsWelcome:
        r.zeroConfig = 0;
        if (in.firstChoice) {
            r.page = kPageWelcome;
        } else {
            // Records that the push page was reached from the WPS welcome page; BackFrom compares
            // prevPage with that page to return there.
            r.prevPageSix = true;
            r.page = kPagePushExplain;
        }
        break;
    case kPageWpsMethod:
        if (in.firstChoice) {
            r.page = kPagePushExplain;
        } else {
            r.fetchPin = true;
            r.page = kPagePinShown;
        }
        break;
    case kPagePinShown:
        r.page = kPagePinRunning;
        break;
    case kPagePushFailedFirstRun:
        r.page = kPageWpsWelcome;
        // Asks for the push choice to be selected again on return, since on kPageWpsWelcome it is
        // the second choice that leads to kPagePushExplain.
        r.checkPushChoice = true;
        break;
    case kPagePushFailed:
    case kPagePinFailed:
        r.page = kPageWpsMethod;
        break;
    case kPageSuccessFirstRun:
        r.page = kPageInstalled;
        break;
    case kPageFinished:
    case kPagePushExplain:
    case kPagePushRunning:
    case kPagePinRunning:
    case kPageInstalled:
        r.endOk = true;
        break;
    default:
        break;  // pages 1 to 4 check their input first
    }
    return r;
}

// --- Back and Exit ------------------------------------------------------------

BackResult BackFrom(int page, int prevPage, bool firstRun, bool genericData)
{
    BackResult r;
    // Handled before prevPage is overwritten: the user returns to the page they came from, and no
    // step is calculated.
    if (page == kPagePushExplain && prevPage == kPageWpsWelcome) {
        r.page = kPageWpsWelcome;
        r.prevPage = prevPage;
        return r;
    }
    r.prevPage = page;
    // Back subtracts from the page number, so these distances depend on the order of the page
    // constants. Renumbering or inserting a page means checking each step here.
    int step = 1;
    if (page == kPagePassphrase || page == kPagePushFailed)
        step = 3;
    else if (page == kPageWep || page == kPagePinShown || page == kPagePinFailed ||
             (page == kPagePushExplain && firstRun))
        step = 2;
    r.page = page - step;
    // Going back from a failed run also asks for a new run of the same kind, except on the generic
    // data models.
    if (!genericData) {
        if (page == kPagePushFailedFirstRun || page == kPagePushFailed)
            r.restart = Restart::PushButton;
        else if (page == kPagePinFailed)
            r.restart = Restart::Pin;
    }
    return r;
}

bool BackEnabled(int page, bool firstRun)
{
    switch (page) {
    case kPageZeroConfig:
    case kPageWelcome:
    case kPageFinished:
    case kPageWpsWelcome:
    case kPageWpsMethod:
    case kPagePushRunning:
    case kPagePinRunning:
    case kPageInstalled:
        return false;
    case kPagePushExplain:
        return !firstRun;
    // Pages not named above, the failure pages among them, allow Back; a new page does too unless
    // it is added to the list.
    default:
        return true;
    }
}

CancelResult CancelFrom(int page, bool firstRun, const std::string& model)
{
    CancelResult r;
    // On these pages no run is in progress, so neither WPS nor the adapter is touched. During a
    // first run, Cancel leads to the installed page.
    if (page == kPageWpsWelcome || page == kPagePushFailedFirstRun || page == kPagePinFailed) {
        r.showInstalled = firstRun;
        return r;
    }
    // Makes Notify swallow the next completion code, so that one arriving after the cancel is not
    // taken for a success.
    r.ignoreComplete = true;
    r.stopWps = page == kPagePushRunning || page == kPagePinRunning;
    r.restartService = RestartService(model);
    return r;
}

// --- Choosing a network -------------------------------------------------------

EntryResult EntryRule(int networkType, int security, int authentication, bool fromList)
{
    EntryResult r;
    r.networkMode = networkType == 1 ? 1 : 0;
    // An open network needs no key and goes straight to the finished page.
    if (security <= 0) {
        r.encryption = 0;
        r.authentication = 0;
        r.page = kPageFinished;
        return r;
    }
    if (security == 1) {
        if (authentication == 8) {
            // With advancedSecurity set, the result carries no page or key settings; callers must
            // test this flag before using the rest.
            r.advancedSecurity = true;
            return r;
        }
        r.encryption = 1;
        // Provisional value: FillWep replaces it with 0 (open) or 1 (shared) once the key is
        // entered.
        r.authentication = 2;
        r.page = kPageWep;
        r.limitName32 = fromList;
        return r;
    }
    if (authentication == 3 || authentication == 6 || authentication == 8) {
        r.advancedSecurity = true;
        return r;
    }
    // Authentication 4 is kept and any other value left here becomes 7, while encryption follows
    // security alone. Security 2 with authentication 4 gives 4 and 2; security 3 with 7 gives 7
    // and 3, the same pairs MapHandOver uses for WPA-PSK and WPA2-PSK.
    r.authentication = authentication == 4 ? 4 : 7;
    r.encryption = security == 2 ? 2 : 3;
    r.page = kPagePassphrase;
    return r;
}

// --- Key checks ---------------------------------------------------------------

bool IsHexString(const std::string& text)
{
    // Empty text passes, so callers check the length first. The cast is needed because isxdigit is
    // undefined for negative char values, which accented letters can have.
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

WepCheck CheckWepKey(const std::string& key, bool wep152)
{
    WepCheck r;
    size_t len = key.size();
    bool lengthOk = wep152 ? (len == 5 || len == 10 || len == 13 || len == 16 || len == 26 || len == 32)
                           : (len == 5 || len == 10 || len == 13 || len == 26);
    if (!lengthOk) {
        // Only a wrong length sets newLimit. A key of hexadecimal length with other characters is
        // refused without it, which lets the caller tell the two refusals apart.
        r.newLimit = wep152 ? 32 : 26;
        return r;
    }
    if (HexLength(len) && !IsHexString(key))
        return r;
    r.ok = true;
    // "abcde" is accepted as text with type 0 and 64 bits; "12345abcde" has ten digits and becomes
    // type 1, also 64 bits.
    r.keyType = HexLength(len) ? 1 : 0;
    r.keyLength = WepBits(len);
    return r;
}

WepMessage WepRefusal(bool wep152)
{
    if (wep152) {
        const char* second =
            "This can be entered as 5, 13, or 16 ascii character or 10, 26, 32 hexadecimal characters.";
        return {"The network key should be 40 bits, 104 bits or 128 bits depending on your network configuration.",
                {second, second}};
    }
    return {"The network key should be 40 bits or 104 bits depending on your network configuration.",
            {"This can be entered as 5 or 13 ascii character or 10, 26 hexadecimal characters.",
             "This can be entered as 5  or 13 ascii character or 10, 26 hexadecimal characters."}};
}

PassphraseCheck CheckPassphrase(const std::string& passphrase)
{
    if (passphrase.size() < 8 || passphrase.size() > 64)
        return PassphraseCheck::BadLength;
    // WPA passphrases have 8 to 63 characters; 64 stands for the 256-bit key itself in
    // hexadecimal, so only that length is held to hex digits.
    if (passphrase.size() == 64 && !IsHexString(passphrase))
        return PassphraseCheck::NotHex64;
    return PassphraseCheck::Ok;
}

void FillWep(PROFILE_SETTING& p, const std::string& key, const WepCheck& check, int keyIndex, bool open)
{
    // The key goes into every slot, so the profile holds it under whichever index is chosen as
    // default.
    for (auto& k : p.szWEPKey)
        ProfileCopyText(k, PROFILE_WEPKEY_LEN, key.c_str());
    p.nKeyType = check.keyType;
    p.nKeyLength = check.keyLength;
    // Keeps the index within the four WEP slots; the -1 a combo box reports when nothing is
    // selected becomes 0.
    p.nDefaultKey = std::clamp(keyIndex, 0, 3);
    p.nAuthentication = open ? 0 : 1;
}

// --- Hand-over key ------------------------------------------------------------

bool MapHandOver(const HandOverValues& in, PROFILE_SETTING& p, std::string* why)
{
    // Every refusal happens before the first write to p, so a refused hand-over leaves the profile
    // as it was. The reason is optional: why may be null.
    auto refuse = [why](const char* reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (in.ssid.empty() || in.ssid.size() > 32)
        return refuse("SSID empty or longer than 32 bytes");
    // The two-digit limit also keeps std::stoi from overflowing; "11" passes, "007" is refused.
    if (!AllDigits(in.channel) || in.channel.size() > 2)
        return refuse("channel is not a number");
    int channel = std::stoi(in.channel);
    if (channel < 1 || channel > 14)
        return refuse("channel outside 1 to 14");

    // These defaults describe an open-authentication WEP network with a text key; the branches
    // below change only what differs.
    int auth = 0, enc = 1, keyType = 0, keyLength = 64;
    bool wpa = false;
    if (in.sectype == "WPA-PSK" || in.sectype == "WPA2-PSK") {
        wpa = true;
        auth = in.sectype == "WPA-PSK" ? 4 : 7;
        enc = in.sectype == "WPA-PSK" ? 2 : 3;
        if (CheckPassphrase(in.seckey) != PassphraseCheck::Ok)
            return refuse("passphrase of a length or form WPA cannot use");
    } else if (in.sectype == "Disable") {
        // The key text is neither checked nor stored here, and keyLength stays at 64.
        enc = 0;
    } else {
        // Any sectype other than the three named above is treated as WEP, with the key's length
        // deciding whether it is usable.
        keyLength = WepBits(in.seckey.size());
        if (keyLength == 0)
            return refuse("WEP key of a length WEP cannot use");
        if (HexLength(in.seckey.size())) {
            if (!IsHexString(in.seckey))
                return refuse("hexadecimal WEP key with other characters");
            keyType = 1;
        }
    }

    ProfileCopyText(p.szSSID, PROFILE_SSID_LEN, in.ssid.c_str());
    // Profiles count channels from 0, so a handed-over "6" is stored as 5.
    p.nChannel = channel - 1;
    p.nNetworkMode = 1;
    p.nAuthentication = auth;
    p.nEncryption = enc;
    if (wpa)
        ProfileCopyText(p.szPassphrase, PROFILE_PASSPHRASE_LEN, in.seckey.c_str());
    if (enc == 1) {
        // Only slot 0 is written, unlike FillWep, so the default index must be 0 as well.
        ProfileCopyText(p.szWEPKey[0], PROFILE_WEPKEY_LEN, in.seckey.c_str());
        p.nDefaultKey = 0;
    }
    p.nKeyLength = keyLength;
    p.nKeyType = keyType;
    return true;
}

// --- Network list -------------------------------------------------------------

std::string FormatBssid(const unsigned char bssid[6])
{
    // Six pairs of digits, five colons and the terminator make exactly 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bssid[0], bssid[1], bssid[2], bssid[3], bssid[4],
                  bssid[5]);
    return text;
}

std::string ListSsid(const char* ssid)
{
    // An SSID may fill all 32 bytes with no terminator, so the read is bounded.
    return std::string(ssid, strnlen(ssid, 32));
}

std::string SignalText(int percent)
{
    return std::to_string(percent) + "%";
}

bool ShowsPadlock(int security)
{
    return security >= 1 && security <= 3;
}

int TypeImage(int networkType)
{
    return networkType == 1 ? 1 : 0;
}

// --- WPS: the polling road ----------------------------------------------------

TickResult PollingTick(PollingState& s, std::string& status, const std::string& model)
{
    TickResult r;
    // After a success, further ticks change neither the state nor the status text, so the result
    // is handled once.
    if (s.done) {
        r.ignored = true;
        return r;
    }
    if (s.countTime > 0) {
        // The value shown is the one before the decrement. At 1 the tick reports 1, reaches 0 and
        // goes straight into the timeout below.
        r.countShown = s.countTime;
        --s.countTime;
    }
    if (s.countTime <= 0) {
        // Time running out is turned into a reported failure before the status is read, so both
        // take the same branch below.
        status = "ProtocolFailed";
        r.hideCount = true;
    }
    bool running = s.page == kPagePushRunning || s.page == kPagePinRunning;
    if (status == "Starting") {
        r.showCount = true;
        // Clearing the flag lets the next "StartProtocol" open the exchange animation again; after
        // that, animOpen keeps repeated ticks from restarting it.
        s.animOpen = false;
        r.hidePictureAnim = s.page < kPagePushRunning;
    } else if (status == "StartProtocol") {
        r.showCount = true;
        if (!s.animOpen) {
            r.openExchange = true;
            s.animOpen = true;
        }
        // On a page numbered before the running pages the wizard is not showing a run, so the
        // count just requested is withdrawn and the animation hidden. This relies on the order of
        // the page constants.
        if (s.page < kPagePushRunning) {
            r.hidePictureAnim = true;
            r.showCount = false;
            r.hideCount = true;
        }
    } else if (status == "ProtocolSuccess") {
        r.success = true;
        s.countTime = 0;
        s.done = true;
    } else if (status == "ProtocolFailed") {
        // Outside the two running pages a failure changes no page, so a late one cannot pull the
        // user away from where they are.
        if (running) {
            s.done = false;
            s.countTime = 0;
            if (s.page == kPagePinRunning)
                r.failurePage = kPagePinFailed;
            else
                r.failurePage = s.firstRun ? kPagePushFailedFirstRun : kPagePushFailed;
            r.hideCount = true;
            r.stopWps = IsQna203Pair(model);
        }
    } else {
        r.hideCount = true;
    }
    return r;
}

// --- WPS: the notification road -----------------------------------------------

std::string WpsStatusName(int code)
{
    // The position in the table is the notification code, from 0 to 34, so the order must not
    // change. Code 0 has no name.
    static const char* const names[] = {
        "",
        "ZVX_WPS_STATUS_PROTOCOL_START",
        "ZVX_WPS_STATUS_PROTOCOL_COMPLETE",
        "ZVX_WPS_STATUS_MSG_STARTPROTOCOL_START",
        "ZVX_WPS_STATUS_MSG_REQUEST_Identity",
        "ZVX_WPS_STATUS_MSG_RESPONSE_Identity",
        "ZVX_WPS_STATUS_MSG_M1_RECEIVED",
        "ZVX_WPS_STATUS_MSG_M1_SENT",
        "ZVX_WPS_STATUS_MSG_M2_RECEIVED",
        "ZVX_WPS_STATUS_MSG_M2_SENT",
        "ZVX_WPS_STATUS_MSG_M2D_RECEIVED",
        "ZVX_WPS_STATUS_MSG_M2D_SENT",
        "ZVX_WPS_STATUS_MSG_M3_RECEIVED",
        "ZVX_WPS_STATUS_MSG_M3_SENT",
        "ZVX_WPS_STATUS_MSG_M4_RECEIVED",
        "ZVX_WPS_STATUS_MSG_M4_SENT",
        "ZVX_WPS_STATUS_MSG_M5_RECEIVED",
        "ZVX_WPS_STATUS_MSG_M5_SENT",
        "ZVX_WPS_STATUS_MSG_M6_RECEIVED",
        "ZVX_WPS_STATUS_MSG_M6_SENT",
        "ZVX_WPS_STATUS_MSG_M7_RECEIVED",
        "ZVX_WPS_STATUS_MSG_M7_SENT",
        "ZVX_WPS_STATUS_MSG_M8_RECEIVED",
        "ZVX_WPS_STATUS_MSG_M8_SENT",
        "ZVX_WPS_STATUS_MSG_Done_RECEIVED",
        "ZVX_WPS_STATUS_MSG_Done_SENT",
        "ZVX_WPS_STATUS_MSG_Fail_RECEIVED",
        "ZVX_WPS_STATUS_MSG_Fail_SENT",
        "ZVX_WPS_STATUS_MSG_ACK_RECEIVED",
        "ZVX_WPS_STATUS_MSG_ACK_SENT",
        "ZVX_WPS_STATUS_MSG_SetSelectedRegistrar_SENT",
        "ZVX_WPS_STATUS_PROTOCOL_TIMEOUT",
        "ZVX_WPS_STATUS_MSG_TIMEOUT",
        "ZVX_WPS_STATUS_WAIT_PIN_TIMEOUT",
        "ZVX_WPS_STATUS_MSG_ERROR_FAIL",
    };
    if (code < 0 || code >= static_cast<int>(sizeof names / sizeof names[0]))
        return "";
    return names[code];
}

bool Notify(NotifyState& s, unsigned wParam, int code)
{
    switch (wParam) {
    case kNotifyRetry:
        // Retry and deinit only clear or set the swallowing of a completion, and do so whether or
        // not a run is active.
        s.ignoreComplete = false;
        return false;
    case kNotifyDeinit:
        s.ignoreComplete = true;
        return false;
    case kNotifyMultiPbc:
        if (!s.running)
            return false;
        s.status = "MultiPBC";
        return true;
    case kNotifyStatus:
        break;
    default:
        return false;
    }
    if (code == 2) {
        // Tested before running, so a completion that belongs to an ended run uses up the flag.
        // After a failed run, StatusUpdate leaves ignoreComplete true and running false; one late
        // code 2 then clears it, and the next run's completion counts.
        if (s.ignoreComplete) {
            s.ignoreComplete = false;
            return false;
        }
        if (!s.running)
            return false;
        s.status = "ProtocolSuccess";
        return true;
    }
    // A finished run's late notifications change nothing.
    if (!s.running)
        return false;
    if (code == 1 || code == 3) {
        s.status = "StartProtocol";
        return true;
    }
    // Protocol timeout and PIN-wait timeout end the attempt. The failure is stored but false is
    // returned, so it takes effect at the next StatusUpdate.
    if (code == 31 || code == 33) {
        s.status = "ProtocolFailed";
        return false;
    }
    // Progress codes only replace the status text with their name; StatusUpdate takes no action on
    // these names.
    if ((code >= 4 && code <= 30) || code == 32 || code == 34)
        s.status = WpsStatusName(code);
    return false;
}

TimerResult TimerTick(NotifyState& s)
{
    TimerResult r;
    // The text is taken before the count drops. Starting from 2, the ticks give "2", "1" and "0",
    // and the third stops the timer and asks for evaluation.
    r.countText = std::to_string(s.wpsCount);
    if (s.wpsCount <= 0) {
        r.killTimer = true;
        r.evaluate = true;
    } else {
        --s.wpsCount;
    }
    return r;
}

UpdateResult StatusUpdate(NotifyState& s, const std::string& model)
{
    UpdateResult r;
    // Both outcomes below clear running, so a second call after the end of a run does nothing.
    if (!s.running)
        return r;
    // Failure is tested first, so a count of 0 outweighs whatever status is stored. The count is
    // already 0 after the tick that gave "1".
    if (s.status == "ProtocolFailed" || s.status == "MultiPBC" || s.wpsCount == 0) {
        // A completion notice may still follow the failed run; this makes Notify drop it.
        s.ignoreComplete = true;
        r.failure = true;
        if (s.page == kPagePinRunning)
            r.failurePage = kPagePinFailed;
        else if (s.page == kPagePushRunning)
            r.failurePage = s.firstRun ? kPagePushFailedFirstRun : kPagePushFailed;
        r.stopWps = IsGenericDataModel(model) || IsQna203Pair(model);
        r.killTimer = true;
        s.running = false;
        return r;
    }
    if (s.status == "StartProtocol") {
        // The run stays active and the timer keeps going; only failure and success end them.
        r.openExchange = true;
    } else if (s.status == "ProtocolSuccess") {
        r.success = true;
        r.killTimer = true;
        s.running = false;
    }
    return r;
}

}  // namespace zantelo::wizard

// The exported functions: argument checks, the call log, the registers that
// every setter fills and every getter reads, and the delivery of WPS status
// to the InitRun callback and to the registered window.
#include "pelwickxp.h"

#include "BridgeBackend.h"
#include "ScenarioBackend.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace xpsim {
namespace {

// The state shared by the exported functions, guarded by lock. The two unique_ptrs own the
// backends, while backend merely points at the one in use.
struct Library {
    std::recursive_mutex lock;
    std::unique_ptr<ScenarioBackend> scenario;
    std::unique_ptr<BridgeBackend> bridge;
    Backend* backend = nullptr;
    Registers regs;
    std::string log;
    // Set by InitRun and handed back callbackValue on each text; null means texts are dropped.
    INITRUN_CALLBACK callback = nullptr;
    int callbackValue = 0;
    HWND window = nullptr;
    // Slot 0 holds the table stored with nIs40MHz zero, slot 1 the other. tableSet tells a stored
    // table from the zeroed start value.
    TX_POWER_TABLE tables[2]{};
    bool tableSet[2] = {false, false};
    // Becomes true at the first look at the environment or when a scenario is loaded explicitly,
    // and is not reset afterwards.
    bool envChecked = false;
    std::string envPath;
    FILETIME envStamp{};
    // Status codes handed to the window by pointer; each stays valid until
    // 256 later notifications have reused its slot.
    int codeRing[256] = {};
    // May overflow without harm: unsigned numbers wrap to 0, and 256 divides their range evenly,
    // so the slot order is not disturbed.
    unsigned codeNext = 0;
};

void DeliverText(const std::string& text);
void DeliverNotify(WPARAM kind, int status);

// Built on first use and never destroyed: its worker thread may still run
// while the process ends.
Library& Lib()
{
    // The language runs the initialiser of a local static once, even when several threads make the
    // first call together.
    static Library* lib = [] {
        auto* l = new Library;
        l->scenario = std::make_unique<ScenarioBackend>(l->lock, WpsSink{DeliverText, DeliverNotify});
        l->backend = l->scenario.get();
        // ZV_XPLIB_BACKEND=bridge: our driver behind the bridge instead of a
        // scenario (which then only gives the registers their defaults).
        char which[16] = {};
        // On success the function returns the length without the terminator, and for a buffer that
        // is too small the size it needs. Hence the test against sizeof: a value of 15 characters
        // still fits, a longer one is ignored.
        const DWORD n = GetEnvironmentVariableA("ZV_XPLIB_BACKEND", which, sizeof which);
        if (n > 0 && n < sizeof which && std::strcmp(which, "bridge") == 0) {
            l->bridge = std::make_unique<BridgeBackend>(l->lock, WpsSink{DeliverText, DeliverNotify});
            l->backend = l->bridge.get();
        }
        return l;
    }();
    return *lib;
}

// Takes its defaults from the scenario now in place, so it has to run after Load. Everything else
// a program has set before, such as keys and SSID, is lost.
void ResetRegisters(Library& l)
{
    l.regs = Registers{};
    const AdapterConfig& a = l.scenario->Current().adapter;
    l.regs.region = a.region;
    l.regs.radioOff = a.radioOff;
    l.regs.wzcFlag = a.wzcFlag;
    l.regs.wzcService = a.wzcService;
    for (int i : {0, 4, 6})
        l.regs.wirelessMode.nFlag[i] = 1;
}

bool LoadText(Library& l, const std::string& text)
{
    // Parsing goes into a fresh Scenario, so a text with an error leaves the current scenario and
    // registers as they were.
    Scenario s;
    std::string error;
    if (!ParseScenario(text, s, error)) {
        OutputDebugStringA(("PelwickXP scenario: " + error + "\n").c_str());
        return false;
    }
    l.scenario->Load(s);
    ResetRegisters(l);
    return true;
}

bool ReadFile(const std::string& path, std::string& text)
{
    // Binary mode hands the line ends to the parser exactly as they stand in the file.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// Fetches the time of the last write, which FollowEnvironmentScenario compares to notice an edit.
// It fails when the file can't be queried, for example because it does not exist.
bool Stamp(const std::string& path, FILETIME& out)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    out = data.ftLastWriteTime;
    return true;
}

// The scenario named by ZV_XPLIB_SCENARIO is loaded on first use and again
// whenever the file changes, so that a running demo can be steered by
// editing it (registers are kept on a reload).
void FollowEnvironmentScenario(Library& l)
{
    if (!l.envChecked) {
        l.envChecked = true;
        char path[MAX_PATH] = {};
        // The first call rules out a variable that is unset or empty, the second a path too long
        // for the buffer, for which the return value is the needed size.
        if (GetEnvironmentVariableA("ZV_XPLIB_SCENARIO", path, sizeof path) > 0 &&
            GetEnvironmentVariableA("ZV_XPLIB_SCENARIO", path, sizeof path) < sizeof path) {
            // The path is kept even if the file is missing or faulty now. A missing file leaves
            // envStamp at zero, so its later appearance counts as a change.
            l.envPath = path;
            std::string text;
            if (Stamp(l.envPath, l.envStamp) && ReadFile(l.envPath, text))
                LoadText(l, text);
        }
        return;
    }
    FILETIME now;
    if (l.envPath.empty() || !Stamp(l.envPath, now) || CompareFileTime(&now, &l.envStamp) == 0)
        return;
    // Remembered before parsing, so a file with an error is tried once per change and not at each
    // poll; the old scenario stays until then.
    l.envStamp = now;
    std::string text;
    Scenario s;
    std::string error;
    if (ReadFile(l.envPath, text) && ParseScenario(text, s, error)) {
        Registers keep = l.regs;
        // Load also clears the link, the statistics and the WPS session. A connected program
        // therefore sees its link drop and has to set the SSID again.
        l.scenario->Load(s);
        l.regs = keep;
    }
}

// Hides keys and PINs in the log unless the scenario's logSecrets is on. The length stays visible,
// so an eight-character key appears as <secret:8>, and null differs from an empty text.
std::string Secret(const Library& l, const char* text)
{
    if (!text)
        return "(null)";
    if (l.scenario->Current().adapter.logSecrets)
        return std::string("\"") + text + "\"";
    return "<secret:" + std::to_string(std::strlen(text)) + ">";
}

// Puts quotes round a text so that an empty one, "", can be told from a null pointer, (null).
std::string Quote(const char* text)
{
    return text ? std::string("\"") + text + "\"" : "(null)";
}

// The call log keeps the newest calls only: a program that polls the
// adapter once a second for hours would otherwise grow it without end.
constexpr size_t kLogLimit = 1 << 20;

void KeepNewestLines(std::string& log)
{
    if (log.size() <= kLogLimit)
        return;
    // Cuts to about half the limit, not just below it, so that trimming is rare. The limit is
    // 1048576 bytes: a log of 1048600 is searched from 524312 for the next line end, and
    // everything up to there goes, which leaves whole lines.
    const size_t cut = log.find('\n', log.size() - kLogLimit / 2);
    log.erase(0, cut == std::string::npos ? log.size() : cut + 1);
}

// One log line per call: "API_Name(arg,arg)".
class Call {
public:
    // Takes the library's lock for the whole life of the object, so an exported function that
    // declares a Call first runs undisturbed by other threads. Members are initialised in the
    // order of declaration, which puts m_guard ahead of the rest.
    explicit Call(const char* name) : m_guard(Lib().lock), m_lib(Lib())
    {
        FollowEnvironmentScenarioOnce();
        m_line = name;
        m_line += '(';
    }
    // Delegates to the constructor above, so the lock is held and the line begun before the
    // arguments are added.
    template <class... A>
    Call(const char* name, A... args) : Call(name)
    {
        Add(args...);
    }
    // The line reaches the log when the call ends. The lock is released only after this body, when
    // m_guard is destroyed, so lines of different threads can't mix.
    ~Call()
    {
        m_line += ")\n";
        m_lib.log += m_line;
        KeepNewestLines(m_lib.log);
    }
    Library& lib() { return m_lib; }
    Registers& regs() { return m_lib.regs; }
    Backend& dev() { return *m_lib.backend; }

private:
    // Ordinary calls look at the environment only if nobody has yet. Later edits of the file are
    // picked up by API_Initialize and API_IsUnplug alone, so a reload can't fall in the middle of
    // a series of setters.
    void FollowEnvironmentScenarioOnce()
    {
        if (!m_lib.envChecked)
            FollowEnvironmentScenario(m_lib);
    }
    void Arg(const std::string& a)
    {
        if (m_line.back() != '(')
            m_line += ',';
        m_line += a;
    }
    void Add() {}
    // Strings go in as given and other types through std::to_string. A char pointer doesn't
    // compile here, which makes callers choose between Quote and Secret. The empty overload above
    // ends the recursion.
    template <class T, class... R>
    void Add(T first, R... rest)
    {
        if constexpr (std::is_same_v<T, std::string>)
            Arg(first);
        else
            Arg(std::to_string(first));
        Add(rest...);
    }

    std::lock_guard<std::recursive_mutex> m_guard;
    Library& m_lib;
    std::string m_line;
};

// Copies at most size - 1 characters and always terminates: a size of 33 gives 32 characters and
// the zero. A null target is skipped, so callers may pass on optional pointers unchecked.
void CopyText(char* out, size_t size, const std::string& text)
{
    if (!out || size == 0)
        return;
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

void DeliverText(const std::string& text)
{
    INITRUN_CALLBACK cb;
    int value;
    {
        // The callback is copied under the lock and called outside it, so that it may use the API
        // or wait for a thread that does. A callback replaced in between can still receive this
        // one text.
        std::lock_guard<std::recursive_mutex> g(Lib().lock);
        cb = Lib().callback;
        value = Lib().callbackValue;
    }
    if (cb)
        cb(value, text.c_str());
}

// A status travels as a pointer to a slot in codeRing, because the message is read after this
// function has returned. For other kinds lParam stays 0 and status is not passed on. Posting,
// unlike sending, does not wait for the window's thread.
void DeliverNotify(WPARAM kind, int status)
{
    HWND window;
    LPARAM lParam = 0;
    {
        std::lock_guard<std::recursive_mutex> g(Lib().lock);
        window = Lib().window;
        if (kind == WPS_NOTIFY_STATUS) {
            int& slot = Lib().codeRing[Lib().codeNext++ % 256];
            slot = status;
            lParam = reinterpret_cast<LPARAM>(&slot);
        }
    }
    if (window)
        PostMessageA(window, WM_APP, kind, lParam);
}

}  // namespace
}  // namespace xpsim

using namespace xpsim;

extern "C" {

// --- Attachment ------------------------------------------------------------

int API_Initialize(void)
{
    Call c("API_Initialize");
    // The Call above has made the first check if it was due; this one notices a file edited since
    // then.
    FollowEnvironmentScenario(c.lib());
    return c.dev().Open() ? 1 : 0;
}

int API_IsUnplug(void)
{
    Call c("API_IsUnplug");
    // A program that polls for the adapter also triggers the reload of an edited scenario here.
    FollowEnvironmentScenario(c.lib());
    return c.dev().IsUnplugged() ? 1 : 0;
}

int API_Stop(void)
{
    Call c("API_Stop");
    c.dev().Close();
    return 1;
}

// --- Static information ----------------------------------------------------

int API_GetDriverDescription(char* pszDescription, char* pszVersion)
{
    // Both buffers must hold 255 bytes, the size CopyText is told; longer texts are cut to 254
    // characters. The same size applies to the other identity texts below.
    Call c("API_GetDriverDescription");
    Identity id = c.dev().GetIdentity();
    CopyText(pszDescription, 255, id.description);
    CopyText(pszVersion, 255, id.driverVersion);
    return 1;
}

int API_GetMacAddress(BYTE* pMac)
{
    Call c("API_GetMacAddress");
    if (pMac)
        std::memcpy(pMac, c.dev().GetIdentity().mac, 6);
    return 1;
}

int API_GetChipsetSolution(void)
{
    Call c("API_GetChipsetSolution");
    return c.dev().GetIdentity().chipset;
}

int API_GetHardwareID(char* pszText)
{
    Call c("API_GetHardwareID");
    CopyText(pszText, 255, c.dev().GetIdentity().hardwareId);
    return 1;
}

int API_GetHardwareVersion(char* pszText)
{
    Call c("API_GetHardwareVersion");
    CopyText(pszText, 255, c.dev().GetIdentity().hardwareVersion);
    return 1;
}

int API_GetAPIVersion(char* pszText)
{
    Call c("API_GetAPIVersion");
    CopyText(pszText, 255, c.dev().GetIdentity().apiVersion);
    return 1;
}

int API_GetAdapterGUID(char* pszText)
{
    Call c("API_GetAdapterGUID");
    CopyText(pszText, 255, c.dev().GetIdentity().guid);
    return 1;
}

// --- Status ----------------------------------------------------------------

int API_GetStatusSignalInfo(int* pSignal, int* pQuality)
{
    Call c("API_GetStatusSignalInfo");
    // One snapshot of the link serves both outputs, and both receive the same number, or 0 without
    // a link.
    Link l = c.dev().GetLink();
    if (pSignal)
        *pSignal = l.connected ? l.signal : 0;
    if (pQuality)
        *pQuality = l.connected ? l.signal : 0;
    return 1;
}

int API_GetStatusLinkInfo(int* pState, int* pMode, char* pszSSID, BYTE* pBSSID)
{
    Call c("API_GetStatusLinkInfo");
    Link l = c.dev().GetLink();
    if (pState)
        *pState = l.connected ? 1 : 0;
    if (pMode)
        *pMode = l.mode;
    // 33 bytes are the 32 characters an SSID can have plus the terminator. Without a link the
    // scenario backend supplies a default Link here.
    CopyText(pszSSID, 33, l.ssid);
    if (pBSSID)
        std::memcpy(pBSSID, l.bssid, 6);
    return 1;
}

int API_GetStatistics(ADAPTER_STATISTICS* pStatistics)
{
    Call c("API_GetStatistics");
    // Reading is not free of effects: the scenario backend advances its counters on each read
    // while connected.
    if (pStatistics)
        c.dev().ReadStatistics(*pStatistics);
    return 1;
}

int API_GetStatusAuthStatus(void)
{
    Call c("API_GetStatusAuthStatus");
    Link l = c.dev().GetLink();
    return l.connected ? l.authStatus : 0;
}

int API_GetIPInfo(IP_INFO* pInfo)
{
    Call c("API_GetIPInfo");
    if (!pInfo)
        return 0;
    // Cleared first, so without a link the caller gets empty texts and nValue 0 while the call
    // still returns 1.
    std::memset(pInfo, 0, sizeof *pInfo);
    Link l = c.dev().GetLink();
    if (l.connected) {
        CopyText(pInfo->szText1, 50, l.ip);
        CopyText(pInfo->szText2, 50, l.mask);
        CopyText(pInfo->szText3, 50, l.gateway);
        CopyText(pInfo->szText4, 50, l.dns);
        pInfo->nValue = 1;
    }
    return 1;
}

// --- Site survey -----------------------------------------------------------

int API_Rescan(void)
{
    Call c("API_Rescan");
    c.dev().Rescan();
    return 1;
}

int API_SiteSurvey(SITE_SURVEY_RECORD* pRecords)
{
    Call c("API_SiteSurvey");
    if (!pRecords)
        return 0;
    std::vector<Network> found = c.dev().Survey();
    // The result is the number of records written, at most 255. The caller's array has to be large
    // enough for that, since its size is not passed in.
    int count = static_cast<int>(std::min<size_t>(found.size(), 255));
    for (int i = 0; i < count; ++i) {
        const Network& n = found[static_cast<size_t>(i)];
        SITE_SURVEY_RECORD& r = pRecords[i];
        // Fields that are not assigned below read as zero instead of whatever the caller's memory
        // held.
        std::memset(&r, 0, sizeof r);
        r.nNetworkType = n.type;
        CopyText(r.szSSID, sizeof r.szSSID, n.ssid);
        std::memcpy(r.bssid, n.bssid, 6);
        r.nSignal = n.signal;
        r.nChannel = n.channel;
        r.nSecurity = n.security;
        r.nAuthentication = n.auth;
        r.nModeKind = n.mode;
        r.nValueA = n.valueA;
        r.nValueB = n.valueB;
    }
    return count;
}

int API_Disassociate(void)
{
    Call c("API_Disassociate");
    c.dev().Disassociate();
    return 1;
}

// --- Zero configuration ----------------------------------------------------

int API_GetWZCControlFlag(void) { Call c("API_GetWZCControlFlag"); return c.regs().wzcFlag; }
int API_SetWZCControlFlag(int v) { Call c("API_SetWZCControlFlag", v); c.regs().wzcFlag = v; return 1; }
int API_GetWZCService(void) { Call c("API_GetWZCService"); return c.regs().wzcService; }
int API_SetWZCService(int v) { Call c("API_SetWZCService", v); c.regs().wzcService = v; return 1; }
int API_ActiveWZCUI(void) { Call c("API_ActiveWZCUI"); return 1; }

// --- Configuration ---------------------------------------------------------

int API_SetNetworkType(int v) { Call c("API_SetNetworkType", v); c.regs().networkType = v; return 1; }

int API_SetWEPKey(int nIndex, int nKeyLength, const char* pszKey)
{
    // Logged before the index is checked, so refused calls show up in the log too.
    Call c("API_SetWEPKey", nIndex, nKeyLength, Secret(Lib(), pszKey));
    if (nIndex < 0 || nIndex > 3)
        return 0;
    // Null clears the slot, and at most 256 characters are read. The length argument is only
    // stored: Matches compares the key texts.
    c.regs().wepKey[nIndex] = pszKey ? std::string(pszKey, strnlen(pszKey, 256)) : "";
    c.regs().wepKeyLength[nIndex] = nKeyLength;
    return 1;
}

// The one-line setters of plain numbers store what they get without a range check and return 1.
// They don't touch the link; the registers take effect when API_SetSSID hands them to Associate.
int API_SetDefaultKeyID(int v) { Call c("API_SetDefaultKeyID", v); c.regs().defaultKey = v; return 1; }
int API_SetEncryptionMode(int v) { Call c("API_SetEncryptionMode", v); c.regs().encryption = v; return 1; }
int API_SetAuthenticationMode(int v) { Call c("API_SetAuthenticationMode", v); c.regs().authentication = v; return 1; }

int API_SetWPA(DOT1X_SETTING setting)
{
    // Terminate each text inside its field whatever the caller sent.
    setting.szClientCertHash[254] = setting.szCAHash[254] = setting.szDomainName[254] = setting.szLoginName[254] = 0;
    Call c("API_SetWPA", Quote(setting.szClientCertHash), Quote(setting.szCAHash), Quote(setting.szDomainName),
           Quote(setting.szLoginName));
    // The structure came by value, so the terminators were written into a copy and the caller's
    // own data is unchanged. When an enterprise network is matched, a login name that is not empty
    // is required.
    c.regs().dot1x = setting;
    return 1;
}

// Shared by the PSK and the None variant, which fill the same registers, so the later call wins.
// nEncryption only goes into the log; matching uses the mode set by API_SetEncryptionMode. Null
// texts are stored as empty, longer ones cut to 64 and 32 characters.
static int SetPassphrase(const char* name, int nEncryption, const char* pszPassphrase, const char* pszSSID)
{
    Call c(name, nEncryption, Secret(Lib(), pszPassphrase), Quote(pszSSID));
    c.regs().passphrase = pszPassphrase ? std::string(pszPassphrase, strnlen(pszPassphrase, 64)) : "";
    c.regs().passphraseSSID = pszSSID ? std::string(pszSSID, strnlen(pszSSID, 32)) : "";
    return 1;
}

int API_SetWPAPSKKey(int e, const char* p, const char* s) { return SetPassphrase("API_SetWPAPSKKey", e, p, s); }
int API_SetWPANoneKey(int e, const char* p, const char* s) { return SetPassphrase("API_SetWPANoneKey", e, p, s); }
int API_SetPreambleMode(int v) { Call c("API_SetPreambleMode", v); c.regs().preamble = v; return 1; }
int API_SetFragmentationThreshold(int v) { Call c("API_SetFragmentationThreshold", v); c.regs().fragmentation = v; return 1; }

int API_SetWirelessMode(WIRELESS_MODE mode)
{
    // The 13 flags are joined with spaces into one text, so the log shows them as a single
    // argument without commas.
    std::string flags;
    for (int i = 0; i < 13; ++i)
        flags += (i ? " " : "") + std::to_string(mode.nFlag[i]);
    Call c("API_SetWirelessMode", flags);
    c.regs().wirelessMode = mode;
    return 1;
}

int API_SetTxRate(int a, int r) { Call c("API_SetTxRate", a, r); c.regs().txRateAuto = a; c.regs().txRate = r; return 1; }
int API_SetRTSThreshold(int v) { Call c("API_SetRTSThreshold", v); c.regs().rts = v; return 1; }
int API_SetPowerSaveMode(int v) { Call c("API_SetPowerSaveMode", v); c.regs().powerSave = v; return 1; }
int API_SetChannel(int v) { Call c("API_SetChannel", v); c.regs().channel = v; return 1; }
int API_SetChannelPlanByCountry(int v) { Call c("API_SetChannelPlanByCountry", v); c.regs().region = v; return 1; }
int API_SetBeaconInterval(int v) { Call c("API_SetBeaconInterval", v); c.regs().beacon = v; return 1; }
int API_SetHTMode(int v) { Call c("API_SetHTMode", v); c.regs().htMode = v; return 1; }
int API_SetBandwidth(int v) { Call c("API_SetBandwidth", v); c.regs().bandwidth = v; return 1; }
int API_SetGuardInterval(int v) { Call c("API_SetGuardInterval", v); c.regs().guardInterval = v; return 1; }
int API_SetExtChannelMode(int v) { Call c("API_SetExtChannelMode", v); c.regs().extChannel = v; return 1; }
int API_SetMIMO(int v) { Call c("API_SetMIMO", v); c.regs().mimo = v; return 1; }

// This is the call that connects, so type, encryption, authentication and keys have to be set
// before it. Null or an empty name lets the scenario backend take the strongest network that
// matches. With no association delay the link is already up on return; otherwise it follows later.
int API_SetSSID(const char* pszSSID)
{
    Call c("API_SetSSID", Quote(pszSSID));
    c.regs().ssid = pszSSID ? std::string(pszSSID, strnlen(pszSSID, 32)) : "";
    c.dev().Associate(c.regs());
    return 1;
}

// --- Reading the configuration back ----------------------------------------

int API_GetAdvancedMode(int* pTwo)
{
    Call c("API_GetAdvancedMode");
    if (pTwo) {
        pTwo[0] = c.regs().advanced[0];
        pTwo[1] = c.regs().advanced[1];
    }
    return 1;
}

int API_GetAuthenticationMode(void) { Call c("API_GetAuthenticationMode"); return c.regs().authentication; }
int API_GetChannel(void)
{
    Call c("API_GetChannel");
    // While associated the adapter works on the network's channel.
    Link l = c.dev().GetLink();
    // Name and BSSID must both agree, since several access points can share one name. If the
    // survey no longer lists the network, the configured channel is returned.
    if (l.connected)
        for (const Network& n : c.dev().Survey())
            if (n.ssid == l.ssid && std::memcmp(n.bssid, l.bssid, 6) == 0)
                return n.channel;
    return c.regs().channel;
}
int API_GetChannelPlanByCountry(void) { Call c("API_GetChannelPlanByCountry"); return c.regs().region; }

int API_GetSSID(char* pszSSID)
{
    Call c("API_GetSSID");
    Link l = c.dev().GetLink();
    // While connected the name of the joined network wins over the requested one, so a request for
    // "ANY" reads back as the network found.
    CopyText(pszSSID, 33, l.connected ? l.ssid : c.regs().ssid);
    return 1;
}

int API_GetEncryptionMode(int* pMode)
{
    Call c("API_GetEncryptionMode");
    if (pMode)
        *pMode = c.regs().encryption;
    return 1;
}

int API_GetBeaconInterval(void) { Call c("API_GetBeaconInterval"); return c.regs().beacon; }
int API_GetDefaultKeyID(void) { Call c("API_GetDefaultKeyID"); return c.regs().defaultKey; }
int API_GetFragmentationThreshold(void) { Call c("API_GetFragmentationThreshold"); return c.regs().fragmentation; }
int API_GetRTSThreshold(void) { Call c("API_GetRTSThreshold"); return c.regs().rts; }
int API_GetNetworkType(void) { Call c("API_GetNetworkType"); return c.regs().networkType; }
int API_GetPowerSaveMode(void) { Call c("API_GetPowerSaveMode"); return c.regs().powerSave; }
int API_GetPreambleMode(void) { Call c("API_GetPreambleMode"); return c.regs().preamble; }

int API_GetLinkSpeed(int* pFirst, int* pSpeed)
{
    Call c("API_GetLinkSpeed");
    // pFirst receives the connection state and pSpeed the speed, which is 0 without a link.
    Link l = c.dev().GetLink();
    if (pFirst)
        *pFirst = l.connected ? 1 : 0;
    if (pSpeed)
        *pSpeed = l.connected ? l.linkSpeed : 0;
    return 1;
}

int API_GetTxRate(int* pAuto, int* pRate)
{
    Call c("API_GetTxRate");
    if (pAuto)
        *pAuto = c.regs().txRateAuto;
    if (pRate)
        *pRate = c.regs().txRate;
    return 1;
}

int API_GetWirelessMode(WIRELESS_MODE* pMode)
{
    Call c("API_GetWirelessMode");
    if (pMode)
        *pMode = c.regs().wirelessMode;
    return 1;
}

// --- Radio and power -------------------------------------------------------

int API_SetRadioOff(int v)
{
    Call c("API_SetRadioOff", v);
    // Any value other than zero is stored as 1. Switching off drops the link in the scenario
    // backend; switching on does not restore it, so the program has to set the SSID again.
    c.regs().radioOff = v ? 1 : 0;
    c.dev().SetRadio(v != 0);
    return 1;
}

int API_GetRadioOff(void) { Call c("API_GetRadioOff"); return c.regs().radioOff; }

int API_SetLocalTxPowerTable(int nIs40MHz, TX_POWER_TABLE* pTable)
{
    Call c("API_SetLocalTxPowerTable", nIs40MHz);
    if (!pTable)
        return 0;
    // Any non-zero nIs40MHz selects slot 1. The table is copied, so the caller may release its own
    // afterwards, and XPSIM_GetTxPowerTable reads the copy back.
    const int i = nIs40MHz ? 1 : 0;
    c.lib().tables[i] = *pTable;
    c.lib().tableSet[i] = true;
    return 1;
}

// --- WPS -------------------------------------------------------------------

int InitRun(int nValue, INITRUN_CALLBACK pfnCallback)
{
    Call c("InitRun", nValue);
    c.lib().callback = pfnCallback;
    c.lib().callbackValue = nValue;
    return pfnCallback ? 0 : 1;
}

int API_InitializeEX(HWND hWnd, int nValue)
{
    // The log shows only whether there was a window, because the handle's value differs from run
    // to run.
    Call c("API_InitializeEX", std::string(hWnd ? "window" : "null"), nValue);
    c.lib().window = hWnd;
    return 1;
}

int API_SetPushButton(void)
{
    Call c("API_SetPushButton");
    // Returns at once; progress arrives later through the callback and the window. In the scenario
    // backend a second start outdates the steps of the first and withdraws a credential that was
    // ready.
    c.dev().StartWps(false, "");
    return 1;
}

int API_SetPinJoin(const char* pszPin)
{
    Call c("API_SetPinJoin", Secret(Lib(), pszPin));
    c.dev().StartWps(true, pszPin ? pszPin : "");
    return 1;
}

int API_GetPin(char* pszPin)
{
    Call c("API_GetPin");
    // Nine bytes, for a PIN of eight digits and its terminator.
    CopyText(pszPin, 9, c.dev().GetPin());
    return 1;
}

int API_GetWPSWPAPSKKey(int* pAuthentication, int* pEncryption, char* pszKey, char* pszSSID)
{
    Call c("API_GetWPSWPAPSKKey");
    Credential cred;
    // Returns 0 and leaves all four outputs untouched until a session has delivered its
    // credential. After that it can be read repeatedly.
    if (!c.dev().GetCredential(cred))
        return 0;
    if (pAuthentication)
        *pAuthentication = cred.auth;
    if (pEncryption)
        *pEncryption = cred.enc;
    CopyText(pszKey, 68, cred.key);
    CopyText(pszSSID, 36, cred.ssid);
    return 1;
}

int API_WPSStop(void)
{
    Call c("API_WPSStop");
    c.dev().StopWps();
    return 1;
}

int API_SetData(WPS_DATA_REQUEST* pRequest)
{
    // Null has to be handled before the normal Call, whose arguments already read from the
    // request. The refused call still gets its log line.
    if (!pRequest) {
        Call c("API_SetData", std::string("(null)"));
        return 0;
    }
    Call c("API_SetData", pRequest->nCode, pRequest->nSize, std::string(pRequest->pData ? "data" : "null"));
    switch (pRequest->nCode) {
    case WPS_DATA_PUSH_BUTTON: c.dev().StartWps(false, ""); return 1;
    // Uses the PIN that API_GetPin reports, not the data attached to the request.
    case WPS_DATA_PIN_JOIN: c.dev().StartWps(true, c.dev().GetPin()); return 1;
    case WPS_DATA_STOP: c.dev().StopWps(); return 1;
    case WPS_DATA_START: return 1;
    default: return 0;
    }
}

int API_GetData(WPS_DATA_REQUEST* pRequest)
{
    if (!pRequest) {
        Call c("API_GetData", std::string("(null)"));
        return 0;
    }
    Call c("API_GetData", pRequest->nCode, pRequest->nSize, std::string(pRequest->pData ? "data" : "null"));
    // Both requests served below write through pData, so nothing can be answered without it.
    if (!pRequest->pData)
        return 0;
    if (pRequest->nCode == WPS_DATA_GET_PIN) {
        // The caller's buffer holds at least the 8 digits and a terminator.
        CopyText(static_cast<char*>(pRequest->pData), 9, c.dev().GetPin());
        return 1;
    }
    if (pRequest->nCode == WPS_DATA_CREDENTIAL) {
        Credential cred;
        if (!c.dev().GetCredential(cred))
            return 0;
        auto* r = static_cast<WPS_RESULT_DATA*>(pRequest->pData);
        std::memset(r, 0, sizeof *r);
        // An SSID that fills the field has no terminator; a shorter one is followed by the zeros
        // of the memset.
        std::memcpy(r->ssid, cred.ssid.data(), std::min<size_t>(cred.ssid.size(), sizeof r->ssid));
        r->nAuthentication = cred.auth;
        r->nEncryption = cred.enc;
        // The key is cut to the field and its length reported in nKeyLength, so the reader should
        // go by that number and not look for a terminator.
        const size_t n = std::min<size_t>(cred.key.size(), sizeof r->key);
        r->nKeyLength = static_cast<BYTE>(n);
        std::memcpy(r->key, cred.key.data(), n);
        return 1;
    }
    return 0;
}

int API_SetPinConfig(int a, int b, int c3)
{
    Call c("API_SetPinConfig", a, b, c3);
    return 1;
}

// --- Control of the simulation ---------------------------------------------

int XPSIM_LoadScenario(const char* pszPath)
{
    std::string text;
    // The file is read before the lock is taken, so a slow disk does not hold up other calls. A
    // file that can't be read changes nothing.
    if (!pszPath || !ReadFile(pszPath, text))
        return 0;
    std::lock_guard<std::recursive_mutex> g(Lib().lock);
    Lib().envChecked = true;  // an explicit scenario wins over the environment
    return LoadText(Lib(), text) ? 1 : 0;
}

int XPSIM_LoadScenarioText(const char* pszText)
{
    std::lock_guard<std::recursive_mutex> g(Lib().lock);
    // Set even if the text is then rejected. When this happens before any other call, envPath
    // stays empty, and that switches off the reloading as well.
    Lib().envChecked = true;
    return pszText && LoadText(Lib(), pszText) ? 1 : 0;
}

// Steers the scenario at run time, either by a single word or in the form "verb key=value". It
// addresses the scenario object directly, even while the bridge is the active backend. Unknown
// verbs, keys that are refused and malformed text return 0.
int XPSIM_Command(const char* pszCommand)
{
    if (!pszCommand)
        return 0;
    std::lock_guard<std::recursive_mutex> g(Lib().lock);
    Library& l = Lib();
    const std::string cmd = pszCommand;
    if (cmd == "plug" || cmd == "unplug") {
        l.scenario->SetPlugged(cmd == "plug");
        return 1;
    }
    if (cmd == "linklost") {
        l.scenario->LoseLink();
        return 1;
    }
    // In "adapter region=3" the space is at 7 and the sign at 14, so the key is the six characters
    // from 8 and the value "3". Since the first of each is taken, a value may itself contain
    // spaces or equals signs. A sign ahead of the space is refused.
    const size_t space = cmd.find(' ');
    const size_t eq = cmd.find('=');
    if (space == std::string::npos || eq == std::string::npos || eq < space)
        return 0;
    const std::string verb = cmd.substr(0, space);
    const std::string key = cmd.substr(space + 1, eq - space - 1);
    const std::string value = cmd.substr(eq + 1);
    // Changes the stored script. Steps already queued keep their texts and codes, but the last one
    // reads the outcome when it runs, so a change can still decide whether a credential is
    // delivered.
    if (verb == "wps")
        return ApplyWpsKey(l.scenario->Current().wps, key, value) ? 1 : 0;
    if (verb != "adapter" || !ApplyAdapterKey(l.scenario->Current().adapter, key, value))
        return 0;
    // Values the adapter reports through registers change there too.
    const AdapterConfig& a = l.scenario->Current().adapter;
    // The registers hold copies made by ResetRegisters, so the getters would go on reporting the
    // old values. The plugged key goes through SetPlugged as well, because changing the flag alone
    // would leave the link up.
    if (key == "wzc_flag")
        l.regs.wzcFlag = a.wzcFlag;
    else if (key == "wzc_service")
        l.regs.wzcService = a.wzcService;
    else if (key == "region")
        l.regs.region = a.region;
    else if (key == "radio_off")
        l.regs.radioOff = a.radioOff;
    else if (key == "plugged")
        l.scenario->SetPlugged(a.plugged);
    return 1;
}

// Returns the full length of the log whatever was copied, so a caller can ask with a null buffer
// first and then provide that length plus one. A smaller buffer receives the oldest part. The call
// itself is not logged, as it takes the lock without a Call.
int XPSIM_GetCallLog(char* pszOut, int nSize)
{
    std::lock_guard<std::recursive_mutex> g(Lib().lock);
    if (pszOut && nSize > 0)
        CopyText(pszOut, static_cast<size_t>(nSize), Lib().log);
    return static_cast<int>(Lib().log.size());
}

void XPSIM_ClearCallLog(void)
{
    std::lock_guard<std::recursive_mutex> g(Lib().lock);
    Lib().log.clear();
}

int XPSIM_GetTxPowerTable(int nIs40MHz, BYTE* pOut2048)
{
    std::lock_guard<std::recursive_mutex> g(Lib().lock);
    const int i = nIs40MHz ? 1 : 0;
    // Returns 0 until a table has been stored for this width, so a test can tell a table of zeros
    // from none at all.
    if (!pOut2048 || !Lib().tableSet[i])
        return 0;
    std::memcpy(pOut2048, Lib().tables[i].data, sizeof Lib().tables[i].data);
    return 1;
}

int XPSIM_WaitIdle(DWORD dwTimeoutMs)
{
    // Not under the library's lock: the pending actions need it.
    return Lib().backend->WaitIdle(dwTimeoutMs) ? 1 : 0;
}

}  // extern "C"

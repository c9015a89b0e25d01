// WPS through the adapter wrapper on both status roads: the InitRun
// callback with the wrapper's status thread, and WM_APP to a window.
#include "AdapterHelpers.h"
#include "TestDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

namespace {

// The adapter's status thread appends to calls while the test thread reads it, so Count, Last and
// Clear each take the same lock as the callbacks.
struct Received {
    std::mutex m;
    std::vector<std::pair<int, std::string>> calls;  // (start value, text)
};
Received g_first, g_second;

void First(int start, CString text)
{
    std::lock_guard<std::mutex> g(g_first.m);
    g_first.calls.emplace_back(start, text.GetString());
}

void Second(int start, CString text)
{
    std::lock_guard<std::mutex> g(g_second.m);
    g_second.calls.emplace_back(start, text.GetString());
}

size_t Count(Received& r)
{
    std::lock_guard<std::mutex> g(r.m);
    return r.calls.size();
}

// Returns a copy, so the caller compares it without holding the lock. Before any call has arrived
// it yields {0, ""}, which matches no expected text, so a wait on it just goes on.
std::pair<int, std::string> Last(Received& r)
{
    std::lock_guard<std::mutex> g(r.m);
    return r.calls.empty() ? std::pair<int, std::string>{0, ""} : r.calls.back();
}

void Clear(Received& r)
{
    std::lock_guard<std::mutex> g(r.m);
    r.calls.clear();
}

const char kScenario[] = R"(
[adapter]
plugged = 1
log_secrets = 1
[wps]
outcome = success
delay_ms = 20
ssid = from-wps
auth = 7
enc = 3
key = wps secret key
)";

class Wps : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(XPSIM_LoadScenarioText(kScenario), 1);
        XPSIM_ClearCallLog();
        // The recorders are globals and outlive the fixture. Without this, a wait in one test
        // could be met at once by a text left over from the test before.
        Clear(g_first);
        Clear(g_second);
    }
    // An adapter of the model, started with WPS on.
    std::unique_ptr<CWirelessNICAdapter> Make(const char* model)
    {
        // The setting has to be there before the adapter starts: "Yes" leads to the InitRun
        // registration, while "No" leaves it out.
        WriteSettings(model, "Yes");
        auto a = std::make_unique<CWirelessNICAdapter>();
        a->SetPollInterval(5);
        a->SetWPSInterval(5);
        a->Start();
        return a;
    }
    TestDir dir;
};

}  // namespace

TEST_F(Wps, PollingRoadOutcomes)
{
    struct Case {
        const char* outcome;
        const char* final;
    } cases[] = {{"success", "ProtocolSuccess"}, {"fail", "ProtocolFailed"}, {"multi_pbc", "ProtocolFailed"}};
    auto a = Make("QNA-208A1");
    ASSERT_FALSE(CallLog().empty());
    EXPECT_EQ(CallLog()[0], "InitRun(0)");
    SetWPSMessageCallback(7, First);
    for (const auto& c : cases) {
        ASSERT_EQ(XPSIM_Command((std::string("wps outcome=") + c.outcome).c_str()), 1);
        XPSIM_ClearCallLog();
        a->WPSPushButton();
        ASSERT_TRUE(WaitFor([&] { return Last(g_first).second == c.final; })) << c.outcome;
        EXPECT_EQ(Last(g_first).first, 7);
        // This model has a dedicated push button call. The generic API_SetData belongs to the
        // window road, so its count must stay 0 here.
        EXPECT_EQ(CountCalls("API_SetPushButton"), 1);
        EXPECT_EQ(CountCalls("API_SetData"), 0);
    }
    PROFILE_SETTING p{};
    ASSERT_EQ(XPSIM_Command("wps outcome=success"), 1);
    XPSIM_ClearCallLog();
    a->WPSPinJoin("12345670");
    // The last case left "ProtocolFailed" as the newest text, so seeing "ProtocolSuccess" means
    // that the PIN exchange has run through.
    ASSERT_TRUE(WaitFor([&] { return Last(g_first).second == "ProtocolSuccess"; }));
    const auto log = CallLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "API_SetPinJoin(\"12345670\")"), log.end());
    a->WPSGetCredential(&p);
    EXPECT_STREQ(p.szSSID, "from-wps");
    EXPECT_EQ(p.nAuthentication, 7);
    EXPECT_EQ(p.nEncryption, 3);
    EXPECT_STREQ(p.szPassphrase, "wps secret key");
    a->Stop();
}

TEST_F(Wps, PollingRoadTimeOutRepeatsTheLastText)
{
    auto a = Make("QNA-208A1");
    ASSERT_EQ(XPSIM_Command("wps outcome=timeout"), 1);
    SetWPSMessageCallback(3, First);
    a->WPSPushButton();
    ASSERT_EQ(XPSIM_WaitIdle(kBound), 1);  // the library has said all it will
    EXPECT_EQ(a->GetWPSStatus(), CString("StartProtocol"));
    // The library is idle by now, so calls beyond this count come from the wrapper's own thread
    // repeating the stored text. With seen at 10, for example, the wait ends at 13.
    const size_t seen = Count(g_first);
    ASSERT_TRUE(WaitFor([&] { return Count(g_first) >= seen + 3; }));
    EXPECT_EQ(Last(g_first).second, "StartProtocol");
    a->WPSStop();
    EXPECT_EQ(CountCalls("API_WPSStop"), 1);
    a->Stop();
}

TEST_F(Wps, SecondRegistrationSwitchesTheCallbackOfTheOneThread)
{
    auto a = Make("QNA-208A1");
    SetWPSMessageCallback(1, First);
    ASSERT_TRUE(WaitFor([&] { return Count(g_first) > 0; }));
    // The handle is kept to show that a second registration replaces only the callback and starts
    // no other thread.
    HANDLE thread = a->m_hWPSThread;
    SetWPSMessageCallback(2, Second);
    EXPECT_EQ(a->m_hWPSThread, thread);
    ASSERT_TRUE(WaitFor([&] { return Count(g_second) > 0; }));
    EXPECT_EQ(Last(g_second).first, 1);  // the thread keeps the start value it found

    SetWPSMessageCallback(0, nullptr);
    EXPECT_EQ(a->m_hWPSThread, nullptr);
    EXPECT_EQ(a->m_Func, nullptr);
    // Taken once the null registration has ended the thread, so the count is final. An equal count
    // further down proves that the new thread calls First alone.
    const size_t after = Count(g_second);
    SetWPSMessageCallback(5, First);  // a new thread takes the new value
    // First still holds entries with start value 1 from the first registration. Clearing may also
    // drop a few new ones, which does no harm because the thread keeps calling.
    Clear(g_first);
    ASSERT_TRUE(WaitFor([&] { return Count(g_first) > 0; }));
    EXPECT_EQ(Last(g_first).first, 5);
    EXPECT_EQ(Count(g_second), after);
    a->Stop();
    EXPECT_EQ(a->m_hWPSThread, nullptr);
}

namespace {

struct Notification {
    WPARAM kind;
    int code;
};
// Needs no lock: a window procedure runs on the thread that created the window, which here is the
// test thread inside PumpUntil.
std::vector<Notification> g_notes;

LRESULT CALLBACK NotifyProc(HWND h, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_APP) {
        // Only a status notification carries a pointer to a code in its LPARAM. The other kinds,
        // and a null pointer, are recorded with code 0.
        g_notes.push_back({w, w == WPS_NOTIFY_STATUS && l ? *reinterpret_cast<const int*>(l) : 0});
        return 0;
    }
    return DefWindowProcA(h, msg, w, l);
}

HWND MakeWindow()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = NotifyProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ZvWpsNotifyTest";
    RegisterClassA(&wc);
    return CreateWindowA("ZvWpsNotifyTest", "wps", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

// Waits while dispatching messages. NotifyProc runs only when the window's own thread pumps, so a
// plain WaitFor would never see g_notes grow.
bool PumpUntil(const std::function<bool()>& done)
{
    return WaitFor([&] {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        return done();
    });
}

}  // namespace

TEST_F(Wps, NotificationRoadOutcomes)
{
    // Success has to stay last: g_notes is emptied for each case, and both the check of its first
    // code and the credentials read after the loop rely on the successful exchange.
    struct Case {
        const char* outcome;
        WPARAM kind;
        int code;
    } cases[] = {{"fail", WPS_NOTIFY_DEINIT, 0},
                 {"timeout", WPS_NOTIFY_STATUS, 31},
                 {"multi_pbc", WPS_NOTIFY_MULTI_PBC, 0},
                 {"success", WPS_NOTIFY_STATUS, 2}};
    auto a = Make("QNA-202");
    HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    a->InitializeEX(window);
    for (const auto& c : cases) {
        ASSERT_EQ(XPSIM_Command((std::string("wps outcome=") + c.outcome).c_str()), 1);
        g_notes.clear();
        XPSIM_ClearCallLog();
        a->WPSPushButton();
        ASSERT_TRUE(PumpUntil([&] { return !g_notes.empty() && g_notes.back().kind == c.kind &&
                                           g_notes.back().code == c.code; }))
            << c.outcome;
        ASSERT_EQ(XPSIM_WaitIdle(kBound), 1);
        const auto log = CallLog();
        EXPECT_NE(std::find(log.begin(), log.end(), "API_SetData(1,0,null)"), log.end()) << c.outcome;
        EXPECT_EQ(CountCalls("API_SetPushButton"), 0);
    }
    EXPECT_EQ(g_notes.front().code, 3);  // a successful exchange starts with its first step
    // From here on the call log is compared whole: the status polling, which
    // would interleave its calls at any point, is stopped first.
    a->Stop();
    PROFILE_SETTING p{};
    a->WPSGetCredential(&p);
    EXPECT_STREQ(p.szSSID, "from-wps");
    EXPECT_STREQ(p.szPassphrase, "wps secret key");
    EXPECT_EQ(p.nAuthentication, 7);
    const auto log = CallLog();
    // The window road fetches credentials through the generic read command, and with polling
    // stopped nothing can be logged after it.
    EXPECT_EQ(log.back(), "API_GetData(5,0,data)");

    // The PIN road and stop go through the generic command as well.
    XPSIM_ClearCallLog();
    ASSERT_EQ(XPSIM_Command("wps outcome=pin_timeout"), 1);
    a->WPSPinJoin("ignored");
    // Eight digits and the terminator. The 8 in the expected API_GetData(9,8,data) matches the
    // digits alone.
    char pin[9];
    a->WPSGetPin(pin);
    EXPECT_STREQ(pin, "12345670");
    a->WPSStop();
    // The PIN passed to WPSPinJoin appears nowhere in the log. The join is sent without data, and
    // the PIN in use is read back from the library.
    EXPECT_EQ(CallLog(), (std::vector<std::string>{"API_SetData(2,0,null)", "API_GetData(9,8,data)",
                                                    "API_SetData(4,0,null)"}));
    DestroyWindow(window);
    a->Stop();
}

TEST_F(Wps, CredentialsFitTheirFields)
{
    // "keep", 99 and 9 are the values filled in before the call, so expecting them means the field
    // was left alone. A WEP key of 5 characters or 10 hex digits gives length 64, one of 13 or 26
    // gives 128, with type 0 for characters and 1 for hex. The 8 characters of "sevenchr" fit
    // neither, so the key is copied but length and type stay. Authentication 2 and 8 come out as 0
    // with no key copied.
    struct Case {
        const char* model;
        int auth, enc;
        std::string key;
        // expected
        int wantAuth, wantEnc;
        std::string wep1, passphrase;
        int keyLength, keyType;
    } cases[] = {
        {"QNA-208A1", 0, 1, "ABCDEF0123456789ABCDEF0123", 0, 1, "ABCDEF0123456789ABCDEF0123", "keep", 128, 1},
        {"QNA-208A1", 1, 1, "thirteen-char", 1, 1, "thirteen-char", "keep", 128, 0},
        {"QNA-208A1", 0, 1, "abcde", 0, 1, "abcde", "keep", 64, 0},
        {"QNA-208A1", 0, 1, "0123456789", 0, 1, "0123456789", "keep", 64, 1},
        {"QNA-208A1", 0, 1, "sevenchr", 0, 1, "sevenchr", "keep", 99, 9},
        {"QNA-208A1", 2, 2, "not copied", 0, 2, "keep", "keep", 99, 9},
        {"QNA-208A1", 8, 9, "not copied", 0, 0, "keep", "keep", 99, 9},
        {"QNA-208A1", 4, 2, std::string(70, 'p'), 4, 2, "keep", std::string(64, 'p'), 99, 9},
        {"QNA-204", 0, 1, "0123456789", 0, 1, "0123456789", "keep", 64, 1},
        {"QNA-204", 7, 3, std::string(200, 'q'), 7, 3, "keep", std::string(64, 'q'), 99, 9},
        {"QNA-204", 3, 2, "enterprise", 3, 2, "keep", "enterprise", 99, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " auth " << c.auth << " key " << c.key);
        auto a = Make(c.model);
        ASSERT_EQ(XPSIM_Command(("wps auth=" + std::to_string(c.auth)).c_str()), 1);
        ASSERT_EQ(XPSIM_Command(("wps enc=" + std::to_string(c.enc)).c_str()), 1);
        ASSERT_EQ(XPSIM_Command(("wps key=" + c.key).c_str()), 1);
        ASSERT_EQ(XPSIM_Command("wps ssid=" "an ssid that is longer than thirty-two"), 1);
        a->WPSPushButton();
        // The exchange runs in the background, so the credentials are read only once the library
        // has finished.
        ASSERT_EQ(XPSIM_WaitIdle(kBound), 1);
        PROFILE_SETTING p{};
        strcpy(p.szWEPKey[0], "keep");
        strcpy(p.szPassphrase, "keep");
        p.nKeyLength = 99;
        p.nKeyType = 9;
        p.nDefaultKey = 3;
        a->WPSGetCredential(&p);
        EXPECT_EQ(p.nAuthentication, c.wantAuth);
        EXPECT_EQ(p.nEncryption, c.wantEnc);
        EXPECT_EQ(std::string(p.szWEPKey[0]), c.wep1);
        EXPECT_EQ(std::string(p.szPassphrase), c.passphrase);
        EXPECT_EQ(p.nKeyLength, c.keyLength);
        EXPECT_EQ(p.nKeyType, c.keyType);
        // A WEP key goes into slot 0 and makes it the default. In the other cases the prefilled 3
        // survives, and "keep" in wep1 tells the two apart.
        EXPECT_EQ(p.nDefaultKey, c.wep1 == "keep" ? 3 : 0);
        // The name is cut to its first 32 characters, in the same way as the passphrases of 70 and
        // 200 characters are cut to 64.
        EXPECT_EQ(std::string(p.szSSID), "an ssid that is longer than thir");
        a->Stop();
    }
}

TEST_F(Wps, StatusTextsArriveFromTheLibrarysThread)
{
    // No message callback is set here, so the text read below was stored by the InitRun callback
    // without the wrapper's status thread delivering it.
    auto a = Make("QNA-208A1");
    a->WPSPushButton();
    ASSERT_EQ(XPSIM_WaitIdle(kBound), 1);
    EXPECT_EQ(a->GetWPSStatus(), CString("ProtocolSuccess"));
    // Without "WPS" = "Yes" nothing is registered and no text arrives.
    WriteSettings("QNA-208A1", "No");
    ASSERT_EQ(XPSIM_LoadScenarioText(kScenario), 1);
    // The first adapter has already logged its own InitRun. Clearing the log makes the count below
    // speak for the second adapter only.
    XPSIM_ClearCallLog();
    CWirelessNICAdapter b;
    b.Start();
    EXPECT_EQ(CountCalls("InitRun"), 0);
    b.Stop();
    a->Stop();
}

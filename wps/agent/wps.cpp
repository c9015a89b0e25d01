// WPS.exe: the hidden agent that turns registry commands into Pairwell calls,
// writes the credentials back and tells the partner's window how it goes.
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent_logic.h"
#include "core/IniFile.h"
#include "event_window_stop.h"
#include "pairwell.h"
#include "resource.h"
#include "zvafx/app.h"

using namespace zv::agent;
using zv::pairwell::wipe;

namespace {

void trace(const std::string& line) { OutputDebugStringA(line.c_str()); }

// Waits while still serving messages that other threads and processes send
// to this thread's windows: a window that stops answering sent messages
// holds up everyone who sends to it.
void waitServing(HANDLE h, DWORD ms) {
  // The unsigned difference stays right when the tick count wraps to zero. A 5000 ms wait woken
  // after 1200 ms goes on with 3800, so messages do not lengthen it.
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD spent = GetTickCount() - start;
    if (ms != INFINITE && spent >= ms) return;
    const DWORD left = ms == INFINITE ? INFINITE : ms - spent;
    // With a handle, index 0 is the handle and 1 means a sent message arrived; without one, 0
    // means the message. Any other result, such as a signalled handle, a timeout or an error, ends
    // the wait.
    const DWORD r = MsgWaitForMultipleObjects(h ? 1 : 0, h ? &h : nullptr, FALSE, left, QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + (h ? 1 : 0)) return;
    MSG msg;
    // Peeking is what makes Windows deliver the sent messages. Nothing is removed, so posted
    // messages stay queued for the main loop.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

// Pairwell's functions, bound by ordinal.
struct PairwellApi {
  uint32_t(__cdecl* initial)(const uint8_t*) = nullptr;
  uint32_t(__cdecl* stop)() = nullptr;
  uint32_t(__cdecl* pushButton)(uint32_t) = nullptr;
  uint32_t(__cdecl* pinCode)(const WPSCredential*) = nullptr;
  uint32_t(__cdecl* getPin)(char*) = nullptr;
  uint32_t(__cdecl* regEvents)(WPS_EVENT_CALLBACK) = nullptr;

  template <class Fn>
  static void bind(HMODULE m, int ordinal, Fn& fn) {
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, MAKEINTRESOURCEA(ordinal))));
  }
  // Fails when the library or any of the six ordinals is missing, so the rest of the agent can
  // call the pointers without a check. The library is not released, since the pointers lead into
  // it.
  bool load() {
    HMODULE m = LoadLibraryA("Pairwell.dll");
    if (!m) return false;
    bind(m, 1, initial);
    bind(m, 2, stop);
    bind(m, 3, pushButton);
    bind(m, 4, pinCode);
    bind(m, 5, getPin);
    bind(m, 6, regEvents);
    return initial && stop && pushButton && pinCode && getPin && regEvents;
  }
};
// Filled once before the dialog exists, then used from the window's thread, the command thread and
// Pairwell's callback.
PairwellApi g_api;

}  // namespace

// Three kinds of thread meet in this class. The window's thread handles the dialog and the
// closing, the command thread polls the registry in RunWPS, and Pairwell's threads enter through
// OnStatus. They share the atomic flags, the stop event and the registry values; the dialog is
// destroyed from the window's thread, so the others post WM_AGENT_CLOSE to ask for it.
class CWPSDlg {
 public:
  virtual ~CWPSDlg() = default;
  BOOL Create();
  HWND m_hWnd = nullptr;

  // Registry access under the agent's key.
  std::string GetRegValue(const char* name);
  void SetRegValue(const char* name, const std::string& value);
  void OnStatus(uint32_t code, void* record);

 private:
  static INT_PTR CALLBACK DialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  static DWORD WINAPI RunWPSThread(void* self);
  BOOL OnInitDialog();
  virtual void OnCancel();
  void OnMyClose();
  void CancelHandler();
  void RunWPS();
  bool Initialise();
  bool ZanteloRuns();
  // True once closing has begun, false when the time simply passed.
  bool WaitOrStop(DWORD ms) { return WaitForSingleObject(m_hStop, ms) == WAIT_OBJECT_0; }
  void ReadOperatingSystem();
  void OnTestPin();
  void OnTestInitialAdapter();

  HICON m_hIcon = nullptr;
  // Set by the Unplug command. The next PIN or PBC then looks the adapter up again before it
  // starts.
  std::atomic<bool> m_bUnplugged{false};
  // True from just before a session starts until success, STOP, a refused PIN or closing.
  std::atomic<bool> m_bSessionRunning{false};
  // Makes the 5 second wait of CancelHandler happen once, however many closing paths call it.
  std::atomic<bool> m_bCancelWaited{false};
  bool m_bVista = false, m_bVista64 = false;
  char m_szModelName[40] = {};
  std::string m_key;
  // A manual-reset event: once set it stays set, so later waits return at once too.
  HANDLE m_hStop = nullptr;
  HANDLE m_hThread = nullptr;
};

CWPSDlg* g_dlg = nullptr;

// Pairwell's callback: its threads report each event here.
void __cdecl WPSStatusfunc(uint32_t code, void* record) {
  if (g_dlg) g_dlg->OnStatus(code, record);
}

BOOL CWPSDlg::Create() {
  // Must exist before the dialog, because CreateDialogParamA runs OnInitDialog before it returns
  // and that starts the thread which waits on this event.
  m_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hWnd = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_WPS_DIALOG), nullptr, DialogProc,
                              reinterpret_cast<LPARAM>(this));
  return m_hWnd != nullptr;
}

INT_PTR CALLBACK CWPSDlg::DialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CWPSDlg*>(lp);
    SetWindowLongPtrA(h, DWLP_USER, lp);
    // Stored here since OnInitDialog uses the handle before CreateDialogParamA has returned it to
    // Create.
    self->m_hWnd = h;
    return self->OnInitDialog();
  }
  auto* self = reinterpret_cast<CWPSDlg*>(GetWindowLongPtrA(h, DWLP_USER));
  // Some messages arrive before WM_INITDIALOG, when no object is attached yet.
  if (!self) return FALSE;
  switch (msg) {
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
        case IDCANCEL:
          self->OnCancel();
          return TRUE;
        case IDC_PIN:
          self->OnTestPin();
          return TRUE;
        case IDC_PBC:
          g_api.pushButton(0);
          return TRUE;
        case IDC_INITIAL_ADAPTER:
          self->OnTestInitialAdapter();
          return TRUE;
      }
      break;
    case WM_AGENT_CLOSE:
      self->OnMyClose();
      return TRUE;
    case WM_QUERYDRAGICON:
      SetWindowLongPtrA(h, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(self->m_hIcon));
      return TRUE;
    case WM_PAINT:
      if (IsIconic(h)) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT r;
        GetClientRect(h, &r);
        DrawIcon(dc, (r.right - GetSystemMetrics(SM_CXICON) + 1) / 2, (r.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2,
                 self->m_hIcon);
        EndPaint(h, &ps);
        return TRUE;
      }
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      break;
  }
  return FALSE;
}

void CWPSDlg::ReadOperatingSystem() {
  OSVERSIONINFOEXA v{};
  v.dwOSVersionInfoSize = sizeof v;
  // The larger structure is tried first; a system that refuses its size gets the older, shorter
  // one.
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&v))) {
    v.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&v));
  }
  std::string arch;
  // The first key that yields a text wins. The second is tried when the first is absent or holds
  // another type, and a trace line is written for each miss.
  for (const char* key : {"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                          "SYSTEM\\ControlSet002\\Control\\Session Manager\\Environment"}) {
    HKEY k;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k);
    if (r == ERROR_SUCCESS) {
      char buf[600];
      DWORD size = sizeof buf, type = 0;
      r = RegQueryValueExA(k, "PROCESSOR_ARCHITECTURE", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
      RegCloseKey(k);
      if (r == ERROR_SUCCESS && type == REG_SZ) {
        arch = boundedText(buf, size);
        break;
      }
    }
    char line[400];
    std::snprintf(line, sizeof line, "%s Get (%s)  error code(%ld)", key, "PROCESSOR_ARCHITECTURE", long(r));
    trace(line);
  }
  // Version 6.0 exactly; later 6.x systems do not count. An unknown architecture leaves the 64-bit
  // flag off.
  m_bVista = v.dwMajorVersion == 6 && v.dwMinorVersion == 0;
  if (m_bVista) trace("=================OS_VISTA============");
  m_bVista64 = m_bVista && !arch.empty() && arch != "x86";
  if (m_bVista64) trace("=================OS_VISTA64============");
}

BOOL CWPSDlg::OnInitDialog() {
  m_hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME));
  SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  ReadOperatingSystem();
  CIniFile().ReadString("Current Setting", "ModelName", "QNA-204", m_szModelName, sizeof m_szModelName,
                        ".\\Set.dll");
  // Every registry access of the agent goes through this key, so it has to be complete before the
  // command thread starts below.
  m_key = std::string(m_bVista64 ? "Software\\Wow6432Node\\NORVANE\\" : "Software\\NORVANE\\") + m_szModelName;
  m_bUnplugged = false;
  // The wait for the adapter runs on the command thread, so that this
  // window keeps answering (close requests included) meanwhile.
  m_hThread = CreateThread(nullptr, 0, RunWPSThread, this, 0, nullptr);
  if (!m_hThread) {
    trace("RunWPS thread could not be started");
    PostMessageA(m_hWnd, WM_AGENT_CLOSE, 0, 0);
  }
  return TRUE;
}

// An absent key, an absent value, a type other than REG_SZ and a value longer than 600 bytes all
// come back as an empty text, so callers cannot tell these from a value that is empty. The trace
// names the value and the error code, not the content.
std::string CWPSDlg::GetRegValue(const char* name) {
  HKEY k;
  LONG r = RegOpenKeyExA(HKEY_CURRENT_USER, m_key.c_str(), 0, KEY_READ, &k);
  std::string value;
  if (r == ERROR_SUCCESS) {
    char buf[600];
    DWORD size = sizeof buf, type = 0;
    r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    if (r == ERROR_SUCCESS && type != REG_SZ) r = ERROR_INVALID_DATA;
    if (r == ERROR_SUCCESS) value = boundedText(buf, std::min<DWORD>(size, sizeof buf));
  }
  if (r != ERROR_SUCCESS) {
    char line[200];
    std::snprintf(line, sizeof line, "Get (%.64s)  error code(%ld) in CurrentSetting", name, long(r));
    trace(line);
  }
  return value;
}

void CWPSDlg::SetRegValue(const char* name, const std::string& value) {
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, m_key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return;
  // The size includes the closing zero: "PBC" is stored as 4 bytes.
  RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
  RegCloseKey(k);
}

// Looks for the name anywhere in the process name, in any case, so partner-zantelo.exe counts as
// well. A snapshot that fails counts as not running, and the agent then closes.
bool CWPSDlg::ZanteloRuns() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32 pe{};
  pe.dwSize = sizeof pe;
  bool found = false;
  for (BOOL ok = Process32First(snap, &pe); ok && !found; ok = Process32Next(snap, &pe)) {
    std::string name(pe.szExeFile, strnlen(pe.szExeFile, sizeof pe.szExeFile));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    found = name.find("zantelo.exe") != std::string::npos;
  }
  CloseHandle(snap);
  return found;
}

// An empty or malformed MacAddress leaves six zero bytes, and the library is still asked with
// those. False means the adapter was not accepted; RunWPS tries again at start-up, or with the
// next session command after an Unplug.
bool CWPSDlg::Initialise() {
  const std::string text = GetRegValue("MacAddress");
  uint8_t mac[6] = {};
  if (!text.empty() && !parseMacText(text, mac)) trace("MacAddress is not twelve hexadecimal digits");
  if (g_api.initial(mac) != 0) return false;
  // After an Unplug the callback is still registered from the first time, so only the address is
  // given again. This relies on the caller clearing the flag after this call, not before.
  if (!m_bUnplugged) g_api.regEvents(WPSStatusfunc);
  return true;
}

DWORD WINAPI CWPSDlg::RunWPSThread(void* self) {
  static_cast<CWPSDlg*>(self)->RunWPS();
  return 0;
}

// Runs in two stages. The first tries every 3 seconds until the adapter is accepted; the second
// polls SetPINPBC about every 500 ms, and that one value carries both the partner's command and
// the agent's answer. Both stages end when the partner process is gone or the stop event is set.
void CWPSDlg::RunWPS() {
  trace("Start RunWPS thread");
  for (;;) {
    if (WaitOrStop(3000)) return;
    if (!ZanteloRuns()) {
      PostMessageA(m_hWnd, WM_AGENT_CLOSE, 0, 0);
      return;
    }
    if (Initialise()) break;
  }
  for (;;) {
    const std::string text = GetRegValue("SetPINPBC");
    trace("CWPSDlg=========" + text.substr(0, 64));
    const Command cmd = parseCommand(text);
    // A command the partner replaced meanwhile is not overwritten: the newer
    // one is taken on the next poll.
    if (cmd != Command::None && GetRegValue("SetPINPBC") != text) continue;
    switch (cmd) {
      case Command::Pin:
      case Command::Pbc: {
        // Cleared only on success, so a failed lookup is repeated with the next PIN or PBC.
        if (m_bUnplugged && Initialise()) m_bUnplugged = false;
        // Results of an earlier session must not read as this one's.
        for (const char* v : {"WPS_Auth", "WPS_Encry", "WPS_PSKKey", "WPS_WEPKey", "WPS_SSID"}) SetRegValue(v, "");
        if (cmd == Command::Pbc) {
          SetRegValue("SetPINPBC", "RUNPBC");
          // Set before the call because events come on other threads: a success reported before
          // pushButton returns would otherwise have its false overwritten by this true.
          m_bSessionRunning = true;
          g_api.pushButton(0);
          break;
        }
        SetRegValue("SetPINPBC", "RUNPIN");
        WPSCredential rec{};
        // At most eight characters are copied into the zeroed record, so the PIN there keeps its
        // closing zero. A shorter text is passed on as it is, for pinCode to refuse.
        std::string pin = GetRegValue("PINCODE").substr(0, 8);
        std::memcpy(rec.pin, pin.data(), pin.size());
        wipe(pin.data(), pin.size());
        const std::string target = GetRegValue("PINSSID");
        // PINSSID holds an address, despite its name. An empty or malformed one leaves the bssid
        // field zero and the session is started all the same.
        if (!target.empty() && !parseMacText(target, rec.bssid)) trace("PINSSID is not twelve hexadecimal digits");
        m_bSessionRunning = true;
        // A refused PIN starts no session, so the flag and the state go back and the partner sees
        // NONE instead of RUNPIN.
        if (g_api.pinCode(&rec) != 0) {
          trace("PINCODE is not an eight-digit PIN with its checksum");
          m_bSessionRunning = false;
          SetRegValue("SetPINPBC", "NONE");
        }
        wipe(&rec, sizeof rec);
        break;
      }
      case Command::Stop:
        SetRegValue("SetPINPBC", "NONE");
        g_api.stop();
        m_bSessionRunning = false;
        trace("WPSStop()=========> END OF STOP");
        break;
      case Command::Close:
        // Taken out of the registry first, so that an agent started later does not find the old
        // CLOSE and end at once. CancelHandler can then no longer see a RUN state and relies on
        // the session flag.
        SetRegValue("SetPINPBC", "NONE");
        CancelHandler();
        PostMessageA(m_hWnd, WM_AGENT_CLOSE, 0, 0);
        trace("Close RunWPS thread");
        // The thread must return here: OnMyClose, run by the posted message, waits for it without
        // a time limit.
        return;
      case Command::GetPinCode: {
        char pin[9] = {};
        // Written before NONE, which tells the partner that the PIN is ready. If getPin fails,
        // PINCODE keeps its earlier value and NONE is written all the same.
        if (g_api.getPin(pin) == 0) SetRegValue("PINCODE", pin);
        wipe(pin, sizeof pin);
        SetRegValue("SetPINPBC", "NONE");
        break;
      }
      case Command::Unplug:
        m_bUnplugged = true;
        SetRegValue("SetPINPBC", "NONE");
        break;
      case Command::None:
        break;
    }
    if (!ZanteloRuns()) {
      PostMessageA(m_hWnd, WM_AGENT_CLOSE, 0, 0);
      break;
    }
    if (WaitOrStop(500)) break;
  }
  trace("Close RunWPS thread");
}

// Runs on Pairwell's thread for each event. On success the order is: stop the session, write the
// credentials, tell the window, and last set SetPINPBC to Success, so a partner that waits for
// either signal finds the values in place.
void CWPSDlg::OnStatus(uint32_t code, void* record) {
  trace("===========================>WPSStatusfunc");
  // Only the success event carries a credential record; event 4 carries the
  // SSID text, which must not be read as a record.
  WPSCredential empty{};
  // rec is never null: other events, and a success without a record, get the empty one.
  const WPSCredential* rec =
      code == 50 && record ? static_cast<const WPSCredential*>(record) : &empty;
  const EventMapping m = mapEvent(code);
  if (m.trace) trace(m.trace);
  if (code == 4 && record) {
    char line[64];
    // An SSID has at most 32 bytes and need not end in a zero, hence the limit.
    std::snprintf(line, sizeof line, "%.32s", static_cast<const char*>(record));
    trace(line);
  }
  if (code == 50) {
    g_api.stop();
    m_bSessionRunning = false;
  }
  const bool wizard = GetRegValue("WizardStatus") == "Wizard";
  HWND w = FindWindowA(nullptr, wizard ? "Norvane Connection Wizard" : "Norvane Wi-Fi Protected Setup");
  if (!w) {
    trace("Window not found!!");
  } else {
    // Without a receiving window the credentials are not written, though Success still is; the
    // five values then stay empty as the session's start left them.
    if (code == 50) {
      SetRegValue("WPS_Auth", std::to_string(rec->authentication));
      SetRegValue("WPS_Encry", std::to_string(rec->encryption));
      // The record's texts may fill their fields with no closing zero, so the length is bounded by
      // the field.
      SetRegValue("WPS_PSKKey", std::string(rec->networkKey, strnlen(rec->networkKey, sizeof rec->networkKey)));
      SetRegValue("WPS_WEPKey", std::string(rec->wepKey, strnlen(rec->wepKey, sizeof rec->wepKey)));
      SetRegValue("WPS_SSID", std::string(rec->ssid, strnlen(rec->ssid, sizeof rec->ssid)));
    }
    // Waits for the partner, but not for ever: a hung partner must not hold
    // Pairwell's thread.
    DWORD_PTR result = 0;
    // Events without a status of their own are sent too, with 0: event 7, for example.
    SendMessageTimeoutA(w, WM_WPS_STATUS, m.ui, 0, SMTO_NORMAL, 10000, &result);
  }
  if (code == 50) SetRegValue("SetPINPBC", "Success");
}

// Called from the command thread for CLOSE and from the window's thread on closing, often both in
// turn. exchange lets just one caller claim the running session and one do the wait, so the second
// call after a CLOSE command passes through quickly.
void CWPSDlg::CancelHandler() {
  const std::string state = GetRegValue("SetPINPBC");
  // The session flag also covers "CLOSE", which has just replaced the state.
  if (m_bSessionRunning.exchange(false) || state == "RUNPBC" || state == "RUNPIN") g_api.stop();
  if (!m_bCancelWaited.exchange(true)) waitServing(nullptr, 5000);
  trace("OnCancel");
}

void CWPSDlg::OnCancel() {
  CancelHandler();
  OnMyClose();
}

// Runs on the window's thread. The event must be set before the wait, or a command thread in its
// polling pause would go on and the wait would not end.
void CWPSDlg::OnMyClose() {
  trace("OnMyClose");
  CancelHandler();
  SetEvent(m_hStop);
  if (m_hThread) {
    // The command thread may be inside Pairwell waiting for a window of this
    // thread; serve sent messages while it ends.
    waitServing(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
  // Last, because WM_DESTROY ends the message loop, and the command thread must be gone before the
  // process leaves.
  DestroyWindow(m_hWnd);
  trace("DestroyWindow");
}

// Generates a PIN, shows it and starts a session with it once the box is closed, since the user
// has to enter the PIN at the access point first. All nine bytes are copied, the closing zero
// included.
void CWPSDlg::OnTestPin() {
  char pin[9] = {};
  if (g_api.getPin(pin) != 0) return;
  MessageBoxA(m_hWnd, pin, "WPS", MB_OK);
  WPSCredential rec{};
  std::memcpy(rec.pin, pin, sizeof pin);
  g_api.pinCode(&rec);
  wipe(&rec, sizeof rec);
  wipe(pin, sizeof pin);
}

void CWPSDlg::OnTestInitialAdapter() {
  const std::string text = GetRegValue("MacAddress");
  uint8_t mac[6] = {};
  if (!text.empty()) parseMacText(text, mac);
  if (g_api.initial(mac) == 0) {
    MessageBoxA(m_hWnd, "WPSInitial  ERROR_SUCCESS", "WPS", MB_OK);
    g_api.regEvents(WPSStatusfunc);
  }
}

class CWPSApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    if (FindWindowA(nullptr, "WPS")) return FALSE;  // one agent at a time
    // Loaded before the dialog is created, since the dialog's thread calls these functions without
    // checking them.
    if (!g_api.load()) {
      trace("Pairwell.dll could not be loaded");
      return FALSE;
    }
    // Assigned before Create, which starts the thread that registers the callback; the callback
    // drops events while this pointer is null.
    g_dlg = new CWPSDlg;
    if (!g_dlg->Create()) return FALSE;
    ShowWindow(g_dlg->m_hWnd, SW_HIDE);
    return TRUE;
  }
  int ExitInstance() override {
    // Pairwell's event window lives as long as the library; the agent ends
    // it before the process goes rather than cutting its thread off.
    zv::pairwell::stopEventWindows();
    return CWinApp::ExitInstance();
  }
};

CWPSApp theApp;

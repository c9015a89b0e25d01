// CEventHandle: the hidden window that the outside WLAN library reports the
// exchange to. It relays statuses to the caller's callback and, once the
// exchange has completed after our WSC_Done, hands over the credentials.
#include <windows.h>

#include "core/credential.h"
#include "core/relay.h"
#include "internal.h"
#include "wsc/records.h"
#include "zvxlan.h"

namespace zv::pairwell {

namespace {

constexpr wchar_t kClassName[] = L"PairwellEventHandle";
constexpr wchar_t kTitle[] = L"_PWK_EVENT_WINDOW_";

// Per window: the registered callback and the Done-sent flag.
struct CEventHandle {
  WPS_EVENT_CALLBACK callback = nullptr;
  bool doneSent = false;

  void notify(uint32_t code, void* record) {
    if (callback) callback(code, record);
  }

  void OnEventNotification(HWND self, WPARAM wp, LPARAM lp) {
    trace("=========================>OnEventNotification");
    if (wp != wsc::WPS_NOTIFY_STATUS || !lp) return;
    const uint32_t status = *reinterpret_cast<const uint32_t*>(lp);
    const RelayStep step = relayStatus(status);
    trace(step.trace);
    if (step.clearDoneSent) doneSent = false;
    if (step.setDoneSent) doneSent = true;
    if (step.credentialsIfDone && doneSent) {
      // One hand-over per WSC_Done: a later completion report of the same
      // exchange must not deliver the credentials twice.
      doneSent = false;
      PostMessageW(self, PWK_WM_CREDENTIALS_READY, 0, 0);
    }
    if (step.event) notify(step.event, nullptr);
  }

  void OnCredentialsReady() {
    auto* block = new wsc::ZVX_MULTIPLE_CREDENTIALS{};
    WPSCredential record{};
    ZvxlanGetWPSCredentials(reinterpret_cast<uint8_t*>(block));
    credentialFromBlock(*block, record);
    wipe(block, sizeof *block);
    delete block;
    notify(WPS_OK_ProtocolSuccess, &record);
    wipe(&record, sizeof record);
  }
};

LRESULT CALLBACK windowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<CEventHandle*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  if (self) {
    switch (msg) {
      case PWK_WM_REGISTER:
        self->callback = reinterpret_cast<WPS_EVENT_CALLBACK>(lp);
        return 0;
      case PWK_WM_CREDENTIALS_READY:
        self->OnCredentialsReady();
        return 0;
      case WM_APP:
        self->OnEventNotification(h, wp, lp);
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(h, msg, wp, lp);
}

DWORD WINAPI windowThread(void*) {
  CPairwellApp& a = app();
  WNDCLASSW wc{};
  wc.lpfnWndProc = windowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  RegisterClassW(&wc);  // a second thread finds it registered
  CEventHandle handler;
  HWND h = CreateWindowExW(0, kClassName, kTitle, 0x00CF0000, 0, 0, 50, 50, nullptr, nullptr, wc.hInstance, nullptr);
  if (h) {
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&handler));
    ShowWindow(h, SW_HIDE);
    UpdateWindow(h);
    a.window = h;
    ZvxlanInitialize(h);
  }
  SetEvent(a.ready);
  if (h) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == PWK_WM_STOP) break;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    SetWindowLongPtrW(h, GWLP_USERDATA, 0);
    DestroyWindow(h);
    HWND expected = h;
    a.window.compare_exchange_strong(expected, nullptr);
  }
  SetEvent(a.loopEnded);
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&windowThread), &self);
  FreeLibraryAndExitThread(self, 0);
}

}  // namespace

CPairwellApp& app() {
  static auto* a = [] {
    auto* x = new CPairwellApp;
    x->ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    x->loopEnded = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return x;
  }();
  return *a;
}

uint32_t startEventWindow(WPS_EVENT_CALLBACK callback) {
  CPairwellApp& a = app();
  // A window of an earlier registration goes first, so that threads and
  // windows do not pile up with every registration.
  if (a.thread) {
    PostThreadMessageW(GetThreadId(a.thread), PWK_WM_STOP, 0, 0);
    waitServingSentMessages(a.thread);
    CloseHandle(a.thread);
    a.thread = nullptr;
  }
  ResetEvent(a.ready);
  holdModule();
  DWORD id = 0;
  a.thread = CreateThread(nullptr, 0, windowThread, nullptr, 0, &id);
  if (!a.thread) {
    const DWORD err = GetLastError();
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&windowThread), &self);
    FreeLibrary(self);
    return err ? err : ERROR_GEN_FAILURE;
  }
  WaitForSingleObject(a.ready, INFINITE);
  HWND h = a.window;
  if (!h) return ERROR_INVALID_WINDOW_HANDLE;  // no desktop to make the window on
  SendMessageW(h, PWK_WM_REGISTER, 0, reinterpret_cast<LPARAM>(callback));
  return 0;
}

}  // namespace zv::pairwell

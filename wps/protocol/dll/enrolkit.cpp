/*
 * Exports a C interface over a single enrolment session for the whole process and reports its
 * progress to a window. The exports translate arguments and forward to the session, which is built
 * on first use together with its clock and the notifier. ZvxlanWSC_Init names the window and
 * starts the session, the packet and message calls carry the exchange, and ZvxlanWSC_DeInit stops
 * it. Notices travel the other way as WM_APP messages, with the kind in wParam and a pointer or
 * zero in lParam.
 */
#include "enrolkit.h"

#include <cstring>

#include "library.h"
#include "wsc/watchdog.h"

namespace enrolkit {

// Sent, not posted: the call returns after the window has handled it, so the caller's value need
// only live that long. Like the other notices it reads window_ once and does nothing when no
// window is set.
void WindowNotifier::reportStatus(const uint32_t* value) {
  HWND w = window_;
  if (w) SendMessageW(w, WM_APP, zv::wsc::WPS_NOTIFY_STATUS, reinterpret_cast<LPARAM>(value));
}

void WindowNotifier::enrolleeFound(const uint8_t* block, size_t len) {
  HWND w = window_;
  if (!w) return;
  // The message is posted, so the data must outlive this call. Eight slots are used in turn: the
  // ninth notice overwrites the first, and the receiver has to read a slot before eight more
  // arrive.
  uint8_t* slot = found_[nextFound_++ % 8];
  std::memset(slot, 0, 64);
  // A shorter block is followed by zeros from the line above; bytes after the 64th are dropped.
  std::memcpy(slot, block, len < 64 ? len : 64);
  PostMessageW(w, WM_APP, zv::wsc::WPS_NOTIFY_ENROLLEE_FOUND, reinterpret_cast<LPARAM>(slot));
}

void WindowNotifier::registrarDone() {
  HWND w = window_;
  if (w) SendMessageW(w, WM_APP, zv::wsc::WPS_NOTIFY_REGISTRAR_DONE, 0);
}

// Kept for the life of the process, since the session holds a reference to it.
WindowNotifier& notifier() {
  static auto* n = new WindowNotifier;
  return *n;
}

// Never destroyed: its destructor would join the watchdog threads while the
// loader lock is held at unload. ZvxlanWSC_DeInit is the orderly stop.
zv::wsc::Session& session() {
  static auto* clock = new zv::wsc::SteadyClock;
  static auto* s = new zv::wsc::Session(*clock, notifier());
  return *s;
}

// Waits at most 10 ms for a message sent from another thread and lets Windows deliver it, leaving
// posted ones in the queue. Init and deinit receive it because notices are sent with SendMessageW:
// a sender would hang if the thread that owns the window waited without serving them.
void pumpSentMessages() {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

}  // namespace enrolkit

using enrolkit::session;

extern "C" {

// Builds nothing at load time; the session and notifier come with the first call that needs them.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

uint32_t __cdecl ZvxlanWSC_Init(HWND notify, const uint8_t* ownMac, const uint8_t* peerMac, const uint8_t* pin,
                                uint32_t pinLen, uint32_t role, _ZVX_NEW_AP_CONFIG* apConfig, uint8_t*) {
  // Set before init, so that a notice raised while the session starts already finds its window.
  enrolkit::notifier().setWindow(notify);
  session().init(role, ownMac, peerMac, pin, pinLen, apConfig, enrolkit::pumpSentMessages);
  return 0;
}

// The window stays set, so notices raised while the session stops can still reach it.
uint32_t __cdecl ZvxlanWSC_DeInit(void) {
  session().deinit(enrolkit::pumpSentMessages);
  return 0;
}

// The four packet and message exports hand back the session's own result, while the others answer
// 0 whatever happens.
uint32_t __cdecl ZvxlanWSC_BuildPacket(uint8_t op, uint8_t eapId, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                       uint32_t* outLen) {
  return session().buildPacket(op, eapId, in, inLen, out, outLen);
}

uint32_t __cdecl ZvxlanWSC_MessageHandle(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) {
  return session().messageHandle(in, inLen, out, outLen);
}

uint32_t __cdecl ZvxlanWSC_RegBuildPacket(uint8_t op, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                          uint32_t* outLen) {
  return session().regBuildPacket(op, in, inLen, out, outLen);
}

uint32_t __cdecl ZvxlanWSC_RegMessageHandle(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) {
  return session().regMessageHandle(in, inLen, out, outLen);
}

uint32_t __cdecl ZvxlanWSC_GetProfile(_ZVX_MULTIPLE_CREDENTIALS* out) {
  session().getProfile(out);
  return 0;
}

uint32_t __cdecl ZvxlanWSC_GetDeviceInfo(_ZVXL_WPS_DEVICE_INFO* out) {
  session().getDeviceInfo(out);
  return 0;
}

uint32_t __cdecl ZvxlanWSC_SetDeviceInfo(const uint8_t* info) {
  session().setDeviceInfo(info);
  return 0;
}

uint32_t __cdecl ZvxlanWSC_GetWPSStatus(uint32_t* status) {
  // A null pointer is accepted: nothing is written and the answer is still 0.
  if (status) *status = session().status();
  return 0;
}

}  // extern "C"

// The library's one session and how it reaches the notify window; shared by
// the EAP exports and the UPnP registrar.
#pragma once
#include <windows.h>

#include <atomic>

#include "wsc/session.h"

namespace enrolkit {

class WindowNotifier : public zv::wsc::Notifier {
 public:
  void setWindow(HWND w) { window_ = w; }
  HWND window() const { return window_; }
  void reportStatus(const uint32_t* value) override;
  void enrolleeFound(const uint8_t* block, size_t len) override;
  void registrarDone() override;

 private:
  std::atomic<HWND> window_{nullptr};
  // Snapshots handed out with posted notifications: a later M1 fills the next
  // slot instead of changing the block a receiver is about to read.
  uint8_t found_[8][64] = {};
  std::atomic<unsigned> nextFound_{0};
};

WindowNotifier& notifier();
zv::wsc::Session& session();
// Serves messages sent to this thread's windows while the watchdogs finish.
void pumpSentMessages();

}  // namespace enrolkit

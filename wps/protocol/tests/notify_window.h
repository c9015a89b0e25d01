// A notify window on a thread of its own that records what Enrolkit reports.
#pragma once
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "wsc/records.h"

namespace zv::wsc::test {

// Gives a test a message-only window with its own message loop, and records the WM_APP
// notifications posted or sent to it. The constructor returns once the window thread has published
// the handle; the destructor asks that thread to close the window and joins it. The window
// procedure adds entries under the mutex and wakes waitFor, while statuses and entries hand out
// copies. This second message number carries functions to be run on the window's thread.
constexpr UINT kRunOnWindowThread = WM_APP + 7;

class NotifyWindow {
 public:
  struct Entry {
    uint32_t wParam;
    uint32_t value;
    std::vector<uint8_t> block;
  };

  NotifyWindow() {
    std::unique_lock<std::mutex> l(m_);
    thread_ = std::thread([this] { run(); });
    cv_.wait(l, [&] { return ready_; });
  }
  ~NotifyWindow() {
    // A window can be destroyed only by the thread that made it, so the request is posted.
    // WM_CLOSE leads to WM_DESTROY, which ends the message loop and lets the join return.
    if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }

  std::vector<uint32_t> statuses() {
    std::lock_guard<std::mutex> g(m_);
    std::vector<uint32_t> out;
    for (auto& e : entries_)
      if (e.wParam == WPS_NOTIFY_STATUS) out.push_back(e.value);
    return out;
  }
  std::vector<Entry> entries() {
    std::lock_guard<std::mutex> g(m_);
    return entries_;
  }
  // Waits up to 20 seconds and returns whether the predicate came true. The predicate runs with
  // the mutex held, so it must not call statuses or entries, which would lock it again.
  bool waitFor(const std::function<bool(const std::vector<Entry>&)>& pred) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return pred(entries_); });
  }
  // Runs fn on the window's thread (as a caller's window procedure would).
  void runOnWindowThread(std::function<void()> fn) {
    // The window procedure takes ownership and deletes the function after running it. SendMessageW
    // returns only after that, so the function may refer to the caller's locals.
    auto* heap = new std::function<void()>(std::move(fn));
    SendMessageW(hwnd_, kRunOnWindowThread, 0, reinterpret_cast<LPARAM>(heap));
  }

 private:
  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<NotifyWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (msg == WM_APP && self) {
      Entry e{uint32_t(wp), 0, {}};
      if (wp == WPS_NOTIFY_STATUS && lp) e.value = *reinterpret_cast<const uint32_t*>(lp);
      if (wp == WPS_NOTIFY_ENROLLEE_FOUND && lp) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(lp);
        // Copies 43 bytes, so the sender's block must be at least that long; the entry then no
        // longer depends on the sender's memory.
        e.block.assign(b, b + 43);
      }
      std::lock_guard<std::mutex> g(self->m_);
      self->entries_.push_back(e);
      self->cv_.notify_all();
      return 0;
    }
    if (msg == kRunOnWindowThread) {
      auto* fn = reinterpret_cast<std::function<void()>*>(lp);
      (*fn)();
      delete fn;
      return 0;
    }
    if (msg == WM_CLOSE) {
      DestroyWindow(h);
      return 0;
    }
    if (msg == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
  }
  void run() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZvEnrolkitTestNotify";
    // For a second window in the same process this fails, as the class already exists; the window
    // is then created from the earlier registration.
    RegisterClassW(&wc);
    HWND h = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    // Must come before the handle is published, so that a notification sent to it finds its
    // recorder.
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    {
      std::lock_guard<std::mutex> g(m_);
      hwnd_ = h;
      ready_ = true;
      cv_.notify_all();
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool ready_ = false;
  HWND hwnd_ = nullptr;
  std::vector<Entry> entries_;
  std::thread thread_;
};

}  // namespace zv::wsc::test

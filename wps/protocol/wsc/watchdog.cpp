#include "watchdog.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "trace.h"

namespace zv::wsc {

int64_t SteadyClock::nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SteadyClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadlineMs) {
  cv.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadlineMs)));
}

void SteadyClock::sleepMs(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadlineMs) {
  if (now_.load() >= deadlineMs) return;
  cv.wait(lock);  // advance() notifies under the waiter's own mutex: no lost wake-up
}

void ManualClock::attach(std::mutex* m, std::condition_variable* cv) {
  std::lock_guard<std::mutex> g(listMutex_);
  waiters_.emplace_back(m, cv);
}

void ManualClock::detach(std::mutex* m, std::condition_variable* cv) {
  std::lock_guard<std::mutex> g(listMutex_);
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), std::make_pair(m, cv)), waiters_.end());
}

void ManualClock::advance(int64_t ms) {
  now_ += ms;
  std::lock_guard<std::mutex> g(listMutex_);
  for (auto& [m, cv] : waiters_) {
    std::lock_guard<std::mutex> w(*m);
    cv->notify_all();
  }
}

namespace {
class OwnThreads final : public ThreadStarter {
 public:
  std::function<void()> start(std::function<void()> body) override {
    auto t = std::make_shared<std::thread>(std::move(body));
    return [t] { t->join(); };
  }
};
}  // namespace

ThreadStarter& ownThreads() {
  static OwnThreads own;  // stateless: shared by every session
  return own;
}

void Watchdogs::join(std::function<void()>& joiner) {
  if (!joiner) return;
  std::function<void()> waitForEnd = std::move(joiner);
  joiner = nullptr;
  waitForEnd();
}

Watchdogs::Watchdogs(Clock& clock, StatusReporter& reporter, std::atomic<uint32_t>& currentStatus,
                     std::atomic<uint32_t>& protocolResult, ThreadStarter& threads)
    : clock_(clock), threads_(threads), reporter_(reporter), current_(currentStatus), result_(protocolResult) {
  clock_.attach(&m_, &cv_);
}

Watchdogs::~Watchdogs() {
  stop();
  clock_.detach(&m_, &cv_);
}

void Watchdogs::start(bool protocolWatchdog, bool messageWatchdog) {
  std::unique_lock<std::mutex> lock(m_);
  if (liveThreads_ == 0) {
    // Nothing runs: a fresh session with every event clear.
    lock.unlock();
    join(protocol_);
    join(message_);
    lock.lock();
    stop_ = false;
    startEvent_ = endEvent_ = messageEvent_ = armed_ = false;
    resultAtStart_ = 0;
  }
  if (protocolWatchdog && protocol_ && protocolEnded_) {
    // The earlier run's watchdog has ended while the message watchdog lives
    // on (the UPnP registrar's next push-button discovery): the new run gets
    // its own, with clear events. One still reporting is not waited for: its
    // report may be waiting for this very thread.
    lock.unlock();
    join(protocol_);
    lock.lock();
    startEvent_ = endEvent_ = false;
    resultAtStart_ = 0;
  }
  if (protocolWatchdog && !protocol_) {
    protocolEnded_ = false;
    ++liveThreads_;
    protocol_ = threads_.start([this] { WscProtocolWatchdog(); });
  }
  if (messageWatchdog && !message_) {
    ++liveThreads_;
    message_ = threads_.start([this] { WscMessageWatchdog(); });
  }
}

void Watchdogs::startProtocolWatchdog() { start(true, false); }

bool Watchdogs::running() const {
  std::lock_guard<std::mutex> g(m_);
  return liveThreads_ > 0;
}

bool Watchdogs::protocolWatchdogRunning() const {
  std::lock_guard<std::mutex> g(m_);
  return protocol_ && !protocolEnded_;
}

void Watchdogs::stop(const std::function<void()>& pump) {
  {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
    cv_.notify_all();
  }
  if (pump) {
    // The watchdogs may be inside a report that the pumping thread must serve.
    for (;;) {
      {
        std::lock_guard<std::mutex> g(m_);
        if (liveThreads_ == 0) break;
      }
      pump();
    }
  }
  join(protocol_);
  join(message_);
  std::lock_guard<std::mutex> g(m_);
  armed_ = false;
}

// The engine's calls change the events under the lock and wake the loops
// once it is let go: a loop woken while the lock is still held only blocks
// on it again (and on a busy machine the engine then waits for that loop to
// get the processor before it can take the lock for its next call). The
// loops test their conditions under the lock, so no wake-up is lost.
void Watchdogs::startRun() {
  result_ = 1;
  {
    std::lock_guard<std::mutex> g(m_);
    startEvent_ = true;
    resultAtStart_ = result_.load();
    runStartedAt_ = clock_.nowMs();
  }
  cv_.notify_all();
}

void Watchdogs::endRun() {
  {
    std::lock_guard<std::mutex> g(m_);
    endEvent_ = true;
  }
  cv_.notify_all();
}

void Watchdogs::arm() {
  {
    std::lock_guard<std::mutex> g(m_);
    messageEvent_ = false;
    armed_ = true;
    ++generation_;
    answersAtArm_ = answers_;
    armedAt_ = clock_.nowMs();
  }
  cv_.notify_all();
}

void Watchdogs::answered() {
  {
    std::lock_guard<std::mutex> g(m_);
    messageEvent_ = true;
    ++answers_;
  }
  cv_.notify_all();
}

void Watchdogs::resetMessage() {
  std::lock_guard<std::mutex> g(m_);
  messageEvent_ = false;
}

bool Watchdogs::armed() const {
  std::lock_guard<std::mutex> g(m_);
  return armed_;
}

void Watchdogs::report(uint32_t value) {
  uint32_t copy = value;
  reporter_.reportStatus(&copy);
}

void Watchdogs::WscProtocolWatchdog() {
  std::unique_lock<std::mutex> lock(m_);
  while (!startEvent_ && !stop_) cv_.wait(lock);
  if (!startEvent_ || resultAtStart_ != 1) {
    --liveThreads_;
    protocolEnded_ = true;
    return;
  }
  trace("ZVX_WPS_STATUS_PROTOCOL_START: Start");
  const int64_t deadline = runStartedAt_ + kProtocolLimitMs;
  // DeInit sets the end event before it stops the thread (the run counts as
  // ended and is reported); a bare stop ends the thread silently.
  while (!endEvent_ && !stop_ && clock_.nowMs() < deadline) clock_.waitUntil(lock, cv_, deadline);
  if (stop_ && !endEvent_) {  // a new Init replaces this run: no report
    --liveThreads_;
    protocolEnded_ = true;
    return;
  }
  uint32_t outcome;
  if (!endEvent_ && !stop_) {
    trace("ZVX_WPS_STATUS_PROTOCOL_START: TIMEOUT");
    outcome = 31;
    if (armed_) {
      messageEvent_ = true;
      cv_.notify_all();
    }
  } else if (current_.load() == 32) {
    trace("ZVX_WPS_STATUS_PROTOCOL_FAILED\n");
    outcome = 35;
  } else {
    trace("ZVX_WPS_STATUS_PROTOCOL_START: COMPLETE\n");
    outcome = 2;
    if (armed_) {
      messageEvent_ = true;
      cv_.notify_all();
    }
  }
  result_ = outcome;
  lock.unlock();
  report(outcome);
  lock.lock();
  --liveThreads_;
  protocolEnded_ = true;
}

void Watchdogs::WscMessageWatchdog() {
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    while (!armed_ && !stop_) cv_.wait(lock);
    if (stop_) break;
    const uint64_t gen = generation_;
    const int64_t deadline = armedAt_ + kMessageLimitMs;
    auto answeredInTime = [&] { return messageEvent_ || answers_ != answersAtArm_; };
    while (!answeredInTime() && !stop_ && generation_ == gen && clock_.nowMs() < deadline)
      clock_.waitUntil(lock, cv_, deadline);
    if (stop_) break;
    if (!answeredInTime() && generation_ == gen) {
      trace("ZVX_WPS_STATUS_MSG_SENT: TIMEOUT");
      current_ = 32;
      lock.unlock();
      report(32);
      lock.lock();
      if (result_.load() == 1) {
        trace("End WPS session from protocol handler\n");
        endEvent_ = true;
        cv_.notify_all();
      }
    }
    // Close only this window: one the engine opened meanwhile stays armed.
    if (generation_ == gen) {
      armed_ = false;
      messageEvent_ = false;
    }
  }
  --liveThreads_;
}

}  // namespace zv::wsc

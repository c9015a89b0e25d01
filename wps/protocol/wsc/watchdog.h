// The two watchdogs of a WSC run: the protocol watchdog limits a whole run,
// the message watchdog gives the peer a bounded time to answer each frame.
// Time comes from a Clock so that tests can drive it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zv::wsc {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t nowMs() = 0;
  // Blocks until notified or until the clock reaches deadlineMs (may wake early).
  virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadlineMs) = 0;
  virtual void sleepMs(int64_t ms) = 0;
  // Waiters register so a clock that jumps can wake them.
  virtual void attach(std::mutex*, std::condition_variable*) {}
  virtual void detach(std::mutex*, std::condition_variable*) {}
};

class SteadyClock : public Clock {
 public:
  int64_t nowMs() override;
  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadlineMs) override;
  void sleepMs(int64_t ms) override;
};

// A clock that moves only when told to.
class ManualClock : public Clock {
 public:
  int64_t nowMs() override { return now_.load(); }
  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadlineMs) override;
  void sleepMs(int64_t ms) override { advance(ms); }
  void attach(std::mutex* m, std::condition_variable* cv) override;
  void detach(std::mutex* m, std::condition_variable* cv) override;
  void advance(int64_t ms);

 private:
  std::atomic<int64_t> now_{0};
  std::mutex listMutex_;
  std::vector<std::pair<std::mutex*, std::condition_variable*>> waiters_;
};

// Where reports go: the status value is only valid during the call.
class StatusReporter {
 public:
  virtual ~StatusReporter() = default;
  virtual void reportStatus(const uint32_t* value) = 0;
};

// Where the watchdogs' loops run. The programs' own, ownThreads(), starts a
// thread for each loop; a fuzz harness that builds thousands of sessions a
// second hands the loops to threads it keeps, as starting a thread there
// costs more than the whole exchange.
class ThreadStarter {
 public:
  virtual ~ThreadStarter() = default;
  // Runs `body` on a thread of its own. The function returned waits until
  // `body` has returned; it is called exactly once.
  virtual std::function<void()> start(std::function<void()> body) = 0;
};
ThreadStarter& ownThreads();

constexpr int64_t kProtocolLimitMs = 120000;
constexpr int64_t kMessageLimitMs = 20000;

class Watchdogs {
 public:
  Watchdogs(Clock& clock, StatusReporter& reporter, std::atomic<uint32_t>& currentStatus,
            std::atomic<uint32_t>& protocolResult, ThreadStarter& threads = ownThreads());
  ~Watchdogs();

  // Starts the threads (either may be left out, as the UPnP registrar does).
  void start(bool protocolWatchdog, bool messageWatchdog);
  void startProtocolWatchdog();
  // Stops both threads and waits for them. `pump` runs while waiting, so a
  // watchdog blocked in a report to the waiting thread's window can finish.
  void stop(const std::function<void()>& pump = {});
  bool running() const;
  bool protocolWatchdogRunning() const;

  // Engine actions.
  void startRun();      // protocol result := 1, start event
  void endRun();        // end event
  void arm();           // reset the message event and open a new window
  void answered();      // message event
  void resetMessage();  // message event cleared
  bool armed() const;

 private:
  void WscProtocolWatchdog();
  void WscMessageWatchdog();
  void report(uint32_t value);
  static void join(std::function<void()>& joiner);

  Clock& clock_;
  ThreadStarter& threads_;
  StatusReporter& reporter_;
  std::atomic<uint32_t>& current_;
  std::atomic<uint32_t>& result_;

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool startEvent_ = false;
  // The protocol result as it stood when the start event was set. The thread
  // judges the run by it, not by the result when it gets to run: DeInit may
  // have reset the result by then, and the run it started still ends.
  uint32_t resultAtStart_ = 0;
  bool endEvent_ = false;
  bool messageEvent_ = false;
  bool armed_ = false;
  uint64_t generation_ = 0;
  // Answers are counted: an answer that is set and reset again before this
  // thread looks still ends the window it belonged to.
  uint64_t answers_ = 0;
  uint64_t answersAtArm_ = 0;
  int64_t armedAt_ = 0;
  int64_t runStartedAt_ = 0;
  int liveThreads_ = 0;
  // The protocol watchdog has reported (or left silently) and is done.
  bool protocolEnded_ = true;
  // Each waits for its loop to end; empty when none was started.
  std::function<void()> protocol_;
  std::function<void()> message_;
};

}  // namespace zv::wsc

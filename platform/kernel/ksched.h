// The simulated clock: a discrete-event scheduler under the whole kernel
// stand-in. Time is virtual (microseconds since the world started); timers,
// transfer completions and device actions are events. A wait inside the
// driver runs other events until its deadline or its condition.
//
// Modes:
//  - Virtual: single thread, deterministic. Same inputs, same trace.
//  - RealTime: as Virtual, but an event never runs before its wall-clock
//    moment (for the interactive demo).
//  - Threaded: events run on real threads (one for timer callbacks, one for
//    transfer completions) at wall-clock pace; waits block on a condition
//    variable. Meant for ThreadSanitizer runs, not for exact traces.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zvk {

using VTime = uint64_t; // microseconds

enum class SchedMode { Virtual, RealTime, Threaded };

// Which simulated CPU context an event belongs to. In Threaded mode each
// context has its own thread; elsewhere it only labels the trace.
enum class EventContext { Timer, Completion, Device };

class Scheduler {
public:
    using EventId = uint64_t;

    static Scheduler& Get();

    // Starts a fresh world: drops every pending event, clock back to 0.
    void Reset(SchedMode mode = SchedMode::Virtual);
    SchedMode Mode() const { return mode_; }

    VTime Now() const;

    // Schedules fn to run `delay` microseconds from now at DISPATCH_LEVEL.
    EventId Post(VTime delay, std::function<void()> fn, const char* what,
                 EventContext ctx = EventContext::Timer);
    // True when the event was still pending and will not run.
    bool Cancel(EventId id);
    bool IsPending(EventId id) const;
    size_t PendingCount() const;

    // Passive-level waiting: runs events until pred() holds or `deadline`
    // passes. Answers pred() at the end.
    bool WaitUntil(const std::function<bool()>& pred, VTime deadline);
    // Busy wait. At PASSIVE_LEVEL due events may run (other processors);
    // at DISPATCH_LEVEL only the clock moves.
    void Stall(VTime us);

    // Test driver: runs every event due within `us` from now, then sets the
    // clock to that moment.
    void RunFor(VTime us);
    // Runs events until none is left or `limit` microseconds have passed.
    void RunUntilIdle(VTime limit = 60'000'000);

    // Wakes waiters after a state change made outside an event (Threaded).
    void Notify();

    // The trace: one line per event run and per note, with its time.
    void Note(const std::string& line);
    std::vector<std::string> Trace() const;
    void SetTraceEnabled(bool on) { traceOn_ = on; }

    // Stops the Threaded workers (also done by Reset).
    void Shutdown();

private:
    Scheduler() = default;
    struct Event {
        VTime at;
        uint64_t seq;
        EventId id;
        std::function<void()> fn;
        const char* what;
        EventContext ctx;
    };
    using Key = std::pair<VTime, uint64_t>;

    bool RunOneDue(VTime limit);   // virtual modes
    // Moves the clock `us` on, running the events due on the way when asked.
    void Advance(VTime us, bool runEvents);
    void PaceTo(VTime at);         // real-time mode
    void WorkerLoop(EventContext ctx);
    VTime WallNow() const;

    using QueueMap = std::map<Key, Event>;
    using IndexMap = std::map<EventId, Key>;
    // Under mu_: takes the event out of both maps, keeping their nodes for
    // the next Post (a world runs thousands of events; each would otherwise
    // cost two allocations and two frees).
    Event Take(QueueMap::iterator it);
    void Keep(QueueMap::node_type q, IndexMap::node_type i);

    mutable std::recursive_mutex mu_;
    std::condition_variable_any cv_;
    QueueMap queue_;
    IndexMap index_;
    std::vector<QueueMap::node_type> spareQueue_;
    std::vector<IndexMap::node_type> spareIndex_;
    VTime now_ = 0;
    uint64_t seq_ = 0;
    EventId nextId_ = 1;
    SchedMode mode_ = SchedMode::Virtual;
    bool traceOn_ = true;
    std::vector<std::string> trace_;
    // Threaded mode
    bool stop_ = false;
    std::vector<std::thread> workers_;
    std::chrono::steady_clock::time_point wallStart_{};
};

} // namespace zvk

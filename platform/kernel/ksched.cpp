/*
 * Runs queued callbacks in time order, on a virtual clock or on worker threads that follow the
 * wall clock. Post enters an event in two maps, one sorted by time and sequence number and one
 * that finds this key by id; Take removes it from both and recycles the nodes. Outside Threaded
 * mode, RunOneDue runs the earliest event on the caller's thread, and the waiting and advancing
 * methods loop over it. In Threaded mode, Reset starts one WorkerLoop per context. mu_ guards the
 * maps and the virtual clock, and is released before an event's callback is called.
 */
#include "ksched.h"

#include <chrono>
#include <cstdio>

#include "kbase.h"

namespace zvk {

Scheduler& Scheduler::Get()
{
    static Scheduler instance;
    return instance;
}

void Scheduler::Shutdown()
{
    {
        // Released before the joins, because a worker needs mu_ to see stop_ and leave. A worker's
        // own callback must not call this, as the thread would then join itself.
        std::lock_guard<std::recursive_mutex> lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) {
        if (t.joinable()) t.join();
    }
    workers_.clear();
}

void Scheduler::Reset(SchedMode mode)
{
    Shutdown();
    std::lock_guard<std::recursive_mutex> lock(mu_);
    queue_.clear();
    index_.clear();
    now_ = 0;
    seq_ = 0;
    // Ids start again at 1, so an EventId kept from before a reset can name a different event
    // afterwards.
    nextId_ = 1;
    trace_.clear();
    traceOn_ = true;
    // Must be cleared before the workers start, or they would exit at once. They block on mu_
    // until this method returns.
    stop_ = false;
    mode_ = mode;
    wallStart_ = std::chrono::steady_clock::now();
    if (mode_ == SchedMode::Threaded) {
        for (auto ctx : {EventContext::Timer, EventContext::Completion, EventContext::Device})
            workers_.emplace_back([this, ctx] { WorkerLoop(ctx); });
    }
}

VTime Scheduler::WallNow() const
{
    auto d = std::chrono::steady_clock::now() - wallStart_;
    return static_cast<VTime>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

VTime Scheduler::Now() const
{
    if (mode_ == SchedMode::Threaded) return WallNow();
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return now_;
}

Scheduler::EventId Scheduler::Post(VTime delay, std::function<void()> fn, const char* what,
                                   EventContext ctx)
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    VTime base = mode_ == SchedMode::Threaded ? WallNow() : now_;
    // The sequence number breaks ties: at time 100, two posts with delay 50 both get 150 and run
    // in posting order.
    Event ev{base + delay, seq_++, nextId_++, std::move(fn), what, ctx};
    Key key{ev.at, ev.seq};
    EventId id = ev.id;
    if (spareQueue_.empty() || spareIndex_.empty()) {
        index_.emplace(id, key);
        queue_.emplace(key, std::move(ev));
    } else {
        // A node taken out of a map allows its key to be changed, so it can go back in under a new
        // one without an allocation.
        IndexMap::node_type i = std::move(spareIndex_.back());
        spareIndex_.pop_back();
        i.key() = id;
        i.mapped() = key;
        index_.insert(std::move(i));
        QueueMap::node_type q = std::move(spareQueue_.back());
        spareQueue_.pop_back();
        q.key() = key;
        q.mapped() = std::move(ev);
        queue_.insert(std::move(q));
    }
    if (mode_ == SchedMode::Threaded) cv_.notify_all();
    return id;
}

Scheduler::Event Scheduler::Take(QueueMap::iterator it)
{
    QueueMap::node_type q = queue_.extract(it);
    Event ev = std::move(q.mapped());
    // What the event holds goes now, as it would with the node.
    q.mapped().fn = nullptr;
    Keep(std::move(q), index_.extract(ev.id));
    return ev;
}

void Scheduler::Keep(QueueMap::node_type q, IndexMap::node_type i)
{
    constexpr size_t kMaxSpare = 4096;
    // Either handle may be empty and is then skipped. Nodes beyond the limit are freed when the
    // parameters go out of scope.
    if (q && spareQueue_.size() < kMaxSpare) spareQueue_.push_back(std::move(q));
    if (i && spareIndex_.size() < kMaxSpare) spareIndex_.push_back(std::move(i));
}

bool Scheduler::Cancel(EventId id)
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = index_.find(id);
    // An event leaves index_ before its callback starts, so false can also mean that it is running
    // right now.
    if (it == index_.end()) return false;
    auto q = queue_.find(it->second);
    if (q != queue_.end()) Take(q);
    else index_.erase(it);
    return true;
}

bool Scheduler::IsPending(EventId id) const
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return index_.count(id) != 0;
}

size_t Scheduler::PendingCount() const
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return queue_.size();
}

void Scheduler::PaceTo(VTime at)
{
    if (mode_ != SchedMode::RealTime) return;
    VTime wall = WallNow();
    // The comparison also protects the unsigned subtraction, which would wrap to a huge sleep if
    // the moment had passed.
    if (at > wall) std::this_thread::sleep_for(std::chrono::microseconds(at - wall));
}

bool Scheduler::RunOneDue(VTime limit)
{
    Event ev;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        if (queue_.empty()) return false;
        auto it = queue_.begin();
        if (it->first.first > limit) return false;
        ev = Take(it);
        // The clock never moves back. If a stall took it to 500 past an event due at 300, that
        // event runs and is traced at 500.
        if (ev.at > now_) now_ = ev.at;
        if (traceOn_) trace_.push_back(std::to_string(now_) + " " + ev.what);
    }
    PaceTo(ev.at);
    IrqlScope dispatch(DISPATCH_LEVEL);
    ev.fn();
    return true;
}

void Scheduler::WorkerLoop(EventContext ctx)
{
    std::unique_lock<std::recursive_mutex> lock(mu_);
    while (!stop_) {
        auto due = queue_.end();
        VTime next = UINT64_MAX;
        // The map is in time order, so the first match is this context's earliest event.
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (it->second.ctx == ctx) {
                due = it;
                next = it->first.first;
                break;
            }
        }
        VTime wall = WallNow();
        if (due == queue_.end() || next > wall) {
            auto wait = due == queue_.end() ? std::chrono::microseconds(2000)
                                            : std::chrono::microseconds(next - wall);
            // Waiting releases mu_. The search then starts over, since an earlier event may have
            // been posted or this one cancelled.
            cv_.wait_for(lock, wait);
            continue;
        }
        Event ev = Take(due);
        if (traceOn_) trace_.push_back(std::to_string(wall) + " " + ev.what);
        // Lets other threads post, cancel and run events during the callback.
        lock.unlock();
        {
            IrqlScope dispatch(DISPATCH_LEVEL);
            ev.fn();
        }
        lock.lock();
        // The callback may have made a WaitUntil condition true.
        cv_.notify_all();
    }
}

bool Scheduler::WaitUntil(const std::function<bool()>& pred, VTime deadline)
{
    ZV_KASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL, "wait above PASSIVE_LEVEL");
    if (mode_ == SchedMode::Threaded) {
        std::unique_lock<std::recursive_mutex> lock(mu_);
        while (!pred()) {
            VTime wall = WallNow();
            if (wall >= deadline) return pred();
            // Waits at most 1000 microseconds at a time, so a change made without Notify is still
            // noticed. pred runs with mu_ held here.
            cv_.wait_for(lock, std::chrono::microseconds(std::min<VTime>(deadline - wall, 1000)));
        }
        return true;
    }
    for (;;) {
        if (pred()) return true;
        if (!RunOneDue(deadline)) {
            std::lock_guard<std::recursive_mutex> lock(mu_);
            // Nothing more is due, so time jumps: at 100 with deadline 500 and the next event at
            // 800, the clock becomes 500 and the event stays queued.
            if (now_ < deadline) now_ = deadline;
            break;
        }
    }
    PaceTo(deadline);
    return pred();
}

void Scheduler::Advance(VTime us, bool runEvents)
{
    if (mode_ == SchedMode::Threaded) {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        return;
    }
    VTime deadline;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        deadline = now_ + us;
    }
    if (runEvents) {
        while (RunOneDue(deadline)) {
        }
    }
    std::lock_guard<std::recursive_mutex> lock(mu_);
    // Callbacks can advance the clock themselves, so it may already be past the deadline.
    if (now_ < deadline) now_ = deadline;
}

void Scheduler::Stall(VTime us) { Advance(us, KeGetCurrentIrql() == PASSIVE_LEVEL); }

void Scheduler::RunFor(VTime us) { Advance(us, true); }

void Scheduler::RunUntilIdle(VTime limit)
{
    if (mode_ == SchedMode::Threaded) {
        VTime end = WallNow() + limit;
        // An empty queue does not mean idle workers: the last event is removed before its callback
        // runs.
        while (WallNow() < end && PendingCount() != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        return;
    }
    VTime deadline;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        deadline = now_ + limit;
    }
    // Unlike RunFor, leaves the clock at the last event and does not move it to the limit.
    while (RunOneDue(deadline)) {
    }
}

void Scheduler::Notify()
{
    if (mode_ == SchedMode::Threaded) cv_.notify_all();
}

void Scheduler::Note(const std::string& line)
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    // Now() may lock mu_ again on this thread, which works because the mutex is recursive.
    if (traceOn_) trace_.push_back(std::to_string(Now()) + " " + line);
}

std::vector<std::string> Scheduler::Trace() const
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return trace_;
}

} // namespace zvk

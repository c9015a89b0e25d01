// A worker thread that runs scheduled actions in time order. It is created
// on first use and lives until the process ends (it is never joined from a
// static destructor or DllMain, where joining would dead-lock).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace xpsim {

class EventQueue {
public:
    using Clock = std::chrono::steady_clock;

    void Schedule(int delayMs, std::function<void()> action)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (!m_started) {
            std::thread(&EventQueue::Run, this).detach();
            m_started = true;
        }
        m_events.emplace(Clock::now() + std::chrono::milliseconds(delayMs < 0 ? 0 : delayMs), std::move(action));
        m_changed.notify_all();
    }

    // Drops every pending action (a running one finishes).
    void Cancel()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_events.clear();
        m_changed.notify_all();
    }

    bool WaitIdle(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> g(m_mutex);
        return m_changed.wait_for(g, timeout, [this] { return m_events.empty() && !m_running; });
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> g(m_mutex);
        for (;;) {
            if (m_events.empty()) {
                m_changed.wait(g);
                continue;
            }
            auto first = m_events.begin();
            if (first->first > Clock::now()) {
                m_changed.wait_until(g, first->first);
                continue;
            }
            auto action = std::move(first->second);
            m_events.erase(first);
            m_running = true;
            g.unlock();
            action();
            g.lock();
            m_running = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::multimap<Clock::time_point, std::function<void()>> m_events;
    bool m_started = false;
    bool m_running = false;
};

}  // namespace xpsim

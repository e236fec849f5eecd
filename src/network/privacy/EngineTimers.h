#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace tandrel::privacy {

// Tasks an engine's worker runs when their time comes (the client's waits
// between attempts), in time order. Any thread adds and cancels; the worker
// takes the due ones and runs them with no lock held.
class EngineTimers
{
public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;

    // Adds task, due at when; returns its id, for cancel.
    std::uint64_t add(Clock::time_point when, Task task);
    // Removes the task with id and returns it (to be dropped by the caller,
    // with no lock held); empty when it was taken already.
    Task cancel(std::uint64_t id);
    // Takes the tasks due at now, earliest first.
    std::vector<Task> takeDue(Clock::time_point now);
    // Takes every task.
    std::vector<Task> takeAll();
    // When the next task is due; Clock::time_point::max() without one.
    Clock::time_point next() const;

private:
    using Key = std::pair<Clock::time_point, std::uint64_t>;

    mutable std::mutex mutex;
    std::map<Key, Task> tasks;
    std::map<std::uint64_t, Clock::time_point> due;
    std::uint64_t last = 0;
};

} // namespace tandrel::privacy

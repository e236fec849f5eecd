/*
 * Keeps tasks in a map ordered by due time and id, with a second map from id to due time so cancel
 * can rebuild the ordered key. Both maps change together under one mutex. Ids start at 1, so add
 * never returns 0.
 */
#include "network/privacy/EngineTimers.h"

namespace tandrel::privacy {

std::uint64_t EngineTimers::add(Clock::time_point when, Task task)
{
    std::lock_guard<std::mutex> lock(mutex);
    const std::uint64_t id = ++last;
    // The id in the key keeps tasks due at the same instant apart, in the order they were added.
    tasks.emplace(Key(when, id), std::move(task));
    due.emplace(id, when);
    return id;
}

EngineTimers::Task EngineTimers::cancel(std::uint64_t id)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = due.find(id);
    if (found == due.end())
        return nullptr;
    const auto task = tasks.find(Key(found->second, id));
    Task taken = std::move(task->second);
    tasks.erase(task);
    due.erase(found);
    return taken;
}

std::vector<EngineTimers::Task> EngineTimers::takeDue(Clock::time_point now)
{
    std::vector<Task> taken;
    std::lock_guard<std::mutex> lock(mutex);
    while (!tasks.empty() && tasks.begin()->first.first <= now) {
        due.erase(tasks.begin()->first.second);
        taken.push_back(std::move(tasks.begin()->second));
        tasks.erase(tasks.begin());
    }
    return taken;
}

std::vector<EngineTimers::Task> EngineTimers::takeAll()
{
    return takeDue(Clock::time_point::max());
}

EngineTimers::Clock::time_point EngineTimers::next() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return tasks.empty() ? Clock::time_point::max() : tasks.begin()->first.first;
}

} // namespace tandrel::privacy

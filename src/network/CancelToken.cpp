/*
 * Shares one State (a mutex, the cancelled flag, and actions keyed by a rising counter) among all
 * copies of a token. onCancel files an action, or runs it at once if the token is already
 * cancelled. cancel sets the flag a single time and runs what was filed. forget drops an action
 * whose request has ended.
 */
#include "network/CancelToken.h"

#include <map>
#include <mutex>
#include <utility>

namespace tandrel {

struct CancelToken::State
{
    std::mutex mutex;
    bool cancelled = false;
    std::uint64_t last = 0;
    std::map<std::uint64_t, std::function<void()>> cancelling;
};

CancelToken::CancelToken()
    : state(std::make_shared<State>())
{
}

void CancelToken::cancel() const
{
    std::map<std::uint64_t, std::function<void()>> due;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // A repeated cancel returns here, so each filed action runs at most once.
        if (state->cancelled)
            return;
        state->cancelled = true;
        due.swap(state->cancelling);
    }
    // Outside the lock: what they do may come back here.
    for (const auto& entry : due)
        entry.second();
}

bool CancelToken::cancelled() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->cancelled;
}

std::uint64_t CancelToken::onCancel(std::function<void()> cancelling) const
{
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->cancelled) {
            // Keys start at 1, so the 0 returned after an immediate run names no filed action and
            // forget(0) erases nothing.
            state->cancelling.emplace(++state->last, std::move(cancelling));
            return state->last;
        }
    }
    cancelling();
    return 0;
}

void CancelToken::forget(std::uint64_t registration) const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->cancelling.erase(registration);
}

} // namespace tandrel

/*
 * Counts running transfers in all and per slot key, and keeps a first-come queue of replies
 * waiting for room. admit either takes a slot at once or queues the reply. release frees a reply's
 * slot, then walks the queue in order and admits each reply whose key has room while the total
 * allows. takeOverdue, remove and takeWaiting only take replies out of the queue; they change no
 * counts.
 */
#include "network/privacy/Admission.h"

#include "network/NetworkReply.h"
#include "network/privacy/NetworkReplyPrivate.h"

#include <algorithm>

namespace tandrel::privacy {

void Admission::setCaps(int totalCap, int perHostCap)
{
    // Negative caps are clamped to 0, which means no cap.
    total = std::max(0, totalCap);
    perHost = std::max(0, perHostCap);
}

bool Admission::hasRoom(const std::string& host) const
{
    const auto to = runningTo.find(host);
    // A key missing from runningTo has nothing running, so only the total cap applies to it.
    return (total == 0 || running < total) && (perHost == 0 || to == runningTo.end() || to->second < perHost);
}

void Admission::take(const Reply& reply)
{
    NetworkReplyPrivate& r = *reply->d;
    r.holdSlot();
    ++running;
    ++runningTo[r.slotKey()];
}

bool Admission::admit(const Reply& reply)
{
    // With no caps, nothing is counted or queued, and release then finds no slot to give back.
    if (total == 0 && perHost == 0)
        return true;
    // Behind those waiting for the same host: first come, first served.
    // (One for another host waits for its host's slot, or for a slot in
    // all, which hasRoom sees.)
    const std::string& host = reply->d->slotKey();
    // A reply is queued even when there is room if another for its key is already waiting, so it
    // cannot jump ahead of it.
    const bool queued = std::any_of(waiting.begin(), waiting.end(),
                                    [&host](const Reply& r) { return r->d->slotKey() == host; });
    if (!queued && hasRoom(host)) {
        take(reply);
        return true;
    }
    waiting.push_back(reply);
    return false;
}

std::vector<Admission::Reply> Admission::release(const Reply& reply)
{
    std::vector<Reply> admitted;
    NetworkReplyPrivate& r = *reply->d;
    // A reply for which releaseSlot reports no slot changes no counts and admits nothing.
    if (!r.releaseSlot())
        return admitted;
    --running;
    // A key is erased once its count reaches 0, so the map holds only keys with transfers running.
    if (const auto to = runningTo.find(r.slotKey()); to != runningTo.end() && --to->second == 0)
        runningTo.erase(to);
    // Example: caps of 2 in all and 1 per host, A and C running, and A1, A2, B1 waiting. Releasing
    // A's slot admits A1, then the loop stops because 2 are running again, so A2 and B1 keep
    // waiting.
    for (auto next = waiting.begin(); next != waiting.end() && (total == 0 || running < total);) {
        // A reply whose key is full is skipped, so it does not block later replies for other keys.
        if (!hasRoom((*next)->d->slotKey())) {
            ++next;
            continue;
        }
        take(*next);
        admitted.push_back(std::move(*next));
        next = waiting.erase(next);
    }
    return admitted;
}

std::vector<Admission::Reply> Admission::takeOverdue(std::chrono::steady_clock::time_point now)
{
    std::vector<Reply> overdue;
    for (auto next = waiting.begin(); next != waiting.end();) {
        // A deadline equal to now counts as overdue.
        if ((*next)->d->queueDeadline() > now) {
            ++next;
            continue;
        }
        overdue.push_back(std::move(*next));
        next = waiting.erase(next);
    }
    return overdue;
}

bool Admission::remove(const Reply& reply)
{
    const auto found = std::find(waiting.begin(), waiting.end(), reply);
    if (found == waiting.end())
        return false;
    waiting.erase(found);
    return true;
}

std::deque<Admission::Reply> Admission::takeWaiting()
{
    return std::exchange(waiting, {});
}

} // namespace tandrel::privacy

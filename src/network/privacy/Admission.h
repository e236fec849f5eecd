#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tandrel {

class NetworkReply;

namespace privacy {

// Caps on how many of an engine's transfers run at once, in all and to any
// one host (a client's maxConnections), and the queue of those waiting for a
// slot, first come first served. A transfer's own time limit starts when it
// gets a slot; the wait has a limit of its own. The engine calls it under
// its lock.
class Admission
{
public:
    using Reply = std::shared_ptr<NetworkReply>;

    // 0: no cap.
    void setCaps(int total, int perHost);
    // Whether reply may run now: then it holds a slot until release. If not
    // it waits in the queue.
    bool admit(const Reply& reply);
    // The slot of reply, which is over, given back: the waiting replies
    // that now have one, in order.
    std::vector<Reply> release(const Reply& reply);
    // The waiting replies past their wait's limit, taken out.
    std::vector<Reply> takeOverdue(std::chrono::steady_clock::time_point now);
    // Takes reply out of the queue; whether it was waiting there.
    bool remove(const Reply& reply);
    // Takes every waiting reply.
    std::deque<Reply> takeWaiting();

private:
    bool hasRoom(const std::string& host) const;
    void take(const Reply& reply);

    int total = 0;
    int perHost = 0;
    int running = 0;
    std::map<std::string, int> runningTo;
    std::deque<Reply> waiting;
};

} // namespace privacy
} // namespace tandrel

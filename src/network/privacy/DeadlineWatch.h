#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tandrel::privacy {

// Ends the connections of transfers past their deadline while the engine's
// worker is held inside one call into libcurl. The engine looks for such
// transfers between calls, but a peer can keep a call from returning:
// libcurl 7.88 reads an HTTP/2 connection until the stream at hand has data
// or the socket runs dry, so empty DATA frames sent faster than they are read
// hold it there for as long as the peer likes, and nothing of the client runs
// meanwhile. A thread of the watch looks once an interval; when the worker
// has been inside the same call since the last look and a transfer is past
// its deadline, it shuts down the receiving side of the connections no
// transfer within its deadline opened: those of overdue transfers, and those
// kept from transfers that ended (an overdue one may be reusing them).
// libcurl's read then ends, and the transfer fails; the engine reports it as
// timed out (see release).
//
// The watch learns of the connections through socket callbacks it installs
// on each transfer's handle, and closes them itself under its lock, so that
// it never shuts down a descriptor that was closed and given to another.
class DeadlineWatch
{
public:
    using Clock = std::chrono::steady_clock;

    explicit DeadlineWatch(std::chrono::milliseconds interval);
    ~DeadlineWatch();
    DeadlineWatch(const DeadlineWatch&) = delete;
    DeadlineWatch& operator=(const DeadlineWatch&) = delete;

    // Starts and stops the thread that looks; the callbacks work without it.
    void start();
    void stop();

    // Before handle is attached (again, after a redirect): installs the
    // socket callbacks; deadline as the transfer stands. The watch must
    // outlive the multi handle, which closes the connections it keeps.
    void watch(CURL* handle, Clock::time_point deadline);
    // The transfer's deadline as the engine last saw it.
    void setDeadline(CURL* handle, Clock::time_point deadline);
    // The transfer left the engine. Whether the watch found it past its
    // deadline while the worker was held, and cut its connections.
    bool release(CURL* handle);

    // The worker, around each call into libcurl that performs transfers.
    void enterCall() { ++calls; }
    void leaveCall() { ++calls; }

private:
    struct Transfer
    {
        DeadlineWatch* watch;
        Clock::time_point deadline;
        std::vector<curl_socket_t> opened;
        bool overdue = false;
    };

    static curl_socket_t openSocket(void* data, curlsocktype purpose, curl_sockaddr* address);
    static int closeSocket(void* data, curl_socket_t socket);
    void run();
    void cutOverdue(Clock::time_point now);

    const std::chrono::milliseconds interval;
    std::mutex mutex;
    std::condition_variable stopping;
    bool stopRequested = false;
    // Nodes stay put: each one's address is its handle's socket callback data.
    std::map<CURL*, Transfer> transfers;
    // Every socket open through a watched handle, and the transfer that
    // opened it; null once that transfer has left.
    std::map<curl_socket_t, Transfer*> sockets;
    // Odd while the worker is inside a call; one more at each entry and exit.
    std::atomic<std::uint64_t> calls{0};
    std::thread thread;
};

} // namespace tandrel::privacy

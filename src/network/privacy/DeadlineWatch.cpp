/*
 * Tracks which transfer opened each socket of the watched easy handles, and cuts the receiving
 * side of overdue transfers' connections from a thread of its own. watch installs open and close
 * callbacks that record each socket in sockets and in its Transfer's opened list. release forgets
 * the transfer but keeps its sockets, now with no opener. run wakes each interval; when the calls
 * counter shows the worker stuck in one call, cutOverdue marks transfers past their deadline and
 * shuts down their sockets. All shared state is under mutex.
 */
#include "network/privacy/DeadlineWatch.h"

#include <algorithm>

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tandrel::privacy {

namespace {

// libcurl's read sees the end of the connection: on Linux once it has read
// what was already received, on Windows at once.
void shutDownReceiving(curl_socket_t socket)
{
#ifdef _WIN32
    shutdown(socket, SD_RECEIVE);
#else
    shutdown(socket, SHUT_RD);
#endif
}

int closeDescriptor(curl_socket_t socket)
{
#ifdef _WIN32
    return closesocket(socket);
#else
    return close(socket);
#endif
}

} // namespace

DeadlineWatch::DeadlineWatch(std::chrono::milliseconds interval)
    : interval(interval)
{
}

DeadlineWatch::~DeadlineWatch()
{
    stop();
}

void DeadlineWatch::start()
{
    if (!thread.joinable())
        thread = std::thread([this] { run(); });
}

void DeadlineWatch::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = true;
    }
    stopping.notify_all();
    if (thread.joinable())
        thread.join();
}

void DeadlineWatch::watch(CURL* handle, Clock::time_point deadline)
{
    Transfer* transfer = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // An existing entry, for a handle watched again after a redirect, is kept with its sockets
        // and overdue mark; its deadline changes only through setDeadline. The node's address
        // stays valid as long as the entry exists.
        transfer = &transfers.try_emplace(handle, Transfer{this, deadline, {}}).first->second;
    }
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &DeadlineWatch::openSocket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, transfer);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &DeadlineWatch::closeSocket);
    // The close callback gets the watch, not the transfer: the multi handle may close a kept
    // connection after its transfer was released.
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this);
}

void DeadlineWatch::setDeadline(CURL* handle, Clock::time_point deadline)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = transfers.find(handle);
    if (found != transfers.end())
        found->second.deadline = deadline;
}

bool DeadlineWatch::release(CURL* handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = transfers.find(handle);
    if (found == transfers.end())
        return false;
    for (const curl_socket_t socket : found->second.opened)
        sockets[socket] = nullptr;
    const bool overdue = found->second.overdue;
    transfers.erase(found);
    return overdue;
}

// As libcurl would make it; the socket is the watch's to know of until closed.
curl_socket_t DeadlineWatch::openSocket(void* data, curlsocktype, curl_sockaddr* address)
{
    auto* transfer = static_cast<Transfer*>(data);
    const curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
    if (socket == CURL_SOCKET_BAD)
        return socket;
    std::lock_guard<std::mutex> lock(transfer->watch->mutex);
    transfer->watch->sockets[socket] = transfer;
    transfer->opened.push_back(socket);
    return socket;
}

int DeadlineWatch::closeSocket(void* data, curl_socket_t socket)
{
    auto& self = *static_cast<DeadlineWatch*>(data);
    std::lock_guard<std::mutex> lock(self.mutex);
    const auto found = self.sockets.find(socket);
    if (found != self.sockets.end()) {
        if (Transfer* opener = found->second)
            opener->opened.erase(std::remove(opener->opened.begin(), opener->opened.end(), socket),
                                 opener->opened.end());
        self.sockets.erase(found);
    }
    return closeDescriptor(socket);
}

void DeadlineWatch::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    std::uint64_t seen = calls;
    // The predicate makes wait_for return true once stopRequested is set, even if the notify came
    // before the wait; the lock is held between waits, so cutOverdue runs under it.
    while (!stopping.wait_for(lock, interval, [this] { return stopRequested; })) {
        const std::uint64_t now = calls;
        // Odd and unchanged: the worker has been inside this call since the last look.
        if (now == seen && now % 2 == 1)
            cutOverdue(Clock::now());
        seen = now;
    }
}

void DeadlineWatch::cutOverdue(Clock::time_point now)
{
    bool anyOverdue = false;
    for (auto& entry : transfers) {
        Transfer& transfer = entry.second;
        if (transfer.deadline <= now)
            transfer.overdue = anyOverdue = true;
    }
    if (!anyOverdue)
        return;
    for (const auto& [socket, opener] : sockets) {
        if (opener == nullptr || opener->overdue)
            shutDownReceiving(socket);
    }
}

} // namespace tandrel::privacy

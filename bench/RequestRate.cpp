/*
 * Measures how many small GETs per second one URL serves, four ways: plain libcurl multi on a
 * socket loop, NetworkRequest's asynchronous get, Client's callback send, and NetworkRequest's
 * blocking get from inFlight threads. Each keeps up to inFlight requests under way and starts a
 * new one as one ends, until total have started. The last three share Tally, which counts starts
 * and ends under one mutex so that callbacks or threads never start more than total between them.
 * Its report then waits for the last end and prints failures and the rate.
 */
#include "RequestRate.h"

#include "RawCurl.h"

#include "network/Client.h"
#include "network/NetworkManager.h"
#include "network/NetworkReply.h"
#include "network/NetworkRequest.h"
#include "network/Url.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
// The most each role waits for all its requests to end.
constexpr auto limit = std::chrono::seconds(120);

// Counts the requests as they end, on whatever thread, until total.
class Tally
{
public:
    explicit Tally(int total)
        : total(total)
    {
    }

    // One more ended; whether another may start, counted as started.
    bool ended(bool good)
    {
        std::lock_guard<std::mutex> lock(mutex);
        failed += good ? 0 : 1;
        // Notifying under the lock is safe against a missed wake-up, since report's predicate
        // rechecks done before it sleeps.
        if (++done == total)
            all.notify_all();
        // Recording the end and claiming the next start in one locked step lets a callback refill
        // its slot without racing other threads.
        return take();
    }
    // Whether another may start, counted as started.
    bool start()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return take();
    }
    // Waits for all; prints the rate; the status of the role.
    int report(Clock::time_point since)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // False only when the limit passes with done still short of total.
        if (!all.wait_for(lock, limit, [&] { return done == total; })) {
            std::printf("error only %d of %d ended\n", done, total);
            return 1;
        }
        // The span runs from the first start to the wake-up, so 1000 requests over 2.5 s print
        // 400.0.
        const double seconds = std::chrono::duration<double>(Clock::now() - since).count();
        std::printf("failed %d\nrequests_per_second %.1f\n", failed, total / seconds);
        return failed == 0 ? 0 : 1;
    }

private:
    bool take()
    {
        // Once total are claimed every later ask is refused, so the callback chains die out one by
        // one.
        if (started == total)
            return false;
        ++started;
        return true;
    }

    const int total;
    std::mutex mutex;
    std::condition_variable all;
    int started = 0;
    int done = 0;
    int failed = 0;
};

} // namespace

int rawRate(const std::string& url, int total, int inFlight)
{
    curl_slist* headers = defaultHeaders();
    CURLM* multi = curl_multi_init();
    int failed = 0;
    {
        // This block ends the loop and the live transfers before the multi handle and header list
        // are freed below.
        SocketLoop loop(multi);
        std::unordered_map<RawTransfer*, std::unique_ptr<RawTransfer>> live;
        int started = 0;
        const auto startOne = [&] {
            auto transfer = std::make_unique<RawTransfer>(url, headers, true);
            curl_multi_add_handle(multi, transfer->handle);
            // Keyed by the raw pointer so the completion callback, given only a reference, can
            // find and free its transfer.
            live.emplace(transfer.get(), std::move(transfer));
            ++started;
        };
        const auto since = Clock::now();
        // With total 5 and inFlight 8, only 5 start here.
        for (int i = 0; i < inFlight && started < total; ++i)
            startOne();
        // run stops after total completions; each one frees its transfer and starts another while
        // fewer than total have started.
        const bool finished = loop.run(total, limit, [&](RawTransfer& t, CURLcode result) {
            failed += t.succeeded(result) ? 0 : 1;
            live.erase(&t);
            if (started < total)
                startOne();
        });
        const double seconds = std::chrono::duration<double>(Clock::now() - since).count();
        if (!finished) {
            std::printf("error not all requests ended\n");
            return 1;
        }
        std::printf("failed %d\nrequests_per_second %.1f\n", failed, total / seconds);
    }
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    return failed == 0 ? 0 : 1;
}

int requestRate(const std::string& url, int total, int inFlight)
{
    const auto manager = tandrel::NetworkManager::create();
    const auto request = tandrel::NetworkRequest::create(manager);
    const tandrel::Url target(url);
    Tally tally(total);
    // Declared before it is assigned so the lambda can capture it by reference and hand itself to
    // the next get.
    std::function<void(const std::error_code&, std::shared_ptr<tandrel::NetworkReply>)> next;
    next = [&](const std::error_code& ec, std::shared_ptr<tandrel::NetworkReply> reply) {
        // Success needs no error, status 200 and a non-empty body; reply is read only when ec is
        // clear.
        if (tally.ended(!ec && reply->statusCode() == 200 && !reply->body().empty()))
            request->get(next, target);
    };
    const auto since = Clock::now();
    // start is tried only while i < inFlight, so no slot is claimed without a get to fill it.
    for (int i = 0; i < inFlight && tally.start(); ++i)
        request->get(next, target);
    const int status = tally.report(since);
    manager->stop();
    return status;
}

int clientRate(const std::string& url, int total, int inFlight)
{
    // The work the loop does: no cookie jar kept, no compressed body asked
    // for (the certificate is the loop's concern neither).
    tandrel::ClientOptions options;
    options.tls.insecureSkipVerification = true;
    options.cookies = false;
    options.compression = false;
    const tandrel::Client client(options);
    Tally tally(total);
    std::function<void(tandrel::Response)> next;
    next = [&](tandrel::Response response) {
        if (tally.ended(response.ok() && !response.body().empty()))
            client.send(tandrel::Request::get(url), next);
    };
    const auto since = Clock::now();
    for (int i = 0; i < inFlight && tally.start(); ++i)
        client.send(tandrel::Request::get(url), next);
    const int status = tally.report(since);
    client.stop();
    return status;
}

int blockingRate(const std::string& url, int total, int inFlight)
{
    const auto manager = tandrel::NetworkManager::create();
    const auto request = tandrel::NetworkRequest::create(manager);
    const tandrel::Url target(url);
    Tally tally(total);
    const auto since = Clock::now();
    std::vector<std::thread> callers;
    for (int i = 0; i < inFlight; ++i) {
        callers.emplace_back([&] {
            // Each thread claims a start, makes a blocking get, and goes on only while ended
            // grants another.
            for (bool go = tally.start(); go;) {
                std::error_code ec;
                const auto reply = request->get(ec, target);
                go = tally.ended(!ec && reply->statusCode() == 200 && !reply->body().empty());
            }
        });
    }
    // Joined before report, so every claimed request has ended by the time it waits.
    for (auto& caller : callers)
        caller.join();
    const int status = tally.report(since);
    manager->stop();
    return status;
}

} // namespace bench

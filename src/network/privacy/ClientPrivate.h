#pragma once

#include "network/ClientOptions.h"
#include "network/Transport.h"
#include "network/privacy/ClientShare.h"
#include "network/privacy/HeaderLines.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

namespace tandrel {

class NetworkManager;

namespace privacy {

class ClientCall;
class SharedEngine;

// What the copies of one Client share: its options, its engine (a manager of
// its own, or one shared with other clients), its cookie jar and its HSTS
// policies. An engine of its own stops when this goes, which is once the
// last copy of the client and the last of its requests are gone.
class ClientPrivate
{
public:
    // On an engine of its own, or on sharedEngine when given; its requests
    // served by transport when given.
    ClientPrivate(ClientOptions options, std::shared_ptr<SharedEngine> sharedEngine, Transport transport = {});
    ~ClientPrivate();
    ClientPrivate(const ClientPrivate&) = delete;
    ClientPrivate& operator=(const ClientPrivate&) = delete;

    const std::shared_ptr<const ClientOptions>& options() const { return shared; }
    const std::shared_ptr<NetworkManager>& manager() const { return engine; }
    // Empty unless the client was made with one.
    const Transport& transport() const { return served; }
    // Null when the options keep neither cookies nor HSTS policies.
    const std::shared_ptr<ClientShare>& transferShare() const { return share; }
    // Whether the calling thread is the engine's worker.
    bool onWorker() const;
    // The engine's timers (see NetworkManagerPrivate::schedule).
    std::uint64_t schedule(std::chrono::steady_clock::time_point when, std::function<void()> task) const;
    void cancelScheduled(std::uint64_t id) const;

    // The header lines of every request under the client's own options
    // that adds no field and no body: made by make on first use, then
    // shared; none when the options' fields can't be sent.
    const std::optional<HeaderLines>& plainLines(const std::function<std::optional<HeaderLines>()>& make) const;

    bool saveCookies(const std::string& path, std::error_code& ec) const;
    bool saveHsts(const std::string& path, std::error_code& ec) const;
    // Ends the client's requests and refuses new ones: by stopping its
    // engine, or, on a shared one, each request of its own.
    void stop();

    // A request of the client's under way, to end at stop; false once
    // stopped. Requests on an engine of the client's own need none.
    bool track(const std::shared_ptr<ClientCall>& call);
    void untrack(const ClientCall* call);
    bool tracks() const { return sharedEngine != nullptr; }

    // A new engine with those caps on transfers at once, started.
    static std::shared_ptr<NetworkManager> startEngine(int maxConnections, int maxConnectionsPerHost);

private:
    // Writes what make gives to a file of the caller's only.
    bool save(const std::string& path, std::error_code& ec, const std::function<bool(std::string& text)>& make) const;

    std::shared_ptr<const ClientOptions> shared;
    std::shared_ptr<SharedEngine> sharedEngine;
    const Transport served;
    std::shared_ptr<NetworkManager> engine;
    std::mutex callsMutex;
    std::unordered_map<const ClientCall*, std::weak_ptr<ClientCall>> calls;
    bool stopped = false;
    // Kept by each transfer until its handle is gone, which may be after this.
    std::shared_ptr<ClientShare> share;
    mutable std::once_flag plainMade;
    mutable std::optional<HeaderLines> plain;
};

} // namespace privacy
} // namespace tandrel

/*
 * Builds a client's shared state and runs its engine, its request tracking and its cookie and HSTS
 * saving. The constructor picks the engine (the shared engine's manager, or a new one started with
 * the option caps) and makes the share of cookies and HSTS policies, then loads their files. On a
 * shared engine, track and untrack keep a map of the requests under way that stop aborts, while on
 * an engine of its own stop ends the engine itself.
 */
#include "network/privacy/ClientPrivate.h"

#include "network/ClientError.h"
#include "network/NetworkManager.h"
#include "network/privacy/ClientCall.h"
#include "network/privacy/NetworkManagerPrivate.h"
#include "network/privacy/PrivateFile.h"
#include "network/privacy/SharedEngine.h"

#include <utility>

namespace tandrel::privacy {

// The engine initializer reads shared and this->sharedEngine, so both must stay declared before
// engine in the class.
ClientPrivate::ClientPrivate(ClientOptions options, std::shared_ptr<SharedEngine> sharedEngine, Transport transport)
    : shared(std::make_shared<const ClientOptions>(std::move(options)))
    , sharedEngine(std::move(sharedEngine))
    , served(std::move(transport))
    , engine(this->sharedEngine ? this->sharedEngine->manager()
                                : startEngine(shared->maxConnections, shared->maxConnectionsPerHost))
{
    if (shared->cookies || shared->hsts) {
        auto made = std::make_shared<ClientShare>(shared->cookies, shared->hsts);
        // A share that is not valid is dropped, leaving share null as if neither was asked for.
        if (made->valid())
            share = std::move(made);
    }
    // Files not there yet are no error: a first run has none.
    std::error_code ignored;
    if (share && shared->cookies && !shared->cookieFile.empty())
        share->loadCookies(shared->cookieFile);
    if (share && shared->hsts && !shared->hstsFile.empty())
        share->loadHsts(shared->hstsFile, ignored);
}

std::shared_ptr<NetworkManager> ClientPrivate::startEngine(int maxConnections, int maxConnectionsPerHost)
{
    std::shared_ptr<NetworkManager> made = NetworkManager::create();
    made->d->setAdmission(maxConnections, maxConnectionsPerHost);
    made->d->start();
    return made;
}

// A shared engine goes on for the other clients; none of this one's
// requests is left.
ClientPrivate::~ClientPrivate()
{
    if (!sharedEngine)
        engine->stop();
}

const std::optional<HeaderLines>&
ClientPrivate::plainLines(const std::function<std::optional<HeaderLines>()>& make) const
{
    // make runs at most once even when threads race, and every later caller gets that first result
    // whatever make it passes.
    std::call_once(plainMade, [&] { plain = make(); });
    return plain;
}

bool ClientPrivate::onWorker() const
{
    return engine->d->onWorker();
}

std::uint64_t ClientPrivate::schedule(std::chrono::steady_clock::time_point when, std::function<void()> task) const
{
    return engine->d->schedule(when, std::move(task));
}

void ClientPrivate::cancelScheduled(std::uint64_t id) const
{
    engine->d->cancelScheduled(id);
}

void ClientPrivate::stop()
{
    if (!sharedEngine) {
        engine->stop();
        return;
    }
    // Swapping empties calls under the lock, so each abort runs without holding callsMutex, and
    // track refuses new calls from then on.
    std::unordered_map<const ClientCall*, std::weak_ptr<ClientCall>> running;
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        stopped = true;
        running.swap(calls);
    }
    for (const auto& entry : running)
        ClientCall::abort(entry.second, ClientError::stopped);
}

bool ClientPrivate::track(const std::shared_ptr<ClientCall>& call)
{
    std::lock_guard<std::mutex> lock(callsMutex);
    if (stopped)
        return false;
    // The map holds weak pointers, so tracking never keeps a call alive; a call already tracked is
    // left as it is.
    calls.emplace(call.get(), call);
    return true;
}

void ClientPrivate::untrack(const ClientCall* call)
{
    std::lock_guard<std::mutex> lock(callsMutex);
    // Erasing a call that is not there, as after stop has swapped the map out, does nothing.
    calls.erase(call);
}

bool ClientPrivate::saveCookies(const std::string& path, std::error_code& ec) const
{
    // With no share, make succeeds with empty text, so an empty file is written.
    return save(path, ec, [this](std::string& text) { return !share || share->cookieText(text); });
}

bool ClientPrivate::saveHsts(const std::string& path, std::error_code& ec) const
{
    return save(path, ec, [this](std::string& text) { return !share || share->hstsText(text); });
}

bool ClientPrivate::save(const std::string& path, std::error_code& ec,
                         const std::function<bool(std::string& text)>& make) const
{
    std::string text;
    if (!make(text)) {
        // A failed make is reported as not_enough_memory.
        ec = std::make_error_code(std::errc::not_enough_memory);
        return false;
    }
    // Cookies are credentials, and HSTS policies tell where the user has been.
    return writePrivately(path, text, ec);
}

} // namespace tandrel::privacy

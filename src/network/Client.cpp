/*
 * Implements Client as a thin handle over a shared ClientPrivate that holds the engine. Every form
 * of send ends in ClientCall::start with a callback. The blocking send waits on the future from
 * sendAsync, and sendAsync turns the callback into a promise. Call keeps its own reference to
 * ClientPrivate and a copy of the request, so it can start later when awaited.
 */
#include "network/Client.h"

#include "network/privacy/ClientCall.h"
#include "network/privacy/ClientPrivate.h"

#include <utility>

namespace tandrel {

Call::Call(std::shared_ptr<privacy::ClientPrivate> client, Request request)
    : client(std::move(client))
    , request(std::move(request))
{
}

void Call::start(ResponseCallback done) const
{
    privacy::ClientCall::start(client, request, std::move(done));
}

Client::Client(ClientOptions options)
    : d(std::make_shared<privacy::ClientPrivate>(std::move(options), nullptr))
{
}

Client::Client(ClientOptions options, Transport transport)
    : d(std::make_shared<privacy::ClientPrivate>(std::move(options), nullptr, std::move(transport)))
{
}

// Only the engine of caches is passed on; the options stay this client's own.
Client::Client(ClientOptions options, const SharedCaches& caches)
    : d(std::make_shared<privacy::ClientPrivate>(std::move(options), caches.engine))
{
}

const ClientOptions& Client::options() const
{
    return *d->options();
}

Response Client::send(const Request& request) const
{
    // The worker would wait for itself.
    if (d->onWorker())
        return Response(std::make_error_code(std::errc::resource_deadlock_would_occur));
    return sendAsync(request).get();
}

void Client::send(const Request& request, ResponseCallback done) const
{
    privacy::ClientCall::start(d, request, std::move(done));
}

std::future<Response> Client::sendAsync(const Request& request) const
{
    // The promise lives in a shared_ptr because std::function needs a copyable callable, and the
    // callback may run on the worker after this returns.
    auto promise = std::make_shared<std::promise<Response>>();
    std::future<Response> result = promise->get_future();
    send(request, [promise](Response response) { promise->set_value(std::move(response)); });
    return result;
}

Call Client::call(Request request) const
{
    return {d, std::move(request)};
}

bool Client::saveCookies(const std::string& path, std::error_code& ec) const
{
    return d->saveCookies(path, ec);
}

bool Client::saveHsts(const std::string& path, std::error_code& ec) const
{
    return d->saveHsts(path, ec);
}

void Client::stop() const
{
    d->stop();
}

} // namespace tandrel

#pragma once

/// @file
/// tandrel::Client: sends Requests with its options and gives Responses, in four forms.

#include "network/ClientOptions.h"
#include "network/Request.h"
#include "network/Response.h"
#include "network/SharedCaches.h"
#include "network/Transport.h"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>

namespace tandrel {

namespace privacy {
class ClientPrivate;
} // namespace privacy

/// Called once for every request sent with Client::send(request, done), on
/// the client's worker thread, or at once on the calling thread when the
/// request could not start.
using ResponseCallback = std::function<void(Response response)>;

/// A request for a client to send, made by Client::call: what
/// `co_await client.call(request)` awaits (network/Awaitable.h, C++20).
class Call
{
public:
    /// Sends the request, as Client::send(request, done) does.
    void start(ResponseCallback done) const;

private:
    friend class Client;
    Call(std::shared_ptr<privacy::ClientPrivate> client, Request request);

    std::shared_ptr<privacy::ClientPrivate> client;
    Request request;
};

/// Sends requests with its options (ClientOptions, whose defaults are the
/// safe ones) through one engine: a worker thread and libcurl's multi
/// handle, connections kept and shared between requests. A cheap handle:
/// copies share the engine, which stops when the last copy goes. Every
/// request ends in one Response, whatever happens, in each of four forms:
///
///     tandrel::Client client;
///     tandrel::Response r = client.send(tandrel::Request::get(url));          // blocking
///     client.send(request, [](tandrel::Response r) { ... });                  // callback
///     std::future<tandrel::Response> f = client.sendAsync(request);           // future
///     tandrel::Response r = co_await client.call(request);                    // C++20
///
/// Callbacks (of the request's and the completion) run on the worker
/// thread, which they must not block. Thread-safe.
class Client
{
public:
    /// A client with options, its engine started.
    explicit Client(ClientOptions options = {});
    /// A client with options on the engine of caches, with the clients
    /// made with them (see SharedCaches).
    Client(ClientOptions options, const SharedCaches& caches);
    /// A client with options whose requests transport serves, in the
    /// process, without the network (see Transport): for tests.
    Client(ClientOptions options, Transport transport);

    /// The options of its requests.
    const ClientOptions& options() const;

    /// Sends request and waits for its response. Not from the worker (a
    /// callback): that would wait for ever, so it fails at once with
    /// std::errc::resource_deadlock_would_occur.
    Response send(const Request& request) const;
    /// Sends request; done runs once with its response.
    void send(const Request& request, ResponseCallback done) const;
    /// Sends request; the future holds its response.
    std::future<Response> sendAsync(const Request& request) const;
    /// request for this client to send when awaited.
    Call call(Request request) const;

    ///@{
    /// Shorthands: send(Request::get(url)), and so on.
    Response get(std::string url) const { return send(Request::get(std::move(url))); }
    Response head(std::string url) const { return send(Request::head(std::move(url))); }
    Response deleteResource(std::string url) const { return send(Request::deleteResource(std::move(url))); }
    ///@}

    /// Writes the cookie jar to the file at path (Netscape format). False,
    /// with the reason in ec, when it could not be written.
    bool saveCookies(const std::string& path, std::error_code& ec) const;
    /// Writes the client's HSTS policies to the file at path, in the form
    /// ClientOptions::hstsFile reads. False, with the reason in ec, when it
    /// could not be written.
    bool saveHsts(const std::string& path, std::error_code& ec) const;

    /// Stops the engine: the requests unfinished end with
    /// ClientError::stopped, and so does every request sent afterwards.
    /// Waits for the worker, except on the worker itself (from a callback).
    /// On SharedCaches' engine, only the client's own requests end (on the
    /// worker, soon after), and the engine goes on for the others.
    void stop() const;

private:
    std::shared_ptr<privacy::ClientPrivate> d;
};

} // namespace tandrel

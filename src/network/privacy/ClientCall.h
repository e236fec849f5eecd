#pragma once

#include "network/Client.h"
#include "network/ClientError.h"
#include "network/Request.h"
#include "network/Response.h"
#include "network/Transport.h"
#include "network/Url.h"
#include "network/privacy/CacheStore.h"
#include "network/privacy/TransferDescription.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tandrel {

class NetworkReply;

namespace privacy {

class ClientPrivate;
class NetworkReplyPrivate;

// One request of a Client's, from its sending to its one response: each
// attempt a transfer described from the options and the request. Held by
// the transfer under way (its completion callback); when that lets go of it
// without a response given (cancelled, or the engine stopped), it gives
// the response that says which.
class ClientCall : public std::enable_shared_from_this<ClientCall>
{
public:
    // Sends request on client; done runs once with its response: on the
    // worker, or at once on this thread when the request can't start.
    static void start(const std::shared_ptr<ClientPrivate>& client, const Request& request, ResponseCallback done);
    // Ends the call's transfer under way, or its wait for the next one, with
    // why (cancelled or stopped), holding the call only while it looks at it.
    static void abort(const std::weak_ptr<ClientCall>& weak, ClientError why);

    ClientCall(std::shared_ptr<ClientPrivate> client, const Request& request, ResponseCallback done);
    ~ClientCall();
    ClientCall(const ClientCall&) = delete;
    ClientCall& operator=(const ClientCall&) = delete;

private:
    void attempt();
    // The before-send hooks, the options' then the request's, on r; the
    // error of the first that refuses it.
    std::error_code runBeforeSend(Request& r) const;
    // The after-receive hooks on response; whether one asked for a retry.
    bool runAfterReceive(const Response& response) const;
    // r's URL with its query parameters added, or the URL interface's
    // reason it is none.
    static Url urlOf(const Request& r, std::error_code& failure);
    // r as the client's transport is handed it and the answer it gives.
    void serve(const Request& r);
    TransportRequest transportRequest(const Request& r, std::error_code& failure) const;
    void deliver(const Request& r, const std::string& url, Response& response) const;
    // The response's way on: another attempt, or to the caller.
    void settle(Response response);
    // What r's body is sent as.
    static TransferDescription::Body bodyKind(const Request& r);
    // The header fields r goes with, with a body of kind body; none for a
    // field that is no field.
    std::optional<Headers> sentFields(const Request& r, TransferDescription::Body body) const;
    // Whether the request goes through the options' HttpCache.
    bool usesCache() const;
    // What the cache knows a request by: its URL (without credentials), the
    // fields it goes with, and whether it carries credentials.
    struct CacheKey
    {
        std::string url;
        Headers fields;
        bool credentialed = false;
    };
    // None for a request that can't go out.
    std::optional<CacheKey> cacheKey(const Request& r) const;
    // A kept answer for r that is fresh (or asked for only-if-cached);
    // none to ask the server, then with the answer to confirm in stored.
    std::optional<Response> fromStore(const Request& r);
    Response keptAnswer(const CacheStore::Entry& entry, const Request& r) const;
    void throughCache(Response& response);
    static void invalidate(CacheStore& store, const std::string& url, const Headers& fields);
    static void confirm(CacheStore::Entry& entry, const Headers& fields);
    // Whether the store answered the attempt; if not, the request to send
    // carries the validators of what it keeps.
    bool answeredFromStore();
    // The transfer of r, or the reason it can't be made.
    TransferDescription describe(const Request& r, std::error_code& failure);
    // The header lines the transfer of r sends, with a body of kind body;
    // none for a field that is no field.
    std::optional<HeaderLines> headerLines(const Request& r, TransferDescription::Body body) const;
    // The options' header fields, then r's, and a User-Agent unless they
    // name one, as lines; false for a field that is no field.
    bool fieldLines(const Request& r, std::vector<std::string>& lines) const;
    void finished(const std::error_code& ec, const std::shared_ptr<NetworkReply>& reply);
    // How long to wait before the next attempt, when the policy has one
    // after response (or asked, by a hook); negative when not.
    std::chrono::milliseconds retryWait(const Response& response, bool asked) const;
    // Sends the request again after wait (the engine's timer); false when
    // the engine has stopped.
    bool retryAfter(std::chrono::milliseconds wait, const Response& response);
    // Makes the next attempt after wait, on the worker; false when the
    // engine has stopped or the call was cancelled.
    bool attemptAfter(std::chrono::milliseconds wait);
    // What the head callback is shown.
    Response headOf(const NetworkReplyPrivate& reply) const;
    // Marks the call ended as why and ends the wait for the next attempt,
    // or returns the transfer under way.
    std::shared_ptr<NetworkReply> cancel(ClientError why);
    void complete(Response response);

    std::shared_ptr<ClientPrivate> client;
    std::shared_ptr<const ClientOptions> options;
    Request request;
    // The last attempt's request, as the before-send hooks left it (and
    // the cache's validators); none without either.
    std::optional<Request> sent;
    // The kept answer the last attempt asked the server to confirm.
    std::optional<CacheStore::Entry> stored;
    std::chrono::system_clock::time_point attemptStarted;
    ResponseCallback done;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::uint64_t registration = 0;
    std::atomic<bool> completed{false};
    int attempts = 0;
    // The transfer under way or the wait for the next one, and whether a
    // cancel came.
    std::mutex mutex;
    std::weak_ptr<NetworkReply> current;
    std::uint64_t timer = 0;
    bool starting = false;
    bool cancelling = false;
    ClientError endedAs = ClientError::cancelled;
};

} // namespace privacy
} // namespace tandrel

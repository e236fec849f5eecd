#pragma once

/// @file
/// tandrel::Transport: a Client's requests served in the process, for tests without servers.

#include "network/Headers.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tandrel {

class Response;

/// A request as a Transport is handed it: what would go out.
struct TransportRequest
{
    /// The method, as given.
    std::string method;
    /// The URL, with the request's query parameters added.
    std::string url;
    /// The header fields the client sends: the options', the request's, its
    /// User-Agent and its body's Content-Type; not those libcurl adds (Host,
    /// Accept, Accept-Encoding, Content-Length, the cookie jar's Cookie, the
    /// auth option's Authorization). A transport's Set-Cookie fills no jar.
    Headers headers;
    /// The body: its bytes as given, a file's content, what a reader
    /// supplied, or the parts encoded as multipart/form-data.
    std::string body;
};

/// Serves each request of a Client made with it, in the process: no
/// network, no libcurl. Called on the client's worker thread, as the
/// request's callbacks are, with the request as the before-send hooks left
/// it; its Response (`Response(200, body, headers)`, or
/// `Response(error)` for a failure) goes through the request's callbacks,
/// the after-receive hooks and the retry policy as an answer from a
/// server would. Redirects are not followed: a 3xx is the response. An
/// exception it throws ends the request with ClientError::callbackStopped
/// (a std::error_code thrown, with that code). The rules of callbacks hold.
using Transport = std::function<Response(const TransportRequest& request)>;

/// A Transport that keeps every request it is handed before it passes it
/// on to handler: `Client client(options, recorder.transport())`. Copies
/// share the record; thread-safe.
class TransportRecorder
{
public:
    /// Records, then serves with handler.
    explicit TransportRecorder(Transport handler);

    /// The transport to make the client with.
    Transport transport() const;
    /// The requests handed to it so far, in order.
    std::vector<TransportRequest> requests() const;

private:
    struct Record;
    std::shared_ptr<Record> record;
};

} // namespace tandrel

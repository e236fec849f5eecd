#pragma once

/// @file
/// tandrel::Response: what Client::send gives back, whatever happened.

#include "network/Headers.h"

#include <chrono>
#include <string>
#include <system_error>

namespace tandrel {

namespace privacy {
class ClientCall;
} // namespace privacy

/// How long each phase of a transfer took, from its start, as libcurl
/// measures them (the last attempt's, the last request's after redirects).
struct Timings
{
    /// The name lookup done.
    std::chrono::microseconds nameLookup{0};
    /// Connected.
    std::chrono::microseconds connect{0};
    /// The TLS handshake done (0 without TLS).
    std::chrono::microseconds tls{0};
    /// The first byte of the answer arrived.
    std::chrono::microseconds firstByte{0};
    /// The whole transfer, redirects and their waits included.
    std::chrono::microseconds total{0};
    /// Redirects followed.
    int redirects = 0;
};

/// The outcome of one request: an error, or the server's answer (status,
/// headers, body). Every form of Client::send gives one, also when the
/// request failed, was cancelled or its client stopped. A value: move it
/// rather than copy a large body.
class Response
{
public:
    /// No answer: error() tells why (default: none yet).
    Response() = default;
    /// A response that failed with error, without an answer.
    explicit Response(std::error_code error);
    /// An answer of status with body and headers: what a Transport gives.
    Response(int status, std::string body, Headers headers = {});

    /// 0 when an answer came, whatever its status; else libcurl's code
    /// (curl_category()), the URL interface's (curlu_category()) or the
    /// client's own (ClientError). Compares with std::errc and
    /// ClientCondition: `response.error() == std::errc::timed_out`.
    std::error_code error() const { return failure; }
    /// Whether an answer came with a 2xx status.
    bool ok() const { return !failure && code >= 200 && code < 300; }
    /// The answer's status; 0 without one.
    int status() const { return code; }
    /// The status line's reason phrase ("Not Found"); HTTP/2 has none.
    const std::string& reason() const { return phrase; }
    /// The HTTP version of the answer: "1.0", "1.1", "2" or "3"; empty without one.
    const std::string& httpVersion() const { return version; }
    /// The final answer's header fields, in the order received.
    const Headers& headers() const { return fields; }
    /// The answer's body; empty when it went to a file or a chunk callback.
    const std::string& body() const { return content; }
    /// The body as text: the same bytes.
    const std::string& text() const { return content; }
    /// The final URL, after redirects; never with a user name or password.
    const std::string& url() const { return finalUrl; }
    /// How long the phases took.
    const Timings& timings() const { return phases; }
    /// Whether the answer came from the client's HttpCache: fresh there, or
    /// confirmed by a 304.
    bool fromCache() const { return cached; }
    /// How old a cached answer is (its Age field).
    std::chrono::seconds age() const { return cacheAge; }

private:
    friend class privacy::ClientCall;

    std::error_code failure;
    int code = 0;
    std::string phrase;
    std::string version;
    Headers fields;
    std::string content;
    std::string finalUrl;
    Timings phases;
    bool cached = false;
    std::chrono::seconds cacheAge{0};
};

} // namespace tandrel

#pragma once

/// @file
/// tandrel::ClientOptions: how a Client's requests go, with safe defaults.

#include "network/Headers.h"
#include "network/HttpCache.h"
#include "network/NetworkAuth.h"
#include "network/NetworkProxy.h"
#include "network/NetworkTrace.h"
#include "network/RoutingOptions.h"
#include "network/Version.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tandrel {

class Request;
class Response;

/// Called on the worker before each attempt of a request goes out, with
/// the request as the hooks before it left it: it may change it (add or
/// sign header fields, add to the query, change the URL or the body). An
/// error it returns, or throws, ends the request with that error, unsent
/// (anything else thrown: ClientError::callbackStopped). The rules of
/// callbacks hold: it must not block or wait for a request of the client.
using BeforeSendHook = std::function<std::error_code(Request& request)>;

/// What an after-receive hook makes of a response.
enum class AfterReceive {
    proceed, ///< as the retry policy says
    retry    ///< worth another attempt, as a status the policy lists is
};

/// Called on the worker with each attempt's response (an answer or an
/// error) and the request as sent, before the caller has it: to look at
/// it, log it, or ask for another attempt, which the retry policy then
/// grants or not (its attempts, waits and methods). Thrown exceptions are
/// dropped.
using AfterReceiveHook = std::function<AfterReceive(const Request& request, const Response& response)>;

/// How a Client trusts the servers it talks to, and shows who it is.
struct TlsOptions
{
    /// PEM certificates to trust instead of the system's store: a file, or
    /// a directory of them (OpenSSL's hashed names).
    std::string caFile;
    /// See caFile.
    std::string caDirectory;
    /// The server's public key must be one of these: "sha256//" and the
    /// base64 of the SHA-256 of its DER form, several joined by ';'.
    std::string pinnedPublicKey;
    /// A client certificate and its private key (PEM files), for a server
    /// that asks for one.
    std::string clientCertificate;
    /// See clientCertificate.
    std::string clientKey;
    /// Accept any certificate, for any host: anyone on the way can read and
    /// change what goes. Only for a server whose certificate can't be
    /// checked and whose traffic does not matter.
    bool insecureSkipVerification = false;
};

/// When a Client sends a request again, and how long it waits in between.
/// Off by default (one attempt). The waits are the engine's timers: no
/// thread sleeps. Each attempt shows in the trace.
struct RetryPolicy
{
    /// Attempts in all, the first included; 1: no retry.
    int attempts = 1;
    /// The wait before the second attempt; each next one waits twice as
    /// long, up to maxBackoff, less a random part of up to half of it.
    std::chrono::milliseconds backoff{200};
    /// The longest wait, and the most of a Retry-After honoured.
    std::chrono::milliseconds maxBackoff{30000};
    /// Statuses worth another attempt; a 429 or 503 answer's Retry-After
    /// (seconds or an HTTP date) sets the wait instead, up to maxBackoff.
    std::vector<int> statuses = {429, 502, 503, 504};
    /// Also after a failed connect or name lookup, and a connection closed
    /// before any answer.
    bool onConnectFailure = true;
    /// Also methods that are not idempotent (POST, PATCH): a request the
    /// server may have acted on is then sent again.
    bool nonIdempotent = false;
};

/// A Client's options, each with the default that is safe for general use.
struct ClientOptions
{
    /// Certificates are verified against the system's store unless said.
    TlsOptions tls;
    /// Redirects followed, as HTTP's rules for each method have them; 0: none
    /// (a 3xx answer is the response).
    int maxRedirects = 10;
    /// Whether a redirect may lead from https to http.
    bool allowHttpsToHttp = false;

    /// The longest a connection may take to be made, TLS included.
    std::chrono::milliseconds connectTimeout{10000};
    /// A transfer that moves nothing for this long ends; 0: never.
    std::chrono::milliseconds stallTimeout{30000};
    /// The longest a whole transfer may take, redirects included; 0: no limit.
    std::chrono::milliseconds totalTimeout{0};
    /// The longest a request may wait for a connection slot (see
    /// maxConnections), apart from its own limits, which start once it has one.
    std::chrono::milliseconds queueTimeout{60000};
    /// The most transfers at once, to all hosts and to any one host; 0: no cap.
    int maxConnections = 0;
    /// See maxConnections.
    int maxConnectionsPerHost = 0;

    /// Sent with every request, before the request's own.
    Headers headers;
    /// The User-Agent sent, unless the headers name one; empty: none.
    std::string userAgent = "tandrel/" TANDREL_VERSION_STRING;
    /// Ask for compressed bodies (every coding this libcurl decodes) and
    /// decode them.
    bool compression = true;
    /// The most body bytes kept, in memory or in a file (decoded); 0: no bound.
    std::uint64_t maxBodySize = 0;

    /// Cookies kept in the client's own jar, in memory, and sent where they
    /// belong. Never read from or written to a file unless asked.
    bool cookies = true;
    /// A cookie file (Netscape format) read into the jar when the client is made.
    std::string cookieFile;

    /// HSTS: a host that answers over https with Strict-Transport-Security
    /// is asked for over https only, until its policy expires: an http URL
    /// to it (and, with includeSubDomains, to its subdomains) is upgraded
    /// before any connection. Policies are kept in the client, in memory.
    bool hsts = false;
    /// A file of HSTS policies (one line a host: "[.]host \"YYYYMMDD
    /// HH:MM:SS\"") read into the client when it is made.
    std::string hstsFile;

    /// The proxy; none by default, whatever the environment says (unless
    /// proxy.fromEnvironment).
    NetworkProxy proxy;
    /// Credentials, sent only to the origin (scheme, host, port) asked for.
    NetworkAuth auth;
    /// Shows each transfer (credentials redacted); none by default.
    NetworkTrace trace;
    /// When requests are sent again.
    RetryPolicy retry;
    /// Where connections go and how names are looked up: as the URL and
    /// the system say unless set.
    RoutingOptions routing;
    /// Answers kept and reused as HTTP's caching rules say; none by default.
    std::optional<HttpCache> cache;
    /// Run in order around every attempt of every request, before a
    /// request's own.
    std::vector<BeforeSendHook> beforeSend;
    /// See beforeSend.
    std::vector<AfterReceiveHook> afterReceive;
};

} // namespace tandrel

#pragma once

/// @file
/// tandrel::NetworkTrace: a hook that is shown what libcurl sends, receives and decides.

#include <functional>
#include <string>

namespace tandrel {

/// What a trace callback is shown, as libcurl's debug function sees it.
enum class TraceKind {
    /// libcurl's own notes: connecting, TLS handshake, what it decided.
    text,
    /// The response's head, a line at a time.
    headerIn,
    /// The request's head, whole.
    headerOut,
    /// Body bytes received: only with NetworkTrace::bodies.
    dataIn,
    /// Body bytes sent: only with NetworkTrace::bodies.
    dataOut,
    /// TLS records received: only with NetworkTrace::bodies.
    tlsIn,
    /// TLS records sent: only with NetworkTrace::bodies.
    tlsOut,
};

/// Called on the worker thread, as a transfer goes, with what it does. What
/// carries a credential is replaced by "[redacted]" wherever it stands in
/// the text: the value of every Authorization, Proxy-Authorization, Cookie
/// and Set-Cookie field (in any case, in a head's line or in one of
/// libcurl's notes), of each cookie libcurl notes it stored, and the user
/// name and password of every URL. An exception from it is ignored.
using TraceCallback = std::function<void(TraceKind kind, const std::string& data)>;

/// A trace for a request's transfers, or a manager's default for requests
/// without one of their own. None by default.
struct NetworkTrace
{
    /// The callback; empty: no trace.
    TraceCallback callback;
    /// Whether bodies and TLS records are shown too (dataIn, dataOut, tlsIn,
    /// tlsOut); they may be large, and hold what the redaction does not cover.
    bool bodies = false;
};

} // namespace tandrel

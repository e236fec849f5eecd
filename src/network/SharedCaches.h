#pragma once

/// @file
/// tandrel::SharedCaches: one engine for several Clients, its caches shared.

#include <memory>

namespace tandrel {

class Client;

namespace privacy {
class SharedEngine;
} // namespace privacy

/// What Clients made with it share: one engine, whose worker thread runs
/// all their requests, and with it libcurl's caches: connections (one a
/// client opened serves the others' requests to the same server, with no
/// new handshake), looked-up names, and the TLS sessions of the connections
/// it keeps. Each client keeps its own options, cookie jar and HSTS
/// policies; the caps on transfers at once are the engine's, given here
/// (a client's own are not used). A cheap handle: copies share the engine,
/// which stops when the last copy and the last of its clients are gone.
///
///     tandrel::SharedCaches caches;
///     tandrel::Client api(apiOptions, caches), uploads(uploadOptions, caches);
class SharedCaches
{
public:
    /// An engine with at most maxConnections transfers at once, and
    /// maxConnectionsPerHost to any one host (0: no cap), started.
    explicit SharedCaches(int maxConnections = 0, int maxConnectionsPerHost = 0);

private:
    friend class Client;
    std::shared_ptr<privacy::SharedEngine> engine;
};

} // namespace tandrel

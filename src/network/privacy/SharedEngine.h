#pragma once

#include <memory>

namespace tandrel {

class NetworkManager;

namespace privacy {

// An engine several Clients run on (see SharedCaches): stopped when the
// last of them and of the SharedCaches copies let go of it.
class SharedEngine
{
public:
    SharedEngine(int maxConnections, int maxConnectionsPerHost);
    ~SharedEngine();
    SharedEngine(const SharedEngine&) = delete;
    SharedEngine& operator=(const SharedEngine&) = delete;

    const std::shared_ptr<NetworkManager>& manager() const { return engine; }

private:
    std::shared_ptr<NetworkManager> engine;
};

} // namespace privacy
} // namespace tandrel

/*
 * Creates one SharedEngine with the given caps and keeps it behind a shared_ptr, so every copy of
 * the handle reaches the same engine.
 */
#include "network/SharedCaches.h"

#include "network/privacy/SharedEngine.h"

namespace tandrel {

SharedCaches::SharedCaches(int maxConnections, int maxConnectionsPerHost)
    : engine(std::make_shared<privacy::SharedEngine>(maxConnections, maxConnectionsPerHost))
{
}

} // namespace tandrel

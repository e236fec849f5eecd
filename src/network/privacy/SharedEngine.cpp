/*
 * Starts a NetworkManager engine with the given connection limits, and stops it when the
 * SharedEngine is destroyed.
 */
#include "network/privacy/SharedEngine.h"

#include "network/NetworkManager.h"
#include "network/privacy/ClientPrivate.h"

namespace tandrel::privacy {

SharedEngine::SharedEngine(int maxConnections, int maxConnectionsPerHost)
    : engine(ClientPrivate::startEngine(maxConnections, maxConnectionsPerHost))
{
}

SharedEngine::~SharedEngine()
{
    engine->stop();
}

} // namespace tandrel::privacy

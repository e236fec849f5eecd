#pragma once

// Put ahead of an example program's source for OfflineExamplesTest: every
// tandrel::Client it makes is served by the test's transport, in the
// process, and its main is renamed (-Dmain=...) for the test to call.

#include "network/Client.h"
#if __cplusplus >= 202002L
#include "network/Awaitable.h"
#endif

#include <utility>

namespace tandrel {

// The transport of the clients the examples make; the test sets it.
Transport& offlineTransport();

// A Client as the example makes it, on the test's transport.
class OfflineClient : public Client
{
public:
    explicit OfflineClient(ClientOptions options = {})
        : Client(std::move(options), offlineTransport())
    {
    }
};

} // namespace tandrel

#define Client OfflineClient

/*
 * Renders a proxy setting as a dump, the password left out.
 */
#include "network/NetworkProxy.h"

#include <iterator>

namespace tandrel {

std::string NetworkProxy::toString() const
{
    const char* const kinds[] = {"none", "http", "https", "socks5"};
    const auto index = static_cast<unsigned>(kind);
    std::string hosts;
    for (const std::string& host : bypass)
        hosts += (hosts.empty() ? "" : ",") + host;
    // A Kind value past the table reads "unknown".
    return "NetworkProxy:\nkind:" + std::string(index < std::size(kinds) ? kinds[index] : "unknown") + "\nhost:" + host
           + "\nport:" + std::to_string(port) + "\nuser:" + user + "\nbypass:" + hosts
           + "\nfromEnvironment:" + (fromEnvironment ? "true" : "false") + "\n";
}

} // namespace tandrel

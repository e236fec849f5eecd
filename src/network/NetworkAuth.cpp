/*
 * Dumps an auth setting for logs, naming the scheme by its place in the enumeration and leaving
 * password and token out.
 */
#include "network/NetworkAuth.h"

#include <iterator>

namespace tandrel {

std::string NetworkAuth::toString() const
{
    const char* const names[] = {"none", "basic", "digest", "bearer"};
    const auto index = static_cast<unsigned>(scheme);
    // A value past the table reads "unknown".
    const char* const name = index < std::size(names) ? names[index] : "unknown";
    return "NetworkAuth:\nscheme:" + std::string(name) + "\nuser:" + user + "\n";
}

} // namespace tandrel

#pragma once

/// @file
/// tandrel::RoutingOptions: where a Client's connections go and how names are looked up.

#include <chrono>
#include <string>
#include <vector>

namespace tandrel {

/// Connections for host:port made to toHost:toPort instead. The request
/// stays the URL's: its Host field, the name its certificate is checked
/// against, its cookies and credentials.
struct Route
{
    /// The URL's host this rule is for (an IPv6 address with or without
    /// its brackets); empty: any host.
    std::string host;
    /// The URL's port (its scheme's own when the URL names none); 0: any.
    int port = 0;
    /// Where to connect instead: a name or an address.
    std::string toHost;
    /// The port to connect to; 0: the URL's.
    int toPort = 0;
};

/// Where a Client's connections go. Each rule is the request's own: none
/// stays behind in the client's name cache for other requests.
struct RoutingOptions
{
    /// The IP versions a name's addresses are taken from.
    enum class IpVersion {
        any, ///< both, IPv6 first where the system prefers it
        v4,  ///< IPv4 only
        v6   ///< IPv6 only
    };

    /// Connect-to rules, the first that matches taken. A fixed address for
    /// a name is one: `{"api.example.com", 443, "192.0.2.7"}`.
    std::vector<Route> routes;
    /// Every connection made to this Unix domain socket (a path) instead;
    /// TLS, when the URL is https, runs over it. Empty: none.
    std::string unixSocket;
    /// See IpVersion.
    IpVersion ipVersion = IpVersion::any;
    /// How long the first address family's connect runs alone before the
    /// other's starts beside it (happy eyeballs).
    std::chrono::milliseconds happyEyeballsDelay{200};
    /// Names looked up with DNS-over-HTTPS at this https URL, its
    /// certificate verified as the client's TLS options say; empty: the
    /// system's resolver.
    std::string dnsOverHttps;
};

} // namespace tandrel

#pragma once

// The request-rate workloads: TOTAL small GETs to one URL, IN-FLIGHT of them
// under way at every moment, each new one started as one ends. Each prints
// "requests_per_second" and "failed" lines.

#include <string>

namespace bench {

// The reference: libcurl's socket interface on an epoll loop, a new easy
// handle for each request, the options of the client's get.
int rawRate(const std::string& url, int total, int inFlight);
// NetworkRequest's asynchronous get, each next one started from the
// completion callback, on the worker.
int requestRate(const std::string& url, int total, int inFlight);
// tandrel::Client's callback form, the same way, with its defaults but the
// certificate check, which the others do not make either.
int clientRate(const std::string& url, int total, int inFlight);
// NetworkRequest's blocking get, from IN-FLIGHT threads at once.
int blockingRate(const std::string& url, int total, int inFlight);

} // namespace bench

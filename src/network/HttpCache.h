#pragma once

/// @file
/// tandrel::HttpCache: answers kept and reused as HTTP's caching rules say.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

namespace tandrel {

namespace privacy {
class CacheStore;
class ClientCall;
} // namespace privacy

/// An HTTP cache (RFC 9111), in memory or in a directory, for a Client's GET and HEAD
/// requests, set as ClientOptions::cache. An answer is kept unless it or
/// its request says no-store; it is reused while fresh (Cache-Control
/// max-age, Expires, or a tenth of its age since Last-Modified, at most a
/// day), and revalidated once stale or when either says no-cache, with
/// If-None-Match (its ETag) and If-Modified-Since (its Last-Modified): a
/// 304 answers from the store, with the stored body and the new fields.
/// Vary is honoured; PUT, POST, PATCH and DELETE answered 2xx or 3xx drop
/// what is kept for their URL (and their Location's, of the same origin). A cached answer says so
/// (Response::fromCache, Response::age). Requests whose answer goes to a
/// file, a chunk or head callback or a progress callback pass it by.
///
/// A cheap handle: copies, in the options of several clients too, share
/// one store. Thread-safe.
class HttpCache
{
public:
    /// A store of at most maxBytes of kept answers (bodies and fields), the
    /// least recently used dropped first. shared: a store the requests of
    /// several users go through, which keeps no answer marked private, nor
    /// an answer to a request with credentials unless marked public,
    /// s-maxage or must-revalidate, and takes s-maxage as the answer's age limit.
    explicit HttpCache(std::uint64_t maxBytes = 64ULL << 20, bool shared = false);
    /// The same, its answers kept in directory too (a file each, readable
    /// by the user alone) and those kept there by an earlier cache taken
    /// in. The directory is made if need be; one that is a link, another
    /// user's, or that others may write in is refused: ec says why, and the
    /// cache keeps its answers in memory only.
    static HttpCache inDirectory(const std::string& directory, std::error_code& ec,
                                 std::uint64_t maxBytes = 64ULL << 20, bool shared = false);

    /// Answers kept.
    std::size_t entries() const;
    /// Their bytes.
    std::uint64_t bytes() const;
    /// Drops every answer kept.
    void clear() const;

private:
    friend class privacy::ClientCall;
    std::shared_ptr<privacy::CacheStore> store;
};

} // namespace tandrel

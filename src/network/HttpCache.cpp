/*
 * Forwards every call to one shared CacheStore, so copies of an HttpCache act on the same store;
 * inDirectory builds the memory store first and then attaches the directory.
 */
#include "network/HttpCache.h"

#include "network/privacy/CacheStore.h"

namespace tandrel {

HttpCache::HttpCache(std::uint64_t maxBytes, bool shared)
    : store(std::make_shared<privacy::CacheStore>(maxBytes, shared))
{
}

HttpCache HttpCache::inDirectory(const std::string& directory, std::error_code& ec, std::uint64_t maxBytes, bool shared)
{
    HttpCache cache(maxBytes, shared);
    // A refused directory only sets ec; the cache is still returned.
    cache.store->useDirectory(directory, ec);
    return cache;
}

std::size_t HttpCache::entries() const
{
    return store->entries();
}

std::uint64_t HttpCache::bytes() const
{
    return store->bytes();
}

void HttpCache::clear() const
{
    store->clear();
}

} // namespace tandrel

#pragma once

#include "network/Headers.h"
#include "network/privacy/CacheControl.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tandrel::privacy {

// The answers an HttpCache keeps, by URL and, under Vary, by the request
// fields it names; the least recently used dropped past the bound.
class CacheStore
{
public:
    using Clock = std::chrono::system_clock;

    // One kept answer.
    struct Entry
    {
        std::string url;
        // The request's values of the fields the answer's Vary names.
        std::vector<std::pair<std::string, std::string>> varied;
        int status = 0;
        std::string version;
        Headers fields;
        std::string body;
        Clock::time_point requested;
        Clock::time_point received;
    };

    CacheStore(std::uint64_t maxBytes, bool shared);

    // Keeps its answers in directory too (a file each, the user's alone)
    // and takes in those kept there before: the directory is made if need
    // be; one that is a link, another user's, or others may write in is
    // refused (ec, and the store stays in memory).
    bool useDirectory(const std::string& given, std::error_code& ec);

    bool shared() const { return sharedStore; }

    // The answer kept for url that the request's fields select, if any.
    std::optional<Entry> find(const std::string& url, const Headers& requestFields);
    // Keeps entry (in place of the one of the same URL and variant).
    void put(Entry entry);
    // Drops what is kept for url.
    void remove(const std::string& url);
    void clear();
    std::size_t entries() const;
    std::uint64_t bytes() const;

    // Whether an answer of status with fields to a request with
    // requestFields, credentialed or not, may be kept (RFC 9111, 3).
    bool storable(int status, const Headers& fields, const Headers& requestFields, bool credentialed) const;
    // How long the answer is fresh for, from its fields (RFC 9111, 4.2.1).
    std::chrono::seconds freshness(const Entry& entry) const;
    // Its age now (RFC 9111, 4.2.3).
    static std::chrono::seconds age(const Entry& entry);
    // The request's values of the fields fields' Vary names; none for
    // "Vary: *", which no request matches.
    static std::optional<std::vector<std::pair<std::string, std::string>>> varied(const Headers& fields,
                                                                                  const Headers& requestFields);

private:
    static std::uint64_t sizeOf(const Entry& entry);
    // Takes entry in, as the most recently used; false if it is past the bound alone.
    bool insert(Entry entry);
    void dropPastBound();
    void erase(std::list<Entry>::iterator kept);
    // The entry's file in the directory, written or removed with it.
    std::filesystem::path fileOf(const Entry& entry) const;
    void save(const Entry& entry) const;

    const std::uint64_t maxBytes;
    const bool sharedStore;
    std::filesystem::path directory;
    mutable std::mutex mutex;
    // Most recently used first.
    std::list<Entry> order;
    std::unordered_map<std::string, std::vector<std::list<Entry>::iterator>> byUrl;
    std::uint64_t used = 0;
};

} // namespace tandrel::privacy

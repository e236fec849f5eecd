#pragma once

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace tandrel::privacy {

// What the transfers of one Client share through libcurl's share
// interface: its cookie jar and its HSTS policies, each if the client keeps
// it, with the locks libcurl takes around them. Kept by each transfer until
// its handle is gone.
class ClientShare
{
public:
    ClientShare(bool cookies, bool hsts);
    ~ClientShare();
    ClientShare(const ClientShare&) = delete;
    ClientShare& operator=(const ClientShare&) = delete;

    // False when libcurl could not make the share.
    bool valid() const { return share != nullptr; }
    bool keepsCookies() const { return cookies; }
    bool keepsHsts() const { return hsts; }

    // Points handle at the share: libcurl then uses what it keeps. Policies
    // read from a file come in with the first transfer.
    void attach(CURL* handle);

    // Reads the cookie file at path (Netscape format) into the jar.
    void loadCookies(const std::string& path);
    // The jar, in the Netscape format; false when libcurl could not give it.
    bool cookieText(std::string& text) const;
    // Reads HSTS policies (libcurl's format: a line per host, "[.]host
    // \"YYYYMMDD HH:MM:SS\"", the dot for its subdomains too) from the file at path.
    bool loadHsts(const std::string& path, std::error_code& ec);
    // The policies, in that format; false when libcurl could not give them.
    bool hstsText(std::string& text) const;

private:
    struct Policy
    {
        std::string host;
        bool subdomains = false;
        std::string expires;
    };

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);
    static CURLSTScode readPolicy(CURL*, curl_hstsentry* entry, void* self);
    static CURLSTScode writePolicy(CURL*, curl_hstsentry* entry, curl_index*, void* text);

    const bool cookies;
    const bool hsts;
    std::mutex locks[CURL_LOCK_DATA_LAST];
    CURLSH* share;
    // Read from a file, not yet in the share.
    std::mutex pendingMutex;
    std::vector<Policy> pending;
    std::atomic<bool> hasPending{false};
};

} // namespace tandrel::privacy

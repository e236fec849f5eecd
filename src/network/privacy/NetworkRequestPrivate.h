#pragma once

#include "network/Callbacks.h"
#include "network/MultipartForm.h"
#include "network/NetworkAuth.h"
#include "network/NetworkHeaders.h"
#include "network/NetworkLimits.h"
#include "network/NetworkOptions.h"
#include "network/NetworkProxy.h"
#include "network/NetworkSecurity.h"
#include "network/NetworkTrace.h"
#include "network/Url.h"
#include "network/privacy/RedirectFollower.h"
#include "network/privacy/TransferDescription.h"

#include <curl/curl.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tandrel {

class NetworkManager;
class NetworkReply;

namespace privacy {

// A request's settings but its headers, as a transfer reads them once when
// it starts. A setter replaces the whole under the request's lock, so a
// transfer starting on another thread meanwhile sees them before or after
// the change, never half made.
struct RequestSettings
{
    int seconds = 30;
    bool timeoutSet = false;
    NetworkOptions cookies;
    NetworkLimits limits;
    NetworkSecurity security;
    ProgressCallback uploadProgress;
    bool compressed = false;
    NetworkTrace trace;
    NetworkProxy proxy;
    bool proxySet = false;
    NetworkAuth auth;
};

// A request's settings, and the set-up of each transfer started from it: a
// configured easy handle in a new reply, handed to the manager's engine.
class NetworkRequestPrivate : public std::enable_shared_from_this<NetworkRequestPrivate>
{
public:
    // An empty manager stands for NetworkManager::instance(). Starts the
    // manager's worker unless it ever ran.
    explicit NetworkRequestPrivate(std::shared_ptr<NetworkManager> manager);
    virtual ~NetworkRequestPrivate();
    NetworkRequestPrivate(const NetworkRequestPrivate&) = delete;
    NetworkRequestPrivate& operator=(const NetworkRequestPrivate&) = delete;

    void setTimeout(int value);
    int timeout() const { return settings()->seconds; }
    void setOptions(const NetworkOptions& options)
    {
        change([&](RequestSettings& s) { s.cookies = options; });
    }
    NetworkOptions options() const { return settings()->cookies; }
    void setHeaders(const NetworkHeaders& headers);
    // The headers themselves, edited in place by the caller: not under the
    // lock (see NetworkRequest::headers).
    NetworkHeaders& headers() { return requestHeaders; }
    void setLimits(const NetworkLimits& limits)
    {
        change([&](RequestSettings& s) { s.limits = limits; });
    }
    NetworkLimits limits() const { return settings()->limits; }
    void setSecurity(const NetworkSecurity& security)
    {
        change([&](RequestSettings& s) { s.security = security; });
    }
    NetworkSecurity security() const { return settings()->security; }
    void setUploadProgress(const ProgressCallback& progress)
    {
        change([&](RequestSettings& s) { s.uploadProgress = progress; });
    }
    void setAuthentication(const NetworkAuth& auth)
    {
        change([&](RequestSettings& s) { s.auth = auth; });
    }
    NetworkAuth getAuthentication() const { return settings()->auth; }
    void setProxy(const NetworkProxy& proxy)
    {
        change([&](RequestSettings& s) {
            s.proxy = proxy;
            s.proxySet = true;
        });
    }
    NetworkProxy proxy() const { return proxyOf(*settings()); }
    void setTrace(const NetworkTrace& trace)
    {
        change([&](RequestSettings& s) { s.trace = trace; });
    }
    NetworkTrace trace() const { return settings()->trace; }
    void setCompression(bool accept)
    {
        change([&](RequestSettings& s) { s.compressed = accept; });
    }
    bool compression() const { return settings()->compressed; }
    std::string toString() const;

    // A transfer under method, its body in memory: none, or body sent as a
    // POST's is. POST, PUT and PATCH without one send an empty one, which
    // HTTP has them announce. A name that is no HTTP token, CONNECT, or a
    // HEAD with a body is refused: throws CURLE_BAD_FUNCTION_ARGUMENT.
    std::shared_ptr<NetworkReply> send(const CompletionCallback& done, const std::string& method, const Url& url,
                                       const std::string* body);
    // A multipart body under method, without the default form Content-Type.
    std::shared_ptr<NetworkReply> send(const CompletionCallback& done, const std::string& method, const Url& url,
                                       const std::shared_ptr<MultipartForm>& form);
    // A GET whose body goes to chunk, piece by piece.
    std::shared_ptr<NetworkReply> stream(const ChunkCallback& chunk, const CompletionCallback& done, const Url& url);
    // A GET into file; with resume, a file already at its path is continued
    // (see NetworkReplyPrivate).
    std::shared_ptr<NetworkReply> download(const ProgressCallback& progress, const CompletionCallback& done,
                                           const Url& url, std::unique_ptr<BlockFile> file, bool resume = false);

private:
    using Settings = std::shared_ptr<const RequestSettings>;

    // The settings now, to be read by one transfer.
    Settings settings() const;
    // Replaces the settings by a copy that edit changed.
    template <class Edit>
    void change(Edit edit)
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        auto next = std::make_shared<RequestSettings>(*current);
        edit(*next);
        current = std::move(next);
    }
    NetworkProxy proxyOf(const RequestSettings& s) const;
    // A transfer under method as the settings s have it; a multipart body
    // leaves out the default form Content-Type. Reads the URL first: one
    // that fails leaves nothing behind.
    TransferDescription describe(const RequestSettings& s, const std::string& method, const Url& url,
                                 bool multipart = false) const;
    // The request's header lines; for a multipart body without the default
    // form Content-Type.
    HeaderLines headerLines(bool multipart) const;

    std::shared_ptr<NetworkManager> manager;
    mutable std::mutex settingsMutex;
    Settings current;
    NetworkHeaders requestHeaders;
    // The header lines last made, shared by the transfers set up with them:
    // made again only when the headers (or the kind of body) change. Under
    // settingsMutex.
    mutable HeaderLines listed;
    mutable std::map<std::string, std::string> listedHeaders;
    mutable bool listedMultipart = false;
};

} // namespace privacy
} // namespace tandrel

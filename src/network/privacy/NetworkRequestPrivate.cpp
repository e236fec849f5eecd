/*
 * Turns a request's settings into transfers. Setters copy the whole RequestSettings under
 * settingsMutex and swap it in, and each send, stream or download takes one snapshot of it.
 * describe fills a TransferDescription from that snapshot, falling back to the manager for the
 * timeout, proxy and trace. Each method then adds its body or sink and hands the description to
 * TransferSetup::start. Header lines are built once and shared until the headers or the kind of
 * body change.
 */
#include "network/privacy/NetworkRequestPrivate.h"

#include "network/CurlCategory.h"
#include "network/NetworkManager.h"
#include "network/privacy/NetworkManagerPrivate.h"
#include "network/privacy/NetworkReplyPrivate.h"
#include "network/privacy/TransferSetup.h"

#include <utility>

namespace tandrel::privacy {

namespace {

const char* const formContentType = "application/x-www-form-urlencoded";

} // namespace

NetworkRequestPrivate::NetworkRequestPrivate(std::shared_ptr<NetworkManager> manager)
    : manager(std::move(manager))
    , current(std::make_shared<RequestSettings>())
{
    // Default headers. headerLines drops this Content-Type line again for a multipart body, unless
    // the caller has replaced it.
    requestHeaders.setHeader(NetworkHeaders::headerName(ContentType), formContentType);
    requestHeaders.setHeader(NetworkHeaders::headerName(UserAgent), "QMXClientType");
    if (!this->manager)
        this->manager = NetworkManager::instance();
    this->manager->d->start();
}

NetworkRequestPrivate::~NetworkRequestPrivate() = default;

NetworkRequestPrivate::Settings NetworkRequestPrivate::settings() const
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    // Returns the shared pointer itself, so a transfer keeps reading its snapshot even after a
    // later change swaps current.
    return current;
}

void NetworkRequestPrivate::setTimeout(int value)
{
    // Zero leaves the earlier or default setting in place, and timeoutSet unchanged. A negative
    // value is stored and reaches describe.
    if (value == 0)
        return;
    change([value](RequestSettings& s) {
        s.seconds = value;
        s.timeoutSet = true;
    });
}

void NetworkRequestPrivate::setHeaders(const NetworkHeaders& headers)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    requestHeaders = headers;
}

std::string NetworkRequestPrivate::toString() const
{
    // Taken before the lock because settings() locks the same non-recursive mutex; locking first
    // would deadlock.
    const Settings s = settings();
    std::lock_guard<std::mutex> lock(settingsMutex);
    return "request:\n" + requestHeaders.toString() + s->cookies.toString();
}

NetworkProxy NetworkRequestPrivate::proxyOf(const RequestSettings& s) const
{
    // A proxy set on the request wins. Otherwise the manager's proxy is read each time, so later
    // changes to it still apply.
    return s.proxySet ? s.proxy : manager->d->proxy();
}

TransferDescription NetworkRequestPrivate::describe(const RequestSettings& s, const std::string& method, const Url& url,
                                                    bool multipart) const
{
    TransferDescription d;
    d.url = url.toString();
    d.method = method;
    // s is only a snapshot and no lock is held here; headerLines takes settingsMutex itself.
    d.headers = headerLines(multipart);
    // A negative limit is kept here and refused by the set-up: libcurl would
    // take it as 49 days, a transfer that a silent server keeps for ever.
    d.timeLimit = std::chrono::seconds(s.timeoutSet ? s.seconds : manager->timeout());
    d.connectLimit = std::chrono::seconds(s.limits.phases.connectSeconds);
    d.stallTime = std::chrono::seconds(s.limits.phases.stallSeconds);
    d.stallBytesPerSecond = s.limits.phases.stallBytesPerSecond;
    d.maxBodySize = s.limits.maxBodySize;
    d.maxRedirects = s.limits.maxRedirects;
    // libcurl follows a GET's and a HEAD's redirects; the client those of
    // a body or a method of its own, which libcurl 7.88 gets wrong.
    d.follow = method == "GET" || method == "HEAD" ? TransferDescription::Follow::libcurl
                                                   : TransferDescription::Follow::client;
    // Unless asked, the certificate is not checked: the tool's gateway has a
    // self-signed one, and the signature checker is its trust decision.
    d.security = s.security;
    d.proxy = proxyOf(s);
    d.auth = s.auth;
    // A request without its own trace callback uses the manager's.
    d.trace = s.trace.callback ? s.trace : manager->d->trace();
    d.compressed = s.compressed;
    d.cookies = s.cookies;
    return d;
}

std::shared_ptr<NetworkReply> NetworkRequestPrivate::send(const CompletionCallback& done, const std::string& method,
                                                          const Url& url, const std::string* body)
{
    // Checked before the settings are read, so a refused method starts nothing. The error is
    // thrown as a std::error_code value in curl_category.
    if (!isToken(method) || method == "CONNECT" || (body != nullptr && method == "HEAD"))
        throw std::error_code(CURLE_BAD_FUNCTION_ARGUMENT, curl_category());
    const Settings s = settings();
    TransferDescription d = describe(*s, method, url);
    d.done = done;
    // Any body, even on a GET or a DELETE, moves redirects to the client. For example, a GET with
    // a body is followed by the client, not by libcurl as describe chose. The body is copied into
    // a shared const string, so the caller's string may go right away.
    if (body != nullptr || method == "POST" || method == "PUT" || method == "PATCH") {
        d.body = TransferDescription::Body::bytes;
        d.bytes = std::make_shared<const std::string>(body != nullptr ? *body : std::string());
        d.follow = TransferDescription::Follow::client;
        d.uploadProgress = s->uploadProgress;
    }
    return TransferSetup::start(manager, std::move(d));
}

std::shared_ptr<NetworkReply> NetworkRequestPrivate::send(const CompletionCallback& done, const std::string& method,
                                                          const Url& url, const std::shared_ptr<MultipartForm>& form)
{
    const Settings s = settings();
    // multipart true leaves the default form Content-Type out of the header lines.
    TransferDescription d = describe(*s, method, url, true);
    d.done = done;
    d.body = TransferDescription::Body::form;
    d.form = form;
    d.follow = TransferDescription::Follow::client;
    d.uploadProgress = s->uploadProgress;
    return TransferSetup::start(manager, std::move(d));
}

std::shared_ptr<NetworkReply> NetworkRequestPrivate::stream(const ChunkCallback& chunk, const CompletionCallback& done,
                                                            const Url& url)
{
    TransferDescription d = describe(*settings(), "GET", url);
    d.done = done;
    d.sink = TransferDescription::Sink::chunks;
    d.chunks = chunk;
    // A sliding limit moves forward on each write, so a long stream that keeps delivering is not
    // cut by the overall limit.
    d.sliding = true;
    return TransferSetup::start(manager, std::move(d));
}

std::shared_ptr<NetworkReply> NetworkRequestPrivate::download(const ProgressCallback& progress,
                                                              const CompletionCallback& done, const Url& url,
                                                              std::unique_ptr<BlockFile> file, bool resume)
{
    TransferDescription d = describe(*settings(), "GET", url);
    d.done = done;
    d.progress = progress;
    d.sink = TransferDescription::Sink::file;
    d.file = std::move(file);
    d.resume = resume;
    d.sliding = true;
    d.forbidReuse = true;
    return TransferSetup::start(manager, std::move(d));
}

HeaderLines NetworkRequestPrivate::headerLines(bool multipart) const
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    // The list is rebuilt when none exists, when the body kind flips, or when the header map
    // differs. Two GETs share one list; a multipart send after them rebuilds it, and the next GET
    // rebuilds it again.
    if (!listed.lines || multipart != listedMultipart || requestHeaders.headers != listedHeaders) {
        // With the default form Content-Type a multipart body would be
        // announced as url-encoded (and libcurl would mark each part an
        // attachment); left out, libcurl sends its own multipart/form-data
        // line with the boundary. A Content-Type the caller set is kept.
        const std::string formLine = NetworkHeaders::headerName(ContentType) + ": " + formContentType;
        auto made = std::make_shared<std::vector<std::string>>();
        for (const std::string& line : requestHeaders.headerLines()) {
            // Only the exact default line is dropped; a Content-Type the caller set differs from
            // it and stays.
            if (!multipart || line != formLine)
                made->push_back(line);
        }
        listed = {makeHeaderList(*made), std::move(made)};
        listedHeaders = requestHeaders.headers;
        listedMultipart = multipart;
    }
    // The returned copy shares the list, so replies keep it alive after a later rebuild replaces
    // listed.
    return listed;
}

} // namespace tandrel::privacy

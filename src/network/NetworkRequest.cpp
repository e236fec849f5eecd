/*
 * Gives a request three calling forms over one private object, d. Callback forms start a transfer
 * at once through d. Blocking forms run that same start inside waitFor and wait on its future.
 * PendingTransfer forms wrap the start in later, so it runs only when the transfer is started.
 * Downloads hand d a BlockFile made from a path or from the caller's FILE; resume differs only by
 * its final true argument.
 */
#include "network/NetworkRequest.h"

#include "network/NetworkManager.h"
#include "network/NetworkReply.h"
#include "network/privacy/BlockFile.h"
#include "network/privacy/NetworkRequestPrivate.h"

#include <utility>

namespace tandrel {

namespace {

using Reply = std::shared_ptr<NetworkReply>;
using Private = privacy::NetworkRequestPrivate;

// Starts a transfer with start(callback) and waits for its end, as the
// future form does: a transfer aborted or dropped by stop ends with
// CURLE_ABORTED_BY_CALLBACK, a set-up failure comes back in ec with an
// empty pointer.
template <class Start>
Reply waitFor(std::error_code& ec, Start start)
{
    PendingTransfer pending(std::move(start));
    // get() blocks this thread until the transfer's result is set, which keeps the start's
    // by-reference captures valid while it runs.
    TransferResult result = pending.future().get();
    ec = result.ec;
    return std::move(result.reply);
}

// A transfer that start(request, done) starts on request when it is started.
template <class Start>
PendingTransfer later(std::shared_ptr<Private> request, Start start)
{
    // Holds request by shared_ptr and start by value, so the transfer can start after the
    // NetworkRequest and the caller's arguments are gone.
    return PendingTransfer([request = std::move(request), start = std::move(start)](const CompletionCallback& done) {
        return start(*request, done);
    });
}

std::unique_ptr<privacy::BlockFile> fileAt(const std::string& path)
{
    // Each call builds a new BlockFile for path; no two transfers share one.
    return std::make_unique<privacy::BlockFile>(path);
}

} // namespace

std::shared_ptr<NetworkRequest> NetworkRequest::create(std::shared_ptr<NetworkManager> manager)
{
    // The manager is moved into the private part, which keeps it alive as long as the request is.
    return std::shared_ptr<NetworkRequest>(new NetworkRequest(std::move(manager)));
}

NetworkRequest::NetworkRequest(std::shared_ptr<NetworkManager> manager)
    : d(new privacy::NetworkRequestPrivate(std::move(manager)))
{
}

NetworkRequest::~NetworkRequest() = default;

// This accessor and those below, up to toString, only forward to d, where the settings live.
void NetworkRequest::setAuthentication(const NetworkAuth& auth)
{
    d->setAuthentication(auth);
}

NetworkAuth NetworkRequest::authentication() const
{
    return d->getAuthentication();
}

void NetworkRequest::setProxy(const NetworkProxy& proxy)
{
    d->setProxy(proxy);
}

NetworkProxy NetworkRequest::proxy() const
{
    return d->proxy();
}

void NetworkRequest::setTrace(const NetworkTrace& trace)
{
    d->setTrace(trace);
}

NetworkTrace NetworkRequest::trace() const
{
    return d->trace();
}

void NetworkRequest::setCompression(bool accept)
{
    d->setCompression(accept);
}

bool NetworkRequest::compression() const
{
    return d->compression();
}

void NetworkRequest::setTimeout(int seconds)
{
    d->setTimeout(seconds);
}

int NetworkRequest::timeout() const
{
    return d->timeout();
}

void NetworkRequest::setOptions(const NetworkOptions& options)
{
    d->setOptions(options);
}

NetworkOptions NetworkRequest::options() const
{
    return d->options();
}

void NetworkRequest::setLimits(const NetworkLimits& limits)
{
    d->setLimits(limits);
}

NetworkLimits NetworkRequest::limits() const
{
    return d->limits();
}

void NetworkRequest::setSecurity(const NetworkSecurity& security)
{
    d->setSecurity(security);
}

NetworkSecurity NetworkRequest::security() const
{
    return d->security();
}

void NetworkRequest::setUploadProgress(const ProgressCallback& progress)
{
    d->setUploadProgress(progress);
}

void NetworkRequest::setHeaders(const NetworkHeaders& headers)
{
    d->setHeaders(headers);
}

NetworkHeaders& NetworkRequest::headers()
{
    // A reference into d: edits through it change the stored headers as setHeaders does.
    return d->headers();
}

std::string NetworkRequest::toString() const
{
    return d->toString();
}

Reply NetworkRequest::send(const CompletionCallback& done, const std::string& method, const Url& url)
{
    // nullptr means no body; the body overloads pass &body instead, which may point to an empty
    // string.
    return d->send(done, method, url, nullptr);
}

Reply NetworkRequest::send(std::error_code& ec, const std::string& method, const Url& url)
{
    // Captures by reference, which holds because waitFor returns only once the transfer has ended.
    return waitFor(ec, [&](const CompletionCallback& done) { return d->send(done, method, url, nullptr); });
}

Reply NetworkRequest::send(const CompletionCallback& done, const std::string& method, const Url& url,
                           const std::string& body)
{
    return d->send(done, method, url, &body);
}

Reply NetworkRequest::send(std::error_code& ec, const std::string& method, const Url& url, const std::string& body)
{
    return waitFor(ec, [&](const CompletionCallback& done) { return d->send(done, method, url, &body); });
}

Reply NetworkRequest::send(const CompletionCallback& done, const std::string& method, const Url& url,
                           const std::shared_ptr<MultipartForm>& form)
{
    return d->send(done, method, url, form);
}

Reply NetworkRequest::send(std::error_code& ec, const std::string& method, const Url& url,
                           const std::shared_ptr<MultipartForm>& form)
{
    return waitFor(ec, [&](const CompletionCallback& done) { return d->send(done, method, url, form); });
}

Reply NetworkRequest::stream(const ChunkCallback& chunk, const CompletionCallback& done, const Url& url)
{
    return d->stream(chunk, done, url);
}

Reply NetworkRequest::stream(std::error_code& ec, const ChunkCallback& chunk, const Url& url)
{
    return waitFor(ec, [&](const CompletionCallback& done) { return d->stream(chunk, done, url); });
}

Reply NetworkRequest::resume(const ProgressCallback& progress, const CompletionCallback& done, const Url& url,
                             const std::string& path)
{
    // true selects resume in d->download; download below is the same call without it.
    return d->download(progress, done, url, fileAt(path), true);
}

Reply NetworkRequest::resume(std::error_code& ec, const ProgressCallback& progress, const Url& url,
                             const std::string& path)
{
    // Goes through the callback form of resume, so the BlockFile is built inside the waited-on
    // start.
    return waitFor(ec, [&](const CompletionCallback& done) { return resume(progress, done, url, path); });
}

Reply NetworkRequest::download(const ProgressCallback& progress, const CompletionCallback& done, const Url& url,
                               const std::string& path)
{
    return d->download(progress, done, url, fileAt(path));
}

Reply NetworkRequest::download(std::error_code& ec, const ProgressCallback& progress, const Url& url,
                               const std::string& path)
{
    return waitFor(ec, [&](const CompletionCallback& done) { return download(progress, done, url, path); });
}

Reply NetworkRequest::download(const ProgressCallback& progress, const CompletionCallback& done, const Url& url,
                               std::FILE* file)
{
    // The caller's FILE is wrapped in a BlockFile rather than opened by path.
    return d->download(progress, done, url, std::make_unique<privacy::BlockFile>(file));
}

Reply NetworkRequest::download(std::error_code& ec, const ProgressCallback& progress, const Url& url, std::FILE* file)
{
    return waitFor(ec, [&](const CompletionCallback& done) { return download(progress, done, url, file); });
}

PendingTransfer NetworkRequest::send(const std::string& method, const Url& url)
{
    // Copies method and url, since the returned PendingTransfer may start after this call's
    // references are gone.
    return later(
        d, [method, url](Private& r, const CompletionCallback& done) { return r.send(done, method, url, nullptr); });
}

PendingTransfer NetworkRequest::send(const std::string& method, const Url& url, const std::string& body)
{
    return later(d, [method, url, body](Private& r, const CompletionCallback& done) {
        // &body points at the lambda's own copy of body, which lives as long as the stored start.
        return r.send(done, method, url, &body);
    });
}

PendingTransfer NetworkRequest::send(const std::string& method, const Url& url,
                                     const std::shared_ptr<MultipartForm>& form)
{
    // Copying the form pointer makes the PendingTransfer share the MultipartForm struct while it
    // holds the start.
    return later(
        d, [method, url, form](Private& r, const CompletionCallback& done) { return r.send(done, method, url, form); });
}

PendingTransfer NetworkRequest::stream(const ChunkCallback& chunk, const Url& url)
{
    // chunk is copied with url, so the callback outlives the caller's object.
    return later(d, [chunk, url](Private& r, const CompletionCallback& done) { return r.stream(chunk, done, url); });
}

PendingTransfer NetworkRequest::download(const Url& url, const std::string& path)
{
    return later(d, [url, path](Private& r, const CompletionCallback& done) {
        // Future-form downloads pass nullptr: they take no progress callback.
        return r.download(nullptr, done, url, fileAt(path));
    });
}

PendingTransfer NetworkRequest::download(const Url& url, std::FILE* file)
{
    return later(d, [url, file](Private& r, const CompletionCallback& done) {
        // Only the FILE pointer is copied, so the caller's FILE must stay open until the transfer
        // ends.
        return r.download(nullptr, done, url, std::make_unique<privacy::BlockFile>(file));
    });
}

PendingTransfer NetworkRequest::resume(const Url& url, const std::string& path)
{
    return later(d, [url, path](Private& r, const CompletionCallback& done) {
        // The same as download(url, path) but with resume's true flag.
        return r.download(nullptr, done, url, fileAt(path), true);
    });
}

} // namespace tandrel

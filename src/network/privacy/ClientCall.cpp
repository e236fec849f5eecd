#include "network/privacy/ClientCall.h"

#include "network/ClientError.h"
#include "network/CurlCategory.h"
#include "network/NetworkManager.h"
#include "network/NetworkReply.h"
#include "network/Url.h"
#include "network/privacy/CacheStore.h"
#include "network/privacy/ClientPrivate.h"
#include "network/privacy/HeaderLines.h"
#include "network/privacy/MultipartBody.h"
#include "network/privacy/NetworkReplyPrivate.h"
#include "network/privacy/Redaction.h"
#include "network/privacy/TransferSetup.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <new>
#include <random>
#include <utility>

namespace tandrel::privacy {

namespace {

using Body = TransferDescription::Body;

// "Not Found" of "HTTP/1.1 404 Not Found"; HTTP/2 has none.
std::string reasonOf(const std::string& statusLine)
{
    const std::size_t code = statusLine.find(' ');
    const std::size_t reason = code == std::string::npos ? code : statusLine.find(' ', code + 1);
    if (reason == std::string::npos)
        return {};
    const std::size_t end = statusLine.find_last_not_of(' ');
    return end > reason ? statusLine.substr(reason + 1, end - reason) : std::string();
}

std::string versionOf(long version)
{
    switch (version) {
    case CURL_HTTP_VERSION_1_0:
        return "1.0";
    case CURL_HTTP_VERSION_1_1:
        return "1.1";
    case CURL_HTTP_VERSION_2_0:
        return "2";
    case CURL_HTTP_VERSION_3:
        return "3";
    default:
        return {};
    }
}

std::chrono::microseconds microseconds(std::int64_t value)
{
    return std::chrono::microseconds(value);
}

// What the options say of every transfer of a request's.
void applyOptions(const ClientOptions& o, TransferDescription& d)
{
    d.queueLimit = o.queueTimeout;
    d.timeLimit = o.totalTimeout;
    d.connectLimit = o.connectTimeout;
    d.stallTime = std::chrono::ceil<std::chrono::seconds>(o.stallTimeout);
    d.maxBodySize = o.maxBodySize;
    d.follow = TransferDescription::Follow::client;
    d.maxRedirects = o.maxRedirects;
    d.httpsToHttp = o.allowHttpsToHttp;
    d.security.verifyPeer = !o.tls.insecureSkipVerification;
    d.security.caFile = o.tls.caFile;
    d.security.caDirectory = o.tls.caDirectory;
    d.security.pinnedPublicKey = o.tls.pinnedPublicKey;
    d.security.clientCertificate = o.tls.clientCertificate;
    d.security.clientKey = o.tls.clientKey;
    d.proxy = o.proxy;
    d.auth = o.auth;
    d.trace = o.trace;
    d.compressed = o.compression;
    d.routing = o.routing;
    d.webOnly = true;
    d.cookies.enableSendCookies = false;
}

} // namespace

void ClientCall::start(const std::shared_ptr<ClientPrivate>& client, const Request& request, ResponseCallback done)
{
    const auto call = std::make_shared<ClientCall>(client, request, std::move(done));
    // From here on the response comes through done, never an exception.
    try {
        if (request.token) {
            const std::weak_ptr<ClientCall> weak = call;
            call->registration = request.token->onCancel([weak] { abort(weak, ClientError::cancelled); });
        }
    } catch (const std::bad_alloc&) {
        call->complete(Response(std::make_error_code(std::errc::not_enough_memory)));
        return;
    }
    // On an engine shared with other clients, the client's stop ends it.
    if (client->tracks() && !client->track(call)) {
        call->complete(Response(ClientError::stopped));
        return;
    }
    // Hooks and a transport run on the worker, as every callback of a
    // request's does.
    const bool hooked = !call->options->beforeSend.empty() || !request.beforeHooks.empty();
    if ((hooked || client->transport() || call->usesCache()) && !client->onWorker()) {
        const bool cancelled = request.token && request.token->cancelled();
        if (!call->attemptAfter(std::chrono::milliseconds(0)))
            call->complete(Response(cancelled ? ClientError::cancelled : ClientError::stopped));
        return;
    }
    call->attempt();
}

ClientCall::ClientCall(std::shared_ptr<ClientPrivate> client, const Request& request, ResponseCallback done)
    : client(std::move(client))
    , options(request.ownOptions ? request.ownOptions : this->client->options())
    , request(request)
    , done(std::move(done))
{
}

// Let go of by the transfer without a response given: it was cancelled,
// or stopped, or the engine stopped (or was stopped already).
ClientCall::~ClientCall()
{
    const bool cancelled = request.token && request.token->cancelled();
    if (request.token)
        request.token->forget(registration);
    try {
        complete(Response(cancelling ? endedAs : cancelled ? ClientError::cancelled : ClientError::stopped));
    } catch (...) {
        // The caller's callback threw: nothing to hand it to here.
    }
}

void ClientCall::attempt()
{
    ++attempts;
    bool go = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        timer = 0;
        go = starting = !cancelling;
    }
    if (!go) {
        complete(Response(endedAs));
        return;
    }
    std::error_code failure;
    std::shared_ptr<NetworkReply> reply;
    try {
        // Each attempt from the request as it was sent.
        sent.reset();
        if (!options->beforeSend.empty() || !request.beforeHooks.empty()) {
            sent = request;
            failure = runBeforeSend(*sent);
        }
        attemptStarted = std::chrono::system_clock::now();
        if (!failure && usesCache() && answeredFromStore())
            return;
        if (!failure && client->transport()) {
            serve(sent ? *sent : request);
            return;
        }
        TransferDescription description = failure ? TransferDescription() : describe(sent ? *sent : request, failure);
        if (!failure)
            reply = TransferSetup::start(client->manager(), std::move(description));
    } catch (const std::error_code& thrown) {
        failure = thrown;
    } catch (const std::bad_alloc&) {
        failure = std::make_error_code(std::errc::not_enough_memory);
    }
    bool cancel = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        starting = false;
        current = reply;
        cancel = cancelling;
    }
    if (failure)
        complete(Response(failure));
    else if (cancel)
        reply->abort();
}

std::error_code ClientCall::runBeforeSend(Request& r) const
{
    for (const auto* hooks : {&options->beforeSend, &request.beforeHooks}) {
        for (const BeforeSendHook& hook : *hooks) {
            std::error_code refused;
            try {
                refused = hook(r);
            } catch (const std::error_code& thrown) {
                refused = thrown;
            } catch (...) {
                refused = make_error_code(ClientError::callbackStopped);
            }
            if (refused)
                return refused;
        }
    }
    return {};
}

bool ClientCall::runAfterReceive(const Response& response) const
{
    bool retry = false;
    for (const auto* hooks : {&options->afterReceive, &request.afterHooks}) {
        for (const AfterReceiveHook& hook : *hooks) {
            try {
                retry = hook(sent ? *sent : request, response) == AfterReceive::retry || retry;
            } catch (...) {
                // As a completion callback's: dropped, the others run.
            }
        }
    }
    return retry;
}

Url ClientCall::urlOf(const Request& r, std::error_code& failure)
{
    Url url = Url::parse(r.target, failure);
    if (!failure) {
        for (const auto& [name, value] : r.parameters)
            url.appendQuery(name, value);
    }
    return url;
}

// On the worker: the request handed to the transport, its answer through
// the request's callbacks as a server's would go, then on as any response.
void ClientCall::serve(const Request& r)
{
    std::error_code failure;
    TransportRequest outgoing = transportRequest(r, failure);
    Response response(failure);
    // As libcurl reports a body it sent, while its size is known.
    const auto sentSize = static_cast<unsigned long long>(outgoing.body.size());
    if (!failure && r.uploadProgress && sentSize > 0)
        r.uploadProgress(sentSize, sentSize);
    if (!failure) {
        try {
            response = client->transport()(outgoing);
        } catch (const std::error_code& thrown) {
            response = Response(thrown);
        } catch (const std::bad_alloc&) {
            response = Response(std::make_error_code(std::errc::not_enough_memory));
        } catch (...) {
            response = Response(make_error_code(ClientError::callbackStopped));
        }
    }
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        starting = false;
        cancelled = cancelling;
    }
    // Cancelled while the transport answered: ended so, as a transfer is.
    if (cancelled)
        response = Response(endedAs);
    else if (!response.failure)
        deliver(r, outgoing.url, response);
    if (options->cache)
        throughCache(response);
    settle(std::move(response));
}

TransportRequest ClientCall::transportRequest(const Request& r, std::error_code& failure) const
{
    TransportRequest out;
    const Url url = urlOf(r, failure);
    if (failure)
        return out;
    const std::string scheme = url.scheme();
    if (scheme != "http" && scheme != "https") {
        failure = std::make_error_code(std::errc::protocol_not_supported);
        return out;
    }
    out.method = r.verb;
    out.url = url.toString();
    const Body body = bodyKind(r);
    const std::optional<Headers> fields = sentFields(r, body);
    if (!isToken(r.verb) || !fields) {
        failure = std::error_code(CURLE_BAD_FUNCTION_ARGUMENT, curl_category());
        return out;
    }
    out.headers = *fields;
    if (body == Body::bytes && r.bodyBytes) {
        out.body = *r.bodyBytes;
    } else if (body == Body::file) {
        out.body = fileContent(r.bodyPath, failure);
    } else if (body == Body::reader) {
        std::vector<char> piece(std::size_t{16} * 1024);
        for (std::size_t got = 1; got > 0 && (!r.bodySize || out.body.size() < *r.bodySize);) {
            got = r.bodyReader(piece.data(), piece.size());
            if (got > piece.size()) {
                failure = make_error_code(ClientError::callbackStopped);
                break;
            }
            out.body.append(piece.data(), got);
        }
    } else if (body == Body::parts) {
        static thread_local std::minstd_rand random(std::random_device{}());
        const std::string boundary = "tandrel-" + std::to_string(random()) + std::to_string(random());
        out.body = multipartBody(*r.bodyParts, boundary, failure);
        if (!out.headers.has("Content-Type"))
            out.headers.add("Content-Type", "multipart/form-data; boundary=" + boundary);
    }
    return out;
}

Body ClientCall::bodyKind(const Request& r)
{
    // POST, PUT and PATCH announce that they have no content.
    const bool empty = r.kind == Request::Body::none && (r.verb == "POST" || r.verb == "PUT" || r.verb == "PATCH");
    const Body kinds[] = {Body::none, Body::bytes, Body::parts, Body::file, Body::reader};
    return empty ? Body::bytes : kinds[static_cast<int>(r.kind)];
}

std::optional<Headers> ClientCall::sentFields(const Request& r, Body body) const
{
    const std::optional<HeaderLines> lines = headerLines(r, body);
    if (!lines)
        return std::nullopt;
    // "Name;" sends an empty value, "Name:" none (see fieldLines).
    Headers fields;
    for (const std::string& line : *lines->lines) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            fields.add(line.substr(0, line.size() - 1), "");
        } else if (const std::size_t value = line.find_first_not_of(' ', colon + 1); value != std::string::npos) {
            fields.add(line.substr(0, colon), line.substr(value));
        }
    }
    return fields;
}

// A caller's own conditional request is the server's to answer.
bool ClientCall::usesCache() const
{
    const std::string& m = request.verb;
    const auto conditional = [](const Headers& fields) {
        return fields.has("If-None-Match") || fields.has("If-Modified-Since") || fields.has("If-Match")
               || fields.has("If-Unmodified-Since") || fields.has("If-Range");
    };
    return options->cache && (m == "GET" || m == "HEAD") && request.savePath.empty() && !request.chunkCallback
           && !request.headCallback && !request.downloadProgress && !conditional(request.fields)
           && !conditional(options->headers);
}

bool ClientCall::answeredFromStore()
{
    stored.reset();
    if (std::optional<Response> kept = fromStore(sent ? *sent : request)) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            starting = false;
        }
        settle(std::move(*kept));
        return true;
    }
    // Stale, or to be confirmed: asked for again with its validators.
    if (stored) {
        if (!sent)
            sent = request;
        if (const std::string tag = stored->fields.get("ETag"); !tag.empty())
            sent->header("If-None-Match", tag);
        if (const std::string modified = stored->fields.get("Last-Modified"); !modified.empty())
            sent->header("If-Modified-Since", modified);
    }
    return false;
}

std::optional<ClientCall::CacheKey> ClientCall::cacheKey(const Request& r) const
{
    std::error_code failure;
    const Url target = urlOf(r, failure);
    std::optional<Headers> fields = failure ? std::nullopt : sentFields(r, Body::none);
    // Not for a part of a resource: the store keeps whole answers.
    if (!fields || fields->has("Range"))
        return std::nullopt;
    const std::string given = target.toString();
    // Kept by the URL without credentials, which never go into a store.
    std::string url = withoutCredentials(given);
    const bool credentialed = options->auth.scheme != NetworkAuth::Scheme::none || url != given;
    return CacheKey{std::move(url), std::move(*fields), credentialed};
}

std::optional<Response> ClientCall::fromStore(const Request& r)
{
    const std::optional<CacheKey> key = cacheKey(r);
    if (!key)
        return std::nullopt;
    const std::string& url = key->url;
    const Headers* fields = &key->fields;
    CacheStore& store = *options->cache->store;
    const CacheControl asked(*fields);
    // Only what is kept, fresh or not, or a 504 (RFC 9111, 5.2.1.7).
    const bool onlyKept = asked.has("only-if-cached");
    stored = store.find(url, *fields);
    if (!stored)
        return onlyKept ? std::optional<Response>(Response(504, {})) : std::nullopt;
    const std::chrono::seconds age = CacheStore::age(*stored);
    const std::optional<std::int64_t> oldest = asked.seconds("max-age");
    // Another attempt asks the server: a kept answer led to it.
    const bool fresh = attempts == 1 && !asked.has("no-cache") && !CacheControl(stored->fields).has("no-cache")
                       && age < store.freshness(*stored) && (!oldest || age.count() <= *oldest);
    if (!fresh && !onlyKept)
        return std::nullopt;
    return keptAnswer(*stored, r);
}

Response ClientCall::keptAnswer(const CacheStore::Entry& entry, const Request& r) const
{
    Response kept(entry.status, r.verb == "HEAD" ? std::string() : entry.body, entry.fields);
    kept.cached = true;
    kept.cacheAge = CacheStore::age(entry);
    kept.fields.set("Age", std::to_string(kept.cacheAge.count()));
    kept.version = entry.version;
    kept.finalUrl = withoutCredentials(entry.url);
    return kept;
}

// After an attempt that went out: a 304 answers from the store, an answer
// that may be kept is, and a change by an unsafe method drops what is kept.
void ClientCall::throughCache(Response& response)
{
    const Request& r = sent ? *sent : request;
    const std::optional<CacheKey> key = response.failure ? std::nullopt : cacheKey(r);
    if (!key)
        return;
    const std::string& url = key->url;
    const Headers* fields = &key->fields;
    CacheStore& store = *options->cache->store;
    const std::string& m = r.verb;
    if (m != "GET" && m != "HEAD") {
        if (m != "OPTIONS" && m != "TRACE" && response.code >= 200 && response.code < 400)
            invalidate(store, url, response.fields);
        return;
    }
    // An answer whose body went elsewhere is not whole here.
    if (!usesCache())
        return;
    CacheStore::Entry entry;
    if (stored && response.code == 304) {
        // The stored answer, its fields as the 304 has them (RFC 9111, 4.3.4).
        entry = std::move(*stored);
        confirm(entry, response.fields);
    } else if (m == "GET" && response.phases.redirects == 0) {
        // (An answer that came after redirects is another URL's.)
        entry.status = response.code;
        entry.version = response.version;
        entry.fields = response.fields;
        entry.body = response.content;
    } else {
        return;
    }
    // Cookies go to the jar, never into a store.
    entry.fields.remove("Set-Cookie").remove("Set-Cookie2");
    entry.url = url;
    entry.requested = attemptStarted;
    entry.received = std::chrono::system_clock::now();
    const auto varied = CacheStore::varied(entry.fields, *fields);
    if (!varied || !store.storable(entry.status, entry.fields, *fields, key->credentialed)) {
        if (response.code == 304)
            response = keptAnswer(entry, r);
        return;
    }
    entry.varied = *varied;
    if (response.code == 304) {
        const Timings phases = response.phases;
        response = keptAnswer(entry, r);
        response.phases = phases;
    }
    store.put(std::move(entry));
}

// The kept answer's fields as a 304 that confirmed it has them (RFC 9111,
// 4.3.4); its age starts again: a Date or Age the 304 lacks is not the old one.
void ClientCall::confirm(CacheStore::Entry& entry, const Headers& fields)
{
    entry.fields.remove("Date").remove("Age");
    for (const auto& [name, value] : fields) {
        if (!sameFieldName(name, "Content-Length"))
            entry.fields.remove(name);
    }
    for (const auto& [name, value] : fields) {
        if (!sameFieldName(name, "Content-Length"))
            entry.fields.add(name, value);
    }
}

// A change by an unsafe method drops what is kept for its URL, and for the
// URLs of the same origin its Location and Content-Location name (RFC
// 9111, 4.4).
void ClientCall::invalidate(CacheStore& store, const std::string& url, const Headers& fields)
{
    store.remove(url);
    for (const char* name : {"Location", "Content-Location"}) {
        const std::string named = fields.get(name);
        if (named.empty())
            continue;
        try {
            Url base(url);
            const std::string origin = base.scheme() + "://" + base.host() + ":" + base.port();
            base.setUrl(named);
            if (base.scheme() + "://" + base.host() + ":" + base.port() == origin)
                store.remove(withoutCredentials(base.toString()));
        } catch (const std::error_code&) {
            // Not a URL: nothing kept under it.
        }
    }
}

// As the engine would hand a server's answer on: its URL, the body's
// bound, the head callback, then the body to its file or chunk callback.
void ClientCall::deliver(const Request& r, const std::string& url, Response& response) const
{
    response.finalUrl = withoutCredentials(url);
    response.version = "1.1";
    if (r.verb == "HEAD")
        response.content.clear();
    const auto stop = [&response](std::error_code why) {
        response.failure = why;
        response.content.clear();
    };
    const std::uint64_t bound = options->maxBodySize;
    if (bound > 0 && response.content.size() > bound)
        return stop(std::error_code(CURLE_FILESIZE_EXCEEDED, curl_category()));
    if (request.headCallback) {
        Response head(response.code, {}, response.fields);
        head.finalUrl = response.finalUrl;
        head.version = response.version;
        if (!request.headCallback(head))
            return stop(make_error_code(ClientError::callbackStopped));
    }
    const auto size = static_cast<unsigned long long>(response.content.size());
    if (r.downloadProgress && size > 0)
        r.downloadProgress(size, size);
    if (!r.savePath.empty()) {
        std::ofstream file(r.savePath, std::ios::binary | std::ios::trunc);
        file.write(response.content.data(), static_cast<std::streamsize>(response.content.size()));
        file.close();
        if (!file)
            return stop(std::error_code(CURLE_WRITE_ERROR, curl_category()));
        response.content.clear();
    } else if (r.chunkCallback) {
        if (!response.content.empty() && !r.chunkCallback(response.content.data(), response.content.size()))
            return stop(make_error_code(ClientError::callbackStopped));
        response.content.clear();
    }
}

TransferDescription ClientCall::describe(const Request& r, std::error_code& failure)
{
    const ClientOptions& o = *options;
    TransferDescription d;
    // The target as given when nothing is added to it: libcurl reads it the
    // same way. It is parsed to be checked, unless it is the one this thread
    // found good last, and to be added to, or to know its host under a cap
    // on the transfers to one host.
    static thread_local std::string lastGood;
    const bool perHost = client->options()->maxConnectionsPerHost > 0;
    d.url = r.target;
    if (!r.parameters.empty() || perHost || r.target != lastGood) {
        const Url url = urlOf(r, failure);
        if (failure)
            return d;
        if (perHost)
            d.slotKey = url.host() + ":" + (url.port().empty() ? url.scheme() : url.port());
        if (!r.parameters.empty())
            d.url = url.toString();
        else
            lastGood = r.target;
    }
    d.method = r.verb;

    d.body = bodyKind(r);
    // The lines of a request that adds nothing to the client's are made once.
    const bool plain = d.body == Body::none && r.fields.empty() && r.bodyType.empty() && options == client->options();
    const std::optional<HeaderLines> lines = plain ? client->plainLines([&] { return headerLines(r, Body::none); })
                                                   : headerLines(r, d.body);
    if (!isToken(d.method) || !lines) {
        failure = std::error_code(CURLE_BAD_FUNCTION_ARGUMENT, curl_category());
        return d;
    }
    d.headers = *lines;
    d.bytes = r.bodyBytes;
    d.parts = r.bodyParts;
    d.uploadPath = r.bodyPath;
    d.read = r.bodyReader;
    d.size = r.bodySize;

    if (!r.savePath.empty()) {
        d.sink = TransferDescription::Sink::file;
        d.file = std::make_unique<BlockFile>(r.savePath);
    } else if (r.chunkCallback) {
        d.sink = TransferDescription::Sink::chunks;
        d.chunks = r.chunkCallback;
    }
    const std::shared_ptr<ClientCall> self = shared_from_this();
    d.done = [self](const std::error_code& ec, const std::shared_ptr<NetworkReply>& reply) {
        self->finished(ec, reply);
    };
    if (request.headCallback)
        d.head = [self](NetworkReplyPrivate& reply) { return self->request.headCallback(self->headOf(reply)); };
    d.progress = r.downloadProgress;
    d.uploadProgress = r.uploadProgress;
    applyOptions(o, d);
    // The client's jar and policies, whatever the request's options say.
    d.share = client->transferShare();
    return d;
}

std::optional<HeaderLines> ClientCall::headerLines(const Request& r, TransferDescription::Body body) const
{
    std::vector<std::string> lines;
    if (!fieldLines(r, lines))
        return std::nullopt;
    // A body libcurl sends as a POST's would otherwise go out typed as a
    // form: "Content-Type:" sends none. Parts have libcurl's own type.
    const bool typed = std::any_of(lines.begin(), lines.end(),
                                   [](const std::string& line) { return headerLineNamed(line, {"content-type"}); });
    if (!typed && !r.bodyType.empty())
        lines.emplace_back("Content-Type: " + r.bodyType);
    else if (!typed && body != Body::none && body != Body::parts)
        lines.emplace_back("Content-Type:");
    auto made = std::make_shared<std::vector<std::string>>(std::move(lines));
    return HeaderLines{makeHeaderList(*made), std::move(made)};
}

bool ClientCall::fieldLines(const Request& r, std::vector<std::string>& lines) const
{
    const ClientOptions& o = *options;
    bool agent = false;
    for (const Headers* fields : {&o.headers, static_cast<const Headers*>(&r.fields)}) {
        for (const auto& [name, value] : *fields) {
            if (!isToken(name) || !isFieldValue(value))
                return false;
            agent = agent || headerLineNamed(name + ":", {"user-agent"});
            // An empty value goes as "Name;": "Name:" would send none.
            lines.emplace_back(value.empty() ? name + ";" : name + ": " + value);
        }
    }
    if (!agent && !o.userAgent.empty())
        lines.emplace_back("User-Agent: " + o.userAgent);
    return isFieldValue(r.bodyType) && isFieldValue(o.userAgent);
}

void ClientCall::finished(const std::error_code& ec, const std::shared_ptr<NetworkReply>& reply)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        current.reset();
    }
    // Aborted by a callback of the request's: its head or chunk callback,
    // or its reader. (The client's own aborts never call back.)
    const bool byCallback = ec == std::error_code(CURLE_ABORTED_BY_CALLBACK, curl_category());
    Response response(byCallback ? make_error_code(ClientError::callbackStopped) : ec);
    NetworkReplyPrivate& r = *reply->d;
    response.code = r.statusCode();
    response.phrase = reasonOf(r.responseHead().statusLine());
    response.version = versionOf(r.measures().httpVersion);
    response.fields = r.responseHead().fields();
    response.content = r.takeBody();
    response.finalUrl = r.url();
    const auto& phases = r.measures().phases;
    response.phases = {
        microseconds(phases[0]),
        microseconds(phases[1]),
        microseconds(phases[2]),
        microseconds(phases[3]),
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started),
        r.measures().redirects};
    if (options->cache)
        throughCache(response);
    settle(std::move(response));
}

void ClientCall::settle(Response response)
{
    const std::chrono::milliseconds wait = retryWait(response, runAfterReceive(response));
    if (wait.count() >= 0 && retryAfter(wait, response))
        return;
    complete(std::move(response));
}

std::chrono::milliseconds ClientCall::retryWait(const Response& response, bool asked) const
{
    const RetryPolicy& policy = options->retry;
    const std::chrono::milliseconds none(-1);
    const std::string& m = request.verb;
    const bool idempotent = m == "GET" || m == "HEAD" || m == "PUT" || m == "DELETE" || m == "OPTIONS" || m == "TRACE";
    // A reader's body is gone, and chunks handed on can't be taken back.
    if (attempts >= policy.attempts || (!idempotent && !policy.nonIdempotent) || request.kind == Request::Body::reader
        || (request.chunkCallback && response.status() != 0))
        return none;
    const int e = response.error().category() == curl_category() ? response.error().value() : -1;
    // A transport's failures count as the network's do.
    const std::error_code failed = response.error();
    const bool unconnected = e == CURLE_COULDNT_CONNECT || e == CURLE_COULDNT_RESOLVE_HOST
                             || e == CURLE_COULDNT_RESOLVE_PROXY || e == CURLE_GOT_NOTHING
                             || (e < 0 && failed
                                 && (failed == std::errc::connection_refused || failed == std::errc::host_unreachable
                                     || failed == std::errc::network_unreachable));
    const bool statusListed = !response.error()
                              && std::find(policy.statuses.begin(), policy.statuses.end(), response.status())
                                     != policy.statuses.end();
    if (!(unconnected && policy.onConnectFailure) && !statusListed && !asked)
        return none;
    // Retry-After: seconds, or an HTTP date.
    const std::string after = response.headers().get("Retry-After");
    if (statusListed && (response.status() == 429 || response.status() == 503) && !after.empty()) {
        std::chrono::milliseconds asked = none;
        if (after.find_first_not_of("0123456789") == std::string::npos && after.size() < 10)
            asked = std::chrono::seconds(std::stol(after));
        else if (const time_t at = curl_getdate(after.c_str(), nullptr); at >= 0)
            asked = std::chrono::seconds(std::max<time_t>(0, at - std::time(nullptr)));
        if (asked >= std::chrono::milliseconds::zero())
            return std::min(asked, policy.maxBackoff);
    }
    // Exponential, less a random part of up to half, so that clients that
    // failed together do not come back together.
    const auto doubled = policy.backoff * (1LL << std::min(attempts - 1, 20));
    const std::chrono::milliseconds wait = std::min<std::chrono::milliseconds>(doubled, policy.maxBackoff);
    static thread_local std::minstd_rand random(std::random_device{}());
    const auto jitter = wait.count() / 2 > 0 ? random() % static_cast<unsigned long>(wait.count() / 2 + 1) : 0;
    return wait - std::chrono::milliseconds(jitter);
}

bool ClientCall::retryAfter(std::chrono::milliseconds wait, const Response& response)
{
    if (const TraceCallback& trace = options->trace.callback) {
        const std::string why = response.error() ? response.error().message()
                                                 : "status " + std::to_string(response.status());
        try {
            trace(TraceKind::text, "Attempt " + std::to_string(attempts + 1) + " of "
                                       + std::to_string(options->retry.attempts) + " in " + std::to_string(wait.count())
                                       + " ms, after " + why + "\n");
        } catch (...) {
        }
    }
    return attemptAfter(wait);
}

bool ClientCall::attemptAfter(std::chrono::milliseconds wait)
{
    const std::shared_ptr<ClientCall> self = shared_from_this();
    std::lock_guard<std::mutex> lock(mutex);
    if (cancelling)
        return false;
    timer = client->schedule(std::chrono::steady_clock::now() + wait, [self] { self->attempt(); });
    return timer != 0;
}

Response ClientCall::headOf(const NetworkReplyPrivate& reply) const
{
    Response head;
    head.code = reply.statusCode();
    head.phrase = reasonOf(reply.responseHead().statusLine());
    head.fields = reply.responseHead().fields();
    head.finalUrl = reply.currentUrl();
    return head;
}

void ClientCall::abort(const std::weak_ptr<ClientCall>& weak, ClientError why)
{
    std::shared_ptr<NetworkReply> reply;
    if (const std::shared_ptr<ClientCall> call = weak.lock())
        reply = call->cancel(why);
    if (!reply)
        return;
    // Handed over whole, as the call is above: the worker lets go of the
    // transfer last, and with it of the call, which so gives its response
    // there, never on the thread that cancelled.
    const std::shared_ptr<NetworkManager> manager = reply->d->manager();
    manager->abortReply(std::move(reply));
}

std::shared_ptr<NetworkReply> ClientCall::cancel(ClientError why)
{
    std::shared_ptr<NetworkReply> reply;
    std::uint64_t waiting = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!cancelling)
            endedAs = why;
        cancelling = true;
        reply = current.lock();
        waiting = std::exchange(timer, 0);
    }
    // Under way: ended by the engine. Yet to start, or starting: the
    // attempt sees the cancel and ends it.
    if (reply || waiting == 0)
        return reply;
    // Waiting for its next attempt: ended at once, on the worker, where
    // every response comes (on this thread once the engine has stopped).
    client->cancelScheduled(waiting);
    const std::shared_ptr<ClientCall> self = shared_from_this();
    if (client->schedule(std::chrono::steady_clock::now(), [self, why] { self->complete(Response(why)); }) == 0)
        complete(Response(why));
    return nullptr;
}

void ClientCall::complete(Response response)
{
    if (completed.exchange(true))
        return;
    if (client->tracks())
        client->untrack(this);
    const ResponseCallback callback = std::move(done);
    done = nullptr;
    if (callback)
        callback(std::move(response));
}

} // namespace tandrel::privacy

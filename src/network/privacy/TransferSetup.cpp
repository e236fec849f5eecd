#include "network/privacy/TransferSetup.h"

#include "network/CurlCategory.h"
#include "network/NetworkManager.h"
#include "network/NetworkReply.h"
#include "network/privacy/Authentication.h"
#include "network/privacy/ClientShare.h"
#include "network/privacy/NetworkManagerPrivate.h"
#include "network/privacy/NetworkReplyPrivate.h"
#include "network/privacy/UploadBody.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>
#include <utility>

namespace tandrel::privacy {

namespace {

using Description = TransferDescription;

// An easy handle owned until a reply takes it over.
using EasyHandle = std::unique_ptr<CURL, void (*)(CURL*)>;

void throwIfFailed(CURLcode result)
{
    if (result != CURLE_OK)
        throw std::error_code(result, curl_category());
}

// A description with a negative limit, or an enumeration value cast from
// outside its range (they are used as indexes), is refused.
void check(const Description& d)
{
    const auto scheme = static_cast<unsigned>(d.auth.scheme);
    const auto kind = static_cast<unsigned>(d.proxy.kind);
    const auto ipVersion = static_cast<unsigned>(d.routing.ipVersion);
    if (d.timeLimit.count() < 0 || d.connectLimit.count() < 0 || d.stallTime.count() < 0
        || scheme > static_cast<unsigned>(NetworkAuth::Scheme::bearer)
        || kind > static_cast<unsigned>(NetworkProxy::Kind::socks5)
        || ipVersion > static_cast<unsigned>(RoutingOptions::IpVersion::v6))
        throw std::error_code(CURLE_BAD_FUNCTION_ARGUMENT, curl_category());
}

// How the transfer asks to use the cookie file: written when it keeps what
// it receives, read when it only sends what the file holds.
HandlePool::Cookies cookieUse(const Description& d)
{
    const NetworkOptions& c = d.cookies;
    if (!(c.enableSendCookies || c.enableRecvCookies))
        return HandlePool::Cookies::none;
    return c.enableRecvCookies ? HandlePool::Cookies::written : HandlePool::Cookies::read;
}

// The connect phase's own limit; LONG_MAX without one.
long connectLimitMs(const Description& d)
{
    return d.connectLimit.count() > 0 ? NetworkReplyPrivate::limitMilliseconds(d.connectLimit)
                                      : std::numeric_limits<long>::max();
}

void setupSinks(CURL* handle, NetworkReplyPrivate& reply, Description::Sink sink, bool progress)
{
    const curl_write_callback bodySinks[] = {&NetworkReplyPrivate::bodySink, &NetworkReplyPrivate::fileSink,
                                             &NetworkReplyPrivate::chunkSink};
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, bodySinks[static_cast<int>(sink)]);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &NetworkReplyPrivate::headerSink);
    curl_easy_setopt(handle, CURLOPT_HEADER, 0L);
    if (!progress)
        return;
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &reply);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &NetworkReplyPrivate::progressSink);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

void setupSecurity(CURL* handle, const NetworkSecurity& s)
{
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, s.verifyPeer ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, s.verifyPeer ? 2L : 0L);
    const std::pair<CURLoption, const std::string*> files[] = {
        {CURLOPT_CAINFO, &s.caFile},
        {CURLOPT_CAPATH, &s.caDirectory},
        {CURLOPT_PINNEDPUBLICKEY, &s.pinnedPublicKey},
        {CURLOPT_SSLCERT, &s.clientCertificate},
        {CURLOPT_SSLKEY, &s.clientKey},
    };
    for (const auto& [option, value] : files) {
        if (!value->empty())
            curl_easy_setopt(handle, option, value->c_str());
    }
}

void setupProxy(CURL* handle, const NetworkProxy& p, const NetworkSecurity& security)
{
    using Kind = NetworkProxy::Kind;
    if (p.kind == Kind::none) {
        // "": no proxy, whatever the environment says.
        if (!p.fromEnvironment)
            curl_easy_setopt(handle, CURLOPT_PROXY, "");
        return;
    }
    const char* const schemes[] = {"", "http://", "https://", "socks5h://"};
    // A name in brackets is an IPv6 address.
    const bool v6 = p.host.find(':') != std::string::npos;
    const std::string address = schemes[static_cast<int>(p.kind)] + (v6 ? "[" + p.host + "]" : p.host) + ":"
                                + std::to_string(p.port);
    curl_easy_setopt(handle, CURLOPT_PROXY, address.c_str());
    if (!p.user.empty()) {
        curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, p.user.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, p.password.c_str());
    }
    std::string bypass;
    for (const std::string& host : p.bypass)
        bypass += (bypass.empty() ? "" : ",") + host;
    if (!bypass.empty())
        curl_easy_setopt(handle, CURLOPT_NOPROXY, bypass.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYPEER, security.verifyPeer ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYHOST, security.verifyPeer ? 2L : 0L);
    if (!security.caFile.empty())
        curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO, security.caFile.c_str());
}

// A host as a connect-to rule writes it: an IPv6 address in brackets.
// Anything but a name, an address and a zone is refused.
std::string ruleHost(const std::string& host)
{
    const auto allowed = [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_' || c == ':' || c == '%' || c == '[' || c == ']';
    };
    if (!std::all_of(host.begin(), host.end(), allowed))
        throw std::make_error_code(std::errc::invalid_argument);
    const bool bare6 = host.find(':') != std::string::npos && host.front() != '[';
    return bare6 ? "[" + host + "]" : host;
}

std::string rulePort(int port)
{
    if (port < 0 || port > 65535)
        throw std::make_error_code(std::errc::invalid_argument);
    return port == 0 ? std::string() : std::to_string(port);
}

// Routes as connect-to rules rather than as libcurl's resolve list, whose
// entries would stay in the engine's name cache for every later transfer.
void setupRouting(CURL* handle, NetworkReplyPrivate& reply, const RoutingOptions& r, const NetworkSecurity& security)
{
    using IpVersion = RoutingOptions::IpVersion;
    if (!r.routes.empty()) {
        std::vector<std::string> rules;
        for (const Route& route : r.routes) {
            if (route.toHost.empty())
                throw std::make_error_code(std::errc::invalid_argument);
            rules.push_back(ruleHost(route.host) + ":" + rulePort(route.port) + ":" + ruleHost(route.toHost) + ":"
                            + rulePort(route.toPort));
        }
        std::shared_ptr<curl_slist> list = makeHeaderList(rules);
        curl_easy_setopt(handle, CURLOPT_CONNECT_TO, list.get());
        reply.keepList(std::move(list));
    }
    if (!r.unixSocket.empty()) {
        if (r.unixSocket.find('\0') != std::string::npos)
            throw std::make_error_code(std::errc::invalid_argument);
        throwIfFailed(curl_easy_setopt(handle, CURLOPT_UNIX_SOCKET_PATH, r.unixSocket.c_str()));
    }
    if (r.ipVersion != IpVersion::any) {
        const long versions[] = {CURL_IPRESOLVE_WHATEVER, CURL_IPRESOLVE_V4, CURL_IPRESOLVE_V6};
        curl_easy_setopt(handle, CURLOPT_IPRESOLVE, versions[static_cast<int>(r.ipVersion)]);
    }
    if (r.happyEyeballsDelay != std::chrono::milliseconds(CURL_HET_DEFAULT)) {
        if (r.happyEyeballsDelay.count() < 0)
            throw std::make_error_code(std::errc::invalid_argument);
        curl_easy_setopt(handle, CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS,
                         NetworkReplyPrivate::limitMilliseconds(r.happyEyeballsDelay));
    }
    if (!r.dnsOverHttps.empty()) {
        // Only over verified TLS, as the transfer's own.
        if (curl_strnequal(r.dnsOverHttps.c_str(), "https://", 8) == 0)
            throw std::make_error_code(std::errc::protocol_not_supported);
        throwIfFailed(curl_easy_setopt(handle, CURLOPT_DOH_URL, r.dnsOverHttps.c_str()));
        curl_easy_setopt(handle, CURLOPT_DOH_SSL_VERIFYPEER, security.verifyPeer ? 1L : 0L);
        curl_easy_setopt(handle, CURLOPT_DOH_SSL_VERIFYHOST, security.verifyPeer ? 2L : 0L);
    }
}

void setupLimits(CURL* handle, const Description& d)
{
    // 0: none, for libcurl as for the engine's deadline (the connect phase
    // then has libcurl's own limit, unless it has one of its own).
    const long overall = NetworkReplyPrivate::limitMilliseconds(d.timeLimit);
    long connect = connectLimitMs(d);
    if (overall > 0)
        connect = std::min(connect, overall);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connect == std::numeric_limits<long>::max() ? 0L : connect);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, overall);
    if (d.stallTime.count() > 0) {
        constexpr auto fastest = static_cast<std::uint64_t>(std::numeric_limits<long>::max());
        constexpr auto longest = static_cast<std::chrono::seconds::rep>(std::numeric_limits<long>::max());
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT,
                         static_cast<long>(std::clamp<std::uint64_t>(d.stallBytesPerSecond, 1, fastest)));
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::min(d.stallTime.count(), longest)));
    }
}

void setupCommon(CURL* handle, NetworkReplyPrivate& reply, const Description& d)
{
    curl_easy_setopt(handle, CURLOPT_URL, d.url.c_str());
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    if (reply.traced()) {
        curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &reply);
        curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &NetworkReplyPrivate::traceSink);
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    }
    // No signals: libcurl's guard against SIGPIPE costs two sigaction calls
    // per transfer and call into libcurl, and is not needed, since libcurl
    // sends with MSG_NOSIGNAL (Windows has no SIGPIPE). Only a libcurl
    // without an asynchronous resolver needs a signal to time a lookup.
    static const bool asynchronousResolver = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_ASYNCHDNS)
                                             != 0;
    if (asynchronousResolver)
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    setupSecurity(handle, d.security);
    setupProxy(handle, d.proxy, d.security);
    setupRouting(handle, reply, d.routing, d.security);
    if (d.auth.scheme != NetworkAuth::Scheme::none)
        installAuthentication(handle, d.auth);
    setupLimits(handle, d);
    if (d.forbidReuse)
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    if (d.webOnly)
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Over TLS the server says at the handshake whether it takes HTTP/2,
    // which libcurl offers: transfers started meanwhile wait for that and
    // share the connection as streams, rather than each open another. (Over
    // plain HTTP nothing would end the wait but the busy connection's end.)
    if (curl_strnequal(d.url.c_str(), "https:", 6) != 0)
        curl_easy_setopt(handle, CURLOPT_PIPEWAIT, 1L);
    if (d.follow == Description::Follow::libcurl && d.maxRedirects > 0) {
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(d.maxRedirects));
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    // "": every coding this libcurl decodes.
    if (d.compressed)
        curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    if (d.share)
        d.share->attach(handle);
    if (d.headers.list)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, d.headers.list.get());
}

// The method and the body. libcurl does not copy the body: it points into
// the reply's copy.
void setupRequest(CURL* handle, NetworkReplyPrivate& reply, Description& description)
{
    const Description& d = description;
    using Body = Description::Body;
    if (d.body == Body::bytes) {
        const std::string& body = reply.postData();
        throwIfFailed(curl_easy_setopt(handle, CURLOPT_POST, 1L));
        throwIfFailed(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data()));
        throwIfFailed(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
    } else if (d.body == Body::form) {
        // The caller's form is a curl_httppost list, which only this older option takes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        throwIfFailed(curl_easy_setopt(handle, CURLOPT_HTTPPOST, d.form ? d.form->head : nullptr));
#pragma GCC diagnostic pop
    } else if (d.body != Body::none) {
        reply.setUpload(std::make_unique<UploadBody>(handle, description));
    } else if (d.method == "HEAD") {
        // The transfer ends with the head: no body is read, whatever its length.
        throwIfFailed(curl_easy_setopt(handle, CURLOPT_NOBODY, 1L));
    }
    // A body goes out as a POST's does, under the method's own name.
    const bool ownName = d.body == Body::none ? d.method != "GET" && d.method != "HEAD" : d.method != "POST";
    if (ownName)
        throwIfFailed(curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, d.method.c_str()));
    if (d.follow == Description::Follow::client && d.maxRedirects > 0) {
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        const std::chrono::milliseconds connect(connectLimitMs(d));
        reply.setRedirectFollower(std::make_unique<RedirectFollower>(
            d.maxRedirects, d.method, d.headers.lines ? *d.headers.lines : std::vector<std::string>(), connect, d.auth,
            d.httpsToHttp));
    }
}

} // namespace

// libcurl opens the cookie file without a time limit: a FIFO or a device of
// that name would hold the worker, and stop(), for ever. Only a regular
// file, or none yet, is used. None yet is not handed to libcurl, which
// would try to open it for each transfer.
const char* TransferSetup::cookieFile()
{
    struct stat info = {};
    if (stat(cookieFileName, &info) != 0)
        return errno == ENOENT ? "" : nullptr;
    return S_ISREG(info.st_mode) ? cookieFileName : nullptr;
}

std::shared_ptr<NetworkReply> TransferSetup::start(const std::shared_ptr<NetworkManager>& manager,
                                                   TransferDescription description)
{
    check(description);
    const bool progress = description.sink == Description::Sink::file || description.progress
                          || description.uploadProgress;
    HandlePool& pool = manager->d->handles();
    // The reply owns the handle from the moment it exists; until then the
    // guard does.
    EasyHandle guard(pool.take(), curl_easy_cleanup);
    if (!guard)
        throw std::error_code(-1, curl_category());
    auto* made = new NetworkReplyPrivate(guard.get(), description, manager);
    static_cast<void>(guard.release());
    const std::shared_ptr<NetworkReplyPrivate> d(made);
    std::shared_ptr<NetworkReply> reply(new NetworkReply(d));
    NetworkReplyPrivate& r = *d;
    r.returnHandleTo(pool);
    r.askCookieFile(cookieUse(description), description.cookies.enableSendCookies);
    CURL* handle = r.easyHandle();
    setupSinks(handle, r, description.sink, progress);
    setupCommon(handle, r, description);
    r.adoptHeaderLines(description.headers);
    // Not CURLOPT_RESUME_FROM, which fails a 200 answer: the reply decides.
    if (const std::uint64_t from = r.resumedFrom())
        curl_easy_setopt(handle, CURLOPT_RANGE, (std::to_string(from) + "-").c_str());
    setupRequest(handle, r, description);
    manager->d->addReply(reply);
    return reply;
}

} // namespace tandrel::privacy

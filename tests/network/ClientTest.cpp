#include "network/Client.h"

#include "network/ClientError.h"
#include "network/CurlCategory.h"
#include "network/CurluCategory.h"
#include "network/Version.h"
#include "support/Echo.h"
#include "support/Gateway.h"
#include "support/TestSupport.h"

#include <boost/filesystem.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include "support/Peers.h"

#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using tandrel::Client;
using tandrel::ClientCondition;
using tandrel::ClientError;
using tandrel::ClientOptions;
using tandrel::Request;
using tandrel::Response;
using testing_support::Echo;

namespace {

const std::string hello = "hello to the client\n";

class ClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        root = new testing_support::TempDir;
        std::ofstream((root->path() / "hello.txt").string(), std::ios::binary) << hello;
        gateway = new testing_support::Gateway(root->path());
    }

    static void TearDownTestSuite()
    {
        delete gateway;
        delete root;
    }

    static std::string url(const std::string& path) { return gateway->url(path); }
    // Options that trust the gateway's certificate, and nothing else. Under
    // Wine, whose chain engine refuses a CA file (wineChainGap), they check
    // no certificate: the tests that use them are not about verification.
    static ClientOptions trusting()
    {
        ClientOptions options;
        options.tls.caFile = gateway->certificate().string();
        options.tls.insecureSkipVerification = testing_support::underWine();
        return options;
    }
    fs::path target(const std::string& name) const { return work.path() / name; }

    static testing_support::TempDir* root;
    static testing_support::Gateway* gateway;

    testing_support::TempDir work;
    Client client{trusting()};
};

testing_support::TempDir* ClientTest::root = nullptr;
testing_support::Gateway* ClientTest::gateway = nullptr;

} // namespace

TEST_F(ClientTest, DefaultsAreTheSafeOnes)
{
    // The certificate verified: the gateway's own is no trusted one (Wine's
    // chain engine takes it against the system's store).
    const bool wine = testing_support::underWine();
    Client plain;
    const Response untrusted = plain.get(url("/hello.txt"));
    if (!wine) {
        EXPECT_EQ(ClientCondition::tlsVerificationFailed, untrusted.error()) << untrusted.error().message();
        EXPECT_FALSE(untrusted.ok());
    }
    ClientOptions insecure;
    insecure.tls.insecureSkipVerification = true;
    EXPECT_EQ(hello, Client(insecure).get(url("/hello.txt")).body());

    // No cookie file read, whatever lies in the current directory.
    const fs::path saved = fs::current_path();
    fs::current_path(work.path());
    std::ofstream("Cookies.txt") << "127.0.0.1\tFALSE\t/\tFALSE\t0\tplanted\tyes\n";
    const Response got = client.get(url("/echo"));
    fs::current_path(saved);
    ASSERT_TRUE(got.ok()) << got.error().message();
    const Echo echo(got.body());
    EXPECT_EQ(std::vector<std::string>{"User-Agent: tandrel/" TANDREL_VERSION_STRING}, echo.linesNamed({"user-agent"}));
    EXPECT_TRUE(echo.linesNamed({"content-type", "cookie"}).empty()) << got.body();
    EXPECT_EQ(1u, echo.linesNamed({"accept-encoding"}).size()) << "compressed bodies taken";
    // Only the web's schemes, not a local file.
    EXPECT_EQ(std::errc::protocol_not_supported, client.get("file:///Cookies.txt").error());
    if (wine)
        GTEST_SKIP() << testing_support::wineChainGap;
}

TEST_F(ClientTest, RequestSendsQueryHeadersAndBodyAsItsKindSays)
{
    const auto echoed = [this](const Request& request) { return Echo(client.send(request).body()); };
    // Escaped, as libcurl writes escapes (in lower case).
    const Echo query = echoed(Request::get(url("/echo")).query("q", "a b&c=d/\xC3\xA9").query("n", "1"));
    EXPECT_EQ("GET /echo?q=a%20b%26c%3dd%2f%c3%a9&n=1", query.requestLine);

    // Names without regard to case; a name may repeat.
    const Echo fields = echoed(Request::post(url("/echo"))
                                   .header("content-type", "text/plain")
                                   .header("X-Tag", "a")
                                   .header("x-tag", "b")
                                   .body("x", "application/octet-stream"));
    EXPECT_EQ(std::vector<std::string>{"content-type: text/plain"}, fields.linesNamed({"content-type"}));
    EXPECT_EQ((std::vector<std::string>{"X-Tag: a", "x-tag: b"}), fields.linesNamed({"x-tag"}));

    struct Case
    {
        Request request;
        const char* type;
        std::string body;
    };
    const Case cases[] = {
        {Request::post(url("/echo")).json(R"({"n":1})"), "Content-Type: application/json", R"({"n":1})"},
        {Request::put(url("/echo")).form({{"a b", "1&2"}, {"c", "="}}),
         "Content-Type: application/x-www-form-urlencoded", "a%20b=1%262&c=%3D"},
        {Request::patch(url("/echo")).body(std::string("\0raw", 4)), "", std::string("\0raw", 4)},
        {Request::post(url("/echo")), "", ""},
    };
    for (const Case& c : cases) {
        const Echo echo = echoed(c.request);
        EXPECT_EQ(c.request.method() + " /echo", echo.requestLine);
        EXPECT_EQ(c.body, echo.body);
        EXPECT_EQ(c.type[0] == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.type},
                  echo.linesNamed({"content-type"}));
        EXPECT_EQ(std::vector<std::string>{"Content-Length: " + std::to_string(c.body.size())},
                  echo.linesNamed({"content-length"}));
    }

    // Refused before anything goes out.
    EXPECT_EQ(std::errc::invalid_argument,
              client.send(Request::get(url("/echo")).header("X-Bad", "a\r\nInjected: yes")).error());
    EXPECT_EQ(std::errc::invalid_argument, client.send(Request("GET /x", url("/echo"))).error());
    const std::error_code malformed = client.get("http://[::1").error();
    EXPECT_EQ(tandrel::curlu_category(), malformed.category()) << malformed.message();
    EXPECT_EQ(std::errc::invalid_argument, malformed);
}

TEST_F(ClientTest, UploadsStreamFromDiskAndReaders)
{
    std::string content(1 << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 31 % 251);
    const fs::path file = target("upload.bin");
    std::ofstream(file.string(), std::ios::binary) << content;

    const Echo put = Echo(client.send(Request::put(url("/echo")).file(file.string())).body());
    EXPECT_TRUE(content == put.body) << put.body.size() << " bytes arrived";
    EXPECT_EQ(std::vector<std::string>{"Content-Length: " + std::to_string(content.size())},
              put.linesNamed({"content-length"}));

    const Echo parts = Echo(
        client
            .send(Request::post(url("/echo"))
                      .multipart({tandrel::Part::text("note", "a note"), tandrel::Part::file("data", file.string())}))
            .body());
    ASSERT_EQ(1u, parts.linesNamed({"content-type"}).size());
    EXPECT_EQ(0u, parts.linesNamed({"content-type"})[0].find("Content-Type: multipart/form-data; boundary="));
    EXPECT_NE(std::string::npos, parts.body.find("name=\"note\"\r\n\r\na note\r\n"));
    EXPECT_NE(std::string::npos, parts.body.find("filename=\"upload.bin\""));
    EXPECT_NE(std::string::npos, parts.body.find(content)) << "the file's bytes, whole";

    // Of unknown size, a reader's body goes chunked.
    std::size_t offered = 0;
    const auto reader = [&offered, &content](char* data, std::size_t size) {
        const std::size_t n = std::min(size, content.size() - offered);
        std::copy_n(content.data() + offered, n, data);
        offered += n;
        return n;
    };
    const Echo chunked = Echo(client.send(Request::post(url("/echo")).reader(reader)).body());
    EXPECT_EQ(std::vector<std::string>{"Transfer-Encoding: chunked"}, chunked.linesNamed({"transfer-encoding"}));
    EXPECT_TRUE(content == chunked.body);

    // A 307 sends a file's body again; a reader's can't be read again.
    const std::string again = url("/redirect?code=307&to=/echo");
    EXPECT_TRUE(content == Echo(client.send(Request::put(again).file(file.string())).body()).body);
    offered = 0;
    EXPECT_EQ(std::error_code(CURLE_SEND_FAIL_REWIND, tandrel::curl_category()),
              client.send(Request::put(again).reader(reader)).error());
    EXPECT_EQ(std::errc::io_error, client.send(Request::put(url("/echo")).file(target("absent").string())).error());

    // A file past 2 GiB goes with its whole size (a sparse one: /echo refuses
    // it unread, so how the request ends does not matter).
    const fs::path large = target("large.bin");
    std::ofstream(large.string()).close();
    fs::resize_file(large, std::uintmax_t{3} << 30);
    std::string head;
    ClientOptions traced = trusting();
    traced.trace.callback = [&head](tandrel::TraceKind kind, const std::string& text) {
        if (kind == tandrel::TraceKind::headerOut)
            head += text;
    };
    client.send(Request::put(url("/echo")).file(large.string()).options(traced));
    EXPECT_NE(std::string::npos, head.find("Content-Length: 3221225472\r\n")) << head;
}

TEST_F(ClientTest, ResponseAnswersWhatCallersAskFirst)
{
    const Response found = client.get(url("/redirect?to=/hello.txt"));
    EXPECT_TRUE(found.ok());
    EXPECT_FALSE(found.error());
    EXPECT_EQ(200, found.status());
    EXPECT_EQ("OK", found.reason());
    EXPECT_EQ("1.1", found.httpVersion());
    EXPECT_EQ(std::to_string(hello.size()), found.headers().get("CONTENT-LENGTH"));
    EXPECT_EQ(hello, found.text());
    EXPECT_EQ(url("/hello.txt"), found.url());
    const tandrel::Timings& t = found.timings();
    EXPECT_EQ(1, t.redirects);
    EXPECT_LE(t.firstByte, t.total);
    EXPECT_GT(t.total.count(), 0);

    const Response missing = client.get(url("/status/404"));
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(missing.error()) << "an answer came";
    EXPECT_EQ(404, missing.status());
    EXPECT_EQ("Not Found", missing.reason());
}

// Errors compare with std::errc, and with the client's own conditions.
TEST_F(ClientTest, ErrorsSayWhatWentWrong)
{
    const std::string closed = "https://127.0.0.1:" + std::to_string([] {
                                   testing_support::TempDir empty;
                                   return testing_support::Gateway(empty.path()).port();
                               }())
                               + "/";
    EXPECT_EQ(std::errc::connection_refused, client.get(closed).error());

    ClientOptions brief = trusting();
    brief.totalTimeout = 1s;
    const Response late = client.send(Request::get(url("/stall?after=0")).options(brief));
    EXPECT_EQ(std::errc::timed_out, late.error());

    ClientOptions strict = trusting();
    strict.maxRedirects = 1;
    strict.maxBodySize = 10;
    EXPECT_EQ(ClientCondition::tooManyRedirects,
              client.send(Request::get(url("/redirect?hops=3")).options(strict)).error());
    const std::error_code large = client.send(Request::get(url("/hello.txt")).options(strict)).error();
    EXPECT_EQ(ClientCondition::bodyTooLarge, large);
    EXPECT_EQ(std::errc::file_too_large, large);

    // From https to http only when allowed.
    const testing_support::Gateway plain(root->path(), "normal", testing_support::Gateway::Security::plain);
    const std::string down = url("/redirect?to=http://127.0.0.1:" + std::to_string(plain.port()) + "/hello.txt");
    EXPECT_EQ(std::errc::protocol_not_supported, client.get(down).error());
    ClientOptions lenient = trusting();
    lenient.allowHttpsToHttp = true;
    EXPECT_EQ(hello, client.send(Request::get(down).options(lenient)).body());
}

// Each form ends in one response, also when cancelled or when the client
// stops: a stalled request, and one sent afterwards.
TEST_F(ClientTest, EveryFormEndsOnceCancelledOrStopped)
{
    using Form = std::function<std::future<Response>(const Client&, const Request&)>;
    const Form forms[] = {
        [](const Client& c, const Request& r) { return std::async(std::launch::async, [c, r] { return c.send(r); }); },
        [](const Client& c, const Request& r) {
            auto promise = std::make_shared<std::promise<Response>>();
            c.send(r, [promise](Response response) { promise->set_value(std::move(response)); });
            return promise->get_future();
        },
        [](const Client& c, const Request& r) { return c.sendAsync(r); },
    };
    for (const Form& form : forms) {
        tandrel::CancelToken token;
        auto cancelled = form(client, Request::get(url("/stall?after=0")).cancelToken(token));
        std::this_thread::sleep_for(100ms);
        token.cancel();
        ASSERT_EQ(std::future_status::ready, cancelled.wait_for(20s));
        const std::error_code ec = cancelled.get().error();
        EXPECT_EQ(ClientError::cancelled, ec);
        EXPECT_EQ(std::errc::operation_canceled, ec);
        EXPECT_EQ(ClientCondition::cancelled, ec);
        EXPECT_EQ(ClientError::cancelled,
                  form(client, Request::get(url("/hello.txt")).cancelToken(token)).get().error())
            << "a token cancelled already";

        const Client own(trusting());
        auto stopped = form(own, Request::get(url("/stall?after=0")));
        std::this_thread::sleep_for(100ms);
        own.stop();
        ASSERT_EQ(std::future_status::ready, stopped.wait_for(20s));
        EXPECT_EQ(ClientError::stopped, stopped.get().error());
        EXPECT_EQ(ClientCondition::stopped, form(own, Request::get(url("/hello.txt"))).get().error());
    }

    // A blocking send on the worker would wait for ever.
    std::promise<std::error_code> nested;
    client.send(Request::get(url("/hello.txt")),
                [this, &nested](Response) { nested.set_value(client.get(url("/hello.txt")).error()); });
    EXPECT_EQ(std::errc::resource_deadlock_would_occur, nested.get_future().get());
}

// Any method may stream; the head comes before the body, and can stop it.
TEST_F(ClientTest, StreamShowsTheHeadFirst)
{
    std::vector<std::string> events;
    const Response streamed = client.send(Request::post(url("/echo"))
                                              .body("line 1\nline 2\n")
                                              .onHead([&events](const Response& head) {
                                                  events.push_back("head " + std::to_string(head.status()) + " "
                                                                   + head.headers().get("content-type"));
                                                  return true;
                                              })
                                              .onChunk([&events](const char* data, std::size_t size) {
                                                  events.push_back(std::string(data, size));
                                                  return true;
                                              }));
    EXPECT_TRUE(streamed.ok());
    EXPECT_EQ("", streamed.body()) << "the body went to the chunks";
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ("head 200 text/plain", events[0]);
    std::string joined;
    for (std::size_t i = 1; i < events.size(); ++i)
        joined += events[i];
    EXPECT_NE(std::string::npos, joined.find("line 1\nline 2\n"));

    bool chunked = false;
    const Response refused = client.send(Request::get(url("/status/404"))
                                             .onHead([](const Response& head) { return head.status() == 200; })
                                             .onChunk([&chunked](const char*, std::size_t) { return chunked = true; }));
    EXPECT_EQ(ClientError::callbackStopped, refused.error());
    EXPECT_EQ(404, refused.status());
    EXPECT_FALSE(chunked);
}

TEST_F(ClientTest, CookiesStayInTheClientsJarUnlessSaved)
{
    ASSERT_TRUE(client.get(url("/set-cookie?flavour=oat")).ok());
    EXPECT_EQ(std::vector<std::string>{"Cookie: flavour=oat"},
              Echo(client.get(url("/echo")).body()).linesNamed({"cookie"}));
    EXPECT_TRUE(Echo(Client(trusting()).get(url("/echo")).body()).linesNamed({"cookie"}).empty()) << "another jar";

    std::error_code ec;
    const fs::path saved = target("cookies.txt");
    ASSERT_TRUE(client.saveCookies(saved.string(), ec)) << ec.message();
    EXPECT_NE(std::string::npos, testing_support::readFile(saved).find("flavour\toat"));
#ifndef _WIN32
    struct stat info = {};
    ASSERT_EQ(0, stat(saved.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u) << "cookies are credentials";
#endif
    ClientOptions loaded = trusting();
    loaded.cookieFile = saved.string();
    EXPECT_EQ(std::vector<std::string>{"Cookie: flavour=oat"},
              Echo(Client(loaded).get(url("/echo")).body()).linesNamed({"cookie"}));
    EXPECT_FALSE(client.saveCookies((target("absent") / "cookies.txt").string(), ec));
    EXPECT_EQ(std::errc::no_such_file_or_directory, ec);
}

// Retries wait as the server asks, on the engine's timers, and only where
// sending again is safe; each attempt shows in the trace.
TEST_F(ClientTest, RetriesWaitAsAskedAndOnlyWhereSafe)
{
    std::vector<std::string> notes;
    std::mutex notesMutex;
    ClientOptions options = trusting();
    options.retry.attempts = 3;
    options.retry.backoff = 20ms;
    options.trace.callback = [&](tandrel::TraceKind kind, const std::string& text) {
        std::lock_guard<std::mutex> lock(notesMutex);
        if (kind == tandrel::TraceKind::text && text.rfind("Attempt ", 0) == 0)
            notes.push_back(text);
    };
    const Client retrying(options);
    const Response after = retrying.get(url("/flaky?id=after&fail=1&after=1"));
    EXPECT_EQ("ok after 2\n", after.body());
    EXPECT_GE(after.timings().total, 1s) << "Retry-After: 1 honoured";
    const Response backedOff = retrying.get(url("/flaky?id=backoff&fail=2&status=502"));
    EXPECT_EQ("ok after 3\n", backedOff.body());
    EXPECT_EQ(3u, notes.size());
    EXPECT_EQ(0u, notes[0].rfind("Attempt 2 of 3 in 1000 ms, after status 503")) << notes[0];

    EXPECT_EQ(503, retrying.get(url("/flaky?id=more&fail=5")).status()) << "the last answer, once attempts run out";
    EXPECT_EQ(503, retrying.send(Request::post(url("/flaky?id=post&fail=1"))).status()) << "a POST is not sent twice";
    options.retry.nonIdempotent = true;
    EXPECT_EQ(200, retrying.send(Request::post(url("/flaky?id=asked&fail=1")).options(options)).status());

    notes.clear();
    const std::string closed = "https://127.0.0.1:" + std::to_string([] {
                                   testing_support::TempDir empty;
                                   return testing_support::Gateway(empty.path()).port();
                               }())
                               + "/";
    EXPECT_EQ(std::errc::connection_refused, retrying.get(closed).error());
    EXPECT_EQ(2u, notes.size()) << "connect failures are retried";

    // Cancelled while it waits for the next attempt: at once.
    tandrel::CancelToken cancel;
    auto waiting = retrying.sendAsync(Request::get(url("/flaky?id=wait&fail=1&after=30")).cancelToken(cancel));
    std::this_thread::sleep_for(300ms);
    cancel.cancel();
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(10s));
    EXPECT_EQ(ClientError::cancelled, waiting.get().error());
}

// Under a cap requests wait for a slot, their own limits starting once
// they have one; the wait has a limit of its own.
TEST_F(ClientTest, CapsQueueRequestsWithoutEatingTheirLimits)
{
    ClientOptions options = trusting();
    options.maxConnections = 1;
    options.totalTimeout = 2s;
    const Client capped(options);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<std::future<Response>> responses;
    for (int i = 0; i < 4; ++i) {
        auto promise = std::make_shared<std::promise<Response>>();
        responses.push_back(promise->get_future());
        capped.send(Request::get(url("/drip?chunks=3&size=10&interval_ms=500")).onHead([&](const Response&) {
            most = std::max(most.load(), ++running);
            return true;
        }),
                    [&running, promise](Response response) {
                        --running;
                        promise->set_value(std::move(response));
                    });
    }
    for (auto& response : responses) {
        ASSERT_EQ(std::future_status::ready, response.wait_for(30s));
        const Response r = response.get();
        EXPECT_TRUE(r.ok()) << r.error().message() << ": each 1 s transfer within its 2 s, after waiting its turn";
    }
    EXPECT_EQ(1, most.load());

    options.queueTimeout = 500ms;
    options.totalTimeout = 0s;
    const Client briefQueue(options);
    auto held = briefQueue.sendAsync(Request::get(url("/stall?after=0")));
    const Response unserved = briefQueue.get(url("/hello.txt"));
    EXPECT_EQ(ClientError::queueTimedOut, unserved.error());
    EXPECT_EQ(std::errc::timed_out, unserved.error());
    briefQueue.stop();
    EXPECT_EQ(ClientError::stopped, held.get().error());
}

// Routes take the connection elsewhere; what is sent, and the name the
// certificate is checked against, stay the URL's, and a request's own
// routes stay its own.
TEST_F(ClientTest, RoutingMovesTheConnectionNotTheRequest)
{
    const int port = gateway->port();
    const std::string closed = "https://127.0.0.1:1/hello.txt";
    ClientOptions fixed = trusting();
    fixed.routing.routes = {{"127.0.0.1", 2, "127.0.0.1", 1}, {"127.0.0.1", 1, "127.0.0.1", port}};
    EXPECT_EQ(hello, client.send(Request::get(closed).options(fixed)).body()) << "the first rule for the port taken";
    EXPECT_EQ(std::errc::connection_refused, client.get(closed).error()) << "nothing left for other requests";

    ClientOptions named = fixed;
    named.routing.routes = {{"gateway.test", 0, "127.0.0.1", port}};
    if (!testing_support::underWine()) {
        const Response unverified = client.send(Request::get("https://gateway.test/echo").options(named));
        EXPECT_EQ(ClientCondition::tlsVerificationFailed, unverified.error()) << "checked against gateway.test";
    }
    named.tls.insecureSkipVerification = true;
    const Response echoed = client.send(Request::get("https://gateway.test/echo").options(named));
    ASSERT_TRUE(echoed.ok()) << echoed.error().message();
    EXPECT_EQ(std::vector<std::string>{"Host: gateway.test"}, Echo(echoed.body()).linesNamed({"host"}));

    for (const tandrel::Route& bad : {tandrel::Route{"127.0.0.1", 1, ""}, tandrel::Route{"127.0.0.1", 1, "a b"},
                                      tandrel::Route{"127.0.0.1", 70000, "127.0.0.1"}}) {
        named.routing.routes = {bad};
        EXPECT_EQ(std::errc::invalid_argument, client.send(Request::get(closed).options(named)).error()) << bad.toHost;
    }
    // A name looked up over verified HTTPS, only there.
    ClientOptions doh = fixed;
    doh.routing.routes = {{"127.0.0.1", 1, "by-doh.test", port}};
    doh.routing.dnsOverHttps = url("/dns-query");
    const Response looked = client.send(Request::get(closed).options(doh));
    EXPECT_EQ(hello, looked.body()) << looked.error().message();
    EXPECT_NE(std::string::npos, gateway->dnsLog().find("by-doh.test 1\n")) << gateway->dnsLog();
    doh.routing.dnsOverHttps = "http://127.0.0.1:1/dns-query";
    EXPECT_EQ(std::errc::protocol_not_supported, client.send(Request::get(closed).options(doh)).error());

    // The names' addresses of one IP version: localhost's IPv4 one, or none.
    ClientOptions family = fixed;
    family.routing.routes.clear();
    family.tls.insecureSkipVerification = true;
    const std::string localhost = "https://localhost:" + std::to_string(port) + "/hello.txt";
    family.routing.ipVersion = tandrel::RoutingOptions::IpVersion::v4;
    EXPECT_EQ(hello, client.send(Request::get(localhost).options(family)).body());
    family.routing.ipVersion = tandrel::RoutingOptions::IpVersion::v6;
    EXPECT_FALSE(client.send(Request::get(localhost).options(family)).ok()) << "the gateway listens on 127.0.0.1 only";

#ifdef _WIN32
    GTEST_SKIP() << "a Unix domain socket: the suite's nginx runs in the Linux build only";
#else
    testing_support::Nginx nginx(root->path());
    ClientOptions local;
    local.tls.caFile = nginx.certificate().string();
    local.routing.unixSocket = nginx.socket().string();
    const Response viaSocket = Client(local).get(closed);
    EXPECT_EQ(hello, viaSocket.body()) << viaSocket.error().message();
    EXPECT_NE(std::string::npos, nginx.accessLog().find("GET /hello.txt 200")) << nginx.accessLog();
#endif
}

// A Strict-Transport-Security answer over https upgrades the client's later
// http URLs to that host, and to its subdomains when it says so, until the
// policy ends; kept by that client alone, and in a file when saved.
TEST_F(ClientTest, HstsUpgradesTheHostsThatAskedForIt)
{
    ClientOptions options = trusting();
    options.tls.insecureSkipVerification = true; // names routed to the gateway, whose certificate has none
    options.routing.routes = {{"", 0, "127.0.0.1", gateway->port()}};
    options.hsts = true;
    const Client strict(options);
    const std::string plain = "http://hsts.test/echo";
    EXPECT_FALSE(strict.get(plain).ok()) << "plain HTTP to the gateway's TLS port, before any policy";
    ASSERT_TRUE(strict.get("https://hsts.test/hsts?policy=max-age%3D600%3B%20includeSubDomains").ok());
    for (const std::string host : {"hsts.test", "sub.hsts.test"}) {
        const Response upgraded = strict.get("http://" + host + "/echo");
        EXPECT_TRUE(upgraded.ok()) << upgraded.error().message();
        EXPECT_EQ("https://" + host + "/echo", upgraded.url());
    }
    EXPECT_FALSE(Client(options).get(plain).ok()) << "another client knows no policy";

    const std::string saved = target("hsts.txt").string();
    std::error_code ec;
    ASSERT_TRUE(strict.saveHsts(saved, ec)) << ec.message();
    options.hstsFile = saved;
    EXPECT_TRUE(Client(options).get("http://sub.hsts.test/echo").ok()) << testing_support::readFile(saved);

    ASSERT_TRUE(strict.get(url("/hsts?policy=max-age%3D600")).ok());
    const Response ip = strict.get("http://127.0.0.1:" + std::to_string(gateway->port()) + "/echo");
    EXPECT_FALSE(ip.ok()) << "an address is never a known HSTS host: " << ip.url();
    ASSERT_TRUE(strict.get("https://hsts.test/hsts?policy=max-age%3D0").ok());
    EXPECT_FALSE(strict.get(plain).ok()) << "max-age=0 ends the policy";
}

// Hooks run on the worker around every attempt, the client's before the
// request's, each attempt from the request as it was made; a refusal ends
// it unsent, and a hook's retry is the policy's to grant.
TEST_F(ClientTest, HooksRunAroundEachAttemptOnTheWorker)
{
    std::mutex mutex;
    std::vector<std::string> calls;
    std::set<std::thread::id> threads;
    int signatures = 0;
    const auto note = [&](const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
        threads.insert(std::this_thread::get_id());
    };
    ClientOptions options = trusting();
    options.retry.attempts = 2;
    options.retry.backoff = 10ms;
    options.beforeSend.push_back([&](Request& request) {
        note("sign");
        request.header("X-Signature", "n" + std::to_string(++signatures));
        return std::error_code();
    });
    options.afterReceive.push_back([&](const Request&, const Response& response) {
        note("received " + std::to_string(response.status()));
        const bool first = response.body().find("X-Signature: n1\n") != std::string::npos;
        return first ? tandrel::AfterReceive::retry : tandrel::AfterReceive::proceed;
    });
    const Client hooked(options);
    std::promise<std::thread::id> worker;
    hooked.send(Request::get(url("/echo")).beforeSend([&](Request&) {
        note("request's");
        return std::error_code();
    }),
                [&](const Response& response) {
                    EXPECT_EQ(std::vector<std::string>{"X-Signature: n2"},
                              Echo(response.body()).linesNamed({"x-signature"}));
                    worker.set_value(std::this_thread::get_id());
                });
    auto done = worker.get_future();
    ASSERT_EQ(std::future_status::ready, done.wait_for(10s));
    EXPECT_EQ(std::set<std::thread::id>{done.get()}, threads);
    EXPECT_EQ((std::vector<std::string>{"sign", "request's", "received 200", "sign", "request's", "received 200"}),
              calls);

    options.retry.attempts = 1;
    const Response once = hooked.send(Request::get(url("/echo")).options(options));
    EXPECT_NE(std::string::npos, once.body().find("X-Signature: n3\n")) << "a retry the policy has no attempt for";

    calls.clear();
    const auto refuse = [](Request&) { return std::make_error_code(std::errc::permission_denied); };
    EXPECT_EQ(std::errc::permission_denied, hooked.send(Request::get(url("/echo")).beforeSend(refuse)).error());
    const auto fail = [](Request&) -> std::error_code { throw std::runtime_error("hook failed"); };
    EXPECT_EQ(ClientError::callbackStopped, hooked.send(Request::get(url("/echo")).beforeSend(fail)).error());
    EXPECT_EQ((std::vector<std::string>{"sign", "sign"}), calls) << "refused requests are not sent";
    EXPECT_EQ(1u, threads.size()) << "a blocking send's hooks too run on the worker";
}

// Clients made with the same caches run on one engine: a connection one
// opened serves the other's first request, with no new handshake; each
// keeps its own cookies, and stopping one leaves the others running.
TEST_F(ClientTest, SharedCachesLetClientsShareConnectionsButNotCookies)
{
    const tandrel::SharedCaches caches;
    const Client first(trusting(), caches);
    const Client second(trusting(), caches);
    ASSERT_TRUE(first.get(url("/set-cookie?flavour=oat")).ok());
    const Response reused = second.get(url("/echo"));
    ASSERT_TRUE(reused.ok()) << reused.error().message();
    EXPECT_EQ(0, reused.timings().tls.count()) << "the first client's connection, already past its handshake";
    EXPECT_TRUE(Echo(reused.body()).linesNamed({"cookie"}).empty()) << "the first client's cookie stays its own";
    const Response apart = Client(trusting()).get(url("/echo"));
    EXPECT_GT(apart.timings().tls.count(), 0) << "a client of its own makes its own connection";

    auto held = first.sendAsync(Request::get(url("/stall?after=0")));
    std::this_thread::sleep_for(200ms);
    first.stop();
    ASSERT_EQ(std::future_status::ready, held.wait_for(10s));
    EXPECT_EQ(ClientError::stopped, held.get().error());
    EXPECT_EQ(ClientError::stopped, first.get(url("/hello.txt")).error());
    EXPECT_EQ(hello, second.get(url("/hello.txt")).body()) << "the engine goes on for the other client";
}

// A transport serves every request in the process, as a server would
// answer it: what would go out is handed to it and recorded, its answer
// goes through the same forms, callbacks, thread and retries.
TEST_F(ClientTest, TransportServesRequestsInTheProcess)
{
    std::atomic<int> unavailable{1};
    tandrel::TransportRecorder recorder([&](const tandrel::TransportRequest& request) {
        if (request.url == "https://api.test/fail")
            return Response(std::make_error_code(std::errc::connection_refused));
        if (request.url == "https://api.test/busy" && unavailable-- > 0)
            return Response(503, "busy\n");
        return Response(200, request.method + " " + request.url + "\n" + request.body, {{"X-Served", "yes"}});
    });
    ClientOptions options;
    options.headers.add("X-Client", "one");
    options.retry.attempts = 2;
    options.retry.backoff = 1ms;
    const Client offline(options, recorder.transport());

    const Response posted = offline.send(Request::post("https://api.test/items").query("q", "a b").json("{}"));
    EXPECT_EQ("POST https://api.test/items?q=a%20b\n{}", posted.body());
    EXPECT_EQ("yes", posted.headers().get("x-served"));
    const tandrel::Headers sent = recorder.requests().at(0).headers;
    EXPECT_EQ("one", sent.get("X-Client"));
    EXPECT_EQ("application/json", sent.get("Content-Type"));
    EXPECT_EQ("tandrel/" TANDREL_VERSION_STRING, sent.get("User-Agent"));

    std::promise<std::thread::id> called;
    offline.send(Request::get("https://api.test/busy"), [&](Response response) {
        EXPECT_EQ(200, response.status()) << "a 503 retried";
        called.set_value(std::this_thread::get_id());
    });
    auto thread = called.get_future();
    ASSERT_EQ(std::future_status::ready, thread.wait_for(10s));
    EXPECT_NE(std::this_thread::get_id(), thread.get()) << "on the worker";
    EXPECT_EQ(std::errc::connection_refused, offline.sendAsync(Request::get("https://api.test/fail")).get().error());

    std::ofstream(target("up.txt").string()) << "from disk";
    const Response parts = offline.send(Request::post("https://api.test/form")
                                            .multipart({tandrel::Part::text("name", "value"),
                                                        tandrel::Part::file("upload", target("up.txt").string())}));
    EXPECT_NE(std::string::npos, parts.body().find("name=\"upload\"; filename=\"up.txt\"\r\n\r\nfrom disk\r\n"));
    EXPECT_EQ(0u, recorder.requests().back().headers.get("Content-Type").rfind("multipart/form-data; boundary=", 0));
    const Response saved = offline.send(
        Request::put("https://api.test/file").file(target("up.txt").string()).saveTo(target("answer.txt").string()));
    EXPECT_TRUE(saved.ok() && saved.body().empty());
    EXPECT_EQ("PUT https://api.test/file\nfrom disk", testing_support::readFile(target("answer.txt")));
    EXPECT_EQ(std::errc::protocol_not_supported, offline.get("file:///etc/passwd").error());
    EXPECT_EQ(7u, recorder.requests().size()) << "the refused connection tried twice, the refused scheme never";
}

// The cache's rules, against a transport that counts what reaches it:
// fresh answers reused, Vary, no-store, revalidation, invalidation,
// only-if-cached, a shared store's limits and the bound.
TEST_F(ClientTest, HttpCacheReusesWhatHttpsRulesAllow)
{
    std::atomic<int> served{0};
    const tandrel::Transport origin = [&](const tandrel::TransportRequest& r) {
        const std::string path = r.url.substr(r.url.find('/', 8));
        const int n = ++served;
        if (path == "/fresh")
            return Response(200, "fresh " + std::to_string(n), {{"Cache-Control", "max-age=60"}});
        if (path == "/vary")
            return Response(200, r.headers.get("X-Lang"), {{"Cache-Control", "max-age=60"}, {"Vary", "X-Lang"}});
        if (path == "/private")
            return Response(200, "mine", {{"Cache-Control", "private, max-age=60"}});
        if (path == "/items")
            return Response(201, "made", {{"Location", "/fresh"}});
        if (path == "/no-store")
            return Response(200, "gone", {{"Cache-Control", "no-store, max-age=60"}});
        if (path == "/per-user")
            return Response(200, "yours", {{"Cache-Control", "max-age=60"}, {"Vary", "Authorization"}});
        if (path == "/login")
            return Response(200, "in", {{"Cache-Control", "max-age=60"}, {"Set-Cookie", "sid=secret"}});
        if (path == "/dated" && r.headers.has("If-None-Match"))
            return Response(304, {}, {{"ETag", "\"d\""}});
        if (path == "/dated")
            return Response(
                200, "dated",
                {{"Date", "Thu, 01 Jan 2015 00:00:00 GMT"}, {"ETag", "\"d\""}, {"Cache-Control", "max-age=5"}});
        if (r.headers.get("If-None-Match") == "\"v1\"")
            return Response(304, {}, {{"ETag", "\"v1\""}, {"X-Checked", std::to_string(n)}});
        return Response(200, "tagged", {{"ETag", "\"v1\""}, {"Cache-Control", "no-cache"}});
    };
    ClientOptions options;
    options.cache = tandrel::HttpCache();
    const Client cached(options, origin);
    const auto get = [&](const std::string& path, const std::string& lang = {}) {
        Request request = Request::get("https://api.test" + path);
        if (!lang.empty())
            request.header("X-Lang", lang);
        return cached.send(request);
    };

    EXPECT_EQ("fresh 1", get("/fresh").body());
    const Response again = get("/fresh");
    EXPECT_TRUE(again.fromCache());
    EXPECT_EQ("fresh 1", again.body());
    EXPECT_EQ(std::to_string(again.age().count()), again.headers().get("Age"));
    EXPECT_TRUE(cached.send(Request::head("https://api.test/fresh")).fromCache());
    EXPECT_EQ("fresh 2", cached.send(Request::get("https://api.test/fresh").header("Cache-Control", "no-cache")).body())
        << "asked for anew";
    EXPECT_EQ(2, served.load()) << "the HEAD came from the store";

    EXPECT_EQ("en", get("/vary", "en").body());
    EXPECT_EQ("de", get("/vary", "de").body());
    EXPECT_TRUE(get("/vary", "en").fromCache());
    get("/no-store");
    EXPECT_FALSE(get("/no-store").fromCache());
    get("/per-user");
    EXPECT_FALSE(get("/per-user").fromCache()) << "an answer varying by credentials is not kept";
    get("/dated");
    const int before = served;
    EXPECT_TRUE(get("/dated").fromCache() && get("/dated").fromCache());
    EXPECT_EQ(before + 1, served.load()) << "fresh again after a 304 without a Date";

    EXPECT_FALSE(get("/tagged").fromCache());
    const Response confirmed = get("/tagged");
    EXPECT_TRUE(confirmed.fromCache()) << "a 304 answers from the store";
    EXPECT_EQ(200, confirmed.status());
    EXPECT_EQ("tagged", confirmed.body());
    EXPECT_EQ(std::to_string(served.load()), confirmed.headers().get("X-Checked")) << "with the 304's fields";

    cached.send(Request::get("https://api.test/vary").header("X-Lang", "fr").saveTo(target("fr.txt").string()));
    EXPECT_FALSE(get("/vary", "fr").fromCache()) << "an answer saved to a file is not kept, without its body";
    EXPECT_TRUE(get("/fresh").fromCache());
    EXPECT_FALSE(cached.send(Request::get("https://api.test/fresh").header("If-None-Match", "\"x\"")).fromCache())
        << "a caller's own condition is the server's to answer";
    cached.send(Request::post("https://api.test/items"));
    EXPECT_FALSE(get("/fresh").fromCache()) << "a POST's change drops what was kept for its Location";
    EXPECT_EQ(504,
              cached.send(Request::get("https://api.test/never").header("Cache-Control", "only-if-cached")).status());

    EXPECT_TRUE(get("/private").body() == "mine" && get("/private").fromCache()) << "a client's own store";
    ClientOptions sharing;
    sharing.cache = tandrel::HttpCache(150, true);
    const Client shared(sharing, origin);
    shared.get("https://api.test/private");
    EXPECT_FALSE(shared.get("https://api.test/private").fromCache()) << "private answers stay out of a shared store";
    shared.get("https://api.test/fresh");
    shared.get("https://api.test/vary");
    shared.get("https://api.test/tagged");
    EXPECT_LE(sharing.cache->bytes(), 150u);
    EXPECT_EQ(2u, sharing.cache->entries()) << "the least recently used dropped past the bound";

    // In a directory, the user's alone: what one cache kept a later one
    // takes in, without the credentials of its URL.
    std::error_code ec;
    const std::string directory = target("cache").string();
    ClientOptions onDisk;
    onDisk.cache = tandrel::HttpCache::inDirectory(directory, ec);
    ASSERT_FALSE(ec) << ec.message();
    Client(onDisk, origin).get("https://user:secret@api.test/fresh");
    Client(onDisk, origin).get("https://api.test/login");
    std::ofstream((fs::path(directory) / "0000000000000000.entry").string()) << "tandrel-cache 1\n4294967296\n";
    onDisk.cache = tandrel::HttpCache::inDirectory(directory, ec);
    EXPECT_TRUE(Client(onDisk, origin).get("https://api.test/fresh").fromCache());
    EXPECT_FALSE(fs::exists(fs::path(directory) / "0000000000000000.entry")) << "a damaged file, dropped unread";
    for (const auto& file : fs::directory_iterator(directory))
        EXPECT_EQ(std::string::npos, testing_support::readFile(file.path()).find("secret")) << file.path();
#ifndef _WIN32
    EXPECT_EQ(0700u, fs::status(directory).permissions());
    fs::create_directory(target("open"));
    fs::permissions(target("open"), fs::perms::all_all);
    tandrel::HttpCache::inDirectory(target("open").string(), ec);
    EXPECT_EQ(std::errc::permission_denied, ec) << "a directory others may write in";
#endif
}

// Against nginx (ETag, Last-Modified) and httpbin: freshness from a file's
// age and from max-age, revalidation answered 304, a change answered 200.
TEST_F(ClientTest, HttpCacheRevalidatesWithRealServers)
{
#ifdef _WIN32
    GTEST_SKIP() << "nginx and httpbin run in the Linux build only; the rules are tested through a transport";
#else
    testing_support::TempDir site;
    const fs::path page = site.path() / "page.txt";
    std::ofstream(page.string()) << "version one\n";
    fs::last_write_time(page, std::time(nullptr) - 10 * 3600);
    testing_support::Nginx nginx(site.path());
    ClientOptions options;
    options.tls.caFile = nginx.certificate().string();
    options.cache = tandrel::HttpCache();
    const Client caching(options);
    const Request revalidated = Request::get(nginx.url("/page.txt")).header("Cache-Control", "no-cache");

    EXPECT_FALSE(caching.get(nginx.url("/page.txt")).fromCache());
    EXPECT_TRUE(caching.get(nginx.url("/page.txt")).fromCache()) << "fresh for a tenth of its 10 h since it changed";
    const Response confirmed = caching.send(revalidated);
    EXPECT_TRUE(confirmed.fromCache());
    EXPECT_EQ("version one\n", confirmed.body());
    EXPECT_EQ("GET /page.txt 200 ", nginx.accessLog().substr(0, 18));
    EXPECT_NE(std::string::npos, nginx.accessLog().find("GET /page.txt 304 ")) << nginx.accessLog();

    std::ofstream(page.string()) << "version two\n";
    const Response changed = caching.send(revalidated);
    EXPECT_FALSE(changed.fromCache());
    EXPECT_EQ("version two\n", changed.body());

    testing_support::Httpbin httpbin;
    EXPECT_FALSE(caching.get(httpbin.url("/cache/60")).fromCache());
    EXPECT_TRUE(caching.get(httpbin.url("/cache/60")).fromCache());
    caching.get(httpbin.url("/redirect-to?url=/cache/60"));
    EXPECT_FALSE(caching.get(httpbin.url("/redirect-to?url=/cache/60")).fromCache()) << "not kept as the first URL's";
    caching.get(httpbin.url("/cache"));
    EXPECT_TRUE(caching.get(httpbin.url("/cache")).fromCache()) << "its Last-Modified and ETag confirmed by a 304";
    EXPECT_FALSE(caching.get(httpbin.url("/etag/abc")).fromCache());
    EXPECT_TRUE(caching.get(httpbin.url("/etag/abc")).fromCache()) << "confirmed by its 304";
#endif
}

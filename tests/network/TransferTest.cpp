#include "network/NetworkRequest.h"

#include "network/CurlCategory.h"
#include "network/NetworkManager.h"
#include "network/NetworkReply.h"
#include "support/Echo.h"
#include "support/Gateway.h"
#include "support/TestSupport.h"

#include <boost/filesystem.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using tandrel::FormFields;
using tandrel::NetworkManager;
using tandrel::NetworkReply;
using tandrel::NetworkRequest;
using tandrel::TransferResult;
using tandrel::Url;
using testing_support::Echo;
using testing_support::readFile;

namespace {

const std::error_code ok(0, tandrel::curl_category());

std::error_code curlError(int value)
{
    return std::error_code(value, tandrel::curl_category());
}

// Every byte value, NUL included, so that nothing treats the body as text.
std::string patterned(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 256) % 256);
    return bytes;
}

void writeFile(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file.string(), std::ios::binary) << bytes;
}

// A port on which nothing listens any more.
unsigned short closedPort()
{
    testing_support::TempDir empty;
    return testing_support::Gateway(empty.path()).port();
}

const std::string hello = "hello over https\n";
const std::string payload = patterned(300 * 1024);

class Transfer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        root = new testing_support::TempDir;
        writeFile(root->path() / "hello.txt", hello);
        writeFile(root->path() / "payload.bin", payload);
        gateway = new testing_support::Gateway(root->path());
    }

    static void TearDownTestSuite()
    {
        delete gateway;
        delete root;
    }

    static Url url(const std::string& path) { return Url(gateway->url(path)); }
    fs::path target(const std::string& name) const { return work.path() / name; }

    static testing_support::TempDir* root;
    static testing_support::Gateway* gateway;

    testing_support::TempDir work;
    std::shared_ptr<NetworkManager> manager = NetworkManager::create();
    std::shared_ptr<NetworkRequest> request = NetworkRequest::create(manager);
};

testing_support::TempDir* Transfer::root = nullptr;
testing_support::Gateway* Transfer::gateway = nullptr;

// Cookies.txt is relative to the current directory: run these inside the work directory.
class CookieTransfer : public Transfer
{
protected:
    void SetUp() override
    {
        saved = fs::current_path();
        fs::current_path(work.path());
    }
    void TearDown() override { fs::current_path(saved); }

    fs::path saved;
};

using Progress = std::vector<std::pair<unsigned long long, unsigned long long>>;

} // namespace

TEST_F(Transfer, GetKeepsStatusHeadersBodyAndUrlInReply)
{
    std::error_code ec;
    const auto reply = request->get(ec, url("/hello.txt"));

    ASSERT_TRUE(reply);
    EXPECT_EQ(ok, ec);
    EXPECT_EQ(200, reply->statusCode());
    EXPECT_EQ(hello, reply->body());
    EXPECT_EQ(gateway->url("/hello.txt"), reply->url());
    EXPECT_EQ("", reply->filePath());
    EXPECT_GT(reply->totalTime(), 0);
    const std::string header = reply->headerText();
    EXPECT_EQ(0u, header.rfind("HTTP/", 0)) << header;
    ASSERT_GE(header.size(), 4u);
    EXPECT_EQ("\r\n\r\n", header.substr(header.size() - 4));
    EXPECT_EQ("reply:\nurl:" + reply->url()
                  + "\nstatus code:200 (status code 200 means ok,status code 0 means can not get reply from remote)\n"
                  + "header:" + header + "\nbody:" + hello + "\n",
              reply->toString());
}

TEST_F(Transfer, DownloadWithLengthWritesWholeFileAndReportsProgressUpToTotal)
{
    Progress calls;
    std::error_code ec;
    const auto path = target("payload.bin");
    const auto reply = request->download(
        ec, [&calls](unsigned long long received, unsigned long long total) { calls.emplace_back(received, total); },
        url("/payload.bin"), path.string());

    ASSERT_TRUE(reply);
    EXPECT_EQ(ok, ec);
    EXPECT_EQ(200, reply->statusCode());
    EXPECT_TRUE(payload == readFile(path)) << "file differs from the served one";
    EXPECT_EQ(path.string(), reply->filePath());
    EXPECT_EQ("", reply->body());
    EXPECT_EQ("\nbody:\n", reply->toString().substr(reply->toString().size() - 7));

    ASSERT_FALSE(calls.empty());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(payload.size(), calls[i].second) << "call " << i;
        EXPECT_LE(calls[i].first, calls[i].second) << "call " << i;
        if (i > 0) {
            EXPECT_LE(calls[i - 1].first, calls[i].first) << "call " << i;
        }
    }
    EXPECT_EQ(payload.size(), calls.back().first);
}

TEST_F(Transfer, DownloadWithoutLengthNeverReportsProgress)
{
    if (testing_support::underWine())
        GTEST_SKIP() << testing_support::wineCloseNotifyGap;
    Progress calls;
    std::promise<std::error_code> done;
    const auto path = target("nolength.bin");
    const auto reply = request->download(
        [&calls](unsigned long long received, unsigned long long total) { calls.emplace_back(received, total); },
        [&done](const std::error_code& ec, std::shared_ptr<NetworkReply>) { done.set_value(ec); },
        url("/nolength?size=200000"), path.string());

    auto result = done.get_future();
    ASSERT_EQ(std::future_status::ready, result.wait_for(20s));
    EXPECT_EQ(ok, result.get());
    EXPECT_TRUE(calls.empty()) << calls.size() << " progress calls";
    EXPECT_EQ(200000u, fs::file_size(path));
}

TEST_F(Transfer, DownloadReplacesOldContentOfTarget)
{
    const auto path = target("target.txt");
    writeFile(path, std::string(4096, 'o'));

    std::error_code ec;
    request->download(ec, url("/hello.txt"), path.string());
    EXPECT_EQ(ok, ec);
    EXPECT_EQ(hello, readFile(path));

    const auto reply = request->download(ec, url("/empty"), path.string());
    EXPECT_EQ(ok, ec);
    EXPECT_EQ(200, reply->statusCode());
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(0u, fs::file_size(path));
}

TEST_F(Transfer, DownloadIntoCallersStreamWritesThroughItAlone)
{
    // The file is renamed once open (where the system lets it): the body
    // must follow the stream, and nothing may be made under the old name.
    const auto opened = target("opened.bin");
    std::FILE* stream = std::fopen(opened.string().c_str(), "wb");
    ASSERT_NE(nullptr, stream);
    boost::system::error_code refused;
    fs::rename(opened, target("renamed.bin"), refused);
    const auto renamed = refused ? opened : target("renamed.bin");
    std::fputs("caller's head|", stream);

    std::error_code ec;
    Progress calls;
    request->download(
        ec, [&calls](unsigned long long received, unsigned long long total) { calls.emplace_back(received, total); },
        url("/payload.bin"), stream);
    EXPECT_EQ(ok, ec);
    EXPECT_LE(0, std::fputs("|caller's tail", stream)) << "the stream must stay the caller's";
    EXPECT_EQ(0, std::fclose(stream));
    EXPECT_TRUE("caller's head|" + payload + "|caller's tail" == readFile(renamed));
    EXPECT_EQ(!refused, !fs::exists(opened));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(Progress::value_type(payload.size(), payload.size()), calls.back());

    request->download(ec, nullptr, url("/empty"), nullptr);
    EXPECT_EQ(curlError(CURLE_WRITE_ERROR), ec);
}

TEST_F(Transfer, ErrorStatusAndRedirectAreCompletedExchanges)
{
    std::error_code ec;
    const auto missing = request->download(ec, url("/missing.txt"), target("missing.txt").string());
    EXPECT_EQ(ok, ec);
    EXPECT_EQ(404, missing->statusCode());
    EXPECT_EQ("not found\n", readFile(target("missing.txt")));

    const auto redirect = request->download(ec, url("/redirect"), target("redirect.txt").string());
    EXPECT_EQ(ok, ec);
    EXPECT_EQ(302, redirect->statusCode());
    EXPECT_EQ("redirect body\n", readFile(target("redirect.txt")));
    EXPECT_EQ(gateway->url("/redirect"), redirect->url());

    const auto failed = request->get(ec, url("/status/500"));
    EXPECT_EQ(ok, ec);
    EXPECT_EQ(500, failed->statusCode());
    EXPECT_EQ("status 500\n", failed->body());
}

TEST_F(Transfer, HeadersGoOutInByteOrderOfNamesAndOnlyWhenSet)
{
    request->headers().setHeader("X-Zeta", "last set");
    request->headers().setHeader("X-Alpha", "first in order");
    request->headers().setHeader("content-type", "text/plain");

    std::error_code ec;
    const auto reply = request->get(ec, url("/echo"));
    ASSERT_EQ(ok, ec);
    const Echo echo(reply->body());
    EXPECT_EQ("GET /echo", echo.requestLine);
    const std::vector<std::string> expected = {
        "Content-Type: application/x-www-form-urlencoded",
        "User-Agent: QMXClientType",
        "X-Alpha: first in order",
        "X-Zeta: last set",
        "content-type: text/plain",
    };
    EXPECT_EQ(expected, echo.linesNamed({"content-type", "user-agent", "x-alpha", "x-zeta"}));

    request->setHeaders(tandrel::NetworkHeaders());
    const auto bare = request->get(ec, url("/echo"));
    ASSERT_EQ(ok, ec);
    EXPECT_TRUE(Echo(bare->body()).linesNamed({"content-type", "user-agent"}).empty()) << bare->body();
}

TEST_F(Transfer, RequestChangesAffectOnlyLaterTransfers)
{
    std::promise<std::string> first;
    std::promise<std::string> second;
    request->get([&first](const std::error_code&, std::shared_ptr<NetworkReply> r) { first.set_value(r->body()); },
                 url("/echo"));
    request->headers().setHeader("X-Mark", "second");
    request->get([&second](const std::error_code&, std::shared_ptr<NetworkReply> r) { second.set_value(r->body()); },
                 url("/echo"));

    auto firstBody = first.get_future();
    auto secondBody = second.get_future();
    ASSERT_EQ(std::future_status::ready, firstBody.wait_for(20s));
    ASSERT_EQ(std::future_status::ready, secondBody.wait_for(20s));
    EXPECT_TRUE(Echo(firstBody.get()).linesNamed({"x-mark"}).empty());
    EXPECT_EQ(std::vector<std::string>{"X-Mark: second"}, Echo(secondBody.get()).linesNamed({"x-mark"}));
}

TEST_F(Transfer, PostSendsBodyWithItsExactLength)
{
    const std::string body("a\0b\0\0c", 6);
    std::error_code ec;
    auto reply = request->post(ec, url("/echo"), body);
    ASSERT_EQ(ok, ec);
    Echo echo(reply->body());
    EXPECT_EQ("POST /echo", echo.requestLine);
    EXPECT_EQ(body, echo.body);
    EXPECT_EQ(std::vector<std::string>{"Content-Length: 6"}, echo.linesNamed({"content-length"}));

    reply = request->post(ec, url("/echo"), std::string());
    ASSERT_EQ(ok, ec);
    echo = Echo(reply->body());
    EXPECT_EQ("POST /echo", echo.requestLine);
    EXPECT_EQ("", echo.body);
}

TEST_F(Transfer, FormFieldsAreJoinedWithoutEscaping)
{
    const FormFields ampersand{{{"a", "1"}, {"b", "x&y"}}};
    const FormFields blank{{{"a", "1"}, {"b", "x y"}}};
    EXPECT_EQ("a=1&b=x&y", ampersand.join());
    EXPECT_EQ("a=1&b=x y", blank.join());
    EXPECT_EQ("", FormFields().join());

    std::error_code ec;
    EXPECT_EQ("a=1&b=x&y", Echo(request->post(ec, url("/echo"), ampersand)->body()).body);
    EXPECT_EQ("a=1&b=x y", Echo(request->post(ec, url("/echo"), blank)->body()).body);
    const Echo empty(request->post(ec, url("/echo"), FormFields())->body());
    EXPECT_EQ(ok, ec);
    EXPECT_EQ("POST /echo", empty.requestLine);
    EXPECT_EQ("", empty.body);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST_F(Transfer, MultipartFormSendsCallersParts)
{
    auto form = std::make_shared<tandrel::MultipartForm>();
    curl_httppost* last = nullptr;
    curl_formadd(&form->head, &last, CURLFORM_COPYNAME, "alpha", CURLFORM_COPYCONTENTS, "one", CURLFORM_END);
    curl_formadd(&form->head, &last, CURLFORM_COPYNAME, "beta", CURLFORM_COPYCONTENTS, "two words", CURLFORM_END);
    const std::unique_ptr<curl_httppost, void (*)(curl_httppost*)> owner(form->head, curl_formfree);
    std::error_code ec;
    const auto reply = request->post(ec, url("/echo"), form);

    ASSERT_EQ(ok, ec);
    const Echo echo(reply->body());
    EXPECT_EQ("POST /echo", echo.requestLine);
    // A form server reads it: announced as multipart, each part a form field.
    const auto contentType = echo.linesNamed({"content-type"});
    ASSERT_EQ(1u, contentType.size());
    EXPECT_EQ(0u, contentType[0].rfind("Content-Type: multipart/form-data; boundary=", 0)) << contentType[0];
    EXPECT_NE(std::string::npos, echo.body.find("form-data; name=\"alpha\"\r\n\r\none\r\n")) << echo.body;
    EXPECT_NE(std::string::npos, echo.body.find("form-data; name=\"beta\"\r\n\r\ntwo words\r\n")) << echo.body;

    // The same parts under another method.
    const Echo put(request->put(ec, url("/echo"), form)->body());
    EXPECT_EQ("PUT /echo", put.requestLine);
    EXPECT_NE(std::string::npos, put.body.find("form-data; name=\"beta\"\r\n\r\ntwo words\r\n")) << put.body;

    // A Content-Type the caller chose goes out as chosen.
    request->headers().setHeader("Content-Type", "multipart/mixed");
    const auto mixed = request->post(ec, url("/echo"), form);
    ASSERT_EQ(ok, ec);
    const auto chosen = Echo(mixed->body()).linesNamed({"content-type"});
    ASSERT_EQ(1u, chosen.size());
    EXPECT_EQ(0u, chosen[0].rfind("Content-Type: multipart/mixed", 0)) << chosen[0];
}
#pragma GCC diagnostic pop

TEST_F(Transfer, EveryMethodGoesOutWithItsBody)
{
    const auto echoed = [](const std::shared_ptr<NetworkReply>& reply) {
        const Echo echo(reply->body());
        return echo.requestLine + " " + echo.body;
    };
    std::vector<std::pair<unsigned long long, unsigned long long>> sent;
    request->setUploadProgress(
        [&sent](unsigned long long now, unsigned long long total) { sent.emplace_back(now, total); });
    std::error_code ec;
    EXPECT_EQ("PUT /echo put body", echoed(request->put(ec, url("/echo"), "put body")));
    EXPECT_EQ("PATCH /echo a=1&b=2", echoed(request->patch(ec, url("/echo"), FormFields{{{"a", "1"}, {"b", "2"}}})));
    EXPECT_EQ("DELETE /echo ", echoed(request->deleteResource(ec, url("/echo"))));
    EXPECT_EQ("DELETE /echo gone", echoed(request->deleteResource(ec, url("/echo"), "gone")));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(std::make_pair(4ull, 4ull), sent.back()) << "upload progress ends at the whole body";

    // Any other method by name, without and with a body; names HTTP has no use for are refused.
    EXPECT_EQ("OPTIONS /echo ", echoed(request->send(ec, "OPTIONS", url("/echo"))));
    EXPECT_EQ("PROPFIND /echo <x/>", echoed(request->send(ec, "PROPFIND", url("/echo"), "<x/>")));
    EXPECT_EQ("POST /echo a", echoed(request->send(ec, "POST", url("/echo"), "a")));
    // Without a body, the methods whose content means something announce that there is none.
    for (const char* method : {"POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
        const Echo echo(request->send(ec, method, url("/echo"))->body());
        const bool announces = std::string("POST PUT PATCH").find(method) != std::string::npos;
        EXPECT_EQ(std::string(method) + " /echo", echo.requestLine);
        EXPECT_EQ(announces ? std::vector<std::string>{"Content-Length: 0"} : std::vector<std::string>{},
                  echo.linesNamed({"content-length"}))
            << method;
    }
    for (const char* refused : {"", "GET /x", "BAD\r\nX: y", "CONNECT"}) {
        EXPECT_EQ(nullptr, request->send(ec, refused, url("/echo")));
        EXPECT_EQ(curlError(CURLE_BAD_FUNCTION_ARGUMENT), ec) << refused;
    }
    EXPECT_THROW(request->send([](const std::error_code&, std::shared_ptr<NetworkReply>) {}, "HEAD", url("/echo"), "x"),
                 std::error_code);

    // A HEAD has no body to bound, whatever length it names.
    tandrel::NetworkLimits bounded;
    bounded.maxBodySize = 10;
    request->setLimits(bounded);
    const auto head = request->head(ec, url("/payload.bin"));
    EXPECT_EQ(ok, ec);
    EXPECT_EQ(200, head->statusCode());
    EXPECT_EQ(std::to_string(payload.size()), head->header("content-length"));
    EXPECT_EQ("", head->body());
}

TEST_F(Transfer, HeadersByNameAreTheFinalResponsesOwn)
{
    std::error_code ec;
    const auto reply = request->get(ec, url("/hello.txt"));
    EXPECT_EQ(std::to_string(hello.size()), reply->header("CONTENT-length"));
    EXPECT_EQ("", reply->header("Location"));
    std::vector<std::string> names;
    for (const auto& [name, value] : reply->headers())
        names.push_back(name);
    EXPECT_EQ((std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length"}), names);

    // Followed, the redirect's own headers stay in the header text only.
    tandrel::NetworkLimits limits;
    limits.maxRedirects = 1;
    request->setLimits(limits);
    const auto followed = request->get(ec, url("/redirect"));
    EXPECT_EQ(ok, ec);
    EXPECT_EQ("", followed->header("Location"));
    EXPECT_NE(std::string::npos, followed->headerText().find("Location: /status/200"));

    // A head of many lines costs a line each: it holds up neither its own
    // transfer nor another one on the worker past their limits.
    request->setTimeout(5);
    std::promise<std::shared_ptr<NetworkReply>> many;
    request->get([&many](const std::error_code& result,
                         std::shared_ptr<NetworkReply> reply) { many.set_value(result ? nullptr : reply); },
                 url("/many-headers?count=60000&folded=1"));
    request->get(ec, url("/drip?chunks=10&size=10&interval_ms=200"));
    EXPECT_EQ(ok, ec) << "the transfer alongside";
    const auto manyLines = many.get_future().get();
    ASSERT_NE(nullptr, manyLines);
    EXPECT_EQ(60004u, manyLines->headers().size());
    EXPECT_EQ("one two three", manyLines->header("folded"));
    EXPECT_EQ("x", manyLines->body());
}

TEST_F(Transfer, RedirectsAreFollowedOnlyWhenAskedAndOnlyToHttp)
{
    tandrel::NetworkLimits limits;
    limits.maxRedirects = 3;
    request->setLimits(limits);
    std::error_code ec;
    const auto reply = request->download(ec, url("/redirect?hops=3"), target("followed.txt").string());
    EXPECT_EQ(ok, ec);
    EXPECT_EQ(200, reply->statusCode());
    EXPECT_EQ(gateway->url("/status/200"), reply->url());
    EXPECT_EQ("status 200\n", readFile(target("followed.txt")));

    request->get(ec, url("/redirect?hops=4"));
    EXPECT_EQ(curlError(CURLE_TOO_MANY_REDIRECTS), ec);
    request->get(ec, url("/redirect?to=ftp://127.0.0.1/file"));
    EXPECT_EQ(curlError(CURLE_UNSUPPORTED_PROTOCOL), ec);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// What arrives after one followed redirect, for each method, answer and kind
// of body: 301 and 302 turn only a POST into a GET, 303 turns every method
// into a GET, 307 and 308 keep method and body. A GET made so has no body
// and no Content-Type.
TEST_F(Transfer, FollowedRedirectsKeepTheMethodAndBodyAsHttpSays)
{
    tandrel::NetworkLimits limits;
    limits.maxRedirects = 3;
    request->setLimits(limits);
    auto form = std::make_shared<tandrel::MultipartForm>();
    curl_httppost* last = nullptr;
    curl_formadd(&form->head, &last, CURLFORM_COPYNAME, "part", CURLFORM_COPYCONTENTS, "7 bytes", CURLFORM_END);
    const std::unique_ptr<curl_httppost, void (*)(curl_httppost*)> owner(form->head, curl_formfree);
    const FormFields fields{{{"a", "1"}, {"b", "2"}}};
    enum Kind { raw, formFields, multipart, none };
    using Start = std::function<std::shared_ptr<NetworkReply>(std::error_code&, const Url&)>;
    const auto starts = [&](const std::string& method, Kind kind) -> Start {
        return [&, method, kind](std::error_code& ec, const Url& to) -> std::shared_ptr<NetworkReply> {
            if (kind == none)
                return request->send(ec, method, to);
            if (kind == raw)
                return request->send(ec, method, to, "7 bytes");
            if (method == "POST")
                return kind == formFields ? request->post(ec, to, fields) : request->post(ec, to, form);
            if (method == "PUT")
                return kind == formFields ? request->put(ec, to, fields) : request->put(ec, to, form);
            return kind == formFields ? request->patch(ec, to, fields) : request->patch(ec, to, form);
        };
    };
    const std::pair<const char*, Kind> sent[] = {
        {"POST", raw},       {"POST", formFields}, {"POST", multipart}, {"PUT", raw},
        {"PUT", formFields}, {"PUT", multipart},   {"PATCH", raw},      {"PATCH", multipart},
        {"DELETE", raw},     {"DELETE", none},     {"PROPFIND", raw},
    };
    const std::string expectedBody[] = {"7 bytes", "a=1&b=2", "name=\"part\"\r\n\r\n7 bytes\r\n", ""};
    for (const auto& [method, kind] : sent) {
        for (const int code : {301, 302, 303, 307, 308}) {
            const bool becomesGet = code == 303 || (method == std::string("POST") && code < 303);
            const std::string what = std::string(method) + " " + std::to_string(kind) + " answered "
                                     + std::to_string(code);
            std::error_code ec;
            const auto reply = starts(method, kind)(ec, url("/redirect?to=/echo&code=" + std::to_string(code)));
            ASSERT_EQ(ok, ec) << what;
            EXPECT_EQ(200, reply->statusCode()) << what;
            EXPECT_EQ(gateway->url("/echo"), reply->url()) << what;
            const Echo echo(reply->body());
            EXPECT_EQ((becomesGet ? "GET" : std::string(method)) + " /echo", echo.requestLine) << what;
            const auto contentType = echo.linesNamed({"content-type"});
            if (becomesGet || kind == none) {
                EXPECT_EQ("", echo.body) << what;
                EXPECT_EQ(becomesGet ? 0u : 1u, contentType.size()) << what;
                EXPECT_TRUE(echo.linesNamed({"content-length"}).empty()) << what;
                continue;
            }
            EXPECT_NE(std::string::npos, echo.body.find(expectedBody[kind])) << what << ": " << echo.body;
            ASSERT_EQ(1u, contentType.size()) << what;
            EXPECT_EQ(kind == multipart ? "Content-Type: multipart/form-data; boundary="
                                        : "Content-Type: application/x-www-form-urlencoded",
                      contentType[0].substr(0, kind == multipart ? 44 : 47))
                << what;
        }
    }

    // Asynchronous, a chain past the limit, and a hop elsewhere than http(s), as for a get.
    std::promise<std::string> line;
    request->put(
        [&line](const std::error_code& ec, std::shared_ptr<NetworkReply> reply) {
            line.set_value(ec ? ec.message() : Echo(reply->body()).requestLine + " " + Echo(reply->body()).body);
        },
        url("/redirect?to=/echo&code=301"), "async");
    EXPECT_EQ("PUT /echo async", line.get_future().get());
    std::error_code ec;
    const auto tooMany = request->put(ec, url("/redirect?hops=4"), "x");
    EXPECT_EQ(curlError(CURLE_TOO_MANY_REDIRECTS), ec);
    EXPECT_EQ(302, tooMany->statusCode());
    request->deleteResource(ec, url("/redirect?to=ftp://127.0.0.1/file"));
    EXPECT_EQ(curlError(CURLE_UNSUPPORTED_PROTOCOL), ec);
}
#pragma GCC diagnostic pop

TEST_F(Transfer, VerifiedTlsTrustsOnlyWhatItIsGiven)
{
    tandrel::NetworkSecurity systemStore;
    systemStore.verifyPeer = true;
    tandrel::NetworkSecurity ownCertificate = systemStore;
    ownCertificate.caFile = gateway->certificate().string();
    tandrel::NetworkSecurity pinned, otherPin, absentClientCertificate;
    pinned.pinnedPublicKey = gateway->pin();
    otherPin.pinnedPublicKey = "sha256//" + std::string(43, 'A') + "=";
    absentClientCertificate.clientCertificate = target("absent.pem").string();
    struct Case
    {
        const char* name;
        const char* host;
        const tandrel::NetworkSecurity& security;
        std::error_code expected;
    };
    // The chain (first three cases) is checked by the system's chain engine
    // on Windows, which Wine implements only in part.
    const Case cases[] = {
        {"self-signed, against the system's store", "127.0.0.1", systemStore,
         curlError(CURLE_PEER_FAILED_VERIFICATION)},
        {"its own certificate as the CA file", "127.0.0.1", ownCertificate, ok},
        {"a name the certificate does not hold", "localhost", ownCertificate,
         curlError(CURLE_PEER_FAILED_VERIFICATION)},
        {"the key's pin", "127.0.0.1", pinned, ok},
        {"another pin", "127.0.0.1", otherPin, curlError(CURLE_SSL_PINNEDPUBKEYNOTMATCH)},
        {"a client certificate that can't be read", "127.0.0.1", absentClientCertificate,
         curlError(CURLE_SSL_CERTPROBLEM)},
    };
    const bool wine = testing_support::underWine();
    for (const Case& c : cases) {
        if (wine && c.security.verifyPeer)
            continue;
        request->setSecurity(c.security);
        std::error_code ec;
        request->get(ec, Url("https://" + std::string(c.host) + ":" + std::to_string(gateway->port()) + "/hello.txt"));
        EXPECT_EQ(c.expected, ec) << c.name;
    }
    if (wine)
        GTEST_SKIP() << testing_support::wineChainGap;
}

TEST_F(CookieTransfer, ReceivedCookiesAreStoredOnlyWhenEnabled)
{
    std::error_code ec;
    request->get(ec, url("/set-cookie?flavour=plain"));
    ASSERT_EQ(ok, ec);
    EXPECT_FALSE(fs::exists(work.path() / "Cookies.txt"));

    tandrel::NetworkOptions options;
    options.enableRecvCookies = true;
    request->setOptions(options);
    request->get(ec, url("/set-cookie?flavour=oat"));
    ASSERT_EQ(ok, ec);
    ASSERT_TRUE(fs::exists(work.path() / "Cookies.txt"));
    EXPECT_NE(std::string::npos, readFile(work.path() / "Cookies.txt").find("flavour\toat"));
}

TEST_F(CookieTransfer, StoredCookiesAreSentOnlyWhenEnabled)
{
    tandrel::NetworkOptions options;
    options.enableRecvCookies = true;
    request->setOptions(options);
    std::error_code ec;
    request->get(ec, url("/set-cookie?flavour=oat"));
    ASSERT_EQ(ok, ec);

    const auto sent = request->get(ec, url("/echo"));
    EXPECT_EQ(std::vector<std::string>{"Cookie: flavour=oat"}, Echo(sent->body()).linesNamed({"cookie"}));
    // Only read, the file: the handle goes on to the next transfer, which
    // sends nothing of what it read.
    options.enableRecvCookies = false;
    request->setOptions(options);
    const auto read = request->get(ec, url("/echo"));
    EXPECT_EQ(std::vector<std::string>{"Cookie: flavour=oat"}, Echo(read->body()).linesNamed({"cookie"}));

    options.enableSendCookies = false;
    request->setOptions(options);
    const auto withheld = request->get(ec, url("/echo"));
    EXPECT_TRUE(Echo(withheld->body()).linesNamed({"cookie"}).empty()) << withheld->body();
}

#ifndef _WIN32
TEST_F(CookieTransfer, CookieFileThatIsNoRegularFileIsLeftAlone)
{
    // Opening a FIFO waits for its other end, inside libcurl, where no time limit applies.
    ASSERT_EQ(0, mkfifo("Cookies.txt", 0600));
    tandrel::NetworkOptions options;
    options.enableRecvCookies = true;
    request->setOptions(options);
    auto done = std::make_shared<std::promise<std::error_code>>();
    request->get([done](const std::error_code& ec, std::shared_ptr<NetworkReply>) { done->set_value(ec); },
                 url("/set-cookie?flavour=oat"));
    auto result = done->get_future();
    const bool ended = result.wait_for(20s) == std::future_status::ready;
    // Otherwise the worker waits in the FIFO: its other end lets it go, so the test can end.
    for (int i = 0; !ended && i < 50 && result.wait_for(100ms) != std::future_status::ready; ++i)
        close(open("Cookies.txt", O_RDWR | O_NONBLOCK));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ok, result.get());
    EXPECT_TRUE(fs::is_other(work.path() / "Cookies.txt"));
}
#endif

TEST_F(Transfer, AuthenticationSendsCredentialsOnlyToTheFirstOriginAndNeverDumpsThem)
{
    using Scheme = tandrel::NetworkAuth::Scheme;
    struct Case
    {
        Scheme scheme;
        const char* secret;
        const char* path;
        int status;
    };
    const Case cases[] = {
        {Scheme::none, "", "/basic-auth?user=alice&password=pw", 401},
        {Scheme::basic, "pw", "/basic-auth?user=alice&password=pw", 200},
        {Scheme::basic, "wrong", "/basic-auth?user=alice&password=pw", 401},
        {Scheme::digest, "pw", "/digest-auth?user=alice&password=pw", 200},
        {Scheme::digest, "pw", "/basic-auth?user=alice&password=pw", 401}, // no scheme in common
        {Scheme::bearer, "t0k", "/bearer-auth?token=t0k", 200},
    };
    // The Windows build's libcurl takes a Digest challenge's 401 as the answer under Wine.
    const bool wine = testing_support::underWine();
    for (const Case& c : cases) {
        if (wine && c.scheme == Scheme::digest && c.status == 200)
            continue;
        tandrel::NetworkAuth auth;
        auth.scheme = c.scheme;
        auth.user = "alice";
        (c.scheme == Scheme::bearer ? auth.token : auth.password) = c.secret;
        request->setAuthentication(auth);
        std::error_code ec;
        EXPECT_EQ(c.status, request->get(ec, url(c.path))->statusCode()) << c.path << " " << c.secret;
        EXPECT_EQ(ok, ec);
        const std::string dumps = request->toString() + request->authentication().toString();
        EXPECT_TRUE(*c.secret == '\0' || dumps.find(c.secret) == std::string::npos) << dumps;
    }
    EXPECT_EQ("NetworkAuth:\nscheme:bearer\nuser:alice\n", request->authentication().toString());
    // A scheme cast from outside the enumeration is dumped as such and refused.
    tandrel::NetworkAuth odd;
    odd.scheme = static_cast<Scheme>(7);
    EXPECT_EQ("NetworkAuth:\nscheme:unknown\nuser:\n", odd.toString());
    request->setAuthentication(odd);
    std::error_code refused;
    EXPECT_EQ(nullptr, request->get(refused, url("/echo")));
    EXPECT_EQ(curlError(CURLE_BAD_FUNCTION_ARGUMENT), refused);

    // Followed, by libcurl (get) or the client (put), only to the same origin.
    tandrel::NetworkLimits limits;
    limits.maxRedirects = 1;
    request->setLimits(limits);
    tandrel::NetworkAuth basic;
    basic.scheme = Scheme::basic;
    basic.user = "alice";
    basic.password = "s3cr3t";
    request->setAuthentication(basic);
    const std::string elsewhere = "https://localhost:" + std::to_string(gateway->port()) + "/echo";
    const std::string withCredentials = "https://alice:s3cr3t@127.0.0.1:" + std::to_string(gateway->port());
    for (const bool inUrl : {false, true}) {
        if (inUrl)
            request->setAuthentication({});
        for (const bool sameOrigin : {true, false}) {
            const std::string path = "/redirect?code=307&to=" + (sameOrigin ? std::string("/echo") : elsewhere);
            const Url to(inUrl ? withCredentials + path : gateway->url(path));
            std::error_code ec;
            for (const auto& reply : {request->get(ec, to), request->put(ec, to, "x")}) {
                SCOPED_TRACE(std::string(inUrl ? "in the URL, " : "set, ")
                             + (sameOrigin ? "same origin" : "elsewhere"));
                EXPECT_EQ(sameOrigin ? 1u : 0u, Echo(reply->body()).linesNamed({"authorization"}).size());
                // No URL handed out, nor the dump, carries the credentials.
                EXPECT_EQ(sameOrigin ? gateway->url("/echo") : elsewhere, reply->url());
                EXPECT_EQ(std::string::npos, reply->toString().find("s3cr3t"));
            }
        }
    }
    // A redirect's own credentials go nowhere.
    const std::string planted = "https://eve:l00t@localhost:" + std::to_string(gateway->port()) + "/echo";
    std::error_code ec;
    for (const auto& reply : {request->get(ec, url("/redirect?code=307&to=" + planted)),
                              request->put(ec, url("/redirect?code=307&to=" + planted), "x")})
        EXPECT_TRUE(Echo(reply->body()).linesNamed({"authorization"}).empty()) << reply->body();
    // The next transfer reuses the handle and keeps nothing of the one
    // before: neither its credentials nor its method and body.
    request->setAuthentication(basic);
    request->put(ec, url("/echo"), "x");
    request->setAuthentication({});
    const auto next = request->get(ec, url("/echo"));
    EXPECT_EQ(0u, next->body().rfind("GET /echo\n", 0)) << next->body();
    EXPECT_TRUE(Echo(next->body()).linesNamed({"authorization", "content-length"}).empty()) << next->body();
    if (wine)
        GTEST_SKIP() << "Digest: under Wine the Windows libcurl does not answer the challenge";
}

// In the work directory: the cookie libcurl stores goes to Cookies.txt there.
TEST_F(CookieTransfer, TraceShowsTheTransferWithCredentialsRedacted)
{
    std::map<tandrel::TraceKind, std::string> seen;
    std::mutex seenMutex;
    const tandrel::TraceCallback record = [&](tandrel::TraceKind kind, const std::string& data) {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen[kind] += data;
    };
    const auto secretsShown = [&] {
        std::string all, shown;
        for (const auto& [kind, data] : seen)
            all += data;
        for (const char* secret : {"s3cret", "YWxpY2U6czNjcmV0", "c00kie", "pr0xy", "t0ken", "\"s3ss10n", ": flavour"})
            shown += all.find(secret) == std::string::npos ? "" : std::string(secret) + " ";
        return shown.empty() ? shown : shown + "in " + all;
    };
    tandrel::NetworkAuth auth;
    auth.scheme = tandrel::NetworkAuth::Scheme::basic;
    auth.user = "alice";
    auth.password = "s3cret";
    request->setAuthentication(auth);
    request->headers().setHeader("Cookie", "session=c00kie");
    request->headers().setHeader("Proxy-Authorization", "Basic pr0xy");
    manager->setTrace({record, false}); // the manager's, for a request without its own
    std::error_code ec;
    request->get(ec, url("/hello.txt"));
    ASSERT_EQ(ok, ec);
    EXPECT_EQ("", secretsShown());
    EXPECT_NE(std::string::npos, seen[tandrel::TraceKind::headerOut].find("GET /hello.txt HTTP/1.1\r\n"));
    EXPECT_NE(std::string::npos, seen[tandrel::TraceKind::headerOut].find("Authorization: [redacted]\r\n"));
    EXPECT_NE(std::string::npos, seen[tandrel::TraceKind::headerIn].find("HTTP/1.1 200"));
    EXPECT_FALSE(seen[tandrel::TraceKind::text].empty());
    EXPECT_EQ(0u, seen.count(tandrel::TraceKind::dataIn)) << "bodies only when asked";

    // Over HTTP/2 libcurl also notes each field it sends, in a shape of its
    // own. Under Wine libcurl's Schannel code offers no ALPN: HTTP/1.1 there.
    const bool wine = testing_support::underWine();
    const testing_support::Gateway h2(root->path(), "h2");
    for (const auto scheme : {tandrel::NetworkAuth::Scheme::basic, tandrel::NetworkAuth::Scheme::bearer}) {
        auth.scheme = scheme;
        auth.token = "t0ken";
        request->setAuthentication(auth);
        seen.clear();
        EXPECT_EQ(hello, request->get(ec, Url(h2.url("/hello.txt")))->body());
        EXPECT_NE(std::string::npos, seen[tandrel::TraceKind::headerIn].find(wine ? "HTTP/1.1 200" : "HTTP/2 200"));
        EXPECT_EQ("", secretsShown());
    }

    // Credentials in a URL libcurl follows, the cookie it is sent and stores.
    tandrel::NetworkLimits limits;
    limits.maxRedirects = 1;
    request->setLimits(limits);
    request->setAuthentication({});
    tandrel::NetworkOptions options;
    options.enableRecvCookies = true;
    request->setOptions(options);
    seen.clear();
    request->get(ec, Url("https://alice:s3cret@127.0.0.1:" + std::to_string(gateway->port())
                         + "/redirect?to=/set-cookie?flavour=s3ss10n"));
    ASSERT_EQ(ok, ec);
    EXPECT_NE(std::string::npos, readFile(work.path() / "Cookies.txt").find("s3ss10n"));
    EXPECT_EQ("", secretsShown());
    EXPECT_NE(std::string::npos, seen[tandrel::TraceKind::text].find("cookie flavour=\"[redacted]\""));
    EXPECT_NE(std::string::npos, seen[tandrel::TraceKind::headerIn].find("Set-Cookie: [redacted]\r\n"));

    seen.clear();
    request->setTrace({record, true});
    request->get(ec, url("/hello.txt"));
    EXPECT_EQ(hello, seen[tandrel::TraceKind::dataIn]);
    if (wine)
        GTEST_SKIP() << "under Wine libcurl negotiates no HTTP/2 over TLS: its notes of HTTP/2 fields go unseen";
}

TEST_F(Transfer, FutureFormsEndWithTheCodeAndReplyOfTheTransfer)
{
    auto [ec, reply] = request->get(url("/hello.txt")).future().get();
    EXPECT_EQ(ok, ec);
    EXPECT_EQ(hello, reply->body());
    const TransferResult put = request->put(url("/echo"), "body").future().get();
    EXPECT_EQ("PUT /echo", Echo(put.reply->body()).requestLine);

    tandrel::PendingTransfer stalled = request->get(url("/stall?after=0"));
    EXPECT_EQ(nullptr, stalled.reply());
    auto aborted = stalled.future();
    manager->abortReply(stalled.reply());
    const TransferResult cancelled = aborted.get();
    EXPECT_EQ(curlError(CURLE_ABORTED_BY_CALLBACK), cancelled.ec);
    EXPECT_EQ(stalled.reply(), cancelled.reply);
    EXPECT_EQ(curlError(CURLE_BAD_FUNCTION_ARGUMENT), stalled.future().get().ec) << "started once only";
    // Copies stand for the one transfer.
    tandrel::PendingTransfer original = request->post(url("/echo"), "once");
    const tandrel::PendingTransfer copy = original;
    const TransferResult first = tandrel::PendingTransfer(copy).future().get();
    EXPECT_EQ("POST /echo", Echo(first.reply->body()).requestLine);
    EXPECT_EQ(first.reply, original.reply());
    EXPECT_EQ(curlError(CURLE_BAD_FUNCTION_ARGUMENT), original.future().get().ec);

    const TransferResult refused = request->send("", url("/echo")).future().get();
    EXPECT_EQ(curlError(CURLE_BAD_FUNCTION_ARGUMENT), refused.ec);
    EXPECT_EQ(nullptr, refused.reply);
}

// The process environment's variable name, set to value (empty: removed).
void setEnvironment(const char* name, const std::string& value)
{
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

// Through proxies the test starts: what each was asked for shows the way
// a transfer went.
TEST_F(Transfer, ProxiesCarryTransfersOnlyWhenAsked)
{
    using Kind = tandrel::NetworkProxy::Kind;
    using Security = testing_support::Gateway::Security;
    const testing_support::Gateway httpProxy(root->path(), "normal", Security::plain,
                                             {"--proxy", "http", "--proxy-user", "u:pw"});
    const testing_support::Gateway httpsProxy(root->path(), "normal", Security::tls, {"--proxy", "http"});
    const testing_support::Gateway socksProxy(root->path(), "normal", Security::plain,
                                              {"--proxy", "socks5", "--proxy-user", "u:pw"});
    const testing_support::Gateway plainServer(root->path(), "normal", Security::plain);
    const std::string port = std::to_string(gateway->port());
    const std::string plainUrl = "http://127.0.0.1:" + std::to_string(plainServer.port()) + "/hello.txt";
    const bool httpsProxies = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTPS_PROXY) != 0;
    struct Case
    {
        const char* name;
        Kind kind;
        const testing_support::Gateway& proxy;
        const char* password;
        std::string target;
        std::error_code ec;
        int status;
        std::string logged;
    };
    const Case cases[] = {
        {"HTTPS tunnelled", Kind::http, httpProxy, "pw", gateway->url("/hello.txt"), ok, 200,
         "CONNECT 127.0.0.1:" + port},
        {"HTTP forwarded", Kind::http, httpProxy, "pw", plainUrl, ok, 200, "GET " + plainUrl},
        {"credentials refused, tunnel", Kind::http, httpProxy, "wr0ng", gateway->url("/hello.txt"),
         curlError(CURLE_RECV_ERROR), 0, "CONNECT"},
        {"credentials refused, forwarded", Kind::http, httpProxy, "wr0ng", plainUrl, ok, 407, "GET"},
        {"TLS to the proxy", Kind::https, httpsProxy, "", gateway->url("/hello.txt"), ok, 200, "CONNECT"},
        {"SOCKS5, the name resolved there", Kind::socks5, socksProxy, "pw", "https://localhost:" + port + "/hello.txt",
         ok, 200, "SOCKS5 domain localhost:" + port},
        {"SOCKS5 refusing the credentials", Kind::socks5, socksProxy, "wr0ng", gateway->url("/hello.txt"),
         curlError(CURLE_PROXY), 0, ""},
    };
    for (const Case& c : cases) {
        if (c.kind == Kind::https && !httpsProxies)
            continue;
        tandrel::NetworkProxy proxy;
        proxy.kind = c.kind;
        proxy.host = "127.0.0.1";
        proxy.port = c.proxy.port();
        proxy.user = *c.password != '\0' ? "u" : "";
        proxy.password = c.password;
        request->setProxy(proxy);
        const std::size_t before = c.proxy.proxyLog().size();
        std::error_code ec;
        const auto reply = request->get(ec, Url(c.target));
        EXPECT_EQ(c.ec, ec) << c.name;
        EXPECT_EQ(c.status, reply ? reply->statusCode() : -1) << c.name;
        EXPECT_EQ(0u, c.proxy.proxyLog().substr(before).rfind(c.logged, 0)) << c.name << ": " << c.proxy.proxyLog();
    }
    EXPECT_EQ(std::string::npos, request->proxy().toString().find("wr0ng")) << "the password is never shown";

    // A bypassed host, the manager's default, a request's own "none", the
    // environment; each on a manager of its own, which has no connection
    // through the proxy to reuse.
    using SetUp = std::function<void(NetworkManager&, NetworkRequest&)>;
    const auto through = [&](const SetUp& setUp) {
        const auto freshManager = NetworkManager::create();
        const auto fresh = NetworkRequest::create(freshManager);
        setUp(*freshManager, *fresh);
        const std::size_t before = httpProxy.proxyLog().size();
        std::error_code ec;
        fresh->get(ec, url("/hello.txt"));
        EXPECT_EQ(ok, ec);
        return httpProxy.proxyLog().size() > before;
    };
    tandrel::NetworkProxy proxy;
    proxy.kind = Kind::http;
    proxy.host = "127.0.0.1";
    proxy.port = httpProxy.port();
    proxy.user = "u";
    proxy.password = "pw";
    tandrel::NetworkProxy bypassing = proxy;
    bypassing.bypass = {"localhost", "127.0.0.1"};
    tandrel::NetworkProxy environment;
    environment.fromEnvironment = true;
    EXPECT_FALSE(through([&](NetworkManager&, NetworkRequest& r) { r.setProxy(bypassing); }));
    EXPECT_TRUE(through([&](NetworkManager& m, NetworkRequest&) { m.setProxy(proxy); }));
    EXPECT_FALSE(through([&](NetworkManager& m, NetworkRequest& r) {
        m.setProxy(proxy);
        r.setProxy({});
    }));
    setEnvironment("https_proxy", "http://u:pw@127.0.0.1:" + std::to_string(httpProxy.port()));
    const bool ignored = !through([](NetworkManager&, NetworkRequest&) {});
    const bool used = through([&](NetworkManager&, NetworkRequest& r) { r.setProxy(environment); });
    setEnvironment("https_proxy", "");
    EXPECT_TRUE(ignored);
    EXPECT_TRUE(used);
}

TEST_F(Transfer, CompressedBodiesOnlyWhenAskedAndDecoded)
{
    if ((curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_LIBZ) == 0)
        GTEST_SKIP() << "this libcurl decodes no coding (the Windows build has no zlib)";
    std::error_code ec;
    EXPECT_TRUE(Echo(request->get(ec, url("/echo"))->body()).linesNamed({"accept-encoding"}).empty());
    request->setCompression(true);
    EXPECT_TRUE(request->compression());
    const auto accepted = Echo(request->get(ec, url("/echo"))->body()).linesNamed({"accept-encoding"});
    ASSERT_EQ(1u, accepted.size());
    EXPECT_NE(std::string::npos, accepted[0].find("gzip")) << accepted[0];
    const auto reply = request->get(ec, url("/gzip?size=70000"));
    EXPECT_EQ("gzip", reply->header("Content-Encoding"));
    EXPECT_EQ(request->get(ec, url("/big?size=70000"))->body(), reply->body());

    // Progress counts the bytes as they come, coded, against the coded
    // length: it ends at the whole, while the file holds the decoded body.
    Progress calls;
    const auto downloaded = request->download(
        ec, [&calls](unsigned long long now, unsigned long long total) { calls.emplace_back(now, total); },
        url("/gzip?size=70000"), target("decoded.bin").string());
    ASSERT_FALSE(calls.empty());
    const unsigned long long coded = std::stoull(downloaded->header("Content-Length"));
    EXPECT_LT(coded, 70000u);
    EXPECT_EQ(Progress::value_type(coded, coded), calls.back());
    EXPECT_EQ(reply->body(), readFile(target("decoded.bin")));
}

TEST_F(Transfer, BodyPastItsBoundEndsWithFileSizeExceeded)
{
    tandrel::NetworkLimits limits;
    limits.maxBodySize = 100000;
    limits.maxRedirects = 1;
    request->setLimits(limits);
    struct Case
    {
        std::string path;
        bool toFile;
        std::error_code ec;
        std::uintmax_t kept;
        bool compressed = false;
    };
    const std::error_code exceeded = curlError(CURLE_FILESIZE_EXCEEDED);
    const std::vector<Case> cases = {
        {"/big?size=100000", true, ok, 100000},
        {"/big?size=100001", true, exceeded, 0}, // announced: refused before the body
        {"/big?size=100001", false, exceeded, 0},
        // A redirect's body is none of the transfer's, whatever its length.
        {"/redirect?body=200000&to=/big?size=100000", true, ok, 100000},
        {"/redirect?body=200000&to=/big?size=100000", false, ok, 100000},
        {"/nolength?size=1000000", true, exceeded, 100000}, // cut at the bound
        {"/nolength?size=1000000", false, exceeded, 100000},
        // Compressed, the bound counts decoded bytes: a bomb stops at it.
        {"/gzip?size=100000", false, ok, 100000, true},
        {"/gzip?size=20000000", false, exceeded, 100000, true},
        {"/gzip?size=20000000", true, exceeded, 100000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.toFile ? " to a file" : " in memory"));
        request->setCompression(c.compressed);
        std::error_code ec;
        std::uintmax_t kept = 0;
        if (c.toFile) {
            request->download(ec, url(c.path), target("bounded.bin").string());
            kept = fs::file_size(target("bounded.bin"));
        } else {
            kept = request->get(ec, url(c.path))->body().size();
        }
        EXPECT_EQ(c.ec, ec);
        EXPECT_EQ(c.kept, kept);
    }
    // ... also when the client follows it, for a method of its own.
    std::error_code ec;
    request->setCompression(false);
    const auto put = request->put(ec, url("/redirect?code=307&body=200000&to=/echo"), "x");
    EXPECT_EQ(ok, ec);
    EXPECT_EQ("PUT /echo", Echo(put->body()).requestLine);
}

// A stall would last the 30 s default; ending well before it shows which limit applied.
TEST_F(Transfer, TimeLimitIsRequestsOwnElseItsManagersDefault)
{
    const auto stalls = [](const std::shared_ptr<NetworkRequest>& on) {
        std::error_code ec;
        const auto start = std::chrono::steady_clock::now();
        on->get(ec, url("/stall?after=10"));
        return ec == curlError(CURLE_OPERATION_TIMEDOUT) && std::chrono::steady_clock::now() - start < 20s;
    };
    request->setTimeout(1);
    EXPECT_TRUE(stalls(request));

    manager->setTimeout(1);
    const auto fresh = NetworkRequest::create(manager);
    fresh->setTimeout(0);
    EXPECT_TRUE(stalls(fresh));

    const auto shared = NetworkManager::instance();
    shared->setTimeout(1);
    const bool sharedLimit = stalls(NetworkRequest::create(nullptr));
    shared->setTimeout(30);
    EXPECT_TRUE(sharedLimit);

    // A negative limit is stored, but no transfer runs without a limit.
    fresh->setTimeout(-3);
    EXPECT_EQ(-3, fresh->timeout());
    std::error_code ec;
    EXPECT_EQ(nullptr, fresh->get(ec, url("/stall?after=10")));
    EXPECT_EQ(curlError(CURLE_BAD_FUNCTION_ARGUMENT), ec);
    manager->setTimeout(-5);
    EXPECT_THROW(NetworkRequest::create(manager)->get(nullptr, url("/stall?after=10")), std::error_code);
    // ... and refused before the download's target is touched.
    writeFile(target("kept.txt"), hello);
    NetworkRequest::create(manager)->download(ec, url("/payload.bin"), target("kept.txt").string());
    EXPECT_EQ(curlError(CURLE_BAD_FUNCTION_ARGUMENT), ec);
    EXPECT_EQ(hello, readFile(target("kept.txt")));

    // The longest limit is as good as none.
    fresh->setTimeout(std::numeric_limits<int>::max());
    fresh->download(ec, url("/payload.bin"), target("long.bin").string());
    EXPECT_EQ(ok, ec);
    EXPECT_EQ(payload, readFile(target("long.bin")));
}

// Each phase limit ends its phase well before the overall 30 s.
TEST_F(Transfer, PhaseLimitsEndASlowConnectAndAStallEarly)
{
    const auto endsEarly = [](const std::function<void(std::error_code&)>& transfer) {
        std::error_code ec;
        const auto start = std::chrono::steady_clock::now();
        transfer(ec);
        return ec == curlError(CURLE_OPERATION_TIMEDOUT) && std::chrono::steady_clock::now() - start < 15s;
    };
    tandrel::NetworkLimits limits;
    limits.phases.connectSeconds = 1;
    request->setLimits(limits);
    const testing_support::Gateway silent(root->path(), "silent");
    EXPECT_TRUE(endsEarly([&](std::error_code& ec) { request->get(ec, Url(silent.url("/hello.txt"))); }));

    limits.phases = {};
    limits.phases.stallSeconds = 1;
    request->setLimits(limits);
    EXPECT_TRUE(endsEarly([&](std::error_code& ec) { request->get(ec, url("/stall?after=0")); }));
    EXPECT_TRUE(endsEarly(
        [&](std::error_code& ec) { request->download(ec, url("/stall?after=0"), target("stalled").string()); }));
    // Slow but never still: not a stall.
    std::error_code ec;
    request->get(ec, url("/drip?chunks=4&size=10&interval_ms=400"));
    EXPECT_EQ(ok, ec);

    limits.phases.stallSeconds = -1;
    request->setLimits(limits);
    EXPECT_EQ(nullptr, request->get(ec, url("/hello.txt")));
    EXPECT_EQ(curlError(CURLE_BAD_FUNCTION_ARGUMENT), ec);
}

TEST_F(Transfer, StreamedBodyGoesToTheCallerPieceByPiece)
{
    std::string got;
    std::error_code ec;
    const auto reply = request->stream(
        ec, [&](const char* data, std::size_t size) { return got.append(data, size).size() > 0; }, url("/payload.bin"));
    EXPECT_EQ(ok, ec);
    EXPECT_EQ(payload, got);
    EXPECT_EQ("", reply->body());

    int pieces = 0;
    request->stream(
        ec, [&](const char*, std::size_t) { return ++pieces < 2; }, url("/payload.bin"));
    EXPECT_EQ(curlError(CURLE_ABORTED_BY_CALLBACK), ec);
    EXPECT_EQ(2, pieces);
}

TEST_F(Transfer, ResumedDownloadAppendsStartsOverOrIsDone)
{
    const auto file = target("resumed.bin");
    tandrel::NetworkLimits limits;
    limits.maxRedirects = 1;
    request->setLimits(limits);
    // Each answer as it comes, and behind a redirect: the final one decides.
    for (const std::string via : {"", "/redirect?to="}) {
        SCOPED_TRACE(via.empty() ? "asked" : "behind a redirect");
        const auto resume = [&](const std::string& path, std::error_code& ec, Progress* progress = nullptr) {
            return request->resume(
                ec,
                [progress](unsigned long long now, unsigned long long total) {
                    if (progress != nullptr)
                        progress->emplace_back(now, total);
                },
                url(via + path), file.string());
        };
        std::error_code ec;
        Progress progress;
        writeFile(file, payload.substr(0, 100000));
        EXPECT_EQ(206, resume("/payload.bin", ec, &progress)->statusCode());
        EXPECT_EQ(ok, ec);
        EXPECT_EQ(payload, readFile(file));
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(Progress::value_type(payload.size(), payload.size()), progress.back());

        EXPECT_EQ(416, resume("/payload.bin", ec)->statusCode()) << "the file is complete";
        EXPECT_EQ(ok, ec);
        EXPECT_EQ(payload, readFile(file));

        writeFile(file, "garbage");
        EXPECT_EQ(200, resume("/payload.bin?ranges=no", ec)->statusCode()) << "a server without ranges";
        EXPECT_EQ(ok, ec);
        EXPECT_EQ(payload, readFile(file));

        writeFile(file, payload + "more");
        resume("/payload.bin", ec);
        EXPECT_EQ(curlError(CURLE_RANGE_ERROR), ec) << "longer than the server's file";
        EXPECT_EQ(payload + "more", readFile(file));

        writeFile(file, payload.substr(0, 100000));
        resume("/payload.bin?ranges=lie", ec);
        EXPECT_EQ(curlError(CURLE_RANGE_ERROR), ec) << "another range than asked";
        EXPECT_EQ(payload.substr(0, 100000), readFile(file));
    }
}

TEST_F(Transfer, ConnectionCapMakesTransfersTakeTurns)
{
    tandrel::ConnectionLimits limits;
    limits.perHost = 1;
    manager->setConnectionLimits(limits);
    EXPECT_EQ("ConnectionLimits:\nperHost:1\ntotal:0\n", manager->connectionLimits().toString());
    // Each transfer takes at least 400 ms; one connection runs them one by one.
    std::vector<std::future<std::error_code>> results;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        auto done = std::make_shared<std::promise<std::error_code>>();
        results.push_back(done->get_future());
        request->get([done](const std::error_code& ec, std::shared_ptr<NetworkReply>) { done->set_value(ec); },
                     url("/drip?chunks=3&size=10&interval_ms=200"));
    }
    for (auto& result : results) {
        ASSERT_EQ(std::future_status::ready, result.wait_for(20s));
        EXPECT_EQ(ok, result.get());
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1200ms);
}

TEST_F(Transfer, TransferWaitingForAConnectionEndsAtItsOwnLimit)
{
    tandrel::ConnectionLimits limits;
    limits.perHost = 1;
    manager->setConnectionLimits(limits);
    request->setTimeout(2);
    // It keeps receiving for 20 s, so its limit slides and it holds the one connection.
    std::promise<void> downloaded;
    request->download([&downloaded](const std::error_code&, std::shared_ptr<NetworkReply>) { downloaded.set_value(); },
                      url("/drip?chunks=40&size=10&interval_ms=500"), target("holder.bin").string());
    std::error_code ec;
    request->get(ec, url("/hello.txt"));
    EXPECT_EQ(curlError(CURLE_OPERATION_TIMEDOUT), ec);
    EXPECT_NE(std::future_status::ready, downloaded.get_future().wait_for(0s)) << "it waited for the connection";
    manager->stop(); // drops the download: no callback after this
}

TEST_F(Transfer, DownloadLimitSlidesWhileDataArrives)
{
    request->setTimeout(2);
    const std::string drip = "/drip?chunks=9&size=100&interval_ms=500";

    std::error_code ec;
    request->download(ec, url(drip), target("drip.bin").string());
    EXPECT_EQ(ok, ec);
    EXPECT_EQ(900u, fs::file_size(target("drip.bin")));
    std::size_t streamed = 0;
    request->stream(
        ec, [&](const char*, std::size_t size) { return (streamed += size) > 0; }, url(drip));
    EXPECT_EQ(ok, ec);
    EXPECT_EQ(900u, streamed);

    // An in-memory transfer keeps its fixed limit.
    request->get(ec, url(drip));
    EXPECT_EQ(curlError(CURLE_OPERATION_TIMEDOUT), ec);
}

TEST_F(Transfer, StalledDownloadEndsWithTimeoutAfterLimitPlusOne)
{
    request->setTimeout(2);
    std::error_code ec;
    const auto start = std::chrono::steady_clock::now();
    request->download(ec, url("/stall?after=1000"), target("stall.bin").string());
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(curlError(CURLE_OPERATION_TIMEDOUT), ec);
    EXPECT_GE(elapsed, 2500ms);
    EXPECT_LT(elapsed, 20s);
}

// Over HTTP/2 a peer can keep a transfer busy with empty DATA frames that
// carry no byte: neither limit may take them for progress. Sent as fast as
// they are read, they also hold the worker inside libcurl's read.
TEST_F(Transfer, PeerSendingOnlyEmptyFramesEndsAtTheLimit)
{
#ifdef _WIN32
    ASSERT_TRUE(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2) << "the Windows build has nghttp2";
#endif
    if (!(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2))
        GTEST_SKIP() << "this libcurl speaks no HTTP/2";
    // libcurl's Schannel code looks for Wine and offers no ALPN there.
    if (testing_support::underWine())
        GTEST_SKIP() << "under Wine libcurl negotiates no HTTP/2 over TLS";
    request->setTimeout(2);
    for (const char* const mode : {"empty-frames", "empty-frames-flood"}) {
        testing_support::Gateway flooding(root->path(), mode);
        for (const bool toFile : {true, false}) {
            SCOPED_TRACE(std::string(mode) + (toFile ? ", download" : ", get"));
            std::error_code ec;
            const auto start = std::chrono::steady_clock::now();
            const auto reply = toFile ? request->download(ec, Url(flooding.url("/hello.txt")),
                                                          target("flood.bin").string())
                                      : request->get(ec, Url(flooding.url("/hello.txt")));
            const auto elapsed = std::chrono::steady_clock::now() - start;

            EXPECT_EQ(curlError(CURLE_OPERATION_TIMEDOUT), ec);
            EXPECT_EQ(200, reply->statusCode()) << "the head arrived; the frames followed";
            EXPECT_LT(elapsed, 20s) << "the gateway floods for minutes";
        }
    }
}

TEST_F(Transfer, UnreachableServerLeavesReplyWithoutResponse)
{
    std::error_code ec;
    const auto refused = request->get(ec, Url("https://127.0.0.1:" + std::to_string(closedPort()) + "/"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(curlError(CURLE_COULDNT_CONNECT), ec);
    EXPECT_EQ(0, refused->statusCode());
    const std::string dump = refused->toString();
    EXPECT_EQ(0u, dump.rfind("reply:\nurl:", 0)) << dump;
    const std::string tail = "\nstatus code:0 (status code 200 means ok,status code 0 means can not get reply "
                             "from remote)\nheader:\nbody:\n";
    ASSERT_GE(dump.size(), tail.size());
    EXPECT_EQ(tail, dump.substr(dump.size() - tail.size()));

    request->get(ec, Url("https://nosuchhost.invalid/"));
    EXPECT_EQ(curlError(CURLE_COULDNT_RESOLVE_HOST), ec);
}

TEST_F(Transfer, DownloadIntoUnopenableFileFailsWithWriteError)
{
    const auto path = target("absent") / "file.txt";
    std::error_code ec;
    request->download(ec, url("/hello.txt"), path.string());

    EXPECT_EQ(curlError(CURLE_WRITE_ERROR), ec);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(target("absent")));

    // No byte to write must not pass for a download either.
    fs::create_directories(target("directory"));
    request->download(ec, url("/empty"), target("directory").string());
    EXPECT_EQ(curlError(CURLE_WRITE_ERROR), ec);

#ifndef _WIN32
    // A body shorter than a block is written only when the transfer ends:
    // failing then still fails the transfer.
    request->download(ec, url("/hello.txt"), "/dev/full");
    EXPECT_EQ(curlError(CURLE_WRITE_ERROR), ec);
#endif
}

namespace {

// Whether this process holds a descriptor open on file (Linux: /proc/self/fd).
bool holdsOpen(const fs::path& file)
{
    boost::system::error_code ec;
    const fs::path wanted = fs::canonical(file, ec);
    if (ec)
        return false;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (!ec && target == wanted)
            return true;
    }
    return false;
}

// What a download's completion callback found on disk.
struct AtCompletion
{
    std::error_code ec;
    std::uintmax_t size = 0;
    bool open = false;
};

// Polls until done() holds or limit passes; returns done().
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return done();
}

} // namespace

TEST_F(Transfer, DownloadFileIsWholeAndClosedWhenCompletionRuns)
{
    const std::vector<std::pair<std::string, std::uintmax_t>> cases = {
        {"/payload.bin", payload.size()}, {"/nolength?size=200000", 200000}, {"/empty", 0}};
    for (const auto& [path, size] : cases) {
        SCOPED_TRACE(path);
        if (path.rfind("/nolength", 0) == 0 && testing_support::underWine())
            continue; // testing_support::wineCloseNotifyGap
        const auto file = target("whole.bin");
        std::promise<AtCompletion> done;
        request->download(
            [&done, file](const std::error_code& ec, std::shared_ptr<NetworkReply>) {
                done.set_value({ec, fs::file_size(file), holdsOpen(file)});
            },
            url(path), file.string());
        auto result = done.get_future();
        ASSERT_EQ(std::future_status::ready, result.wait_for(20s));
        const AtCompletion seen = result.get();
        EXPECT_EQ(ok, seen.ec);
        EXPECT_EQ(size, seen.size);
        EXPECT_FALSE(seen.open);
    }
}

TEST_F(Transfer, DownloadReachesTheFileAsItArrives)
{
    // Four pieces of 40,000 bytes 400 ms apart: the file is written in whole
    // 64 KiB blocks as they are complete, the rest when it ends.
    const auto file = target("drip.bin");
    std::promise<AtCompletion> done;
    request->download(
        [&done, file](const std::error_code& ec, std::shared_ptr<NetworkReply>) {
            done.set_value({ec, fs::file_size(file), holdsOpen(file)});
        },
        url("/drip?chunks=4&size=40000&interval_ms=400"), file.string());
    auto result = done.get_future();
    std::uintmax_t seenWhileRunning = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (result.wait_for(10ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
        const std::uintmax_t size = fs::file_size(file);
        if (size < 160000)
            seenWhileRunning = std::max(seenWhileRunning, size);
    }
    ASSERT_EQ(std::future_status::ready, result.wait_for(0s));
    EXPECT_GE(seenWhileRunning, 65536u) << "the received blocks were not on disk while the download ran";
    EXPECT_EQ(0u, seenWhileRunning % 65536) << "a write started inside a block";
    const AtCompletion seen = result.get();
    EXPECT_EQ(ok, seen.ec);
    EXPECT_EQ(160000u, seen.size);
    EXPECT_FALSE(seen.open);
}

TEST_F(Transfer, InterruptedDownloadKeepsWhatArrivedAndReleasesTheFile)
{
    // The server sends 70,000 of 1,000,000 announced bytes, then stalls: the
    // whole block is on disk meanwhile, the rest once the transfer is cut off.
    // Each transfer is cut off once progress says all 70,000 arrived.
    struct Arrived
    {
        std::atomic<unsigned long long> bytes{0};
        tandrel::ProgressCallback progress()
        {
            return [this](unsigned long long now, unsigned long long) { bytes = now; };
        }
        bool all() const { return bytes == 70000; }
    };
    Arrived first, second, third;
    const auto aborted = target("aborted.bin");
    const auto reply = request->download(first.progress(), nullptr, url("/stall?after=70000"), aborted.string());
    ASSERT_TRUE(eventually([&] { return first.all() && fs::file_size(aborted) == 65536; }));
    reply->abort();
    EXPECT_TRUE(eventually([&] { return !holdsOpen(aborted); }));
    EXPECT_EQ(70000u, fs::file_size(aborted));

    const auto stopped = target("stopped.bin");
    const auto other = NetworkManager::create();
    NetworkRequest::create(other)->download(second.progress(), nullptr, url("/stall?after=70000"), stopped.string());
    ASSERT_TRUE(eventually([&] { return second.all() && fs::file_size(stopped) == 65536; }));
    other->stop();
    EXPECT_FALSE(holdsOpen(stopped));
    EXPECT_EQ(70000u, fs::file_size(stopped));

    // A blocking caller released by a stop finds the file closed already.
    const auto blocked = target("blocked.bin");
    const auto stopping = NetworkManager::create();
    std::error_code released;
    bool openWhenReleased = true;
    std::thread caller([&] {
        NetworkRequest::create(stopping)->download(released, third.progress(), url("/stall?after=70000"),
                                                   blocked.string());
        openWhenReleased = holdsOpen(blocked);
    });
    EXPECT_TRUE(eventually([&] { return third.all() && fs::exists(blocked) && fs::file_size(blocked) == 65536; }));
    stopping->stop();
    caller.join();
    EXPECT_EQ(std::error_code(CURLE_ABORTED_BY_CALLBACK, tandrel::curl_category()), released);
    EXPECT_FALSE(openWhenReleased);
    EXPECT_EQ(70000u, fs::file_size(blocked));
}

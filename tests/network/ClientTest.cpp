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
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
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
    // Options that trust the gateway's certificate, and nothing else.
    static ClientOptions trusting()
    {
        ClientOptions options;
        options.tls.caFile = gateway->certificate().string();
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
    // The certificate verified: the gateway's own is no trusted one.
    Client plain;
    const Response untrusted = plain.get(url("/hello.txt"));
    EXPECT_EQ(ClientCondition::tlsVerificationFailed, untrusted.error()) << untrusted.error().message();
    EXPECT_FALSE(untrusted.ok());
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

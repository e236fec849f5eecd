// The Client examples run as they stand, each of their clients served by a
// transport in the process (Offline.h): no server, no network.
#include "network/Client.h"
#include "network/Transport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

int example_rest_client(int argc, char* argv[]);
int example_upload(int argc, char* argv[]);
int example_downloads(int argc, char* argv[]);
int example_retries(int argc, char* argv[]);
int example_stream_lines(int argc, char* argv[]);
#ifdef OFFLINE_COROUTINE_EXAMPLE
int example_coroutine_cancel(int argc, char* argv[]);
#endif

namespace tandrel {

Transport& offlineTransport()
{
    static Transport transport;
    return transport;
}

} // namespace tandrel

namespace {

using tandrel::Response;
using tandrel::TransportRequest;

struct Outcome
{
    int status;
    std::string output;
};

// An example's main run with args, its clients served by recorder; its
// status and what it printed.
Outcome run(int (*example)(int, char**), std::vector<std::string> args, const tandrel::TransportRecorder& recorder)
{
    tandrel::offlineTransport() = recorder.transport();
    args.insert(args.begin(), "example");
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::ostringstream output;
    std::streambuf* const out = std::cout.rdbuf(output.rdbuf());
    std::streambuf* const err = std::cerr.rdbuf(output.rdbuf());
    const int status = example(static_cast<int>(args.size()), argv.data());
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    tandrel::offlineTransport() = nullptr;
    return {status, output.str()};
}

// The path of a request's URL.
std::string pathOf(const TransportRequest& request)
{
    return request.url.substr(request.url.find('/', request.url.find("://") + 3));
}

} // namespace

TEST(OfflineExamples, RestClientEscapesSendsJsonAndChecksTheStatus)
{
    const tandrel::TransportRecorder recorder([](const TransportRequest& request) {
        const std::string path = pathOf(request);
        if (path == "/status/404")
            return Response(404, "missing\n");
        return Response(200, "{\"method\": \"" + request.method + "\"}\n", {{"Content-Type", "application/json"}});
    });
    const Outcome r = run(example_rest_client, {"https://api.test"}, recorder);
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("search: 200")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("missing: 404")) << r.output;
    const std::vector<TransportRequest> seen = recorder.requests();
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ("https://api.test/get?q=fish%20%26%20chips&page=2", seen[0].url);
    EXPECT_EQ("application/json", seen[1].headers.get("Content-Type"));
    EXPECT_EQ(R"({"name": "tandrel", "stars": 5})", seen[1].body);
}

TEST(OfflineExamples, UploadSendsTheFileByPutAndInAForm)
{
    testing_support::TempDir work;
    const std::string file = (work.path() / "big.bin").string();
    std::ofstream(file, std::ios::binary) << std::string(100000, 'u');
    const tandrel::TransportRecorder recorder(
        [](const TransportRequest& request) { return Response(request.method == "PUT" ? 201 : 200, "ok\n"); });
    const Outcome r = run(example_upload, {file, "https://api.test/upload/big.bin", "https://api.test/sink"}, recorder);
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("put: 100%\nput: status 201\n")) << r.output;
    const std::vector<TransportRequest> seen = recorder.requests();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(std::string(100000, 'u'), seen[0].body);
    EXPECT_NE(std::string::npos, seen[1].body.find("filename=\"big.bin\"\r\n\r\n" + std::string(100000, 'u')));
}

TEST(OfflineExamples, DownloadsWriteEachFileUnderTheCap)
{
    testing_support::TempDir out;
    const tandrel::TransportRecorder recorder([](const TransportRequest& request) {
        const std::string path = pathOf(request);
        return path == "/gone.bin" ? Response(404, "no\n") : Response(200, "content of " + path);
    });
    const Outcome r = run(example_downloads,
                          {"1", out.path().string(), "https://api.test/a.bin", "https://api.test/b.bin"}, recorder);
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_EQ("content of /b.bin", testing_support::readFile(out.path() / "b.bin"));
    EXPECT_NE(std::string::npos, r.output.find("a.bin: status 200")) << r.output;
    EXPECT_EQ(1, run(example_downloads, {"1", out.path().string(), "https://api.test/gone.bin"}, recorder).status);
}

TEST(OfflineExamples, RetriesWaitAsAskedThenSucceed)
{
    std::atomic<int> calls{0};
    const tandrel::TransportRecorder recorder([&](const TransportRequest&) {
        return ++calls < 3 ? Response(503, "busy\n", {{"Retry-After", "0"}}) : Response(200, "ok\n");
    });
    const Outcome r = run(example_retries, {"3", "https://api.test/flaky"}, recorder);
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Attempt 3 of 3 in 0 ms, after status 503")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("https://api.test/flaky: status 200")) << r.output;
}

TEST(OfflineExamples, StreamLinesShowsTheStatusThenEachLine)
{
    const tandrel::TransportRecorder recorder([](const TransportRequest& request) {
        return pathOf(request) == "/denied" ? Response(403, "no\n") : Response(200, request.body + "second\n");
    });
    const Outcome r = run(example_stream_lines, {"https://api.test/anything", "first line"}, recorder);
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_EQ(0u, r.output.find("status 200\n1: first line\n2: second\n")) << r.output;
    const Outcome denied = run(example_stream_lines, {"https://api.test/denied", "x"}, recorder);
    EXPECT_EQ("status 403\nnot read\n", denied.output);
}

#ifdef OFFLINE_COROUTINE_EXAMPLE
TEST(OfflineExamples, CoroutineCancelGivesUpOnTheSlowCall)
{
    const tandrel::TransportRecorder recorder([](const TransportRequest& request) {
        // Slow in the process: the worker is held, and the cancel ends the call.
        if (pathOf(request) == "/slow")
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return Response(200, "ok\n");
    });
    const Outcome r = run(example_coroutine_cancel, {"https://api.test/first", "https://api.test/slow", "100"},
                          recorder);
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_EQ("first: status 200\nsecond: cancelled\n", r.output);
}
#endif

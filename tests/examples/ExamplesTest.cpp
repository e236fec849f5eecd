/*
 * Runs the built example programs as child processes against local test servers and checks their
 * exit codes, their output and the files they leave. Examples starts one gateway for the whole
 * suite, serving a temporary root that holds hello.txt; each test gets a fresh temporary directory
 * whose cwd subdirectory is the program's working directory, and run() captures stdout and stderr
 * through files beside it. ClientExamples adds an nginx serving the same root and an httpbin. The
 * tests expect 0 on success, 1 for a failed transfer or a reported HTTP error, and 2 for wrong
 * arguments.
 */
#include "support/Gateway.h"
#include "support/Peers.h"
#include "support/TestSupport.h"

#include <boost/filesystem.hpp>
#include <boost/process.hpp>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bp = boost::process;
namespace fs = boost::filesystem;
using testing_support::readFile;

namespace {

// 23 bytes long, which is where the "23 bytes" and "23/23" counts below come from.
const std::string hello = "hello from the gateway\n";

// What /big?size=N sends: the bytes 0..255, repeated.
std::string bigBody(std::size_t size)
{
    // Byte i holds i mod 256: bigBody(258) ends with the bytes 0 and 1, as indices 256 and 257
    // wrap round.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 256);
    return bytes;
}

struct Output
{
    // -1 stands only until run() stores what finish() returns.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The built example programs, run in a directory of their own against the
// gateway stand-in.
class Examples : public ::testing::Test
{
protected:
    // The gateway and its root live for the whole suite, so files a test adds under root (the slow
    // downloads) stay for the tests after it.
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

    // temp is a member, so each test gets a new empty cwd() and programs write their files
    // relative to it.
    void SetUp() override { fs::create_directories(cwd()); }

    static std::string url(const std::string& path) { return gateway->url(path); }
    fs::path cwd() const { return temp.path() / "cwd"; }

    // Runs program in cwd() with standard input at its end, 60 s at most.
    Output run(const std::string& program, const std::vector<std::string>& arguments) const
    {
        // Kept beside cwd(), not in it, so they never count among the files a program writes.
        const fs::path out = temp.path() / "stdout.txt";
        const fs::path err = temp.path() / "stderr.txt";
        // Boost.Process opens them without truncating.
        fs::remove(out);
        fs::remove(err);
        // An empty standard input means a program that reads it sees end of file at once instead
        // of waiting.
        bp::child child(program, bp::args(arguments), bp::start_dir(cwd()), (bp::std_in < bp::null), bp::std_out > out,
                        bp::std_err > err);
        Output result;
        result.exitCode = testing_support::finish(child);
        // Read only after finish() has returned, when the child has ended and its streams are
        // complete.
        result.out = readFile(out);
        result.err = readFile(err);
        return result;
    }

    static testing_support::TempDir* root;
    static testing_support::Gateway* gateway;

    testing_support::TempDir temp;
};

testing_support::TempDir* Examples::root = nullptr;
testing_support::Gateway* Examples::gateway = nullptr;

} // namespace

TEST_F(Examples, BlockingGetPrintsStatusAndBodyWhateverTheStatus)
{
    const Output found = run(BLOCKING_GET_PATH, {url("/hello.txt")});
    EXPECT_EQ(0, found.exitCode) << found.err;
    EXPECT_EQ("status 200\n" + hello, found.out);

    // The gateway's body for /status/404 is itself "status 404\n", so the line appears twice; the
    // exit code is still 0, as this program prints any status instead of failing on it.
    const Output missing = run(BLOCKING_GET_PATH, {url("/status/404")});
    EXPECT_EQ(0, missing.exitCode) << missing.err;
    EXPECT_EQ("status 404\nstatus 404\n", missing.out);

    // Verified: the server's own certificate is trusted, another CA's is not.
    const Output trusted = run(BLOCKING_GET_PATH, {"--ca-file", gateway->certificate().string(), url("/hello.txt")});
    EXPECT_EQ("status 200\n" + hello, trusted.out) << trusted.err;
    // signedFile("ca.pem") is a different certificate authority from the gateway's, so
    // verification fails and the program exits 1 naming a curl_category error.
    const Output untrusted = run(BLOCKING_GET_PATH,
                                 {"--ca-file", testing_support::signedFile("ca.pem").string(), url("/hello.txt")});
    EXPECT_EQ(1, untrusted.exitCode);
    EXPECT_NE(std::string::npos, untrusted.err.find("curl_category@60")) << untrusted.err;
}

TEST_F(Examples, ParallelDownloadsWriteEveryFileWithProgressThenResults)
{
    // Each URL is saved under the last segment of its path inside out, as hello.txt and big.
    const Output output = run(PARALLEL_DOWNLOADS_PATH, {"out", url("/hello.txt"), url("/big?size=300000")});

    EXPECT_EQ(0, output.exitCode) << output.err;
    EXPECT_EQ(hello, readFile(cwd() / "out" / "hello.txt"));
    EXPECT_EQ(bigBody(300000), readFile(cwd() / "out" / "big"));
    const auto lastProgress = output.out.find("big: 300000/300000 bytes\n");
    const auto result = output.out.find("big: status 200, 300000 bytes\n");
    EXPECT_NE(std::string::npos, lastProgress) << output.out;
    EXPECT_NE(std::string::npos, result) << output.out;
    // Progress comes while a transfer runs and the result after it ends, so big's last progress
    // line must precede its result line.
    EXPECT_LT(lastProgress, result) << output.out;
    EXPECT_NE(std::string::npos, output.out.find("hello.txt: status 200, 23 bytes\n")) << output.out;

    // An HTTP error is a completed transfer: its body is saved, and the program reports it.
    const Output missing = run(PARALLEL_DOWNLOADS_PATH, {"out", url("/status/404")});
    EXPECT_EQ(1, missing.exitCode);
    EXPECT_NE(std::string::npos, missing.out.find("404: status 404, 11 bytes\n")) << missing.out;

    // Resumed: the rest of a cut file, with progress over the whole file.
    std::ofstream((cwd() / "out" / "hello.txt").string(), std::ios::binary) << hello.substr(0, 5);
    const Output resumed = run(PARALLEL_DOWNLOADS_PATH, {"--resume", "out", url("/hello.txt")});
    EXPECT_EQ(0, resumed.exitCode) << resumed.err;
    EXPECT_EQ(hello, readFile(cwd() / "out" / "hello.txt"));
    // Whether a callback also sees the part already there before the rest
    // arrives depends on timing: such lines count from it, and come first.
    const std::string last = "hello.txt: 23/23 bytes\nhello.txt: status 206, 23 bytes\n";
    ASSERT_GE(resumed.out.size(), last.size()) << resumed.out;
    EXPECT_EQ(last, resumed.out.substr(resumed.out.size() - last.size())) << resumed.out;
    std::istringstream earlier(resumed.out.substr(0, resumed.out.size() - last.size()));
    for (std::string line; std::getline(earlier, line);) {
        unsigned received = 0;
        char end = 0;
        // getline drops the newline, so on a well-formed line "%c" finds nothing and sscanf
        // returns 1; any text after "bytes" would make it 2.
        EXPECT_EQ(1, std::sscanf(line.c_str(), "hello.txt: %u/23 bytes%c", &received, &end)) << resumed.out;
        EXPECT_TRUE(received >= 5 && received < 23) << resumed.out;
    }
}

TEST_F(Examples, FormPostFieldsArriveAsUrlEncodedBody)
{
    const Output output = run(FORM_POST_PATH, {url("/echo"), "alpha=one", "beta=two words"});

    EXPECT_EQ(0, output.exitCode) << output.err;
    // rfind(x, 0) == 0 checks that the output starts with x: the status, then the request line
    // echoed back.
    EXPECT_EQ(0u, output.out.rfind("status 200\nPOST /echo\n", 0)) << output.out;
    EXPECT_NE(std::string::npos, output.out.find("\nContent-Type: application/x-www-form-urlencoded\n")) << output.out;
    const std::string body = "alpha=one&beta=two words";
    // The echoed body comes after the blank line that ends the headers and is the last thing
    // printed; the fields are joined with '&' in the order given.
    EXPECT_EQ("\n\n" + body, output.out.substr(output.out.size() - body.size() - 2)) << output.out;
}

TEST_F(Examples, CookieSetByFirstAnswerGoesOutWithSecondRequestAndFileIsCleared)
{
    // The first URL makes the server set flavour=oat; the Set-Cookie line printed for it must come
    // before the echo shows the cookie sent back, and no Cookies.txt may remain in the working
    // directory.
    const Output output = run(COOKIES_PATH, {url("/set-cookie?flavour=oat"), url("/echo")});

    EXPECT_EQ(0, output.exitCode) << output.err;
    const auto received = output.out.find("received Set-Cookie: flavour=oat; Path=/\n");
    const auto sent = output.out.find("\nCookie: flavour=oat\n");
    EXPECT_NE(std::string::npos, received) << output.out;
    EXPECT_NE(std::string::npos, sent) << output.out;
    EXPECT_LT(received, sent) << output.out;
    EXPECT_FALSE(fs::exists(cwd() / "Cookies.txt"));
}

#ifdef COROUTINE_CHAIN_PATH
TEST_F(Examples, CoroutineChainLogsInFetchesAndPostsWithTheLoginsCookie)
{
    const Output output = run(COROUTINE_CHAIN_PATH, {url("/set-cookie?session=1"), url("/hello.txt"), url("/echo")});

    EXPECT_EQ(0, output.exitCode) << output.err;
    EXPECT_EQ(0u, output.out.rfind("login: status 200\nfetch: status 200\npost: status 200\nPOST /echo\n", 0))
        << output.out;
    EXPECT_NE(std::string::npos, output.out.find("\nCookie: session=1\n")) << output.out;
    // The post's body is hello, the fetched file, and it must end the output right after the blank
    // line.
    EXPECT_EQ(output.out.size() - hello.size() - 2, output.out.rfind("\n\n" + hello)) << output.out;
    // A bad URL in the middle of the chain makes the program end with 1.
    EXPECT_EQ(1, run(COROUTINE_CHAIN_PATH, {url("/hello.txt"), "not a url", url("/echo")}).exitCode);
    EXPECT_FALSE(fs::exists(cwd() / "Cookies.txt"));
}
#endif

TEST_F(Examples, WrongArgumentsGiveUsageAndFailuresGiveTheErrorCode)
{
    // With no arguments, every program exits 2 and starts stderr with "usage: " and its own file
    // name.
    for (const char* program : {BLOCKING_GET_PATH, PARALLEL_DOWNLOADS_PATH, FORM_POST_PATH, COOKIES_PATH}) {
        const Output output = run(program, {});
        EXPECT_EQ(2, output.exitCode) << program;
        EXPECT_EQ(0u, output.err.rfind("usage: " + fs::path(program).filename().string() + " ", 0)) << output.err;
    }
    // A field without '=' is a wrong argument.
    EXPECT_EQ(2, run(FORM_POST_PATH, {url("/echo"), "no-value"}).exitCode);
    // Two URLs ending in the same name would write the same file, so the program refuses them as
    // wrong arguments.
    EXPECT_EQ(2, run(PARALLEL_DOWNLOADS_PATH, {"out", url("/hello.txt"), url("/a/hello.txt")}).exitCode);

    const Output badUrl = run(BLOCKING_GET_PATH, {"not a url"});
    EXPECT_EQ(1, badUrl.exitCode);
    // A URL that can't be parsed fails with a curlu_category error and exit code 1.
    EXPECT_NE(std::string::npos, badUrl.err.find(" curlu_category@")) << badUrl.err;
    const Output badDownload = run(PARALLEL_DOWNLOADS_PATH, {"out", "not a url"});
    EXPECT_EQ(1, badDownload.exitCode);
    EXPECT_NE(std::string::npos, badDownload.err.find(" curlu_category@")) << badDownload.err;

    // A port on which nothing listens any more.
    unsigned short closed = 0;
    {
        testing_support::TempDir empty;
        // The temporary gateway is destroyed at the end of this block, leaving its port known but
        // with nothing listening on it.
        closed = testing_support::Gateway(empty.path()).port();
    }
    const Output refused = run(FORM_POST_PATH, {"https://127.0.0.1:" + std::to_string(closed) + "/echo", "a=b"});
    EXPECT_EQ(1, refused.exitCode);
    // The error is written as the category, '@', the code, then libcurl's message.
    EXPECT_NE(std::string::npos, refused.err.find(" curl_category@7 --->>> Couldn't connect to server\n"))
        << refused.err;
}

// The programs written with tandrel::Client, against Debian's nginx and httpbin.
class ClientExamples : public Examples
{
protected:
    static void SetUpTestSuite()
    {
        // The gateway comes first through Examples, then nginx on the same root and httpbin;
        // teardown undoes them in reverse.
        Examples::SetUpTestSuite();
        nginx = new testing_support::Nginx(root->path());
        httpbin = new testing_support::Httpbin;
    }

    static void TearDownTestSuite()
    {
        delete httpbin;
        delete nginx;
        Examples::TearDownTestSuite();
    }

    static testing_support::Nginx* nginx;
    static testing_support::Httpbin* httpbin;
};

testing_support::Nginx* ClientExamples::nginx = nullptr;
testing_support::Httpbin* ClientExamples::httpbin = nullptr;

TEST_F(ClientExamples, RestClientEscapesSendsJsonAndChecksTheStatus)
{
    const Output output = run(REST_CLIENT_PATH, {httpbin->url("")});
    EXPECT_EQ(0, output.exitCode) << output.err;
    // The query argument comes back from httpbin as the single value "fish & chips", so the '&'
    // reached it escaped rather than splitting the query.
    for (const char* expected : {"search: 200 OK\n", "\"args\":{\"page\":\"2\",\"q\":\"fish & chips\"}",
                                 "create: 200 OK\n", "\"Content-Type\":\"application/json\"",
                                 "\"json\":{\"name\":\"tandrel\",\"stars\":5}", "missing: 404 NOT FOUND\n"})
        EXPECT_NE(std::string::npos, output.out.find(expected)) << expected << " in " << output.out;
}

TEST_F(ClientExamples, StreamLinesSeesTheStatusFirstAndReadsOnlySuccess)
{
    const Output output = run(STREAM_LINES_PATH, {httpbin->url("/anything"), "first line"});
    EXPECT_EQ(0, output.exitCode) << output.err;
    // The status line comes before the first numbered line of the body, and the "first line"
    // argument reaches httpbin's data field with a newline after it.
    EXPECT_EQ(0u, output.out.rfind("status 200\n1: {", 0)) << output.out;
    EXPECT_NE(std::string::npos, output.out.find("\"data\":\"first line\\n\"")) << output.out;

    const Output refused = run(STREAM_LINES_PATH, {httpbin->url("/status/404"), "x"});
    EXPECT_EQ(1, refused.exitCode);
    // For an error status the program prints the status and "not read", never reads the body, and
    // exits 1.
    EXPECT_EQ("status 404\nnot read\n", refused.out);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uintmax_t uploadSize = 20u << 20; // the sanitizers make each byte dear
#else
// 200 MiB, as 1 << 20 is one MiB; 20 MiB under the sanitizers.
constexpr std::uintmax_t uploadSize = 200u << 20;
#endif

TEST_F(ClientExamples, UploadStreamsALargeFileFromDiskTwice)
{
    const fs::path file = cwd() / "big.bin";
    std::ofstream(file.string(), std::ios::binary) << "start";
    // resize_file fills the rest with zero bytes, so only the first 5 bytes show that the stored
    // copy is this file.
    fs::resize_file(file, uploadSize);
    // The same file is sent twice: as a PUT to /upload/big.bin, then inside a form posted to
    // /form; each must print 100% and status 201.
    const Output output = run(UPLOAD_PATH, {"--ca-file", nginx->certificate().string(), file.string(),
                                            nginx->url("/upload/big.bin"), nginx->url("/form")});
    EXPECT_EQ(0, output.exitCode) << output.err;
    EXPECT_NE(std::string::npos, output.out.find("put: 100%\nput: status 201\n")) << output.out;
    EXPECT_NE(std::string::npos, output.out.find("form: 100%\nform: status 201\n")) << output.out;
    EXPECT_EQ(uploadSize, fs::file_size(nginx->uploads() / "big.bin"));
    EXPECT_EQ("start", readFile(nginx->uploads() / "big.bin").substr(0, 5));
    // The form as it arrived: its text part, then the file whole.
    std::ifstream form((nginx->uploads() / "form.bin").string(), std::ios::binary);
    // The first 400 bytes are enough to hold the text part and the file part's headers.
    std::string head(400, '\0');
    form.read(&head[0], static_cast<std::streamsize>(head.size()));
    EXPECT_NE(std::string::npos, head.find("name=\"note\"\r\n\r\nfrom upload\r\n")) << head;
    EXPECT_NE(std::string::npos, head.find("name=\"data\"; filename=\"big.bin\"")) << head;
    // Larger than the file because the form wraps it in boundaries and part headers.
    EXPECT_GT(fs::file_size(nginx->uploads() / "form.bin"), uploadSize);
    // Streamed: the program never held the file (the largest child yet).
    rusage usage{};
    // RUSAGE_CHILDREN gives the peak of any waited-for child of this process so far; ru_maxrss is
    // in KiB on Linux, so 50 * 1024 is 50 MiB, a quarter of the 200 MiB file.
    getrusage(RUSAGE_CHILDREN, &usage);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(usage.ru_maxrss, 50 * 1024) << "peak RSS in KiB";
#endif
}

TEST_F(ClientExamples, RetriesWaitAsTheServerAsksAndGiveUpOnRefusal)
{
    // The flaky URL answers 503 twice before 200, and every wait of 1000 ms must be the one second
    // that after=1 makes the server ask for.
    const std::string flaky = url("/flaky?id=example&fail=2&after=1");
    // A closed port, found as in the test above, so every attempt on this URL is refused.
    const std::string refused = "https://127.0.0.1:" + std::to_string([] {
                                    testing_support::TempDir empty;
                                    return testing_support::Gateway(empty.path()).port();
                                }())
                                + "/";
    const Output output = run(RETRIES_PATH, {"--ca-file", gateway->certificate().string(), "3", flaky, refused});
    // Exit 1 because the refused URL fails after its attempts even though the flaky one succeeds.
    EXPECT_EQ(1, output.exitCode) << output.err;
    const std::string served = "Attempt 2 of 3 in 1000 ms, after status 503\nAttempt 3 of 3 in 1000 ms, after status "
                               "503\n"
                               + flaky + ": status 200\n";
    EXPECT_EQ(0u, output.out.rfind(served, 0)) << output.out;
    EXPECT_NE(std::string::npos, output.out.find("Attempt 3 of 3 in ")) << output.out;
    EXPECT_NE(std::string::npos, output.out.find(refused + ": failed: Couldn't connect to server\n")) << output.out;
}

TEST_F(ClientExamples, DownloadsTakeTurnsUnderTheCapAndNoneTimesOutWaiting)
{
    // 50 files of half a second each, 4 at a time: the last ones wait 6 s
    // for their turn, beyond the 5 s a download may take.
    fs::create_directories(root->path() / "slow");
    // A cap of 4 downloads at a time and the out directory come first, then one URL for each of
    // the 50 files of 256 KiB.
    std::vector<std::string> arguments = {"--ca-file", nginx->certificate().string(), "4", "out"};
    for (int i = 0; i < 50; ++i) {
        std::ofstream((root->path() / "slow" / ("file-" + std::to_string(i))).string(), std::ios::binary)
            << bigBody(256 * 1024);
        arguments.push_back(nginx->url("/slow/file-" + std::to_string(i)));
    }
    fs::create_directories(cwd() / "out");
    const Output output = run(DOWNLOADS_PATH, arguments);
    // Exit 0 only if none of the 50 downloads timed out while waiting for its turn.
    EXPECT_EQ(0, output.exitCode) << output.out << output.err;
    for (int i = 0; i < 50; ++i) {
        const std::string name = "file-" + std::to_string(i);
        EXPECT_NE(std::string::npos, output.out.find(name + ": 100%\n")) << output.out;
        EXPECT_NE(std::string::npos, output.out.find(name + ": status 200\n")) << output.out;
        // Compared with == inside EXPECT_TRUE, so a mismatch reports only the name, not two 256
        // KiB strings.
        EXPECT_TRUE(bigBody(256 * 1024) == readFile(cwd() / "out" / name)) << name;
    }
}

#ifdef COROUTINE_CANCEL_PATH
TEST_F(ClientExamples, CoroutineCancelGivesUpOnTheSlowCall)
{
    // The first call completes; the second, to an httpbin URL that delays its answer 10 s, must
    // end as cancelled, and the program still exits 0.
    const Output output = run(COROUTINE_CANCEL_PATH, {httpbin->url("/get"), httpbin->url("/delay/10"), "500"});
    EXPECT_EQ(0, output.exitCode) << output.err;
    EXPECT_EQ("first: status 200\nsecond: cancelled\n", output.out);
}
#endif

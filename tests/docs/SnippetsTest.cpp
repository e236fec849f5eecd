// Every C++ snippet of README.md and docs/client.md, built as a program (see
// extract-snippets.py), run against the tests' servers: it must end with 0,
// and every file it writes must hold something.
#include "support/Gateway.h"
#include "support/Peers.h"
#include "support/TestSupport.h"

#include <boost/filesystem.hpp>
#include <boost/process.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bp = boost::process;
namespace fs = boost::filesystem;

namespace {

// Splits the SNIPPETS string at whitespace into one test parameter per name; a string with no
// names gives a suite with no tests.
std::vector<std::string> snippetNames()
{
    std::istringstream names(SNIPPETS);
    std::vector<std::string> list;
    for (std::string name; names >> name;)
        list.push_back(name);
    return list;
}

class Snippet : public ::testing::TestWithParam<std::string>
{
protected:
    // The directory and both servers are made once for the whole suite, so every snippet runs
    // against the same gateway and httpbin; both served files hold the same short line.
    static void SetUpTestSuite()
    {
        root = new testing_support::TempDir;
        for (const char* name : {"hello.txt", "big.bin"})
            std::ofstream((root->path() / name).string(), std::ios::binary) << "served to a snippet\n";
        gateway = new testing_support::Gateway(root->path());
        httpbin = new testing_support::Httpbin;
    }

    // Deleted in the reverse order of creation, so the servers go before the directory the gateway
    // serves from.
    static void TearDownTestSuite()
    {
        delete httpbin;
        delete gateway;
        delete root;
    }

    static testing_support::TempDir* root;
    static testing_support::Gateway* gateway;
    static testing_support::Httpbin* httpbin;
};

testing_support::TempDir* Snippet::root = nullptr;
testing_support::Gateway* Snippet::gateway = nullptr;
testing_support::Httpbin* Snippet::httpbin = nullptr;

} // namespace

TEST_P(Snippet, RunsAndWritesNoEmptyFile)
{
    // work is the snippet's start directory, so every file it writes lands there and is checked
    // below; logs is kept apart so the captured output is never counted as a file the snippet
    // wrote.
    testing_support::TempDir work;
    testing_support::TempDir logs;
    // What a snippet that verifies the server's certificate trusts.
    fs::copy_file(gateway->certificate(), work.path() / "ca.pem");
    const fs::path output = logs.path() / "output";
    // The snippet finds the servers through these two variables, set on a copy of this process's
    // environment that the child also inherits.
    auto environment = boost::this_process::environment();
    environment["SNIPPET_HTTPS"] = gateway->url("");
    environment["SNIPPET_HTTP"] = httpbin->url("");
    // Standard input is empty and both output streams go to one file, which is printed when the
    // exit status isn't 0.
    bp::child program((fs::path(SNIPPETS_DIR) / ("snippet-" + GetParam())).string(), bp::start_dir(work.path()),
                      environment, bp::std_in<bp::null, (bp::std_out & bp::std_err)> output);
    const int status = testing_support::finish(program);
    EXPECT_EQ(0, status) << testing_support::readFile(output);
    // Any regular file under work that is empty fails the test, ca.pem included.
    for (const auto& entry : fs::recursive_directory_iterator(work.path())) {
        if (fs::is_regular_file(entry.path())) {
            EXPECT_GT(fs::file_size(entry.path()), 0u) << entry.path() << " left empty";
        }
    }
}

// Test names may not hold '-', so each one becomes '_': a snippet named "form-post" runs as the
// test form_post.
INSTANTIATE_TEST_SUITE_P(Docs, Snippet, ::testing::ValuesIn(snippetNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (c == '-')
                                     c = '_';
                             }
                             return name;
                         });

#pragma once

#include "TestSupport.h"

#include <boost/filesystem/path.hpp>
#include <boost/process/child.hpp>
#include <boost/process/pipe.hpp>

#include <string>

namespace testing_support {

// nginx serving documentRoot over HTTPS on 127.0.0.1 at a free port (HTTP/2
// offered), with a certificate made at start; one process, ended by its PID.
// The same server listens on the Unix domain socket socket(). Files under
// /slow/ go at 512 KiB/s. A PUT under /upload/ stores its body in
// uploads(); a POST to /form stores its body there as form.bin. The access
// log has a line per request: method, URI, status, request length.
class Nginx
{
public:
    explicit Nginx(const boost::filesystem::path& documentRoot);
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    // "https://127.0.0.1:<port>" + path
    std::string url(const std::string& path) const;
    boost::filesystem::path certificate() const;
    boost::filesystem::path socket() const;
    boost::filesystem::path uploads() const;
    std::string accessLog() const;

private:
    void stop();

    TempDir workDir;
    boost::process::child process;
    unsigned short port = 0;
};

// Debian's httpbin (python3-httpbin) on 127.0.0.1 at a free port, plain
// HTTP; ends when the object goes.
class Httpbin
{
public:
    Httpbin();
    ~Httpbin();
    Httpbin(const Httpbin&) = delete;
    Httpbin& operator=(const Httpbin&) = delete;

    // "http://127.0.0.1:<port>" + path
    std::string url(const std::string& path) const;

private:
    boost::process::opstream input; // the server ends when this closes
    boost::process::ipstream output;
    boost::process::child process;
    unsigned short port = 0;
};

} // namespace testing_support

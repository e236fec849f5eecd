/*
 * Starts two local HTTP peers for tests as child processes: nginx serving files over TLS with
 * HTTP/2 and a self-signed certificate made at start, and httpbin under python3 on plain HTTP.
 * Nginx makes its certificate with openssl, writes a config for a candidate port into its TempDir,
 * starts nginx in the foreground and polls the port until it connects; a start that fails is ended
 * and a new port is tried, up to five times. Httpbin lets the Python server pick its own port and
 * report it on its first output line, which is read on a second thread under a 30 s bound; closing
 * its standard input shuts that server down. Both classes end their child through end(): SIGTERM,
 * a forced kill after about 10 s, then waitpid.
 */
#include "Peers.h"

#include <boost/process.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace bp = boost::process;
namespace fs = boost::filesystem;

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// A port nothing listens on now; a server may still lose it to another.
unsigned short freePort()
{
    // Binding to port 0 lets the kernel choose an unused loopback port, and getsockname reads back
    // which one it chose. The socket is closed before returning, so the port stays free only until
    // something else binds it.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                       && ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (s >= 0)
        ::close(s);
    if (!bound)
        throw std::runtime_error("no free port");
    // sin_port holds the port in network byte order, as getsockname wrote it.
    return ntohs(address.sin_port);
}

// Serves as the readiness test: a listening server completes the TCP handshake. Each call opens
// and closes a fresh socket.
bool accepts(unsigned short port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (s >= 0)
        ::close(s);
    return connected;
}

// name in directories, or on the PATH.
fs::path program(const std::string& name, const std::vector<fs::path>& directories = ::boost::this_process::path())
{
    // search_path returns an empty path when none of the directories holds an executable with that
    // name.
    fs::path found = bp::search_path(name, directories);
    if (found.empty())
        throw std::runtime_error(name + " not found");
    return found;
}

// Ends child by its PID: asked first, killed after 10 s.
void end(bp::child& child)
{
    // The error_code overloads of running() do not throw, so this also works on a child that has
    // already been reaped.
    std::error_code ec;
    if (!child.running(ec))
        return;
    ::kill(child.id(), SIGTERM);
    // 1000 polls of 10 ms give SIGTERM about 10 s before the forced kill.
    for (int i = 0; i < 1000 && child.running(ec); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // After a forced kill, waitpid reaps the child so that it is not left as a zombie.
    if (child.running(ec))
        child.terminate(ec);
    ::waitpid(child.id(), nullptr, 0);
}

} // namespace

Nginx::Nginx(const fs::path& documentRoot)
{
    const fs::path dir = workDir.path();
    const int made = bp::system(program("openssl"), "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", (dir / "key.pem").string(), "-out",
                                (dir / "cert.pem").string(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                "subjectAltName=IP:127.0.0.1", bp::std_out > bp::null, bp::std_err > bp::null);
    if (made != 0)
        throw std::runtime_error("nginx: openssl could not make a certificate");
    // The *_temp_path lines in the config name tmp relative to the prefix, so the directory must
    // exist before nginx starts.
    fs::create_directories(dir / "tmp");
    fs::create_directories(uploads());
    // A port found free may be taken before nginx binds it: a few tries.
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
        const unsigned short candidate = freePort();
        // Rewritten on every attempt, because the candidate port appears both in the listen line
        // and in the /form proxy_pass target. daemon off and master_process off keep nginx as a
        // single foreground process, so ending that PID ends the server. Relative names such as
        // cert.pem, error.log and tmp resolve against the -p prefix.
        std::ofstream((dir / "nginx.conf").string())
            << "daemon off;\nmaster_process off;\npid nginx.pid;\nerror_log error.log warn;\n"
               "events { worker_connections 1024; }\n"
               "http {\n"
               "    log_format requests '$request_method $uri $status $request_length';\n"
               "    access_log access.log requests;\n"
               "    client_body_temp_path tmp;\n"
               "    proxy_temp_path tmp;\n    fastcgi_temp_path tmp;\n    uwsgi_temp_path tmp;\n    scgi_temp_path tmp;\n"
               "    server {\n"
               "        listen 127.0.0.1:"
            << candidate
            << " ssl http2;\n"
               "        listen unix:"
            << socket().string()
            << " ssl http2;\n"
               "        ssl_certificate cert.pem;\n        ssl_certificate_key key.pem;\n"
               "        root "
            << documentRoot.string()
            << ";\n"
               "        location /upload/ { root "
            << dir.string()
            << "; dav_methods PUT; client_max_body_size 0; }\n"
               "        location /slow/ { limit_rate 512k; }\n"
               // A POST's body passed on to the location above as a PUT: kept whole.
               "        location = /form { client_max_body_size 0; proxy_method PUT; proxy_ssl_verify off;\n"
               "            proxy_request_buffering off; proxy_pass https://127.0.0.1:"
            << candidate
            << "/upload/form.bin; }\n"
               "    }\n}\n";
        process = bp::child(program("nginx", {"/usr/sbin", "/sbin"}), "-p", dir.string() + "/", "-c",
                            (dir / "nginx.conf").string(), bp::std_out > bp::null, bp::std_err > bp::null);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        std::error_code ec;
        // Polls every 20 ms for up to 10 s, and stops early if nginx exits, for example because
        // another process took the port.
        while (Clock::now() < deadline && process.running(ec) && !accepts(candidate))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Checked again after the loop, which may have ended on the deadline or on the process
        // exiting. On failure, stop() reaps the child before the next attempt assigns a new one to
        // process.
        if (process.running(ec) && accepts(candidate))
            port = candidate;
        else
            stop();
    }
    // Still 0 after five failed attempts.
    if (port == 0)
        throw std::runtime_error("nginx did not start; see " + (dir / "error.log").string());
}

Nginx::~Nginx()
{
    stop();
}

void Nginx::stop()
{
    end(process);
}

std::string Nginx::url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(port) + path;
}

fs::path Nginx::certificate() const
{
    return workDir.path() / "cert.pem";
}

fs::path Nginx::socket() const
{
    return workDir.path() / "nginx.sock";
}

fs::path Nginx::uploads() const
{
    return workDir.path() / "upload";
}

std::string Nginx::accessLog() const
{
    const fs::path log = workDir.path() / "access.log";
    // An empty string when the log file does not exist.
    return fs::exists(log) ? readFile(log) : "";
}

Httpbin::Httpbin()
{
    // Debian's python3, which has Debian's packages.
    const char* const script = "import sys\n"
                               "sys.path.append('/usr/lib/python3/dist-packages')\n"
                               "import threading\n"
                               "from httpbin import app\n"
                               "from werkzeug.serving import make_server\n"
                               "server = make_server('127.0.0.1', 0, app, threaded=True)\n"
                               "print('port %d' % server.server_port, flush=True)\n"
                               "threading.Thread(target=lambda: (sys.stdin.read(), server.shutdown()), "
                               "daemon=True).start()\n"
                               "server.serve_forever()\n";
    // Only /usr/bin is searched. Right after the start, the write end of the stdin pipe is marked
    // close-on-exec, so that children started later do not inherit it and keep the server's stdin
    // open. The script binds port 0 and prints the port it chose, flushed. A daemon thread blocks
    // on stdin and shuts the server down at EOF.
    process = bp::child(program("python3", {"/usr/bin"}), "-c", script, (bp::std_in < input), bp::std_out > output,
                        bp::std_err > bp::null);
    ::fcntl(input.pipe().native_sink(), F_SETFD, FD_CLOEXEC);
    // getline has no timeout of its own, so it runs on another thread and the wait below bounds it
    // to 30 s.
    auto firstLine = std::async(std::launch::async, [this] {
        std::string line;
        std::getline(output, line);
        return line;
    });
    if (firstLine.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Ending the process closes its stdout, so the pending getline returns and wait() can join
        // the thread before the throw.
        end(process);
        firstLine.wait();
        throw std::runtime_error("httpbin: no port reported within 30 s");
    }
    const std::string line = firstLine.get();
    // Any first line that does not start with "port ", including an empty line at EOF, means the
    // server did not start.
    if (line.compare(0, 5, "port ") != 0) {
        end(process);
        throw std::runtime_error("httpbin did not start (apt-get install python3-httpbin): \"" + line + "\"");
    }
    // "port 45123" gives 45123.
    port = static_cast<unsigned short>(std::stoul(line.substr(5)));
}

Httpbin::~Httpbin()
{
    // EOF on the server's stdin makes it shut itself down; end() then returns at once if the
    // process has already exited.
    input.close();
    end(process);
}

std::string Httpbin::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

} // namespace testing_support

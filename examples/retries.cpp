// retries: GETs each URL with up to ATTEMPTS attempts, backing off between
// them, or waiting as long as a 429 or 503 answer's Retry-After asks; also
// after a refused connection. The trace shows each attempt. With --ca-file,
// the server's certificate must lead to one in CA.
//
//     retries 4 https://api.example.test/items
//     retries --ca-file server.pem 3 https://127.0.0.1:8443/flaky https://127.0.0.1:9/
#include "network/Client.h"

#include <chrono>
#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
    const bool verified = argc > 4 && std::string(argv[1]) == "--ca-file";
    const int first = verified ? 3 : 1;
    if (argc < first + 2) {
        std::cerr << "usage: retries [--ca-file CA] ATTEMPTS URL..." << std::endl;
        return 2;
    }
    tandrel::ClientOptions options;
    if (verified)
        options.tls.caFile = argv[2];
    options.retry.attempts = std::stoi(argv[first]);
    options.retry.backoff = std::chrono::milliseconds(100);
    options.trace.callback = [](tandrel::TraceKind kind, const std::string& text) {
        if (kind == tandrel::TraceKind::text && text.rfind("Attempt ", 0) == 0)
            std::cout << text << std::flush;
    };
    const tandrel::Client client(options);

    int failed = 0;
    for (int i = first + 1; i < argc; ++i) {
        const tandrel::Response response = client.get(argv[i]);
        if (response.error())
            std::cout << argv[i] << ": failed: " << response.error().message() << std::endl;
        else
            std::cout << argv[i] << ": status " << response.status() << std::endl;
        failed += response.ok() ? 0 : 1;
    }
    return failed == 0 ? 0 : 1;
}

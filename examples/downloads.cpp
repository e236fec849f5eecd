// downloads: fetches every URL into DIRECTORY, all at once but at most CAP
// at a time; prints each file's progress at every tenth and its result. A
// download may take 5 s once it runs, however long it waited for its turn.
// With --ca-file, the server's certificate must lead to one in CA.
//
//     downloads --ca-file server.pem 4 out https://127.0.0.1:8443/a.iso https://127.0.0.1:8443/b.iso
#include "network/Client.h"

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

int main(int argc, char* argv[])
{
    const bool verified = argc > 5 && std::string(argv[1]) == "--ca-file";
    const int first = verified ? 3 : 1;
    if (argc < first + 3) {
        std::cerr << "usage: downloads [--ca-file CA] CAP DIRECTORY URL..." << std::endl;
        return 2;
    }
    tandrel::ClientOptions options;
    if (verified)
        options.tls.caFile = argv[2];
    options.maxConnections = std::stoi(argv[first]);
    options.totalTimeout = std::chrono::seconds(5);
    const tandrel::Client client(options);
    const std::string directory = argv[first + 1];

    // Callbacks run on the client's worker thread: what they share is locked.
    std::mutex mutex;
    std::condition_variable finished;
    int left = argc - first - 2;
    int failed = 0;
    for (int i = first + 2; i < argc; ++i) {
        const std::string url = argv[i];
        const std::string name = url.substr(url.find_last_of('/') + 1);
        client.send(
            tandrel::Request::get(url)
                .saveTo(directory + "/" + name)
                .onDownloadProgress([&, name, shown = -1](unsigned long long got, unsigned long long total) mutable {
                    if (const int tenth = static_cast<int>(got * 10 / total); tenth != shown) {
                        shown = tenth;
                        std::lock_guard<std::mutex> lock(mutex);
                        std::cout << name << ": " << tenth * 10 << "%\n";
                    }
                }),
            [&, name](tandrel::Response response) {
                std::lock_guard<std::mutex> lock(mutex);
                if (response.error())
                    std::cout << name << ": failed: " << response.error().message() << "\n";
                else
                    std::cout << name << ": status " << response.status() << "\n";
                failed += response.ok() ? 0 : 1;
                if (--left == 0)
                    finished.notify_one();
            });
    }
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return left == 0; });
    return failed == 0 ? 0 : 1;
}

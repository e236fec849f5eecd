// upload: sends FILE twice, streamed from disk (never whole in memory): by
// PUT, and as the file part of a multipart form. Prints the progress at
// every tenth and each answer's status. With --ca-file, the server's
// certificate must lead to one in CA.
//
//     upload --ca-file server.pem big.iso https://127.0.0.1:8443/upload/big.iso https://127.0.0.1:8443/sink
#include "network/Client.h"

#include <iostream>
#include <string>

namespace {

// Prints "<what>: N%" each time another tenth has gone.
tandrel::ProgressCallback tenths(const std::string& what)
{
    return [what, shown = -1](unsigned long long sent, unsigned long long total) mutable {
        const int tenth = static_cast<int>(sent * 10 / total);
        if (tenth != shown)
            std::cout << what << ": " << tenth * 10 << "%" << std::endl;
        shown = tenth;
    };
}

bool report(const std::string& what, const tandrel::Response& response)
{
    if (response.error())
        std::cerr << what << " failed: " << response.error().message() << std::endl;
    else
        std::cout << what << ": status " << response.status() << std::endl;
    return response.ok();
}

} // namespace

int main(int argc, char* argv[])
{
    const bool verified = argc == 6 && std::string(argv[1]) == "--ca-file";
    if (argc != 4 && !verified) {
        std::cerr << "usage: upload [--ca-file CA] FILE PUT-URL FORM-URL" << std::endl;
        return 2;
    }
    tandrel::ClientOptions options;
    if (verified)
        options.tls.caFile = argv[2];
    const tandrel::Client client(options);
    const std::string file = argv[argc - 3];

    const bool put = report("put", client.send(tandrel::Request::put(argv[argc - 2])
                                                   .file(file, "application/octet-stream")
                                                   .onUploadProgress(tenths("put"))));
    const bool posted = report("form", client.send(tandrel::Request::post(argv[argc - 1])
                                                       .multipart({tandrel::Part::text("note", "from upload"),
                                                                   tandrel::Part::file("data", file)})
                                                       .onUploadProgress(tenths("form"))));
    return put && posted ? 0 : 1;
}

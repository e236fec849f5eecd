// stream-lines: POSTs TEXT and prints the answer a line at a time as it
// arrives; the status comes first, and an answer that is no success is not
// read at all.
//
//     stream-lines http://127.0.0.1:8080/anything "first line"
#include "network/Client.h"
#include "network/ClientError.h"

#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::cerr << "usage: stream-lines URL TEXT" << std::endl;
        return 2;
    }
    const tandrel::Client client;

    std::string pending;
    int lines = 0;
    const tandrel::Response response = client.send(
        tandrel::Request::post(argv[1])
            .body(argv[2] + std::string("\n"), "text/plain")
            .onHead([](const tandrel::Response& head) {
                std::cout << "status " << head.status() << std::endl;
                return head.status() == 200; // false: the body is not read
            })
            .onChunk([&](const char* data, std::size_t size) {
                pending.append(data, size);
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                    std::cout << ++lines << ": " << pending.substr(0, end) << std::endl;
                return true;
            }));
    if (response.error() == tandrel::ClientError::callbackStopped) {
        std::cout << "not read" << std::endl;
        return 1;
    }
    if (response.error()) {
        std::cerr << "failed: " << response.error().message() << std::endl;
        return 1;
    }
    if (!pending.empty())
        std::cout << ++lines << ": " << pending << std::endl;
    return 0;
}

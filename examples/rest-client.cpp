// rest-client: the everyday calls to a JSON API with tandrel::Client: a GET
// with query parameters (escaped by the client), a POST of JSON, and the
// status of each checked. Against an httpbin server:
//
//     rest-client http://127.0.0.1:8080
#include "network/Client.h"

#include <iostream>
#include <string>

namespace {

// The status, or why there is none, and the body.
bool report(const std::string& what, const tandrel::Response& response)
{
    if (response.error()) {
        std::cerr << what << " failed: " << response.error().message() << std::endl;
        return false;
    }
    std::cout << what << ": " << response.status() << " " << response.reason() << "\n" << response.body();
    return response.ok();
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::cerr << "usage: rest-client BASE-URL" << std::endl;
        return 2;
    }
    const std::string base = argv[1];
    const tandrel::Client client;

    const bool searched = report("search", client.send(tandrel::Request::get(base + "/get")
                                                           .query("q", "fish & chips")
                                                           .query("page", "2")
                                                           .header("Accept", "application/json")));
    const bool created = report(
        "create", client.send(tandrel::Request::post(base + "/post").json(R"({"name": "tandrel", "stars": 5})")));
    // An answer that is no success: ok() is false, error() is not set.
    const bool found = report("missing", client.get(base + "/status/404"));
    return searched && created && !found ? 0 : 1;
}

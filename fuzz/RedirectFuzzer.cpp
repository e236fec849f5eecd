// The redirect follower deciding on arbitrary answers: codes, locations
// (other schemes, other origins, credentials of their own), hop limits,
// time left. Whatever the chain, a request it makes goes only to http or
// https, no further than allowed, carries no credentials of a location,
// sends the caller's Authorization and Cookie lines and credentials only to
// the first origin, and once made a GET sends no content headers. A
// redirect it does not follow ends the transfer with an error.
#include "network/privacy/RedirectFollower.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using tandrel::NetworkAuth;
using tandrel::privacy::RedirectFollower;

// scheme, host and port as the origin compares them, and whether the URL has credentials.
std::string originOf(const std::string& url, bool* credentials = nullptr)
{
    CURLU* parsed = curl_url();
    std::string origin;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
            char* text = nullptr;
            if (curl_url_get(parsed, part, &text, CURLU_DEFAULT_PORT) == CURLUE_OK)
                origin += std::string(text) + " ";
            curl_free(text);
        }
        char* user = nullptr;
        char* password = nullptr;
        if (credentials != nullptr)
            *credentials = curl_url_get(parsed, CURLUPART_USER, &user, 0) == CURLUE_OK
                           || curl_url_get(parsed, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK;
        curl_free(user);
        curl_free(password);
    }
    curl_url_cleanup(parsed);
    std::transform(origin.begin(), origin.end(), origin.begin(), [](unsigned char c) { return std::tolower(c); });
    return origin;
}

bool named(const std::vector<std::string>& lines, const std::string& name)
{
    return std::any_of(lines.begin(), lines.end(), [&name](std::string line) {
        line = line.substr(0, line.find(':'));
        std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
        return line == name;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const methods[] = {"POST", "PUT", "DELETE", "PROPFIND"};
    static const long codes[] = {301, 302, 303, 307, 308, 300, 200, 404};
    if (size < 2)
        return 0;
    // First byte: hops allowed (0-7), method, credentials given or in the URL.
    const int hops = data[0] % 8;
    NetworkAuth auth;
    if ((data[0] & 0x40) != 0) {
        auth.scheme = NetworkAuth::Scheme::bearer;
        auth.token = "t0ken";
    }
    const std::string first = (data[0] & 0x80) != 0 ? "https://alice:pw@first.test:8443/start"
                                                    : "https://first.test:8443/start";
    const std::vector<std::string> lines = {"Authorization: Basic x", "cookie: a=b", "Content-Type: text/plain",
                                            "Content-Length: 5", "X-Other: 1"};
    RedirectFollower follower(hops, methods[(data[0] >> 3) % 4], lines, std::chrono::seconds(5), auth);

    // Then answers, a line each: a byte for the code and the time left, the location after it.
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string asked = first;
    int followed = 0;
    bool madeGet = false;
    for (std::size_t start = 0; start < rest.size();) {
        const std::size_t end = std::min(rest.find('\n', start), rest.size());
        const std::string line = rest.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        const auto choice = static_cast<unsigned char>(line[0]);
        const long code = codes[choice % 8];
        const std::string location = line.substr(1);
        const auto left = std::chrono::milliseconds((choice & 0x80) != 0 ? 0 : 1000);
        const RedirectFollower::Hop hop = follower.decide(CURLE_OK, code, location.empty() ? nullptr : location.c_str(),
                                                          asked, left);
        if (!hop.follow) {
            if (RedirectFollower::isRedirect(code) && !location.empty() && hop.result == CURLE_OK)
                std::abort();
            break;
        }
        bool credentials = false;
        const std::string origin = originOf(hop.target, &credentials);
        const bool sameOrigin = origin == originOf(first);
        if (++followed > hops || credentials || (origin.rfind("http ", 0) != 0 && origin.rfind("https ", 0) != 0)
            || (!sameOrigin && (named(hop.lines, "authorization") || named(hop.lines, "cookie")))
            || (!sameOrigin && hop.auth.scheme != NetworkAuth::Scheme::none) || (madeGet && !hop.becameGet)
            || (hop.becameGet && (named(hop.lines, "content-type") || named(hop.lines, "content-length"))))
            std::abort();
        madeGet = hop.becameGet;
        asked = hop.target;
    }
    return 0;
}

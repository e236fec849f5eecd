#pragma once

#include "network/NetworkAuth.h"
#include "network/privacy/HeaderLines.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tandrel::privacy {

// Follows the redirects of a transfer with a body or a method of its own,
// deciding each next request itself: libcurl 7.88 keeps a custom method on
// a 303 and sends a PUT's 301 or 302 without its body. 301 and 302 turn a
// POST into a GET and keep any other method with its body; 303 turns every
// method into a GET; 307 and 308 keep both. A GET made so sends no body and
// no Content-Type or Content-Length line; a request to another origin than
// the first sends no Authorization or Cookie line of the caller's, nor the
// request's credentials (given, or in the first URL). Credentials in a
// redirect's URL are never used.
class RedirectFollower
{
public:
    // hops: the most to follow; method: the first request's; lines: the
    // header lines the first request sends; connectLimit: the longest a
    // connection may take, within the time left; auth: the credentials, sent
    // only to the first request's origin; httpsToHttp: whether a redirect
    // may lead from https to http.
    RedirectFollower(int hops, std::string method, std::vector<std::string> lines,
                     std::chrono::milliseconds connectLimit, NetworkAuth auth, bool httpsToHttp = true);

    // Whether code is a redirect this follower knows the rules of.
    static bool isRedirect(long code);

    // What to do after an answer.
    struct Hop
    {
        // Whether there is a next request; if not, result is the transfer's outcome.
        bool follow = false;
        CURLcode result = CURLE_OK;
        // The next request's URL, without credentials; the lines it sends;
        // whether it became a GET; its credentials (none to another origin).
        std::string target;
        std::vector<std::string> lines;
        bool becameGet = false;
        NetworkAuth auth;
    };

    // Decides on an answer libcurl completed with result: code, location
    // (the absolute URL it points to, or null), the URL that was asked for,
    // and the time left. A redirect past the hop limit ends with
    // CURLE_TOO_MANY_REDIRECTS, one to a scheme other than http and https,
    // or from https to http when that is not allowed, with
    // CURLE_UNSUPPORTED_PROTOCOL, one without time left with
    // CURLE_OPERATION_TIMEDOUT. A HEAD stays a HEAD.
    Hop decide(CURLcode result, long code, const char* location, const std::string& asked,
               std::chrono::milliseconds left);

    // After a response libcurl completed with result on handle: whether the
    // handle is now set up for the next request, given the time left. If
    // so, list is the header list it points at, to be kept while it does.
    // If not, result is the transfer's outcome (see decide).
    bool next(CURL* handle, CURLcode& result, std::chrono::milliseconds left, std::shared_ptr<curl_slist>& list);
    // Whether the next request sends the first one's body (no redirect made it a GET).
    bool sendsBody() const { return !madeGet; }

private:
    struct Origin
    {
        std::string scheme;
        std::string host;
        std::string port;
        bool operator==(const Origin& other) const
        {
            return scheme == other.scheme && host == other.host && port == other.port;
        }
    };

    // The URL's origin; with credentials, its user name and password.
    static Origin originOf(const std::string& url, NetworkAuth* credentials = nullptr);
    std::vector<std::string> linesFor(const Origin& target) const;

    int hopsLeft;
    std::string method;
    // Whether a redirect made the request a GET, which has no content.
    bool madeGet = false;
    std::vector<std::string> lines;
    std::chrono::milliseconds connectLimit;
    NetworkAuth auth;
    bool httpsToHttp;
    // The first request's, read at the first redirect.
    std::unique_ptr<Origin> first;
};

} // namespace tandrel::privacy

/*
 * Follows redirects for the client on one easy handle. next reads a finished answer's code,
 * Location and effective URL from the handle, and decide turns them into a Hop. next then applies
 * that Hop by resetting the method, header list, credentials, URL and time limits on the same
 * handle. The first redirect records the first request's origin, and each later hop is compared
 * with it. The hops left, the current method and whether a GET was made carry over from call to
 * call.
 */
#include "network/privacy/RedirectFollower.h"

#include "network/privacy/Authentication.h"
#include "network/privacy/Redaction.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <new>
#include <utility>

namespace tandrel::privacy {

namespace {

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool isHttps(const std::string& url)
{
    return lowered(url.substr(0, 6)) == "https:";
}

std::string part(CURLU* url, CURLUPart which, unsigned int flags = CURLU_DEFAULT_PORT)
{
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK)
        return {};
    std::string value = text;
    curl_free(text);
    return value;
}

} // namespace

RedirectFollower::RedirectFollower(int hops, std::string method, std::vector<std::string> lines,
                                   std::chrono::milliseconds connectLimit, NetworkAuth auth, bool httpsToHttp)
    : hopsLeft(hops)
    , method(std::move(method))
    , lines(std::move(lines))
    , connectLimit(connectLimit)
    , auth(std::move(auth))
    , httpsToHttp(httpsToHttp)
{
}

bool RedirectFollower::isRedirect(long code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

RedirectFollower::Hop RedirectFollower::decide(CURLcode result, long code, const char* location,
                                               const std::string& asked, std::chrono::milliseconds left)
{
    Hop hop;
    hop.result = result;
    // A failure, a code that is no redirect, or a redirect without a Location ends the transfer
    // with its result unchanged and follow false.
    if (result != CURLE_OK || !isRedirect(code) || location == nullptr)
        return hop;
    // first is set only here, so linesFor and the origin comparison below depend on decide having
    // reached this point.
    if (!first) {
        NetworkAuth inUrl;
        first = std::make_unique<Origin>(originOf(asked, &inUrl));
        // Credentials in the first URL are the request's own, unless it has some.
        if (auth.scheme == NetworkAuth::Scheme::none)
            auth = inUrl;
    }
    const Origin to = originOf(location);
    // The hop limit is checked first: with hops 2, the third redirect finds hopsLeft 0.
    if (hopsLeft == 0)
        hop.result = CURLE_TOO_MANY_REDIRECTS;
    else if ((to.scheme != "http" && to.scheme != "https") || (to.scheme == "http" && !httpsToHttp && isHttps(asked)))
        hop.result = CURLE_UNSUPPORTED_PROTOCOL;
    else if (left <= std::chrono::milliseconds::zero())
        hop.result = CURLE_OPERATION_TIMEDOUT;
    if (hop.result != CURLE_OK)
        return hop;
    --hopsLeft;
    // A PUT answered by 303 becomes a GET; a PUT answered by 302 stays a PUT with its body; a HEAD
    // keeps its name under any code. Once set, madeGet stays set for every later hop.
    if (method != "GET" && method != "HEAD" && (code == 303 || ((code == 301 || code == 302) && method == "POST"))) {
        method = "GET";
        madeGet = true;
    }
    hop.follow = true;
    // The Location's user name and password are stripped, so a redirect never brings in
    // credentials of its own.
    hop.target = withoutCredentials(location);
    hop.lines = linesFor(to);
    hop.becameGet = madeGet;
    // Otherwise hop.auth stays default-made, so credentials go back only to the first origin.
    if (to == *first)
        hop.auth = auth;
    return hop;
}

bool RedirectFollower::next(CURL* handle, CURLcode& result, std::chrono::milliseconds left,
                            std::shared_ptr<curl_slist>& list)
{
    long code = 0;
    const char* location = nullptr;
    const char* asked = nullptr;
    // After a failure nothing is read from the handle, and decide returns at once.
    if (result == CURLE_OK) {
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &asked);
    }
    const Hop hop = decide(result, code, location, asked != nullptr ? asked : "", left);
    result = hop.result;
    if (!hop.follow)
        return false;
    if (hop.becameGet) {
        // Clearing the custom method and setting HTTPGET makes libcurl send a plain GET.
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    list = makeHeaderList(hop.lines);
    installAuthentication(handle, hop.auth);
    const auto ms = [](std::chrono::milliseconds span) {
        return static_cast<long>(std::min<std::chrono::milliseconds::rep>(span.count(), LONG_MAX));
    };
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(handle, CURLOPT_URL, hop.target.c_str());
    // The connect limit never exceeds the time left: with 5000 ms left and a 10000 ms limit, both
    // options get 5000.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, ms(std::min(left, connectLimit)));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, ms(left));
    return true;
}

RedirectFollower::Origin RedirectFollower::originOf(const std::string& url, NetworkAuth* credentials)
{
    Origin origin;
    // A URL libcurl can't parse, or a failed allocation, gives an empty origin.
    CURLU* parsed = curl_url();
    if (parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        // Lowering the scheme and host keeps letter case alone from making two origins differ.
        origin = {lowered(part(parsed, CURLUPART_SCHEME)), lowered(part(parsed, CURLUPART_HOST)),
                  part(parsed, CURLUPART_PORT)};
        if (credentials != nullptr) {
            // Decoded, so "a%40b" becomes the user name a@b.
            credentials->user = part(parsed, CURLUPART_USER, CURLU_URLDECODE);
            credentials->password = part(parsed, CURLUPART_PASSWORD, CURLU_URLDECODE);
            if (!credentials->user.empty() || !credentials->password.empty())
                credentials->scheme = NetworkAuth::Scheme::basic;
        }
    }
    curl_url_cleanup(parsed);
    return origin;
}

std::vector<std::string> RedirectFollower::linesFor(const Origin& target) const
{
    std::vector<std::string> kept;
    // After a 303 to another origin, the Content-Type, Content-Length, Authorization and Cookie
    // lines are all dropped; other lines go out as given.
    for (const std::string& line : lines) {
        if (madeGet && headerLineNamed(line, {"content-type", "content-length"}))
            continue;
        if (!(target == *first) && headerLineNamed(line, {"authorization", "cookie"}))
            continue;
        kept.push_back(line);
    }
    return kept;
}

} // namespace tandrel::privacy

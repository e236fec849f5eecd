#include "network/privacy/Redaction.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace tandrel::privacy {

namespace {

const std::string redactedMark = "[redacted]";

bool isNameCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Where the user information of the authority that starts at start ends:
// the position of its '@', or npos without one. The authority ends at the
// first of ends.
std::size_t userinfoEnd(const std::string& text, std::size_t start, const char* ends)
{
    const std::size_t end = std::min(text.find_first_of(ends, start), text.size());
    const std::size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    return at != std::string::npos && at >= start && at < end ? at : std::string::npos;
}

// A line's text with the credentials of every URL in it replaced.
void redactUrls(std::string& line)
{
    for (std::size_t scheme = line.find("://"); scheme != std::string::npos; scheme = line.find("://", scheme + 3)) {
        const std::size_t start = scheme + 3;
        const std::size_t at = userinfoEnd(line, start, "/?#'\"<>`{}|\\^ \t\r");
        if (at != std::string::npos)
            line.replace(start, at - start, redactedMark);
    }
}

// The values of the fields named word (or with a name ending in "-" word)
// in line, which low holds in lower case. A field's value runs to the line's
// end, or, in a note that puts the field in brackets, to the last bracket.
void redactFields(std::string& line, std::string& low, const std::string& word)
{
    for (std::size_t pos = low.find(word); pos != std::string::npos; pos = low.find(word, pos + 1)) {
        if (pos > 0 && isNameCharacter(low[pos - 1]))
            continue;
        const std::size_t colon = low.find_first_not_of(" \t", pos + word.size());
        if (colon == std::string::npos || low[colon] != ':')
            continue;
        std::size_t end = low.size() - (!low.empty() && low.back() == '\r' ? 1 : 0);
        const std::size_t bracket = low.rfind('[', pos);
        const std::size_t closing = low.rfind(']');
        if (bracket != std::string::npos && closing != std::string::npos && closing > colon)
            end = closing;
        const std::string replacement = " " + redactedMark;
        line.replace(colon + 1, end - colon - 1, replacement);
        low.replace(colon + 1, end - colon - 1, replacement);
        pos = colon;
    }
}

// The values of the cookies libcurl notes it stored: `Added cookie name="value" for domain ...`.
void redactCookieNotes(std::string& line, const std::string& low)
{
    static const std::string word = "cookie ";
    for (std::size_t pos = low.find(word); pos != std::string::npos; pos = low.find(word, pos + 1)) {
        const std::size_t nameEnd = low.find_first_of(" \t=", pos + word.size());
        if (nameEnd == std::string::npos || low.compare(nameEnd, 2, "=\"") != 0)
            continue;
        const std::size_t from = nameEnd + 2;
        std::size_t to = low.rfind("\" for domain");
        if (to == std::string::npos || to < from)
            to = low.rfind('"');
        if (to == std::string::npos || to < from)
            to = low.size();
        line.replace(from, to - from, redactedMark);
        return;
    }
}

std::string redactedLine(std::string line)
{
    redactUrls(line);
    std::string low = lowered(line);
    for (const char* word : {"authorization", "cookie"})
        redactFields(line, low, word);
    redactCookieNotes(line, low);
    return line;
}

} // namespace

std::string withoutCredentials(const std::string& url)
{
    // Without an '@' there is no user information: no need to parse.
    if (url.find('@') == std::string::npos)
        return url;
    // Read as libcurl reads it, which takes forms a search for "://" misses.
    std::string result = url;
    CURLU* parsed = curl_url();
    if (parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        const auto has = [parsed](CURLUPart part) {
            char* text = nullptr;
            const bool found = curl_url_get(parsed, part, &text, 0) == CURLUE_OK;
            curl_free(text);
            return found;
        };
        char* text = nullptr;
        if ((has(CURLUPART_USER) || has(CURLUPART_PASSWORD))
            && curl_url_set(parsed, CURLUPART_USER, nullptr, 0) == CURLUE_OK
            && curl_url_set(parsed, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK
            && curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK)
            result = text;
        curl_free(text);
    }
    curl_url_cleanup(parsed);
    return result;
}

std::string redactedTrace(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        out += redactedLine(text.substr(start, end - start));
        if (end < text.size())
            out += '\n';
        start = end + 1;
    }
    return out;
}

} // namespace tandrel::privacy

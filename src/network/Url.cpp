/*
 * Keeps a libcurl URL handle that copies of a Url share. Every part is written through set and
 * read through get. Both lock the State's mutex and turn a refused operation into a thrown
 * std::error_code. get caches the composed whole-URL text, and every setter clears that cache, so
 * the next url() composes it afresh. The constructors drop libcurl's parse result, while parse
 * reports it in ec.
 */
#include "network/Url.h"

#include "network/CurluCategory.h"

#include <cctype>
#include <mutex>

namespace tandrel {

namespace {

struct CurlFree
{
    void operator()(char* text) const { curl_free(text); }
};

// Throws the bare code rather than a std::system_error, so callers catch std::error_code.
void throwIfFailed(CURLUcode result)
{
    if (result != CURLUE_OK)
        throw std::error_code(result, curlu_category());
}

} // namespace

// Owns the handle and frees it with curl_url_cleanup; copying is deleted, so only the shared_ptr
// shares it.
struct Url::State
{
    State()
        : handle(curl_url())
    {
    }
    ~State() { curl_url_cleanup(handle); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    CURLU* handle;
    std::mutex mutex;
    std::string text;
    // Whether text holds the URL as last composed; every write clears it.
    bool known = false;
};

Url::Url()
    : state(std::make_shared<State>())
{
}

Url::Url(const char* text)
    : Url()
{
    // The result is ignored: a refused text leaves the handle empty, and the failure shows only
    // when a part is read.
    curl_url_set(state->handle, CURLUPART_URL, text, 0);
}

Url::Url(const std::string& text)
    : Url(text.c_str())
{
}

Url Url::parse(const std::string& text, std::error_code& ec)
{
    Url url;
    // A null handle from curl_url counts as out of memory, so ec always gets a code.
    const CURLUcode result = url.state->handle != nullptr
                                 ? curl_url_set(url.state->handle, CURLUPART_URL, text.c_str(), 0)
                                 : CURLUE_OUT_OF_MEMORY;
    ec = std::error_code(result, curlu_category());
    // On failure a fresh empty Url is returned rather than the one the parse was tried on.
    return result == CURLUE_OK ? url : Url();
}

std::string Url::escape(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // isalnum can accept bytes of 0x80 and above in some locales, so those are excluded
        // explicitly and always escaped.
        if ((std::isalnum(byte) != 0 && byte < 0x80) || c == '-' || c == '.' || c == '_' || c == '~') {
            escaped += c;
        } else {
            escaped += '%';
            // The high nibble comes first, then the low one: a space is 0x20 and becomes %20, and
            // '&' is 0x26 and becomes %26.
            escaped += digits[byte >> 4];
            escaped += digits[byte & 0xF];
        }
    }
    return escaped;
}

void Url::appendQuery(const std::string& name, const std::string& value)
{
    const std::string pair = escape(name) + "=" + escape(value);
    const std::lock_guard<std::mutex> lock(state->mutex);
    // Cleared before libcurl is called, so even a failed append drops the cached text.
    state->known = false;
    // CURLU_APPENDQUERY puts a '&' before the pair when a query exists. The pair is escaped
    // beforehand, so no encoding flag is passed.
    throwIfFailed(curl_url_set(state->handle, CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY));
}

void Url::appendPath(const std::string& segment)
{
    // A path "/a" becomes "/a/" before the escaped segment, so appending "b/c" gives "/a/b%2Fc". A
    // path that already ends in '/' gets no second slash.
    std::string path = get(CURLUPART_PATH);
    if (path.empty() || path.back() != '/')
        path += '/';
    set(CURLUPART_PATH, path + escape(segment));
}

std::string Url::toString() const
{
    return url();
}

void Url::set(CURLUPart part, const std::string& text)
{
    const std::lock_guard<std::mutex> lock(state->mutex);
    state->known = false;
    throwIfFailed(curl_url_set(state->handle, part, text.c_str(), 0));
}

std::string Url::get(CURLUPart part) const
{
    const std::lock_guard<std::mutex> lock(state->mutex);
    // Only the whole URL is cached; every other part is read from the handle each time.
    if (part == CURLUPART_URL && state->known)
        return state->text;
    char* raw = nullptr;
    const CURLUcode result = curl_url_get(state->handle, part, &raw, 0);
    // Frees libcurl's string with curl_free on every way out, including the throw below.
    const std::unique_ptr<char, CurlFree> text(raw);
    // A missing port reads as empty text instead of throwing.
    if (part == CURLUPART_PORT && result == CURLUE_NO_PORT)
        return {};
    throwIfFailed(result);
    // A null string on success reads as empty.
    std::string got = text ? std::string(text.get()) : std::string();
    if (part == CURLUPART_URL) {
        state->text = got;
        state->known = true;
    }
    return got;
}

// The accessors stay one per line, in setter/getter pairs.
// clang-format off
void Url::setUrl(const std::string& text) { set(CURLUPART_URL, text); }
std::string Url::url() const { return get(CURLUPART_URL); }

void Url::setScheme(const std::string& text) { set(CURLUPART_SCHEME, text); }
std::string Url::scheme() const { return get(CURLUPART_SCHEME); }

void Url::setUser(const std::string& text) { set(CURLUPART_USER, text); }
std::string Url::user() const { return get(CURLUPART_USER); }

void Url::setPassword(const std::string& text) { set(CURLUPART_PASSWORD, text); }
std::string Url::password() const { return get(CURLUPART_PASSWORD); }

void Url::setOptions(const std::string& text) { set(CURLUPART_OPTIONS, text); }
std::string Url::options() const { return get(CURLUPART_OPTIONS); }

void Url::setHost(const std::string& text) { set(CURLUPART_HOST, text); }
std::string Url::host() const { return get(CURLUPART_HOST); }

void Url::setPort(const std::string& text)
{
    // An empty text is not passed to libcurl, so the port stays as it was.
    if (!text.empty())
        set(CURLUPART_PORT, text);
}
std::string Url::port() const { return get(CURLUPART_PORT); }

void Url::setPath(const std::string& text) { set(CURLUPART_PATH, text); }
std::string Url::path() const { return get(CURLUPART_PATH); }

void Url::setQuery(const std::string& text) { set(CURLUPART_QUERY, text); }
std::string Url::query() const { return get(CURLUPART_QUERY); }

void Url::setFragment(const std::string& text) { set(CURLUPART_FRAGMENT, text); }
std::string Url::fragment() const { return get(CURLUPART_FRAGMENT); }

void Url::setZoneId(const std::string& text) { set(CURLUPART_ZONEID, text); }
std::string Url::zoneId() const { return get(CURLUPART_ZONEID); }
// clang-format on

} // namespace tandrel

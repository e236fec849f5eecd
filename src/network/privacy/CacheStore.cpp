#include "network/privacy/CacheStore.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace tandrel::privacy {

namespace {

using std::chrono::seconds;

// A heuristic freshness lasts at most this long.
constexpr seconds heuristicLimit(24 * 3600);

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An HTTP date's time; none if there is none or it can't be read.
std::optional<CacheStore::Clock::time_point> dateOf(const Headers& fields, const char* name)
{
    const std::string text = fields.get(name);
    const time_t at = text.empty() ? -1 : curl_getdate(text.c_str(), nullptr);
    if (at < 0)
        return std::nullopt;
    return CacheStore::Clock::from_time_t(at);
}

// Statuses whose answers may be kept without an explicit freshness (RFC 9110, 15.1).
bool heuristicallyCacheable(int status)
{
    for (const int s : {200, 203, 204, 300, 301, 308, 404, 405, 410, 414, 501}) {
        if (s == status)
            return true;
    }
    return false;
}

} // namespace

CacheControl::CacheControl(const Headers& fields)
{
    for (const std::string& field : fields.all("Cache-Control")) {
        std::size_t at = 0;
        while (at < field.size()) {
            // A comma inside a quoted value does not end the directive.
            std::size_t end = at;
            for (bool quoted = false; end < field.size() && (quoted || field[end] != ','); ++end) {
                if (field[end] == '"')
                    quoted = !quoted;
            }
            const std::string directive = field.substr(at, end - at);
            const std::size_t equals = directive.find('=');
            std::string value = equals == std::string::npos ? std::string() : trimmed(directive.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            const std::string name = lower(trimmed(directive.substr(0, equals)));
            if (!name.empty())
                directives.emplace_back(name, value);
            at = end + 1;
        }
    }
}

bool CacheControl::has(const char* name) const
{
    return std::any_of(directives.begin(), directives.end(), [name](const auto& d) { return d.first == name; });
}

std::optional<std::int64_t> CacheControl::seconds(const char* name) const
{
    for (const auto& [directive, value] : directives) {
        if (directive != name)
            continue;
        if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::stoll(value);
    }
    return std::nullopt;
}

CacheStore::CacheStore(std::uint64_t maxBytes, bool shared)
    : maxBytes(maxBytes)
    , sharedStore(shared)
{
}

std::optional<std::vector<std::pair<std::string, std::string>>> CacheStore::varied(const Headers& fields,
                                                                                   const Headers& requestFields)
{
    std::vector<std::pair<std::string, std::string>> values;
    for (const std::string& field : fields.all("Vary")) {
        std::size_t at = 0;
        while (at <= field.size()) {
            const std::size_t end = std::min(field.find(',', at), field.size());
            const std::string name = lower(trimmed(field.substr(at, end - at)));
            if (name == "*")
                return std::nullopt;
            if (!name.empty())
                values.emplace_back(name, requestFields.get(name));
            at = end + 1;
        }
    }
    return values;
}

bool CacheStore::storable(int status, const Headers& fields, const Headers& requestFields) const
{
    const CacheControl answer(fields);
    const CacheControl request(requestFields);
    if (status < 200 || status == 206 || status == 304 || answer.has("no-store") || request.has("no-store")
        || !varied(fields, requestFields))
        return false;
    if (sharedStore && answer.has("private"))
        return false;
    if (sharedStore && requestFields.has("Authorization")
        && !(answer.has("public") || answer.has("s-maxage") || answer.has("must-revalidate")))
        return false;
    const bool explicitly = answer.has("max-age") || (sharedStore && answer.has("s-maxage")) || fields.has("Expires")
                            || answer.has("public") || (!sharedStore && answer.has("private"));
    return explicitly || heuristicallyCacheable(status);
}

seconds CacheStore::freshness(const Entry& entry) const
{
    const CacheControl answer(entry.fields);
    if (sharedStore) {
        if (const auto limit = answer.seconds("s-maxage"))
            return seconds(*limit);
    }
    if (const auto limit = answer.seconds("max-age"))
        return seconds(*limit);
    const Clock::time_point date = dateOf(entry.fields, "Date").value_or(entry.received);
    if (entry.fields.has("Expires")) {
        const auto expires = dateOf(entry.fields, "Expires");
        return expires && *expires > date ? std::chrono::duration_cast<seconds>(*expires - date) : seconds(0);
    }
    const auto modified = dateOf(entry.fields, "Last-Modified");
    if (!modified || *modified >= date || !heuristicallyCacheable(entry.status))
        return seconds(0);
    return std::min(heuristicLimit, std::chrono::duration_cast<seconds>(date - *modified) / 10);
}

seconds CacheStore::age(const Entry& entry)
{
    using std::chrono::duration_cast;
    const Clock::time_point date = dateOf(entry.fields, "Date").value_or(entry.received);
    const seconds apparent = std::max(seconds(0), duration_cast<seconds>(entry.received - date));
    const std::string ageField = entry.fields.get("Age");
    const bool number = !ageField.empty() && ageField.size() < 10
                        && ageField.find_first_not_of("0123456789") == std::string::npos;
    const seconds corrected = seconds(number ? std::stoll(ageField) : 0)
                              + duration_cast<seconds>(entry.received - entry.requested);
    const seconds resident = duration_cast<seconds>(Clock::now() - entry.received);
    return std::max(apparent, corrected) + std::max(seconds(0), resident);
}

std::optional<CacheStore::Entry> CacheStore::find(const std::string& url, const Headers& requestFields)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = byUrl.find(url);
    if (found == byUrl.end())
        return std::nullopt;
    for (const auto& kept : found->second) {
        const bool matches = std::all_of(kept->varied.begin(), kept->varied.end(), [&](const auto& field) {
            return requestFields.get(field.first) == field.second;
        });
        if (matches) {
            order.splice(order.begin(), order, kept);
            return *kept;
        }
    }
    return std::nullopt;
}

void CacheStore::put(Entry entry)
{
    const std::uint64_t size = sizeOf(entry);
    std::lock_guard<std::mutex> lock(mutex);
    auto& variants = byUrl[entry.url];
    for (auto kept = variants.begin(); kept != variants.end(); ++kept) {
        if ((*kept)->varied == entry.varied) {
            used -= sizeOf(**kept);
            order.erase(*kept);
            variants.erase(kept);
            break;
        }
    }
    if (size > maxBytes) {
        if (variants.empty())
            byUrl.erase(entry.url);
        return;
    }
    order.push_front(std::move(entry));
    variants.push_back(order.begin());
    used += size;
    dropPastBound();
}

void CacheStore::dropPastBound()
{
    while (used > maxBytes && !order.empty()) {
        const auto last = std::prev(order.end());
        auto& variants = byUrl[last->url];
        variants.erase(std::remove(variants.begin(), variants.end(), last), variants.end());
        if (variants.empty())
            byUrl.erase(last->url);
        used -= sizeOf(*last);
        order.erase(last);
    }
}

void CacheStore::remove(const std::string& url)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = byUrl.find(url);
    if (found == byUrl.end())
        return;
    for (const auto& kept : found->second) {
        used -= sizeOf(*kept);
        order.erase(kept);
    }
    byUrl.erase(found);
}

void CacheStore::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    order.clear();
    byUrl.clear();
    used = 0;
}

std::size_t CacheStore::entries() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return order.size();
}

std::uint64_t CacheStore::bytes() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return used;
}

std::uint64_t CacheStore::sizeOf(const Entry& entry)
{
    std::uint64_t size = entry.url.size() + entry.body.size();
    for (const auto& [name, value] : entry.fields)
        size += name.size() + value.size() + 4;
    for (const auto& [name, value] : entry.varied)
        size += name.size() + value.size();
    return size;
}

} // namespace tandrel::privacy

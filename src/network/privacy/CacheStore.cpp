/*
 * Keeps HTTP answers in memory, in a list ordered most recently used first and a map from URL to
 * iterators into that list (one per variant), with a running byte count held at or under maxBytes.
 * Entries enter and leave only through insert and erase, both run with mutex already held by the
 * caller. put inserts, saves the new front entry to a file when a directory is set, and then drops
 * from the back until the count fits. useDirectory reads those files back, and freshness and age
 * compute RFC 9111 lifetimes from date fields read with curl_getdate.
 */
#include "network/privacy/CacheStore.h"

#include "network/privacy/PrivateFile.h"

#include <curl/curl.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace tandrel::privacy {

namespace {

using std::chrono::seconds;

// A heuristic freshness lasts at most this long.
constexpr seconds heuristicLimit(24 * 3600);

// An HTTP date's time; none if there is none or it can't be read.
std::optional<CacheStore::Clock::time_point> dateOf(const Headers& fields, const char* name)
{
    const std::string text = fields.get(name);
    // An empty field never reaches curl_getdate; its negative result for an unreadable date
    // becomes none.
    const time_t at = text.empty() ? -1 : curl_getdate(text.c_str(), nullptr);
    if (at < 0)
        return std::nullopt;
    return CacheStore::Clock::from_time_t(at);
}

// Statuses whose answers may be kept without an explicit freshness (RFC 9110, 15.1).
bool heuristicallyCacheable(int status)
{
    static constexpr std::array<int, 11> statuses = {200, 203, 204, 300, 301, 308, 404, 405, 410, 414, 501};
    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

// An entry's file: its parts, each as its length and its bytes, after a
// first line that names the format.
constexpr const char* fileMark = "tandrel-cache 1";

void putPart(std::string& out, const std::string& part)
{
    // The length, not a delimiter, bounds the bytes, so a part may hold newlines: "a\nb" is
    // written as "3\na\nb\n".
    out += std::to_string(part.size()) + "\n" + part + "\n";
}

// A part of at most left bytes (what the file still holds): a length
// beyond it is a damaged file, never an allocation.
bool takePart(std::istream& in, std::string& part, std::uint64_t left)
{
    std::uint64_t size = 0;
    // Each length is checked against the file's whole size, which parsed passes in. A non-digit
    // fails the read, and so does anything but a newline after the digits.
    if (!(in >> size) || in.get() != '\n' || size > left)
        return false;
    part.resize(size);
    // A short read or a missing closing newline makes the part, and so the file, unreadable.
    return static_cast<bool>(in.read(part.data(), static_cast<std::streamsize>(size))) && in.get() == '\n';
}

std::string serialized(const CacheStore::Entry& e)
{
    std::string out = std::string(fileMark) + "\n";
    using std::chrono::duration_cast;
    // Times are kept as whole seconds since the epoch, and the two counts tell parsed how many
    // name and value pairs follow.
    for (const std::string& part : {e.url, std::to_string(e.status), e.version,
                                    std::to_string(duration_cast<seconds>(e.requested.time_since_epoch()).count()),
                                    std::to_string(duration_cast<seconds>(e.received.time_since_epoch()).count()),
                                    std::to_string(e.varied.size()), std::to_string(e.fields.size())})
        putPart(out, part);
    for (const auto& [name, value] : e.varied) {
        putPart(out, name);
        putPart(out, value);
    }
    for (const auto& [name, value] : e.fields) {
        putPart(out, name);
        putPart(out, value);
    }
    putPart(out, e.body);
    return out;
}

std::optional<CacheStore::Entry> parsed(std::istream& in, std::uint64_t size)
{
    std::string mark;
    if (!std::getline(in, mark) || mark != fileMark)
        return std::nullopt;
    CacheStore::Entry e;
    // These are the six parts after the URL, in the order serialized writes them: status, version,
    // requested, received, varied count, fields count.
    std::string parts[6];
    if (!takePart(in, e.url, size))
        return std::nullopt;
    for (std::string& part : parts) {
        if (!takePart(in, part, size))
            return std::nullopt;
    }
    // stoi, stoll and stoul throw invalid_argument or out_of_range, both logic_error, so a damaged
    // number yields none.
    try {
        e.status = std::stoi(parts[0]);
        e.version = parts[1];
        e.requested = CacheStore::Clock::time_point(seconds(std::stoll(parts[2])));
        e.received = CacheStore::Clock::time_point(seconds(std::stoll(parts[3])));
        const auto varied = std::stoul(parts[4]);
        const auto fields = std::stoul(parts[5]);
        std::string name;
        std::string value;
        // The pairs come varied first: with varied 1 and fields 2, three pairs are read and only
        // the first goes to e.varied.
        for (unsigned long i = 0; i < varied + fields; ++i) {
            if (!takePart(in, name, size) || !takePart(in, value, size))
                return std::nullopt;
            if (i < varied)
                e.varied.emplace_back(name, value);
            else
                e.fields.add(name, value);
        }
    } catch (const std::logic_error&) {
        return std::nullopt;
    }
    if (!takePart(in, e.body, size))
        return std::nullopt;
    return e;
}

} // namespace

CacheStore::CacheStore(std::uint64_t maxBytes, bool shared)
    : maxBytes(maxBytes)
    , sharedStore(shared)
{
}

bool CacheStore::useDirectory(const std::string& given, std::error_code& ec)
{
    namespace fs = std::filesystem;
    ec.clear();
    // "link/" is the directory the link leads to: looked at without the separator.
    std::string path = given;
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    fs::create_directories(path, ec);
    if (ec)
        return false;
#ifndef _WIN32
    // Answers read back from a place others may write to could be anyone's.
    struct stat info = {};
    // lstat does not follow a link, so a link fails S_ISDIR. The directory must be the effective
    // user's and writable by neither group nor others, and it is then narrowed to 0700. On failure
    // directory stays unset.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & 022) != 0 || ::chmod(path.c_str(), 0700) != 0) {
        ec = std::make_error_code(std::errc::permission_denied);
        return false;
    }
#endif
    // The lock covers setting directory and every insert and erase below, which need it held.
    std::lock_guard<std::mutex> lock(mutex);
    directory = path;
    // If the directory can't be listed, ec is set, nothing is loaded and the call returns false.
    for (const fs::directory_entry& item : fs::directory_iterator(directory, ec)) {
        std::error_code ignored;
        // Links are skipped through symlink_status, and so are ".part" files left by an
        // interrupted save.
        if (item.path().extension() != ".entry" || !fs::is_regular_file(item.symlink_status(ignored)))
            continue;
        std::optional<Entry> entry;
        {
            // Closed before it may be removed: Windows removes no open file.
            std::ifstream file(item.path(), std::ios::binary);
            const std::uintmax_t size = fs::file_size(item.path(), ignored);
            // A file over twice the bound is not parsed. With maxBytes 1000, a 2500-byte file
            // gives 1250 and is removed unread.
            if (size / 2 <= maxBytes)
                entry = parsed(file, size);
        }
        // Written by another version, cut short, or past the bound: of no use.
        if (!entry || fileOf(*entry) != item.path() || !insert(std::move(*entry)))
            fs::remove(item.path(), ignored);
    }
    // Entries loaded from files may together pass the bound.
    dropPastBound();
    return !ec;
}

// Named by a hash of its URL and variant (FNV-1a, the same on every
// platform and run).
std::filesystem::path CacheStore::fileOf(const Entry& entry) const
{
    std::uint64_t hash = 14695981039346656037ULL;
    // The trailing '\0' keeps ("ab", "c") and ("a", "bc") from hashing alike.
    const auto mix = [&hash](const std::string& text) {
        for (const unsigned char c : text + '\0')
            hash = (hash ^ c) * 1099511628211ULL;
    };
    mix(entry.url);
    for (const auto& [name, value] : entry.varied) {
        mix(name);
        mix(value);
    }
    char name[24];
    // Sixteen hex digits plus ".entry" and the terminator take 23 of the 24 bytes.
    std::snprintf(name, sizeof name, "%016llx.entry", static_cast<unsigned long long>(hash));
    return directory / name;
}

// Written whole under another name first, so that a reader never finds it
// half written.
void CacheStore::save(const Entry& entry) const
{
    // Without a directory the store is memory only.
    if (directory.empty())
        return;
    const std::filesystem::path file = fileOf(entry);
    std::filesystem::path part = file;
    part += ".part";
    std::error_code ec;
    // The rename happens only after a write that succeeded. On any error the ".part" file is
    // removed, and the entry stays kept in memory.
    if (writePrivately(part.string(), serialized(entry), ec))
        std::filesystem::rename(part, file, ec);
    if (ec)
        std::filesystem::remove(part, ec);
}

std::optional<std::vector<std::pair<std::string, std::string>>> CacheStore::varied(const Headers& fields,
                                                                                   const Headers& requestFields)
{
    std::vector<std::pair<std::string, std::string>> values;
    for (const std::string& name : CacheControl::names(fields, "Vary")) {
        // "Vary: *" makes the answer unstorable, since no later request can match it.
        if (name == "*")
            return std::nullopt;
        values.emplace_back(name, requestFields.get(name));
    }
    return values;
}

bool CacheStore::storable(int status, const Headers& fields, const Headers& requestFields, bool credentialed) const
{
    const CacheControl answer(fields);
    const CacheControl request(requestFields);
    // Informational answers, partial 206 content and 304s are never stored.
    if (status < 200 || status == 206 || status == 304 || answer.has("no-store") || request.has("no-store"))
        return false;
    // An answer that differs by credentials or cookies is not kept: libcurl
    // adds them, unseen here, and they are not to be written down.
    const auto variedBy = varied(fields, requestFields);
    if (!variedBy || std::any_of(variedBy->begin(), variedBy->end(), [](const auto& field) {
            return field.first == "authorization" || field.first == "cookie" || field.first == "proxy-authorization";
        }))
        return false;
    // Only a private store may keep a "private" answer.
    if (sharedStore && answer.has("private"))
        return false;
    if (sharedStore && (credentialed || requestFields.has("Authorization"))
        && !(answer.has("public") || answer.has("s-maxage") || answer.has("must-revalidate")))
        return false;
    // An explicit freshness or cacheability signal allows any status not refused above; otherwise
    // only the heuristic list allows it.
    const bool explicitly = answer.has("max-age") || (sharedStore && answer.has("s-maxage")) || fields.has("Expires")
                            || answer.has("public") || (!sharedStore && answer.has("private"));
    return explicitly || heuristicallyCacheable(status);
}

seconds CacheStore::freshness(const Entry& entry) const
{
    const CacheControl answer(entry.fields);
    if (sharedStore) {
        // s-maxage counts only in a shared store, and it wins over max-age there.
        if (const auto limit = answer.seconds("s-maxage"))
            return seconds(*limit);
    }
    if (const auto limit = answer.seconds("max-age"))
        return seconds(*limit);
    // Without a readable Date, the time the answer arrived stands in.
    const Clock::time_point date = dateOf(entry.fields, "Date").value_or(entry.received);
    if (entry.fields.has("Expires")) {
        const auto expires = dateOf(entry.fields, "Expires");
        // An Expires that can't be read, or that isn't after Date, means already stale.
        return expires && *expires > date ? std::chrono::duration_cast<seconds>(*expires - date) : seconds(0);
    }
    const auto modified = dateOf(entry.fields, "Last-Modified");
    if (!modified || *modified >= date || !heuristicallyCacheable(entry.status))
        return seconds(0);
    // Tenth of the time since Last-Modified, capped: modified 5 days before Date gives 432000 / 10
    // = 43200 s, while 20 days gives 172800, capped to 86400.
    return std::min(heuristicLimit, std::chrono::duration_cast<seconds>(date - *modified) / 10);
}

seconds CacheStore::age(const Entry& entry)
{
    using std::chrono::duration_cast;
    const Clock::time_point date = dateOf(entry.fields, "Date").value_or(entry.received);
    const seconds apparent = std::max(seconds(0), duration_cast<seconds>(entry.received - date));
    const std::string ageField = entry.fields.get("Age");
    // Only digits under ten characters are used, so stoll neither throws nor overflows.
    const bool number = !ageField.empty() && ageField.size() < 10
                        && ageField.find_first_not_of("0123456789") == std::string::npos;
    const seconds corrected = seconds(number ? std::stoll(ageField) : 0)
                              + duration_cast<seconds>(entry.received - entry.requested);
    const seconds resident = duration_cast<seconds>(Clock::now() - entry.received);
    // With Date equal to received, Age 30, the request sent 2 s before the answer, and 100 s kept
    // since: max(0, 32) + 100 = 132.
    return std::max(apparent, corrected) + std::max(seconds(0), resident);
}

std::optional<CacheStore::Entry> CacheStore::find(const std::string& url, const Headers& requestFields)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = byUrl.find(url);
    if (found == byUrl.end())
        return std::nullopt;
    for (const auto& kept : found->second) {
        // An entry with no varied fields matches every request. The first matching variant in the
        // vector wins.
        const bool matches = std::all_of(kept->varied.begin(), kept->varied.end(), [&](const auto& field) {
            return requestFields.get(field.first) == field.second;
        });
        if (matches) {
            // splice moves the node without invalidating the iterators byUrl holds, and marks it
            // most recently used.
            order.splice(order.begin(), order, kept);
            return *kept;
        }
    }
    return std::nullopt;
}

void CacheStore::put(Entry entry)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (insert(std::move(entry))) {
        // The new entry is at the front and fits the bound alone, so dropPastBound, which erases
        // from the back, never drops it.
        save(order.front());
        dropPastBound();
    }
}

bool CacheStore::insert(Entry entry)
{
    const auto found = byUrl.find(entry.url);
    if (found != byUrl.end()) {
        for (const auto& kept : found->second) {
            // The same URL and variant replaces the earlier entry, and erase deletes its file too.
            if (kept->varied == entry.varied) {
                erase(kept);
                break;
            }
        }
    }
    const std::uint64_t size = sizeOf(entry);
    // An entry past the whole bound is refused after the one it replaces has already been erased.
    if (size > maxBytes)
        return false;
    order.push_front(std::move(entry));
    byUrl[order.front().url].push_back(order.begin());
    used += size;
    return true;
}

void CacheStore::erase(std::list<Entry>::iterator kept)
{
    if (!directory.empty()) {
        std::error_code ignored;
        std::filesystem::remove(fileOf(*kept), ignored);
    }
    const auto found = byUrl.find(kept->url);
    auto& variants = found->second;
    // A URL's map entry goes with its last variant, so byUrl holds no empty vectors, and remove's
    // loop ends on that.
    variants.erase(std::remove(variants.begin(), variants.end(), kept), variants.end());
    if (variants.empty())
        byUrl.erase(found);
    // Kept entries are never changed in place, so this matches what insert added.
    used -= sizeOf(*kept);
    order.erase(kept);
}

void CacheStore::dropPastBound()
{
    // The back of order is the least recently used.
    while (used > maxBytes && !order.empty())
        erase(std::prev(order.end()));
}

void CacheStore::remove(const std::string& url)
{
    std::lock_guard<std::mutex> lock(mutex);
    while (true) {
        const auto found = byUrl.find(url);
        if (found == byUrl.end())
            return;
        // Each pass erases one variant, until the URL leaves the map.
        erase(found->second.front());
    }
}

void CacheStore::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    // With a directory set, each entry's file is deleted too.
    while (!order.empty())
        erase(order.begin());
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

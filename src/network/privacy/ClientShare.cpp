/*
 * Holds one libcurl share handle so that a client's transfers see one cookie jar and one set of
 * HSTS policies. The share calls lock and unlock with this object, taking one mutex per kind of
 * shared data. Policies loaded from a file wait in pending until attach installs readPolicy, which
 * hands them to libcurl one per call and then clears hasPending. Cookies and HSTS policies are
 * loaded and dumped through short-lived easy handles pointed at the share.
 */
#include "network/privacy/ClientShare.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace tandrel::privacy {

namespace {

using EasyHandle = std::unique_ptr<CURL, void (*)(CURL*)>;

// libcurl's mark of a policy that does not expire, in its file and its
// write callback; its read callback takes an empty date for it.
constexpr const char* unlimited = "unlimited";

} // namespace

ClientShare::ClientShare(bool cookies, bool hsts)
    : cookies(cookies)
    , hsts(hsts)
    , share(curl_share_init())
{
    // With no share, no option is set and valid() reports false.
    if (share == nullptr)
        return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ClientShare::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ClientShare::unlock);
    // The share hands this pointer back to lock and unlock, so the object must stay where it is
    // for the share's life, which is why copying is deleted.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    if (cookies)
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    if (hsts)
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_HSTS);
}

ClientShare::~ClientShare()
{
    curl_share_cleanup(share);
}

void ClientShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
{
    // One mutex per curl_lock_data kind, taken the same way for shared and exclusive access.
    static_cast<ClientShare*>(self)->locks[data].lock();
}

void ClientShare::unlock(CURL*, curl_lock_data data, void* self)
{
    static_cast<ClientShare*>(self)->locks[data].unlock();
}

void ClientShare::attach(CURL* handle)
{
    curl_easy_setopt(handle, CURLOPT_SHARE, share);
    // "": the cookie engine on, with no file to read.
    if (cookies)
        curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
    // Read without pendingMutex: the read callback is only installed while policies wait, so a
    // handle attached after readPolicy drained them gets none.
    if (hasPending) {
        curl_easy_setopt(handle, CURLOPT_HSTSREADFUNCTION, &ClientShare::readPolicy);
        curl_easy_setopt(handle, CURLOPT_HSTSREADDATA, this);
    }
}

// Called by libcurl as the transfer starts, until it says done.
CURLSTScode ClientShare::readPolicy(CURL*, curl_hstsentry* entry, void* self)
{
    auto& s = *static_cast<ClientShare*>(self);
    std::lock_guard<std::mutex> lock(s.pendingMutex);
    // Taken from the back, so policies enter the share in reverse file order; the loop's step
    // drops a policy that does not fit.
    for (; !s.pending.empty(); s.pending.pop_back()) {
        const Policy& p = s.pending.back();
        // namelen is the size of the name buffer, so >= leaves room for the NUL: a host of exactly
        // namelen bytes is skipped, as is an expiry too long for expire.
        if (p.host.size() >= entry->namelen || p.expires.size() >= sizeof entry->expire)
            continue;
        std::memcpy(entry->name, p.host.c_str(), p.host.size() + 1);
        std::memcpy(entry->expire, p.expires.c_str(), p.expires.size() + 1);
        entry->includeSubDomains = p.subdomains ? 1 : 0;
        s.pending.pop_back();
        return CURLSTS_OK;
    }
    // Nothing is left, so later attaches install no read callback.
    s.hasPending = false;
    return CURLSTS_DONE;
}

bool ClientShare::loadHsts(const std::string& path, std::error_code& ec)
{
    std::ifstream file(path);
    if (!file) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    std::vector<Policy> read;
    for (std::string line; std::getline(file, line);) {
        std::istringstream fields(line);
        Policy p;
        std::string date;
        std::string time;
        // Blank lines, lines with a single field and lines starting with # are skipped.
        if (!(fields >> p.host >> date) || p.host[0] == '#')
            continue;
        // For example, .a.test "unlimited" gives a single quoted field, so expires is unlimited; a
        // date and a time in quotes come as two fields and are joined with one space.
        if (date.size() > 2 && date.front() == '"' && date.back() == '"')
            p.expires = date.substr(1, date.size() - 2);
        else if (fields >> time && date.front() == '"' && time.back() == '"')
            p.expires = date.substr(1) + " " + time.substr(0, time.size() - 1);
        else
            continue;
        if (p.expires == unlimited)
            p.expires.clear();
        // A leading dot marks subdomains: .a.test becomes host a.test with subdomains true; a line
        // holding only a dot leaves an empty host, which is dropped below.
        p.subdomains = p.host[0] == '.';
        if (p.subdomains)
            p.host.erase(0, 1);
        if (!p.host.empty())
            read.push_back(std::move(p));
    }
    // Appended rather than replaced, so a second load adds to the policies not yet handed to
    // libcurl.
    std::lock_guard<std::mutex> lock(pendingMutex);
    pending.insert(pending.end(), read.begin(), read.end());
    hasPending = !pending.empty();
    return true;
}

CURLSTScode ClientShare::writePolicy(CURL*, curl_hstsentry* entry, curl_index*, void* text)
{
    *static_cast<std::string*>(text) += std::string(entry->includeSubDomains ? "." : "") + entry->name + " \""
                                        + entry->expire + "\"\n";
    return CURLSTS_OK;
}

// libcurl hands the policies to a write callback as the handle goes.
bool ClientShare::hstsText(std::string& text) const
{
    text = "# HSTS policies: [.]host \"expiry\", the dot for its subdomains too\n";
    if (!hsts)
        return true;
    EasyHandle handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle || curl_easy_setopt(handle.get(), CURLOPT_SHARE, share) != CURLE_OK
        || curl_easy_setopt(handle.get(), CURLOPT_HSTS_CTRL, CURLHSTS_ENABLE) != CURLE_OK)
        return false;
    curl_easy_setopt(handle.get(), CURLOPT_HSTSWRITEFUNCTION, &ClientShare::writePolicy);
    curl_easy_setopt(handle.get(), CURLOPT_HSTSWRITEDATA, &text);
    handle.reset();
    return true;
}

void ClientShare::loadCookies(const std::string& path)
{
    const EasyHandle handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle)
        return;
    curl_easy_setopt(handle.get(), CURLOPT_SHARE, share);
    curl_easy_setopt(handle.get(), CURLOPT_COOKIEFILE, path.c_str());
    // RELOAD reads the files set as COOKIEFILE into the jar this handle shares; the handle itself
    // is freed on return.
    curl_easy_setopt(handle.get(), CURLOPT_COOKIELIST, "RELOAD");
}

bool ClientShare::cookieText(std::string& text) const
{
    text = "# Netscape HTTP Cookie File\n";
    if (!cookies)
        return true;
    const EasyHandle handle(curl_easy_init(), curl_easy_cleanup);
    curl_slist* list = nullptr;
    if (!handle || curl_easy_setopt(handle.get(), CURLOPT_SHARE, share) != CURLE_OK
        || curl_easy_getinfo(handle.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK)
        return false;
    // Each element is one cookie line in Netscape format; an empty jar leaves only the header
    // line.
    for (const curl_slist* line = list; line != nullptr; line = line->next)
        text += std::string(line->data) + "\n";
    curl_slist_free_all(list);
    return true;
}

} // namespace tandrel::privacy

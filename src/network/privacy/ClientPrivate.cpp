#include "network/privacy/ClientPrivate.h"

#include "network/NetworkManager.h"
#include "network/privacy/NetworkManagerPrivate.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <utility>

namespace tandrel::privacy {

namespace {

// libcurl's share handle and the locks it takes: transfers on the worker
// and saveCookies on a caller's thread use the jar.
struct Jar
{
    Jar()
        : share(curl_share_init())
    {
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Jar::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Jar::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    ~Jar() { curl_share_cleanup(share); }
    Jar(const Jar&) = delete;
    Jar& operator=(const Jar&) = delete;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
    {
        static_cast<Jar*>(self)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Jar*>(self)->locks[data].unlock(); }

    std::mutex locks[CURL_LOCK_DATA_LAST];
    CURLSH* share;
};

using EasyHandle = std::unique_ptr<CURL, void (*)(CURL*)>;

// A file for the caller's eyes only: cookies are credentials.
std::FILE* openPrivately(const std::string& path)
{
#ifdef _WIN32
    // A new file takes the directory's access list: the user's own, in the profile.
    return std::fopen(path.c_str(), "wb");
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (fd >= 0 && file == nullptr)
        ::close(fd);
    return file;
#endif
}

} // namespace

ClientPrivate::ClientPrivate(ClientOptions options)
    : shared(std::make_shared<const ClientOptions>(std::move(options)))
    , engine(NetworkManager::create())
{
    if (shared->cookies) {
        auto made = std::make_shared<Jar>();
        if (made->share != nullptr)
            jar = std::shared_ptr<CURLSH>(made, made->share);
    }
    if (jar && !shared->cookieFile.empty())
        loadCookies(shared->cookieFile);
    engine->d->setAdmission(shared->maxConnections, shared->maxConnectionsPerHost);
    engine->d->start();
}

ClientPrivate::~ClientPrivate()
{
    engine->stop();
}

const std::optional<HeaderLines>&
ClientPrivate::plainLines(const std::function<std::optional<HeaderLines>()>& make) const
{
    std::call_once(plainMade, [&] { plain = make(); });
    return plain;
}

bool ClientPrivate::onWorker() const
{
    return engine->d->onWorker();
}

std::uint64_t ClientPrivate::schedule(std::chrono::steady_clock::time_point when, std::function<void()> task) const
{
    return engine->d->schedule(when, std::move(task));
}

void ClientPrivate::cancelScheduled(std::uint64_t id) const
{
    engine->d->cancelScheduled(id);
}

void ClientPrivate::stop() const
{
    engine->stop();
}

void ClientPrivate::loadCookies(const std::string& path) const
{
    const EasyHandle handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle)
        return;
    curl_easy_setopt(handle.get(), CURLOPT_SHARE, jar.get());
    curl_easy_setopt(handle.get(), CURLOPT_COOKIEFILE, path.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_COOKIELIST, "RELOAD");
}

bool ClientPrivate::saveCookies(const std::string& path, std::error_code& ec) const
{
    ec.clear();
    std::string text = "# Netscape HTTP Cookie File\n";
    if (jar) {
        const EasyHandle handle(curl_easy_init(), curl_easy_cleanup);
        curl_slist* cookies = nullptr;
        if (!handle || curl_easy_setopt(handle.get(), CURLOPT_SHARE, jar.get()) != CURLE_OK
            || curl_easy_getinfo(handle.get(), CURLINFO_COOKIELIST, &cookies) != CURLE_OK) {
            ec = std::make_error_code(std::errc::not_enough_memory);
            return false;
        }
        for (const curl_slist* line = cookies; line != nullptr; line = line->next)
            text += std::string(line->data) + "\n";
        curl_slist_free_all(cookies);
    }
    std::FILE* file = openPrivately(path);
    const bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const auto failed = [] { return std::error_code(errno != 0 ? errno : EIO, std::generic_category()); };
    if (!written)
        ec = failed();
    if (file != nullptr && std::fclose(file) != 0 && written)
        ec = failed();
    return !ec;
}

} // namespace tandrel::privacy

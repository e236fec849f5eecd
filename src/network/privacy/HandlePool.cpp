#include "network/privacy/HandlePool.h"

namespace tandrel::privacy {

HandlePool::~HandlePool()
{
    clear();
}

void HandlePool::clear()
{
    std::vector<CURL*> freed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        freed.swap(kept);
    }
    for (CURL* handle : freed)
        curl_easy_cleanup(handle);
}

CURL* HandlePool::take()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!kept.empty()) {
            CURL* handle = kept.back();
            kept.pop_back();
            return handle;
        }
    }
    return curl_easy_init();
}

void HandlePool::give(CURL* handle, Cookies cookies)
{
    bool room = false;
    if (cookies != Cookies::written) {
        std::lock_guard<std::mutex> lock(mutex);
        room = kept.size() < most;
    }
    if (!room) {
        curl_easy_cleanup(handle);
        return;
    }
    // A reset keeps the handle's cookie engine and loses, without freeing
    // it, its list of cookie files to read. No cookie file: the list is
    // freed, the engine turned off and its own cookies dropped (a shared
    // jar's, a client's, are left alone while the jar is attached); then
    // the jar goes.
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, nullptr);
    curl_easy_setopt(handle, CURLOPT_SHARE, nullptr);
    curl_easy_reset(handle);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (kept.size() < most) {
            kept.push_back(handle);
            return;
        }
    }
    curl_easy_cleanup(handle);
}

} // namespace tandrel::privacy

#include "network/privacy/HandlePool.h"

namespace tandrel::privacy {

HandlePool::~HandlePool()
{
    for (auto& handles : kept) {
        for (CURL* handle : handles)
            curl_easy_cleanup(handle);
    }
}

CURL* HandlePool::take(Cookies cookies)
{
    if (cookies != Cookies::written) {
        std::lock_guard<std::mutex> lock(mutex);
        auto& handles = kept[cookies == Cookies::read ? 1 : 0];
        if (!handles.empty()) {
            CURL* handle = handles.back();
            handles.pop_back();
            return handle;
        }
    }
    return curl_easy_init();
}

void HandlePool::give(CURL* handle, Cookies cookies)
{
    if (cookies == Cookies::written) {
        curl_easy_cleanup(handle);
        return;
    }
    // A shared cookie jar (a client's) stays with a handle past a reset:
    // let go of first, which turns its cookie engine off. The cookies read
    // from the file stay too: emptied.
    curl_easy_setopt(handle, CURLOPT_SHARE, nullptr);
    if (cookies == Cookies::read)
        curl_easy_setopt(handle, CURLOPT_COOKIELIST, "ALL");
    curl_easy_reset(handle);
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto& handles = kept[cookies == Cookies::read ? 1 : 0];
        if (handles.size() < most) {
            handles.push_back(handle);
            return;
        }
    }
    curl_easy_cleanup(handle);
}

} // namespace tandrel::privacy

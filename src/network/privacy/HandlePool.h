#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <mutex>
#include <vector>

namespace tandrel::privacy {

// Easy handles that an engine's transfers are done with, reset, for the
// next ones: a transfer then costs no handle made and freed (libcurl's
// handle and its buffers). A reset keeps the TLS session cache, which lets
// later transfers resume sessions; the cookie engine and the cookies a
// handle read are let go of first, and a handle that wrote the cookie file
// is freed, which writes it. Any thread may take and give.
class HandlePool
{
public:
    // How a transfer used the cookie file.
    enum class Cookies { none, read, written };

    HandlePool() = default;
    ~HandlePool();
    HandlePool(const HandlePool&) = delete;
    HandlePool& operator=(const HandlePool&) = delete;

    // Frees the kept handles.
    void clear();
    // A kept handle, or a new one; null when libcurl has none to give.
    CURL* take();
    // handle, whose transfer used the cookie file as said: kept, reset,
    // or freed when it wrote the cookie file or the pool is full.
    void give(CURL* handle, Cookies cookies);

private:
    // Enough for the transfers that end between two passes of the worker;
    // each keeps its buffers.
    static constexpr std::size_t most = 16;

    std::mutex mutex;
    std::vector<CURL*> kept;
};

} // namespace tandrel::privacy

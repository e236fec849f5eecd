// coroutine-cancel (C++20): a chain of requests written top to bottom with
// co_await: fetches FIRST, then SECOND, which it gives up on after MS
// milliseconds with a cancel token.
//
//     coroutine-cancel http://127.0.0.1:8080/get http://127.0.0.1:8080/delay/10 500
#include "network/Awaitable.h"
#include "network/Client.h"

#include <chrono>
#include <future>
#include <iostream>
#include <string>
#include <system_error>

namespace {

tandrel::Detached chain(tandrel::Client client, std::string first, std::string second, tandrel::CancelToken cancel,
                        std::promise<int>& done)
{
    const tandrel::Response fetched = co_await client.call(tandrel::Request::get(first));
    std::cout << "first: status " << fetched.status() << std::endl;
    const tandrel::Response slow = co_await client.call(tandrel::Request::get(second).cancelToken(cancel));
    if (slow.error() == std::errc::operation_canceled)
        std::cout << "second: cancelled" << std::endl;
    else
        std::cout << "second: status " << slow.status() << std::endl;
    done.set_value(fetched.ok() ? 0 : 1);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::cerr << "usage: coroutine-cancel FIRST SECOND MS" << std::endl;
        return 2;
    }
    tandrel::CancelToken cancel;
    std::promise<int> done;
    chain(tandrel::Client(), argv[1], argv[2], cancel, done);
    auto ended = done.get_future();
    if (ended.wait_for(std::chrono::milliseconds(std::stoi(argv[3]))) == std::future_status::timeout)
        cancel.cancel();
    return ended.get();
}

#pragma once

/// @file
/// tandrel::CancelToken: cancels the Client requests that carry it.

#include <cstdint>
#include <functional>
#include <memory>

namespace tandrel {

namespace privacy {
class ClientCall;
} // namespace privacy

/// A switch shared by its copies: cancel() cancels every request that
/// carries it (Request::cancelToken), unfinished or yet to be sent, in any
/// of the forms of Client::send. Each ends with ClientError::cancelled, its
/// callback or future completed as always. Thread-safe.
class CancelToken
{
public:
    /// A new token, not cancelled.
    CancelToken();

    /// Cancels the requests that carry this token (or a copy), now and later.
    void cancel() const;
    /// Whether cancel() was called.
    bool cancelled() const;

private:
    friend class privacy::ClientCall;

    // Runs cancelling on cancel(), or at once when cancelled already (then
    // returns 0); otherwise returns its registration, for forget().
    std::uint64_t onCancel(std::function<void()> cancelling) const;
    // Drops a registration whose request is over.
    void forget(std::uint64_t registration) const;

    struct State;
    std::shared_ptr<State> state;
};

} // namespace tandrel

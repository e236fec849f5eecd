#pragma once

/// @file
/// tandrel::ClientError and tandrel::ClientCondition: the outcomes of
/// tandrel::Client's own, and kinds of failure std::errc has no name for.

#include <string>
#include <system_error>

namespace tandrel {

/// Outcomes of tandrel::Client's own, beside libcurl's codes: error codes in
/// client_category(). Each compares equal to its std::errc counterpart and
/// to the ClientCondition of its kind.
enum class ClientError {
    /// The request's CancelToken was cancelled (std::errc::operation_canceled).
    cancelled = 1,
    /// The client was stopped with the transfer unfinished (std::errc::operation_canceled).
    stopped,
    /// A callback of the request's stopped the transfer (std::errc::operation_canceled).
    callbackStopped,
    /// The transfer waited for a connection slot past its limit (std::errc::timed_out).
    queueTimedOut,
};

/// Kinds of failure that std::errc has no name for, to compare an error
/// code of any of the client's categories with:
/// `response.error() == tandrel::ClientCondition::tooManyRedirects`.
enum class ClientCondition {
    /// The server's certificate or key was not the one trusted (libcurl's 60, 83, 90, 91).
    tlsVerificationFailed = 1,
    /// More redirects than allowed (libcurl's 47).
    tooManyRedirects,
    /// The body was larger than allowed (libcurl's 63).
    bodyTooLarge,
    /// Cancelled: by a CancelToken, by a callback, or aborted (libcurl's 42).
    cancelled,
    /// The client stopped.
    stopped,
};

/// The category of ClientError.
class _client_category : public std::error_category
{
public:
    /// "client_category".
    const char* name() const noexcept override;
    /// What the ClientError value means; "Unknown client error" for another value.
    std::string message(int value) const override;
    /// Whether value is an instance of condition (its std::errc counterpart).
    bool equivalent(int value, const std::error_condition& condition) const noexcept override;
};

/// The category of ClientCondition.
class _client_condition_category : public std::error_category
{
public:
    /// "client_condition".
    const char* name() const noexcept override;
    /// What the ClientCondition value means; "Unknown client condition" for another value.
    std::string message(int value) const override;
    /// Whether code is an instance of the condition value.
    bool equivalent(const std::error_code& code, int value) const noexcept override;
};

/// The process's single _client_category object.
const std::error_category& client_category();
/// The process's single _client_condition_category object.
const std::error_category& client_condition_category();

/// error (so that ClientError converts to std::error_code).
std::error_code make_error_code(ClientError error);
/// condition (so that ClientCondition converts to std::error_condition).
std::error_condition make_error_condition(ClientCondition condition);

} // namespace tandrel

namespace std {
/// ClientError is an error code enumeration.
template <>
struct is_error_code_enum<tandrel::ClientError> : true_type
{
};
/// ClientCondition is an error condition enumeration.
template <>
struct is_error_condition_enum<tandrel::ClientCondition> : true_type
{
};
} // namespace std

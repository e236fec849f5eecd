/*
 * Defines the two error categories behind ClientError and ClientCondition. Messages come from
 * fixed tables indexed by enum value, and any value outside a table is reported as unknown. The
 * code category's equivalent maps ClientError values to generic std::errc conditions. The
 * condition category's equivalent decides which codes, libcurl's or the client's own, count as
 * each ClientCondition. Each category is a function-local static, so there is one object to
 * compare by address.
 */
#include "network/ClientError.h"

#include "network/CurlCategory.h"

#include <curl/curl.h>

#include <iterator>

namespace tandrel {

namespace {

// Indexed by value; 0 is no error.
const char* const errorMessages[] = {
    "Success", "Cancelled", "Client stopped", "Stopped by a callback", "Timed out waiting for a connection slot",
};

const char* const conditionMessages[] = {
    "Success", "TLS verification failed", "Too many redirects", "Body too large", "Cancelled", "Client stopped",
};

} // namespace

const char* _client_category::name() const noexcept
{
    return "client_category";
}

std::string _client_category::message(int value) const
{
    // Cast to unsigned, a negative value becomes huge and falls past the table too, so -1 gives
    // the unknown text.
    const auto index = static_cast<unsigned>(value);
    return index < std::size(errorMessages) ? errorMessages[index] : "Unknown client error";
}

bool _client_category::equivalent(int value, const std::error_condition& condition) const noexcept
{
    // Other categories, ClientCondition's among them, use the base rule; comparing a code with a
    // condition also asks the condition's own category.
    if (condition.category() != std::generic_category())
        return std::error_category::equivalent(value, condition);
    switch (static_cast<ClientError>(value)) {
    case ClientError::cancelled:
    case ClientError::stopped:
    case ClientError::callbackStopped:
        // Three outcomes share one generic condition, so ClientError::stopped ==
        // std::errc::operation_canceled holds; a value outside the enum reaches the final false.
        return condition == std::errc::operation_canceled;
    case ClientError::queueTimedOut:
        return condition == std::errc::timed_out;
    }
    return false;
}

const char* _client_condition_category::name() const noexcept
{
    return "client_condition";
}

std::string _client_condition_category::message(int value) const
{
    const auto index = static_cast<unsigned>(value);
    return index < std::size(conditionMessages) ? conditionMessages[index] : "Unknown client condition";
}

bool _client_condition_category::equivalent(const std::error_code& code, int value) const noexcept
{
    // Testing the category keeps a code of another category with the same number, such as a
    // ClientError, from matching a libcurl code.
    const bool curl = code.category() == curl_category();
    const int v = code.value();
    switch (static_cast<ClientCondition>(value)) {
    case ClientCondition::tlsVerificationFailed:
        return curl
               && (v == CURLE_PEER_FAILED_VERIFICATION || v == CURLE_SSL_ISSUER_ERROR
                   || v == CURLE_SSL_PINNEDPUBKEYNOTMATCH || v == CURLE_SSL_INVALIDCERTSTATUS);
    case ClientCondition::tooManyRedirects:
        return curl && v == CURLE_TOO_MANY_REDIRECTS;
    case ClientCondition::bodyTooLarge:
        return curl && v == CURLE_FILESIZE_EXCEEDED;
    case ClientCondition::cancelled:
        // Cancelled spans categories: libcurl's abort by callback plus the client's cancelled and
        // callbackStopped, but not stopped, which has its own condition.
        return (curl && v == CURLE_ABORTED_BY_CALLBACK) || code == ClientError::cancelled
               || code == ClientError::callbackStopped;
    case ClientCondition::stopped:
        return code == ClientError::stopped;
    }
    return false;
}

const std::error_category& client_category()
{
    static const _client_category category;
    return category;
}

const std::error_category& client_condition_category()
{
    static const _client_condition_category category;
    return category;
}

std::error_code make_error_code(ClientError error)
{
    return {static_cast<int>(error), client_category()};
}

std::error_condition make_error_condition(ClientCondition condition)
{
    return {static_cast<int>(condition), client_condition_category()};
}

} // namespace tandrel

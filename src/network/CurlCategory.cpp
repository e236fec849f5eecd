/*
 * Defines the error category for libcurl result codes. It supplies the name, libcurl's own text
 * through curl_easy_strerror, and a mapping from selected codes to generic std::errc conditions so
 * callers can test errors portably. The single instance lives in a function-local static.
 */
#include "network/CurlCategory.h"

#include <curl/curl.h>

namespace tandrel {

const char* _curl_category::name() const noexcept
{
    return "curl_category";
}

std::string _curl_category::message(int value) const
{
    return curl_easy_strerror(static_cast<CURLcode>(value));
}

bool _curl_category::equivalent(int value, const std::error_condition& condition) const noexcept
{
    // Only generic conditions are mapped here; any other category uses the base comparison.
    if (condition.category() != std::generic_category())
        return std::error_category::equivalent(value, condition);
    using std::errc;
    const auto is = [&condition](errc e) { return condition == e; };
    // Codes not listed, success included, match no generic condition.
    switch (value) {
    case CURLE_OPERATION_TIMEDOUT:
        return is(errc::timed_out);
    // libcurl tells a refused connection from an unreachable host only in
    // the system's error: the code is each of them.
    case CURLE_COULDNT_CONNECT:
        return is(errc::connection_refused) || is(errc::host_unreachable) || is(errc::network_unreachable);
    // A failure in either direction on an open connection reads as a reset, so ec ==
    // std::errc::connection_reset holds for both.
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return is(errc::connection_reset);
    case CURLE_ABORTED_BY_CALLBACK:
        return is(errc::operation_canceled);
    case CURLE_OUT_OF_MEMORY:
        return is(errc::not_enough_memory);
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR:
        return is(errc::io_error);
    case CURLE_FILESIZE_EXCEEDED:
        return is(errc::file_too_large);
    case CURLE_UNSUPPORTED_PROTOCOL:
        return is(errc::protocol_not_supported);
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
        return is(errc::invalid_argument);
    case CURLE_NOT_BUILT_IN:
        return is(errc::not_supported);
    case CURLE_AGAIN:
        return is(errc::resource_unavailable_try_again);
    default:
        return false;
    }
}

const std::error_category& curl_category()
{
    static const _curl_category category;
    return category;
}

} // namespace tandrel

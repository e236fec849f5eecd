/*
 * Defines the error category for libcurl's URL API codes (CURLUcode). Messages are the enum names
 * taken from a fixed table, since libcurl offers no text for them. equivalent folds the many
 * malformed-part codes into invalid_argument and maps a few others to their std::errc
 * counterparts. The one instance is a function-local static.
 */
#include "network/CurluCategory.h"

#include <curl/curl.h>

#include <iterator>

namespace tandrel {

namespace {

// Indexed by CURLUcode value; libcurl's own names, since it has no strerror for them.
const char* const messages[] = {
    "CURLUE_OK",
    "CURLUE_BAD_HANDLE",
    "CURLUE_BAD_PARTPOINTER",
    "CURLUE_MALFORMED_INPUT",
    "CURLUE_BAD_PORT_NUMBER",
    "CURLUE_UNSUPPORTED_SCHEME",
    "CURLUE_URLDECODE",
    "CURLUE_OUT_OF_MEMORY",
    "CURLUE_USER_NOT_ALLOWED",
    "CURLUE_UNKNOWN_PART",
    "CURLUE_NO_SCHEME",
    "CURLUE_NO_USER",
    "CURLUE_NO_PASSWORD",
    "CURLUE_NO_OPTIONS",
    "CURLUE_NO_HOST",
    "CURLUE_NO_PORT",
    "CURLUE_NO_QUERY",
    "CURLUE_NO_FRAGMENT",
};

} // namespace

const char* _curlu_category::name() const noexcept
{
    return "curlu_category";
}

std::string _curlu_category::message(int value) const
{
    // Compared unsigned so that negative values fall outside the table too.
    const auto index = static_cast<unsigned>(value);
    // Value 3 gives "CURLUE_MALFORMED_INPUT"; 99 or -1 gives the unknown text.
    if (index < std::size(messages))
        return messages[index];
    return "Unknown CURLUE Error";
}

bool _curlu_category::equivalent(int value, const std::error_condition& condition) const noexcept
{
    // Non-generic conditions use the base rule, which compares with this category's own default
    // condition.
    if (condition.category() != std::generic_category())
        return std::error_category::equivalent(value, condition);
    using std::errc;
    switch (value) {
    // Every way a URL or one of its parts can be badly formed maps to one condition, so ec ==
    // std::errc::invalid_argument holds for each.
    case CURLUE_MALFORMED_INPUT:
    case CURLUE_BAD_PORT_NUMBER:
    case CURLUE_URLDECODE:
    case CURLUE_BAD_PARTPOINTER:
    case CURLUE_UNKNOWN_PART:
    case CURLUE_BAD_FILE_URL:
    case CURLUE_BAD_FRAGMENT:
    case CURLUE_BAD_HOSTNAME:
    case CURLUE_BAD_IPV6:
    case CURLUE_BAD_LOGIN:
    case CURLUE_BAD_PASSWORD:
    case CURLUE_BAD_PATH:
    case CURLUE_BAD_QUERY:
    case CURLUE_BAD_SCHEME:
    case CURLUE_BAD_SLASHES:
    case CURLUE_BAD_USER:
        return condition == errc::invalid_argument;
    case CURLUE_UNSUPPORTED_SCHEME:
        return condition == errc::protocol_not_supported;
    case CURLUE_OUT_OF_MEMORY:
        return condition == errc::not_enough_memory;
    default:
        return false;
    }
}

const std::error_category& curlu_category()
{
    static const _curlu_category category;
    return category;
}

} // namespace tandrel

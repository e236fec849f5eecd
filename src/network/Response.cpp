/*
 * Builds a Response either as a failure with no answer, or as a status whose body and headers are
 * moved in.
 */
#include "network/Response.h"

#include <utility>

namespace tandrel {

Response::Response(std::error_code error)
    : failure(error)
{
}

Response::Response(int status, std::string body, Headers headers)
    : code(status)
    , fields(std::move(headers))
    , content(std::move(body))
{
}

} // namespace tandrel

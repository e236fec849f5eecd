#include "network/Response.h"

namespace tandrel {

Response::Response(std::error_code error)
    : failure(error)
{
}

} // namespace tandrel

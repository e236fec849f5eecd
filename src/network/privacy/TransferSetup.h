#pragma once

#include "network/privacy/TransferDescription.h"

#include <memory>

namespace tandrel {

class NetworkManager;
class NetworkReply;

namespace privacy {

// Makes the transfers that the client's surfaces describe.
class TransferSetup
{
public:
    // Makes the transfer described: an easy handle set up from the
    // description in a new reply, which takes the description's callbacks,
    // body and file, handed to manager's engine. Returns the reply at once;
    // its completion callback runs on the worker. Throws a std::error_code
    // in curl_category(): CURLE_BAD_FUNCTION_ARGUMENT for a negative limit
    // or an enumeration value out of range (before anything is made or a
    // file opened), -1 without an easy handle, a body option's CURLcode
    // when libcurl refuses it.
    static std::shared_ptr<NetworkReply> start(const std::shared_ptr<NetworkManager>& manager,
                                               TransferDescription description);
    // The cookie file to read now: its name if it is a regular file, ""
    // (nothing to read) if there is none yet, null if it may not be used.
    // Looked at by the worker as it attaches transfers that ask for it.
    static const char* cookieFile();
};

} // namespace privacy
} // namespace tandrel

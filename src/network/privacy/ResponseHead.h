#pragma once

#include "network/Headers.h"

#include <cstddef>
#include <string>

namespace tandrel::privacy {

// The head of a transfer's latest response, read from the header lines
// libcurl hands over one at a time: each status line starts a new head,
// the blank line ends it, and lines after that (a chunked body's trailer)
// are no part of it. Each line costs the same, however many came before.
class ResponseHead
{
public:
    // Takes one line, its line end included. Returns whether it ended a head.
    bool take(const char* data, std::size_t size);
    // The fields of the latest head, in the order received, values without
    // the blanks around them and folded lines joined.
    const Headers& fields() const { return received; }
    // The latest head's status line, without its line end.
    const std::string& statusLine() const { return status; }
    // Forgets the latest head's fields (a proxy's answer to CONNECT).
    void clear() { received = {}; }

private:
    Headers received;
    // The field last read, which a folded line may continue.
    Headers::Field pending;
    std::string status;
    bool open = false;
};

} // namespace tandrel::privacy

#pragma once

#include "network/Headers.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tandrel::privacy {

// The head of a transfer's latest response, read from the header lines
// libcurl hands over one at a time: each status line starts a new head,
// the blank line ends it, and lines after that (a chunked body's trailer)
// are no part of it. Each line costs the same, however many came before;
// the lines are kept as they came and made into fields only when asked
// for, which most transfers never do. Like the reply it belongs to, it is
// read only once the worker is done writing it.
class ResponseHead
{
public:
    ResponseHead() = default;
    ResponseHead(const ResponseHead&) = delete;
    ResponseHead& operator=(const ResponseHead&) = delete;

    // Takes one line, its line end included. Returns whether it ended a head.
    bool take(const char* data, std::size_t size);
    // The fields of the latest head, in the order received, values without
    // the blanks around them and folded lines joined.
    Headers fields() const;
    // The value of the latest head's first field named name (in any case),
    // as fields() has it; empty without one.
    std::string field(std::string_view name) const;
    // The latest head's status line, without its line end.
    const std::string& statusLine() const { return status; }
    // Forgets the latest head's fields (a proxy's answer to CONNECT).
    void clear() { lines.clear(); }

private:
    // The latest head's field lines, each ending in '\n'.
    std::string lines;
    std::string status;
    bool open = false;
};

} // namespace tandrel::privacy

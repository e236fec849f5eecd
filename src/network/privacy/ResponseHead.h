#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tandrel::privacy {

// The head of a transfer's latest response, read from the header lines
// libcurl hands over one at a time: each status line starts a new head,
// the blank line ends it, and lines after that (a chunked body's trailer)
// are no part of it. Each line costs the same, however many came before.
class ResponseHead
{
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    // Takes one line, its line end included. Returns whether it ended a head.
    bool take(const char* data, std::size_t size);
    // The fields of the latest head, as (name, value) in the order received,
    // values without the blanks around them and folded lines joined.
    const Fields& fields() const { return received; }
    // The value of the first field named name, compared without regard to
    // case; empty when there is none.
    std::string value(const std::string& name) const;
    // Forgets the latest head's fields (a proxy's answer to CONNECT).
    void clear() { received.clear(); }

private:
    Fields received;
    bool open = false;
};

// Whether a and b are equal but for the case of ASCII letters.
bool equalIgnoringCase(const std::string& a, const std::string& b);

} // namespace tandrel::privacy

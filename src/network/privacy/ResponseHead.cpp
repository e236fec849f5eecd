#include "network/privacy/ResponseHead.h"

#include <algorithm>
#include <cctype>

namespace tandrel::privacy {

namespace {

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

bool ResponseHead::take(const char* data, std::size_t size)
{
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.compare(0, 5, "HTTP/") == 0) {
        received = {};
        pending = {};
        status = line;
        open = true;
        return false;
    }
    if (!open)
        return false;
    if ((line[0] == ' ' || line[0] == '\t') && !pending.first.empty()) {
        const std::string more = trimmed(line);
        pending.second += (pending.second.empty() || more.empty() ? "" : " ") + more;
        return false;
    }
    // A field is complete once the next line is not a continuation of it.
    if (!pending.first.empty())
        received.add(std::move(pending.first), std::move(pending.second));
    pending = {};
    if (line.empty()) {
        open = false;
        return true;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && colon > 0)
        pending = {line.substr(0, colon), trimmed(line.substr(colon + 1))};
    return false;
}

} // namespace tandrel::privacy

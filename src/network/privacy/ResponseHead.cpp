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

bool equalIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool ResponseHead::take(const char* data, std::size_t size)
{
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.compare(0, 5, "HTTP/") == 0) {
        received.clear();
        open = true;
        return false;
    }
    if (!open)
        return false;
    if (line.empty()) {
        open = false;
        return true;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !received.empty()) {
        std::string& value = received.back().second;
        const std::string more = trimmed(line);
        value += (value.empty() || more.empty() ? "" : " ") + more;
        return false;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos)
        received.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
    return false;
}

std::string ResponseHead::value(const std::string& name) const
{
    const auto found = std::find_if(received.begin(), received.end(),
                                    [&name](const auto& field) { return equalIgnoringCase(field.first, name); });
    return found != received.end() ? found->second : std::string();
}

} // namespace tandrel::privacy

/*
 * Header-line helpers: building a shared curl_slist, and checking names and values byte by byte.
 */
#include "network/privacy/HeaderLines.h"

#include <algorithm>
#include <cctype>
#include <new>

namespace tandrel::privacy {

std::shared_ptr<curl_slist> makeHeaderList(const std::vector<std::string>& lines)
{
    curl_slist* list = nullptr;
    for (const std::string& line : lines) {
        curl_slist* appended = curl_slist_append(list, line.c_str());
        // On failure curl_slist_append returns null and leaves the list as it was, so the partial
        // list is freed here before throwing.
        if (appended == nullptr) {
            curl_slist_free_all(list);
            throw std::bad_alloc();
        }
        list = appended;
    }
    return list != nullptr ? std::shared_ptr<curl_slist>(list, curl_slist_free_all) : nullptr;
}

bool sameFieldName(std::string_view a, std::string_view b)
{
    // Sizes are compared first; each byte goes through unsigned char so tolower never gets a
    // negative value.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool headerLineNamed(const std::string& line, std::initializer_list<const char*> names)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    // Everything before the first colon, spaces included: "Host : x" has the name "host " and
    // matches no name.
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

bool isToken(const std::string& text)
{
    static const std::string marks = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || marks.find(c) != std::string::npos;
    });
}

bool isFieldValue(const std::string& text)
{
    // Built with length 3 so that NUL is among the characters searched; a plain literal would end
    // before it.
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

} // namespace tandrel::privacy

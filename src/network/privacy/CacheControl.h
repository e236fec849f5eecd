#pragma once

#include "network/Headers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tandrel::privacy {

// A Cache-Control field's directives, by name in lower case.
class CacheControl
{
public:
    explicit CacheControl(const Headers& fields);
    bool has(const char* name) const;
    // A directive's number of seconds; none if absent or not a number.
    std::optional<std::int64_t> seconds(const char* name) const;
    // The names a list field of fields names (Vary's, say), in lower case.
    static std::vector<std::string> names(const Headers& fields, const char* field);

private:
    std::vector<std::pair<std::string, std::string>> directives;
};

} // namespace tandrel::privacy

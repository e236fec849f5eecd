/*
 * Parses every Cache-Control field, in order, into a list of lowercase directive names with their
 * unquoted values. has answers whether a directive is present, and seconds reads a directive's
 * value as a count of seconds. names splits another header's comma-separated fields into lowercase
 * names. Repeated fields add their directives in turn.
 */
#include "network/privacy/CacheControl.h"

#include <algorithm>
#include <cctype>

namespace tandrel::privacy {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

CacheControl::CacheControl(const Headers& fields)
{
    for (const std::string& field : fields.all("Cache-Control")) {
        std::size_t at = 0;
        while (at < field.size()) {
            // A comma inside a quoted value does not end the directive.
            std::size_t end = at;
            // A quote toggles the quoted state, so the comma in private="a,b" stays inside the
            // value.
            for (bool quoted = false; end < field.size() && (quoted || field[end] != ','); ++end) {
                if (field[end] == '"')
                    quoted = !quoted;
            }
            const std::string directive = field.substr(at, end - at);
            const std::size_t equals = directive.find('=');
            // A directive without '=' gets an empty value. The value is trimmed before its quotes
            // are stripped, so max-age = "5" yields 5.
            std::string value = equals == std::string::npos ? std::string() : trimmed(directive.substr(equals + 1));
            // Quotes are removed only when both ends have one and there are at least two
            // characters, so a lone '"' stays as it is.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            // With no '=', substr(0, npos) takes the whole directive as the name.
            const std::string name = lower(trimmed(directive.substr(0, equals)));
            // Empty pieces, such as those from "a,,b" or a trailing comma, are dropped.
            if (!name.empty())
                directives.emplace_back(name, value);
            // Steps past the comma; at the end of a field this goes beyond its size and ends the
            // loop.
            at = end + 1;
        }
    }
}

bool CacheControl::has(const char* name) const
{
    // Names must be given in lowercase, since directives are lowered when parsed.
    return std::any_of(directives.begin(), directives.end(), [name](const auto& d) { return d.first == name; });
}

std::optional<std::int64_t> CacheControl::seconds(const char* name) const
{
    for (const auto& [directive, value] : directives) {
        if (directive != name)
            continue;
        // Only the first directive with the name is used, even when its value is invalid. The
        // value must be plain digits, at most 12 of them, which keeps stoll clear of overflow.
        // Values like -1, 1.5 or an empty one give nullopt.
        if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::stoll(value);
    }
    return std::nullopt;
}

std::vector<std::string> CacheControl::names(const Headers& fields, const char* field)
{
    std::vector<std::string> found;
    for (const std::string& value : fields.all(field)) {
        // at <= size lets the piece after a trailing comma be visited, and it is then dropped as
        // empty.
        for (std::size_t at = 0; at <= value.size();) {
            // When no comma is left, find returns npos, which min turns into the end of the value.
            const std::size_t end = std::min(value.find(',', at), value.size());
            if (std::string name = lower(trimmed(value.substr(at, end - at))); !name.empty())
                found.push_back(std::move(name));
            at = end + 1;
        }
    }
    return found;
}

} // namespace tandrel::privacy

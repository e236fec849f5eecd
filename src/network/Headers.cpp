/*
 * Keeps header fields in one vector in the order given, and every lookup scans it with
 * sameFieldName. Nothing is sorted or indexed, so add, set and remove keep order and duplicates as
 * the queries later see them.
 */
#include "network/Headers.h"

#include "network/privacy/HeaderLines.h"

#include <algorithm>

namespace tandrel {

namespace {

// Matches the fields named name.
auto named(const std::string& name)
{
    // Captures name by reference, so the predicate must be used while name lives; each caller uses
    // it within one statement.
    return [&name](const Headers::Field& f) { return privacy::sameFieldName(f.first, name); };
}

} // namespace

Headers::Headers(std::initializer_list<Field> fields)
    : list(fields)
{
}

Headers& Headers::add(std::string name, std::string value)
{
    list.emplace_back(std::move(name), std::move(value));
    return *this;
}

Headers& Headers::set(const std::string& name, std::string value)
{
    const auto first = std::find_if(list.begin(), list.end(), named(name));
    if (first == list.end())
        return add(name, std::move(value));
    first->second = std::move(value);
    // Overwrites the first match and drops later ones from first + 1 on, so the field keeps its
    // place and its own spelling: [Accept:x, Host:h, accept:y] with set("ACCEPT", "z") gives
    // [Accept:z, Host:h].
    list.erase(std::remove_if(first + 1, list.end(), named(name)), list.end());
    return *this;
}

Headers& Headers::remove(const std::string& name)
{
    list.erase(std::remove_if(list.begin(), list.end(), named(name)), list.end());
    return *this;
}

bool Headers::has(const std::string& name) const
{
    return std::any_of(list.begin(), list.end(), named(name));
}

std::string Headers::get(const std::string& name) const
{
    const auto found = std::find_if(list.begin(), list.end(), named(name));
    // An absent field and an empty value both give ""; has tells them apart.
    return found != list.end() ? found->second : std::string();
}

std::vector<std::string> Headers::all(const std::string& name) const
{
    std::vector<std::string> values;
    for (const Field& f : list) {
        if (privacy::sameFieldName(f.first, name))
            values.push_back(f.second);
    }
    return values;
}

} // namespace tandrel

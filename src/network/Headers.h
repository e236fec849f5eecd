#pragma once

/// @file
/// tandrel::Headers: HTTP header fields, names without regard to case, repeated values kept.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace tandrel {

/// Header fields in the order given, as HTTP has them: names compared
/// without regard to case, and a name may come more than once (each value
/// its own field). What Client sends and what a Response received.
class Headers
{
public:
    /// One field: (name, value).
    using Field = std::pair<std::string, std::string>;

    /// No fields.
    Headers() = default;
    /// fields, in order.
    Headers(std::initializer_list<Field> fields);

    /// Adds a field: another value of name when it has some.
    Headers& add(std::string name, std::string value);
    /// name with value alone: its other values go, the first one's place is kept.
    Headers& set(const std::string& name, std::string value);
    /// Removes every field named name.
    Headers& remove(const std::string& name);

    /// Whether a field is named name.
    bool has(const std::string& name) const;
    /// The value of the first field named name; empty when there is none.
    std::string get(const std::string& name) const;
    /// The values of every field named name, in order.
    std::vector<std::string> all(const std::string& name) const;

    /// The fields, in order.
    const std::vector<Field>& fields() const { return list; }
    /// How many fields.
    std::size_t size() const { return list.size(); }
    /// Whether there is none.
    bool empty() const { return list.empty(); }
    /// The first field.
    std::vector<Field>::const_iterator begin() const { return list.begin(); }
    /// Past the last field.
    std::vector<Field>::const_iterator end() const { return list.end(); }

private:
    std::vector<Field> list;
};

} // namespace tandrel

#include "network/privacy/ResponseHead.h"

#include "network/privacy/HeaderLines.h"

namespace tandrel::privacy {

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Walks the field lines of a head: each field's name and value, a folded
// line joined to the value before it with one space. A line that is no
// field (no name before a colon) is passed over, as are its continuations.
// visit(name, value) returns whether to go on; wanted(name) whether the
// field's value is needed.
template <typename Wanted, typename Visit>
void walk(std::string_view lines, Wanted wanted, Visit visit)
{
    std::string_view name;
    std::string value;
    bool current = false;
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        if (line.empty())
            continue;
        if (blank(line[0])) {
            const std::string_view more = trimmed(line);
            if (current && !value.empty() && !more.empty())
                value += ' ';
            if (current)
                value.append(more.data(), more.size());
            continue;
        }
        if (current && !visit(name, std::move(value)))
            return;
        value.clear();
        const std::size_t colon = line.find(':');
        name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
        current = !name.empty() && wanted(name);
        if (current) {
            const std::string_view first = trimmed(line.substr(colon + 1));
            value.assign(first.data(), first.size());
        }
    }
    if (current)
        visit(name, std::move(value));
}

} // namespace

bool ResponseHead::take(const char* data, std::size_t size)
{
    std::string_view line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        lines.clear();
        status.assign(line.data(), line.size());
        open = true;
        return false;
    }
    if (!open)
        return false;
    if (line.empty()) {
        open = false;
        return true;
    }
    lines.append(line.data(), line.size());
    lines += '\n';
    return false;
}

Headers ResponseHead::fields() const
{
    Headers made;
    walk(
        lines, [](std::string_view) { return true; },
        [&made](std::string_view name, std::string value) {
            made.add(std::string(name), std::move(value));
            return true;
        });
    return made;
}

std::string ResponseHead::field(std::string_view name) const
{
    std::string found;
    walk(
        lines, [name](std::string_view seen) { return sameFieldName(seen, name); },
        [&found](std::string_view, std::string value) {
            found = std::move(value);
            return false;
        });
    return found;
}

} // namespace tandrel::privacy

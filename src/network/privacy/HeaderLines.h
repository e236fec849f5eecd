#pragma once

#include <curl/curl.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::privacy {

// The request's header lines as one transfer sends them: the list the
// handle points at, and the lines it was made of.
struct HeaderLines
{
    std::shared_ptr<curl_slist> list;
    std::shared_ptr<const std::vector<std::string>> lines;
};

// A curl_slist of lines, freed with its last owner; null for no lines.
std::shared_ptr<curl_slist> makeHeaderList(const std::vector<std::string>& lines);

// Whether a and b are the same field name: equal but for case.
bool sameFieldName(std::string_view a, std::string_view b);

// Whether line is a "Name: value" header line whose name, in any case, is
// one of names (given in lower case).
bool headerLineNamed(const std::string& line, std::initializer_list<const char*> names);

// Whether text is an HTTP token (a method or a field name): one or more of
// its characters.
bool isToken(const std::string& text);

// Whether text may stand as a field's value: no line break, no NUL.
bool isFieldValue(const std::string& text);

} // namespace tandrel::privacy

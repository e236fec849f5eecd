#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// What /echo saw: the request line, the header lines in received order and the body.
struct Echo
{
    explicit Echo(const std::string& text)
    {
        const auto end = text.find("\n\n");
        if (end == std::string::npos) {
            ADD_FAILURE() << "not an echo: " << text;
            return;
        }
        std::istringstream lines(text.substr(0, end));
        std::getline(lines, requestLine);
        for (std::string line; std::getline(lines, line);)
            headers.push_back(line);
        body = text.substr(end + 2);
    }

    // The header lines whose names are among names (compared without case), in received order.
    std::vector<std::string> linesNamed(const std::set<std::string>& names) const
    {
        std::vector<std::string> found;
        for (const auto& line : headers) {
            std::string name = line.substr(0, line.find(':'));
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            if (names.count(name))
                found.push_back(line);
        }
        return found;
    }

    std::string requestLine;
    std::vector<std::string> headers;
    std::string body;
};

} // namespace testing_support

#pragma once

/// @file
/// tandrel::curl_category(): the error category of libcurl's result codes.

#include <string>
#include <system_error>

namespace tandrel {

/// Error category of libcurl's easy and multi result codes (CURLcode).
/// Messages are libcurl's own texts from curl_easy_strerror.
class _curl_category : public std::error_category
{
public:
    /// "curl_category".
    const char* name() const noexcept override;
    /// curl_easy_strerror's text for value.
    std::string message(int value) const override;
    /// Whether value is an instance of condition: a code with a std::errc
    /// counterpart compares equal to it (ec == std::errc::timed_out).
    bool equivalent(int value, const std::error_condition& condition) const noexcept override;
};

/// The process's single _curl_category object.
const std::error_category& curl_category();

} // namespace tandrel

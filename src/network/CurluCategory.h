#pragma once

/// @file
/// tandrel::curlu_category(): the error category of libcurl's URL interface.

#include <string>
#include <system_error>

namespace tandrel {

/// Error category of libcurl's URL interface result codes (CURLUcode).
/// Messages are the enumerator names; values outside 0..17 read "Unknown CURLUE Error".
class _curlu_category : public std::error_category
{
public:
    /// "curlu_category".
    const char* name() const noexcept override;
    /// The enumerator's name of value, or "Unknown CURLUE Error".
    std::string message(int value) const override;
    /// Whether value is an instance of condition: a code with a std::errc
    /// counterpart compares equal to it (ec == std::errc::timed_out).
    bool equivalent(int value, const std::error_condition& condition) const noexcept override;
};

/// The process's single _curlu_category object.
const std::error_category& curlu_category();

} // namespace tandrel

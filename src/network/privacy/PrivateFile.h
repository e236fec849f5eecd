#pragma once

#include <string>
#include <system_error>

namespace tandrel::privacy {

// Writes text to the file at path, made or emptied for the user's eyes only
// (mode 0600 on POSIX; on Windows the directory's access list, the user's
// own in the profile). False, with the reason in ec, when it could not.
bool writePrivately(const std::string& path, const std::string& text, std::error_code& ec);

} // namespace tandrel::privacy

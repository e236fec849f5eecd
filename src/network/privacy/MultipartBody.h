#pragma once

#include "network/Request.h"

#include <string>
#include <system_error>
#include <vector>

namespace tandrel::privacy {

// parts as a multipart/form-data body (RFC 7578) between boundary lines,
// file parts read whole: what libcurl would send, for a transport in the
// process. A file that can't be read sets ec (std::errc::io_error).
std::string multipartBody(const std::vector<Part>& parts, const std::string& boundary, std::error_code& ec);

// The bytes of the file at path, whole: a body sent from disk, for a
// transport in the process. A file that can't be read sets ec
// (std::errc::io_error).
std::string fileContent(const std::string& path, std::error_code& ec);

} // namespace tandrel::privacy

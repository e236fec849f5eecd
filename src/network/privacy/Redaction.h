#pragma once

#include <string>

namespace tandrel::privacy {

// url without the user name and password of its authority, if it has them:
// what the client hands out as a transfer's URL. A URL without them, or one
// libcurl can't read, comes back as it is.
std::string withoutCredentials(const std::string& url);

// What a trace may show of text, a request or response head or one of
// libcurl's notes: the value of every field named Authorization,
// Proxy-Authorization, Cookie or Set-Cookie (in any case, wherever it
// stands in a line, as in libcurl's notes on HTTP/2 header fields), the
// value of a cookie libcurl notes it stored, and the credentials of every
// URL replaced by "[redacted]".
std::string redactedTrace(const std::string& text);

} // namespace tandrel::privacy

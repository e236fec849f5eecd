#pragma once

/// @file
/// tandrel::HeaderType: the header names the client knows by number.

namespace tandrel {

/// Known request and response header names; NetworkHeaders::headerName gives
/// each its canonical spelling. The underlying type is fixed, so any int,
/// negative ones included, is a valid HeaderType (an unknown one).
enum HeaderType : int {
    ContentType = 0,               ///< Content-Type
    ContentLength = 1,             ///< Content-Length
    Location = 2,                  ///< Location
    LastModified = 3,              ///< Last-Modified
    Cookie = 4,                    ///< Cookie
    SetCookie = 5,                 ///< Set-Cookie
    ContentDisposition = 6,        ///< Content-Disposition
    UserAgent = 7,                 ///< User-Agent
    Server = 8,                    ///< Server
    IfModifiedSince = 9,           ///< If-Modified-Since
    ETag = 10,                     ///< ETag
    IfMatch = 11,                  ///< If-Match
    IfNoneMatch = 12,              ///< If-None-Match
    TransferEncoding = 13,         ///< Transfer-Encoding
    AccessControlAllowOrigin = 14, ///< Access-Control-Allow-Origin
};

} // namespace tandrel

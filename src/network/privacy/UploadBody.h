#pragma once

#include "network/privacy/TransferDescription.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>

namespace tandrel::privacy {

// The body a transfer sends from a file, a reader or parts, which libcurl
// reads through callbacks as it goes: nothing is held in memory but what
// libcurl asks for at a time. Made with the transfer, gone after its handle.
class UploadBody
{
public:
    // The body of description (Body::parts, file or reader) installed on
    // handle, taking what the description holds of it. Throws a
    // std::error_code in curl_category(): CURLE_READ_ERROR for a file or a
    // part's file that can't be opened, a CURLcode libcurl refused.
    UploadBody(CURL* handle, TransferDescription& description);
    ~UploadBody();
    UploadBody(const UploadBody&) = delete;
    UploadBody& operator=(const UploadBody&) = delete;

    // Makes the body ready to be sent again from its start, for a request
    // of the client's own (a redirect it follows): libcurl rewinds parts
    // itself, a file goes back to its start, a reader's body can't be read
    // again (false).
    bool rewind();

private:
    static size_t readSink(char* data, size_t size, size_t count, void* userdata);
    static int seekSink(void* userdata, curl_off_t offset, int origin);
    void installParts(CURL* handle, const std::vector<Part>& parts);

    std::FILE* file = nullptr;
    ReadCallback read;
    curl_mime* mime = nullptr;
};

} // namespace tandrel::privacy

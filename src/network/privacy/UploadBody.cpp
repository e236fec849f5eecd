#include "network/privacy/UploadBody.h"

#include "network/CurlCategory.h"

#include <filesystem>
#include <utility>

namespace tandrel::privacy {

namespace {

void throwIfFailed(CURLcode result)
{
    if (result != CURLE_OK)
        throw std::error_code(result, curl_category());
}

// The size of a file; -1 when it has none (a pipe, say): then sent chunked.
// Windows' stat and fstat hold a size in 32 bits; this one holds any.
curl_off_t sizeOf(const std::string& path)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<curl_off_t>(size);
}

} // namespace

UploadBody::UploadBody(CURL* handle, TransferDescription& d)
{
    using Body = TransferDescription::Body;
    if (d.body == Body::parts) {
        installParts(handle, *d.parts);
        return;
    }
    curl_off_t size = -1;
    if (d.body == Body::file) {
        file = std::fopen(d.uploadPath.c_str(), "rb");
        if (file == nullptr)
            throw std::error_code(CURLE_READ_ERROR, curl_category());
        size = sizeOf(d.uploadPath);
    } else {
        read = std::move(d.read);
        if (d.size)
            size = static_cast<curl_off_t>(*d.size);
    }
    // Sent as a POST's body is (the method's own name set apart); without
    // a size, chunked.
    throwIfFailed(curl_easy_setopt(handle, CURLOPT_POST, 1L));
    throwIfFailed(curl_easy_setopt(handle, CURLOPT_READDATA, this));
    throwIfFailed(curl_easy_setopt(handle, CURLOPT_READFUNCTION, &UploadBody::readSink));
    throwIfFailed(curl_easy_setopt(handle, CURLOPT_SEEKDATA, this));
    throwIfFailed(curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &UploadBody::seekSink));
    throwIfFailed(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, size));
}

UploadBody::~UploadBody()
{
    if (file != nullptr)
        std::fclose(file);
    curl_mime_free(mime);
}

void UploadBody::installParts(CURL* handle, const std::vector<Part>& parts)
{
    mime = curl_mime_init(handle);
    if (mime == nullptr)
        throw std::error_code(CURLE_OUT_OF_MEMORY, curl_category());
    for (const Part& p : parts) {
        curl_mimepart* part = curl_mime_addpart(mime);
        if (part == nullptr)
            throw std::error_code(CURLE_OUT_OF_MEMORY, curl_category());
        throwIfFailed(curl_mime_name(part, p.name.c_str()));
        if (p.path.empty()) {
            throwIfFailed(curl_mime_data(part, p.value.data(), p.value.size()));
        } else {
            // libcurl reads it when it sends it, and again for a second
            // request; one that can't be read is CURLE_READ_ERROR now.
            throwIfFailed(curl_mime_filedata(part, p.path.c_str()));
        }
        if (!p.fileName.empty())
            throwIfFailed(curl_mime_filename(part, p.fileName.c_str()));
        if (!p.contentType.empty())
            throwIfFailed(curl_mime_type(part, p.contentType.c_str()));
    }
    throwIfFailed(curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime));
}

bool UploadBody::rewind()
{
    if (mime != nullptr)
        return true;
    return file != nullptr && std::fseek(file, 0, SEEK_SET) == 0;
}

size_t UploadBody::readSink(char* data, size_t size, size_t count, void* userdata)
{
    auto* body = static_cast<UploadBody*>(userdata);
    try {
        if (body->file != nullptr) {
            const size_t got = std::fread(data, 1, size * count, body->file);
            return got > 0 || !std::ferror(body->file) ? got : CURL_READFUNC_ABORT;
        }
        return body->read(data, size * count);
    } catch (...) {
        return CURL_READFUNC_ABORT;
    }
}

// A file goes back to where libcurl asks, to send its body again; a
// reader's body can't be read again. An offset fseek can't take (one past
// 2 GiB on Windows) libcurl reaches by reading instead.
int UploadBody::seekSink(void* userdata, curl_off_t offset, int origin)
{
    auto* body = static_cast<UploadBody*>(userdata);
    if (body->file == nullptr || static_cast<long>(offset) != offset)
        return CURL_SEEKFUNC_CANTSEEK;
    return std::fseek(body->file, static_cast<long>(offset), origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

} // namespace tandrel::privacy

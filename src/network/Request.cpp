#include "network/Request.h"

#include "network/Url.h"

#include <utility>

namespace tandrel {

Part Part::text(std::string name, std::string value, std::string contentType)
{
    Part part;
    part.name = std::move(name);
    part.value = std::move(value);
    part.contentType = std::move(contentType);
    return part;
}

Part Part::file(std::string name, std::string path, std::string contentType, std::string fileName)
{
    Part part;
    part.name = std::move(name);
    part.path = std::move(path);
    part.contentType = std::move(contentType);
    part.fileName = !fileName.empty() ? std::move(fileName) : part.path.substr(part.path.find_last_of("/\\") + 1);
    return part;
}

Request::Request(std::string method, std::string url)
    : verb(std::move(method))
    , target(std::move(url))
{
}

Request& Request::query(std::string name, std::string value)
{
    parameters.emplace_back(std::move(name), std::move(value));
    return *this;
}

Request& Request::header(std::string name, std::string value)
{
    fields.add(std::move(name), std::move(value));
    return *this;
}

Request& Request::body(std::string content, std::string type)
{
    kind = Body::bytes;
    bytes = std::make_shared<const std::string>(std::move(content));
    contentType = std::move(type);
    return *this;
}

Request& Request::json(std::string text)
{
    return body(std::move(text), "application/json");
}

Request& Request::form(std::vector<std::pair<std::string, std::string>> pairs)
{
    std::string joined;
    for (const auto& [name, value] : pairs)
        joined += (joined.empty() ? "" : "&") + Url::escape(name) + "=" + Url::escape(value);
    return body(std::move(joined), "application/x-www-form-urlencoded");
}

Request& Request::multipart(std::vector<Part> list)
{
    kind = Body::parts;
    parts = std::make_shared<const std::vector<Part>>(std::move(list));
    // libcurl's own, with the boundary.
    contentType.clear();
    return *this;
}

Request& Request::file(std::string from, std::string type)
{
    kind = Body::file;
    path = std::move(from);
    contentType = std::move(type);
    return *this;
}

Request& Request::reader(ReadCallback supply, std::optional<std::uint64_t> length, std::string type)
{
    kind = Body::reader;
    read = std::move(supply);
    size = length;
    contentType = std::move(type);
    return *this;
}

Request& Request::saveTo(std::string to)
{
    savePath = std::move(to);
    return *this;
}

Request& Request::onChunk(ChunkCallback callback)
{
    chunk = std::move(callback);
    return *this;
}

Request& Request::onHead(HeadCallback callback)
{
    headCallback = std::move(callback);
    return *this;
}

Request& Request::onDownloadProgress(ProgressCallback progress)
{
    downloadProgress = std::move(progress);
    return *this;
}

Request& Request::onUploadProgress(ProgressCallback progress)
{
    uploadProgress = std::move(progress);
    return *this;
}

Request& Request::cancelToken(CancelToken cancel)
{
    token = std::move(cancel);
    return *this;
}

Request& Request::options(ClientOptions options)
{
    ownOptions = std::make_shared<const ClientOptions>(std::move(options));
    return *this;
}

} // namespace tandrel

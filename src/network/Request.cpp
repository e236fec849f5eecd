/*
 * Builds a Request value by chaining setters: each one stores its argument in a private field and
 * returns *this. Body setters (body, json, form, multipart, file, reader) record which kind of
 * body the request carries, so the last one called wins. Byte bodies, multipart parts and own
 * options sit behind shared pointers to const, so copies of a Request share them rather than
 * duplicate them. The Part factories fill a multipart part from memory or from a file path.
 */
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
    // find_last_of returns npos when there is no separator, and npos + 1 wraps to 0: "dir/a.txt"
    // gives "a.txt", while "a.txt" stays whole.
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

Request& Request::body(std::string bytes, std::string contentType)
{
    kind = Body::bytes;
    // Fields left by an earlier body setter keep their values; kind alone marks which body now
    // applies.
    bodyBytes = std::make_shared<const std::string>(std::move(bytes));
    bodyType = std::move(contentType);
    return *this;
}

Request& Request::json(std::string text)
{
    return body(std::move(text), "application/json");
}

Request& Request::form(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string joined;
    // The '&' goes before every pair but the first: {("q","x"),("n","1")} becomes "q=x&n=1". An
    // empty list gives an empty body that still carries the form type.
    for (const auto& [name, value] : fields)
        joined += (joined.empty() ? "" : "&") + Url::escape(name) + "=" + Url::escape(value);
    return body(std::move(joined), "application/x-www-form-urlencoded");
}

Request& Request::multipart(std::vector<Part> parts)
{
    kind = Body::parts;
    bodyParts = std::make_shared<const std::vector<Part>>(std::move(parts));
    // libcurl's own, with the boundary.
    bodyType.clear();
    return *this;
}

Request& Request::file(std::string path, std::string contentType)
{
    kind = Body::file;
    bodyPath = std::move(path);
    bodyType = std::move(contentType);
    return *this;
}

Request& Request::reader(ReadCallback read, std::optional<std::uint64_t> size, std::string contentType)
{
    kind = Body::reader;
    bodyReader = std::move(read);
    // A nullopt size means the body is sent chunked.
    bodySize = size;
    bodyType = std::move(contentType);
    return *this;
}

Request& Request::saveTo(std::string path)
{
    savePath = std::move(path);
    return *this;
}

Request& Request::onChunk(ChunkCallback chunk)
{
    chunkCallback = std::move(chunk);
    return *this;
}

Request& Request::onHead(HeadCallback head)
{
    headCallback = std::move(head);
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

Request& Request::cancelToken(CancelToken token)
{
    this->token = std::move(token);
    return *this;
}

Request& Request::beforeSend(BeforeSendHook hook)
{
    // Hooks accumulate in call order, so calling this twice keeps both hooks.
    beforeHooks.push_back(std::move(hook));
    return *this;
}

Request& Request::afterReceive(AfterReceiveHook hook)
{
    afterHooks.push_back(std::move(hook));
    return *this;
}

Request& Request::options(ClientOptions options)
{
    ownOptions = std::make_shared<const ClientOptions>(std::move(options));
    return *this;
}

} // namespace tandrel

#pragma once

/// @file
/// tandrel::Request: one request for Client::send, a value built per call.

#include "network/Callbacks.h"
#include "network/CancelToken.h"
#include "network/ClientOptions.h"
#include "network/Headers.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tandrel {

class Response;

/// Called on the worker with the final answer's status and headers, before
/// the first piece of its body; returning false stops the transfer
/// (ClientError::callbackStopped).
using HeadCallback = std::function<bool(const Response& head)>;

/// Fills up to size bytes at data with the next bytes of a body and returns
/// how many; 0 at its end. Called on the worker.
using ReadCallback = std::function<std::size_t(char* data, std::size_t size)>;

/// One part of a multipart/form-data body.
struct Part
{
    /// A part named name holding value, from memory.
    static Part text(std::string name, std::string value, std::string contentType = {});
    /// A part named name holding the file at path, streamed from disk when
    /// sent; its file name is the path's last component unless given.
    static Part file(std::string name, std::string path, std::string contentType = {}, std::string fileName = {});

    /// The field's name.
    std::string name;
    /// The content, for a part from memory.
    std::string value;
    /// The file, for a part from disk; empty for one from memory.
    std::string path;
    /// The file name sent in the part's head; none when empty.
    std::string fileName;
    /// The part's Content-Type; none when empty (text/plain for memory, guessed by libcurl from a file's name).
    std::string contentType;
};

/// A request: method, URL, query, headers and body, and what to do with the
/// answer, built per call and handed to Client::send. Copies are cheap (a
/// body is shared, never copied):
///
///     client.send(tandrel::Request::post(url).query("q", "a b").json(R"({"n":1})"));
///
/// Each body setter replaces the body set before; a body that can be read
/// again (bytes, JSON, a form, parts, a file) is sent again on a 307 or 308
/// and for authentication, a reader's body is not (the transfer then ends
/// with libcurl's 65).
class Request
{
public:
    /// A request for method (sent as given; HTTP's method names are
    /// case-sensitive) to url. A URL that can't be parsed shows as the
    /// response's error, the URL interface's own code.
    Request(std::string method, std::string url);

    ///@{
    /// A request of that method.
    static Request get(std::string url) { return {"GET", std::move(url)}; }
    static Request head(std::string url) { return {"HEAD", std::move(url)}; }
    static Request post(std::string url) { return {"POST", std::move(url)}; }
    static Request put(std::string url) { return {"PUT", std::move(url)}; }
    static Request patch(std::string url) { return {"PATCH", std::move(url)}; }
    static Request deleteResource(std::string url) { return {"DELETE", std::move(url)}; }
    ///@}

    /// Appends name=value to the URL's query, both escaped.
    Request& query(std::string name, std::string value);
    /// Adds a header field (another value when the name has some). A name
    /// or value holding a line break fails the request (std::errc::invalid_argument).
    Request& header(std::string name, std::string value);

    /// @name Bodies
    /// The Content-Type each sets is the request's unless its headers name one.
    ///@{
    /// bytes as they are, moved in, with contentType if given.
    Request& body(std::string bytes, std::string contentType = {});
    /// text, as application/json.
    Request& json(std::string text);
    /// fields escaped and joined, as application/x-www-form-urlencoded.
    Request& form(const std::vector<std::pair<std::string, std::string>>& fields);
    /// parts, as multipart/form-data; file parts streamed from disk.
    Request& multipart(std::vector<Part> parts);
    /// The file at path, streamed from disk, with contentType if given. A
    /// file that can't be opened fails the request (std::errc::io_error).
    Request& file(std::string path, std::string contentType = {});
    /// What read supplies, with contentType if given; of size bytes, or sent
    /// chunked when the size is not known.
    Request& reader(ReadCallback read, std::optional<std::uint64_t> size = std::nullopt, std::string contentType = {});
    ///@}

    /// @name The answer
    ///@{
    /// The answer's body into the file at path, created or emptied, written
    /// as it comes: not kept in the response.
    Request& saveTo(std::string path);
    /// The answer's body to chunk, piece by piece as it comes: not kept in
    /// the response. chunk returning false stops the transfer.
    Request& onChunk(ChunkCallback chunk);
    /// The final answer's status and headers, before its body.
    Request& onHead(HeadCallback head);
    /// (bytes received, total announced) as the answer's body comes, while
    /// the total is known.
    Request& onDownloadProgress(ProgressCallback progress);
    /// (bytes sent, total) as the body goes, while the total is known.
    Request& onUploadProgress(ProgressCallback progress);
    ///@}

    /// Cancelled when token is.
    Request& cancelToken(CancelToken token);
    /// hook run before each attempt of this request, after the client's.
    Request& beforeSend(BeforeSendHook hook);
    /// hook run on each attempt's response, after the client's.
    Request& afterReceive(AfterReceiveHook hook);
    /// The client's options replaced by these for this request alone:
    /// `auto o = client.options(); o.totalTimeout = 5s; request.options(o);`
    Request& options(ClientOptions options);

    /// The method.
    const std::string& method() const { return verb; }
    /// The URL as given, without the query parameters added.
    const std::string& url() const { return target; }

private:
    friend class privacy::ClientCall;

    enum class Body { none, bytes, parts, file, reader };

    std::string verb;
    std::string target;
    std::vector<std::pair<std::string, std::string>> parameters;
    Headers fields;
    Body kind = Body::none;
    std::string bodyType;
    std::shared_ptr<const std::string> bodyBytes;
    std::shared_ptr<const std::vector<Part>> bodyParts;
    std::string bodyPath;
    ReadCallback bodyReader;
    std::optional<std::uint64_t> bodySize;
    std::string savePath;
    ChunkCallback chunkCallback;
    HeadCallback headCallback;
    ProgressCallback downloadProgress;
    ProgressCallback uploadProgress;
    std::optional<CancelToken> token;
    std::vector<BeforeSendHook> beforeHooks;
    std::vector<AfterReceiveHook> afterHooks;
    std::shared_ptr<const ClientOptions> ownOptions;
};

} // namespace tandrel

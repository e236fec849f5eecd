#pragma once

#include "network/Callbacks.h"
#include "network/MultipartForm.h"
#include "network/NetworkAuth.h"
#include "network/NetworkLimits.h"
#include "network/NetworkOptions.h"
#include "network/NetworkProxy.h"
#include "network/NetworkSecurity.h"
#include "network/NetworkTrace.h"
#include "network/Request.h"
#include "network/RoutingOptions.h"
#include "network/privacy/BlockFile.h"
#include "network/privacy/RedirectFollower.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::privacy {

class ClientShare;
class NetworkReplyPrivate;

// One transfer as a surface of the client asks for it: what goes out, where
// the answer goes, and the settings it runs under, all read before it
// starts. TransferSetup::start makes the easy handle and the
// reply from it; every verb and every body kind comes through here.
struct TransferDescription
{
    // What goes out as the body: bytes, the caller's curl_httppost list,
    // parts (libcurl's mime), a file streamed from disk, or a reader's.
    enum class Body { none, bytes, form, parts, file, reader };
    // Where the answer's body goes.
    enum class Sink { memory, file, chunks };
    // Who follows redirects: nobody, libcurl (as for a GET), or the client,
    // whose RedirectFollower keeps a method and its body as HTTP's rules say.
    enum class Follow { none, libcurl, client };

    std::string url;
    // Sent as given: GET, HEAD and POST as libcurl's own, any other by name.
    std::string method = "GET";
    HeaderLines headers;
    // Body::bytes, sent with its exact length, shared rather than copied.
    std::shared_ptr<const std::string> bytes;
    // Body::form: the caller's list, which the caller keeps alive.
    std::shared_ptr<MultipartForm> form;
    // Body::parts.
    std::shared_ptr<const std::vector<Part>> parts;
    // Body::file: the file's path, opened when the reply is made.
    std::string uploadPath;
    // Body::reader, of size bytes, or chunked when it is not known.
    ReadCallback read;
    std::optional<std::uint64_t> size;

    // Sink::file: the target, opened when the reply is made.
    std::unique_ptr<BlockFile> file;
    // Sink::chunks.
    ChunkCallback chunks;

    CompletionCallback done;
    // The final answer's head, before its body; false stops the transfer.
    std::function<bool(NetworkReplyPrivate& reply)> head;
    // The body as it comes; a Sink::file's only.
    ProgressCallback progress;
    ProgressCallback uploadProgress;

    // The overall time limit; with sliding, moved forward by every write of
    // the body. The set-up refuses a negative one.
    std::chrono::milliseconds timeLimit{0};
    // The longest the connect may take, within the overall limit; 0: no
    // limit of its own.
    std::chrono::milliseconds connectLimit{0};
    // A transfer that moves fewer than stallBytesPerSecond bytes a second
    // (0 counts as 1) for stallTime on end ends; 0: never.
    std::chrono::seconds stallTime{0};
    std::uint64_t stallBytesPerSecond = 0;
    std::uint64_t maxBodySize = 0;
    int maxRedirects = 0;
    // The host whose connection slots the transfer counts against (see
    // Admission), and the longest it may wait for one; 0: no limit.
    std::string slotKey;
    std::chrono::milliseconds queueLimit{0};

    NetworkSecurity security;
    NetworkProxy proxy;
    NetworkAuth auth;
    NetworkTrace trace;
    RoutingOptions routing;
    // A client's share: its cookie jar in memory (instead of the cookie
    // file), its HSTS policies, as the client keeps them.
    std::shared_ptr<ClientShare> share;

    Body body = Body::none;
    Sink sink = Sink::memory;
    Follow follow = Follow::none;
    // Sink::file: continue the file rather than replace it.
    bool resume = false;
    bool sliding = false;
    // Whether the client's follower may lead from https to http.
    bool httpsToHttp = true;
    bool compressed = false;
    // Only http: and https: URLs are fetched (libcurl takes file:, ftp:
    // and more).
    bool webOnly = false;
    // The connection is closed after the transfer, never reused.
    bool forbidReuse = false;
    // The cookie file's switches.
    NetworkOptions cookies;
};

} // namespace tandrel::privacy

#pragma once

#include "network/Callbacks.h"
#include "network/NetworkTrace.h"
#include "network/privacy/BlockFile.h"
#include "network/privacy/HandlePool.h"
#include "network/privacy/RedirectFollower.h"
#include "network/privacy/ResponseHead.h"
#include "network/privacy/TransferDescription.h"
#include "network/privacy/UploadBody.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tandrel {

class NetworkManager;

namespace privacy {

// The state of one transfer: its libcurl handle (owned until finish), the
// callbacks, and what libcurl delivered. The sinks run on the worker thread.
class NetworkReplyPrivate : public std::enable_shared_from_this<NetworkReplyPrivate>
{
public:
    // The reply of the transfer described, on easyHandle, which it owns from
    // now on: takes over the description's callbacks, body and file, which
    // it opens, creating or truncating a file given by path. One that
    // resumes keeps it, asks for what lies past its end (see resumedFrom)
    // and decides by the final answer (see decideResume).
    NetworkReplyPrivate(CURL* easyHandle, TransferDescription& description, std::shared_ptr<NetworkManager> manager);
    virtual ~NetworkReplyPrivate();
    NetworkReplyPrivate(const NetworkReplyPrivate&) = delete;
    NetworkReplyPrivate& operator=(const NetworkReplyPrivate&) = delete;

    CURL* easyHandle() const { return handle; }
    const std::shared_ptr<NetworkManager>& manager() const { return owner; }
    // The completion callback, which the reply holds no longer.
    CompletionCallback takeCompletionCallback() { return std::exchange(done, nullptr); }
    // When the time limit runs out: the set-up's limit from the start, or
    // the one a write last slid forward (see slideTimeLimit); never without one.
    std::chrono::steady_clock::time_point deadline() const
    {
        if (limit == std::chrono::milliseconds::zero())
            return std::chrono::steady_clock::time_point::max();
        return startTime + (limitInstalled ? installedLimit : limit);
    }

    // The host whose connection slots the transfer counts against.
    const std::string& slotKey() const { return host; }
    // Until when it may wait for a slot.
    std::chrono::steady_clock::time_point queueDeadline() const { return queuedUntil; }
    // Given a slot: its own time limit starts now.
    void holdSlot()
    {
        slotHeld = true;
        startTime = std::chrono::steady_clock::now();
    }
    // Whether it held a slot, which it holds no longer.
    bool releaseSlot() { return std::exchange(slotHeld, false); }

    // The request's header lines, whose list the handle points at: kept
    // until the handle goes (the request and its other replies may share them).
    void adoptHeaderLines(HeaderLines lines) { sentLines = std::move(lines); }
    const HeaderLines& headerLines() const { return sentLines; }
    // Another list the handle points at (its connect-to rules), kept as long.
    void keepList(std::shared_ptr<curl_slist> list) { keptList = std::move(list); }

    // The size of the file a resumed download continues; 0: none to continue.
    std::uint64_t resumedFrom() const { return resumeOffset; }
    // Where the handle goes when the reply is done with it; without a
    // pool it is freed.
    void returnHandleTo(HandlePool& pool) { handlePool = &pool; }
    // How the transfer asks to use the cookie file, and whether it sends
    // what the file holds.
    void askCookieFile(HandlePool::Cookies use, bool send)
    {
        cookieAsk = use;
        sendsCookieFile = send;
    }
    // Whether it asks for the cookie file, not decided yet.
    bool asksCookieFile() const { return cookieAsk != HandlePool::Cookies::none; }
    // On the worker as the transfer is attached to the multi handle: it
    // uses the cookie file as asked, cookieFile as TransferSetup::cookieFile
    // gave it (looked at once for all).
    void attaching(const char* cookieFile);
    // Has the client follow the transfer's redirects, not libcurl.
    void setRedirectFollower(std::unique_ptr<RedirectFollower> follower) { redirects = std::move(follower); }
    // On the worker, once libcurl completed the transfer with result: whether
    // the handle was set up for the request a redirect asks for (the body
    // kept so far is dropped), to be attached again. If not, result is the
    // transfer's outcome (see RedirectFollower::next).
    bool followRedirect(CURLcode& result);
    // The transfer's outcome, given libcurl's: a body cut at its bound ends
    // with CURLE_FILESIZE_EXCEEDED, a stream its chunk callback stopped with
    // CURLE_ABORTED_BY_CALLBACK, rather than the write error libcurl saw; a
    // download whose file could not be opened or whose last bytes could not
    // be written, with CURLE_WRITE_ERROR;
    // a resumption the server did not answer with the rest of the file, with
    // CURLE_RANGE_ERROR.
    CURLcode outcome(CURLcode result) const;

    // A time limit in libcurl's milliseconds, the longest a long holds if
    // it is longer.
    static long limitMilliseconds(std::chrono::milliseconds limit);

    // Whether the transfer is shown to a trace callback.
    bool traced() const { return static_cast<bool>(tracer.callback); }
    // The body of Body::bytes, which libcurl reads in place.
    const std::string& postData() const;
    // The body of Body::parts, file or reader, which libcurl reads through
    // it; kept until after the handle.
    void setUpload(std::unique_ptr<UploadBody> body) { upload = std::move(body); }

    // Closes the download's file; then reads status, effective URL and
    // total time and frees the handle, unless the handle is gone already.
    void finish();
    // Forgets the completion callback without calling it: the transfer was
    // aborted or dropped. A blocking caller waiting on it then returns.
    void cancel();
    // Closes the download's file and frees the handle without reading
    // anything from it (a dropped transfer).
    void discard();

    int statusCode() const { return status; }
    std::string headerText() const { return headerBytes; }
    std::vector<std::pair<std::string, std::string>> headers() const { return head.fields().fields(); }
    std::string header(const std::string& name) const { return head.field(name); }
    std::string body() const { return content; }
    std::string url() const { return effectiveUrl; }
    std::string filePath() const { return file ? file->path() : std::string(); }
    std::int64_t totalTime() const { return totalMicroseconds; }
    std::string toString() const;

    // The latest head received (the final one once the transfer is over).
    const ResponseHead& responseHead() const { return head; }
    // The body kept, which the reply keeps no longer.
    std::string takeBody() { return std::move(content); }
    // The URL of the request now under way, without credentials.
    std::string currentUrl() const;
    // What finish() read of the transfer: libcurl's times of its phases in
    // microseconds (name lookup, connect, TLS, first byte, total), the HTTP
    // version (CURL_HTTP_VERSION_*) and the redirects followed.
    struct Measures
    {
        std::int64_t phases[5] = {};
        long httpVersion = 0;
        int redirects = 0;
    };
    const Measures& measures() const { return measured; }

    // libcurl callbacks; userdata is the NetworkReplyPrivate.
    static size_t headerSink(char* data, size_t size, size_t count, void* userdata);
    static size_t bodySink(char* data, size_t size, size_t count, void* userdata);
    static size_t fileSink(char* data, size_t size, size_t count, void* userdata);
    static size_t chunkSink(char* data, size_t size, size_t count, void* userdata);
    // Both ways' progress; a download's file is whole once all announced arrived.
    static int progressSink(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
    // libcurl's debug function: hands what it shows to the trace, header
    // values that hold credentials replaced, bodies only if asked.
    static int traceSink(CURL* handle, curl_infotype type, char* data, size_t size, void* userdata);

private:
    // What a resumed download does with the answer to its range.
    enum class Resumption { undecided, append, restart, keepFile };

    bool headEnded();
    bool redirectAhead(long code) const;
    bool announcedWithinBound(long code) const;
    size_t admit(size_t length);
    void slideTimeLimit();
    size_t writeFile(const char* data, size_t length);
    void decideResume(long code);
    void closeFile();
    void releaseHandle();

    CURL* handle;
    HandlePool* handlePool = nullptr;
    HandlePool::Cookies cookieAsk = HandlePool::Cookies::none;
    bool sendsCookieFile = false;
    // Whether the transfer was ever attached: a kept handle that never ran
    // again still counts its last transfer's redirects.
    bool attached = false;
    HandlePool::Cookies cookieUse = HandlePool::Cookies::none;
    HeaderLines sentLines;
    std::shared_ptr<curl_slist> keptList;
    std::shared_ptr<ClientShare> share;
    std::unique_ptr<UploadBody> upload;
    std::unique_ptr<RedirectFollower> redirects;
    CompletionCallback done;
    std::function<bool(NetworkReplyPrivate&)> headHook;
    ProgressCallback progress;
    ProgressCallback uploadProgress;
    ChunkCallback chunks;
    NetworkTrace tracer;
    std::string content;
    std::string headerBytes;
    ResponseHead head;
    // Whether the latest head is the final answer's (not a 1xx or a
    // redirect being followed), and so the body after it the transfer's.
    bool finalHead = true;
    // The transfer follows redirects, by libcurl or the client: a
    // redirect's answer is not the final one, and its body no part of the
    // transfer's.
    bool followingRedirects;
    std::shared_ptr<const std::string> post;
    std::unique_ptr<BlockFile> file;
    // The file could not be opened, or bytes held for it not be written
    // when it was flushed or closed: the transfer fails.
    bool writeFailed = false;
    std::uint64_t resumeOffset = 0;
    Resumption resumption = Resumption::undecided;
    bool rangeRefused = false;
    bool stoppedByCaller = false;
    std::shared_ptr<NetworkManager> owner;
    // The overall limit as the set-up gave it (0: none), and whether writes
    // slide it forward.
    std::chrono::milliseconds limit;
    bool sliding;
    // The limit a write last handed to libcurl; until the first write
    // (limitInstalled false) the set-up's applies.
    std::chrono::milliseconds installedLimit{0};
    bool limitInstalled = false;
    // The most body bytes to keep (0: no bound); see NetworkLimits. With
    // boundAnnounced, a final answer that announces a longer body ends the
    // transfer at its head.
    std::uint64_t maxBody;
    bool boundAnnounced;
    // Body bytes kept so far, counted only under a bound.
    std::uint64_t kept = 0;
    bool overBound = false;
    int status = 0;
    std::string effectiveUrl;
    std::int64_t totalMicroseconds = 0;
    Measures measured;
    std::chrono::steady_clock::time_point startTime;
    std::string host;
    std::chrono::steady_clock::time_point queuedUntil;
    bool slotHeld = false;
};

} // namespace privacy
} // namespace tandrel

#include "network/privacy/NetworkReplyPrivate.h"

#include "network/NetworkManager.h"
#include "network/privacy/Redaction.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <limits>
#include <utility>

namespace tandrel::privacy {

NetworkReplyPrivate::NetworkReplyPrivate(CURL* easyHandle, TransferDescription& description,
                                         std::shared_ptr<NetworkManager> manager)
    : handle(easyHandle)
    , share(description.share)
    , done(std::move(description.done))
    , headHook(std::move(description.head))
    , progress(std::move(description.progress))
    , uploadProgress(std::move(description.uploadProgress))
    , chunks(std::move(description.chunks))
    , tracer(std::move(description.trace))
    , followingRedirects(description.follow != TransferDescription::Follow::none && description.maxRedirects > 0)
    , post(std::move(description.bytes))
    , file(std::move(description.file))
    , owner(std::move(manager))
    , limit(description.timeLimit)
    , sliding(description.sliding)
    , maxBody(description.maxBodySize)
    // Compressed, the announced length is the coded one; a HEAD's answer
    // names the length of a body that does not come.
    , boundAnnounced(!description.compressed && description.method != "HEAD")
    , startTime(std::chrono::steady_clock::now())
    , host(std::move(description.slotKey))
    , queuedUntil(description.queueLimit.count() > 0 ? startTime + description.queueLimit
                                                     : std::chrono::steady_clock::time_point::max())
{
    if (!file)
        return;
    std::error_code ec;
    if (description.resume)
        resumeOffset = std::filesystem::file_size(file->path(), ec);
    if (ec)
        resumeOffset = 0;
    // The file holds exactly this transfer's bytes. One that can't be opened
    // fails the transfer, even when no byte comes to be written.
    writeFailed = !file->open(resumeOffset > 0, resumeOffset);
}

NetworkReplyPrivate::~NetworkReplyPrivate()
{
    closeFile();
    releaseHandle();
}

void NetworkReplyPrivate::finish()
{
    // The download is over: its file is complete and closed before anyone is told.
    closeFile();
    if (handle == nullptr)
        return;
    curl_off_t total = 0;
    curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &total);
    totalMicroseconds = total;
    const char* url = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr)
        effectiveUrl = withoutCredentials(url);
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
    const CURLINFO phases[] = {CURLINFO_NAMELOOKUP_TIME_T, CURLINFO_CONNECT_TIME_T, CURLINFO_APPCONNECT_TIME_T,
                               CURLINFO_STARTTRANSFER_TIME_T, CURLINFO_TOTAL_TIME_T};
    for (std::size_t i = 0; i < std::size(phases); ++i) {
        curl_off_t value = 0;
        curl_easy_getinfo(handle, phases[i], &value);
        measured.phases[i] = value;
    }
    curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &measured.httpVersion);
    long followed = 0;
    if (attached)
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &followed);
    measured.redirects += static_cast<int>(followed);
    releaseHandle();
}

const std::string& NetworkReplyPrivate::postData() const
{
    static const std::string none;
    return post ? *post : none;
}

std::string NetworkReplyPrivate::currentUrl() const
{
    const char* url = nullptr;
    if (handle == nullptr || curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr)
        return effectiveUrl;
    return withoutCredentials(url);
}

bool NetworkReplyPrivate::followRedirect(CURLcode& result)
{
    if (!redirects || handle == nullptr)
        return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline() - std::chrono::steady_clock::now());
    std::shared_ptr<curl_slist> list;
    if (!redirects->next(handle, result, left, list))
        return false;
    // libcurl sends what its read function gives, from where it stopped.
    if (upload && redirects->sendsBody() && !upload->rewind()) {
        result = CURLE_SEND_FAIL_REWIND;
        return false;
    }
    sentLines.list = std::move(list);
    ++measured.redirects;
    content.clear();
    kept = 0;
    return true;
}

void NetworkReplyPrivate::cancel()
{
    // Moved out first: destroying the callback may run arbitrary code.
    const CompletionCallback dropped = std::move(done);
    done = nullptr;
}

void NetworkReplyPrivate::discard()
{
    closeFile();
    releaseHandle();
}

void NetworkReplyPrivate::attaching(const char* cookieFile)
{
    attached = true;
    if (cookieAsk != HandlePool::Cookies::none && cookieFile != nullptr && handle != nullptr) {
        if (sendsCookieFile)
            curl_easy_setopt(handle, CURLOPT_COOKIEFILE, cookieFile);
        if (cookieAsk == HandlePool::Cookies::written)
            curl_easy_setopt(handle, CURLOPT_COOKIEJAR, cookieFileName);
        cookieUse = cookieAsk;
    }
    cookieAsk = HandlePool::Cookies::none;
}

void NetworkReplyPrivate::releaseHandle()
{
    // What the handle points at must outlive it.
    if (handle != nullptr && handlePool != nullptr)
        handlePool->give(handle, cookieUse);
    else if (handle != nullptr)
        curl_easy_cleanup(handle);
    handle = nullptr;
    sentLines = {};
    upload.reset();
    share.reset();
}

CURLcode NetworkReplyPrivate::outcome(CURLcode result) const
{
    if (result == CURLE_OK && writeFailed)
        return CURLE_WRITE_ERROR;
    if (result != CURLE_OK && result != CURLE_WRITE_ERROR)
        return result;
    if (rangeRefused)
        return CURLE_RANGE_ERROR;
    if (result == CURLE_WRITE_ERROR && overBound)
        return CURLE_FILESIZE_EXCEEDED;
    return result == CURLE_WRITE_ERROR && stoppedByCaller ? CURLE_ABORTED_BY_CALLBACK : result;
}

long NetworkReplyPrivate::limitMilliseconds(std::chrono::milliseconds limit)
{
    constexpr long longest = std::numeric_limits<long>::max();
    return limit.count() > longest ? longest : static_cast<long>(limit.count());
}

std::string NetworkReplyPrivate::toString() const
{
    return "reply:\nurl:" + effectiveUrl + "\nstatus code:" + std::to_string(status)
           + " (status code 200 means ok,status code 0 means can not get reply from remote)\nheader:" + headerBytes
           + "\nbody:" + content + "\n";
}

namespace {

// Runs write on the reply behind libcurl's user pointer. A missing reply or
// anything thrown gives 0, which libcurl turns into its write error: no
// exception may cross libcurl.
template <class Write>
size_t sink(void* userdata, Write write)
{
    auto* reply = static_cast<NetworkReplyPrivate*>(userdata);
    if (reply == nullptr)
        return 0;
    try {
        return write(*reply);
    } catch (...) {
        return 0;
    }
}

} // namespace

size_t NetworkReplyPrivate::headerSink(char* data, size_t size, size_t count, void* userdata)
{
    return sink(userdata, [&](NetworkReplyPrivate& reply) -> size_t {
        reply.headerBytes.append(data, size * count);
        if (reply.head.take(data, size * count) && !reply.headEnded())
            return 0;
        return size * count;
    });
}

size_t NetworkReplyPrivate::bodySink(char* data, size_t size, size_t count, void* userdata)
{
    return sink(userdata, [&](NetworkReplyPrivate& reply) {
        if (!reply.finalHead)
            return size * count;
        const size_t admitted = reply.admit(size * count);
        reply.content.append(data, admitted);
        return admitted;
    });
}

size_t NetworkReplyPrivate::fileSink(char* data, size_t size, size_t count, void* userdata)
{
    return sink(userdata, [&](NetworkReplyPrivate& reply) { return reply.writeFile(data, size * count); });
}

size_t NetworkReplyPrivate::chunkSink(char* data, size_t size, size_t count, void* userdata)
{
    return sink(userdata, [&](NetworkReplyPrivate& reply) -> size_t {
        reply.slideTimeLimit();
        if (!reply.finalHead)
            return size * count;
        const size_t admitted = reply.admit(size * count);
        if (admitted > 0 && !reply.chunks(data, admitted)) {
            reply.stoppedByCaller = true;
            return 0;
        }
        return admitted;
    });
}

// At the end of a response's head: whether the transfer goes on. The final
// answer's head decides a resumption, and ends a transfer whose announced
// body is past the bound.
bool NetworkReplyPrivate::headEnded()
{
    long code = 0;
    if (handle == nullptr || curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code == 0) {
        // No answer of the server's yet: a proxy's to CONNECT.
        head.clear();
        return true;
    }
    finalHead = code >= 200 && !redirectAhead(code);
    if (!finalHead)
        return true;
    status = static_cast<int>(code);
    decideResume(code);
    if (headHook && !headHook(*this)) {
        stoppedByCaller = true;
        return false;
    }
    if (announcedWithinBound(code))
        return true;
    overBound = true;
    return false;
}

// libcurl follows every 3xx answer with a Location; the client's own
// follower those whose rules it knows.
bool NetworkReplyPrivate::redirectAhead(long code) const
{
    if (!followingRedirects || head.field("Location").empty())
        return false;
    return redirects ? RedirectFollower::isRedirect(code) : code >= 300 && code < 400;
}

bool NetworkReplyPrivate::announcedWithinBound(long code) const
{
    if (!boundAnnounced || maxBody == 0 || code == 204 || code == 304)
        return true;
    const std::string length = head.field("Content-Length");
    std::uint64_t announced = 0;
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), announced);
    if (error == std::errc::result_out_of_range)
        return false;
    // No length, or none libcurl would take: the sinks hold the bound.
    return error != std::errc() || end != length.data() + length.size() || announced <= maxBody;
}

// How many of length more body bytes the bound lets in. Fewer than length
// (libcurl then fails the transfer) marks the transfer as over its bound.
size_t NetworkReplyPrivate::admit(size_t length)
{
    if (maxBody == 0)
        return length;
    const std::uint64_t room = maxBody - kept;
    if (length > room) {
        overBound = true;
        length = static_cast<size_t>(room);
    }
    kept += length;
    return length;
}

// Slides the overall limit forward with every write, so a transfer that
// keeps receiving is never cut off, while one that stalls for about its
// limit + 1 s ends with CURLE_OPERATION_TIMEDOUT. The limit moves in whole
// seconds: libcurl hears of it only when it moves.
void NetworkReplyPrivate::slideTimeLimit()
{
    if (!sliding || limit == std::chrono::milliseconds::zero())
        return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - startTime);
    const std::chrono::milliseconds next = elapsed + std::chrono::seconds(1) + limit;
    if (next != installedLimit || !limitInstalled) {
        installedLimit = next;
        limitInstalled = true;
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limitMilliseconds(next));
    }
}

size_t NetworkReplyPrivate::writeFile(const char* data, size_t length)
{
    slideTimeLimit();
    if (rangeRefused)
        return 0;
    if (resumption == Resumption::keepFile)
        return length;
    const size_t admitted = admit(length);
    return file->append(data, admitted) ? admitted : 0;
}

// A resumed download asked for the bytes past the file's end; the final
// answer decides. 206 from there on: they are appended. 200: the whole body
// comes, and replaces the file. 416 is the answer for a file that is
// complete already, when the server names that size. Any other answer
// leaves the file as it was.
void NetworkReplyPrivate::decideResume(long code)
{
    if (resumeOffset == 0)
        return;
    const std::string contentRange = head.field("Content-Range");
    const std::string from = "bytes " + std::to_string(resumeOffset) + "-";
    rangeRefused = false;
    if (code == 206) {
        resumption = Resumption::append;
        rangeRefused = contentRange.compare(0, from.size(), from) != 0;
    } else if (code == 200) {
        resumption = Resumption::restart;
        writeFailed = !file->truncate() || writeFailed;
    } else {
        resumption = Resumption::keepFile;
        rangeRefused = code == 416 && contentRange != "bytes */" + std::to_string(resumeOffset);
    }
}

void NetworkReplyPrivate::closeFile()
{
    if (file && !file->close())
        writeFailed = true;
}

int NetworkReplyPrivate::progressSink(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                      curl_off_t ulnow)
{
    auto* reply = static_cast<NetworkReplyPrivate*>(userdata);
    if (reply == nullptr)
        return 0;
    try {
        // Everything announced has arrived: the held tail is written, so the
        // file is whole when progress says so. It stays open until finish()
        // closes it, before the completion callback runs.
        if (reply->file && dltotal > 0 && dlnow >= dltotal && !reply->file->flush())
            reply->writeFailed = true;
        // A resumed download counts the bytes it had too.
        const std::uint64_t before = reply->resumption == Resumption::append ? reply->resumeOffset : 0;
        if (reply->progress && dltotal != 0)
            reply->progress(before + static_cast<std::uint64_t>(dlnow), before + static_cast<std::uint64_t>(dltotal));
    } catch (...) {
    }
    try {
        if (reply->uploadProgress && ultotal != 0)
            reply->uploadProgress(static_cast<unsigned long long>(ulnow), static_cast<unsigned long long>(ultotal));
    } catch (...) {
    }
    return 0;
}

int NetworkReplyPrivate::traceSink(CURL*, curl_infotype type, char* data, size_t size, void* userdata)
{
    auto* reply = static_cast<NetworkReplyPrivate*>(userdata);
    if (reply == nullptr || !reply->tracer.callback)
        return 0;
    const TraceKind kinds[] = {TraceKind::text,    TraceKind::headerIn, TraceKind::headerOut, TraceKind::dataIn,
                               TraceKind::dataOut, TraceKind::tlsIn,    TraceKind::tlsOut};
    if (type < CURLINFO_TEXT || type > CURLINFO_SSL_DATA_OUT)
        return 0;
    const TraceKind kind = kinds[type];
    const bool body = type >= CURLINFO_DATA_IN;
    if (body && !reply->tracer.bodies)
        return 0;
    try {
        const std::string text(data, size);
        reply->tracer.callback(kind, body ? text : redactedTrace(text));
    } catch (...) {
    }
    return 0;
}

} // namespace tandrel::privacy

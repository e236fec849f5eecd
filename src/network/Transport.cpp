/*
 * Wraps a Transport so that each request it is handed is first copied into a mutex-guarded list
 * and then served by the wrapped handler. The returned lambda and requests() both reach the same
 * shared Record.
 */
#include "network/Transport.h"

#include "network/Response.h"

#include <mutex>
#include <utility>

namespace tandrel {

struct TransportRecorder::Record
{
    explicit Record(Transport handler)
        : handler(std::move(handler))
    {
    }

    const Transport handler;
    std::mutex mutex;
    std::vector<TransportRequest> seen;
};

TransportRecorder::TransportRecorder(Transport handler)
    : record(std::make_shared<Record>(std::move(handler)))
{
}

Transport TransportRecorder::transport() const
{
    // The lambda holds its own shared_ptr, so the record lives on for as long as a client keeps
    // the transport, even after the recorder is gone.
    return [record = record](const TransportRequest& request) {
        {
            std::lock_guard<std::mutex> lock(record->mutex);
            record->seen.push_back(request);
        }
        // The handler runs after the lock is released, so a slow handler does not hold up
        // requests() or other recordings.
        return record->handler(request);
    };
}

std::vector<TransportRequest> TransportRecorder::requests() const
{
    std::lock_guard<std::mutex> lock(record->mutex);
    return record->seen;
}

} // namespace tandrel

// One HTTPS GET with libcurl's easy interface, redirects followed here, the body delivered in blocks.
#pragma once

#include "base/result.h"
#include "installer/transfer/response_head.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace orvessa {

struct ConnectionLimits {
    int connect_timeout_s = 30; // each connection attempt and the TLS handshake
    int stall_timeout_s = 30;   // no byte of the final head or the body for this long (1xx heads
                                // are not the answer and do not count)
};

struct ResponseHead {
    int status = 0;
    HeaderList headers;
};

// What the requests of one transfer share, each on its own connection: TLS sessions (a later
// handshake resumes the first one's session instead of a full one: no certificate chain to send
// and check again) and name lookups. Safe to use from several requests' threads at once; it must
// outlive every request that uses it.
class ConnectionShare {
public:
    ConnectionShare();
    ~ConnectionShare();
    ConnectionShare(const ConnectionShare&) = delete;
    ConnectionShare& operator=(const ConnectionShare&) = delete;

    // The libcurl share handle (CURLSH*), or null when libcurl could not make one: then every
    // request does its own handshake and lookup, as without a share.
    void* handle() const;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

struct GetHandlers {
    // Called once for a 2xx head; a failure abandons the request with its message.
    std::function<Status(const ResponseHead&)> on_head;
    // Called with blocks of at most BLOCK_SIZE bytes, in order; a failure abandons the request.
    std::function<Status(const char* data, qint64 size)> on_block;
    // Tested before each block and while waiting; true abandons the request as cancelled.
    std::function<bool()> is_cancelled;
    // Sessions and lookups shared with the transfer's other requests; none when null.
    ConnectionShare* share = nullptr;
};

struct GetResult {
    enum class Kind { completed, failed, cancelled };
    Kind kind = Kind::failed;
    QString error; // the failure's own description
    // A refusal's head (status outside 2xx, no redirect): its status and headers; 0 when none came.
    int status = 0;
    HeaderList headers;
    // The connection was refused, reset or closed before any response head.
    bool dropped_before_head = false;
};

inline constexpr qint64 BLOCK_SIZE = 262144;

// GET `url` with exactly `request_headers` (besides Host). Follows 301/302/303/307/308 to https
// locations with the same headers; any other status outside 2xx, a refused redirect, a connection,
// TLS or transport failure, or a stall fails. A body that ends before its announced length without a
// transport error completes (the caller notices the shortfall); a chunked body cut short fails.
GetResult https_get(const QString& url, const QList<QByteArray>& request_headers,
                    const ConnectionLimits& limits, const GetHandlers& handlers);

} // namespace orvessa

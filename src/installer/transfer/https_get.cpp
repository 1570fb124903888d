#include "installer/transfer/https_get.h"

#include "installer/transfer/proxy_rules.h"
#include "installer/transfer/redirects.h"

#include <QUrl>

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace orvessa {

namespace {

void ensure_curl_initialised() {
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialised;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using Clock = std::chrono::steady_clock;

// State of one hop (one request to one location).
struct Hop {
    const GetHandlers* handlers = nullptr;
    CURL* easy = nullptr;
    int stall_timeout_s = 30;

    // Head being read.
    int status = 0;
    HeaderList headers;
    bool head_done = false;
    bool head_accepted = false;
    bool chunked = false;

    // Why the request was stopped from a callback.
    QString stop_error;
    bool cancelled = false;
    bool redirect = false;
    QByteArray location;

    // Body blocks.
    std::vector<char> block;
    bool sink_failed = false;

    // The stall clock runs from the end of the handshake.
    bool connected = false;
    Clock::time_point last_data;

    void saw_data() { last_data = Clock::now(); }

    bool deliver(const char* data, qint64 size) {
        const Status delivered = handlers->on_block(data, size);
        if (!delivered) {
            sink_failed = true;
            stop_error = delivered.failure().message;
        }
        return delivered.ok();
    }

    bool flush_block() {
        if (block.empty() || sink_failed)
            return !sink_failed;
        const bool ok = deliver(block.data(), static_cast<qint64>(block.size()));
        block.clear();
        return ok;
    }
};

bool is_interim(int status) {
    return status >= 100 && status < 200;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const size_t length = size * count;
    if (hop->head_done) {
        hop->saw_data();
        return length; // trailers after a chunked body
    }
    const QByteArray line(data, static_cast<qsizetype>(length));
    const bool status_line = line.startsWith("HTTP/");
    if (status_line) {
        hop->headers.clear();
        const QList<QByteArray> parts = line.trimmed().split(' ');
        hop->status = parts.size() >= 2 ? parts.at(1).toInt() : 0;
    }
    // An interim head ("102 Processing") is no part of the answer: a server that sends one every
    // few seconds must not hold a request open past the stall limit.
    if (!is_interim(hop->status))
        hop->saw_data();
    if (status_line)
        return length;
    if (line != "\r\n" && line != "\n") {
        QByteArray name, value;
        if (split_header_line(line, &name, &value))
            hop->headers.append({name, value});
        return length;
    }
    if (is_interim(hop->status))
        return length; // the final head follows
    hop->head_done = true;
    if (hop->status >= 200 && hop->status < 300) {
        const QByteArray encoding = find_header(hop->headers, "Transfer-Encoding").value_or(QByteArray());
        hop->chunked = encoding.toLower().contains("chunked");
        const Status accepted = hop->handlers->on_head(ResponseHead{hop->status, hop->headers});
        if (!accepted) {
            hop->stop_error = accepted.failure().message;
            return 0;
        }
        hop->head_accepted = true;
        return length;
    }
    if (is_redirect_status(hop->status)) {
        hop->redirect = true;
        hop->location = find_header(hop->headers, "Location").value_or(QByteArray());
        return 0;
    }
    hop->stop_error = QStringLiteral("el servidor respondió HTTP %1").arg(hop->status);
    return 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const size_t length = size * count;
    hop->saw_data();
    if (!hop->head_accepted)
        return 0;
    if (hop->handlers->is_cancelled()) {
        hop->cancelled = true;
        return 0;
    }
    size_t used = 0;
    while (used < length) {
        const size_t take = std::min(length - used, static_cast<size_t>(BLOCK_SIZE) - hop->block.size());
        if (hop->block.empty() && take == static_cast<size_t>(BLOCK_SIZE)) {
            // A whole block straight from curl's buffer, without copying it.
            if (!hop->deliver(data + used, BLOCK_SIZE))
                return 0;
        } else {
            hop->block.insert(hop->block.end(), data + used, data + used + take);
            if (hop->block.size() == static_cast<size_t>(BLOCK_SIZE) && !hop->flush_block())
                return 0;
        }
        used += take;
    }
    return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* hop = static_cast<Hop*>(user);
    if (hop->handlers->is_cancelled()) {
        hop->cancelled = true;
        return 1;
    }
    if (!hop->connected) {
        curl_off_t handshake_done = 0;
        if (curl_easy_getinfo(hop->easy, CURLINFO_APPCONNECT_TIME_T, &handshake_done) == CURLE_OK &&
            handshake_done > 0) {
            hop->connected = true;
            hop->saw_data();
        }
        return 0;
    }
    if (Clock::now() - hop->last_data > std::chrono::seconds(hop->stall_timeout_s)) {
        hop->stop_error =
            QStringLiteral("el servidor no envió datos durante %1 segundos").arg(hop->stall_timeout_s);
        return 1;
    }
    return 0;
}

// Trust store. Debian's libcurl is built with a fixed CA bundle path, so OpenSSL's own SSL_CERT_FILE
// and SSL_CERT_DIR would be ignored; hand them over explicitly, as OpenSSL's default store would use
// them. On Windows the system's certificate store is used.
void set_trust_store(CURL* easy) {
#ifdef Q_OS_WIN
    // Revocation is checked where its servers answer: a blocked CRL or OCSP server (firewalls,
    // inspecting proxies, captive portals) would otherwise fail every handshake with Schannel.
    const long options = CURLSSLOPT_NATIVE_CA | CURLSSLOPT_REVOKE_BEST_EFFORT;
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, options);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_OPTIONS, options);
#else
    // The same store verifies an https:// proxy.
    const QByteArray file = qgetenv("SSL_CERT_FILE");
    if (!file.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, file.constData());
        curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, file.constData());
    }
    const QByteArray dir = qgetenv("SSL_CERT_DIR");
    if (!dir.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_CAPATH, dir.constData());
        curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, dir.constData());
    }
#endif
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
}

// A proxy whose address names no credentials is answered, on Windows, as the logged-on user
// (Negotiate or NTLM through SSPI, curl's empty user name); credentials in the address are used as
// they are, everywhere.
void set_proxy_auth(CURL* easy, const QString& proxy) {
#ifdef Q_OS_WIN
    const QUrl address(proxy.contains(QStringLiteral("://")) ? proxy : QStringLiteral("http://") + proxy);
    if (proxy.isEmpty() || !address.userName().isEmpty())
        return;
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
    curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, ":");
#else
    Q_UNUSED(easy);
    Q_UNUSED(proxy);
#endif
}

using HeaderListOwner = std::unique_ptr<curl_slist, ListDeleter>;

// The request's header lines, appended straight into the list curl reads.
Result<HeaderListOwner> header_list_of(const QList<QByteArray>& request_headers) {
    HeaderListOwner list;
    const auto append = [&list](const char* line) {
        // On failure curl returns null and leaves the list as it was; on success it returns the
        // list's head, which is new only for the first line.
        curl_slist* head = curl_slist_append(list.get(), line);
        if (head && !list)
            list.reset(head);
        return head != nullptr;
    };
    bool appended = true;
    for (const QByteArray& header : request_headers)
        appended = appended && append(header.constData());
    // curl adds "Accept: */*" by default; the empty value removes it.
    if (!appended || !append("Accept:"))
        return Failure::other(QStringLiteral("sin memoria para la petición"));
    return list;
}

// One hop's options: the request, the callbacks, the trust store and the proxy.
void set_up_hop(Hop& hop, const QString& url, curl_slist* header_list, const ConnectionLimits& limits,
                char* error_buffer, const ProxyChoice& proxy) {
    CURL* e = hop.easy;
    // curl copies the strings it is given.
    curl_easy_setopt(e, CURLOPT_URL, url.toUtf8().constData());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
#else
    curl_easy_setopt(e, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(BLOCK_SIZE));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout_s));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &hop);
    set_trust_store(e);
    // Set explicitly (an empty proxy means directly) so that no other variable, such as
    // all_proxy, is consulted.
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.proxy.toUtf8().constData());
    curl_easy_setopt(e, CURLOPT_NOPROXY, proxy.no_proxy.toUtf8().constData());
    curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set_proxy_auth(e, proxy.proxy);
    if (hop.handlers->share && hop.handlers->share->handle())
        curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(hop.handlers->share->handle()));
}

GetResult ended(GetResult::Kind kind, QString error = {}) {
    GetResult result;
    result.kind = kind;
    result.error = std::move(error);
    return result;
}

// The request's result once a hop has ended, or nothing when the hop redirected: then `url` is the
// location to request next.
std::optional<GetResult> hop_result(Hop& hop, CURLcode code, const char* error_buffer,
                                    RedirectTracker& redirects, QString& url) {
    // Bytes that arrived before the end, whatever ended the body, belong to the archive.
    if (hop.head_accepted)
        hop.flush_block();
    if (hop.sink_failed)
        return ended(GetResult::Kind::failed, hop.stop_error);
    if (hop.cancelled)
        return ended(GetResult::Kind::cancelled);
    if (hop.redirect) {
        const Result<QString> next = redirects.follow(hop.location);
        if (!next)
            return ended(GetResult::Kind::failed, next.failure().message);
        url = *next;
        if (hop.handlers->is_cancelled())
            return ended(GetResult::Kind::cancelled);
        return std::nullopt;
    }
    if (!hop.stop_error.isEmpty())
        return ended(GetResult::Kind::failed, hop.stop_error);
    if (code == CURLE_OK || (code == CURLE_PARTIAL_FILE && hop.head_accepted && !hop.chunked))
        return ended(GetResult::Kind::completed);
    long connect_status = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_HTTP_CONNECTCODE, &connect_status);
    if (connect_status == 407)
        return ended(GetResult::Kind::failed, QStringLiteral("el proxy pide autenticación (HTTP 407)"));
    return ended(GetResult::Kind::failed, error_buffer[0] ? QString::fromUtf8(error_buffer).trimmed()
                                                          : QString::fromUtf8(curl_easy_strerror(code)));
}

} // namespace

struct ConnectionShare::Data {
    CURLSH* share = nullptr;
    // One lock per kind of shared data, so that a lookup never waits for a session being stored.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void lock(CURL*, curl_lock_data kind, curl_lock_access, void* user) {
        static_cast<Data*>(user)->locks.at(static_cast<size_t>(kind)).lock();
    }
    static void unlock(CURL*, curl_lock_data kind, void* user) {
        static_cast<Data*>(user)->locks.at(static_cast<size_t>(kind)).unlock();
    }
};

ConnectionShare::ConnectionShare() : data(std::make_unique<Data>()) {
    ensure_curl_initialised();
    CURLSH* share = curl_share_init();
    if (!share)
        return;
    const bool set_up = curl_share_setopt(share, CURLSHOPT_USERDATA, data.get()) == CURLSHE_OK &&
                        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Data::lock) == CURLSHE_OK &&
                        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Data::unlock) == CURLSHE_OK;
    if (!set_up) {
        curl_share_cleanup(share);
        return;
    }
    // Each is optional: a TLS back end that cannot share sessions still shares lookups. Connections
    // are never shared: every request has its own.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    data->share = share;
}

ConnectionShare::~ConnectionShare() {
    if (data->share)
        curl_share_cleanup(data->share);
}

void* ConnectionShare::handle() const {
    return data->share;
}

GetResult https_get(const QString& first_url, const QList<QByteArray>& request_headers,
                    const ConnectionLimits& limits, const GetHandlers& handlers) {
    ensure_curl_initialised();
    const Result<HeaderListOwner> header_list = header_list_of(request_headers);
    if (!header_list)
        return ended(GetResult::Kind::failed, header_list.failure().message);
    const std::optional<SystemProxySettings> system_proxy = read_system_proxy_settings();
    const EnvironmentLookup environment = [](const char* name) { return qEnvironmentVariable(name); };

    RedirectTracker redirects(first_url);
    QString url = first_url;
    for (;;) {
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        if (!easy)
            return ended(GetResult::Kind::failed, QStringLiteral("no se pudo iniciar el cliente HTTP"));
        Hop hop;
        hop.handlers = &handlers;
        hop.easy = easy.get();
        hop.stall_timeout_s = limits.stall_timeout_s;
        hop.block.reserve(BLOCK_SIZE);
        char error_buffer[CURL_ERROR_SIZE] = {};
        const QUrl parsed(url);
        set_up_hop(hop, url, header_list->get(), limits, error_buffer,
                   choose_proxy(environment, system_proxy, parsed.host(), parsed.port(443)));
        const CURLcode code = curl_easy_perform(easy.get());
        if (std::optional<GetResult> result = hop_result(hop, code, error_buffer, redirects, url)) {
            if (hop.head_done && !hop.head_accepted) {
                result->status = hop.status;
                result->headers = hop.headers;
            }
            result->dropped_before_head =
                !hop.head_done &&
                (code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR ||
                 code == CURLE_GOT_NOTHING || code == CURLE_SSL_CONNECT_ERROR);
            return *result;
        }
    }
}

} // namespace orvessa

/*
 * Performs one HTTPS GET with libcurl on the calling thread and hands the body to the caller in
 * blocks. Each location in a redirect chain gets a new curl handle and a new Hop, which is the
 * only state the callbacks share. on_header judges the response head, on_body gathers bytes into
 * blocks once that head is accepted, and on_progress watches for cancellation and silence. A
 * callback that stops the transfer records the reason in the Hop first, because curl's own code
 * only says that a callback aborted; https_get reads those reasons before it looks at the code.
 */
#include "installer/https_get.h"

#include "installer/proxy_rules.h"
#include "installer/redirects.h"

#include <QUrl>

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <vector>

namespace orvessa {

namespace {

// A function-local static is initialised once even when several threads arrive together, so
// requests on different threads can all call this first.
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
    // Borrowed: the handlers and the handle must outlive the hop's transfer.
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
    // Kept apart from stop_error so that flush_block never offers more data to a sink that has
    // refused a block.
    bool sink_failed = false;

    // The stall clock runs from the end of the handshake.
    bool connected = false;
    Clock::time_point last_data;

    // Both header lines and body bytes restart the stall clock, so a slow but steady head does not
    // count as silence.
    void saw_data() { last_data = Clock::now(); }

    bool deliver(const char* data, qint64 size) {
        const Outcome outcome = handlers->on_block(data, size);
        if (!outcome.ok) {
            sink_failed = true;
            stop_error = outcome.message;
        }
        return outcome.ok;
    }

    // Delivers a partly filled block as well, which is how the tail of the body gets out. An empty
    // block is no failure: the result then only tells whether the sink is still accepting.
    // Clearing keeps the vector's capacity for the next block.
    bool flush_block() {
        if (block.empty() || sink_failed)
            return !sink_failed;
        const bool ok = deliver(block.data(), static_cast<qint64>(block.size()));
        block.clear();
        return ok;
    }
};

// curl calls this once per header line. Returning anything but the line's length aborts the
// transfer, so each return of 0 below is a deliberate stop.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const size_t length = size * count;
    hop->saw_data();
    if (hop->head_done)
        return length; // trailers after a chunked body
    const QByteArray line(data, static_cast<qsizetype>(length));
    // A status line starts a new head, so headers from an interim response must not mix with the
    // final ones. "HTTP/1.1 206 Partial Content" splits into parts whose second is 206; a line
    // without a second part gives status 0, which ends as an error at the blank line.
    if (line.startsWith("HTTP/")) {
        hop->headers.clear();
        const QList<QByteArray> parts = line.trimmed().split(' ');
        hop->status = parts.size() >= 2 ? parts.at(1).toInt() : 0;
        return length;
    }
    // Only the blank line that closes the head goes past this point; the status is not acted on
    // before all its headers are known.
    if (line != "\r\n" && line != "\n") {
        QByteArray name, value;
        if (split_header_line(line, &name, &value))
            hop->headers.append({name, value});
        return length;
    }
    if (hop->status >= 100 && hop->status < 200)
        return length; // an interim head; the final one follows
    hop->head_done = true;
    if (hop->status >= 200 && hop->status < 300) {
        // Remembered for the end of the transfer: a chunked body marks its own end, so a cut in
        // one is judged differently from a cut in a plain body.
        const QByteArray encoding = find_header(hop->headers, "Transfer-Encoding").value_or(QByteArray());
        hop->chunked = encoding.toLower().contains("chunked");
        const Outcome outcome = hop->handlers->on_head(ResponseHead{hop->status, hop->headers});
        if (!outcome.ok) {
            hop->stop_error = outcome.message;
            return 0;
        }
        hop->head_accepted = true;
        return length;
    }
    if (is_redirect_status(hop->status)) {
        // Stopping here skips the redirect's body. The location may be empty when the header is
        // absent; the tracker is given it as it is.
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
    // Splits what curl delivers at block boundaries. If the block lacks 10 bytes and 25 arrive,
    // the first round takes 10 and flushes, and the second leaves 15 in the emptied block.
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

// curl calls this regularly even when no data flows, which is what lets a silent connection be
// cancelled or timed out. A nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* hop = static_cast<Hop*>(user);
    if (hop->handlers->is_cancelled()) {
        hop->cancelled = true;
        return 1;
    }
    if (!hop->connected) {
        curl_off_t handshake_done = 0;
        // This time stays 0 until the TLS handshake is done. Until then the connect timeout is the
        // limit, and the stall clock has no starting point to compare with.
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
    // Both checks are needed: the first verifies the certificate chain, the second that the
    // certificate belongs to the host asked for.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
}

// A proxy whose address names no credentials is answered, on Windows, as the logged-on user
// (Negotiate or NTLM through SSPI, curl's empty user name); credentials in the address are used as
// they are, everywhere.
void set_proxy_auth(CURL* easy, const QString& proxy) {
#ifdef Q_OS_WIN
    // Without a scheme, QUrl could take the host in "proxy.local:8080" for the scheme, and a user
    // name in the address would not be found.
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

} // namespace

GetResult https_get(const QString& first_url, const QList<QByteArray>& request_headers,
                    const ConnectionLimits& limits, const GetHandlers& handlers) {
    ensure_curl_initialised();
    GetResult result;

    curl_slist* raw_list = nullptr;
    // curl adds "Accept: */*" by default; the empty value removes it.
    QList<QByteArray> all_headers = request_headers;
    all_headers.append("Accept:");
    for (const QByteArray& header : all_headers) {
        curl_slist* appended = curl_slist_append(raw_list, header.constData());
        if (!appended) {
            // A failed append leaves the earlier list intact and still owned here, since the
            // unique_ptr takes over only after the loop.
            curl_slist_free_all(raw_list);
            result.error = QStringLiteral("sin memoria para la petición");
            return result;
        }
        raw_list = appended;
    }
    // curl keeps only a pointer to this list, so it is declared outside the loop and outlives
    // every handle that uses it.
    const std::unique_ptr<curl_slist, ListDeleter> header_list(raw_list);

    const std::optional<SystemProxySettings> system_proxy = read_system_proxy_settings();
    const EnvironmentLookup environment = [](const char* name) { return qEnvironmentVariable(name); };

    // Lives across all hops, so each step is judged by the same tracker.
    RedirectTracker redirects(first_url);
    QString url = first_url;
    for (;;) {
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        if (!easy) {
            result.error = QStringLiteral("no se pudo iniciar el cliente HTTP");
            return result;
        }
        CURL* e = easy.get();
        Hop hop;
        hop.handlers = &handlers;
        hop.easy = e;
        hop.stall_timeout_s = limits.stall_timeout_s;
        hop.block.reserve(BLOCK_SIZE);
        char error_buffer[CURL_ERROR_SIZE] = {};

        const QByteArray url_bytes = url.toUtf8();
        curl_easy_setopt(e, CURLOPT_URL, url_bytes.constData());
#if LIBCURL_VERSION_NUM >= 0x075500
        // 0x075500 is libcurl 7.85.0, where the string form of this option appeared. Either form
        // makes curl refuse a URL that is not https.
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
#else
        curl_easy_setopt(e, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());
        // Redirects come back to the loop below, where the tracker can refuse a step and the proxy
        // is chosen again for the new host.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        // Keeps curl from using signals for timeouts, which would be unsafe with several threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(BLOCK_SIZE));
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout_s));
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
        // The progress callback is off by default; without this line on_progress would never run.
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &hop);
        set_trust_store(e);

        const QUrl parsed(url);
        const ProxyChoice proxy = choose_proxy(environment, system_proxy, parsed.host(), parsed.port(443));
        const QByteArray proxy_bytes = proxy.proxy.toUtf8();
        const QByteArray no_proxy_bytes = proxy.no_proxy.toUtf8();
        // Set explicitly (an empty proxy means directly) so that no other variable, such as
        // all_proxy, is consulted.
        curl_easy_setopt(e, CURLOPT_PROXY, proxy_bytes.constData());
        curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy_bytes.constData());
        curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
        // Otherwise the proxy's own "200" reply to CONNECT would reach on_header, be taken for the
        // server's head and set head_done before the real one came.
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        set_proxy_auth(e, proxy.proxy);

        const CURLcode code = curl_easy_perform(e);
        // Bytes that arrived before the end, whatever ended the body, belong to the archive.
        if (hop.head_accepted)
            hop.flush_block();

        // The order of these checks matters. A failed sink comes first, as the flush above can
        // fail even after a cancellation or a clean end, and the recorded reasons come before the
        // code, which is an error whenever a callback stopped the transfer.
        if (hop.sink_failed) {
            result.error = hop.stop_error;
            return result;
        }
        if (hop.cancelled) {
            result.kind = GetResult::Kind::cancelled;
            return result;
        }
        if (hop.redirect) {
            const RedirectTracker::Step step = redirects.follow(hop.location);
            if (!step.ok) {
                result.error = step.error;
                return result;
            }
            url = step.url;
            if (handlers.is_cancelled()) {
                result.kind = GetResult::Kind::cancelled;
                return result;
            }
            continue;
        }
        if (!hop.stop_error.isEmpty()) {
            result.error = hop.stop_error;
            return result;
        }
        // A plain body that ends short of its announced length also counts as completed, so
        // completed does not promise every byte: the caller has to count what it received. A
        // chunked body cut short stays an error.
        if (code == CURLE_OK || (code == CURLE_PARTIAL_FILE && hop.head_accepted && !hop.chunked)) {
            result.kind = GetResult::Kind::completed;
            return result;
        }
        // With a tunnel, the proxy's refusal is not in hop.status, because its head is suppressed;
        // curl keeps that status separately.
        long connect_status = 0;
        curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connect_status);
        if (connect_status == 407) {
            result.error = QStringLiteral("el proxy pide autenticación (HTTP 407)");
            return result;
        }
        // curl fills the buffer only when it has details to give; otherwise the general text for
        // the code is used.
        result.error = error_buffer[0] ? QString::fromUtf8(error_buffer).trimmed()
                                       : QString::fromUtf8(curl_easy_strerror(code));
        return result;
    }
}

} // namespace orvessa

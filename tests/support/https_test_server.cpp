/*
 * Runs the helper scripts as child processes and queries the HTTPS server through libcurl.
 * make_test_ca has to fill a directory first, because HttpsTestServer::start takes the CA,
 * certificate and key paths from it. Both start methods keep the port that their script prints;
 * url() builds on it, and control, log and active send their requests there, checked against the
 * stored CA file. The destructors call stop, so a child does not outlive its object.
 */
#include "https_test_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <curl/curl.h>

#ifndef ORVESSA_SOURCE_DIR
#error "ORVESSA_SOURCE_DIR must be defined"
#endif

namespace orvessa::test {

static QString support_dir() {
    return QStringLiteral(ORVESSA_SOURCE_DIR "/tests/support");
}

bool make_test_ca(const QString& dir) {
    QProcess process;
    process.start(QStringLiteral("bash"), {support_dir() + QStringLiteral("/make_test_ca.sh"), dir});
    // A timeout after 60 seconds, a crash and a nonzero exit code all count as failure;
    // waitForFinished also returns false when bash could not be started.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool write_package(const QString& path, qint64 size, quint32 seed) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The same seed and size give the same bytes again, so a test can recreate a package instead
    // of keeping a copy.
    QRandomGenerator generator(seed);
    // The 1 MiB block may start uninitialized because fillRange overwrites all 262144 words before
    // a byte is written out.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        generator.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        // It begins as a ZIP archive does (a local file header's signature): a whole-body answer
        // is taken for the package only when its first bytes can begin one.
        if (left == size)
            block.replace(0, 4, QByteArray("PK\x03\x04", 4));
        // The last block is cut to what remains: 1572864 bytes are written as 1048576 and then
        // 524288. A size of 0 skips the loop and leaves an empty file without the signature.
        const qint64 n = std::min<qint64>(left, block.size());
        if (file.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

QByteArray file_sha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

HttpsTestServer::~HttpsTestServer() {
    stop();
}

// Returns 0 on failure, which both start methods turn into false by testing for a port above 0.
int start_port_printer(QProcess& process, const QString& script, const QStringList& arguments) {
    // The child's error output goes straight to the test's own, which leaves only standard output
    // to parse.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("python3"), QStringList{support_dir() + u'/' + script} + arguments);
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    // readLine may deliver part of a line, so the pieces are joined until the newline arrives or
    // about 30 seconds have passed.
    while (!line.endsWith('\n') && timer.elapsed() < 30000) {
        // A second of silence is no failure while the child runs; the wait ends early only when it
        // is not running.
        if (!process.waitForReadyRead(1000) && process.state() != QProcess::Running)
            return 0;
        line += process.readLine();
    }
    if (!line.startsWith("PORT "))
        return 0;
    // For "PORT 8443\n" mid(5) leaves "8443\n", which is trimmed and read as 8443; text that is no
    // number gives 0.
    return line.mid(5).trimmed().toInt();
}

bool HttpsTestServer::start(const QString& ca_dir, const QString& package, const QString& cert_name) {
    ca_file = ca_dir + QStringLiteral("/ca.pem");
    process = std::make_unique<QProcess>();
    listening_port =
        start_port_printer(*process, QStringLiteral("https_server.py"),
                           {QStringLiteral("--cert"), ca_dir + u'/' + cert_name + QStringLiteral(".pem"),
                            QStringLiteral("--key"), ca_dir + u'/' + cert_name + QStringLiteral(".key"),
                            QStringLiteral("--file"), package});
    return listening_port > 0;
}

RealPeer::~RealPeer() {
    stop();
}

bool RealPeer::start(const QStringList& arguments) {
    process = std::make_unique<QProcess>();
    listening_port = start_port_printer(*process, QStringLiteral("real_peer.py"), arguments);
    return listening_port > 0;
}

void RealPeer::stop() {
    if (process && process->state() != QProcess::NotRunning) {
        // The script gets 15 seconds to end by itself. kill() cannot be handled by it and reaches
        // only that one process, not others it may have started.
        process->terminate();
        if (!process->waitForFinished(15000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    // With the pointer cleared, a second stop(), such as the destructor's, does nothing.
    process.reset();
}

void HttpsTestServer::stop() {
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
    }
    process.reset();
}

QString HttpsTestServer::url(const QString& path) const {
    return QStringLiteral("https://127.0.0.1:%1%2").arg(listening_port).arg(path);
}

// libcurl hands over the body in pieces and aborts the transfer if the returned count differs from
// the bytes offered.
static size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<QByteArray*>(user)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// A null `post` makes this a GET, otherwise a POST. `status` stays 0 when the transfer fails,
// which no HTTP answer can be mistaken for.
static QByteArray control_request(const QString& url, const QString& ca_file, const QByteArray* post,
                                  long* status) {
    QByteArray body;
    CURL* easy = curl_easy_init();
    const QByteArray url_bytes = url.toUtf8();
    const QByteArray ca_bytes = ca_file.toUtf8();
    curl_easy_setopt(easy, CURLOPT_URL, url_bytes.constData());
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca_bytes.constData());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
    if (post) {
        // libcurl keeps this pointer rather than a copy, so the caller's array must live until
        // curl_easy_perform returns.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, post->constData());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
    }
    *status = 0;
    if (curl_easy_perform(easy) == CURLE_OK)
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, status);
    curl_easy_cleanup(easy);
    return body;
}

bool HttpsTestServer::control(const QString& name, const QByteArray& json) {
    long status = 0;
    control_request(url(QStringLiteral("/_control/") + name), ca_file, &json, &status);
    return status == 200;
}

QJsonArray HttpsTestServer::log() {
    long status = 0;
    const QByteArray body = control_request(url(QStringLiteral("/_control/log")), ca_file, nullptr, &status);
    // A body that is not a JSON array gives an empty array, the same result as a log without
    // requests.
    return QJsonDocument::fromJson(body).array();
}

int HttpsTestServer::active() {
    long status = 0;
    const QByteArray body =
        control_request(url(QStringLiteral("/_control/active")), ca_file, nullptr, &status);
    // -1 keeps a failed query apart from 0, which means that nothing is being answered.
    return status == 200 ? body.trimmed().toInt() : -1;
}

QList<QPair<QString, QString>> request_headers(const QJsonValue& request) {
    QList<QPair<QString, QString>> out;
    // A list of pairs keeps the order and any repeated names, which a map would lose.
    for (const QJsonValue& pair : request.toObject().value(QStringLiteral("headers")).toArray())
        out.append({pair.toArray().at(0).toString(), pair.toArray().at(1).toString()});
    return out;
}

QString request_header(const QJsonValue& request, const QString& name) {
    // The first match wins. A missing header and one with an empty value both come back as an
    // empty string.
    for (const auto& [key, value] : request_headers(request)) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

} // namespace orvessa::test

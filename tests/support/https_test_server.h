// Test fixtures around the loopback HTTPS test server (https_server.py) and its test CA.
#pragma once

// The tests of this server capture the console log beside it.
#include "stdout_capture.h"

#include <QByteArray>
#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace orvessa::test {

// Runs make_test_ca.sh into `dir`: ca.pem, server.pem/.key (127.0.0.1, localhost), wronghost.pem/.key.
bool make_test_ca(const QString& dir);

// Writes `size` pseudo-random bytes (from `seed`) to `path`, the first four a ZIP local header's signature.
bool write_package(const QString& path, qint64 size, quint32 seed);

// Hex SHA-256 of a file's bytes (empty when it cannot be read).
QByteArray file_sha256(const QString& path);

// The Python test server as a child process on 127.0.0.1 and a free port.
class HttpsTestServer {
public:
    ~HttpsTestServer();
    // `cert_name`: "server" or "wronghost" inside `ca_dir`.
    bool start(const QString& ca_dir, const QString& package,
               const QString& cert_name = QStringLiteral("server"));
    void stop();
    int port() const { return listening_port; }
    QString url(const QString& path = QStringLiteral("/package.zip")) const;

    // POST /_control/<name> with a JSON body; true on 200.
    bool control(const QString& name, const QByteArray& json);
    // GET /_control/log: the package requests so far.
    QJsonArray log();
    // GET /_control/active: package requests being answered now.
    int active();

private:
    QString ca_file;
    std::unique_ptr<QProcess> process;
    int listening_port = 0;
};

// A peer started by real_peer.py (nginx, tinyproxy) in `work_dir`; stopped (SIGTERM) on destruction.
class RealPeer {
public:
    ~RealPeer();
    // real_peer.py <arguments...>; waits for its "PORT <n>" line.
    bool start(const QStringList& arguments);
    void stop();
    int port() const { return listening_port; }

private:
    std::unique_ptr<QProcess> process;
    int listening_port = 0;
};

// Starts `script` from tests/support with python3 and reads the "PORT <n>" line it prints.
int start_port_printer(QProcess& process, const QString& script, const QStringList& arguments);

// The headers of one logged request as (name, value) pairs, and helpers over them.
QList<QPair<QString, QString>> request_headers(const QJsonValue& request);
QString request_header(const QJsonValue& request, const QString& name);

} // namespace orvessa::test

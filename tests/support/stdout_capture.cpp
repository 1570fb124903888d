/*
 * Points the standard output descriptor at a temporary file and keeps a duplicate of the original
 * in saved_fd. While saved_fd is -1 no capture is active, so take_text returns text once and the
 * destructor's later call does nothing.
 */
#include "stdout_capture.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace orvessa::test {

StdoutCapture::StdoutCapture() : file(QDir::tempPath() + QStringLiteral("/orvessa-stdout-XXXXXX")) {
    if (!file.open())
        return;
    // Text buffered earlier would otherwise land in the capture.
    std::fflush(stdout);
    saved_fd = ::dup(STDOUT_FILENO);
    if (saved_fd >= 0 && ::dup2(file.handle(), STDOUT_FILENO) < 0) {
        ::close(saved_fd);
        saved_fd = -1;
    }
}

StdoutCapture::~StdoutCapture() {
    take_text();
}

QString StdoutCapture::take_text() {
    if (saved_fd < 0)
        return {};
    std::fflush(stdout);
    ::dup2(saved_fd, STDOUT_FILENO);
    ::close(saved_fd);
    saved_fd = -1;
    // Read through a file of its own: the writes moved the shared offset behind QFile's back.
    QFile written(file.fileName());
    return written.open(QIODevice::ReadOnly) ? QString::fromUtf8(written.readAll()) : QString();
}

QStringList StdoutCapture::take() {
    return take_text().split(u'\n', Qt::SkipEmptyParts);
}

} // namespace orvessa::test

#include "startup/console_log.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace orvessa {

namespace {
// A closed pipe on standard output must not kill the launcher: ignore SIGPIPE once, before the
// first write, so that write() reports EPIPE instead.
struct SigpipeIgnored {
    SigpipeIgnored() { std::signal(SIGPIPE, SIG_IGN); }
};
} // namespace

void log_line(const QString& line) {
    static const SigpipeIgnored once;
    // toUtf8() replaces unpaired surrogates with U+FFFD.
    const QByteArray bytes = (line + u'\n').toUtf8();
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= written;
    }
}

} // namespace orvessa

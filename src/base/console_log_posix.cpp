#include "base/console_log.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace orvessa {

namespace {
// Set up once, before the first line and before start-up opens any file.
struct ConsoleSetup {
    ConsoleSetup() {
        // A closed pipe on standard output must not kill the launcher: write() reports EPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        // A closed standard descriptor would be handed to the next file the launcher opens (the
        // lock, an extracted member), and log lines would be written into that file.
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
            if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
                ::open("/dev/null", O_RDWR); // the lowest free descriptor: this one
        }
    }
};
} // namespace

void log_line(const QString& line) {
    static const ConsoleSetup once;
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

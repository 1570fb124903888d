// Captures what this process writes to its standard output (the console log) while a test calls
// into the code under test.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryFile>

namespace orvessa::test {

// Standard output goes into a temporary file from construction until take() or destruction;
// QTest's own output is not disturbed after that.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Restores standard output and returns everything written meanwhile, as UTF-8 text.
    QString take_text();
    // The same as its non-empty lines.
    QStringList take();

private:
    QTemporaryFile file;
    int saved_fd = -1;
};

} // namespace orvessa::test

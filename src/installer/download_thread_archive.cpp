#include "installer/download_thread.h"

namespace orvessa {

// PLACEHOLDER until the archive phase lands.
void DownloadThread::_verify_and_extract() {
    emit finished_signal(false, QStringLiteral("archive phase not built yet"));
}

void DownloadThread::extract_zip() {}

} // namespace orvessa

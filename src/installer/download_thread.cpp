#include "installer/download_thread.h"

#include <QFile>

namespace orvessa {

DownloadThread::DownloadThread(QString download_url, QString save_path, QString extract_dir, QObject* parent)
    : QThread(parent), download_url(std::move(download_url)), save_path(std::move(save_path)),
      extract_dir(std::move(extract_dir)) {}

void DownloadThread::_cleanup_failed_install() {
    if (QFile::exists(save_path))
        QFile::remove(save_path);
    if (QFile::exists(meta_path()))
        QFile::remove(meta_path());
}

void DownloadThread::run() {
    // PLACEHOLDER until the transfer loop lands.
    emit finished_signal(false, QStringLiteral("transfer not built yet"));
}

} // namespace orvessa

#include "installer/archive_phase.h"

#include "installer/path_cleaning.h"
#include "installer/zip_reader.h"
#include "startup/layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#endif

namespace orvessa {

namespace fs = std::filesystem;

namespace {

ArchiveOutcome from_reader(const zip::Error& error) {
    return {error.kind == zip::ErrorKind::bad_archive ? ArchiveFailure::bad_archive
                                                      : ArchiveFailure::unexpected,
            error.description};
}
ArchiveOutcome unexpected(QString description) {
    return {ArchiveFailure::unexpected, std::move(description)};
}

fs::path to_fs(const QString& path) {
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

QString system_text(const std::error_code& ec) {
    return QString::fromLocal8Bit(ec.message());
}

bool is_link(const QFileInfo& info) {
    return info.isSymbolicLink() || info.isJunction();
}

// Removes a link found where the extraction wants a directory or a file. The extraction never
// creates links, so any link here was there before it (or was planted by someone else): writing
// through it could land outside the runtime directory, so the link itself goes and a real
// directory or file takes its place.
std::optional<QString> remove_link(const QString& path) {
    std::error_code ec;
    fs::remove(to_fs(path), ec);
    if (ec && !QDir().rmdir(path))
        return QStringLiteral("no se pudo reemplazar el enlace «%1»: %2")
            .arg(QDir::toNativeSeparators(path), system_text(ec));
    return std::nullopt;
}

// Replaces `to` by `from` in one step.
std::optional<QString> replace_file(const QString& from, const QString& to) {
#ifdef Q_OS_WIN
    const std::wstring wfrom = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring wto = QDir::toNativeSeparators(to).toStdWString();
    if (!MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return QString::fromLocal8Bit(std::system_category().message(static_cast<int>(GetLastError())));
#else
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return QString::fromLocal8Bit(std::generic_category().message(errno));
#endif
    return std::nullopt;
}

bool is_main_executable(const QString& relative) {
#ifdef Q_OS_WIN
    return main_executable_names().contains(relative, Qt::CaseInsensitive);
#else
    return main_executable_names().contains(relative);
#endif
}

// Writes members under one extraction directory, creating parents and never following a link.
class Extractor {
public:
    Extractor(zip::ZipReader& reader, QString root) : reader_(reader), root_(std::move(root)) {}

    std::optional<ArchiveOutcome> extract(const zip::Entry& entry, const QString& relative,
                                          bool via_temporary) {
#ifdef Q_OS_WIN
        if (names_reserved_device(relative))
            return unexpected(QStringLiteral("«%1» usa un nombre reservado de Windows").arg(entry.name));
#endif
        if (entry.is_directory()) {
            if (relative.isEmpty())
                return std::nullopt;
            if (auto error = ensure_directory(relative))
                return unexpected(*error);
            // A directory entry's data, if any, is still checked.
            if (entry.uncompressed_size > 0 || entry.compressed_size > 0) {
                if (auto error = reader_.read(entry, {}))
                    return from_reader(*error);
            }
            return std::nullopt;
        }
        if (relative.isEmpty())
            return unexpected(
                QStringLiteral("el miembro «%1» no tiene un nombre utilizable").arg(entry.name));
        const qsizetype slash = relative.lastIndexOf(u'/');
        if (slash > 0) {
            if (auto error = ensure_directory(relative.left(slash)))
                return unexpected(*error);
        }
        const QString target = root_ + u'/' + relative;
        const QString written = via_temporary ? root_ + u'/' + relative.left(slash + 1) + u'.' +
                                                    relative.mid(slash + 1) + QStringLiteral(".part")
                                              : target;
        if (auto error = write_file(entry, written)) {
            if (via_temporary)
                QFile::remove(written);
            return error;
        }
        if (via_temporary) {
#ifndef Q_OS_WIN
            // Permission bits from the archive are never applied, but the main executable must be
            // executable to be started at all; only the two main executable names get the bit.
            QFile::setPermissions(written, QFile::permissions(written) | QFile::ExeOwner | QFile::ExeUser |
                                               QFile::ExeGroup | QFile::ExeOther);
#endif
            if (auto error = replace_file(written, target)) {
                QFile::remove(written);
                return unexpected(QStringLiteral("no se pudo colocar «%1»: %2")
                                      .arg(QDir::toNativeSeparators(target), *error));
            }
        }
        return std::nullopt;
    }

private:
    // Creates root/relative component by component; a link met on the way is replaced by a real
    // directory, so nothing below it can land elsewhere.
    std::optional<QString> ensure_directory(const QString& relative) {
        if (known_directories_.contains(relative))
            return std::nullopt;
        qsizetype from = 0;
        while (from <= relative.size()) {
            qsizetype end = relative.indexOf(u'/', from);
            if (end < 0)
                end = relative.size();
            const QString prefix = relative.left(end);
            if (!known_directories_.contains(prefix)) {
                const QString path = root_ + u'/' + prefix;
                const QFileInfo info(path);
                if (is_link(info)) {
                    if (auto error = remove_link(path))
                        return error;
                }
                if (is_link(info) || !info.isDir()) {
                    std::error_code ec;
                    fs::create_directory(to_fs(path), ec);
                    if (ec)
                        return QStringLiteral("no se pudo crear la carpeta «%1»: %2")
                            .arg(QDir::toNativeSeparators(path), system_text(ec));
                }
                known_directories_.insert(prefix);
            }
            from = end + 1;
        }
        return std::nullopt;
    }

    std::optional<ArchiveOutcome> write_file(const zip::Entry& entry, const QString& path) {
        if (is_link(QFileInfo(path))) {
            if (auto error = remove_link(path))
                return unexpected(*error);
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            return unexpected(QStringLiteral("no se pudo crear «%1»: %2")
                                  .arg(QDir::toNativeSeparators(path), file.errorString()));
        const auto sink = [&](const char* data, std::size_t length) -> std::optional<zip::Error> {
            if (file.write(data, static_cast<qint64>(length)) != static_cast<qint64>(length))
                return zip::Error{zip::ErrorKind::other,
                                  QStringLiteral("no se pudo escribir «%1»: %2")
                                      .arg(QDir::toNativeSeparators(path), file.errorString())};
            return std::nullopt;
        };
        if (auto error = reader_.read(entry, sink))
            return from_reader(*error);
        if (!file.flush() || (file.close(), file.error() != QFileDevice::NoError))
            return unexpected(QStringLiteral("no se pudo escribir «%1»: %2")
                                  .arg(QDir::toNativeSeparators(path), file.errorString()));
        return std::nullopt;
    }

    zip::ZipReader& reader_;
    QString root_;
    QSet<QString> known_directories_;
};

std::variant<std::unique_ptr<zip::ZipReader>, ArchiveOutcome> open_reader(const QString& zip_path) {
    auto opened = zip::ZipReader::open_file(zip_path);
    if (auto* error = std::get_if<zip::Error>(&opened))
        return from_reader(*error);
    return std::move(std::get<std::unique_ptr<zip::ZipReader>>(opened));
}

} // namespace

ArchiveOutcome verify_archive(const QString& zip_path, std::size_t threads) {
    auto opened = open_reader(zip_path);
    if (auto* outcome = std::get_if<ArchiveOutcome>(&opened))
        return *outcome;
    std::vector<std::unique_ptr<zip::ZipReader>> readers;
    readers.push_back(std::move(std::get<std::unique_ptr<zip::ZipReader>>(opened)));
    const auto& entries = readers.front()->entries();

    // The entries to check, in the order of the first position naming them: positions sharing a
    // name all stand for the same entry, which is checked once.
    std::vector<int> order;
    std::vector<bool> seen(entries.size(), false);
    std::uint64_t volume = 0;
    for (const int winner : readers.front()->winners()) {
        if (!seen[winner]) {
            seen[winner] = true;
            order.push_back(winner);
            volume += entries[winner].uncompressed_size;
        }
    }

    // Checking is inflate and CRC-32 bound, so it spreads over a few threads, each with its own
    // reader and buffers. Items are taken in order and each thread finishes the item it holds, so
    // every item before the first failing one has been checked: the failure reported is the same
    // as a single pass in central-directory order would report.
    constexpr std::uint64_t PARALLEL_FROM = 64ull << 20;
    if (threads == 0)
        threads =
            volume < PARALLEL_FROM ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    threads = std::min(threads, std::max<std::size_t>(order.size(), 1));
    for (std::size_t t = 1; t < threads; ++t) {
        auto more = open_reader(zip_path);
        if (auto* outcome = std::get_if<ArchiveOutcome>(&more))
            return *outcome;
        readers.push_back(std::move(std::get<std::unique_ptr<zip::ZipReader>>(more)));
    }

    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> first_failure{order.size()};
    std::mutex failure_mutex;
    std::map<std::size_t, zip::Error> failures;
    const auto check = [&](zip::ZipReader& reader) {
        for (;;) {
            const std::size_t item = next.fetch_add(1);
            if (item >= order.size() || item > first_failure.load())
                return;
            if (auto error = reader.read(entries[order[item]], {})) {
                const std::lock_guard lock(failure_mutex);
                failures.emplace(item, *error);
                if (item < first_failure.load())
                    first_failure.store(item);
                return;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(check, std::ref(*readers[t]));
    check(*readers.front());
    for (std::thread& helper : helpers)
        helper.join();
    if (!failures.empty())
        return from_reader(failures.begin()->second);
    return {};
}

ArchiveOutcome extract_archive(const QString& zip_path, const QString& extract_dir,
                               const ExtractHooks& hooks) {
    const QString root = QDir::cleanPath(QDir::fromNativeSeparators(extract_dir));
    {
        std::error_code ec;
        fs::create_directories(to_fs(root), ec);
        if (ec && !QFileInfo(root).isDir())
            return unexpected(QStringLiteral("no se pudo crear la carpeta «%1»: %2")
                                  .arg(QDir::toNativeSeparators(root), system_text(ec)));
    }
    auto opened = open_reader(zip_path);
    if (auto* outcome = std::get_if<ArchiveOutcome>(&opened))
        return *outcome;
    zip::ZipReader& reader = *std::get<std::unique_ptr<zip::ZipReader>>(opened);
    Extractor extractor(reader, root);

    const auto cancelled = [&] { return hooks.is_cancelled && hooks.is_cancelled(); };
    const auto place = [&](const zip::Entry& entry, const QString& relative,
                           bool via_temporary) -> std::optional<ArchiveOutcome> {
        if (auto outcome = extractor.extract(entry, relative, via_temporary))
            return outcome;
        if (!entry.is_directory() && hooks.placed)
            hooks.placed(relative);
        return std::nullopt;
    };

    const qsizetype total = reader.winners().size();
    QVector<int> deferred; // the main executable(s), written once everything else is in place
    for (qsizetype idx = 0; idx < total; ++idx) {
        if (cancelled())
            return {ArchiveFailure::cancelled, {}};
        const int winner = reader.winners()[idx];
        const zip::Entry& entry = reader.entries()[winner];
        const QString relative = clean_member_path(entry.name);
        if (!entry.is_directory() && is_main_executable(relative)) {
            if (!deferred.contains(winner))
                deferred.append(winner);
        } else if (auto outcome = place(entry, relative, false)) {
            return *outcome;
        }
        if (idx == total - 1) {
            for (const int main_winner : deferred) {
                if (cancelled())
                    return {ArchiveFailure::cancelled, {}};
                const zip::Entry& main_entry = reader.entries()[main_winner];
                if (auto outcome = place(main_entry, clean_member_path(main_entry.name), true))
                    return *outcome;
            }
        }
        if (reports_status_at(idx, total) && hooks.status)
            hooks.status(extraction_status_text(idx, total));
    }
    return {};
}

bool reports_status_at(qsizetype idx, qsizetype total) {
    return idx % 50 == 0 || idx == total - 1;
}

QString extraction_status_text(qsizetype idx, qsizetype total) {
    const int pct = static_cast<int>(static_cast<double>(idx) / static_cast<double>(total) * 100.0);
    return QStringLiteral("Descomprimiendo componentes... (%1%)").arg(pct);
}

namespace archive_text {
QString verifying_log() {
    return QStringLiteral("[LAUNCHER] Descarga completada. Verificando integridad del ZIP...");
}
QString verifying_status() {
    return QStringLiteral("Verificando integridad del archivo descargado...");
}
QString verified_log() {
    return QStringLiteral(
        "[LAUNCHER] Integridad verificada. Iniciando extracción de archivos en _runtime...");
}
QString extracting_status() {
    return QStringLiteral("Descomprimiendo archivos en _runtime...");
}
QString success_message() {
    return QStringLiteral("Instalación completada exitosamente.");
}
QString success_log() {
    return QStringLiteral("[LAUNCHER SUCCESS] Instalación completada exitosamente.");
}
QString cancelled_message() {
    return QStringLiteral("Extracción cancelada por el usuario.");
}
QString failure_message(const ArchiveOutcome& outcome) {
    if (outcome.failure == ArchiveFailure::bad_archive)
        return QStringLiteral(
                   "El archivo descargado quedó corrupto y no se pudo extraer (%1). Se eliminó para "
                   "reintentar desde cero.")
            .arg(outcome.error);
    return QStringLiteral("Error inesperado al instalar los componentes: %1. Intenta de nuevo.")
        .arg(outcome.error);
}
} // namespace archive_text

} // namespace orvessa

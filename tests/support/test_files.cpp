/*
 * Creates, reads and compares files for tests and turns directory trees into maps or lists. Paths
 * are taken relative to the given root, so trees in different places can be compared directly. The
 * two map builders load file contents through read_file, whose marker text stands in for a file
 * that cannot be opened.
 */
#include "test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>

namespace orvessa::test {

namespace {
// Hidden and System also bring in dotfiles and broken links, which a default listing would leave
// out.
constexpr auto EVERY_ENTRY = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
} // namespace

bool write_file(const QString& path, const QByteArray& bytes, QFile::Permissions permissions) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    // Permissions come last, so a read-only mode cannot block the write; an empty set keeps the
    // defaults.
    return permissions == QFile::Permissions{} || file.setPermissions(permissions);
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QMap<QString, QByteArray> listing(const QString& root) {
    QMap<QString, QByteArray> out;
    QDirIterator it(root, EVERY_ENTRY, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(root).relativeFilePath(path);
        // Links are tested first because isDir() follows them: a link to a directory would
        // otherwise be listed as "<dir>".
        if (info.isSymLink())
            out.insert(relative, "<link>");
        else if (info.isDir())
            out.insert(relative, "<dir>");
        else
            out.insert(relative, read_file(path));
    }
    return out;
}

QMap<QString, QByteArray> file_listing(const QString& root) {
    QMap<QString, QByteArray> out;
    // Directories get no entry here, so an empty one leaves no trace, unlike in listing().
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(root).relativeFilePath(path), read_file(path));
    }
    return out;
}

QStringList entries_of(const QString& dir) {
    return QDir(dir).entryList(EVERY_ENTRY, QDir::Name);
}

QStringList tree_of(const QString& dir) {
    QStringList entries;
    QDirIterator it(dir, EVERY_ENTRY, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(dir).relativeFilePath(it.next());
    // The iterator promises no order, so sorting makes results comparable.
    entries.sort();
    return entries;
}

bool is_prefix_of(const QString& part, const QString& whole) {
    QFile prefix(part), source(whole);
    if (!prefix.open(QIODevice::ReadOnly) || !source.open(QIODevice::ReadOnly) ||
        prefix.size() > source.size())
        return false;
    // Reading 4 MiB at a time bounds the memory used. An empty `part` skips the loop and counts as
    // a prefix.
    constexpr qint64 BLOCK = 4 << 20;
    while (!prefix.atEnd()) {
        const QByteArray bytes = prefix.read(BLOCK);
        if (source.read(bytes.size()) != bytes)
            return false;
    }
    return true;
}

QList<QJsonObject> read_json_lines(const QString& path) {
    QList<QJsonObject> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The empty piece after a final newline is skipped, while a line that is not a JSON object
        // still adds an empty object.
        if (!line.trimmed().isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    }
    return out;
}

} // namespace orvessa::test

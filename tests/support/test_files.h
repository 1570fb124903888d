// File helpers shared by the tests: whole-file reads and writes, and what a folder holds.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

namespace orvessa::test {

// Writes `bytes` to `path`, making its folder first; sets `permissions` when given.
bool write_file(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {});

// The file's bytes, or "<unreadable>" (never equal to expected contents, empty ones included).
QByteArray read_file(const QString& path);

// Relative path -> contents for files, "<dir>" for directories, "<link>" for links.
QMap<QString, QByteArray> listing(const QString& root);

// Relative path -> contents, files only (hidden ones included).
QMap<QString, QByteArray> file_listing(const QString& root);

// The names directly in `dir`, hidden ones included, sorted.
QStringList entries_of(const QString& dir);

// Every entry below `dir`, relative, sorted.
QStringList tree_of(const QString& dir);

// True when the file at `part` exists and its bytes are a prefix of the file at `whole`.
bool is_prefix_of(const QString& part, const QString& whole);

// One JSON object per non-empty line of the file at `path` (a server's access log); none when it
// cannot be read.
QList<QJsonObject> read_json_lines(const QString& path);

} // namespace orvessa::test

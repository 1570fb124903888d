// Helpers for the Windows-only tests: the built programs, fake children, and reading their records.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <windows.h>

#include <shellapi.h>

#include <vector>

namespace orvessa::test {

// The build's bin/ beside tests/: the release's files as shipped (stripped, and signed when the
// build signs).
inline QString built_dir() {
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../bin"));
}

// The launcher built beside the tests.
inline QString built_launcher() {
    return built_dir() + QStringLiteral("/launcher.exe");
}

#ifdef ORVESSA_SHIPPED_FILES
// The names of the files a release ships (the launcher, the installer module, the icons).
inline QStringList shipped_files() {
    return QStringLiteral(ORVESSA_SHIPPED_FILES).split(u',', Qt::SkipEmptyParts);
}

// Installs a release into `app_dir` as a user gets it: every shipped file, nothing else, except
// those named in `leave_out`. True on success.
inline bool install_shipped(const QString& app_dir, const QStringList& leave_out = {}) {
    if (!QDir().mkpath(app_dir))
        return false;
    for (const QString& name : shipped_files()) {
        if (!leave_out.contains(name) &&
            !QFile::copy(built_dir() + u'/' + name, QDir(app_dir).absoluteFilePath(name)))
            return false;
    }
    return true;
}
#endif

// The fake child program (records how it was started) built beside the tests.
inline QString built_fake_child() {
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("fake_child.exe"));
}

// Copies the fake child to `path` (creating its directory); true on success.
inline bool plant_fake(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    return QFile::copy(built_fake_child(), path);
}

// A fake's record: "cmdline", "module", "cwd", "console" -> value. Empty when not written (yet).
inline QHash<QString, QString> read_record(const QString& path) {
    QHash<QString, QString> record;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return record;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0)
            record.insert(line.left(eq), line.mid(eq + 1));
    }
    return record;
}

// The stand-in for a DLL that a web page could leave beside a downloaded launcher.exe, built beside
// the tests as planted/<name> (planted_dll.cpp): it records each process it is loaded into.
inline QString built_planted_dll(const QString& name) {
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("planted/") + name);
}

// Copies the stand-in `name` ("version.dll") into `dir`, which it creates; true on success.
inline bool plant_dll(const QString& name, const QString& dir) {
    return QDir().mkpath(dir) && QFile::copy(built_planted_dll(name), QDir(dir).absoluteFilePath(name));
}

// The stand-ins record their loads into `records` for the processes started with `environment`.
inline void watch_planted_dlls(QProcessEnvironment& environment, const QString& records) {
    environment.insert(QStringLiteral("ORVESSA_PLANTED_RECORD"), QDir::toNativeSeparators(records));
}

// What the stand-ins recorded in `records`, "<stand-in's path> in <program's path>" for each load;
// empty when none was loaded.
inline QString planted_dll_loads(const QString& records) {
    QStringList loads;
    const QDir dir(records);
    for (const QString& name : dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
        const QHash<QString, QString> record = read_record(dir.absoluteFilePath(name));
        loads << record.value(QStringLiteral("module"), name) + QStringLiteral(" in ") +
                     record.value(QStringLiteral("process"));
    }
    return loads.join(QStringLiteral("; "));
}

// The argument vector a Windows program sees for `command_line` (CommandLineToArgvW).
inline QStringList parse_command_line(const QString& command_line) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(command_line.utf16()), &count);
    QStringList arguments;
    for (int i = 0; i < count; ++i)
        arguments << QString::fromWCharArray(argv[i]);
    LocalFree(argv);
    return arguments;
}

// Same file, whatever the case and separators (Windows paths compare case-insensitively).
inline bool same_path(const QString& a, const QString& b) {
    return QDir::cleanPath(QDir::fromNativeSeparators(a))
               .compare(QDir::cleanPath(QDir::fromNativeSeparators(b)), Qt::CaseInsensitive) == 0;
}

// A directory name with characters outside any single legacy code page (accents, CJK, Cyrillic),
// blanks, a typographic apostrophe and an emoji beyond the Basic Multilingual Plane.
inline QString non_ascii_name() {
    return QStringLiteral("Instalación Ünï 音声 Пуск ’q’ 😀");
}

// For the helper's life, Wine gives `program` ("launcher.exe") the system DLLs `names` ("version",
// "userenv") from a file found in the search order before its own, as Windows does for every DLL
// that is not a known DLL: Wine's default, its own first, would hide a DLL planted beside the
// program. This is Wine's per-program registry setting, since Wine 8 ignores a WINEDLLOVERRIDES
// that a Windows program hands its child. Tests that use it share the ctest resource lock
// "wine_dll_overrides".
class ScopedNativeFirst {
public:
    ScopedNativeFirst(const QString& program, const QStringList& names) {
        app_key = QStringLiteral("Software\\Wine\\AppDefaults\\") + program;
        HKEY existing = nullptr;
        created = RegOpenKeyExW(HKEY_CURRENT_USER, wide(app_key), 0, KEY_READ, &existing) != ERROR_SUCCESS;
        if (existing != nullptr)
            RegCloseKey(existing);
        const QString key_name = app_key + QStringLiteral("\\DllOverrides");
        ok = RegCreateKeyExW(HKEY_CURRENT_USER, wide(key_name), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                             nullptr) == ERROR_SUCCESS;
        const std::wstring order = L"native,builtin";
        for (const QString& name : names) {
            ok = ok &&
                 RegSetValueExW(key, wide(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(order.c_str()),
                                static_cast<DWORD>((order.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
            set << name;
        }
    }
    ~ScopedNativeFirst() {
        if (key == nullptr)
            return;
        for (const QString& name : set)
            RegDeleteValueW(key, wide(name));
        RegCloseKey(key);
        if (created)
            RegDeleteTreeW(HKEY_CURRENT_USER, wide(app_key));
    }
    ScopedNativeFirst(const ScopedNativeFirst&) = delete;
    ScopedNativeFirst& operator=(const ScopedNativeFirst&) = delete;

    bool ok = false;

private:
    static const wchar_t* wide(const QString& text) { return reinterpret_cast<const wchar_t*>(text.utf16()); }

    QString app_key;
    bool created = false;
    HKEY key = nullptr;
    QStringList set;
};

// Points this user's Desktop known folder at `folder` (as a OneDrive folder backup does, through
// User Shell Folders) for the helper's life, then puts the previous value back. Tests that use it
// share the ctest resource lock "wine_desktop".
class ScopedDesktopFolder {
public:
    explicit ScopedDesktopFolder(const QString& folder) {
        ok = RegCreateKeyExW(HKEY_CURRENT_USER, KEY, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                             &key, nullptr) == ERROR_SUCCESS;
        if (!ok)
            return;
        DWORD size = 0;
        if (RegQueryValueExW(key, L"Desktop", nullptr, &value_type, nullptr, &size) == ERROR_SUCCESS) {
            saved.resize(size);
            had_value =
                RegQueryValueExW(key, L"Desktop", nullptr, &value_type, saved.data(), &size) == ERROR_SUCCESS;
        }
        const std::wstring value = QDir::toNativeSeparators(folder).toStdWString();
        ok = RegSetValueExW(key, L"Desktop", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    ~ScopedDesktopFolder() {
        if (key == nullptr)
            return;
        if (had_value)
            RegSetValueExW(key, L"Desktop", 0, value_type, saved.data(), static_cast<DWORD>(saved.size()));
        else
            RegDeleteValueW(key, L"Desktop");
        RegCloseKey(key);
    }
    ScopedDesktopFolder(const ScopedDesktopFolder&) = delete;
    ScopedDesktopFolder& operator=(const ScopedDesktopFolder&) = delete;

    bool ok = false;

private:
    static constexpr const wchar_t* KEY =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    HKEY key = nullptr;
    DWORD value_type = REG_SZ;
    bool had_value = false;
    std::vector<BYTE> saved;
};

} // namespace orvessa::test

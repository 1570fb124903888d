// Start-up on Windows: the built launcher.exe in a non-ASCII installation directory, its console
// log on a pipe, on a real console and with no standard output at all, DLLs planted beside it, the
// application identity, update mode's wipe with wide-character names, and the executable's
// packaging and load-time imports.
#include "base/console_log.h"
#include "startup/app_identity.h"
#include "startup/runtime_wipe.h"
#include "windows_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <shobjidl.h>

#include <string>
#include <utility>

using namespace orvessa;
using namespace orvessa::test;

namespace {

// An installation: launcher.exe and icon.ico in a non-ASCII APP_DIR, a fake Orvessa.exe in _runtime.
struct Installation {
    QTemporaryDir root;
    QString app_dir;
    QString launcher;
    QString runtime_dir;
    QString main_exe;
    QString record;

    bool set_up() {
        if (!root.isValid())
            return false;
        app_dir = QDir::toNativeSeparators(root.filePath(non_ascii_name()));
        launcher = app_dir + QStringLiteral("\\launcher.exe");
        runtime_dir = app_dir + QStringLiteral("\\_runtime");
        main_exe = runtime_dir + QStringLiteral("\\Orvessa.exe");
        record = QDir::toNativeSeparators(root.filePath(QStringLiteral("main-app.txt")));
        return install_shipped(app_dir, leave_out) && plant_fake(main_exe);
    }

    QStringList leave_out; // shipped files this installation lacks
};

const QString MODULE_NAME = QStringLiteral("orvessa_installer.dll");

// The DLLs that Windows maps only from System32 whatever the program's folder holds: the known DLLs
// (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs on Windows 10 and 11) and ntdll.
// API sets ("api-ms-win-...") are resolved by the loader itself and never searched for.
const QStringList KNOWN_DLLS{
    QStringLiteral("advapi32.dll"), QStringLiteral("clbcatq.dll"),  QStringLiteral("combase.dll"),
    QStringLiteral("comdlg32.dll"), QStringLiteral("coml2.dll"),    QStringLiteral("difxapi.dll"),
    QStringLiteral("gdi32.dll"),    QStringLiteral("gdiplus.dll"),  QStringLiteral("imagehlp.dll"),
    QStringLiteral("imm32.dll"),    QStringLiteral("kernel32.dll"), QStringLiteral("msctf.dll"),
    QStringLiteral("msvcrt.dll"),   QStringLiteral("normaliz.dll"), QStringLiteral("nsi.dll"),
    QStringLiteral("ntdll.dll"),    QStringLiteral("ole32.dll"),    QStringLiteral("oleaut32.dll"),
    QStringLiteral("psapi.dll"),    QStringLiteral("rpcrt4.dll"),   QStringLiteral("sechost.dll"),
    QStringLiteral("setupapi.dll"), QStringLiteral("shcore.dll"),   QStringLiteral("shell32.dll"),
    QStringLiteral("shlwapi.dll"),  QStringLiteral("user32.dll"),   QStringLiteral("wldap32.dll"),
    QStringLiteral("ws2_32.dll")};

// The DLLs that the PE image `path` names in its import directory, which the loader maps before the
// program runs; a delay-loaded DLL is not among them. Empty when the file is not a 64-bit image.
QStringList load_time_imports(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray image = file.readAll();
    const auto at = [&image](qint64 offset, qint64 size) -> const char* {
        return offset >= 0 && size >= 0 && offset + size <= image.size() ? image.constData() + offset
                                                                         : nullptr;
    };
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(at(0, sizeof(IMAGE_DOS_HEADER)));
    if (!dos)
        return {};
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS64*>(at(dos->e_lfanew, sizeof(IMAGE_NT_HEADERS64)));
    if (!nt || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return {};
    const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        at(dos->e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader,
           qint64(nt->FileHeader.NumberOfSections) * sizeof(IMAGE_SECTION_HEADER)));
    // Where the byte at relative virtual address `rva` lies in the file, or -1.
    const auto file_offset = [&](DWORD rva) -> qint64 {
        for (WORD i = 0; sections && i < nt->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER& section = sections[i];
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData)
                return qint64(section.PointerToRawData) + (rva - section.VirtualAddress);
        }
        return -1;
    };
    QStringList names;
    const DWORD directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (qint64 entry = file_offset(directory); entry >= 0; entry += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* descriptor =
            reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(entry, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
        if (!descriptor || descriptor->Name == 0)
            break;
        const qint64 name = file_offset(descriptor->Name);
        const qint64 end = name >= 0 ? image.indexOf('\0', name) : -1;
        if (end < 0)
            break;
        names << QString::fromLatin1(image.constData() + name, end - name);
    }
    return names;
}

// The top-level dialog that process `pid` shows (a system message box), or null.
HWND dialog_of_process(qint64 pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } search{static_cast<DWORD>(pid), nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t class_name[16] = {};
            GetClassNameW(window, class_name, 16);
            if (owner == s->pid && IsWindowVisible(window) && std::wstring(class_name) == L"#32770") {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

QString window_text(HWND window) {
    wchar_t buffer[2048] = {};
    GetWindowTextW(window, buffer, 2048);
    return QString::fromWCharArray(buffer);
}

class FakeRecordEnvironment {
public:
    explicit FakeRecordEnvironment(const QString& record) { qputenv("ORVESSA_FAKE_RECORD", record.toUtf8()); }
    ~FakeRecordEnvironment() { qunsetenv("ORVESSA_FAKE_RECORD"); }
};

QString console_text(HANDLE buffer, int lines) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(buffer, &info);
    QString text;
    for (SHORT row = 0; row < lines; ++row) {
        std::wstring cells(static_cast<size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(buffer, cells.data(), static_cast<DWORD>(cells.size()), COORD{0, row},
                                    &read);
        text += QString::fromWCharArray(cells.data(), static_cast<qsizetype>(read)).trimmed() + u'\n';
    }
    return text;
}

} // namespace

class TestWindowsStartup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(QFileInfo::exists(built_launcher()), qPrintable(built_launcher()));
        QVERIFY2(QFileInfo::exists(built_fake_child()), qPrintable(built_fake_child()));
    }

    // Started from another working directory through pipes: the log arrives as UTF-8 with the
    // wide path intact, and the main application runs from _runtime with no arguments.
    void everyday_start_in_non_ascii_directory() {
        Installation install;
        QVERIFY(install.set_up());
        FakeRecordEnvironment fake(install.record);

        QProcess launcher;
        launcher.setWorkingDirectory(install.root.path());
        launcher.start(install.launcher, {});
        QVERIFY2(launcher.waitForFinished(60000), qPrintable(launcher.errorString()));
        QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher.exitCode(), 0);
        QCOMPARE(launcher.readAllStandardError(), QByteArray());

        const QByteArray expected =
            (QString(60, u'=') + u'\n' +
             QStringLiteral("⭐ [LAUNCHER] Iniciando Orvessa Launcher (Modo Actualización: False)...\n") +
             QStringLiteral("✅ [LAUNCHER] Motor _runtime detectado (%1). Iniciando app...\n")
                 .arg(install.main_exe))
                .toUtf8();
        QCOMPARE(launcher.readAllStandardOutput(), expected);

        QTRY_VERIFY_WITH_TIMEOUT(!read_record(install.record).isEmpty(), 30000);
        const auto record = read_record(install.record);
        QVERIFY2(same_path(record.value(QStringLiteral("module")), install.main_exe),
                 qPrintable(record.value(QStringLiteral("module"))));
        QVERIFY2(same_path(record.value(QStringLiteral("cwd")), install.runtime_dir),
                 qPrintable(record.value(QStringLiteral("cwd"))));
        // The main application gets no arguments: only its own name on the command line.
        QCOMPARE(parse_command_line(record.value(QStringLiteral("cmdline"))).size(), 1);
    }

    // A windowed start without any standard handle (a double-click): nothing is written, nothing
    // fails, and the main application still starts.
    void everyday_start_without_standard_output() {
        Installation install;
        QVERIFY(install.set_up());
        FakeRecordEnvironment fake(install.record);

        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        PROCESS_INFORMATION process{};
        std::wstring command_line = L"\"" + install.launcher.toStdWString() + L"\"";
        QVERIFY(CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                               nullptr, reinterpret_cast<const wchar_t*>(install.root.path().utf16()),
                               &startup, &process));
        const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
        DWORD exit_code = 1;
        GetExitCodeProcess(process.hProcess, &exit_code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        QCOMPARE(waited, WAIT_OBJECT_0);
        QCOMPARE(exit_code, DWORD(0));
        QTRY_VERIFY_WITH_TIMEOUT(!read_record(install.record).isEmpty(), 30000);
        QVERIFY(same_path(read_record(install.record).value(QStringLiteral("module")), install.main_exe));
    }

    // On a real console the log goes through the wide-character console API, so the emoji and
    // the accented letters arrive whatever the console's code page.
    void console_log_on_a_console() {
        // Wine starts console programs from a pipe without a console; a fresh one works.
        FreeConsole();
        QVERIFY2(AllocConsole(), "no console could be created");
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        const HANDLE buffer =
            CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inheritable, CONSOLE_TEXTMODE_BUFFER, nullptr);
        QVERIFY(buffer != INVALID_HANDLE_VALUE);
        const HANDLE previous = GetStdHandle(STD_OUTPUT_HANDLE);
        SetStdHandle(STD_OUTPUT_HANDLE, buffer);
        SetConsoleOutputCP(1252); // a legacy code page must not matter
        const QString first =
            QStringLiteral("⭐ [LAUNCHER] Iniciando Orvessa Launcher (Modo Actualización: True)...");
        const QString second = QStringLiteral("⚠️ [LAUNCHER] Abriendo asistente 🔄 ✅ 音声");
        log_line(first);
        log_line(second);
        const QString shown = console_text(buffer, 2);
        SetStdHandle(STD_OUTPUT_HANDLE, previous);
        CloseHandle(buffer);
        FreeConsole();
        QCOMPARE(shown, first + u'\n' + second + u'\n');
    }

    // The installer module missing beside the launcher, damaged, or some other DLL under its name.
    void installer_module_unusable_data() {
        QTest::addColumn<QByteArray>("module"); // the file's bytes; empty: no file at all
        QTest::addColumn<QString>("reason");    // what the message says after the path; empty: missing

        if (!shipped_files().contains(MODULE_NAME))
            QSKIP("the installer is linked into this launcher");
        QFile built(built_dir() + u'/' + MODULE_NAME);
        QFile other(QCoreApplication::applicationDirPath() + QStringLiteral("/not_installer.dll"));
        QVERIFY2(built.open(QIODevice::ReadOnly), qPrintable(built.fileName()));
        QVERIFY2(other.open(QIODevice::ReadOnly), qPrintable(other.fileName()));
        const QByteArray whole = built.readAll();
        QTest::newRow("missing") << QByteArray() << QString();
        QTest::newRow("not an executable") << QByteArray(4096, 'x') << QString();
        QTest::newRow("cut short") << whole.left(whole.size() / 3) << QString();
        QTest::newRow("no entry point")
            << other.readAll() << QStringLiteral("no contiene el punto de entrada orvessa_run_installer");
    }

    // The everyday start does not need the module; an installation that does ends with an error
    // line naming the file and a system message box saying the same, and exit status 1. A module
    // in the working directory or on PATH is never loaded in its place.
    void installer_module_unusable() {
        QFETCH(QByteArray, module);
        QFETCH(QString, reason);
        Installation install;
        install.leave_out << MODULE_NAME;
        QVERIFY(install.set_up());
        const QString module_path = install.app_dir + u'\\' + MODULE_NAME;
        if (!module.isEmpty()) {
            QFile file(module_path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(module), module.size());
        }
        {
            FakeRecordEnvironment fake(install.record);
            QProcess everyday;
            everyday.start(install.launcher, {});
            QVERIFY2(everyday.waitForFinished(60000), qPrintable(everyday.errorString()));
            QCOMPARE(everyday.exitCode(), 0);
            QTRY_VERIFY_WITH_TIMEOUT(!read_record(install.record).isEmpty(), 30000);
        }

        QVERIFY(QDir(install.runtime_dir).removeRecursively());
        const QString working_dir = install.root.filePath(QStringLiteral("cwd"));
        const QString on_path = install.root.filePath(QStringLiteral("bin"));
        const QString records = install.root.filePath(QStringLiteral("planted"));
        QVERIFY(plant_dll(MODULE_NAME, working_dir));
        QVERIFY(plant_dll(MODULE_NAME, on_path));
        QVERIFY(QDir().mkpath(records));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), QDir::toNativeSeparators(on_path) + u';' +
                                                       environment.value(QStringLiteral("PATH")));
        watch_planted_dlls(environment, records);
        QProcess launcher;
        launcher.setProcessEnvironment(environment);
        launcher.setWorkingDirectory(working_dir);
        launcher.start(install.launcher, {});
        QVERIFY2(launcher.waitForStarted(60000), qPrintable(launcher.errorString()));
        HWND box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = dialog_of_process(launcher.processId())) != nullptr, 60000);
        const QString title = window_text(box);
        const QString text = window_text(GetDlgItem(box, 0xFFFF)); // the box's message
        PostMessageW(box, WM_CLOSE, 0, 0);
        QVERIFY2(launcher.waitForFinished(60000), qPrintable(launcher.errorString()));
        QCOMPARE(launcher.exitCode(), 1);
        QCOMPARE(launcher.readAllStandardError(), QByteArray());

        const QString prefix = QStringLiteral("No se pudo cargar el instalador: ");
        if (module.isEmpty())
            QCOMPARE(text, prefix + QStringLiteral("no se encontró ") + module_path);
        else if (!reason.isEmpty())
            QCOMPARE(text, prefix + module_path + QStringLiteral(": ") + reason);
        else
            QVERIFY2(text.startsWith(prefix + module_path + QStringLiteral(": ")) &&
                         text.size() > prefix.size() + module_path.size() + 2 && !text.contains(u'%'),
                     qPrintable(text));
        QCOMPARE(title, QStringLiteral("Orvessa"));
        const QString out = QString::fromUtf8(launcher.readAllStandardOutput());
        QVERIFY2(out.endsWith(QStringLiteral("[LAUNCHER ERROR] ") + text + u'\n'), qPrintable(out));
        const QString loaded = planted_dll_loads(records);
        QVERIFY2(loaded.isEmpty(), qPrintable(loaded));
    }

    // A Downloads folder where a web page left a version.dll and a userenv.dll (Qt Core uses both)
    // beside launcher.exe, with Wine taking them from there before its own as Windows would: the
    // everyday start loads neither, and still starts the main application.
    void planted_dlls_in_an_everyday_start() {
        if (!shipped_files().contains(MODULE_NAME))
            QSKIP("the installer is linked into this launcher, with the window's DLLs as load-time imports");
        Installation install;
        QVERIFY(install.set_up());
        for (const QString& name : {QStringLiteral("version.dll"), QStringLiteral("userenv.dll")})
            QVERIFY2(plant_dll(name, install.app_dir), qPrintable(name));
        const QString records = install.root.filePath(QStringLiteral("planted"));
        QVERIFY(QDir().mkpath(records));
        ScopedNativeFirst native_first(QStringLiteral("launcher.exe"),
                                       {QStringLiteral("version"), QStringLiteral("userenv")});
        QVERIFY(native_first.ok);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORVESSA_FAKE_RECORD"), install.record);
        watch_planted_dlls(environment, records);

        QProcess launcher;
        launcher.setProcessEnvironment(environment);
        launcher.setWorkingDirectory(install.app_dir);
        launcher.start(install.launcher, {});
        const bool finished = launcher.waitForFinished(60000);
        if (!finished) {
            launcher.kill();
            launcher.waitForFinished();
        }
        const QString loaded = planted_dll_loads(records);
        QVERIFY2(loaded.isEmpty(), qPrintable(loaded));
        QVERIFY2(finished, qPrintable(launcher.errorString()));
        QCOMPARE(launcher.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!read_record(install.record).isEmpty(), 30000);
        QVERIFY(same_path(read_record(install.record).value(QStringLiteral("module")), install.main_exe));
    }

    void application_identity() {
        set_application_identity();
        PWSTR identity = nullptr;
        const HRESULT result = GetCurrentProcessExplicitAppUserModelID(&identity);
        if (result == E_NOTIMPL)
            QSKIP("this Windows (Wine) does not report the application identity");
        QVERIFY(SUCCEEDED(result));
        const QString value = QString::fromWCharArray(identity);
        CoTaskMemFree(identity);
        QCOMPARE(value, QStringLiteral("Tamrel.Launcher.App"));
    }

    // Update mode's wipe through the wide-character API: non-ASCII names, nested folders and a
    // read-only file all go; the directory itself and the archive beside it stay.
    void runtime_wipe_with_non_ascii_names() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString app_dir = root.filePath(non_ascii_name());
        const QString runtime = app_dir + QStringLiteral("/_runtime");
        QVERIFY(QDir().mkpath(runtime + QStringLiteral("/modelos 音声/ñ")));
        const QStringList files{QStringLiteral("Orvessa.exe"), QStringLiteral("modelos 音声/ñ/peso ’1’.bin"),
                                QStringLiteral("léame 😀.txt")};
        for (const QString& name : files) {
            QFile file(runtime + u'/' + name);
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(name));
            file.write("x");
        }
        QFile::setPermissions(runtime + QStringLiteral("/léame 😀.txt"), QFileDevice::ReadOwner);
        QFile archive(app_dir + QStringLiteral("/Tamrel_Internal.zip"));
        QVERIFY(archive.open(QIODevice::WriteOnly));
        archive.close();

        int pauses = 0;
        QVERIFY(empty_runtime_directory(QDir::toNativeSeparators(runtime), [&](int) { ++pauses; }).ok());
        QCOMPARE(pauses, 0);
        QVERIFY(QFileInfo(runtime).isDir());
        QCOMPARE(
            QDir(runtime).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            QStringList());
        QVERIFY(archive.exists());
    }

    // An update while Orvessa.exe is in use (this test process holds it open without delete
    // sharing, as a running program's image is held): launcher.exe removes nothing, says the app
    // must be closed, and ends with a failure.
    void update_while_main_executable_in_use() {
        Installation install;
        QVERIFY(install.set_up());
        QFile other(install.runtime_dir + QStringLiteral("\\modelo 音声.bin"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        const HANDLE held = CreateFileW(reinterpret_cast<const wchar_t*>(install.main_exe.utf16()),
                                        GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(held != INVALID_HANDLE_VALUE);

        QProcess launcher;
        launcher.start(install.launcher, {QStringLiteral("--update")});
        const bool finished = launcher.waitForFinished(60000);
        CloseHandle(held);
        QVERIFY2(finished, qPrintable(launcher.errorString()));
        QCOMPARE(launcher.exitCode(), 1);
        const QString out = QString::fromUtf8(launcher.readAllStandardOutput());
        const QString expected =
            QStringLiteral("[LAUNCHER ERROR] No se pudo eliminar %1: Orvessa parece estar abierto. "
                           "Ciérralo y vuelve a intentar la actualización.\n")
                .arg(install.main_exe);
        QVERIFY2(out.endsWith(expected), qPrintable(out));
        QVERIFY(QFileInfo::exists(install.main_exe));
        QVERIFY(other.exists());
    }

    // The version information of every program a release ships: what Explorer shows, and what
    // scanners and SmartScreen read beside the signature.
    void version_information_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<DWORD>("file_type");
        for (const QString& name : shipped_files()) {
            if (name.endsWith(QStringLiteral(".exe")))
                QTest::newRow(qPrintable(name)) << name << DWORD(VFT_APP);
            else if (name.endsWith(QStringLiteral(".dll")))
                QTest::newRow(qPrintable(name)) << name << DWORD(VFT_DLL);
        }
    }

    void version_information() {
        QFETCH(QString, name);
        QFETCH(DWORD, file_type);
        const std::wstring path = (built_dir() + u'/' + name).toStdWString();
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        QVERIFY(size > 0);
        QByteArray info(static_cast<qsizetype>(size), '\0');
        QVERIFY(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT fixed_size = 0;
        QVERIFY(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
        QCOMPARE(HIWORD(fixed->dwFileVersionMS), WORD(ORVESSA_VERSION_MAJOR));
        QCOMPARE(LOWORD(fixed->dwFileVersionMS), WORD(ORVESSA_VERSION_MINOR));
        QCOMPARE(HIWORD(fixed->dwFileVersionLS), WORD(ORVESSA_VERSION_PATCH));
        QCOMPARE(fixed->dwFileType, file_type);
        for (const auto& [key, value] :
             {std::pair{L"ProductName", QStringLiteral("Orvessa")}, std::pair{L"OriginalFilename", name}}) {
            wchar_t* text = nullptr;
            UINT text_size = 0;
            const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
            QVERIFY(VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &text_size));
            QCOMPARE(QString::fromWCharArray(text), value);
        }
    }

    // What Explorer and the loader read from launcher.exe: GUI subsystem, the icon and the manifest.
    void executable_packaging() {
        const std::wstring path = built_launcher().toStdWString();
        const HMODULE image =
            LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        QVERIFY(image != nullptr);
        QVERIFY2(FindResourceW(image, MAKEINTRESOURCEW(1), RT_GROUP_ICON) != nullptr, "no icon");
        const HRSRC manifest_resource = FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST);
        QVERIFY2(manifest_resource != nullptr, "no manifest");
        const QByteArray manifest(
            static_cast<const char*>(LockResource(LoadResource(image, manifest_resource))),
            static_cast<qsizetype>(SizeofResource(image, manifest_resource)));
        FreeLibrary(image);
        for (const char* needle : {"level=\"asInvoker\"", "PerMonitorV2", "<longPathAware",
                                   ">true</longPathAware>", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                                   "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", ">UTF-8</activeCodePage>"})
            QVERIFY2(manifest.contains(needle), needle);

        // The PE header's subsystem: a double-click opens no console window.
        QFile file(built_launcher());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(4096);
        const auto pe =
            *reinterpret_cast<const LONG*>(head.constData() + offsetof(IMAGE_DOS_HEADER, e_lfanew));
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(head.constData() + pe);
        QCOMPARE(nt->OptionalHeader.Subsystem, WORD(IMAGE_SUBSYSTEM_WINDOWS_GUI));
    }

    // Windows looks for a load-time import that is not a known DLL in the program's own folder
    // first: launcher.exe names only known DLLs and API sets, and delay-loads the rest.
    void launcher_imports_only_known_dlls() {
        if (!shipped_files().contains(MODULE_NAME))
            QSKIP("the installer is linked into this launcher, with the window's DLLs as load-time imports");
        const QStringList imports = load_time_imports(built_launcher());
        QVERIFY2(!imports.isEmpty(), qPrintable(built_launcher()));
        QStringList others;
        for (const QString& name : imports) {
            if (!KNOWN_DLLS.contains(name.toLower()) && !name.startsWith(u"api-ms-win-", Qt::CaseInsensitive))
                others << name;
        }
        QVERIFY2(others.isEmpty(), qPrintable(QStringLiteral("not known DLLs: ") + others.join(u' ')));
    }
};

QTEST_GUILESS_MAIN(TestWindowsStartup)
#include "tst_windows_startup.moc"

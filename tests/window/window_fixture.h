// Test doubles for the installer window: a scripted worker, recorded host services, an answerer
// for the modal question, and the window's widgets found by their object names.
#pragma once

#include "base/layout.h"
#include "installer/download_thread.h"
#include "window/launcher_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace orvessa::test {

// A worker whose run waits for the test's go, then plays its script on the worker thread.
class FakeWorker : public DownloadThread {
    Q_OBJECT

public:
    using DownloadThread::DownloadThread;

    std::function<void(FakeWorker&)> script;
    QSemaphore gate;

    // Lets run() go on; its script then emits from the worker thread.
    void release() { gate.release(); }

protected:
    void run() override {
        gate.acquire();
        if (script)
            script(*this);
    }
};

// The window's widgets, layouts and timers, found by object name as anyone outside the window
// would find them.
struct WindowWidgets {
    explicit WindowWidgets(const QWidget& window)
        : card_container(find<QWidget>(window, "card_container")),
          card_layout(find<QVBoxLayout>(window, "card_layout")),
          card_timer(find<QTimer>(window, "card_timer")), lbl_symbol(find<QLabel>(window, "lbl_symbol")),
          lbl_title(find<QLabel>(window, "lbl_title")),
          lbl_description(find<QLabel>(window, "lbl_description")),
          btn_shortcut(find<QPushButton>(window, "btn_shortcut")),
          btn_close(find<QPushButton>(window, "btn_close")), lbl_status(find<QLabel>(window, "lbl_status")),
          lbl_percent(find<QLabel>(window, "lbl_percent")), bar(find<QProgressBar>(window, "bar")),
          lbl_stats(find<QLabel>(window, "lbl_stats")), btn_retry(find<QPushButton>(window, "btn_retry")),
          lbl_speed_eta(find<QLabel>(window, "lbl_speed_eta")),
          launch_timer(find<QTimer>(window, "launch_timer")) {}

    template <typename T> static T* find(const QWidget& window, const char* name) {
        return window.findChild<T*>(QString::fromLatin1(name));
    }

    // Every one of them was found.
    bool complete() const {
        const QList<const QObject*> all{card_container, card_layout,     card_timer,   lbl_symbol,
                                        lbl_title,      lbl_description, btn_shortcut, btn_close,
                                        lbl_status,     lbl_percent,     bar,          lbl_stats,
                                        btn_retry,      lbl_speed_eta,   launch_timer};
        return !all.contains(nullptr);
    }

    QWidget* card_container;
    QVBoxLayout* card_layout;
    QTimer* card_timer;
    QLabel* lbl_symbol;
    QLabel* lbl_title;
    QLabel* lbl_description;
    QPushButton* btn_shortcut;
    QPushButton* btn_close;
    QLabel* lbl_status;
    QLabel* lbl_percent;
    QProgressBar* bar;
    QLabel* lbl_stats;
    QPushButton* btn_retry;
    QLabel* lbl_speed_eta;
    QTimer* launch_timer;
};

// Scripts for FakeWorker.
inline std::function<void(FakeWorker&)> finishes(bool success, QString message) {
    return [=](FakeWorker& worker) { emit worker.finished_signal(success, message); };
}

// What the window asked of the world outside it.
struct Recorder {
    bool gpu = false;
    int probes = 0;
    int shortcuts_created = 0;
    ShortcutAnswer shortcut_answer = QStringLiteral("Acceso directo creado en el escritorio.");
    QList<QPointer<FakeWorker>> workers;
    QStringList worker_urls;
    std::function<void(FakeWorker&)> next_script = finishes(true, QStringLiteral("ok"));
    bool hold_workers = false;                  // when true, workers wait for release()
    QList<QPair<QString, QString>> main_starts; // (path, working directory)
    QList<QPair<QString, QString>> development_starts;
};

// An APP_DIR in a temporary folder, with a home "Desktop" beside it.
struct Installation {
    QTemporaryDir root;
    InstallLayout layout;
    QString shortcut_path;

    Installation() {
        QDir(root.path()).mkpath(QStringLiteral("app"));
        QDir(root.path()).mkpath(QStringLiteral("home/Desktop"));
        layout = layout_for(root.filePath(QStringLiteral("app")));
        shortcut_path = root.filePath(QStringLiteral("home/Desktop/Orvessa.lnk"));
    }
    bool valid() const { return root.isValid(); }

    void put_file(const QString& path) const {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n");
    }
    void put_shortcut() const { put_file(shortcut_path); }
    QString main_exe() const { return QDir(layout.INTERNAL_DIR).filePath(main_executable_names().at(0)); }
};

inline LauncherWindowSettings fake_settings(const Installation& installation, std::shared_ptr<Recorder> rec) {
    LauncherWindowSettings settings;
    settings.layout = installation.layout;
    settings.gpu_url = QStringLiteral("https://127.0.0.1:9/download-internal");
    settings.cpu_url = QStringLiteral("https://127.0.0.1:9/download-internal-cpu");
    settings.dev_build = false;
    settings.choose_package_url = [rec](const QString& gpu_url, const QString& cpu_url) {
        ++rec->probes;
        return rec->gpu ? gpu_url : cpu_url;
    };
    const QString shortcut = installation.shortcut_path;
    settings.desktop_shortcut_path = [shortcut] { return std::optional<QString>(shortcut); };
    settings.create_desktop_shortcut = [rec] {
        ++rec->shortcuts_created;
        return rec->shortcut_answer;
    };
    settings.make_worker = [rec](const QString& url, const QString& save_path, const QString& extract_dir,
                                 QObject* parent) -> DownloadThread* {
        auto* worker = new FakeWorker(url, save_path, extract_dir, parent);
        worker->script = rec->next_script;
        if (!rec->hold_workers)
            worker->release();
        rec->workers << worker;
        rec->worker_urls << url;
        return worker;
    };
    settings.start_main_application = [rec](const QString& path, const InstallLayout& layout) {
        rec->main_starts.append({path, layout.INTERNAL_DIR});
        return Status();
    };
    settings.start_development_application = [rec](const QString& program, const QString& working_dir) {
        rec->development_starts.append({program, working_dir});
        return Status();
    };
    return settings;
}

// Watches for a modal message box and answers it with `button` (Escape when NoButton), keeping
// what the box showed.
class ModalAnswerer : public QObject {
    Q_OBJECT

public:
    explicit ModalAnswerer(QMessageBox::StandardButton button) : button(button) {
        connect(&timer, &QTimer::timeout, this, &ModalAnswerer::poll);
        timer.start(10);
    }

    int boxes_seen = 0;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QString yes_text;
    QString no_text;
    QElapsedTimer since_answer; // started just before the box is answered

private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        ++boxes_seen;
        title = box->windowTitle();
        text = box->text();
        buttons = box->standardButtons();
        default_button = box->standardButton(box->defaultButton());
        if (QAbstractButton* yes = box->button(QMessageBox::Yes))
            yes_text = yes->text();
        if (QAbstractButton* no = box->button(QMessageBox::No))
            no_text = no->text();
        since_answer.start();
        if (button == QMessageBox::NoButton)
            box->close(); // as the title bar's close button would
        else
            box->button(button)->click();
    }

    QMessageBox::StandardButton button;
    QTimer timer;
};

} // namespace orvessa::test

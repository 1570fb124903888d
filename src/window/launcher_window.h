// The installer window: header, feature card carousel, progress panel, and the installation flow.
#pragma once

#include "base/layout.h"
#include "base/result.h"
#include "host/desktop_shortcut.h"
#include "window/feature_cards.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QLayout;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace orvessa {

class DownloadThread;

// Everything the window reaches outside itself. `product()` gives the real ones; tests point the
// window at a loopback server and a temporary APP_DIR, and watch the host services.
struct LauncherWindowSettings {
    InstallLayout layout;
    QString gpu_url;
    QString cpu_url;
    bool dev_build = false;
    // Probes the GPU, logs the choice and answers one of the two locations.
    std::function<QString(const QString& gpu_url, const QString& cpu_url)> choose_package_url;
    std::function<std::optional<QString>()> desktop_shortcut_path;
    std::function<ShortcutAnswer()> create_desktop_shortcut;
    // Creates the worker for one attempt (not started), owned by `parent`.
    std::function<DownloadThread*(const QString& download_url, const QString& save_path,
                                  const QString& extract_dir, QObject* parent)>
        make_worker;
    std::function<Status(const QString& path, const InstallLayout& layout)> start_main_application;
    // Development builds only: starts `program` detached in `working_dir`.
    std::function<Status(const QString& program, const QString& working_dir)> start_development_application;

    static LauncherWindowSettings product();
};

// Every widget, layout and timer below carries its member's name as its object name, so that
// tests (and anyone inspecting the window) find it with findChild.
class TamrelLauncherWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit TamrelLauncherWindow(bool is_update = false, QWidget* parent = nullptr);
    TamrelLauncherWindow(bool is_update, LauncherWindowSettings settings, QWidget* parent = nullptr);
    ~TamrelLauncherWindow() override;

    // Builds all widgets; called once by the constructor.
    void init_ui();
    // One installation attempt: package choice, a new worker, started.
    void start_download();
    // Replaces the card on show by a new one for `current_card_idx`.
    void update_card_widget();
    // True while a worker of this window still runs its thread.
    bool has_running_worker() const;

public slots:
    void on_create_shortcut_clicked();
    void next_card();
    void on_download_progress(int percent, double downloaded_mb, double total_mb, double speed_mbs,
                              const QString& eta_str);
    void on_status_change(const QString& message);
    void on_download_finished(bool success, const QString& message);
    void on_retry_clicked();
    void launch_main_app();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void set_icon();
    QLayout* build_header();
    QFrame* build_progress_panel();
    // The failure or progress figures, the retry button and the speed.
    QLayout* build_stats_row();
    void start_development_fallback();
    // After a successful installation: asks whether to put a shortcut on the desktop, unless one is there.
    void offer_shortcut();

    const bool is_update;
    const LauncherWindowSettings settings;
    bool closed = false;

    // Carousel.
    QList<FeatureCard> cards_data;
    int current_card_idx = 0;
    QWidget* card_container = nullptr;
    QVBoxLayout* card_layout = nullptr;
    QTimer* card_timer = nullptr;

    // Header.
    QLabel* lbl_symbol = nullptr;
    QLabel* lbl_title = nullptr;
    QLabel* lbl_description = nullptr;
    QPushButton* btn_shortcut = nullptr;
    QPushButton* btn_close = nullptr;

    // Progress panel.
    QLabel* lbl_status = nullptr;
    QLabel* lbl_percent = nullptr;
    QProgressBar* bar = nullptr;
    QLabel* lbl_stats = nullptr;
    QPushButton* btn_retry = nullptr;
    QLabel* lbl_speed_eta = nullptr;
    // The current worker; it deletes itself once its thread has ended.
    QPointer<DownloadThread> download_thread;
    // The one second between a successful installation and the launch; stopped when the window closes.
    QTimer* launch_timer = nullptr;
};

} // namespace orvessa

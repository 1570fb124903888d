#include "window/launcher_window.h"

#include "base/console_log.h"
#include "host/desktop_shortcut.h"
#include "host/gpu_probe.h"
#include "installer/download_thread.h"
#include "orvessa/build_config.h"
#include "startup/main_application.h"
#include "startup/startup_texts.h"
#include "window/clamped_label.h"
#include "window/meeting_graphic_card.h"
#include "window/progress_text.h"
#include "window/styled_label.h"
#include "window/window_texts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvessa {

namespace {

// Room around the panel for its drop shadow (blur 30, 10 px downwards).
constexpr QMargins SHADOW_MARGINS(14, 6, 14, 22);

// A header button; the two differ only in their text and hover colour.
QPushButton* make_header_button(const QString& name, const QString& text, const QString& hover) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setFixedSize(30, 30);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: rgba(255, 255, 255, 0.05); border: 1px solid #334155; "
                       "color: #94A3B8; border-radius: 8px; font-weight: bold; }"
                       "QPushButton:hover { background: %1; color: #FFFFFF; border-color: %1; }")
            .arg(hover));
    return button;
}

} // namespace

LauncherWindowSettings LauncherWindowSettings::product() {
    LauncherWindowSettings settings;
    settings.layout = installation_layout();
    settings.gpu_url = QString::fromUtf8(build::GPU_INTERNAL_ZIP_URL);
    settings.cpu_url = QString::fromUtf8(build::CPU_INTERNAL_ZIP_URL);
    settings.dev_build = build::DEV_BUILD;
    settings.choose_package_url = &orvessa::choose_package_url;
    // Lambdas where the host service has an overload with the request spelled out.
    settings.desktop_shortcut_path = [] { return orvessa::desktop_shortcut_path(); };
    settings.create_desktop_shortcut = [] { return orvessa::create_desktop_shortcut(); };
    settings.make_worker = [](const QString& download_url, const QString& save_path,
                              const QString& extract_dir, QObject* parent) {
        return new DownloadThread(download_url, save_path, extract_dir, parent);
    };
    settings.start_main_application = &orvessa::start_main_application;
    settings.start_development_application = &orvessa::start_detached;
    return settings;
}

TamrelLauncherWindow::TamrelLauncherWindow(bool is_update, QWidget* parent)
    : TamrelLauncherWindow(is_update, LauncherWindowSettings::product(), parent) {}

TamrelLauncherWindow::TamrelLauncherWindow(bool is_update, LauncherWindowSettings settings, QWidget* parent)
    : QMainWindow(parent), is_update(is_update), settings(std::move(settings)) {
    setWindowTitle(is_update ? window_text::TITLE_UPDATE : window_text::TITLE_INSTALL);
    setFixedSize(680, 530);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
    setAttribute(Qt::WA_TranslucentBackground);
    // The application identity in force stays start-up's; the window sets none of its own.
    set_icon();

    cards_data = feature_cards();
    current_card_idx = 0;

    init_ui();
    start_download();
}

TamrelLauncherWindow::~TamrelLauncherWindow() {
    // A QThread destroyed while its thread runs aborts the process. A worker still running is
    // therefore let go: asked to stop, detached from the window, and left to delete itself once
    // its thread ends (or to end with the process).
    for (DownloadThread* worker : findChildren<DownloadThread*>(Qt::FindDirectChildrenOnly)) {
        if (!worker->isRunning())
            continue;
        disconnect(worker, nullptr, this, nullptr);
        worker->is_cancelled = true;
        worker->setParent(nullptr);
    }
}

void TamrelLauncherWindow::set_icon() {
    // The window prefers the ICO; the installer's entry point preferred the PNG.
    const QString icon = find_icon(settings.layout, {ICON_ICO, ICON_PNG});
    if (icon.isEmpty())
        return;
    const QIcon window_icon(icon);
    setWindowIcon(window_icon);
    QApplication::setWindowIcon(window_icon);
}

void TamrelLauncherWindow::init_ui() {
    auto* panel = new QWidget();
    panel->setObjectName(QStringLiteral("MainWidget"));
    panel->setStyleSheet(QStringLiteral(
        "QWidget#MainWidget { background: #0F172A; border: 1px solid #334155; border-radius: 20px; }"));

    auto* shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(30);
    shadow->setColor(QColor(0, 0, 0, 180));
    shadow->setOffset(0, 10);
    panel->setGraphicsEffect(shadow);

    setCentralWidget(panel);
    // The panel fills the window but for a transparent rim where its shadow falls; flush with the
    // window's edges, the shadow would be clipped away.
    setContentsMargins(SHADOW_MARGINS);

    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(16);

    layout->addLayout(build_header());

    card_container = new QWidget();
    card_container->setObjectName(QStringLiteral("card_container"));
    card_layout = new QVBoxLayout(card_container);
    card_layout->setObjectName(QStringLiteral("card_layout"));
    card_layout->setContentsMargins(0, 0, 0, 0);
    update_card_widget();
    layout->addWidget(card_container);
    card_timer = new QTimer(this);
    card_timer->setObjectName(QStringLiteral("card_timer"));
    card_timer->setInterval(4000);
    connect(card_timer, &QTimer::timeout, this, &TamrelLauncherWindow::next_card);
    card_timer->start();

    layout->addWidget(build_progress_panel());

    launch_timer = new QTimer(this);
    launch_timer->setObjectName(QStringLiteral("launch_timer"));
    launch_timer->setSingleShot(true);
    launch_timer->setInterval(1000);
    connect(launch_timer, &QTimer::timeout, this, &TamrelLauncherWindow::launch_main_app);
}

QLayout* TamrelLauncherWindow::build_header() {
    auto* header = new QHBoxLayout();
    header->setSpacing(12);

    lbl_symbol = make_label(QStringLiteral("lbl_symbol"), is_update ? window_text::BOLT : window_text::STAR,
                            QFont(QStringLiteral("Segoe UI Emoji"), 20), QString());
    header->addWidget(lbl_symbol);

    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    lbl_title =
        make_label(QStringLiteral("lbl_title"), window_text::PRODUCT_NAME,
                   QFont(QStringLiteral("Segoe UI"), 16, QFont::Bold), QStringLiteral("color: #F8FAFC;"));
    lbl_description =
        make_label(QStringLiteral("lbl_description"),
                   is_update ? window_text::DESCRIPTION_UPDATE : window_text::DESCRIPTION_INSTALL,
                   QFont(QStringLiteral("Segoe UI"), 9), QStringLiteral("color: #94A3B8;"));
    titles->addWidget(lbl_title);
    titles->addWidget(lbl_description);
    header->addLayout(titles);

    header->addStretch();

    btn_shortcut =
        make_header_button(QStringLiteral("btn_shortcut"), window_text::DESKTOP, QStringLiteral("#3B82F6"));
    btn_shortcut->setToolTip(window_text::SHORTCUT_TOOLTIP);
    connect(btn_shortcut, &QPushButton::clicked, this, &TamrelLauncherWindow::on_create_shortcut_clicked);
    header->addWidget(btn_shortcut);

    btn_close =
        make_header_button(QStringLiteral("btn_close"), window_text::CROSS, QStringLiteral("#EF4444"));
    connect(btn_close, &QPushButton::clicked, this, &QWidget::close);
    header->addWidget(btn_close);

    return header;
}

QFrame* TamrelLauncherWindow::build_progress_panel() {
    // The rule names the type, so the labels (frames too) take the panel's background, corner
    // radius and padding wherever their own rules are silent.
    auto* panel = new QFrame();
    panel->setObjectName(QStringLiteral("progress_panel"));
    panel->setStyleSheet(
        QStringLiteral("QFrame { background: rgba(30, 41, 59, 0.6); border: 1px solid #334155; "
                       "border-radius: 14px; padding: 14px; }"));
    auto* layout = new QVBoxLayout(panel);
    layout->setSpacing(10);

    auto* status_row = new QHBoxLayout();
    lbl_status = make_label(QStringLiteral("lbl_status"), window_text::STATUS_INITIAL,
                            QFont(QStringLiteral("Segoe UI"), 10, QFont::DemiBold),
                            QStringLiteral("color: #E2E8F0; border: none;"));
    lbl_percent = make_label(QStringLiteral("lbl_percent"), window_text::PERCENT_INITIAL,
                             QFont(QStringLiteral("Segoe UI"), 16, QFont::ExtraBold),
                             QStringLiteral("color: #60A5FA; border: none;"));
    status_row->addWidget(lbl_status);
    status_row->addStretch();
    status_row->addWidget(lbl_percent);
    layout->addLayout(status_row);

    bar = new QProgressBar();
    bar->setObjectName(QStringLiteral("bar"));
    bar->setFixedHeight(12);
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setStyleSheet(QStringLiteral(
        "QProgressBar { background-color: #0F172A; border: 1px solid #334155; border-radius: 6px; }"
        "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #3B82F6, "
        "stop:1 #8B5CF6); border-radius: 5px; }"));
    layout->addWidget(bar);

    layout->addLayout(build_stats_row());

    return panel;
}

QLayout* TamrelLauncherWindow::build_stats_row() {
    auto* stats_row = new QHBoxLayout();
    // The failure message and the shortcut's answer can be long: two lines at most, the rest in
    // the tooltip.
    lbl_stats = make_label<ClampedLabel>(
        QStringLiteral("lbl_stats"), window_text::STATS_INITIAL, QFont(QStringLiteral("Segoe UI"), 9),
        QStringLiteral("color: #94A3B8; border: none;"), 2, ClampedLabel::Squeeze::gives_way);
    btn_retry = new QPushButton(window_text::RETRY_BUTTON);
    btn_retry->setObjectName(QStringLiteral("btn_retry"));
    btn_retry->setCursor(Qt::PointingHandCursor);
    btn_retry->setVisible(false);
    btn_retry->setStyleSheet(
        QStringLiteral("QPushButton { background: #3B82F6; color: #FFFFFF; border: none; border-radius: 8px; "
                       "padding: 6px 14px; font-weight: bold; font-size: 11px; }"
                       "QPushButton:hover { background: #2563EB; }"));
    connect(btn_retry, &QPushButton::clicked, this, &TamrelLauncherWindow::on_retry_clicked);
    lbl_speed_eta = make_label<ClampedLabel>(
        QStringLiteral("lbl_speed_eta"), window_text::SPEED_INITIAL, QFont(QStringLiteral("Segoe UI"), 9),
        QStringLiteral("color: #60A5FA; border: none;"), 2, ClampedLabel::Squeeze::keeps_whole);
    stats_row->addWidget(lbl_stats);
    stats_row->addStretch();
    stats_row->addWidget(btn_retry);
    stats_row->addWidget(lbl_speed_eta);
    return stats_row;
}

void TamrelLauncherWindow::update_card_widget() {
    // Deleted at once, not deferred: exactly one card exists inside the container at any time.
    for (int i = card_layout->count() - 1; i >= 0; --i) {
        QLayoutItem* item = card_layout->takeAt(i);
        delete item->widget();
        delete item;
    }
    const FeatureCard& card = cards_data.at(current_card_idx);
    card_layout->addWidget(
        new MeetingGraphicCard(card.title, card.subtitle, card.bg, card.orig, card.trans, card_container));
}

void TamrelLauncherWindow::next_card() {
    current_card_idx = (current_card_idx + 1) % static_cast<int>(cards_data.size());
    update_card_widget();
}

void TamrelLauncherWindow::on_create_shortcut_clicked() {
    lbl_speed_eta->setText(answer_text(settings.create_desktop_shortcut()));
}

void TamrelLauncherWindow::start_download() {
    btn_retry->setVisible(false);

    const QString download_url = settings.choose_package_url(settings.gpu_url, settings.cpu_url);

    DownloadThread* worker =
        settings.make_worker(download_url, settings.layout.ZIP_TEMP_PATH, settings.layout.INTERNAL_DIR, this);
    // Queued whatever thread emits: the slots always run on the GUI thread, in emission order.
    connect(worker, &DownloadThread::progress_signal, this, &TamrelLauncherWindow::on_download_progress,
            Qt::QueuedConnection);
    connect(worker, &DownloadThread::status_signal, this, &TamrelLauncherWindow::on_status_change,
            Qt::QueuedConnection);
    connect(worker, &DownloadThread::finished_signal, this, &TamrelLauncherWindow::on_download_finished,
            Qt::QueuedConnection);
    // The worker goes once its thread has ended, never earlier.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    download_thread = worker;
    worker->start();
}

bool TamrelLauncherWindow::has_running_worker() const {
    const auto workers = findChildren<DownloadThread*>(Qt::FindDirectChildrenOnly);
    return std::any_of(workers.begin(), workers.end(),
                       [](const DownloadThread* w) { return w->isRunning(); });
}

void TamrelLauncherWindow::on_download_progress(int percent, double downloaded_mb, double total_mb,
                                                double speed_mbs, const QString& eta_str) {
    bar->setValue(percent);
    lbl_percent->setText(percent_text(percent));
    lbl_stats->setText(stats_text(downloaded_mb, total_mb));
    lbl_speed_eta->setText(speed_eta_text(speed_mbs, eta_str));
}

void TamrelLauncherWindow::on_status_change(const QString& message) {
    lbl_status->setText(message);
}

void TamrelLauncherWindow::on_download_finished(bool success, const QString& message) {
    // A report queued before the window closed asks nothing and launches nothing.
    if (closed)
        return;
    card_timer->stop();
    if (!success) {
        lbl_status->setText(window_text::STATUS_FAILED);
        lbl_stats->setText(message);
        lbl_speed_eta->setText(window_text::SPEED_FAILED);
        btn_retry->setVisible(true);
        return;
    }

    lbl_status->setText(window_text::STATUS_DONE);
    lbl_percent->setText(percent_text(100));
    bar->setValue(100);
    btn_retry->setVisible(false);

    offer_shortcut();

    lbl_status->setText(window_text::STATUS_LAUNCHING);
    // A window closed while the question was open launches nothing.
    if (!closed)
        launch_timer->start();
}

void TamrelLauncherWindow::offer_shortcut() {
    if (shortcut_entry_exists(settings.desktop_shortcut_path()))
        return;
    // Qt's own button texts follow the system language, not the window's.
    QMessageBox box(QMessageBox::Question, window_text::SHORTCUT_QUESTION_TITLE,
                    window_text::SHORTCUT_QUESTION_TEXT, QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::Yes);
    box.button(QMessageBox::Yes)->setText(window_text::SHORTCUT_QUESTION_YES);
    box.button(QMessageBox::No)->setText(window_text::SHORTCUT_QUESTION_NO);
    // Whatever the creation answers, the flow goes on to the launch; the answer is not shown.
    if (box.exec() == QMessageBox::Yes)
        static_cast<void>(settings.create_desktop_shortcut());
}

void TamrelLauncherWindow::on_retry_clicked() {
    btn_retry->setVisible(false);
    lbl_status->setText(window_text::STATUS_RESUMING);
    lbl_speed_eta->setText(window_text::SPEED_RESUMING);
    if (!card_timer->isActive())
        card_timer->start();
    start_download();
}

void TamrelLauncherWindow::launch_main_app() {
    // The last window closing ends the event loop once this slot has returned.
    close();

    const QString main_exe = find_main_executable(settings.layout);
    if (!QFileInfo(main_exe).isFile()) {
        if (settings.dev_build)
            start_development_fallback();
        return;
    }
    log_line(window_text::running_main_app(main_exe));
    const Status started = settings.start_main_application(main_exe, settings.layout);
    if (!started)
        log_error(startup_text::main_app_start_failed(main_exe, started.failure().message));
}

void TamrelLauncherWindow::start_development_fallback() {
    // A development tree keeps the main application's executable directly in APP_DIR. The
    // launcher itself may carry one of the names there; it is never started.
    const QString self = QFileInfo(executable_path()).canonicalFilePath();
    for (const QString& name : main_executable_names()) {
        const QFileInfo candidate(QDir(settings.layout.APP_DIR).filePath(name));
        if (!candidate.isFile() || candidate.canonicalFilePath() == self)
            continue;
        const QString program = QDir::toNativeSeparators(candidate.absoluteFilePath());
        log_line(window_text::running_development_app(program));
        const Status started = settings.start_development_application(program, settings.layout.APP_DIR);
        if (!started)
            log_error(startup_text::main_app_start_failed(program, started.failure().message));
        return;
    }
}

void TamrelLauncherWindow::closeEvent(QCloseEvent* event) {
    // Nothing is waited for. The timers stop so that nothing starts later, and the window stops
    // listening to its worker; a worker still running ends with the process (run_installer_window).
    closed = true;
    card_timer->stop();
    launch_timer->stop();
    if (download_thread)
        disconnect(download_thread, nullptr, this, nullptr);
    QMainWindow::closeEvent(event);
}

} // namespace orvessa

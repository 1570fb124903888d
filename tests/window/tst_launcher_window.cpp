// The installer window on the offscreen platform: texts and structure, the progress texts, the
// carousel, and the installation flow against a scripted worker and recorded host services.
#include "window/clamped_label.h"
#include "window/installer_session.h"
#include "window/launcher_window.h"
#include "window/meeting_graphic_card.h"
#include "window/progress_text.h"
#include "window_fixture.h"

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace orvessa;
using namespace orvessa::test;

namespace {

// Holds what a test needs around one window: the installation, the recorder its fake services
// write to, the window, and the pointers to its widgets. Members are destroyed in reverse order,
// so the widget pointers and the window go before the recorder and the installation the settings
// were built from. A test first puts files in place and sets the recorder's switches, then calls
// open(), and then reads the results from `ui` and `rec`.
struct WindowUnderTest {
    Installation installation;
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    std::unique_ptr<TamrelLauncherWindow> window;
    std::optional<WindowWidgets> ui;

    // Builds and shows the window; false when one of its widgets cannot be found by name.
    [[nodiscard]] bool open(bool is_update = false) {
        // The first worker is started before the window shows, so the recorder's hold_workers,
        // next_script and gpu have to be set before this point to have an effect on it.
        window = std::make_unique<TamrelLauncherWindow>(is_update, fake_settings(installation, rec));
        window->show();
        // The widgets are looked up in a finished window, hence the optional that is filled here.
        // Tests wrap open() in QVERIFY, which ends them before a widget that was not found could
        // be used through a null pointer.
        ui.emplace(*window);
        return ui->complete();
    }
    // Null both for an index no worker has reached yet and for a worker that has already deleted
    // itself, because value() answers an index out of range with a null pointer instead of
    // asserting.
    FakeWorker* worker(int i) const { return rec->workers.value(i); }
    QString card_title() const {
        // The search goes through the whole container. With no card, or with an old one left
        // beside the new one, the title comes back null, so a comparison of titles also catches a
        // wrong number of cards.
        const auto cards = ui->card_container->findChildren<MeetingGraphicCard*>();
        return cards.size() == 1 ? cards.first()->title : QString();
    }
};

// A style sheet read as rules: selector ("" for bare declarations) -> property -> value, with
// blanks squeezed, so that what is compared is the rule and not how it is written.
using StyleRules = QMap<QString, QMap<QString, QString>>;

// Reads the two ways a widget's sheet can be written. "color: #F8FAFC; border: none" has no brace
// and becomes one rule under the empty selector; "QLabel { color: #CBD5E1 }" becomes a rule under
// "QLabel". A sheet with a brace anywhere is read as blocks only, and a blank sheet gives no rules
// at all.
StyleRules parse_style(const QString& sheet) {
    const auto declarations = [](const QString& body) {
        QMap<QString, QString> properties;
        for (const QString& declaration : body.split(u';', Qt::SkipEmptyParts)) {
            // Splits at the first colon only, so the colons inside a value survive: "background:
            // qlineargradient(x1:0, y1:0)" gives the property "background" and keeps the gradient
            // whole. The blank piece after a last semicolon has no colon and is dropped.
            const qsizetype colon = declaration.indexOf(u':');
            if (colon > 0)
                properties.insert(declaration.left(colon).simplified(),
                                  declaration.mid(colon + 1).simplified());
        }
        return properties;
    };
    StyleRules rules;
    if (!sheet.contains(u'{')) {
        if (!sheet.trimmed().isEmpty())
            rules.insert(QString(), declarations(sheet));
        return rules;
    }
    // The selector is whatever stands between the previous closing brace and the next opening one,
    // so "QPushButton" and "QPushButton:hover" end up as two separate rules. Nested braces are not
    // understood. The expression is static so that it is compiled once for the many sheets the
    // rows parse.
    static const QRegularExpression rule(QStringLiteral("([^{}]*)\\{([^}]*)\\}"));
    // A selector that occurs twice has its blocks merged, and the later block wins for a property
    // both of them set, as in a style sheet itself.
    for (const QRegularExpressionMatch& match : rule.globalMatch(sheet))
        rules[match.captured(1).simplified()].insert(declarations(match.captured(2)));
    return rules;
}

// Each property `expected` names, with its value, that `sheet` lacks or gives another value.
QStringList style_mismatches(const QString& sheet, const QString& expected) {
    // The comparison goes one way: what `expected` names must be in `sheet`, while further rules
    // and properties there are ignored. An empty `expected` therefore yields no mismatch.
    // Selectors have to agree as written, apart from blanks.
    const StyleRules actual = parse_style(sheet);
    QStringList mismatches;
    const StyleRules wanted = parse_style(expected);
    for (auto rule = wanted.begin(); rule != wanted.end(); ++rule) {
        for (auto property = rule->begin(); property != rule->end(); ++property) {
            // A selector missing altogether gives an empty map here, so it is reported like a
            // missing property: for a wanted "color: #F8FAFC" the message reads "{ color: #F8FAFC
            // } is <unset>".
            const QString found = actual.value(rule.key()).value(property.key(), QStringLiteral("<unset>"));
            if (found != property.value())
                mismatches << QStringLiteral("%1 { %2: %3 } is %4")
                                  .arg(rule.key(), property.key(), property.value(), found);
        }
    }
    return mismatches;
}

// The text a row names: a label's or a button's, or the window's title.
QString shown_text(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    // Any other kind of widget ends up here. That suits the window itself; the rows for the panels
    // and the bar pass a null text, so widget_looks() does not ask for theirs.
    return widget->windowTitle();
}

// The text of `parent`'s child named `name`.
QString label_text(const QWidget* parent, const char* name) {
    const auto* child = parent->findChild<QWidget*>(QString::fromLatin1(name));
    // A child that is not found yields a text such as "<missing title>", so the comparison fails
    // with the name in its message instead of crashing the whole run.
    return child ? shown_text(child) : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
}

} // namespace

// Each window test builds a WindowUnderTest of its own, so installations and recorded calls do not
// leak from one test to the next; what is process-wide, the application icon and the default
// locale, is reset by the tests that change it. A slot ending in _data supplies the rows for the
// slot of the same name. Most tests drive the window's slots directly or script its worker, and
// wait with QTRY_ macros only where the event loop has to run first.
class TestLauncherWindow : public QObject {
    Q_OBJECT

private slots:
    // ---- Frame, header, cards and progress panel as the user first sees them -----------------------

    // What the window looks like before any report, one widget a row: its text (by mode where the
    // mode changes it), font, fixed size, and the style properties that fix its colours, borders,
    // corners and padding. Widgets are found by object name; an empty name is the window itself.
    void widget_looks_data() {
        QTest::addColumn<bool>("is_update");
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("text");   // null: not checked
        QTest::addColumn<QString>("family"); // empty: not checked, nor size and weight
        QTest::addColumn<int>("point_size");
        QTest::addColumn<int>("weight");
        QTest::addColumn<QSize>("size");    // a negative side is not checked
        QTest::addColumn<QString>("style"); // the properties that must be in the widget's style sheet
        // Spares the rows the conversions: the columns hold QString and int, and QFETCH needs
        // exactly those types, so the weight goes in as an int. The text is passed as a QString
        // because it has characters beyond Latin-1, which the other strings do not.
        const auto row = [](const char* name, bool is_update, const char* widget, const QString& text,
                            const char* family, int point_size, QFont::Weight weight, QSize size,
                            const char* style) {
            QTest::newRow(name) << is_update << QString::fromLatin1(widget) << text
                                << QString::fromLatin1(family) << point_size << int(weight) << size
                                << QString::fromLatin1(style);
        };
        const QSize any(-1, -1);
        // Default-constructed, hence null, which an empty literal would not be. widget_looks()
        // tests for null, so an empty text could still be asked for in a row.
        const QString unchecked;

        // Frame and header.
        row("title, first installation", false, "",
            QStringLiteral("\u2B50 Orvessa - Descarga de Componentes de IA"), "", 0, QFont::Normal,
            QSize(680, 530), "");
        row("title, update", true, "", QStringLiteral("\u26A1 Orvessa - Actualización de Componentes de IA"),
            "", 0, QFont::Normal, QSize(680, 530), "");
        row("panel", false, "MainWidget", unchecked, "", 0, QFont::Normal, any,
            "QWidget#MainWidget { background: #0F172A; border: 1px solid #334155; border-radius: 20px }");
        row("symbol, first installation", false, "lbl_symbol", QStringLiteral("\u2B50"), "Segoe UI Emoji", 20,
            QFont::Normal, any, "");
        row("symbol, update", true, "lbl_symbol", QStringLiteral("\u26A1"), "Segoe UI Emoji", 20,
            QFont::Normal, any, "");
        row("product name", false, "lbl_title", QStringLiteral("Orvessa"), "Segoe UI", 16, QFont::Bold, any,
            "color: #F8FAFC");
        row("description, first installation", false, "lbl_description",
            QStringLiteral("Instalación de componentes de Inteligencia Artificial (Primera Ejecución)"),
            "Segoe UI", 9, QFont::Normal, any, "color: #94A3B8");
        row("description, update", true, "lbl_description",
            QStringLiteral("Descargando e instalando la última actualización de componentes"), "Segoe UI", 9,
            QFont::Normal, any, "color: #94A3B8");
        row("shortcut button", false, "btn_shortcut", QStringLiteral("\U0001F5A5\uFE0F"), "", 0,
            QFont::Normal, QSize(30, 30),
            "QPushButton { background: rgba(255, 255, 255, 0.05); border: 1px solid #334155; color: #94A3B8; "
            "border-radius: 8px; font-weight: bold }"
            "QPushButton:hover { background: #3B82F6; color: #FFFFFF; border-color: #3B82F6 }");
        row("close button", false, "btn_close", QStringLiteral("\u2715"), "", 0, QFont::Normal, QSize(30, 30),
            "QPushButton { background: rgba(255, 255, 255, 0.05); border: 1px solid #334155; color: #94A3B8; "
            "border-radius: 8px; font-weight: bold }"
            "QPushButton:hover { background: #EF4444; color: #FFFFFF; border-color: #EF4444 }");

        // The first card.
        row("card avatar", false, "avatar", QStringLiteral("\U0001F5E3\uFE0F"), "Segoe UI Emoji", 20,
            QFont::Normal, QSize(48, 48),
            "QLabel { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #2563EB, stop:1 #1D4ED8); "
            "border-radius: 12px; border: 1px solid rgba(255, 255, 255, 0.2) }");
        row("card title", false, "title", QStringLiteral("Subtítulos Flotantes en Tiempo Real"), "Segoe UI",
            12, QFont::Bold, any, "color: #F8FAFC; border: none");
        row("card subtitle", false, "subtitle",
            QStringLiteral("Ideal para reuniones en Teams, Zoom, Meet y clases virtuales."), "Segoe UI", 9,
            QFont::Normal, any, "color: #94A3B8; border: none");
        row("card spoken bubble", false, "spoken",
            QStringLiteral("\U0001F310 EN  \"Welcome everyone to today's software engineering session.\""),
            "Segoe UI", 9, QFont::Normal, any,
            "QLabel { background: rgba(30, 41, 59, 0.8); color: #CBD5E1; border: 1px solid #475569; "
            "border-radius: 8px; padding: 8px 12px }");
        row("card subtitle bubble", false, "translated",
            QStringLiteral("\u26A1  \"Bienvenidos todos a la sesión de hoy sobre ingeniería de software.\""),
            "Segoe UI", 10, QFont::Bold, any,
            "QLabel { background: rgba(59, 130, 246, 0.18); color: #60A5FA; "
            "border: 1px solid rgba(59, 130, 246, 0.4); border-radius: 8px; padding: 8px 12px }");

        // Progress panel.
        row("progress panel", false, "progress_panel", unchecked, "", 0, QFont::Normal, any,
            "QFrame { background: rgba(30, 41, 59, 0.6); border: 1px solid #334155; border-radius: 14px; "
            "padding: 14px }");
        row("status", false, "lbl_status", QStringLiteral("Iniciando descarga..."), "Segoe UI", 10,
            QFont::DemiBold, any, "color: #E2E8F0; border: none");
        row("percentage", false, "lbl_percent", QStringLiteral("0%"), "Segoe UI", 16, QFont::ExtraBold, any,
            "color: #60A5FA; border: none");
        // The two sides are checked independently: the bar's height is fixed at 12 while its width
        // is left to the layout.
        row("bar", false, "bar", unchecked, "", 0, QFont::Normal, QSize(-1, 12),
            "QProgressBar { background-color: #0F172A; border: 1px solid #334155; border-radius: 6px }"
            "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #3B82F6, "
            "stop:1 #8B5CF6); border-radius: 5px }");
        row("figures", false, "lbl_stats", QStringLiteral("Descargando: 0 MB / 0 MB"), "Segoe UI", 9,
            QFont::Normal, any, "color: #94A3B8; border: none");
        row("retry button", false, "btn_retry", QStringLiteral("\U0001F504 Reintentar Descarga"), "", 0,
            QFont::Normal, any,
            "QPushButton { background: #3B82F6; color: #FFFFFF; border: none; border-radius: 8px; "
            "padding: 6px 14px; font-weight: bold; font-size: 11px }"
            "QPushButton:hover { background: #2563EB }");
        row("speed", false, "lbl_speed_eta", QStringLiteral("Velocidad: 0.0 MB/s | ETA: --"), "Segoe UI", 9,
            QFont::Normal, any, "color: #60A5FA; border: none");
    }
    void widget_looks() {
        QFETCH(bool, is_update);
        QFETCH(QString, widget);
        QFETCH(QString, text);
        QFETCH(QString, family);
        QFETCH(int, point_size);
        QFETCH(int, weight);
        QFETCH(QSize, size);
        QFETCH(QString, style);
        WindowUnderTest t;
        // The held worker sends no reports, so the texts compared below are the initial ones and
        // cannot change between two checks. The release() at the end lets it finish.
        t.rec->hold_workers = true;
        QVERIFY(t.open(is_update));
        const QWidget* shown = widget.isEmpty() ? t.window.get() : t.window->findChild<QWidget*>(widget);
        QVERIFY2(shown, qPrintable(widget));
        // Tests for null and not for empty, so that only rows that passed `unchecked` are skipped.
        if (!text.isNull())
            QCOMPARE(shown_text(shown), text);
        if (!family.isEmpty()) {
            QCOMPARE(shown->font().family(), family);
            QCOMPARE(shown->font().pointSize(), point_size);
            QCOMPARE(int(shown->font().weight()), weight);
        }
        // A fixed side is one whose minimum and maximum agree. For the close button, QSize(30,
        // 30), all four limits have to be 30; a side of -1 skips its pair.
        if (size.width() >= 0) {
            QCOMPARE(shown->minimumWidth(), size.width());
            QCOMPARE(shown->maximumWidth(), size.width());
        }
        if (size.height() >= 0) {
            QCOMPARE(shown->minimumHeight(), size.height());
            QCOMPARE(shown->maximumHeight(), size.height());
        }
        const QStringList mismatches = style_mismatches(shown->styleSheet(), style);
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QStringLiteral("; "))));
        // The text colour its rule gives is the one the widget paints with.
        const StyleRules rules = parse_style(style);
        // Looks under the two selectors that apply to the widget at rest: the empty one for bare
        // declarations, and its own class, such as "QLabel" for the spoken bubble with its
        // #CBD5E1. A ":hover" rule has another key and is left out, since its colour is not the
        // one in use here.
        for (const QString& selector : {QString(), QString::fromLatin1(shown->metaObject()->className())}) {
            const QString colour = rules.value(selector).value(QStringLiteral("color"));
            if (!colour.isEmpty())
                QCOMPARE(shown->palette().color(shown->foregroundRole()), QColor(colour));
        }
        // The worker is still held at this point and has to be let go before the window and the
        // recorder are torn down.
        t.worker(0)->release();
    }

    // The frame's shape and shadow, the header buttons' behaviour, the panel before any report, and
    // the first worker, started before the window shows.
    void frame_and_first_worker() {
        WindowUnderTest t;
        QVERIFY(t.installation.valid());
        t.rec->hold_workers = true;
        QVERIFY(t.open());
        TamrelLauncherWindow& w = *t.window;
        const WindowWidgets& ui = *t.ui;

        QVERIFY(w.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(w.windowFlags().testFlag(Qt::Window));
        QVERIFY(w.testAttribute(Qt::WA_TranslucentBackground));
        QWidget* panel = w.centralWidget();
        QCOMPARE(panel->objectName(), QStringLiteral("MainWidget"));
        // The cast gives null for no effect as well as for an effect of another kind, so the check
        // that follows covers both before the shadow's values are read.
        auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(panel->graphicsEffect());
        QVERIFY(shadow);
        QCOMPARE(shadow->blurRadius(), 30.0);
        QCOMPARE(shadow->color(), QColor(0, 0, 0, 180));
        QCOMPARE(shadow->offset(), QPointF(0, 10));
        QCOMPARE(panel->layout()->contentsMargins(), QMargins(28, 24, 28, 24));
        QCOMPARE(panel->layout()->spacing(), 16);

        // Header buttons.
        QCOMPARE(ui.btn_shortcut->toolTip(), QStringLiteral("Crear acceso directo en el escritorio"));
        QVERIFY(ui.btn_close->toolTip().isEmpty());
        // These are the sizes the layout really gave the buttons in a shown window; widget_looks()
        // checks only the limits they were set to.
        for (QPushButton* button : {ui.btn_shortcut, ui.btn_close}) {
            QCOMPARE(button->size(), QSize(30, 30));
            QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        }

        // Progress panel, before any report.
        QVERIFY(ui.btn_retry->isHidden());
        QCOMPARE(ui.btn_retry->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(ui.bar->minimum(), 0);
        QCOMPARE(ui.bar->maximum(), 100);
        QCOMPARE(ui.bar->value(), 0);
        QVERIFY(!ui.bar->isTextVisible());
        QCOMPARE(ui.bar->height(), 12);

        // The first worker runs before the window is shown, for the probed package.
        QCOMPARE(t.rec->probes, 1);
        // With gpu left as the recorder starts out, the probe leads to the CPU package.
        // failure_then_retry() switches it on and gets the address without the suffix.
        QCOMPARE(t.rec->worker_urls,
                 QStringList{QStringLiteral("https://127.0.0.1:9/download-internal-cpu")});
        QCOMPARE(t.worker(0)->save_path, t.installation.layout.ZIP_TEMP_PATH);
        QCOMPARE(t.worker(0)->extract_dir, t.installation.layout.INTERNAL_DIR);
        QVERIFY(t.worker(0)->isRunning());
        t.worker(0)->release();
    }

    // The window prefers icon.ico, then icon.png, from the resource directory; it sets the
    // application's icon too.
    void icon_preference_data() {
        QTest::addColumn<bool>("ico");
        QTest::addColumn<bool>("png");
        QTest::addColumn<QColor>("expected"); // invalid: no icon
        QTest::newRow("both: the ICO") << true << true << QColor(Qt::red);
        QTest::newRow("only the PNG") << false << true << QColor(Qt::blue);
        QTest::newRow("only the ICO") << true << false << QColor(Qt::red);
        QTest::newRow("neither") << false << false << QColor();
    }
    void icon_preference() {
        QFETCH(bool, ico);
        QFETCH(bool, png);
        QFETCH(QColor, expected);
        WindowUnderTest t;
        const QDir resources(t.installation.layout.RESOURCE_DIR);
        // Paints the whole image in one colour, so the centre pixel is enough to tell which of the
        // two files was loaded. The files have to be written before open(), because the window
        // takes its icon while it is being set up.
        const auto write_icon = [&](const char* name, const char* format, QColor colour) {
            QImage image(32, 32, QImage::Format_ARGB32);
            image.fill(colour);
            return image.save(resources.filePath(QString::fromLatin1(name)), format);
        };
        if (ico)
            QVERIFY(write_icon("icon.ico", "ICO", Qt::red));
        if (png)
            QVERIFY(write_icon("icon.png", "PNG", Qt::blue));
        // The application's icon outlives the window, so the one set by the previous row has to be
        // cleared, or the row "neither" would find it.
        QApplication::setWindowIcon(QIcon());
        QVERIFY(t.open());
        // A widget without an icon of its own answers windowIcon() with the application's. The
        // second check therefore depends on the first: both are null only when neither was set.
        if (!expected.isValid()) {
            QVERIFY(QApplication::windowIcon().isNull());
            QVERIFY(t.window->windowIcon().isNull());
            return;
        }
        QCOMPARE(t.window->windowIcon().pixmap(32, 32).toImage().pixelColor(16, 16), expected);
        QCOMPARE(QApplication::windowIcon().pixmap(32, 32).toImage().pixelColor(16, 16), expected);
    }

    // ---- Progress texts ---------------------------------------------------------------------------

    void progress_texts_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("percent");
        QTest::addColumn<double>("downloaded_mb");
        QTest::addColumn<double>("total_mb");
        QTest::addColumn<double>("speed_mbs");
        QTest::addColumn<QString>("eta");
        QTest::addColumn<QString>("percent_label");
        QTest::addColumn<QString>("stats_label");
        QTest::addColumn<QString>("speed_label");
        // German and French write a decimal comma, yet every row expects the same text under all
        // three locales: the labels use a point and no grouping whatever the default locale is.
        for (const char* locale : {"C", "de_DE", "fr_FR"}) {
            // Gives each row a name of its own, such as "start / de_DE", so that a failure tells
            // which locale broke the text.
            const auto name = [&](const char* what) { return QByteArray(what) + " / " + locale; };
            QTest::newRow(name("start").constData())
                << QString::fromLatin1(locale) << 0 << 0.0 << 1530.2 << 0.0 << QStringLiteral("--")
                << QStringLiteral("0%") << QStringLiteral("Descargado: 0.0 MB / 1530.2 MB")
                << QStringLiteral("\u26A1 0.0 MB/s | ETA: --");
            // A total of 0 means it is not known, and the label then leaves out the slash and the
            // second figure. 12.34 is cut to 12.3; 3.25 lies exactly halfway and goes to the even
            // digit, 3.2.
            QTest::newRow(name("total unknown").constData())
                << QString::fromLatin1(locale) << 0 << 12.34 << 0.0 << 3.25 << QStringLiteral("00:42")
                << QStringLiteral("0%") << QStringLiteral("Descargado: 12.3 MB")
                << QStringLiteral("\u26A1 3.2 MB/s | ETA: 00:42");
            // Large amounts stay free of thousands separators: 1048575.96 rounds to 1048576.0. The
            // speed 11.75 is an exact tie too, and here the even digit is the upper one, 11.8.
            QTest::newRow(name("no grouping").constData())
                << QString::fromLatin1(locale) << 67 << 1048575.96 << 1572864.0 << 11.75
                << QStringLiteral("1:02:03") << QStringLiteral("67%")
                << QStringLiteral("Descargado: 1048576.0 MB / 1572864.0 MB")
                << QStringLiteral("\u26A1 11.8 MB/s | ETA: 1:02:03");
            // 256 KiB is exactly 0.25 MB: a tie rounds to even, as the format rule does.
            QTest::newRow(name("exact ties").constData())
                << QString::fromLatin1(locale) << 1 << 0.25 << 0.75 << 1.25 << QStringLiteral("00:01")
                << QStringLiteral("1%") << QStringLiteral("Descargado: 0.2 MB / 0.8 MB")
                << QStringLiteral("\u26A1 1.2 MB/s | ETA: 00:01");
            // 99.96 and 100.04 both show as 100.0, while the percentage stays at the 99 it was
            // given and is not worked out from the two amounts. 0.05 has no exact binary form; the
            // nearest double lies slightly above it, so it rounds up to 0.1.
            QTest::newRow(name("rounding up").constData())
                << QString::fromLatin1(locale) << 99 << 99.96 << 100.04 << 0.05 << QStringLiteral("00:00")
                << QStringLiteral("99%") << QStringLiteral("Descargado: 100.0 MB / 100.0 MB")
                << QStringLiteral("\u26A1 0.1 MB/s | ETA: 00:00");
            // The remaining time is passed through as it comes, even when it is a word and not a
            // clock time.
            QTest::newRow(name("eta verbatim").constData())
                << QString::fromLatin1(locale) << 100 << 7.0 << 7.0 << 0.0 << QStringLiteral("calculando…")
                << QStringLiteral("100%") << QStringLiteral("Descargado: 7.0 MB / 7.0 MB")
                << QStringLiteral("\u26A1 0.0 MB/s | ETA: calculando…");
        }
    }
    void progress_texts() {
        QFETCH(QString, locale);
        QFETCH(int, percent);
        QFETCH(double, downloaded_mb);
        QFETCH(double, total_mb);
        QFETCH(double, speed_mbs);
        QFETCH(QString, eta);
        QFETCH(QString, percent_label);
        QFETCH(QString, stats_label);
        QFETCH(QString, speed_label);
        // Copies the current default before it is replaced, so it has to stay above the
        // setDefault() call.
        const QLocale previous;
        QLocale::setDefault(QLocale(locale));
        // Restores the locale on every way out. A failing QCOMPARE returns from the function at
        // once, and without the guard the tests after it would run under German or French.
        const auto restore = qScopeGuard([&] { QLocale::setDefault(previous); });

        WindowUnderTest t;
        t.rec->hold_workers = true;
        QVERIFY(t.open());
        TamrelLauncherWindow& w = *t.window;
        const WindowWidgets& ui = *t.ui;
        // Calls the slot directly instead of going through the worker, so the labels are up to
        // date when it returns and can be compared without waiting.
        w.on_download_progress(percent, downloaded_mb, total_mb, speed_mbs, eta);
        QCOMPARE(ui.bar->value(), percent);
        QCOMPARE(ui.lbl_percent->text(), percent_label);
        QCOMPARE(ui.lbl_stats->text(), stats_label);
        QCOMPARE(ui.lbl_speed_eta->text(), speed_label);
        t.worker(0)->release();
    }

    // The text holds a percentage and a count of its own, and the bar still stays at 0: only
    // progress reports move it, a status is shown and not parsed.
    void status_is_verbatim() {
        WindowUnderTest t;
        t.rec->hold_workers = true;
        QVERIFY(t.open());
        const QString text = QStringLiteral("Extrayendo componentes... 50% (100/200)");
        t.window->on_status_change(text);
        QCOMPARE(t.ui->lbl_status->text(), text);
        QCOMPARE(t.ui->bar->value(), 0);
        t.worker(0)->release();
    }

    // ---- Carousel -----------------------------------------------------------------------------------

    void cards_in_order() {
        WindowUnderTest t;
        QVERIFY(t.open());
        TamrelLauncherWindow& w = *t.window;
        const WindowWidgets& ui = *t.ui;
        QCOMPARE(ui.card_timer->interval(), 4000);
        QVERIFY(!ui.card_timer->isSingleShot());
        QCOMPARE(ui.card_layout->contentsMargins(), QMargins(0, 0, 0, 0));
        const QStringList expected{
            QStringLiteral("Subtítulos Flotantes en Tiempo Real"),
            QStringLiteral("Traducción Multilingüe Instantánea"),
            QStringLiteral("100% Local y Privacidad Garantizada"),
            QStringLiteral("Aceleración de Inteligencia Artificial"),
            QStringLiteral("Subtítulos Flotantes en Tiempo Real"),
        };
        // The first title is the card shown at the start, and four steps add four more. The list
        // of five ends with the title it began with, which shows that the carousel has four cards
        // and wraps around. Stepping by hand avoids waiting for the 4000 ms timer.
        QStringList shown{t.card_title()};
        for (int step = 0; step < 4; ++step) {
            w.next_card();
            shown << t.card_title();
        }
        QCOMPARE(shown, expected);
    }

    void one_card_at_a_time() {
        WindowUnderTest t;
        QVERIFY(t.open());
        TamrelLauncherWindow& w = *t.window;
        const WindowWidgets& ui = *t.ui;
        // The guarded pointer turns null when the card is destroyed, so it can be asked later
        // without touching freed memory.
        QPointer<MeetingGraphicCard> first = ui.card_container->findChild<MeetingGraphicCard*>();
        for (int step = 1; step <= 41; ++step) {
            // Both counts are taken right after the step, without going back to the event loop, so
            // the old card has to be out of the container and of the layout by the time
            // next_card() returns.
            w.next_card();
            QCOMPARE(ui.card_container->findChildren<MeetingGraphicCard*>().size(), 1);
            QCOMPARE(ui.card_layout->count(), 1);
        }
        // Being taken out of the container is not enough, the first card must be gone. The test
        // does not run the event loop, so a deletion merely put off with deleteLater() would leave
        // this pointer set.
        QVERIFY(first.isNull());
        // 41 steps on from the first card: the second (41 % 4 == 1).
        QCOMPARE(t.card_title(), QStringLiteral("Traducción Multilingüe Instantánea"));
    }

    void card_contents() {
        // Builds a card with no window around it and with made-up texts and colours, so that what
        // the labels show can only have come from the arguments.
        const MeetingGraphicCard card(QStringLiteral("T"), QStringLiteral("S"),
                                      {QStringLiteral("#7C3AED"), QStringLiteral("#6D28D9")},
                                      QStringLiteral("Hello there."), QStringLiteral("Hola."));
        QCOMPARE(label_text(&card, "title"), QStringLiteral("T"));
        QCOMPARE(label_text(&card, "subtitle"), QStringLiteral("S"));
        QCOMPARE(label_text(&card, "avatar"), QStringLiteral("\U0001F5E3\uFE0F"));
        QCOMPARE(label_text(&card, "spoken"), QStringLiteral("\U0001F310 EN  \"Hello there.\""));
        QCOMPARE(label_text(&card, "translated"), QStringLiteral("\u26A1  \"Hola.\""));
        const auto* avatar = card.findChild<QLabel*>(QStringLiteral("avatar"));
        QCOMPARE(avatar->size(), QSize(48, 48));
        QCOMPARE(avatar->font().family(), QStringLiteral("Segoe UI Emoji"));
        // The record's two colours make the avatar's gradient, top-left to bottom-right.
        QCOMPARE(parse_style(avatar->styleSheet())
                     .value(QStringLiteral("QLabel"))
                     .value(QStringLiteral("background")),
                 QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #7C3AED, stop:1 #6D28D9)"));
        // The card's own frame keeps its dark gradient even though the two colours passed in are
        // purple: those go to the avatar alone.
        const QStringList mismatches = style_mismatches(
            card.styleSheet(), QStringLiteral("QFrame { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
                                              "stop:0 #1E293B, stop:1 #0F172A); border: 1px solid #334155; "
                                              "border-radius: 16px }"));
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QStringLiteral("; "))));
        QVERIFY(card.findChild<QLabel*>(QStringLiteral("spoken"))->wordWrap());
        QCOMPARE(card.findChild<QLabel*>(QStringLiteral("translated"))->font().weight(), QFont::Bold);
        QCOMPARE(card.layout()->contentsMargins(), QMargins(20, 20, 20, 20));
        QCOMPARE(card.layout()->spacing(), 12);
    }

    // ---- Flow -----------------------------------------------------------------------------------------

    void failure_then_retry() {
        WindowUnderTest t;
        // Three reports, of which the last one decides the outcome. The failure replaces the
        // status, the figures and the speed line, while the bar and the percentage keep the 42
        // from the progress report.
        t.rec->next_script = [](FakeWorker& worker) {
            emit worker.progress_signal(42, 10.5, 25.0, 1.5, QStringLiteral("00:10"));
            emit worker.status_signal(QStringLiteral("Descargando bloque 1..."));
            emit worker.finished_signal(false, QStringLiteral("Error de red: tiempo agotado"));
        };
        // Switched on for the first probe and off before the retry, so the two probes choose
        // different packages. A retry that reused the first address would show up in worker_urls.
        t.rec->gpu = true;
        QVERIFY(t.open());
        TamrelLauncherWindow& w = *t.window;
        const WindowWidgets& ui = *t.ui;
        // This status comes with the last of the three reports. Once it is there, the earlier ones
        // have been handled as well, and the checks that follow need no waiting.
        QTRY_COMPARE(ui.lbl_status->text(), QStringLiteral("Error en la descarga"));
        QCOMPARE(ui.lbl_stats->text(), QStringLiteral("Error de red: tiempo agotado"));
        QCOMPARE(ui.lbl_speed_eta->text(), QStringLiteral("Verifica tu conexión e intenta de nuevo."));
        QVERIFY(!ui.btn_retry->isHidden());
        QVERIFY(!ui.card_timer->isActive());
        QCOMPARE(ui.bar->value(), 42);
        QCOMPARE(ui.lbl_percent->text(), QStringLiteral("42%"));
        // The finished worker releases itself once its thread has ended.
        QTRY_VERIFY(t.rec->workers.at(0).isNull());

        const QString card_before = t.card_title();
        t.rec->gpu = false;
        t.rec->hold_workers = true;
        // The click takes effect at once, so the checks below run before the event loop does. Only
        // the status and the speed line change: the old error stays in the figures and the bar
        // stays at 42 until the new worker reports, so a resumed download does not appear to start
        // from zero.
        QTest::mouseClick(ui.btn_retry, Qt::LeftButton);
        QVERIFY(ui.btn_retry->isHidden());
        QCOMPARE(ui.lbl_status->text(), QStringLiteral("Reanudando descarga..."));
        QCOMPARE(ui.lbl_speed_eta->text(), QStringLiteral("Iniciando conexión..."));
        QCOMPARE(ui.lbl_stats->text(), QStringLiteral("Error de red: tiempo agotado"));
        QCOMPARE(ui.bar->value(), 42);
        QCOMPARE(ui.lbl_percent->text(), QStringLiteral("42%"));
        QVERIFY(ui.card_timer->isActive());
        QCOMPARE(t.card_title(), card_before);
        // A fresh probe and a new worker for the package it chose.
        QCOMPARE(t.rec->probes, 2);
        QCOMPARE(t.rec->worker_urls,
                 (QStringList{QStringLiteral("https://127.0.0.1:9/download-internal"),
                              QStringLiteral("https://127.0.0.1:9/download-internal-cpu")}));
        // The first worker is gone; the window holds the new one alone.
        QCOMPARE(w.findChildren<DownloadThread*>(Qt::FindDirectChildrenOnly),
                 QList<DownloadThread*>{t.worker(1)});

        // The retried worker's reports feed the labels again.
        t.worker(1)->script = [](FakeWorker& worker) {
            emit worker.progress_signal(50, 12.5, 25.0, 2.0, QStringLiteral("00:06"));
            emit worker.finished_signal(false, QStringLiteral("otra vez"));
        };
        // The script could still be replaced because the worker was being held; release() is what
        // lets it run.
        t.worker(1)->release();
        QTRY_COMPARE(ui.lbl_stats->text(), QStringLiteral("otra vez"));
        QCOMPARE(ui.lbl_percent->text(), QStringLiteral("50%"));
        QVERIFY(!ui.btn_retry->isHidden());
    }

    // The worker's failure messages run to 150 characters and more; the row beside the retry
    // button shows two lines of it and the whole in the tooltip, and the advice beside it whole.
    void long_failure_message() {
        WindowUnderTest t;
        const QString message = QStringLiteral(
            "Error durante la descarga: Failed to connect to descargas.orvessa.app port 443 after 21 ms: "
            "Couldn't connect to server. Verifica tu conexión e intenta de nuevo.");
        // Ends the first worker at once with a failure, so the long text lands in the figures
        // label while the advice appears in the speed label.
        t.rec->next_script = finishes(false, message);
        QVERIFY(t.open());
        TamrelLauncherWindow& w = *t.window;
        const WindowWidgets& ui = *t.ui;
        QTRY_VERIFY(!ui.btn_retry->isHidden());
        // The rest of the test measures text. Without fonts no label would need a second line, and
        // the checks on clamping would say nothing about the window.
        if (QFontDatabase::families().isEmpty())
            QSKIP("no fonts on this platform: text widths mean nothing");
        w.grab(); // lays out and paints
        auto* stats = qobject_cast<ClampedLabel*>(ui.lbl_stats);
        auto* advice = qobject_cast<ClampedLabel*>(ui.lbl_speed_eta);
        QVERIFY(stats && advice);
        // Clamping affects only what is painted; text() still returns the whole message.
        QCOMPARE(stats->text(), message);
        QVERIFY(stats->is_clamped());
        QVERIFY(!advice->is_clamped());
        QVERIFY(ui.btn_retry->width() >= ui.btn_retry->sizeHint().width());
        // From left to right the row is figures, retry button, advice. right() is the last pixel
        // inside a rectangle, so the strict comparison lets neighbours touch but not overlap.
        QVERIFY(stats->geometry().right() < ui.btn_retry->geometry().left());
        QVERIFY(ui.btn_retry->geometry().right() < advice->geometry().left());

        // A progress report fits on one line again.
        w.on_download_progress(37, 566.1, 1530.2, 11.4, QStringLiteral("1 min 24 seg"));
        w.grab();
        QVERIFY(!stats->is_clamped());
        QVERIFY(!advice->is_clamped());
        // Equal heights show that the figures label has shrunk back to one line and does not keep
        // the height the long message needed.
        QCOMPARE(stats->height(), advice->height());
    }

    // A shortcut whose target is gone is still a shortcut on the desktop: no question.
    void success_with_shortcut_present_data() {
        QTest::addColumn<bool>("dangling_link");
        QTest::newRow("shortcut file") << false;
        QTest::newRow("link to a launcher that moved") << true;
    }
    void success_with_shortcut_present() {
        QFETCH(bool, dangling_link);
        WindowUnderTest t;
        // Nothing is put at "moved-away", so the link leads nowhere. QFileInfo::exists() follows a
        // link to its target and answers false for such a one, so this row fails if the window
        // decides by that test alone.
        if (dangling_link)
            QVERIFY(QFile::link(t.installation.root.filePath(QStringLiteral("moved-away")),
                                t.installation.shortcut_path));
        else
            t.installation.put_shortcut();
        t.installation.put_file(t.installation.main_exe());
        t.rec->hold_workers = true;
        t.rec->next_script = [](FakeWorker& worker) {
            emit worker.progress_signal(97, 1500.0, 1530.2, 25.0, QStringLiteral("00:01"));
            emit worker.finished_signal(true, QStringLiteral("Instalación completada exitosamente."));
        };
        QVERIFY(t.open());
        TamrelLauncherWindow& w = *t.window;
        const WindowWidgets& ui = *t.ui;
        // No question is expected, but one that did open would wait for an answer and stall the
        // test. With the answerer in place it is closed and counted, and the check on boxes_seen
        // at the end reports it.
        ModalAnswerer answerer(QMessageBox::No);
        // Started before the worker reports success, so a slow event loop only makes it longer.
        QElapsedTimer since_success;
        since_success.start();
        t.worker(0)->release();
        QTRY_COMPARE(ui.lbl_status->text(), QStringLiteral("Iniciando Orvessa..."));
        // The last progress report said 97, so the 100 comes from the success itself, not from a
        // report.
        QCOMPARE(ui.lbl_percent->text(), QStringLiteral("100%"));
        QCOMPARE(ui.bar->value(), 100);
        QVERIFY(ui.btn_retry->isHidden());
        QVERIFY(!ui.card_timer->isActive());
        // The last report's texts stay.
        QCOMPARE(ui.lbl_stats->text(), QStringLiteral("Descargado: 1500.0 MB / 1530.2 MB"));
        QCOMPARE(ui.lbl_speed_eta->text(), QStringLiteral("\u26A1 25.0 MB/s | ETA: 00:01"));
        // Between the new status and the launch the window stays open and nothing has been started
        // yet.
        QVERIFY(w.isVisible());
        QVERIFY(t.rec->main_starts.isEmpty());

        QTRY_COMPARE_WITH_TIMEOUT(t.rec->main_starts.size(), 1, 5000);
        // The limit is a little below the full second because Qt's default timers are coarse and
        // may fire up to five per cent early, at 950 ms for a wait of 1000.
        QVERIFY2(since_success.elapsed() >= 900, "launched before the second had passed");
        QCOMPARE(t.rec->main_starts.first().first, QDir::toNativeSeparators(t.installation.main_exe()));
        QCOMPARE(t.rec->main_starts.first().second, t.installation.layout.INTERNAL_DIR);
        QVERIFY(!w.isVisible());
        QCOMPARE(answerer.boxes_seen, 0);
        QCOMPARE(t.rec->shortcuts_created, 0);
    }

    // The answers are stored as int, and success_question() casts them back to buttons. NoButton
    // stands for a box closed without a choice, which has to count as a no.
    void success_question_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("shortcuts_created");
        QTest::newRow("yes") << int(QMessageBox::Yes) << 1;
        QTest::newRow("no") << int(QMessageBox::No) << 0;
        QTest::newRow("dismissed") << int(QMessageBox::NoButton) << 0;
    }
    void success_question() {
        QFETCH(int, answer);
        QFETCH(int, shortcuts_created);
        WindowUnderTest t;
        // The executable is there but no shortcut is, and that is what brings up the question. No
        // script is set either: the recorder's worker reports success when left to itself.
        t.installation.put_file(t.installation.main_exe());
        // Whatever the shortcut's creation answers, the flow goes on.
        t.rec->shortcut_answer = Failure::other(QStringLiteral("No se encontro la carpeta de Escritorio."));
        QVERIFY(t.open());
        const WindowWidgets& ui = *t.ui;
        // In place before the first QTRY runs the event loop, so a box opened there finds its
        // answer waiting.
        ModalAnswerer answerer(static_cast<QMessageBox::StandardButton>(answer));
        QTRY_COMPARE(answerer.boxes_seen, 1);
        QCOMPARE(answerer.title, QStringLiteral("\U0001F5A5\uFE0F Acceso Directo en el Escritorio"));
        QCOMPARE(
            answerer.text,
            QStringLiteral("¡La descarga y descompresión de componentes han finalizado con éxito!\n\n¿Deseas "
                           "crear un acceso directo a Orvessa en tu escritorio para abrir la aplicación "
                           "fácilmente?"));
        QCOMPARE(answerer.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(answerer.default_button, QMessageBox::Yes);
        QCOMPARE(answerer.yes_text, QStringLiteral("Sí"));
        QCOMPARE(answerer.no_text, QStringLiteral("No"));
        QCOMPARE(t.rec->shortcuts_created, shortcuts_created);
        QTRY_COMPARE(ui.lbl_status->text(), QStringLiteral("Iniciando Orvessa..."));
        QTRY_COMPARE_WITH_TIMEOUT(t.rec->main_starts.size(), 1, 5000);
        // Counted from the answer and not from the success: the wait before the launch begins when
        // the box has closed, however long the user took to decide.
        QVERIFY(answerer.since_answer.elapsed() >= 900);
        // Checked again after the launch, since a second question or a second attempt at the
        // shortcut could only show up by then.
        QCOMPARE(answerer.boxes_seen, 1);
        QCOMPARE(t.rec->shortcuts_created, shortcuts_created);
    }

    void close_during_the_second_before_launch() {
        WindowUnderTest t;
        t.installation.put_shortcut();
        t.installation.put_file(t.installation.main_exe());
        QVERIFY(t.open());
        TamrelLauncherWindow& w = *t.window;
        const WindowWidgets& ui = *t.ui;
        QTRY_COMPARE(ui.lbl_status->text(), QStringLiteral("Iniciando Orvessa..."));
        // Makes sure the click below really falls within the wait; if the launch had already
        // happened, the test would prove nothing about closing.
        QVERIFY(ui.launch_timer->isActive());
        // Started after the launch timer, so it fires after the launch would have happened.
        QTimer later;
        later.setSingleShot(true);
        QSignalSpy later_fired(&later, &QTimer::timeout);
        // Adds 200 ms to what is left of the launch timer. With 800 ms left, for instance, this
        // one fires after 1000, when a launch that had not been called off would already be on
        // record.
        later.start(ui.launch_timer->remainingTime() + 200);
        QTest::mouseClick(ui.btn_close, Qt::LeftButton);
        QVERIFY(!w.isVisible());
        QVERIFY(later_fired.wait(5000));
        // Both lists are checked because a launch may go either way, to the installed executable
        // or to a development one.
        QVERIFY(t.rec->main_starts.isEmpty());
        QVERIFY(t.rec->development_starts.isEmpty());
    }

    void launch_without_main_executable_data() {
        QTest::addColumn<bool>("dev_build");
        QTest::addColumn<QStringList>("app_dir_files");
        QTest::addColumn<bool>("self_in_app_dir");
        QTest::addColumn<QString>("expected_start"); // name in APP_DIR, or empty
        // The order of the names matters: the first is tried before the second.
        const QString first = main_executable_names().at(0);
        const QString second = main_executable_names().at(1);
        // A matching file does lie in APP_DIR, but only a development build may fall back to it.
        QTest::newRow("product build") << false << QStringList{first} << false << QString();
        QTest::newRow("dev: first name") << true << QStringList{first, second} << false << first;
        QTest::newRow("dev: second name") << true << QStringList{second} << false << second;
        QTest::newRow("dev: nothing") << true << QStringList{} << false << QString();
#ifndef Q_OS_WIN // a symbolic link stands for the launcher under the first name
        // The first name leads to the running executable itself and is passed over in favour of
        // the second, as the launcher would otherwise start itself again. In the row after it no
        // other name is left, so nothing is started.
        QTest::newRow("dev: first name is the launcher") << true << QStringList{second} << true << second;
        QTest::newRow("dev: only the launcher") << true << QStringList{} << true << QString();
#endif
    }
    void launch_without_main_executable() {
        QFETCH(bool, dev_build);
        QFETCH(QStringList, app_dir_files);
        QFETCH(bool, self_in_app_dir);
        QFETCH(QString, expected_start);
        WindowUnderTest t;
        const QDir app_dir(t.installation.layout.APP_DIR);
        for (const QString& name : app_dir_files)
            t.installation.put_file(app_dir.filePath(name));
        if (self_in_app_dir) // the running executable under the first name
            QVERIFY(QFile::link(QCoreApplication::applicationFilePath(),
                                app_dir.filePath(main_executable_names().at(0))));
        // With a shortcut present there is no question, and the flow goes on to the launch without
        // an answerer. The installed executable is left out on purpose, which is what sends it
        // down the fallback path.
        t.installation.put_shortcut();
        // open() builds its settings itself, so this test makes the window by hand: dev_build has
        // to be changed before the constructor receives them.
        LauncherWindowSettings settings = fake_settings(t.installation, t.rec);
        settings.dev_build = dev_build;
        TamrelLauncherWindow w(false, settings);
        w.show();
        // The window closes in every row, including those with nothing to start, so its
        // disappearance is the sign that the launch step is over and the recorded starts are
        // final. The limit of five seconds leaves room for the one-second wait before it.
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 5000);
        QVERIFY(t.rec->main_starts.isEmpty());
        if (expected_start.isEmpty()) {
            QVERIFY(t.rec->development_starts.isEmpty());
        } else {
            QCOMPARE(t.rec->development_starts.size(), 1);
            QCOMPARE(t.rec->development_starts.first().first,
                     QDir::toNativeSeparators(app_dir.filePath(expected_start)));
            QCOMPARE(t.rec->development_starts.first().second, t.installation.layout.APP_DIR);
        }
    }

    void shortcut_button_message() {
        WindowUnderTest t;
        t.rec->hold_workers = true;
        QVERIFY(t.open());
        const WindowWidgets& ui = *t.ui;
        // The button's failure goes to the speed line, not into a box. The worker is held, so no
        // report can overwrite the message before it has been compared.
        t.rec->shortcut_answer = Failure::other(QStringLiteral("Solo disponible en la version compilada."));
        QTest::mouseClick(ui.btn_shortcut, Qt::LeftButton);
        QCOMPARE(t.rec->shortcuts_created, 1);
        QCOMPARE(ui.lbl_speed_eta->text(), QStringLiteral("Solo disponible en la version compilada."));
        // The next report replaces it.
        t.worker(0)->script = [](FakeWorker& worker) {
            emit worker.progress_signal(3, 1.0, 30.0, 2.0, QStringLiteral("00:15"));
        };
        // The held worker now runs the script set just above, and its progress report puts the
        // usual speed text back.
        t.worker(0)->release();
        QTRY_COMPARE(ui.lbl_speed_eta->text(), QStringLiteral("\u26A1 2.0 MB/s | ETA: 00:15"));
    }

    // ---- Worker lifetime ---------------------------------------------------------------------------

    void close_leaves_running_worker_alone() {
        WindowUnderTest t;
        t.rec->hold_workers = true;
        // A success is the outcome that would do most if it still got through: no shortcut has
        // been put in place, so it would raise the question and then start the launch timer.
        t.rec->next_script = finishes(true, QStringLiteral("ok"));
        QVERIFY(t.open());
        TamrelLauncherWindow& w = *t.window;
        const WindowWidgets& ui = *t.ui;
        // The worker deletes itself once its thread has ended, so it is followed through a guarded
        // pointer.
        QPointer<FakeWorker> worker = t.worker(0);
        QTest::mouseClick(ui.btn_close, Qt::LeftButton);
        QVERIFY(!w.isVisible());
        QVERIFY(w.has_running_worker());
        // Closing only hides the window and lets the transfer run on. Destroying the window is
        // what cancels it, as window_destroyed_while_worker_runs() shows.
        QVERIFY(!worker->is_cancelled);

        // What the abandoned worker says afterwards reaches no one: no question, no launch.
        ModalAnswerer answerer(QMessageBox::No);
        QSignalSpy thread_ended(worker.data(), &QThread::finished);
        worker->release();
        // Waits for the thread to end and then for the worker to be deleted, so that anything it
        // had to say has had its chance to arrive before the labels are compared.
        QTRY_COMPARE(thread_ended.count(), 1);
        QTRY_VERIFY(worker.isNull());
        QCOMPARE(ui.lbl_status->text(), QStringLiteral("Iniciando descarga..."));
        QCOMPARE(answerer.boxes_seen, 0);
        QVERIFY(!ui.launch_timer->isActive());
    }

    void window_destroyed_while_worker_runs() {
        WindowUnderTest t;
        t.rec->hold_workers = true;
        QVERIFY(t.open());
        QPointer<FakeWorker> worker = t.worker(0);
        QVERIFY(worker->isRunning());
        // A QThread destroyed while it runs aborts the process, and a child is destroyed with its
        // parent, so the window has to give up its worker first. The widgets `t.ui` points to are
        // gone after this line and must not be used.
        t.window.reset(); // must neither abort nor wait
        QVERIFY(worker);
        // Without a parent the worker now owns itself: it has been told to cancel, and it deletes
        // itself when its thread ends.
        QVERIFY(worker->parent() == nullptr);
        QVERIFY(worker->is_cancelled);
        worker->release();
        QTRY_VERIFY(worker.isNull());
    }

    // ---- The launcher's session ---------------------------------------------------------------------

    // Closed mid-transfer, the process ends at once with the loop's status while its worker is
    // still inside a blocking call: no wait, no abort, the archive and record as written.
    void close_during_transfer_ends_the_process() {
        QTemporaryDir app_dir;
        QVERIFY(app_dir.isValid());
        // Works out the same paths the probe uses for this directory, so the files it leaves
        // behind can be inspected from here.
        const InstallLayout layout = layout_for(app_dir.path());
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(ORVESSA_BINARY_DIR "/tests/window_session_probe"), {app_dir.path()});
        // A process that waited for its blocked worker would run into this limit, and
        // waitForFinished() would answer false.
        QVERIFY(probe.waitForFinished(15000));
        const QString errors = QString::fromUtf8(probe.readAllStandardError());
        // Comes before the exit code, which means nothing after a crash.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        // Qt writes a warning that starts with "QThread" when a thread is destroyed while still
        // running, so the word must not appear in the output.
        QVERIFY2(!errors.contains(QStringLiteral("QThread")), qPrintable(errors));
        QCOMPARE(QFileInfo(layout.ZIP_TEMP_PATH).size(), 1048576);
        QVERIFY(QFileInfo(layout.ZIP_META_PATH).size() > 0);
    }

#ifndef Q_OS_WIN
    void launcher_without_display_data() {
        QTest::addColumn<QString>("display");
        QTest::newRow("no display set") << QString();
        int free_display = 90;
        // A local X server keeps a socket named after its display number in this directory.
        // Counting up from 90 finds a number without one: with X90 and X91 taken, the row uses
        // ":92".
        while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(free_display)))
            ++free_display;
        QTest::newRow("display unreachable") << QStringLiteral(":%1").arg(free_display);
    }
    void launcher_without_display() {
        QFETCH(QString, display);
        QTemporaryDir app_dir;
        QVERIFY(app_dir.isValid());
        const QString launcher = app_dir.filePath(QStringLiteral("launcher"));
        QVERIFY(QFile::copy(QStringLiteral(ORVESSA_BINARY_DIR "/bin/launcher"), launcher));
        QVERIFY(QFile::copy(QStringLiteral(ORVESSA_BINARY_DIR "/bin/orvessa_installer.so"),
                            app_dir.filePath(QStringLiteral("orvessa_installer.so"))));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Any of these could give the process a platform to run on, QT_QPA_PLATFORM above all,
        // since these tests themselves run offscreen and the child would inherit it.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(launcher, {});
        QVERIFY(process.waitForFinished(30000));
        const QString output = QString::fromUtf8(process.readAllStandardOutput());
        // Left to itself, Qt aborts when it cannot load a platform plugin, which would show up as
        // a crash. A normal exit with code 1 means the launcher noticed the missing display first.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(
            output.contains(QStringLiteral("[LAUNCHER ERROR] No se pudo abrir la ventana del instalador: ")),
            qPrintable(output));
        // The message goes to standard output, and nothing from Qt may turn up on standard error
        // beside it.
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()), QString());
    }
#endif

    // ---- Display check ------------------------------------------------------------------------------

    void missing_display_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("missing");
        QTest::newRow("nothing") << QStringList{} << QStringList{QStringLiteral("HOME=/root")} << true;
        // A variable that is set but empty counts as not set.
        QTest::newRow("empty DISPLAY") << QStringList{} << QStringList{QStringLiteral("DISPLAY=")} << true;
        QTest::newRow("DISPLAY") << QStringList{} << QStringList{QStringLiteral("DISPLAY=:0")} << false;
        QTest::newRow("WAYLAND_DISPLAY")
            << QStringList{} << QStringList{QStringLiteral("WAYLAND_DISPLAY=wayland-0")} << false;
        QTest::newRow("QT_QPA_PLATFORM")
            << QStringList{} << QStringList{QStringLiteral("QT_QPA_PLATFORM=offscreen")} << false;
        // The option is found behind another argument, so the whole list is searched and not just
        // its start.
        QTest::newRow("-platform argument")
            << QStringList{QStringLiteral("--update"), QStringLiteral("-platform"),
                           QStringLiteral("offscreen")}
            << QStringList{} << false;
        // The bare word without its dash is not the option and must not count as a chosen
        // platform.
        QTest::newRow("unrelated argument")
            << QStringList{QStringLiteral("platform")} << QStringList{} << true;
    }
    void missing_display() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(bool, missing);
        QProcessEnvironment env;
        // Splits at the first equals sign and keeps all that follows as the value, so "DISPLAY="
        // inserts the name with an empty value.
        for (const QString& entry : environment)
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
        // These platforms need no display variable, so every row expects the check to succeed
        // there.
        missing = false;
#endif
        QCOMPARE(!check_display_reachable(arguments, env).ok(), missing);
    }
};

// Creates a QApplication, which the widgets need, before it runs the slots.
QTEST_MAIN(TestLauncherWindow)
#include "tst_launcher_window.moc"

#pragma once
// The main window as the GUI tests hold it: a private home and application
// root, a top-level widget placed where the test says with the window built
// into it, and the settings file the test may write before the window reads it.
// The window is driven as a user drives it: its controls are found by name.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QWidget>
#include <QtTest>

#include "gui/placement.h"
#include "gui_testing.h"
#include "main_gui.h"
#include "test_support.h"

namespace ombrivo::testing {

// A stage of a fake workflow that holds the run until the test lets it go.
struct Gate {
    std::atomic<bool> reached{false};
    std::atomic<bool> released{false};
    void pass() {
        reached = true;
        // Bounded, so a failing test cannot hang the worker for ever.
        for (int i = 0; i < 6000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

// A workflow whose stages succeed at once without files or tools.
inline WorkflowStages instant_stages() {
    WorkflowStages stages;
    stages.clip = [](const BBox&, double, double, double, int, const LogFunc&, const CancelCheck&,
                     const SelectedFunc&) {
        return ClipResult{"/nowhere/ground.laz", ordered_json{{"id", 7}}, 3857};
    };
    stages.validate_density = [](const fs::path&, double, const LogFunc&) { return true; };
    stages.build_dem = [](const fs::path&, const LogFunc&, const CancelCheck&) {
        return DemResult{"/nowhere/dem.tif", 1.5, 1.0};
    };
    stages.render_hillshade = [](const fs::path&, const LogFunc&, const CancelCheck&) {
        return fs::path("/nowhere/dem_classic.tif");
    };
    return stages;
}

// The area-size buttons by name, Small, Medium, Large.
inline constexpr const char* SIZE_BUTTONS[] = {"size_small", "size_medium", "size_large"};

// The shown top-level window named `name`, or null (a closed one may wait
// for its deletion).
inline QWidget* shown_top_level(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
    return nullptr;
}

class MainWindowFixture {
protected:
    std::unique_ptr<IsolatedPlatform> iso;
    std::unique_ptr<OmbrivoApp> app;
    QPointer<QWidget> root;

    // The settings record as stored in the settings file.
    ordered_json stored() const { return ordered_json::parse(read_file(iso->config_file())); }

    // A fresh main window (any earlier one goes first) at `geometry`, over
    // the settings file text `settings` (no file written when empty), with
    // `hooks` in place of the real listing, run, viewer or orchestrator.
    void open_main_window(const QRect& geometry, const std::string& settings = {}, AppHooks hooks = {}) {
        app.reset();
        delete root.data();
        if (!settings.empty()) write_file(iso->config_file(), settings);
        root = make_window();
        root->setGeometry(geometry);
        app = std::make_unique<OmbrivoApp>(root, std::move(hooks));
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root));
    }

    // Takes the window down with whatever it posted, then the private home.
    void close_main_window() {
        app.reset();
        delete root.data();
        drain_events();
        iso.reset();
    }

    // ---- the form (while the main window is up) ----
    QLineEdit* lat_entry() const { return named<QLineEdit>(root, "lat_entry"); }
    QLineEdit* lon_entry() const { return named<QLineEdit>(root, "lon_entry"); }
    QPushButton* generate_btn() const { return named<QPushButton>(root, "generate_btn"); }
    QPushButton* paste_btn() const { return named<QPushButton>(root, "paste_btn"); }
    QPushButton* advanced_btn() const { return named<QPushButton>(root, "advanced_btn"); }
    QCheckBox* smart_select_check() const { return named<QCheckBox>(root, "smart_select_check"); }
    QRadioButton* size_button(int i) const { return named<QRadioButton>(root, SIZE_BUTTONS[i]); }

    // Clicks a button or check box a little inside its left edge (on the box
    // of a check box or radio button).
    static void click(QAbstractButton* b) {
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
    }
    // Empties a field as a user does, then types `text`.
    static void retype(QLineEdit* e, const QString& text) {
        QVERIFY(e);
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }
    void type_location(const QString& lat, const QString& lon) {
        retype(lat_entry(), lat);
        retype(lon_entry(), lon);
    }
    // Ticks or unticks Smart Selection.
    void set_smart_selection(bool on) {
        if (smart_select_check()->isChecked() != on) click(smart_select_check());
        QCOMPARE(smart_select_check()->isChecked(), on);
    }

    // ---- the advanced settings dialog ----
    // The open dialog, or null.
    QDialog* advanced_dialog() const {
        if (!root) return nullptr;
        for (QDialog* d : root->findChildren<QDialog*>(QStringLiteral("advanced_settings")))
            if (d->isVisible()) return d;
        return nullptr;
    }
    template <class T>
    T* advanced_field(const char* name) const {
        QDialog* dialog = advanced_dialog();
        return dialog ? named<T>(dialog, name) : nullptr;
    }
    QPushButton* advanced_button(const char* name) const { return advanced_field<QPushButton>(name); }
    void open_advanced_settings() {
        QTest::mouseClick(advanced_btn(), Qt::LeftButton);
        QVERIFY(advanced_dialog());
    }

    // ---- the log window ----
    QWidget* log_window() const { return shown_top_level("log_window"); }
    // What the log window shows, or "<no window>".
    QString log_shown() const {
        auto* text = find_named<QPlainTextEdit>(log_window(), "log_text");
        return text ? text->toPlainText() : QStringLiteral("<no window>");
    }
    // Ticks or unticks "Show Log Window" in the advanced settings and leaves them by Cancel.
    void set_show_log(bool on) {
        open_advanced_settings();
        QCheckBox* box = advanced_field<QCheckBox>("show_log");
        QVERIFY(box);
        if (box->isChecked() != on) click(box);
        QCOMPARE(box->isChecked(), on);
        click(advanced_button("cancel_btn"));
        drain_events();
        QVERIFY(!advanced_dialog());
    }
};

}  // namespace ombrivo::testing

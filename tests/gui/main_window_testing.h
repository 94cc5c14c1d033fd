#pragma once
// The main window as the GUI tests hold it: a private home and application
// root, a top-level widget placed where the test says with the window built
// into it, and the settings file the test may write before the window reads it.
#include <functional>
#include <memory>
#include <string>

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <QtTest>

#include "gui/placement.h"
#include "gui_testing.h"
#include "main_gui.h"
#include "test_support.h"

namespace ombrivo::testing {

class MainWindowFixture {
protected:
    std::unique_ptr<IsolatedPlatform> iso;
    std::unique_ptr<OmbrivoApp> app;
    QPointer<QWidget> root;

    // The settings record as stored in the settings file.
    ordered_json stored() const { return ordered_json::parse(read_file(iso->config_file())); }

    // A fresh main window (any earlier one goes first) at `geometry`, over
    // the settings file text `settings` (no file written when empty).
    // `prepare` runs on the window before it is shown.
    void open_main_window(const QRect& geometry, const std::string& settings = {},
                          const std::function<void(OmbrivoApp&)>& prepare = {}) {
        app.reset();
        delete root.data();
        if (!settings.empty()) write_file(iso->config_file(), settings);
        root = make_window();
        root->setGeometry(geometry);
        app = std::make_unique<OmbrivoApp>(root);
        if (prepare) prepare(*app);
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
};

}  // namespace ombrivo::testing

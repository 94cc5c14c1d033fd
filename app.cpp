// Entry point: prepare the environment for the tools and their data, then
// run the main window until it is destroyed. Answered without a window:
// --version, --check (which tools are found and whether they start, and
// whether PROJ and GDAL find their data), and the command line's runs
// (`run`, `batch`, `--help`; command_line_main.h).
#include <cstring>
#include <iostream>

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include "command_line_main.h"
#include "gui/placement.h"
#include "gui/widgets.h"
#include "lidar_core/library_data.h"
#include "main_gui.h"
#include "utils/binary_paths.h"
#include "system/platform.h"
#include "tool_check.h"

#ifndef OMBRIVO_VERSION
#define OMBRIVO_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    using namespace ombrivo;

    // Before any window exists: library and data folders for GDAL and PROJ.
    setup_bundled_environment();
    if (!current_platform()->frozen) apply_development_fallbacks();
    adopt_homebrew_proj_dir();
    hand_data_folders_to_libraries();

    if (is_command_line(argc, argv)) return command_line_main(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "--check") == 0) use_parent_console();
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "Ombrivo " << OMBRIVO_VERSION << std::endl;
            return 0;
        }
        if (std::strcmp(argv[i], "--check") == 0) {
            std::cout << "Ombrivo " << OMBRIVO_VERSION << std::endl;
            const ToolCheck check = check_tools();
            std::cout << check.report << std::flush;
            return check.tools_start && check.library_data_ok ? 0 : 1;
        }
    }

    QApplication app(argc, argv);
    // The main window decides when the application ends (its close handler
    // may decline, and it is hidden while the viewer is open).
    QApplication::setQuitOnLastWindowClosed(false);

    QWidget* root = make_window();
    root->setWindowTitle(QStringLiteral("Ombrivo"));
    apply_window_icon(root);
    resize_to_fit(root, QSize(500, 680));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize s = screen->size();
        // Integer division cuts toward zero, as the placement asks; a small
        // screen keeps the whole window on it.
        move_on_screen(root, QPoint((s.width() - root->width()) / 2, (s.height() - root->height()) / 2));
    }
    // exit, not quit: quit first asks every window to close, and the run's
    // progress dialog would answer that with its own question.
    QObject::connect(root, &QObject::destroyed, &app, [] { QCoreApplication::exit(0); });

    const QPointer<QWidget> window = root;
    OmbrivoApp ombrivo_app(root);
    root->show();
    keep_frame_on_screen_once_framed(root);
    const int rc = QApplication::exec();
    // Normally the close handler has destroyed the window already.
    delete window.data();
    return rc;
}

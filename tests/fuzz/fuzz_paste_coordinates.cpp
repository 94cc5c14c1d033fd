// "Paste Coordinates" of the main window over any clipboard text: the real
// window on the offscreen platform, message boxes answered by a hook. Either
// a message is shown and the fields keep their texts, or both fields are
// filled with numbers.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QWidget>

#include "base/text.h"
#include "fuzz_home.h"
#include "gui/placement.h"
#include "gui/prompts.h"
#include "main_gui.h"

namespace {

ombrivo::OmbrivoApp* g_app = nullptr;
int g_messages = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    ombrivo::fuzzing::fuzz_home();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Made once and kept for the whole run.
    new QApplication(*argc, *argv);
    QWidget* root = ombrivo::make_window();
    g_app = new ombrivo::OmbrivoApp(root);
    ombrivo::prompt_hook.message = [](const ombrivo::ShownMessage&) {
        ++g_messages;
        return false;
    };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ombrivo;
    QApplication::clipboard()->setText(QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)));
    g_app->lat_entry->setText(QStringLiteral("keep"));
    g_app->lon_entry->setText(QStringLiteral("keep"));
    const int before = g_messages;
    g_app->_paste_coordinates();
    const std::string lat = g_app->lat_entry->text().toStdString();
    const std::string lon = g_app->lon_entry->text().toStdString();
    if (g_messages != before) {
        if (g_messages != before + 1 || lat != "keep" || lon != "keep") std::abort();
    } else if (!parse_real(lat) || !parse_real(lon)) {
        std::abort();
    }
    return 0;
}

// Windows test programs under Wine get no QT_* variable from the side that
// starts them: before main (and so before the application object) each sets
// the platform it is built for, unless one is set, and sends Qt's messages to
// standard error, where CTest sees them. Qt's plugins are the SDK's.
//
// The offscreen platform on Windows reads its fonts from one folder (Qt's
// own lib/fonts, which the SDK does not have: without it every text has
// another size than on Linux, and layouts come out narrower or wider). It is
// given the fonts the Linux tests draw with (tests/CMakeLists.txt).
#include <cstdlib>

namespace {

struct TestPlatform {
    TestPlatform() {
        if (!std::getenv("QT_QPA_PLATFORM")) _putenv_s("QT_QPA_PLATFORM", OMBRIVO_TEST_QPA_PLATFORM);
        _putenv_s("QT_FORCE_STDERR_LOGGING", "1");
        if (!std::getenv("QT_PLUGIN_PATH")) _putenv_s("QT_PLUGIN_PATH", OMBRIVO_TEST_QT_PLUGIN_PATH);
        if (!std::getenv("QT_QPA_FONTDIR")) _putenv_s("QT_QPA_FONTDIR", OMBRIVO_TEST_FONT_DIR);
    }
};

const TestPlatform test_platform;

}  // namespace

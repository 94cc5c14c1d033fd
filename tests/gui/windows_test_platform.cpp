// Windows test programs under Wine get no QT_* variable from the side that
// starts them: before main (and so before the application object) each sets
// the platform it is built for, unless one is set, and sends Qt's messages to
// standard error, where CTest sees them. Qt's plugins are the SDK's.
#include <cstdlib>

namespace {

struct TestPlatform {
    TestPlatform() {
        if (!std::getenv("QT_QPA_PLATFORM")) _putenv_s("QT_QPA_PLATFORM", OMBRIVO_TEST_QPA_PLATFORM);
        _putenv_s("QT_FORCE_STDERR_LOGGING", "1");
        if (!std::getenv("QT_PLUGIN_PATH")) _putenv_s("QT_PLUGIN_PATH", OMBRIVO_TEST_QT_PLUGIN_PATH);
    }
};

const TestPlatform test_platform;

}  // namespace

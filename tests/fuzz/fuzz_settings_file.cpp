// The settings file as load_config reads it: any bytes give an object that
// holds every member of the defaults (bad files fall back to them), and
// loading never throws.
#include <cstdint>
#include <cstdlib>

#include "fuzz_home.h"
#include "utils/config.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ombrivo::fuzzing::fuzz_home();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ombrivo;
    static const ordered_json defaults = get_default_config();
    fuzzing::write_bytes(fuzzing::settings_folder() / "config.json", data, size);
    const ordered_json config = load_config();
    if (!config.is_object()) std::abort();
    for (const auto& [key, value] : defaults.items())
        if (!config.contains(key)) std::abort();
    return 0;
}

// What a tool wrote, as text: decode_tool_output never fails, gives valid
// UTF-8 without CR, leaves text alone, and does not depend on how much of the
// start was declared to be text already.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "system/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ombrivo;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = decode_tool_output(bytes);
    if (text_prefix_length(text.data(), text.size()) != text.size()) std::abort();
    if (decode_tool_output(text) != text) std::abort();
    const size_t known = text_prefix_length(bytes.data(), bytes.size());
    if (known > bytes.size()) std::abort();
    if (decode_tool_output(bytes, known) != text) std::abort();
    return 0;
}

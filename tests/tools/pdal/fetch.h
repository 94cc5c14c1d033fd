#pragma once
#include <string>

namespace standin {

// Whole contents of an http(s) address or a local path. Fails with
// "Could not read from <address without scheme>" (PDAL's wording, which names
// neither network nor connection) for a missing file, an HTTP error status or a
// server that cannot be reached. `stage` prefixes the message.
std::string fetch(const std::string& stage, const std::string& address);

bool is_remote(const std::string& address);

}  // namespace standin

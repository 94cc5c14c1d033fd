#pragma once
// The texts the About box shows, compiled into the program from the files of
// the source tree (LICENSE, THIRD-PARTY-NOTICES.txt) and the project version,
// so that every build shows the ones it was made with.
#include <string_view>

namespace ombrivo {

std::string_view ombrivo_version();
std::string_view ombrivo_licence();
std::string_view third_party_notices();

}  // namespace ombrivo

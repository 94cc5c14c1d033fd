#pragma once
#include <filesystem>
#include <optional>

namespace ombrivo {

void cleanup_output_folder();
void cleanup_intermediate_files(const std::optional<std::filesystem::path>& laz_path,
                                const std::optional<std::filesystem::path>& dem_path);

}  // namespace ombrivo

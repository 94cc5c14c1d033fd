#pragma once
#include <string>

namespace standin {

// "pdal pipeline FILE": checks every stage and option first, then runs the
// stages in order over one point cloud.
void run_pipeline(const std::string& pipeline_file);

}  // namespace standin

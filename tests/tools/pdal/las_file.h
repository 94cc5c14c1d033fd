#pragma once
// LAS 1.4 files as the stand-in writes and reads them: point data stored
// uncompressed, the coordinate system as an OGC WKT record.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "point_cloud.h"

namespace standin {

struct LasVlr {
    std::string user_id;
    std::uint16_t record_id = 0;
    std::string description;
    std::string data;
};

struct LasHeader {
    std::uint16_t file_source_id = 0;
    std::uint16_t global_encoding = 0;
    std::array<unsigned char, 16> guid{};
    int major_version = 1, minor_version = 4;
    std::string system_id, software_id;
    int creation_doy = 0, creation_year = 0;
    int header_size = 0;
    std::uint32_t data_offset = 0;
    int point_format = 0;  // with the compression bit cleared
    bool compressed = false;
    int point_length = 0;
    std::uint64_t count = 0;
    std::array<double, 3> scale{}, offset{}, min{}, max{};
};

struct LasFile {
    LasHeader header;
    std::vector<LasVlr> vlrs;
    PointCloud cloud;
};

// writers.las: point format 6, scale 0.01, the WKT of the cloud (if any) in a
// LASF_Projection record.
void write_las(const std::string& path, const PointCloud& cloud);

// readers.las: any uncompressed point format 0 to 10. `stage` prefixes the
// errors that are about the file's content.
LasFile read_las(const std::string& stage, const std::string& path);

}  // namespace standin

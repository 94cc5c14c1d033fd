/*
 * Turns a point cloud into the bytes of a LAS file and back. Writing measures the cloud first,
 * because the header needs its bounds, offsets and counts, then builds header, records and points
 * in separate buffers and writes them out in that order. Reading loads the whole file into one
 * string and picks fields out at fixed byte positions, so the order of the puts in write_las and
 * the positions in read_las have to agree. Content that cannot be read ends in a PdalError.
 */
#include "las_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

namespace standin {
namespace {

// Must equal the bytes write_las puts into its header: 227 up to the end of the bounds, 20 for
// waveform and extended records, 128 for the 64-bit counts.
constexpr int HEADER_SIZE_14 = 375;
constexpr int VLR_HEADER_SIZE = 54;
constexpr int POINT_FORMAT = 6;
// Sum of the fields put for one point: 12 for coordinates, 2 intensity, 4 single bytes, 2 scan
// angle, 2 source id, 8 GPS time.
constexpr int POINT_LENGTH = 30;
constexpr double SCALE = 0.01;
constexpr std::uint16_t WKT_ENCODING_BIT = 16;

// Little-endian field writer over a growing byte buffer.
class Bytes {
public:
    // Callers name T outright because it sets the field's width: an int constant put without it
    // would take four bytes and shift every later field. The bytes are copied in the host's own
    // order.
    template <typename T>
    void put(T value) {
        char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        data_.append(raw, sizeof(T));
    }
    // Cuts or NUL-pads the text to exactly width bytes, so the 15 characters of "LASF_Projection"
    // fill a 16-byte field with one NUL.
    void put_text(const std::string& text, size_t width) {
        std::string field = text.substr(0, width);
        field.resize(width, '\0');
        data_ += field;
    }
    void put_raw(const std::string& raw) { data_ += raw; }
    const std::string& str() const { return data_; }

private:
    std::string data_;
};

// Copies through memcpy because a field may start at an unaligned position. Nothing is checked
// here: the caller must know that the field lies inside data.
template <typename T>
T get(const std::string& data, size_t at) {
    T value;
    std::memcpy(&value, data.data() + at, sizeof(T));
    return value;
}

// The text ends at the first NUL, or at the full width when the field holds none.
std::string get_text(const std::string& data, size_t at, size_t width) {
    std::string text = data.substr(at, width);
    return text.substr(0, text.find('\0'));
}

// Offsets stay 0 (as PDAL writes them) unless a coordinate would not fit the
// 32-bit integer at this scale.
double offset_for(double min, double max) {
    // About 21474836.47. A minimum of 30000000.5 lies beyond it, so the offset becomes 30000000
    // and that coordinate is stored as 50.
    const double limit = static_cast<double>(std::numeric_limits<std::int32_t>::max()) * SCALE;
    if (std::fabs(min) < limit && std::fabs(max) < limit) return 0.0;
    return std::floor(min);
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw open_error(path, std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

void write_las(const std::string& path, const PointCloud& cloud) {
    std::array<double, 3> min{0, 0, 0}, max{0, 0, 0}, offset{};
    if (!cloud.points.empty()) {
        const Point& f = cloud.points.front();
        // Starting from a real point keeps the initial zeros out of the bounds; an empty cloud
        // keeps them and gets all-zero bounds.
        min = max = {f.x, f.y, f.z};
        for (const Point& p : cloud.points) {
            const double v[3] = {p.x, p.y, p.z};
            for (int i = 0; i < 3; ++i) {
                min[i] = std::min(min[i], v[i]);
                max[i] = std::max(max[i], v[i]);
            }
        }
    }
    for (int i = 0; i < 3; ++i) offset[i] = offset_for(min[i], max[i]);

    // Return number n is counted at index n - 1; points numbered 0 or above 15 enter no slot.
    std::uint64_t by_return[15] = {};
    for (const Point& p : cloud.points)
        if (p.return_number >= 1 && p.return_number <= 15) ++by_return[p.return_number - 1];

    Bytes vlrs;
    int vlr_count = 0;
    if (!cloud.srs_wkt.empty()) {
        // The terminating NUL is part of the record, so it counts in the length field below.
        const std::string wkt = cloud.srs_wkt + '\0';
        vlrs.put<std::uint16_t>(0);
        vlrs.put_text("LASF_Projection", 16);
        vlrs.put<std::uint16_t>(2112);
        vlrs.put<std::uint16_t>(static_cast<std::uint16_t>(wkt.size()));
        vlrs.put_text("OGC Transformation Record", 32);
        vlrs.put_raw(wkt);
        ++vlr_count;
    }

    const std::time_t now = std::time(nullptr);
    const std::tm utc = utc_time(now);

    Bytes h;
    h.put_text("LASF", 4);
    h.put<std::uint16_t>(0);                 // file source id
    h.put<std::uint16_t>(WKT_ENCODING_BIT);  // global encoding: CRS is WKT
    h.put_text("", 16);                      // project GUID
    h.put<std::uint8_t>(1);
    h.put<std::uint8_t>(4);
    h.put_text("PDAL", 32);
    h.put_text("PDAL test stand-in", 32);
    // tm_yday starts at 0 and the header's day at 1; tm_year counts from 1900.
    h.put<std::uint16_t>(static_cast<std::uint16_t>(utc.tm_yday + 1));
    h.put<std::uint16_t>(static_cast<std::uint16_t>(utc.tm_year + 1900));
    h.put<std::uint16_t>(HEADER_SIZE_14);
    // Points start right after the records: a WKT of 100 characters gives 375 + 54 + 101 = 530.
    h.put<std::uint32_t>(static_cast<std::uint32_t>(HEADER_SIZE_14 + vlrs.str().size()));
    h.put<std::uint32_t>(static_cast<std::uint32_t>(vlr_count));
    h.put<std::uint8_t>(POINT_FORMAT);
    h.put<std::uint16_t>(POINT_LENGTH);
    h.put<std::uint32_t>(0);  // legacy counts are zero for point formats 6 and up
    for (int i = 0; i < 5; ++i) h.put<std::uint32_t>(0);
    for (int i = 0; i < 3; ++i) h.put<double>(SCALE);
    for (int i = 0; i < 3; ++i) h.put<double>(offset[i]);
    // Each axis stores its maximum before its minimum, and read_las relies on the same order.
    for (int i = 0; i < 3; ++i) {
        h.put<double>(max[i]);
        h.put<double>(min[i]);
    }
    h.put<std::uint64_t>(0);  // waveform data
    h.put<std::uint64_t>(0);  // first extended VLR
    h.put<std::uint32_t>(0);  // extended VLR count
    h.put<std::uint64_t>(cloud.points.size());
    for (std::uint64_t n : by_return) h.put<std::uint64_t>(n);

    Bytes pts;
    for (const Point& p : cloud.points) {
        const double v[3] = {p.x, p.y, p.z};
        // Rounds to the nearest step, since the division can land just below a whole number: 12.34
        // with offset 0 is stored as 1234.
        for (int i = 0; i < 3; ++i)
            pts.put<std::int32_t>(static_cast<std::int32_t>(std::lround((v[i] - offset[i]) / SCALE)));
        pts.put<std::uint16_t>(p.intensity);
        // Low four bits hold the return number, high four the number of returns: return 2 of 3
        // becomes 0x32.
        pts.put<std::uint8_t>(static_cast<std::uint8_t>((p.return_number & 0x0F) |
                                                        ((p.number_of_returns & 0x0F) << 4)));
        pts.put<std::uint8_t>(0);  // classification flags, channel, scan direction, edge
        pts.put<std::uint8_t>(p.classification);
        pts.put<std::uint8_t>(0);   // user data
        pts.put<std::int16_t>(0);   // scan angle
        pts.put<std::uint16_t>(0);  // point source id
        pts.put<double>(0.0);       // GPS time
    }

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw open_error(path, std::strerror(errno));
    out << h.str() << vlrs.str() << pts.str();
    // Closing flushes the buffer, so the test after it also catches a write that fails only at the
    // end.
    out.close();
    if (!out) throw stage_error("writers.las", "Unable to write '" + path + "'");
}

LasFile read_las(const std::string& stage, const std::string& path) {
    const std::string data = read_whole(path);
    // 227 bytes reach the end of the bounds, the last field read without a further size check.
    if (data.size() < 227 || data.compare(0, 4, "LASF") != 0)
        throw stage_error(stage, "Invalid LAS file '" + path + "': incorrect file signature");

    LasFile file;
    LasHeader& h = file.header;
    h.file_source_id = get<std::uint16_t>(data, 4);
    h.global_encoding = get<std::uint16_t>(data, 6);
    std::memcpy(h.guid.data(), data.data() + 8, 16);
    h.major_version = get<std::uint8_t>(data, 24);
    h.minor_version = get<std::uint8_t>(data, 25);
    h.system_id = get_text(data, 26, 32);
    h.software_id = get_text(data, 58, 32);
    h.creation_doy = get<std::uint16_t>(data, 90);
    h.creation_year = get<std::uint16_t>(data, 92);
    h.header_size = get<std::uint16_t>(data, 94);
    h.data_offset = get<std::uint32_t>(data, 96);
    const std::uint32_t vlr_count = get<std::uint32_t>(data, 100);
    const int format_byte = get<std::uint8_t>(data, 104);
    // The top bit marks compression and the low six give the format: 0x86 is compressed format 6.
    h.compressed = (format_byte & 0x80) != 0;
    h.point_format = format_byte & 0x3F;
    h.point_length = get<std::uint16_t>(data, 105);
    h.count = get<std::uint32_t>(data, 107);
    for (int i = 0; i < 3; ++i) {
        h.scale[i] = get<double>(data, 131 + 8 * i);
        h.offset[i] = get<double>(data, 155 + 8 * i);
        h.max[i] = get<double>(data, 179 + 16 * i);
        h.min[i] = get<double>(data, 187 + 16 * i);
    }
    // The 64-bit count ends at byte 255. It replaces the 32-bit one unless it is zero; files from
    // write_las carry their count only here.
    if (h.minor_version >= 4 && data.size() >= 255) {
        const std::uint64_t count = get<std::uint64_t>(data, 247);
        if (count != 0) h.count = count;
    }
    if (h.compressed)
        throw stage_error(stage, "'" + path + "' holds compressed points, which this stand-in cannot read");
    if (h.point_format > 10)
        throw stage_error(stage, "Unsupported point format " + std::to_string(h.point_format));

    size_t at = h.header_size;
    // Stops quietly when the next record header would run past the end of the data; substr
    // likewise shortens a record body that is cut off.
    for (std::uint32_t i = 0; i < vlr_count && at + VLR_HEADER_SIZE <= data.size(); ++i) {
        LasVlr v;
        v.user_id = get_text(data, at + 2, 16);
        v.record_id = get<std::uint16_t>(data, at + 18);
        const std::uint16_t length = get<std::uint16_t>(data, at + 20);
        v.description = get_text(data, at + 22, 32);
        v.data = data.substr(at + VLR_HEADER_SIZE, length);
        at += VLR_HEADER_SIZE + length;
        // Drops the terminating NUL from the cloud's WKT, while the stored record keeps its raw
        // bytes. A later matching record replaces an earlier one.
        if (v.user_id == "LASF_Projection" && v.record_id == 2112)
            file.cloud.srs_wkt = v.data.substr(0, v.data.find('\0'));
        file.vlrs.push_back(std::move(v));
    }

    const bool extended = h.point_format >= 6;
    // Checked before memory is reserved and points are read: 10 points of 30 bytes from offset 530
    // need 830 bytes.
    if (data.size() < h.data_offset + h.count * static_cast<std::uint64_t>(h.point_length))
        throw stage_error(stage, "'" + path + "' is shorter than its header says");
    file.cloud.points.reserve(h.count);
    for (std::uint64_t n = 0; n < h.count; ++n) {
        // Steps by the header's point length, so extra bytes behind a point's standard fields are
        // skipped.
        const size_t r = h.data_offset + n * h.point_length;
        Point p;
        p.x = get<std::int32_t>(data, r) * h.scale[0] + h.offset[0];
        p.y = get<std::int32_t>(data, r + 4) * h.scale[1] + h.offset[1];
        p.z = get<std::int32_t>(data, r + 8) * h.scale[2] + h.offset[2];
        p.intensity = get<std::uint16_t>(data, r + 12);
        const std::uint8_t returns = get<std::uint8_t>(data, r + 14);
        // Formats from 6 up use four bits per return field and a whole byte for the class. Older
        // ones use three bits, so 0x1A is return 2 of 3, and keep the class in the low five bits
        // of a shared byte.
        if (extended) {
            p.return_number = returns & 0x0F;
            p.number_of_returns = returns >> 4;
            p.classification = get<std::uint8_t>(data, r + 16);
        } else {
            p.return_number = returns & 0x07;
            p.number_of_returns = (returns >> 3) & 0x07;
            p.classification = get<std::uint8_t>(data, r + 15) & 0x1F;
        }
        file.cloud.points.push_back(p);
    }
    return file;
}

}  // namespace standin

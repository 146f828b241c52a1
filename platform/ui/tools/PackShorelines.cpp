// Packs the binned shoreline and border files of the GSHHG data set (netCDF,
// 10-degree bins, points as 16-bit offsets from each bin's south-west
// corner) into the compact file that the map view reads at run time.
//
// Output, little-endian: the magic "CVSHORE1", a uint32 segment count, then
// per segment: uint8 kind (0 shoreline, 1 border), uint8 level, uint16 bin,
// uint32 point count, and the points as uint16 longitude and latitude
// offsets. Bins count from the north-west, 36 to a row of latitude.
//
// Usage: PackShorelines <shorelines.nc> <borders.nc> <output>

#include <netcdf.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Segment
{
    std::uint8_t kind;
    std::uint8_t level;
    std::uint16_t bin;
    std::vector<std::uint16_t> points; // lon, lat pairs
};

bool check(int status, const std::string &what)
{
    if (status == NC_NOERR)
        return true;
    std::fprintf(stderr, "PackShorelines: %s: %s\n", what.c_str(), nc_strerror(status));
    return false;
}

template<typename T>
bool readVariable(int file, const char *name, std::vector<T> &values)
{
    int id = 0;
    if (!check(nc_inq_varid(file, name, &id), name))
        return false;
    int dims[NC_MAX_VAR_DIMS];
    int dimCount = 0;
    if (!check(nc_inq_var(file, id, nullptr, nullptr, &dimCount, dims, nullptr), name))
        return false;
    std::size_t length = 1;
    if (dimCount == 1 && !check(nc_inq_dimlen(file, dims[0], &length), name))
        return false;
    values.resize(length);
    if constexpr (sizeof(T) == 2)
        return check(nc_get_var_short(file, id, reinterpret_cast<short *>(values.data())), name);
    else
        return check(nc_get_var_int(file, id, reinterpret_cast<int *>(values.data())), name);
}

// The segments of one binned file. Segments lie one after another in the
// point arrays, so each one's length is the distance to the next start.
bool readFile(const char *path, std::uint8_t kind, const char *levelVariable,
              std::vector<Segment> &out)
{
    int file = 0;
    if (!check(nc_open(path, NC_NOWRITE, &file), path))
        return false;
    std::vector<std::int32_t> firstSegment, firstPoint, levels32;
    std::vector<std::int16_t> segmentsInBin, levels16;
    std::vector<std::uint16_t> lon, lat;
    bool ok = readVariable(file, "Id_of_first_segment_in_a_bin", firstSegment)
        && readVariable(file, "N_segments_in_a_bin", segmentsInBin)
        && readVariable(file, "Id_of_first_point_in_a_segment", firstPoint)
        && readVariable(file, "Relative_longitude_from_SW_corner_of_bin", lon)
        && readVariable(file, "Relative_latitude_from_SW_corner_of_bin", lat);
    if (ok && kind == 0)
        ok = readVariable(file, levelVariable, levels32);
    else if (ok)
        ok = readVariable(file, levelVariable, levels16);
    nc_close(file);
    if (!ok)
        return false;
    const std::size_t totalPoints = lon.size();
    const std::size_t segmentCount = firstPoint.size();
    for (std::size_t bin = 0; bin < firstSegment.size(); ++bin) {
        for (int k = 0; k < segmentsInBin[bin]; ++k) {
            const std::size_t s = static_cast<std::size_t>(firstSegment[bin] + k);
            if (s >= segmentCount)
                continue;
            const std::size_t begin = static_cast<std::size_t>(firstPoint[s]);
            const std::size_t end
                = s + 1 < segmentCount ? static_cast<std::size_t>(firstPoint[s + 1]) : totalPoints;
            if (begin >= end || end > totalPoints)
                continue;
            Segment segment;
            segment.kind = kind;
            // Shorelines keep the level in bits 6-8 of their packed word.
            segment.level = kind == 0 ? static_cast<std::uint8_t>((levels32[s] >> 6) & 7)
                                      : static_cast<std::uint8_t>(levels16[s]);
            segment.bin = static_cast<std::uint16_t>(bin);
            for (std::size_t p = begin; p < end; ++p) {
                segment.points.push_back(lon[p]);
                segment.points.push_back(lat[p]);
            }
            out.push_back(std::move(segment));
        }
    }
    return true;
}

template<typename T>
void put(std::ofstream &out, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out.put(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: PackShorelines <shorelines.nc> <borders.nc> <output>\n");
        return 2;
    }
    std::vector<Segment> segments;
    if (!readFile(argv[1], 0, "Embedded_npts_levels_exit_entry_for_a_segment", segments)
        || !readFile(argv[2], 1, "Hierarchial_level_of_a_segment", segments))
        return 1;
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write("CVSHORE1", 8);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(segments.size()));
    for (const Segment &segment : segments) {
        put<std::uint8_t>(out, segment.kind);
        put<std::uint8_t>(out, segment.level);
        put<std::uint16_t>(out, segment.bin);
        put<std::uint32_t>(out, static_cast<std::uint32_t>(segment.points.size() / 2));
        for (std::uint16_t value : segment.points)
            put<std::uint16_t>(out, value);
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "PackShorelines: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}

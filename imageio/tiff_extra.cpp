#include "tiff_extra.h"

#include <cstdint>
#include <fstream>

namespace velto::imageio {

std::optional<std::vector<int>> tiff_extra_samples(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char header[8];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
    const bool little = header[0] == 'I' && header[1] == 'I';
    if (!little && !(header[0] == 'M' && header[1] == 'M')) return std::nullopt;
    auto u16 = [little](const unsigned char* p) {
        return little ? std::uint32_t(p[0] | p[1] << 8) : std::uint32_t(p[0] << 8 | p[1]);
    };
    auto u32 = [little](const unsigned char* p) {
        return little ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                            std::uint32_t(p[3]) << 24
                      : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                            std::uint32_t(p[3]);
    };
    if (u16(header + 2) != 42) return std::nullopt;  // 43 is BigTIFF
    in.seekg(u32(header + 4));
    unsigned char count_bytes[2];
    if (!in.read(reinterpret_cast<char*>(count_bytes), 2)) return std::nullopt;
    const std::uint32_t entries = u16(count_bytes);
    for (std::uint32_t i = 0; i < entries; ++i) {
        unsigned char e[12];
        if (!in.read(reinterpret_cast<char*>(e), sizeof e)) return std::nullopt;
        if (u16(e) != 338) continue;
        const std::uint32_t type = u16(e + 2), count = u32(e + 4);
        if (type != 3 || count > 64) return std::nullopt;  // SHORT values, as the tag defines
        std::vector<int> values;
        unsigned char data[128];
        if (count <= 2) {
            for (std::uint32_t k = 0; k < count; ++k) values.push_back(static_cast<int>(u16(e + 8 + 2 * k)));
            return values;
        }
        in.seekg(u32(e + 8));
        if (!in.read(reinterpret_cast<char*>(data), 2 * count)) return std::nullopt;
        for (std::uint32_t k = 0; k < count; ++k) values.push_back(static_cast<int>(u16(data + 2 * k)));
        return values;
    }
    return std::vector<int>{};
}

}  // namespace velto::imageio

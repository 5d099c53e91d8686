// Opaque random pixels for tests: the same for the same seed, different for
// every seed.
#pragma once

#include <cstdint>
#include <random>

#include "velto_host.h"

namespace velto::test {

inline host::World noise(int width, int height, unsigned seed)
{
    host::World w(width, height);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = rng();
            w.at(x, y) = PF_Pixel{255, static_cast<A_u_char>(v), static_cast<A_u_char>(v >> 8),
                                  static_cast<A_u_char>(v >> 16)};
        }
    return w;
}

}  // namespace velto::test

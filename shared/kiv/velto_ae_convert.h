// The framework's conversions of row values (floats in the descriptor) into
// the host's records, shared by its units: each saturates where a plain
// conversion would be undefined, so no row value can make one so.
#pragma once

#include <cstdint>

#include "velto_ae_host_api.h"

namespace velto_kiv {

// A float truncated toward zero to 32 bits; values outside the range
// saturate and NaN gives 0, so no conversion is undefined.
inline A_long whole(double x)
{
    if (x != x) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<A_long>(x);
}

// x times 65536, truncated toward zero to 16.16 fixed point.
inline PF_Fixed fixed(float x) { return whole(static_cast<double>(x) * 65536.0); }

// A position worked out in 64 bits, pinned to int: a pinned text cell lies
// wholly outside any world, as the unpinned one would.
inline int pin_int(std::int64_t v)
{
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int>(v);
}

inline A_short short_of(A_long v)
{
    if (v > INT16_MAX) return INT16_MAX;
    if (v < INT16_MIN) return INT16_MIN;
    return static_cast<A_short>(v);
}

// A colour row's packed default (red + 256 green + 65536 blue), opaque.
inline PF_Pixel color_of(A_long packed)
{
    std::uint32_t v = static_cast<std::uint32_t>(packed);
    PF_Pixel p;
    p.alpha = 255;
    p.red = static_cast<A_u_char>(v & 255u);
    p.green = static_cast<A_u_char>((v >> 8) & 255u);
    p.blue = static_cast<A_u_char>((v >> 16) & 255u);
    return p;
}

// Whole pixels as 16.16, saturating.
inline PF_Fixed pixels_to_fixed(A_long v)
{
    std::int64_t f = static_cast<std::int64_t>(v) * 65536;
    if (f > INT32_MAX) return INT32_MAX;
    if (f < INT32_MIN) return INT32_MIN;
    return static_cast<PF_Fixed>(f);
}

}  // namespace velto_kiv

// frei0r's RGBA8888 rows and the effects' worlds, converted both ways.
//
// frei0r gives bytes red, green, blue, alpha per pixel; a world's pixel is
// alpha, red, green, blue. Every function converts COUNT pixels of one row,
// reads every source byte once, writes every destination byte once, and
// takes pointers of any alignment; source and destination do not overlap,
// except in the _in_place forms, which convert one row where it lies.
#pragma once

#include <cstddef>

#include "velto_ae_host_api.h"

namespace velto::frei0r {

// SSE2 where the target has it, the plain loop elsewhere.
void rgba_to_argb_row(const unsigned char* src, PF_Pixel* dst, std::size_t count);
void argb_to_rgba_row(const PF_Pixel* src, unsigned char* dst, std::size_t count);

// A world's row turned into frei0r's bytes where it lies: every pixel is
// read whole before any of its bytes is written.
void argb_to_rgba_row_in_place(PF_Pixel* row, std::size_t count);

// One pixel at a time, byte by byte: the reference the fast forms must equal.
void rgba_to_argb_row_plain(const unsigned char* src, PF_Pixel* dst, std::size_t count);
void argb_to_rgba_row_plain(const PF_Pixel* src, unsigned char* dst, std::size_t count);
void argb_to_rgba_row_in_place_plain(PF_Pixel* row, std::size_t count);

}  // namespace velto::frei0r

// What the OpenImageIO module's reading and writing halves share: the
// attributes an image carries from a read to a write, the strip the rows
// move in, and OpenImageIO's errors and metadata in velto's terms.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <optional>
#include <string>

#include "image_oiio.h"

namespace velto::imageio {

// An OpenEXR data window smaller than its display window, kept so that an
// output written through OpenImageIO in a format with both windows gets
// them back. The world holds the display window from its origin.
struct DataWindows {
    int x, y, width, height;  // the data window (within the display window)
    int full_x, full_y;       // the display window's origin
};

struct ExtraAttributes {
    OIIO::ParamValueList list;
    std::optional<DataWindows> windows;
};

constexpr int kStrip = 64;  // rows converted at a time
// Bytes past the rows handed to a writer that it may read: OpenImageIO's
// HEIF writer copies each row at the length of its encoder's padded rows
// (256 bytes for a row of one pixel), past the end of the last row when a
// row is shorter. They land in the padding it drops.
constexpr std::size_t kOverread = 4096;

// OpenImageIO's last error on this thread, or FALLBACK when it has none.
std::string oiio_error(const std::string& fallback);
// Formats whose files hold colour premultiplied by alpha.
bool associated_format(const std::string& format);
// IMAGE's metadata and attributes as HEADER's attributes.
void metadata_to_header(const Image& image, OIIO::ImageSpec& header);

// The module's writing half (image_oiio_write.cpp).
void write_oiio(const std::string& path, const std::string& format_ext, const std::string& open_as, const Image& image,
                std::optional<Depth> depth);
unsigned depths(const std::string& name, std::string& format);
bool claims(const std::string& name);
std::string extensions();

}  // namespace velto::imageio

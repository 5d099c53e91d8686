// The limits below were found by writing each size and reading it back; the
// writer's own check, where it has one, comes only after the render, and
// some fail with no message or write a file that does not read back.
#include "oiio_write_rules.h"

#include <algorithm>
#include <initializer_list>

namespace velto::imageio {

namespace {

bool one_of(const std::string& ext, std::initializer_list<const char*> exts)
{
    for (const char* e : exts)
        if (ext == e) return true;
    return false;
}

std::string size_text(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

}  // namespace

std::string never_written(const std::string& ext)
{
    if (one_of(ext, {"null", "nul"}))
        return "'." + ext + "' names OpenImageIO's null output, which discards the image and writes no file";
    if (ext == "term")
        return "'.term' names OpenImageIO's terminal output, which draws the image on the terminal and writes "
               "no file";
    if (ext == "zfile") return "a ZFile holds one channel of depth values, not a colour image";
    if (ext == "pgm" || ext == "pbm")
        return "a ." + ext + " file holds " + (ext == "pgm" ? "grey" : "black and white") +
               " pixels only, and the writer would store a colour pixmap under that name; write .ppm or .pnm";
    if (ext == "rla")
        return "OpenImageIO's RLA writer changes the last pixel of some rows (every row of an image 1 pixel "
               "wide, some rows of a gradient 1000 wide); write .exr, .tif or .dpx for a lossless file";
    return "";
}

std::string size_refused(const std::string& ext, int width, int height)
{
    const int shorter = std::min(width, height);
    const int longer = std::max(width, height);
    const std::string is = "; the image is " + size_text(width, height);
    if (ext == "ico" && longer > 256) return "an ICO file holds at most 256x256 pixels" + is;
    if (one_of(ext, {"jp2", "j2k", "j2c"}) && shorter < 32)
        return "the JPEG 2000 encoder needs at least 32x32 pixels (its six resolution levels halve the image "
               "five times)" + is;
    if (ext == "webp" && longer > 16383) return "a WebP file holds at most 16383x16383 pixels" + is;
    if (one_of(ext, {"iff", "z"}) && longer > 8192) return "an IFF file holds at most 8192x8192 pixels" + is;
    // HEVC's levels, as its encoder applies them: a thin image may be only
    // so long. AVIF (AV1) has no such limit below 32767.
    if (one_of(ext, {"heic", "heif", "heics"}) && shorter < 32 && longer > 4216)
        return "the HEVC encoder refuses images longer than 4216 pixels with a side under 32" + is;
    if (ext == "fits" && height == 1)
        return "a FITS image one pixel high reads back as another shape (its second axis is dropped)" + is;
    return "";
}

}  // namespace velto::imageio

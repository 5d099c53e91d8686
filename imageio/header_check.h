// What a file's header declares, weighed before any image library sees the
// file. For TIFF, OpenEXR, DPX, PNM, BMP, TGA, GIF, PSD, Radiance HDR and
// SGI (known by their first bytes, whatever the name) a small parser of our
// own reads the declared size, channels, sample size, compression and
// tiles, allocating nothing on their word, and the file is refused when:
// - a side is outside 1 to 32767, or width x height passes the pixel limit;
// - channels x pixels pass four channels' worth of the pixel limit;
// - a tile is larger than the image it tiles (rounded up to 16);
// - the file is too small for the pixels it declares even at the format's
//   greatest compression (below), or its strip, tile or chunk table (which
//   the file must hold in full) does not fit in it.
// Greatest compression assumed, per declared method: none 1:1; PackBits and
// RLE 128:1 (TGA, SGI, PSD's PackBits, OpenEXR's RLE, Radiance's runs);
// deflate (TIFF, OpenEXR ZIP/ZIPS/PXR24, PSD ZIP) 1032:1 (zlib's most);
// LZW (TIFF, GIF) 4096:1 (a 12-bit code stands for at most 4096 bytes);
// OpenEXR PIZ 4096:1, B44/B44A 11:1. Methods with no such bound (JPEG,
// JPEG 2000, CCITT fax, LZMA, zstd, WebP, OpenEXR DWAA/DWAB, BMP's RLE,
// deep or multi-part OpenEXR) get the table checks only; the helper
// process's memory limit bounds them.
#pragma once

#include <cstdint>
#include <string>

namespace velto::imageio {

// Throws FileError "cannot read 'PATH': ..." naming what the header
// declares and why it is refused. Files of other formats, and headers too
// damaged to read, pass: the image library judges those.
void check_declared_image(const std::string& path, std::uint64_t max_pixels);

}  // namespace velto::imageio

// PNG files in and out of worlds, through libpng's low-level interface with
// no gamma or colour transforms, so pixel bytes pass exactly.
//
// Reading accepts 8-bit grey, grey with alpha, RGB, RGBA and palette images
// (palettes expanded, tRNS becoming alpha), grey below 8 bits expanded, and
// 16-bit images reduced to 8 bits by rounding (v * 255 / 65535). Alpha
// stays straight (never premultiplied); images without alpha read as opaque.
// Rows are decoded straight into the world, so reading holds the world and
// libpng's few row buffers, nothing more. Nothing is allocated on the word
// of a header alone: an image larger than the pixel limit, or one whose
// file is too small to hold its declared pixels even at deflate's greatest
// compression (1032:1), is refused first; libpng's limits bound every
// chunk (8 MB) and side (32767).
//
// The colour and text chunks (gAMA, cHRM, sRGB, iCCP, pHYs, tEXt, zTXt,
// iTXt) can be read into an ImageMetadata and written from one; texts are
// UTF-8 on our side (tEXt and zTXt hold Latin-1 and are converted).
//
// Writing produces 8-bit RGBA (or 16-bit, each value x257), one row at a time, through OutputFile (see
// output_file.h): a regular file is replaced atomically, a FIFO, a device
// or "-" is written straight through.
//
// Errors are std::runtime_error, "cannot read 'PATH': REASON" or "cannot
// write 'PATH': REASON", with libpng's first reason or the system's
// (strerror); "unexpected end of file" for a truncated file; the size asked
// for when memory runs out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "image_metadata.h"
#include "velto_host.h"

namespace velto::imageio {

using host::World;

struct PngReadOptions {
    // Every size a world holds: 32767 x 32767.
    static constexpr std::uint64_t kAllPixels = 32767ull * 32767ull;
    // Images of more pixels (width times height) are refused.
    std::uint64_t max_pixels = kAllPixels;
    // Who set the limit, for the refusal's message ("--max-pixels").
    std::string max_pixels_source;
    // Receives libpng's warnings about a file that is read nonetheless.
    std::function<void(const std::string&)> on_warning;
    // Receives the file's colour and text chunks, when not null.
    ImageMetadata* metadata = nullptr;
    // Makes the world the rows are decoded into, of the image's size, when
    // set (a world reused from frame to frame); every pixel of it is then
    // written. By default a new World(width, height).
    std::function<World(int width, int height)> make_world;
    // Receives the file's bits per sample (1 to 16), when not null.
    int* bit_depth = nullptr;
};

struct PngWriteOptions {
    // zlib's level, 0 (stored) to 9 (smallest); -1: the fast default,
    // level 1 with the "sub" filter on every row. Up to level 3 every row
    // gets the "sub" filter; from 4 libpng chooses a filter per row.
    int compression = -1;
    // Chunks to write, when not null.
    const ImageMetadata* metadata = nullptr;
    // 8, or 16: each value v written as v x 257, exactly the 8-bit value.
    int bit_depth = 8;
};

World read_png(const std::string& path, const PngReadOptions& options = {});
// Reads a PNG from STREAM, from where it stands; PATH names it in messages.
// FILE_SIZE, when known (a regular file), lets a file too short for its
// header's pixels be refused before they are allocated.
World read_png_stream(std::FILE* stream, const std::string& path, std::optional<std::uint64_t> file_size,
                      const PngReadOptions& options = {});
void write_png(const std::string& path, const World& world, const PngWriteOptions& options = {});

// Encodes WORLD as 8-bit (or 16-bit) RGBA PNG into FILE, one row at a time. Throws
// std::runtime_error with the bare reason (no path): the caller names the
// file, as write_png does.
void encode_png(std::FILE* file, const World& world, const PngWriteOptions& options = {});

}  // namespace velto::imageio

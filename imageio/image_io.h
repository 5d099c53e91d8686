// Image files of every format read and written: PNG through the libpng
// reader and writer (exact bytes), everything else through OpenImageIO (a
// module of its own, loaded when a file needs it); an input's format is
// chosen by its content, an output's by its extension or WriteOptions.
//
// The effects see 8-bit straight alpha in sRGB. Reading a deeper or float
// file rounds each value to 8 bits (floats clamped to 0..1 first, NaN as
// 0); scene-linear files are converted to sRGB first (see convert.h for
// the colour and depth rules). Files that store associated alpha (OpenEXR,
// and TIFF marked so) are un-premultiplied on read and premultiplied on
// write; a zero alpha reads as black. Writing keeps the input's depth where
// the format holds it, else its nearest (8-bit sources give half floats in
// OpenEXR); formats without alpha (JPEG) drop it. Errors are FileError
// naming the file and the reason.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "convert.h"
#include "image_error.h"
#include "image_metadata.h"
#include "velto_host.h"

namespace velto::imageio {

// Attributes of a file read through OpenImageIO that have no field in
// ImageMetadata, passed on to an output written through OpenImageIO.
struct ExtraAttributes;

struct Image {
    host::World world;
    imageio::ImageMetadata metadata;
    std::shared_ptr<const ExtraAttributes> extra;
    // What the input file's values were, and what reading them lost; an
    // output made from the input carries it on, for its depth and colour.
    Encoding encoding;
};

struct WriteOptions {
    int png_compression = -1;  // zlib level 0-9; -1: the PNG writer's default
    // The format, as an extension ("jpg", "exr"), of an output whose name
    // has none: "-" (PNG without it) or a name without a dot (a frame
    // number after the last dot is no extension). Empty: the name's own.
    std::string format;
    std::optional<Depth> depth;  // by default the input's, or the nearest the format holds
};

// Throws FormatError when no format claims PATH's extension, or FORMAT
// (see WriteOptions) when it is given; FORMAT must then agree with an
// extension PATH has. Throws it too when the format cannot hold DEPTH.
// A format that claims the extension but never writes a file of it
// (OpenImageIO's null and terminal outputs) or cannot hold the effects'
// pixels right is refused the same way, saying why.
void check_output_format(const std::string& path, const std::string& format = {},
                         std::optional<Depth> depth = {});
// Throws FormatError when the format PATH is written in (FORMAT as above)
// cannot hold an image of WIDTH x HEIGHT pixels (ICO above 256x256, JPEG
// 2000 below 32x32, ...): called once the input's size is known, before
// rendering.
void check_output_size(const std::string& path, const std::string& format, int width, int height);

// Throws FormatError, listing the valid names, when CHOICE names a colour
// space that does not convert to and from sRGB.
void check_colour_space(const ColourChoice& choice);

// Makes the world of the given size that a file's pixels are read into;
// the reader then writes every pixel of it.
using MakeWorld = std::function<host::World(int width, int height)>;

// A warning about a file that was read all the same (libpng's, say): the
// file's name and the text.
using Warn = std::function<void(const std::string& path, const std::string& warning)>;

struct ReadOptions {
    // Images of more pixels (--max-pixels) are refused before their pixels
    // are allocated; standard input is held to 32 bytes a pixel of it, plus
    // 16 MiB.
    std::uint64_t max_pixels = 32767ull * 32767ull;
    // When set, gives the world to read into (a sequence's reused frames);
    // by default a new one is made.
    MakeWorld make_world;
    // When set, hears the warnings; by default they go to standard error.
    Warn warn;
    // A file the reader reads only in part or reports damaged (a warning
    // otherwise) is an error.
    bool strict = false;
    // What the file's values are (--colorspace): from the file by default.
    ColourChoice colour;
};

// PATH "-" is standard input. The reader is chosen by the file's first
// bytes (see sniff.h), not by its name: PNG goes to libpng, every other
// format to OpenImageIO; a file whose first bytes name no format goes by
// its extension. An input that is not a regular file (standard input, a
// FIFO, a device) is read once: PNG straight from it, any other format
// through a private temporary file, unlinked as soon as it is made.
Image read_image(const std::string& path, const ReadOptions& options);
Image read_image(const std::string& path, std::uint64_t max_pixels = 32767ull * 32767ull,
                 const MakeWorld& make_world = {}, const Warn& warn = {});
void write_image(const std::string& path, const Image& image, const WriteOptions& options = {});

}  // namespace velto::imageio

// PNG through libpng; every other format through the OpenImageIO module,
// loaded the first time a file needs it.
#include "image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <set>
#include <vector>

#include "image_oiio.h"
#include "header_check.h"
#include "image_png.h"
#include "isolate.h"
#include "input_stream.h"
#include "oiio_write_rules.h"
#include "output_file.h"
#include "param_kinds.h"
#include "sniff.h"

namespace velto::imageio {

namespace {

// Standard output ("-") has no extension to name a format; it takes PNG.
bool is_png_name(const std::string& path)
{
    return path == "-" || host::ascii_lower(std::filesystem::path(path).extension().string()) == ".png";
}

// The extension that names PATH's format, in lower case without the dot;
// "" for "-", a name without a dot, or one with only digits after the last
// (a frame number).
std::string extension_of(const std::string& path)
{
    if (path == "-") return "";
    const std::string ext = std::filesystem::path(path).extension().string();
    if (ext.size() <= 1 || std::all_of(ext.begin() + 1, ext.end(), [](unsigned char c) { return std::isdigit(c); }))
        return "";
    return host::ascii_lower(ext.substr(1));
}

// The extension that names the format PATH is written in: FORMAT's when
// given, else the name's own, else PNG for standard output.
std::string chosen_format(const std::string& path, const std::string& format)
{
    if (!format.empty()) return host::ascii_lower(format[0] == '.' ? format.substr(1) : format);
    const std::string own = extension_of(path);
    return own.empty() && path == "-" ? "png" : own;
}

constexpr unsigned kPngDepths = depth_bit(Depth::u8) | depth_bit(Depth::u16);

// A PNG that says its values are linear: gAMA 1.0 and no sRGB chunk.
bool linear_png(const ImageMetadata& m)
{
    return !m.srgb_intent && m.gamma && std::fabs(*m.gamma - 1.0) < 0.01;
}

// The OpenImageIO module, in helper processes (isolate.h): a crash, exit
// or hang of an image library is one file's error.
const OiioModule& oiio(const std::string&, const char*) { return isolated_module(); }

}  // namespace

const OiioModule& oiio_module(const std::string& path, const char* verb) { return oiio(path, verb); }

void check_output_format(const std::string& path, const std::string& format, std::optional<Depth> depth)
{
    const std::string own = extension_of(path);
    const std::string chosen = chosen_format(path, format);
    if (!format.empty() && !own.empty() && chosen != own)
        throw FormatError("--format '" + format + "' and OUTPUT '" + path + "': the name's extension '." + own +
                          "' names its format; --format is for - and names without an extension");
    unsigned held = kPngDepths;
    std::string name = "png";
    if (chosen != "png") {
        const OiioModule& m = oiio(path, "write");
        if (chosen.empty())
            throw FormatError("OUTPUT '" + path + "': no extension names its format; --format EXT chooses one of: " +
                              m.extensions());
        // Refused here before a codec is asked: a format that claims the
        // extension but writes no file of it, or not the effects' pixels right.
        const std::string why = never_written(chosen);
        if (!why.empty() || !m.claims("image." + chosen))
            throw FormatError((format.empty() ? "OUTPUT '" + path + "': " +
                                                    (why.empty() ? "no image format claims the extension '." + chosen + "'"
                                                                 : why)
                                              : "--format '" + format + "': " +
                                                    (why.empty() ? "no image format claims it" : why)) +
                              "; known: " + m.extensions());
        held = m.depths("image." + chosen, name);
    }
    if (depth && !(held & depth_bit(*depth)))
        throw FormatError("--depth " + std::string(depth_name(*depth)) + ": OUTPUT '" + path + "' is " + name +
                          ", which holds " + depth_list(held));
}

void check_output_size(const std::string& path, const std::string& format, int width, int height)
{
    const std::string chosen = chosen_format(path, format);
    if (chosen == "png" || chosen.empty()) return;
    const std::string why = size_refused(chosen, width, height);
    if (!why.empty()) throw FormatError("OUTPUT '" + path + "': " + why);
}

void check_colour_space(const ColourChoice& choice)
{
    if (choice.mode != ColourChoice::Mode::named) return;
    const std::string problem = oiio(choice.name, "convert colours from").colour_space_problem(choice.name);
    if (!problem.empty()) throw FormatError(problem);
}

namespace {

// PNG through libpng from STREAM (FILE_SIZE when it is a regular file's).
Image read_png_image(std::FILE* stream, const std::string& path, std::optional<std::uint64_t> file_size,
                     const ReadOptions& options)
{
    Image image;
    int bits = 8;
    try {
        imageio::PngReadOptions png;
        png.bit_depth = &bits;
        png.max_pixels = options.max_pixels;
        png.max_pixels_source = "--max-pixels";
        png.on_warning = [&path, &options](const std::string& warning) { options.warn(path, warning); };
        png.metadata = &image.metadata;
        png.make_world = options.make_world;
        image.world = stream ? imageio::read_png_stream(stream, path, file_size, png) : imageio::read_png(path, png);
    } catch (const FileError&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw FileError(e.what());
    }
    Encoding& e = image.encoding;
    e.depth = bits > 8 ? Depth::u16 : Depth::u8;
    e.managed = options.colour.mode != ColourChoice::Mode::none;
    if (image.metadata.srgb_intent) e.space = "sRGB";
    if (linear_png(image.metadata)) {
        e.space = "linear";
        e.linear = true;
    }
    return image;
}

// A PNG's values are converted (by the OpenImageIO module, which reads all
// 16 bits of them) when --colorspace names a space other than sRGB, or
// when the file says it is linear.
bool named_conversion(const ColourChoice& colour)
{
    return colour.mode == ColourChoice::Mode::named && host::ascii_lower(colour.name) != "srgb";
}
bool converts(const Image& png) { return png.encoding.managed && png.encoding.linear; }

// Standard input, a FIFO or a device: read once (see input_stream.h).
Image read_stream(int fd, bool owned, const std::string& path, const ReadOptions& options)
{
    StreamInput input(fd, owned, path);
    if (input.head().empty()) fail_file("read", path, "the input is empty");
    const std::string format = sniff_format(reinterpret_cast<const unsigned char*>(input.head().data()),
                                            input.head().size());
    if (format == "png" && !named_conversion(options.colour)) {
        Image image = read_png_image(input.replay().get(), path, std::nullopt, options);
        if (converts(image))
            options.warn(path, "its values are linear (gAMA 1.0) but pass to the effect unconverted: a PNG read "
                               "from a stream is converted only with --colorspace linear");
        return image;
    }
    // Enough for 8 float channels a pixel, and metadata besides.
    constexpr std::uint64_t kBytesPerPixel = 32, kSlack = 16ull << 20;
    const std::uint64_t limit = options.max_pixels * kBytesPerPixel + kSlack;
    const OiioModule& m = oiio(path, "read");
    const std::string name =
        input.spool(limit, "it holds more than " + std::to_string(limit) + " bytes, more than an image of " +
                               std::to_string(options.max_pixels) + " pixels (the --max-pixels limit) needs");
    return m.read(path, name, format, options);
}

}  // namespace

Image read_image(const std::string& path, const ReadOptions& given)
{
    ReadOptions options = given;
    const Warn warn = given.warn;
    // A warning is a file read all the same; strict reading refuses it.
    options.warn = [warn, strict = given.strict](const std::string& file, const std::string& warning) {
        if (strict) fail_file("read", file, warning);
        if (warn)
            warn(file, warning);
        else
            std::cerr << ("warning: '" + file + "': " + warning + "\n") << std::flush;
    };
    if (path == "-") {
        // Waiting for an image typed at a terminal would only look like a hang.
        if (isatty(STDIN_FILENO))
            fail_file("read", path, "standard input is a terminal; pipe or redirect an image into it");
        return read_stream(STDIN_FILENO, false, path, options);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail_file("read", path, std::strerror(errno));
    if (S_ISDIR(st.st_mode)) fail_file("read", path, "it is a directory");
    if (!S_ISREG(st.st_mode)) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) fail_file("read", path, std::strerror(errno));
        return read_stream(fd, true, path, options);
    }
    const std::string head = first_bytes(path);
    const std::string format = sniff_format(reinterpret_cast<const unsigned char*>(head.data()), head.size());
    // A file whose first bytes name no format goes by its name: PNG's
    // reader says what is wrong with a damaged PNG, and OpenImageIO tries
    // the format its extension names, then every other.
    if (format == "png" || (format.empty() && is_png_name(path))) {
        if (!named_conversion(options.colour)) {
            Image image = read_png_image(nullptr, path, {}, options);
            if (!converts(image)) return image;
            image.world = host::World();
        }
    }
    // The header is weighed before any library sees the file.
    check_declared_image(path, options.max_pixels);
    return oiio(path, "read").read(path, path, format, options);
}

Image read_image(const std::string& path, std::uint64_t max_pixels, const MakeWorld& make_world, const Warn& warn)
{
    ReadOptions options;
    options.max_pixels = max_pixels;
    options.make_world = make_world;
    options.warn = warn;
    return read_image(path, options);
}

void write_image(const std::string& path, const Image& image, const WriteOptions& options)
{
    const std::string format = chosen_format(path, options.format);
    if (format == "png") {
        try {
            const Depth depth = options.depth ? *options.depth : default_depth(image.encoding.depth, kPngDepths);
            const OutputColour colour = output_colour(image.encoding, depth, false);
            ImageMetadata labelled;
            if (!colour.label.empty()) {
                labelled = image.metadata;
                label_metadata(labelled, colour);
            }
            imageio::PngWriteOptions png;
            png.compression = options.png_compression;
            png.metadata = colour.label.empty() ? &image.metadata : &labelled;
            png.bit_depth = depth == Depth::u16 ? 16 : 8;
            imageio::write_png(path, image.world, png);
        } catch (const std::runtime_error& e) {
            throw FileError(e.what());
        }
        return;
    }
    const OiioModule& m = oiio(path, "write");
    // Written safely (a symbolic link followed, a file replaced atomically
    // with its mode kept, a FIFO, a device or standard output written
    // straight), the codec writing under a name with the format's extension
    // (OpenImageIO opens files by name, and some codecs go by the name's
    // extension) into a file in memory whose bytes the commit copies, every
    // write checked. So formats that seek as they write reach a pipe too.
    std::optional<imageio::OutputFile> file;
    try {
        file.emplace(path);
    } catch (const std::runtime_error& e) {
        throw FileError(e.what());
    }
    std::string name;
    try {
        name = file->library_name("." + format);
    } catch (const std::runtime_error& e) {
        throw FileError(e.what());
    }
    m.write(path, format, name, image, options.depth);
    try {
        file->commit();
    } catch (const std::runtime_error& e) {
        throw FileError(e.what());
    }
}

}  // namespace velto::imageio

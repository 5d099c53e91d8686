// libpng reports errors by longjmp. Every setjmp below sits in a small
// function that holds no object with a destructor, so the jump never skips
// one; the C++ side around them owns the files, structs and worlds. The
// callbacks libpng calls (errors, warnings, reads, writes, allocation) touch
// only the plain record they are given.
#include "image_png.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "output_file.h"

namespace velto::imageio {

namespace {

constexpr png_uint_32 kMaxSide = 32767;  // what a world holds
// No chunk of a PNG this program reads (text, profiles, metadata) needs
// more; libpng refuses larger ones before allocating.
constexpr png_alloc_size_t kMaxChunk = 8u << 20;
// Deflate's greatest ratio: a 258-byte match coded in 2 bits.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

// What libpng's callbacks leave for the C++ side.
struct PngState {
    char error[256];
    char warnings[512];  // "; "-separated, in the order they came
    int warning_count;
    png_alloc_size_t failed_allocation;  // the size asked for, when one failed
    // Reading: the bytes read ahead (signature and header), then the file.
    std::FILE* file;
    const unsigned char* ahead;
    std::size_t ahead_size, ahead_used;
};

void on_error(png_structp png, png_const_charp msg)
{
    auto* s = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(s->error, sizeof s->error, "%s", msg ? msg : "unknown libpng error");
    png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp msg)
{
    auto* s = static_cast<PngState*>(png_get_error_ptr(png));
    if (!msg) return;
    // libpng only warns about a chunk over its limit ("tEXt: chunk data is
    // too large"), then allocates it anyway: here that ends the read.
    if (std::strstr(msg, "chunk data is too large")) {
        std::snprintf(s->error, sizeof s->error, "%s: more than the limit of %zu bytes", msg,
                      static_cast<std::size_t>(kMaxChunk));
        png_longjmp(png, 1);
    }
    const std::size_t used = std::strlen(s->warnings);
    if (s->warning_count < 4 && used + 3 < sizeof s->warnings)
        std::snprintf(s->warnings + used, sizeof s->warnings - used, "%s%s", used ? "; " : "", msg);
    ++s->warning_count;
}

png_voidp on_malloc(png_structp png, png_alloc_size_t size)
{
    void* p = std::malloc(size);
    if (!p) static_cast<PngState*>(png_get_mem_ptr(png))->failed_allocation = size;
    return p;
}

void on_free(png_structp, png_voidp p) { std::free(p); }

void on_read(png_structp png, png_bytep data, std::size_t length)
{
    auto* s = static_cast<PngState*>(png_get_io_ptr(png));
    if (s->ahead_used < s->ahead_size) {
        std::size_t n = std::min(length, s->ahead_size - s->ahead_used);
        std::memcpy(data, s->ahead + s->ahead_used, n);
        s->ahead_used += n;
        data += n;
        length -= n;
    }
    if (length == 0) return;
    if (std::fread(data, 1, length, s->file) == length) return;
    if (std::ferror(s->file)) png_error(png, std::strerror(errno));
    png_error(png, "unexpected end of file: the file is truncated");
}

void on_write(png_structp png, png_bytep data, std::size_t length)
{
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, file) != length) png_error(png, std::strerror(errno ? errno : EIO));
}

void on_flush(png_structp) {}  // the output is flushed once, when it is complete

struct Layout {
    png_uint_32 width, height;
    png_size_t rowbytes;
    int channels;
};

bool read_header(png_structp png, png_infop info, Layout* layout)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(png, kMaxChunk);
    png_read_info(png, info);
    // Everything becomes 8-bit ARGB, the world's order: palettes and low-bit
    // grey expanded, tRNS turned into alpha, 16-bit samples rounded to 8
    // bits ((v * 255 + 32895) >> 16, which is v * 255 / 65535 rounded), grey copied into red, green and blue, alpha moved first or
    // an opaque one added first. No gamma or colour handling: bytes pass as
    // stored.
    const bool alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 ||
                       png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    if (alpha)
        png_set_swap_alpha(png);
    else
        png_set_add_alpha(png, 0xFF, PNG_FILLER_BEFORE);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    layout->width = png_get_image_width(png, info);
    layout->height = png_get_image_height(png, info);
    layout->rowbytes = png_get_rowbytes(png, info);
    layout->channels = png_get_channels(png, info);
    return true;
}

bool read_body(png_structp png, png_infop info, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, info);  // texts after the image data join the others
    return true;
}

// What write_body sets before the header goes out, built by the caller.
struct Chunks {
    const ImageMetadata* metadata;
    png_text* texts;
    int text_count;
    int compression;  // -1: the fast default
    int bit_depth;    // 8 or 16
    unsigned char* row16;  // 8 bytes a pixel, for 16-bit rows
};

bool write_body(png_structp png, png_infop info, std::FILE* file, const World* world, const Chunks* chunks)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, file, on_write, on_flush);
    const auto width = static_cast<png_uint_32>(world->width());
    const auto height = static_cast<png_uint_32>(world->height());
    png_set_IHDR(png, info, width, height, chunks->bit_depth, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Speed first by default: zlib's level 1 and one cheap filter for every
    // row cost about a fifth more bytes than libpng's own choice (level 6,
    // a filter tried per row), at several times the speed.
    const int level = chunks->compression < 0 ? 1 : chunks->compression;
    png_set_compression_level(png, level);
    if (level <= 3) png_set_filter(png, PNG_FILTER_TYPE_BASE, level == 0 ? PNG_FILTER_NONE : PNG_FILTER_SUB);
    if (const ImageMetadata* m = chunks->metadata) {
        if (m->srgb_intent) png_set_sRGB(png, info, *m->srgb_intent);
        if (m->gamma) png_set_gAMA(png, info, *m->gamma);
        if (m->chromaticities) {
            const auto& c = *m->chromaticities;
            png_set_cHRM(png, info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
        }
        if (!m->icc.empty())
            png_set_iCCP(png, info, m->icc_name.empty() ? "ICC profile" : m->icc_name.c_str(),
                         PNG_COMPRESSION_TYPE_BASE, m->icc.data(), static_cast<png_uint_32>(m->icc.size()));
        if (m->resolution) {
            const double x = m->resolution->x, y = m->resolution->y;
            if (x >= 1 && y >= 1 && x < 4294967295.0 && y < 4294967295.0)
                png_set_pHYs(png, info, static_cast<png_uint_32>(x + 0.5), static_cast<png_uint_32>(y + 0.5),
                             m->resolution->per_metre ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN);
        }
        if (chunks->text_count) png_set_text(png, info, chunks->texts, chunks->text_count);
    }
    png_write_info(png, info);
    const auto* data = reinterpret_cast<const unsigned char*>(world->pf()->data);
    const auto rowbytes = static_cast<std::size_t>(world->rowbytes());
    if (chunks->bit_depth == 16) {
        // v x 257 is v in both bytes, big-endian RGBA from the world's ARGB.
        for (png_uint_32 y = 0; y < height; ++y) {
            const unsigned char* s = data + rowbytes * y;
            unsigned char* d = chunks->row16;
            for (png_uint_32 x = 0; x < width; ++x, s += 4, d += 8) {
                d[0] = d[1] = s[1];
                d[2] = d[3] = s[2];
                d[4] = d[5] = s[3];
                d[6] = d[7] = s[0];
            }
            png_write_row(png, chunks->row16);
        }
    } else {
        png_set_swap_alpha(png);  // the world holds ARGB; the file RGBA
        for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, data + rowbytes * y);
    }
    png_write_end(png, nullptr);
    return true;
}

std::string latin1_to_utf8(const char* text, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The chunks libpng has stored in INFO; png_get_* never jump.
void read_metadata(png_structp png, png_infop info, ImageMetadata& m)
{
    m = ImageMetadata{};
    int intent = 0;
    if (png_get_sRGB(png, info, &intent)) m.srgb_intent = intent;
    double gamma = 0;
    if (png_get_valid(png, info, PNG_INFO_gAMA) && png_get_gAMA(png, info, &gamma)) m.gamma = gamma;
    std::array<double, 8> c{};
    if (png_get_valid(png, info, PNG_INFO_cHRM) &&
        png_get_cHRM(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]))
        m.chromaticities = c;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile && length) {
        m.icc_name = name ? name : "";
        m.icc.assign(profile, profile + length);
    }
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit)) m.resolution = ImageMetadata::Resolution{
        static_cast<double>(x), static_cast<double>(y), unit == PNG_RESOLUTION_METER};
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
        const png_text& t = texts[i];
        const bool utf8 = t.compression == PNG_ITXT_COMPRESSION_NONE || t.compression == PNG_ITXT_COMPRESSION_zTXt;
        const std::size_t len = utf8 ? t.itxt_length : t.text_length;
        const std::string text = !t.text ? std::string()
                                 : utf8  ? std::string(t.text, len)
                                         : latin1_to_utf8(t.text, len);
        m.texts.emplace_back(t.key ? latin1_to_utf8(t.key, std::strlen(t.key)) : std::string(), text);
    }
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

class ReadStructs {
public:
    explicit ReadStructs(PngState* state)
    {
        png_ = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, state, on_error, on_warning, state, on_malloc,
                                        on_free);
        if (png_) info_ = png_create_info_struct(png_);
    }
    ~ReadStructs() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
    ReadStructs(const ReadStructs&) = delete;
    ReadStructs& operator=(const ReadStructs&) = delete;
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

class WriteStructs {
public:
    explicit WriteStructs(PngState* state)
    {
        png_ = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, state, on_error, on_warning, state, on_malloc,
                                         on_free);
        if (png_) info_ = png_create_info_struct(png_);
    }
    ~WriteStructs() { png_destroy_write_struct(&png_, info_ ? &info_ : nullptr); }
    WriteStructs(const WriteStructs&) = delete;
    WriteStructs& operator=(const WriteStructs&) = delete;
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// libpng's reason, after the warnings that came first (they hold the real
// reason when the error is only "Invalid IHDR data"), and the size asked
// for when memory ran out.
std::string reason(const PngState& s)
{
    std::string why = s.warnings[0] ? std::string(s.warnings) + "; " + s.error : std::string(s.error);
    if (s.failed_allocation)
        why += " (asked for " + std::to_string(static_cast<unsigned long long>(s.failed_allocation)) + " bytes)";
    return why;
}

[[noreturn]] void fail_read(const std::string& path, const std::string& why)
{
    throw std::runtime_error("cannot read '" + path + "': " + why);
}

std::string too_many_pixels(std::uint64_t w, std::uint64_t h, const PngReadOptions& options)
{
    return "its " + std::to_string(w) + "x" + std::to_string(h) + " = " + std::to_string(w * h) +
           " pixels exceed the limit of " + std::to_string(options.max_pixels) + " pixels" +
           (options.max_pixels_source.empty() ? std::string() : " set by " + options.max_pixels_source);
}

std::string out_of_memory(std::uint64_t w, std::uint64_t h)
{
    return "out of memory: its " + std::to_string(w) + "x" + std::to_string(h) + " pixels need " +
           std::to_string(4 * w * h) + " bytes";
}

// Bits per pixel of a valid depth and colour type, or 0.
int bits_per_pixel(int depth, int type)
{
    auto one_of = [depth](std::initializer_list<int> ok) {
        for (int d : ok)
            if (d == depth) return true;
        return false;
    };
    switch (type) {
    case 0: return one_of({1, 2, 4, 8, 16}) ? depth : 0;
    case 3: return one_of({1, 2, 4, 8}) ? depth : 0;
    case 2: return one_of({8, 16}) ? 3 * depth : 0;
    case 4: return one_of({8, 16}) ? 2 * depth : 0;
    case 6: return one_of({8, 16}) ? 4 * depth : 0;
    default: return 0;
    }
}

// The bytes of filtered rows that inflate must produce for the image.
std::uint64_t raw_bytes(std::uint64_t w, std::uint64_t h, int bpp, bool interlaced)
{
    auto rows = [bpp](std::uint64_t pw, std::uint64_t ph) {
        return pw == 0 || ph == 0 ? 0 : ph * (1 + (pw * static_cast<std::uint64_t>(bpp) + 7) / 8);
    };
    if (!interlaced) return rows(w, h);
    // Adam7: each pass's start and step in x and y.
    static const int kPass[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                    {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
    std::uint64_t total = 0;
    for (const auto& p : kPass) {
        const std::uint64_t pw = w > static_cast<std::uint64_t>(p[0]) ? (w - p[0] + p[1] - 1) / p[1] : 0;
        const std::uint64_t ph = h > static_cast<std::uint64_t>(p[2]) ? (h - p[2] + p[3] - 1) / p[3] : 0;
        total += rows(pw, ph);
    }
    return total;
}

std::uint32_t be32(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

World read_png(const std::string& path, const PngReadOptions& options)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) fail_read(path, std::strerror(errno));
    File file(fdopen(fd, "rb"));
    if (!file) {
        const int e = errno;
        close(fd);
        fail_read(path, std::strerror(e));
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) fail_read(path, std::strerror(errno));
    if (S_ISDIR(st.st_mode)) fail_read(path, "it is a directory");
    return read_png_stream(file.get(), path,
                           S_ISREG(st.st_mode) ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size))
                                               : std::nullopt,
                           options);
}

World read_png_stream(std::FILE* stream, const std::string& path, std::optional<std::uint64_t> file_size,
                      const PngReadOptions& options)
{
    const bool sized = file_size.has_value();
    // The signature and the header chunk, read ahead to weigh the image
    // before libpng allocates anything for it.
    unsigned char ahead[33];
    const std::size_t got = std::fread(ahead, 1, sizeof ahead, stream);
    if (got < sizeof ahead && std::ferror(stream)) fail_read(path, std::strerror(errno));
    if (got == 0) fail_read(path, "the file is empty, not a PNG file");
    if (got < 8 || png_sig_cmp(ahead, 0, 8) != 0) fail_read(path, "not a PNG file");
    if (got < sizeof ahead) fail_read(path, "unexpected end of file: the file is truncated");
    if (be32(ahead + 8) == 13 && std::memcmp(ahead + 12, "IHDR", 4) == 0) {
        const std::uint64_t w = be32(ahead + 16), h = be32(ahead + 20);
        const int bpp = bits_per_pixel(ahead[24], ahead[25]);
        // Sizes and depths libpng refuses are left to it, for its reasons.
        if (w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide && bpp > 0 && ahead[28] <= 1) {
            const std::string size = std::to_string(w) + "x" + std::to_string(h);
            if (w * h > options.max_pixels) fail_read(path, too_many_pixels(w, h, options));
            const std::uint64_t raw = raw_bytes(w, h, bpp, ahead[28] == 1);
            const std::uint64_t bytes = file_size.value_or(0);
            if (sized && raw > kDeflateMaxRatio * (bytes + 1))
                fail_read(path, "the file is " + std::to_string(bytes) + " bytes, too short to hold the " + size +
                                    " pixels its header declares (at least " +
                                    std::to_string(raw / kDeflateMaxRatio) +
                                    " bytes even at deflate's greatest compression): it is truncated or damaged");
        }
    }

    PngState state{};
    state.file = stream;
    state.ahead = ahead;
    state.ahead_size = sizeof ahead;
    ReadStructs png(&state);
    if (!png.png() || !png.info()) fail_read(path, "out of memory for libpng's structures");
    png_set_read_fn(png.png(), &state, on_read);
    Layout layout{};
    if (!read_header(png.png(), png.info(), &layout)) fail_read(path, reason(state));
    if (layout.width == 0 || layout.height == 0 || layout.width > kMaxSide || layout.height > kMaxSide ||
        layout.channels != 4 || layout.rowbytes != 4u * layout.width)
        fail_read(path, "unsupported image layout");
    // A header that escaped the look ahead (an unusual first chunk) is
    // weighed here, before the world is made.
    if (std::uint64_t{layout.width} * layout.height > options.max_pixels)
        fail_read(path, too_many_pixels(layout.width, layout.height, options));

    World world;
    std::vector<png_bytep> rows;
    try {
        const int w = static_cast<int>(layout.width), h = static_cast<int>(layout.height);
        world = options.make_world ? options.make_world(w, h) : World(w, h);
        if (world.width() != w || world.height() != h || world.rowbytes() < 4 * w)
            throw std::logic_error("read_png: the world made for a " + std::to_string(w) + "x" + std::to_string(h) +
                                   " image is " + std::to_string(world.width()) + "x" +
                                   std::to_string(world.height()));
        rows.resize(layout.height);
    } catch (const std::bad_alloc&) {
        fail_read(path, out_of_memory(layout.width, layout.height));
    } catch (const std::length_error&) {
        fail_read(path, out_of_memory(layout.width, layout.height));
    }
    for (png_uint_32 y = 0; y < layout.height; ++y)
        rows[y] = reinterpret_cast<png_bytep>(&world.at(0, static_cast<int>(y)));
    if (!read_body(png.png(), png.info(), rows.data())) fail_read(path, reason(state));
    if (options.metadata) read_metadata(png.png(), png.info(), *options.metadata);
    // The header's own depth (libpng's info now holds the 8 bits read); a
    // PNG that read holds its header first.
    if (options.bit_depth) *options.bit_depth = ahead[24];
    if (state.warnings[0] && options.on_warning) options.on_warning(state.warnings);
    return world;
}

void encode_png(std::FILE* file, const World& world, const PngWriteOptions& options)
{
    if (world.width() <= 0 || world.height() <= 0)
        throw std::runtime_error("the image is " + std::to_string(world.width()) + "x" +
                                 std::to_string(world.height()) + "; PNG needs at least 1x1");
    if (options.compression < -1 || options.compression > 9)
        throw std::runtime_error("compression level " + std::to_string(options.compression) +
                                 " is not from 0 to 9");
    // Texts: a keyword is 1 to 79 Latin-1 characters; plain ASCII goes into
    // tEXt (zTXt past 1 kB), anything else into iTXt as UTF-8.
    std::vector<std::string> keys;
    std::vector<png_text> texts;
    if (options.metadata) {
        keys.reserve(options.metadata->texts.size());
        for (const auto& [keyword, text] : options.metadata->texts) {
            std::string key;
            for (unsigned char c : keyword)
                if (c >= 0x20 && c < 0x7F) key += static_cast<char>(c);
            if (key.empty() || key.size() > 79) continue;
            keys.push_back(key);
            const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
            png_text t{};
            t.compression = ascii ? (text.size() > 1024 ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE)
                                  : (text.size() > 1024 ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE);
            t.key = keys.back().data();
            t.text = const_cast<char*>(text.c_str());
            if (ascii) t.text_length = text.size();
            else t.itxt_length = text.size();
            texts.push_back(t);
        }
    }
    PngState state{};
    WriteStructs png(&state);
    if (!png.png() || !png.info()) throw std::runtime_error("out of memory for libpng's structures");
    if (options.bit_depth != 8 && options.bit_depth != 16)
        throw std::runtime_error("bit depth " + std::to_string(options.bit_depth) + " is not 8 or 16");
    std::vector<unsigned char> row16(options.bit_depth == 16 ? 8 * static_cast<std::size_t>(world.width()) : 0);
    const Chunks chunks{options.metadata, texts.data(), static_cast<int>(texts.size()), options.compression,
                        options.bit_depth, row16.data()};
    errno = 0;
    if (!write_body(png.png(), png.info(), file, &world, &chunks)) throw std::runtime_error(reason(state));
}

void write_png(const std::string& path, const World& world, const PngWriteOptions& options)
{
    if (world.width() <= 0 || world.height() <= 0)
        throw std::runtime_error("cannot write '" + path + "': the image is " + std::to_string(world.width()) + "x" +
                                 std::to_string(world.height()) + "; PNG needs at least 1x1");
    OutputFile out(path);
    try {
        encode_png(out.stream(), world, options);
    } catch (const std::runtime_error& e) {
        out.fail(e.what());
    }
    out.commit();
}

}  // namespace velto::imageio

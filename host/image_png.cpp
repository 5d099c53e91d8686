// libpng reports errors by longjmp. Every setjmp below sits in a small
// function that holds no object with a destructor, so the jump never skips
// one; the C++ side around them owns the files, structs and buffers.
#include "image_png.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

namespace velto::host {

namespace {

constexpr png_uint_32 kMaxSide = 32767;  // what a world holds

struct PngError {
    char message[256];
};

void on_error(png_structp png, png_const_charp msg)
{
    auto* e = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(e->message, sizeof e->message, "%s", msg ? msg : "unknown libpng error");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}  // warnings do not stop a read

struct Header {
    png_uint_32 width;
    png_uint_32 height;
    png_size_t rowbytes;
};

bool read_header(png_structp png, png_infop info, std::FILE* file, Header* header)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    // Everything becomes 8-bit RGBA: palettes and low-bit grey expanded,
    // tRNS turned into alpha, 16-bit samples cut to their high byte, grey
    // copied into red, green and blue, and opaque alpha added where there is
    // none. No gamma or colour handling: bytes pass as stored.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->rowbytes = png_get_rowbytes(png, info);
    return true;
}

bool read_body(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

bool write_body(png_structp png, png_infop info, std::FILE* file, png_uint_32 width, png_uint_32 height,
                png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

class ReadStructs {
public:
    explicit ReadStructs(PngError* error)
    {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, error, on_error, on_warning);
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
    explicit WriteStructs(PngError* error)
    {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, on_error, on_warning);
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

[[noreturn]] void fail(const char* verb, const std::string& path, const std::string& why)
{
    throw std::runtime_error(std::string("cannot ") + verb + " '" + path + "': " + why);
}

}  // namespace

World read_png(const std::string& path)
{
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) fail("read", path, std::strerror(errno));
    unsigned char signature[8];
    if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0)
        fail("read", path, "not a PNG file");

    PngError error{};
    ReadStructs png(&error);
    if (!png.png() || !png.info()) fail("read", path, "out of memory");
    png_set_sig_bytes(png.png(), sizeof signature);
    Header header{};
    if (!read_header(png.png(), png.info(), file.get(), &header)) fail("read", path, error.message);
    if (header.width == 0 || header.height == 0 || header.width > kMaxSide || header.height > kMaxSide ||
        header.rowbytes != 4u * header.width)
        fail("read", path, "unsupported image layout");

    std::vector<png_byte> pixels(static_cast<std::size_t>(header.rowbytes) * header.height);
    std::vector<png_bytep> rows(header.height);
    for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = pixels.data() + y * header.rowbytes;
    if (!read_body(png.png(), rows.data())) fail("read", path, error.message);

    World world(static_cast<int>(header.width), static_cast<int>(header.height));
    for (png_uint_32 y = 0; y < header.height; ++y) {
        const png_byte* row = rows[y];
        for (png_uint_32 x = 0; x < header.width; ++x) {
            const png_byte* s = row + 4 * x;
            world.at(static_cast<int>(x), static_cast<int>(y)) = PF_Pixel{s[3], s[0], s[1], s[2]};
        }
    }
    return world;
}

void write_png(const std::string& path, const World& world)
{
    if (world.width() <= 0 || world.height() <= 0)
        fail("write", path, "the image is " + std::to_string(world.width()) + "x" +
                                std::to_string(world.height()) + "; PNG needs at least 1x1");

    std::vector<png_byte> pixels(4u * static_cast<std::size_t>(world.width()) * world.height());
    std::vector<png_bytep> rows(static_cast<std::size_t>(world.height()));
    for (int y = 0; y < world.height(); ++y) {
        png_byte* row = pixels.data() + 4u * static_cast<std::size_t>(world.width()) * y;
        rows[static_cast<std::size_t>(y)] = row;
        for (int x = 0; x < world.width(); ++x) {
            const PF_Pixel& p = world.at(x, y);
            row[4 * x + 0] = p.red;
            row[4 * x + 1] = p.green;
            row[4 * x + 2] = p.blue;
            row[4 * x + 3] = p.alpha;
        }
    }

    // Write beside the target and rename into place when complete, so a
    // failure never leaves a half-written file under the target's name.
    const std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(temp.data());
    if (fd < 0) fail("write", path, std::string("cannot create a temporary file beside it: ") + std::strerror(errno));
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);  // the permissions a plain new file would get

    bool done = false;
    std::string why;
    {
        File file(fdopen(fd, "wb"));
        if (!file) {
            why = std::strerror(errno);
            close(fd);
        } else {
            PngError error{};
            WriteStructs png(&error);
            if (!png.png() || !png.info()) {
                why = "out of memory";
            } else if (!write_body(png.png(), png.info(), file.get(), static_cast<png_uint_32>(world.width()),
                                   static_cast<png_uint_32>(world.height()), rows.data())) {
                why = error.message;
            } else if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
                why = std::strerror(errno);
            } else {
                done = true;
            }
            std::FILE* f = file.release();
            if (std::fclose(f) != 0 && done) {
                why = std::strerror(errno);
                done = false;
            }
        }
    }
    if (done && std::rename(temp.c_str(), path.c_str()) != 0) {
        why = std::strerror(errno);
        done = false;
    }
    if (!done) {
        std::remove(temp.c_str());
        fail("write", path, why);
    }
}

}  // namespace velto::host

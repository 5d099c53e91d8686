// PNG through libpng; every other format through the OpenImageIO module,
// loaded the first time a file needs it.
#include "image_io.h"

#include <dlfcn.h>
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
#include "image_png.h"
#include "output_file.h"
#include "param_kinds.h"

namespace velto::imageio {

namespace {

// Standard output ("-") has no extension to name a format; it takes PNG.
bool is_png_name(const std::string& path)
{
    return path == "-" || host::ascii_lower(std::filesystem::path(path).extension().string()) == ".png";
}

bool starts_as_png(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char sig[8] = {};
    const bool png = std::fread(sig, 1, sizeof sig, f) == sizeof sig && std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8) == 0;
    std::fclose(f);
    return png;
}

// The OpenImageIO module: beside the program, in ../lib/velto-host (the
// build tree's and the install tree's layout alike).
const OiioModule& oiio(const std::string& path, const char* verb)
{
    static const OiioModule* module = [] () -> const OiioModule* {
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return nullptr;
        const std::string file = (exe.parent_path().parent_path() / "lib" / "velto-host" / kOiioModuleFile).string();
        void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        auto entry = reinterpret_cast<const OiioModule* (*)()>(dlsym(library, "velto_oiio_module"));
        const OiioModule* m = entry ? entry() : nullptr;
        return m && m->version == kOiioModuleVersion ? m : nullptr;
    }();
    if (!module)
        fail_file(verb, path, std::string("formats other than PNG need ") + kOiioModuleFile +
                             " in ../lib/velto-host beside velto-host, which is missing or does not load");
    return *module;
}

}  // namespace

void check_output_format(const std::string& path)
{
    if (is_png_name(path)) return;
    const OiioModule& m = oiio(path, "write");
    if (m.claims(path)) return;
    const std::string ext = std::filesystem::path(path).extension().string();
    throw FormatError("OUTPUT '" + path + "': " +
                     (ext.empty() ? std::string("no extension names its format")
                                  : "no image format claims the extension '" + ext + "'") +
                     "; known: " + m.extensions());
}

Image read_image(const std::string& path, std::uint64_t max_pixels, const MakeWorld& make_world, const Warn& warn)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail_file("read", path, std::strerror(errno));
    if (S_ISDIR(st.st_mode)) fail_file("read", path, "it is a directory");
    // Only a regular file is sniffed: reading ahead of a FIFO or a device
    // would take its first bytes from the reader. Such an input is PNG.
    const bool regular = S_ISREG(st.st_mode);
    if (is_png_name(path) || !regular || starts_as_png(path)) {
        Image image;
        try {
            imageio::PngReadOptions options;
            options.max_pixels = max_pixels;
            options.max_pixels_source = "--max-pixels";
            options.on_warning = [&path, &warn](const std::string& warning) {
                if (warn)
                    warn(path, warning);
                else
                    std::cerr << ("warning: '" + path + "': " + warning + "\n") << std::flush;
            };
            options.metadata = &image.metadata;
            options.make_world = make_world;
            image.world = imageio::read_png(path, options);
        } catch (const std::runtime_error& e) {
            std::string why = e.what();
            const std::string not_png = "not a PNG file";
            if (!regular && why.size() >= not_png.size() &&
                why.compare(why.size() - not_png.size(), not_png.size(), not_png) == 0)
                why += " (an input that is not a regular file, as a FIFO, is read only as PNG)";
            throw FileError(why);
        }
        return image;
    }
    return oiio(path, "read").read(path, max_pixels, make_world);
}

void write_image(const std::string& path, const Image& image, const WriteOptions& options)
{
    if (is_png_name(path)) {
        try {
            imageio::PngWriteOptions png;
            png.compression = options.png_compression;
            png.metadata = &image.metadata;
            imageio::write_png(path, image.world, png);
        } catch (const std::runtime_error& e) {
            throw FileError(e.what());
        }
        return;
    }
    const OiioModule& m = oiio(path, "write");
    // Written safely (a symbolic link followed, a file replaced atomically
    // with its mode kept, a FIFO written straight), under a name of the
    // output file itself; OpenImageIO opens files by name.
    std::optional<imageio::OutputFile> file;
    try {
        file.emplace(path);
    } catch (const std::runtime_error& e) {
        throw FileError(e.what());
    }
    m.write(path, file->reopen_name(), image);
    try {
        file->commit();
    } catch (const std::runtime_error& e) {
        throw FileError(e.what());
    }
}

}  // namespace velto::imageio

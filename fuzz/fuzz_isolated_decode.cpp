// Fuzz target: a file of any format but PNG read through velto's own
// header checks and then the image-library helper process. The input's
// first byte picks the extension the file is named with (the reader is
// still chosen by its content); the rest is the file.
//
// Whatever the library does with it (crash, abort, exit, hang, run out of
// memory) this process must go on: every case ends in an image or a
// FileError naming the file, never in a crash or an exception of another
// kind. The helpers run with a short time and memory limit, so a file that
// makes the library spin or allocate costs a second, not the run.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "image_io.h"
#include "isolate.h"

namespace {

const char* const kExtensions[] = {"tif", "exr", "bmp", "iff", "dpx", "gif", "psd", "hdr",
                                   "sgi", "tga", "rla", "ppm", "pfm", "jpg", "pic", "fits"};

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "fuzz_isolated_decode: %s\n", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/velto-fuzz-decode-XXXXXX";
        if (!mkdtemp(name.data())) fail("cannot make a scratch folder in " + name);
        velto::imageio::set_codec_limits({256ull << 20, 2});
        return name;
    }();
    // The scratch folder goes with the process, however many inputs ran.
    static const int removed = [] { return std::atexit([] { std::filesystem::remove_all(folder); }); }();
    (void)removed;
    if (size < 1) return 0;
    const std::string path = folder + "/in." + kExtensions[data[0] % (sizeof kExtensions / sizeof *kExtensions)];
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) fail("cannot write the input");
        std::fclose(f);
    } else {
        fail("cannot write the input");
    }
    try {
        const velto::imageio::Image image = velto::imageio::read_image(path, 1024 * 1024);
        if (image.world.width() < 1 || image.world.height() < 1) fail("an image of no pixels was read");
    } catch (const velto::imageio::FileError& e) {
        if (std::string(e.what()).find(path) == std::string::npos) fail(std::string("an error not naming the file: ") + e.what());
    }
    return 0;
}

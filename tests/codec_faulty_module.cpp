// A stand-in for the OpenImageIO module that misbehaves as image libraries
// do on damaged files, chosen by a word in the file's name: "crash"
// (SIGSEGV), "abort", "exit" (exit(3) in the middle of a read), "spin"
// (processor time without end), "sleep" (waits without end), "hog" (takes
// memory until none is left), and on writes "full" (what libjpeg does on a
// full disk: exit() right after a write failed with ENOSPC). A file read
// may name the word in its first bytes instead ("misbehave:crash"), so that
// one frame of a sequence can misbehave. Every other file goes to the real
// module, loaded from VELTO_REAL_OIIO_MODULE.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image_oiio.h"

namespace {

using namespace velto::imageio;

const OiioModule& real()
{
    static const OiioModule* m = [] {
        void* lib = dlopen(VELTO_REAL_OIIO_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!lib) std::abort();
        auto entry = reinterpret_cast<const OiioModule* (*)()>(dlsym(lib, "velto_oiio_module"));
        return entry ? entry() : nullptr;
    }();
    if (!m) std::abort();
    return *m;
}

bool has(const std::string& path, const char* word)
{
    if (std::filesystem::path(path).filename().string().find(word) != std::string::npos) return true;
    char head[32] = {};
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        const std::size_t n = std::fread(head, 1, sizeof head - 1, f);
        std::fclose(f);
        const std::string text(head, n);
        return text.rfind("misbehave:", 0) == 0 && text.find(word) != std::string::npos;
    }
    return false;
}

std::atomic<unsigned long> spins{0};

void misbehave(const std::string& path)
{
    if (has(path, "crash")) raise(SIGSEGV);
    if (has(path, "abort")) std::abort();
    if (has(path, "exit")) std::exit(3);
    if (has(path, "spin"))
        for (;;) spins.fetch_add(1, std::memory_order_relaxed);
    if (has(path, "sleep"))
        for (;;) pause();
    if (has(path, "hog")) {
        // Touched, so the pages are really taken; freed when the request ends.
        std::vector<std::unique_ptr<char[]>> blocks;
        for (;;) {
            blocks.emplace_back(new char[16 << 20]);
            std::memset(blocks.back().get(), 1, 16 << 20);
        }
    }
}

Image read(const std::string& path, const std::string& open_as, const std::string& format, const ReadOptions& options)
{
    misbehave(path);
    return real().read(path, open_as, format, options);
}

void write(const std::string& path, const std::string& format, const std::string& open_as, const Image& image,
           std::optional<Depth> depth)
{
    misbehave(path);
    if (has(path, "full")) {
        errno = ENOSPC;
        std::exit(1);
    }
    real().write(path, format, open_as, image, depth);
}

bool claims(const std::string& path) { return real().claims(path); }
std::string extensions() { return real().extensions(); }
ImageHeader header(const std::string& path, const std::string& named_as) { return real().header(path, named_as); }
std::string save_extra(const ExtraAttributes& extra) { return real().save_extra(extra); }
std::shared_ptr<const ExtraAttributes> load_extra(const std::string& bytes) { return real().load_extra(bytes); }
unsigned depths(const std::string& name, std::string& format) { return real().depths(name, format); }
std::string colour_space_problem(const std::string& name) { return real().colour_space_problem(name); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const OiioModule* velto_oiio_module()
{
    // Loaded now, as the helper loads the real one, before its limits count.
    real();
    static const OiioModule module{kOiioModuleVersion, read, write, claims, extensions, header, save_extra,
                                   load_extra, depths, colour_space_problem};
    return &module;
}

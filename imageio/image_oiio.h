// The OpenImageIO module's face: what velto-host calls once it has loaded
// the module (see image_io.h for how pixels and alpha are converted).
#pragma once

#include <cstdint>
#include <string>

#include "image_io.h"

namespace velto::imageio {

constexpr int kOiioModuleVersion = 2;
constexpr const char* kOiioModuleFile = "velto_host_oiio.so";

struct OiioModule {
    int version;  // kOiioModuleVersion
    // Throws FileError naming PATH. MAKE_WORLD, when set, makes the world
    // the pixels are read into (see read_image).
    Image (*read)(const std::string& path, std::uint64_t max_pixels, const MakeWorld& make_world);
    // Writes IMAGE in the format PATH's extension names into the file named
    // OPEN_AS (the safe output made for PATH); throws FileError naming PATH.
    void (*write)(const std::string& path, const std::string& open_as, const Image& image);
    // True when a format claims PATH's extension for writing.
    bool (*claims)(const std::string& path);
    // The extensions written, comma-separated, PNG's among them.
    std::string (*extensions)();
};

}  // namespace velto::imageio

extern "C" const velto::imageio::OiioModule* velto_oiio_module();

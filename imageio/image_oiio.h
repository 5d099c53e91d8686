// The OpenImageIO module's face: what velto-host calls once it has loaded
// the module (see image_io.h for how pixels and alpha are converted).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "convert.h"
#include "image_header.h"
#include "image_io.h"

namespace velto::imageio {

constexpr int kOiioModuleVersion = 6;
constexpr const char* kOiioModuleFile = "velto_host_oiio.so";

struct OiioModule {
    int version;  // kOiioModuleVersion
    // Reads the file named OPEN_AS (PATH itself, or a temporary holding
    // what standard input or a FIFO gave) with the reader of FORMAT, an
    // OpenImageIO format name, or, when FORMAT is empty, the one
    // OpenImageIO finds. Throws FileError naming PATH; OPTIONS as for
    // read_image, its warn set.
    Image (*read)(const std::string& path, const std::string& open_as, const std::string& format,
                  const ReadOptions& options);
    // Writes IMAGE in the format FORMAT (an extension) names into the file
    // named OPEN_AS (the safe output made for PATH, with FORMAT's
    // extension), at DEPTH, or by default the depth nearest the input's
    // (see convert.h), then reads the file's header back; throws FileError
    // naming PATH when the codec fails or the file does not read back with
    // the image's size and channels.
    void (*write)(const std::string& path, const std::string& format, const std::string& open_as,
                  const Image& image, std::optional<Depth> depth);
    // True when a format claims NAME's extension for writing and writes a
    // file of it right (see oiio_write_rules.h).
    bool (*claims)(const std::string& name);
    // The extensions written, comma-separated, PNG's among them: those
    // claims() accepts.
    std::string (*extensions)();
    // PATH's header, read without its pixels, and whether it holds the
    // format NAMED_AS's extension names (see image_header.h); throws
    // FileError naming PATH.
    ImageHeader (*header)(const std::string& path, const std::string& named_as);
    // An Image's extra attributes as bytes and back, so that the helper
    // process that reads a file can hand them to the one that writes one
    // (see isolate.h); load throws FileError on bytes save did not make.
    std::string (*save_extra)(const ExtraAttributes& extra);
    std::shared_ptr<const ExtraAttributes> (*load_extra)(const std::string& bytes);
    // The depths (a mask of depth_bit) the format claiming NAME's extension
    // holds, and its name; 0 when none claims it.
    unsigned (*depths)(const std::string& name, std::string& format);
    // "" when NAME is a colour space that converts to and from sRGB, else
    // the reason, listing the valid names.
    std::string (*colour_space_problem)(const std::string& name);
};

// The module's side of read_header.
ImageHeader read_oiio_header(const std::string& path, const std::string& named_as);

// velto-host's side: the module, loaded the first time it is needed; throws
// FileError "cannot VERB 'PATH': ..." when it is missing.
const OiioModule& oiio_module(const std::string& path, const char* verb);

}  // namespace velto::imageio

extern "C" const velto::imageio::OiioModule* velto_oiio_module();

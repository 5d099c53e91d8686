// The format an image file's first bytes name, whatever the file is called:
// a reader is chosen by what a file holds, as oiiotool and ffmpeg choose it,
// so a JPEG named x.png still reads.
#pragma once

#include <cstddef>
#include <string>

namespace velto::imageio {

// Bytes enough for every signature below.
constexpr std::size_t kSniffBytes = 64;

// OpenImageIO's name for the format whose signature BYTES start with ("png",
// "jpeg", "tiff", "openexr", ...), or "" when none is known: Targa, RLA and
// a few others carry no signature at their start.
std::string sniff_format(const unsigned char* bytes, std::size_t size);

// The first kSniffBytes bytes (fewer in a shorter file) of the regular file
// PATH; "" when it cannot be read, for the reader to say why.
std::string first_bytes(const std::string& path);

}  // namespace velto::imageio

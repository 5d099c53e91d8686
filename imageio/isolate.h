// Every image format but PNG is read and written in a helper process
// (velto-codec, in ../lib/velto-host beside the program), so that the image
// library's crash, abort, exit(), hang or runaway allocation on a hostile
// or damaged file is one file's error and never the caller's end:
//   "decoding 'x.iff' crashed (signal 11) in the image library"
// Pixels pass through shared memory both processes map, never through the
// socket. Helpers are reused from file to file, one per thread at work at
// a time, up to one a core; one that failed is replaced. They are copies
// of a fork server that loaded the image library once (codec_spawn.h).
//
// Each helper is bounded while it works: it may take at most MAX_MEMORY
// bytes of address space beyond what it held at start-up, and each request
// at most SECONDS of processor time (the kernel stops it) and of wall time
// (the caller kills it). Errors are FileError naming the file.
#pragma once

#include <cstdint>
#include <string>

#include "image_io.h"
#include "image_oiio.h"

namespace velto::imageio {

struct CodecLimits {
    // Bytes of memory each helper may take; 0: enough for the largest image
    // the request's pixel limit lets through at 8 bits by 4 channels (the
    // frame passed back), plus kWorkingSpace for the library's own buffers.
    std::uint64_t max_memory = 0;
    // Seconds a read or a write may take, of processor and of wall time.
    unsigned seconds = 120;

    static constexpr std::uint64_t kWorkingSpace = 256ull << 20;
    static constexpr std::uint64_t kLeastMemory = 16ull << 20;
    static constexpr std::uint64_t kMostMemory = 1ull << 50;
    static constexpr unsigned kMostSeconds = 86400;
};

// For every read and write from now on.
void set_codec_limits(const CodecLimits& limits);
// The memory a helper gets for a request whose pixel limit is MAX_PIXELS.
std::uint64_t codec_memory(std::uint64_t max_pixels);

// The OpenImageIO module's functions, each run in a helper (read, write,
// claims, extensions; not save_extra or load_extra, which only helpers
// use). A name /proc/self/fd/N to read or write is passed on as that
// descriptor. In this process an Image's extra attributes are the bytes a
// helper saved them as.
const OiioModule& isolated_module();

}  // namespace velto::imageio

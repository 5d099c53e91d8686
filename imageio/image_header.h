// What a file's header says, read without decoding its pixels: enough to
// tell an output that is already there, whole and of the right size, from
// one to write again.
//
// PNG (known by its signature) is read here: IHDR, then every chunk's
// length and type, so a file that ends before its IEND chunk is refused as
// truncated; the chunks' data and checksums are not read. Every other
// format is weighed first as a read weighs it (header_check.h), then goes
// through the OpenImageIO module, which reads the header only:
// a file cut short after its header passes there. Only regular files are
// read, so a FIFO's data is never taken. Errors are FileError, "cannot read
// 'PATH': WHY".
#pragma once

#include <string>

namespace velto::imageio {

struct ImageHeader {
    int width = 0, height = 0;
    int channels = 0;            // alpha (PNG's tRNS included) counted
    std::string format;          // "png", or OpenImageIO's name of it ("tiff", "openexr", ...)
    bool format_named = false;   // the format that NAMED_AS's extension names for writing
};

// NAMED_AS, when given, is the name whose extension says which format the
// file should hold (an output written with --format); by default PATH.
ImageHeader read_header(const std::string& path, const std::string& named_as = {});

}  // namespace velto::imageio

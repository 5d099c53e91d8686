// PNG files in and out of worlds, through libpng's low-level interface with
// no gamma or colour transforms, so pixel bytes pass exactly.
//
// Reading accepts 8-bit grey, grey with alpha, RGB, RGBA and palette images
// (palettes expanded, tRNS becoming alpha), grey below 8 bits expanded, and
// 16-bit images reduced to 8 bits by keeping each sample's high byte. Alpha
// stays straight (never premultiplied); images without alpha read as opaque.
// Writing produces 8-bit RGBA through a temporary file in the same folder
// that is renamed into place only when complete. Errors are
// std::runtime_error naming the file and the reason.
#pragma once

#include <string>

#include "velto_host.h"

namespace velto::host {

World read_png(const std::string& path);
void write_png(const std::string& path, const World& world);

}  // namespace velto::host

// What OpenImageIO's writers (2.4, as Debian 12 has it) cannot write right,
// found by writing every extension they claim at many sizes and reading it
// back: outputs that are not files, formats that cannot hold the effects'
// colour pixels or that change them, and sizes a codec refuses or mangles.
// Keyed by the extension (lower case, no dot) as OpenImageIO maps it to its
// writers, so that velto-host can refuse before any codec is asked. Each
// answer is the reason, for the user; empty when the write may go ahead.
#pragma once

#include <string>

namespace velto::imageio {

// Why the extension EXT, which a writer claims, is never written.
std::string never_written(const std::string& ext);

// Why an image of WIDTH x HEIGHT pixels cannot be written under EXT.
std::string size_refused(const std::string& ext, int width, int height);

}  // namespace velto::imageio

// What a classic TIFF's first image says its extra samples are (the
// ExtraSamples tag): OpenImageIO does not tell for a colour-separated
// (CMYK) file, whose alpha it leaves as a plain ink channel.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velto::imageio {

// The ExtraSamples values of the first image of the TIFF file PATH (0
// unspecified, 1 associated alpha, 2 unassociated alpha); empty when the
// tag is absent; nullopt when the file is not a classic TIFF this can walk.
std::optional<std::vector<int>> tiff_extra_samples(const std::string& path);

}  // namespace velto::imageio

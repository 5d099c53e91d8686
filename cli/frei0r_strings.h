// Ready-made frei0r parameter strings for ffmpeg, melt and gst-launch that
// give a bundle's current settings (info PLUGIN --frei0r --set ...).
#pragma once

#include <string>
#include <vector>

#include "frei0r_params.h"
#include "velto_host.h"

namespace velto::cli {

// Each frei0r parameter's value before the settings were applied.
std::vector<frei0r::Value> frei0r_values(host::Host& host, int width, int height);

// The lines printed after the parameter list: the settings that differ from
// BEFORE, as an ffmpeg filter, a melt filter and a GStreamer element, each
// in a command that runs on in.png and writes out.png. WIDTH and HEIGHT
// (0 when not given) turn points into fractions; without them a changed
// point is a UsageError.
std::string frei0r_strings(host::Host& host, const std::string& effect_name,
                           const std::vector<frei0r::Value>& before, int width, int height);

}  // namespace velto::cli

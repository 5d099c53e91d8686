// velto-host info PLUGIN --frei0r: the effect's parameters as its frei0r
// filter offers them to ffmpeg, MLT and GStreamer, in order, with what 0 and
// 1 mean for each, so that a user can write an ffmpeg filter_params string.
#include <filesystem>

#include "info.h"
#include "frei0r_params.h"

namespace velto::cli {

std::string frei0r_effect_name(const std::string& about, const std::string& path)
{
    // The frei0r filter is named after the effect, not after the bundle's
    // file, and a host learns the effect's name from its about text.
    std::string name = frei0r::effect_name_from_about(about);
    if (name.empty()) name = std::filesystem::path(path).stem().string();
    return name;
}

std::string info_frei0r(host::Host& host, const std::string& about, const std::string& path, bool settings_given)
{
    return frei0r::describe(frei0r_effect_name(about, path), host.params(), settings_given);
}

}  // namespace velto::cli

// velto-host info PLUGIN --frei0r: the effect's parameters as its frei0r
// filter offers them to ffmpeg, MLT and GStreamer, in order, with what 0 and
// 1 mean for each, so that a user can write an ffmpeg filter_params string.
#include <filesystem>

#include "cli.h"
#include "velto_ae_effect_framework.h"

#ifdef VELTO_HAVE_FREI0R
#include "frei0r_params.h"
#endif

namespace velto::cli {

std::string info_frei0r(host::Host& host, const host::Effect& effect)
{
#ifdef VELTO_HAVE_FREI0R
    // The frei0r filter is named after the effect, not after the bundle's file.
    const auto* d = static_cast<const ns_ae_description*>(effect.symbol("g_d"));
    const std::string name = d && d->name ? d->name : std::filesystem::path(effect.path()).stem().string();
    return frei0r::describe(name, host.params());
#else
    (void)host;
    (void)effect;
    throw UsageError("--frei0r: this velto-host was built without the frei0r adapter (VELTO_BUILD_FREI0R=OFF)");
#endif
}

}  // namespace velto::cli

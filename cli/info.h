// The info report of a set-up host: text, JSON and the frei0r view.
#pragma once

#include <string>

#include "velto_host.h"

namespace velto::cli {

// The info report of a set-up host, as text or as one JSON object.
std::string info_text(host::Host& host, const std::string& about, const std::string& path);
std::string info_json(host::Host& host, const std::string& about, const std::string& path);
// The parameters as the effect's frei0r filter offers them (info --frei0r);
// the effect's name comes from its about text, the plug-in's file name
// standing in when the text does not give one. SETTINGS_GIVEN: the values
// shown are --set ones, not the defaults.
std::string info_frei0r(host::Host& host, const std::string& about, const std::string& path,
                        bool settings_given = false);
// The effect's name for its frei0r filter.
std::string frei0r_effect_name(const std::string& about, const std::string& path);

}  // namespace velto::cli

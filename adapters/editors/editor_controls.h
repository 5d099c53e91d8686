// What an editor shows for each of an effect's frei0r parameters, worked out
// once from the parameters the effect registers and the frei0r mapping, so
// the Kdenlive, Shotcut and Flowblade descriptions all say the same thing.
//
// Every value an editor stores is the frei0r value the mapping itself gives
// for the setting (its get_value), checked to come back as that setting
// (its set_value): a description can never disagree with the filter.
//
//   pop-up                      a list of its choices
//   integer slider from 0       a slider 0..max
//   integer slider from n > 0   a list n, n+1, ..., max (Kdenlive 22.12's
//                               sliders cannot offset a range)
//   float, fixed slider, angle  a slider over the real range with decimals
//   colour                      a colour
//   check box                   a check box
//   point                       left out: MLT never passes frei0r positions
#pragma once

#include <string>
#include <vector>

#include "velto_host.h"

namespace velto::editors {

struct Control {
    enum class Kind { List, Slider, Color, Bool };
    int index = 0;             // the frei0r parameter number, MLT's property name
    Kind kind = Kind::Slider;
    std::string name;          // the registered name
    std::string help;          // one line, may be empty
    bool in_debug = false;     // inside the framework's debug group
    // List: the labels and the frei0r value of each; the default's position.
    std::vector<std::string> labels;
    std::vector<double> values;
    int default_choice = 0;
    // Slider: the real range, its decimals, and factor (display = frei0r value
    // x factor + lo); the default as the frei0r value.
    double lo = 0, hi = 1, factor = 1;
    int decimals = 0;
    double default_value = 0;
    // Colour: "#rrggbb". Check box: on or off.
    std::string default_color;
    bool default_on = false;
    // Kdenlive's sliders cannot offset: true when lo is not 0.
    bool offset() const { return lo != 0; }
};

struct Description {
    std::string effect_name;   // "velto colorizer"
    std::string frei0r_name;   // "velto_colorizer", the filter's file name
    std::string about;         // the effect's one-line description
    std::vector<Control> controls;
    std::vector<int> left_out; // frei0r numbers of the points left out
};

// HELP(id) gives a parameter's line, or "".
using HelpLookup = std::string (*)(long id);

Description describe_effect(const std::string& effect_name, const std::string& frei0r_name,
                            const std::string& about, const std::vector<host::Param>& params, HelpLookup help);

// A number as short as it can be written and still read back exactly.
std::string exact(double x);

// The description files, as text.
std::string kdenlive_xml(const Description& d);
std::string shotcut_meta_qml(const Description& d);
std::string shotcut_ui_qml(const Description& d);
std::string flowblade_filter(const Description& d);
// The folder Shotcut's description lives in, under share/shotcut/qml/filters.
std::string shotcut_folder(const Description& d);

}  // namespace velto::editors

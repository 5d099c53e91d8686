// The frei0r face of a velto effect's parameters.
//
// frei0r hosts know four value types, and by convention every double is a
// fraction from 0 to 1 (GStreamer refuses anything else). This unit maps the
// parameters an effect registered with the reference host onto that model
// and back:
//
//   integer slider  double, 0..1 spans the valid range, rounded to the nearest integer
//   fixed, float    double, 0..1 spans the valid range
//   angle           double, 0..1 spans 0 to 360 degrees
//   pop-up          double, 0..1 cut into one equal bin per choice
//   check box       bool, on from 0.5
//   colour          colour, each channel 0..1 onto 0..255, rounded; alpha stays 255
//   point           position, x and y as fractions of the frame's width and height
//
// Values outside 0..1 are clamped; a NaN leaves the value as it was. The
// input layer, groups and paths have no frei0r form and are left out; string
// parameters are never offered (GStreamer's frei0r element crashes on them).
#pragma once

#include <string>
#include <vector>

#include "frei0r_kinds.h"
#include "velto_host.h"

namespace velto::frei0r {

struct Frei0rParam {
    PF_ParamIndex index = 0;  // the host index of the parameter it drives
    Type type = Type::Double;
    std::string name;         // the parameter's registered name
    std::string explanation;  // what 0 and 1 mean, in one line
};

// The frei0r parameters of an effect, in registration order.
std::vector<Frei0rParam> frei0r_params(const std::vector<host::Param>& params);

// A frei0r value as the host hands it over: a bool or a double use v[0], a
// colour v[0..2], a position v[0..1].
struct Value {
    double v[3] = {0, 0, 0};
};

// Stores a frei0r value into the host's parameter record; width and height
// are the frame's, for positions.
void set_value(host::Param& param, const Value& value, int width, int height);
// The parameter's current value in frei0r form.
Value get_value(const host::Param& param, int width, int height);

// frei0r's own value records, as f0r_set_param_value hands them over and
// f0r_get_param_value fills them, by type: a bool or a double is one double,
// a colour three floats (r, g, b), a position two doubles (x, y). The layouts
// are frei0r's; the filter checks them against its header when it is built.
struct ColorRecord {
    float r, g, b;
};
struct PositionRecord {
    double x, y;
};
Value read_record(Type type, const void* record);
void write_record(Type type, const Value& value, void* record);

// How many of a Value's doubles the type uses: 1, a colour 3, a position 2.
int value_count(Type type);
// The frei0r type's name as tools show it ("double", "bool", ...).
const char* type_name(Type type);
// The value written the way ffmpeg's filter_params takes it ("0.25", "y",
// "1/0/0", "0.5/0.5"), with up to six significant digits.
std::string ffmpeg_text(Type type, const Value& value);

// The frei0r plug-in's file name for an effect: its name in lower case with
// every other character than a letter or digit turned into '_'
// ("velto colorizer" is velto_colorizer.so).
std::string plugin_file_name(const std::string& effect_name);

// The effect's name as its about text gives it: the first line up to the
// last ", v" followed by a digit ("velto colorizer, v0.15 build 175 ..."),
// or an empty string when the text does not start that way.
std::string effect_name_from_about(const std::string& about);

// The parameter list as `velto-host info PLUGIN --frei0r` prints it: the names
// under which ffmpeg, MLT and GStreamer find the effect, then one line per
// parameter, in order, with its type, current value and what 0 and 1 mean,
// then an ffmpeg command line with the effect's own parameters at those
// values. SETTINGS_GIVEN says that the values are settings made after the
// parameters were registered (info --set), not the defaults, and the column
// and the heading say so.
std::string describe(const std::string& effect_name, const std::vector<host::Param>& params,
                     bool settings_given = false);

}  // namespace velto::frei0r

// The OpenFX face of a velto effect's parameters.
//
// OpenFX parameters hold their values in the effect's own units, so each
// kind keeps its real range:
//
//   integer slider   integer, the valid range as its bounds
//   fixed, float     double, the valid range as its bounds
//   angle            double of the angle type, in degrees
//   pop-up           choice, one option a choice, the index from 0
//   check box        boolean; the text beside the box joins the hint
//   colour           RGB, each channel 0 to 1 for 0 to 255; alpha stays as
//                    registered
//   point            2D double position in canonical coordinates
//   group start      group, holding the parameters up to its end
//
// The input layer, group ends and paths have no OpenFX form and are left
// out. A parameter's OpenFX name is its registered name with every space an
// underscore ("color_count"); its label is the registered name, its hint the
// effect's help line.
//
// Canonical coordinates are the host's: x to the right, y upwards, in pixels
// of the full-size frame times its pixel aspect ratio. A point's default is
// the registered pixel position read as canonical coordinates (it cannot be
// flipped before the frame's height is known).
#pragma once

#include <string>
#include <vector>

#include "velto_host.h"

namespace velto::ofx {

enum class Kind { Integer, Double, Angle, Boolean, Choice, Rgb, Position, Group };

struct ParamShape {
    PF_ParamIndex index = 0;  // the host index of the parameter it drives; the group's start
    Kind kind = Kind::Integer;
    std::string name;         // the OpenFX name
    std::string label;        // the registered name
    std::string hint;         // may be empty
    std::string parent;       // the OpenFX name of the enclosing group, or empty
    double dflt[3] = {0, 0, 0};  // an integer kind's default in dflt[0]
    double min = 0, max = 0;     // Integer, Double and Angle with a range
    bool ranged = false;
    int digits = 0;              // Double: decimals shown
    std::vector<std::string> choices;
};

// HELP(id) gives a parameter's help line, or "".
using HelpLookup = std::string (*)(long id);

// The OpenFX parameters of an effect, in registration order.
std::vector<ParamShape> ofx_params(const std::vector<host::Param>& params, HelpLookup help);

// Where the effect's world lies, to place points: canonical (cx, cy) is
// pixel (cx * scale_x / par - left, top - cy * scale_y) of the world, whose
// first row is pixel row top - 1 of the frame at render scale and whose
// first column is left.
struct Frame {
    double scale_x = 1, scale_y = 1, par = 1;
    double left = 0, top = 0;
};

// An OpenFX value as the parameter suite reads it: an integer, boolean or
// choice in v[0] (the choice's index from 0), a double or angle in v[0], an
// RGB colour in v[0..2], a position in v[0..1].
struct Value {
    double v[3] = {0, 0, 0};
};

// Stores an OpenFX value into the host's parameter record: out-of-range
// values are clamped to the registered range, a NaN leaves the value as it
// was, a choice outside the options is clamped to them.
void set_value(host::Param& param, const ParamShape& param_shape, const Value& value, const Frame& frame);

// How many of a Value's doubles the kind uses: 0 for a group.
int value_count(Kind kind);

// The OpenFX name of a registered name: spaces (and every character but
// letters, digits, '_' and '-') become '_'.
std::string ofx_name(const std::string& registered);

}  // namespace velto::ofx

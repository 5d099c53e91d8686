// How each kind of parameter maps onto frei0r's four value types, in one
// table beside the host's table of kinds (which knows nothing of frei0r).
// A kind the host's table lacks maps as an integer slider, which is how the
// framework registers a kind code it does not know.
#pragma once

#include <string>

#include "velto_host.h"

namespace velto::frei0r {

// frei0r's parameter type numbers (F0R_PARAM_*), kept here so that tools
// that print the mapping do not need the frei0r header.
enum class Type { Bool = 0, Double = 1, Color = 2, Position = 3 };

struct KindMapping {
    PF_ParamType kind;
    bool shown;  // offered to frei0r hosts at all
    Type type;
    // What 0 and 1 mean, in one line.
    std::string (*explain)(const host::Param& p);
    // From and to frei0r's 0..1 form: a bool or double in v[0], a colour in
    // v[0..2], a position in v[0..1] as fractions of WIDTH and HEIGHT.
    // set_value clamps to 0..1; the caller has refused NaNs.
    void (*set_value)(host::Param& p, const double* v, int width, int height);
    void (*get_value)(const host::Param& p, double* v, int width, int height);
};

// The mapping of KIND, or the integer slider's for a kind the table lacks.
const KindMapping& kind_mapping(PF_ParamType kind);

}  // namespace velto::frei0r

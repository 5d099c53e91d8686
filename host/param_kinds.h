// What each kind of parameter is, on the host side, in one table: its name,
// how its default and range read in a report and in JSON, how a typed value
// is parsed into it, and how it maps onto frei0r's four value types. Every
// reader (info, info --json, --set, the frei0r filters and info --frei0r)
// looks a parameter's kind up here instead of switching on its type.
//
// A type that is not in the table (a plug-in may register any number) gets
// the fallback entry: it is named "type N", reports no default, takes no
// value from the command line, and is offered to frei0r as an integer
// slider, which is how the framework registers a kind code it does not know.
#pragma once

#include <cctype>
#include <string>

#include "velto_host.h"

namespace velto::frei0r {

// frei0r's parameter type numbers (F0R_PARAM_*), kept here so that tools
// that print the mapping do not need the frei0r header.
enum class Type { Bool = 0, Double = 1, Color = 2, Position = 3 };

}  // namespace velto::frei0r

namespace velto::host {

// The cells of one parameter's row in the info report; "-" where a kind has
// nothing to say.
struct KindCells {
    std::string dflt = "-", range = "-", choices = "-";
};

struct KindFacts {
    PF_ParamType type;
    const char* name;  // "check box"; null for the fallback entry
    // Default, range and choices as the info report shows them; INPUT is true
    // for index 0, the input layer the host supplies.
    void (*cells)(const Param& p, bool input, KindCells& out);
    // The JSON fields after "type", each written as `, "key": value`.
    void (*json)(const Param& p, bool input, std::string& out);
    // Stores TEXT as the parameter's value and returns an empty string, or
    // leaves the value and returns what is valid ("an integer from 1 to 8").
    // Null: the kind takes no value.
    std::string (*parse)(Param& p, const std::string& text);
    struct Frei0r {
        bool shown;  // offered to frei0r hosts at all
        frei0r::Type type;
        // What 0 and 1 mean, in one line.
        std::string (*explain)(const Param& p);
        // From and to frei0r's 0..1 form: a bool or double in v[0], a colour
        // in v[0..2], a position in v[0..1] as fractions of WIDTH and HEIGHT.
        // set_value clamps to 0..1; the caller has refused NaNs.
        void (*set_value)(Param& p, const double* v, int width, int height);
        void (*get_value)(const Param& p, double* v, int width, int height);
    } frei0r;
};

// The facts of TYPE, or the fallback entry.
const KindFacts& kind_facts(PF_ParamType type);

// "slider", "fixed slider", ... or "type N" for a type the table lacks.
std::string kind_name(PF_ParamType type);

// S without leading and trailing spaces and tabs.
std::string trim(const std::string& s);
// A whole decimal number, optionally signed ("+3", "-12"), and nothing else.
bool parse_integer(const std::string& text, long long& out);

// A real number in its shortest plain form ("0.5", "100", "-1.25").
std::string real_text(double v);
// S as a JSON string: UTF-8 passed through, control characters escaped, and
// a byte that starts no valid UTF-8 sequence written as U+FFFD.
std::string json_string(const std::string& s);
// A real number for JSON: null for NaN and infinities.
std::string json_real(double v);
// TEXT with its ASCII letters in lower case (names, choices, extensions).
inline std::string ascii_lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace velto::host

// What each kind of parameter is, on the host side, in one table: its name,
// how its default and range read in a report and in JSON, and how a typed
// value is parsed into it. Every reader (info, info --json, --set) looks a
// parameter's kind up here instead of switching on its type; the frei0r
// mapping keeps a table of its own beside it (adapters/frei0r).
//
// A type that is not in the table (a plug-in may register any number) gets
// the fallback entry: it is named "type N", reports no default and takes no
// value from the command line.
#pragma once

#include <string>
#include <vector>

#include "text.h"
#include "velto_host.h"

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
};

// The facts of TYPE, or the fallback entry.
const KindFacts& kind_facts(PF_ParamType type);
// Every kind the table names, in its order.
std::vector<PF_ParamType> known_kinds();

// "slider", "fixed slider", ... or "type N" for a type the table lacks.
std::string kind_name(PF_ParamType type);

}  // namespace velto::host

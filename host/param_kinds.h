// What each kind of parameter is, on the host side, in one table: its name,
// how its default and range read in a report and in JSON, how a typed value
// is parsed into it and what text --set takes, what a sane registration and
// an in-range value are, and how a test picks a value of it. Every reader
// (info, info --json, --set and its help, validate, the fuzz targets) looks a
// parameter's kind up here instead of switching on its type; the frei0r
// mapping keeps a table of its own beside it (adapters/frei0r).
//
// A type that is not in the table (a plug-in may register any number) gets
// the fallback entry: it is named "type N", reports no default and takes no
// value from the command line.
#pragma once

#include <cstdint>
#include <functional>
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

// Which value a test picks: the valid range's ends, the default, a random
// value within the range (points: whole pixels from a frame's width or
// height outside it to twice it; angles without a range: within two turns),
// or any value the record can hold within the range (points and unranged
// angles: any 16.16 value; float sliders: now and then exactly an end).
enum class Pick { minimum, maximum, dflt, random, any };

// A random 64-bit number, for Pick::random and Pick::any.
using Random = std::function<std::uint64_t()>;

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
    // What --set takes for the kind, for --help ("an integer within the valid
    // range"); null when it takes no value.
    const char* syntax;
    // What is wrong with the registered record, each text following the
    // parameter's name (": its default 9 is outside its range 0 to 4"); the
    // caller checks groups' nesting. Empty when all is well.
    std::vector<std::string> (*row_problems)(const Param& p);
    // Empty when the record's value lies within its valid range, else what
    // lies outside ("slider value 9").
    std::string (*value_problem)(const Param& p);
    // Sets the value as PICK says, drawing on RANDOM as often as it needs
    // (never for a range of one value); WIDTH and HEIGHT are the frame's.
    // Null when the kind takes no value.
    void (*pick)(Param& p, Pick pick, const Random& random, int width, int height);
    // The value as a report shows it: the --set text that sets it, and for a
    // pop-up the choice's text after its number ("3 (down)").
    std::string (*shown)(const Param& p);
};

// The facts of TYPE, or the fallback entry.
const KindFacts& kind_facts(PF_ParamType type);
// Every kind the table names, in its order.
std::vector<PF_ParamType> known_kinds();

// "slider", "fixed slider", ... or "type N" for a type the table lacks.
std::string kind_name(PF_ParamType type);

// What --set takes, a line a kind that takes a value: the kind's name, then
// its syntax, indented by INDENT and the syntax aligned at column ALIGN.
std::string kind_syntax_help(int indent, int align);

// A 16.16 fixed-point value in its shortest plain form ("1.5").
std::string fixed_text(PF_Fixed raw);

}  // namespace velto::host

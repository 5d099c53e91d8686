// Pieces of velto-host shared by its commands: the two kinds of failure,
// parameter descriptions and value parsing, and the info report.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "velto_host.h"

namespace velto::cli {

// A bad command line, NAME or VALUE: exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file that cannot be read or written, or a plug-in that fails: exit 1.
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws RunError "cannot VERB 'PATH': WHY", WHY put on one line.
[[noreturn]] inline void fail_file(const char* verb, const std::string& path, const std::string& why)
{
    std::string text = why;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    throw RunError(std::string("cannot ") + verb + " '" + path + "': " + text);
}

// "WHAT failed with error N: the plug-in's message".
std::string plugin_failure(host::Host& host, const std::string& what, PF_Err err);
// Throws RunError with plugin_failure() when ERR is set.
void check(host::Host& host, PF_Err err, const std::string& what);
// Throws RunError listing what the plug-in got wrong (leaks, overruns).
void check_problems(host::Host& host);

// TEXT with control bytes written as escapes (\n, \t, \x1b), for quoting
// what was typed in a one-line message.
std::string printable(const std::string& text);

// Applies one "NAME=VALUE" to the host's copy of the parameter; throws
// UsageError naming NAME or VALUE and what is valid.
void apply_setting(host::Host& host, const std::string& assignment);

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

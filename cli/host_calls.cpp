// How velto-host turns a plug-in's failures into messages.
#include "cli.h"

namespace velto::cli {

std::string plugin_failure(host::Host& h, const std::string& what, PF_Err err)
{
    std::string msg = h.return_msg();
    for (char& c : msg)
        if (c == '\r' || c == '\n') c = ' ';
    return what + " failed with error " + std::to_string(err) + (msg.empty() ? "" : ": " + msg);
}

void check(host::Host& h, PF_Err err, const std::string& what)
{
    if (err) throw RunError(plugin_failure(h, what, err));
}

// A plug-in that leaks or overruns is broken: its problems end the run.
void check_problems(host::Host& h)
{
    auto problems = h.problems();
    if (problems.empty()) return;
    std::string text = "the plug-in misbehaved: " + problems[0];
    for (std::size_t i = 1; i < problems.size(); ++i) text += "\nvelto-host: the plug-in misbehaved: " + problems[i];
    throw RunError(text);
}

}  // namespace velto::cli

// How velto-host turns a plug-in's failures into messages.
#include "errors.h"
#include "host_calls.h"

#include <iostream>

namespace velto::cli {

namespace {

std::string one_line(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

// A message the plug-in asks to show with a successful command reaches the
// user, as a host's message box would, and the run goes on.
void show_messages(host::Host& h)
{
    for (const host::Message& m : h.take_messages())
        std::cerr << "velto-host: message from the plug-in (" << m.command << "): " << one_line(m.text) << "\n";
}

}  // namespace

std::string plugin_failure(host::Host& h, const std::string& what, PF_Err err)
{
    std::string msg = one_line(h.return_msg());
    return what + " failed with error " + std::to_string(err) + (msg.empty() ? "" : ": " + msg);
}

void check(host::Host& h, PF_Err err, const std::string& what)
{
    show_messages(h);
    if (err) throw RunError(plugin_failure(h, what, err));
}

// A plug-in that leaks or overruns is broken: its problems end the run.
void check_problems(host::Host& h)
{
    show_messages(h);
    auto problems = h.problems();
    if (problems.empty()) return;
    std::string text = "the plug-in misbehaved: " + problems[0];
    for (std::size_t i = 1; i < problems.size(); ++i) text += "\nvelto-host: the plug-in misbehaved: " + problems[i];
    throw RunError(text);
}

}  // namespace velto::cli

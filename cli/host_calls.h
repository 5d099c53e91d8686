// A command's calls into the host: a plug-in's failure as velto-host reports it.
#pragma once

#include <string>

#include "velto_host.h"

namespace velto::cli {

// "WHAT failed with error N: the plug-in's message".
std::string plugin_failure(host::Host& host, const std::string& what, PF_Err err);
// Throws RunError with plugin_failure() when ERR is set.
void check(host::Host& host, PF_Err err, const std::string& what);
// Throws RunError listing what the plug-in got wrong (leaks, overruns).
void check_problems(host::Host& host);

}  // namespace velto::cli

// NAME=VALUE settings as --set takes them, and typed text quoted safely.
#pragma once

#include <string>

#include "velto_host.h"

namespace velto::cli {

// TEXT with control bytes written as escapes (\n, \t, \x1b), for quoting
// what was typed in a one-line message.
std::string printable(const std::string& text);

// Applies one "NAME=VALUE" to the host's copy of the parameter; throws
// UsageError naming NAME or VALUE and what is valid.
void apply_setting(host::Host& host, const std::string& assignment);

}  // namespace velto::cli

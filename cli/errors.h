// The two ways a command of velto-host fails, and their exit statuses.
#pragma once

#include <stdexcept>
#include <string>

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

}  // namespace velto::cli

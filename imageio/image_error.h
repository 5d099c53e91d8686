// The two ways the image room fails: a file that cannot be read or written
// (FileError, "cannot VERB 'PATH': WHY"), and an output name no format claims
// (FormatError, a mistake of whoever chose the name). Callers decide what
// each means to them; the image room knows nothing of exit statuses.
#pragma once

#include <stdexcept>
#include <string>

namespace velto::imageio {

struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws FileError "cannot VERB 'PATH': WHY", WHY put on one line.
[[noreturn]] inline void fail_file(const char* verb, const std::string& path, const std::string& why)
{
    std::string text = why;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    throw FileError(std::string("cannot ") + verb + " '" + path + "': " + text);
}

}  // namespace velto::imageio

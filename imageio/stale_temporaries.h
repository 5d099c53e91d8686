// The names of output temporaries, and the removal of those whose writer is
// gone (see output_file.h for the rules). Names are
// ".velto-HOST-PID.START-RANDOM[.EXT]": HOST is this machine's host name
// (letters, digits and dots kept, anything else as '_') and its process-id
// namespace, so two containers sharing a host name and a folder never take
// each other's process ids for their own; START is when the writer started,
// in clock ticks since boot, so a process that later holds the same id is
// never taken for the writer (names without it, ".velto-HOST-PID-RANDOM",
// are judged by the file's age against the process's start).
#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>

namespace velto::imageio {

// ".velto-HOST-PID.START-" for the calling process (a forked child gets its
// own; ".velto-HOST-PID-" where /proc cannot tell the start).
std::string temporary_stem();

// Removes, once per folder and process, the temporaries in FOLDER whose
// writer is gone. Errors (an unreadable folder, a file that cannot be
// removed) are ignored: the cleanup never stands in the way of the output.
void remove_stale_temporaries(const std::string& folder);

// What a name in a folder says of its writer, for the rules above.
struct TemporaryName {
    bool ours = false;  // a temporary's name at all
    bool legacy = false;  // ".velto-XXXXXX" of earlier versions: no host, no process
    std::string host;
    pid_t pid = 0;
    unsigned long long start = 0;  // the writer's start in clock ticks since boot; 0: not named
};
TemporaryName parse_temporary_name(const std::string& name);

// True when the temporary NAME, last written at MTIME, is to be removed
// now, by the rules in output_file.h.
bool temporary_is_stale(const std::string& name, std::time_t mtime);

}  // namespace velto::imageio

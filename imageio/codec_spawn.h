// Starting codec helpers (velto-codec, see isolate.h). Loading the image
// library takes a helper some 260 shared libraries and about a quarter of a
// second of processor time (more on a loaded machine), so it is loaded once:
// the first helper wanted starts a fork server, a velto-codec that loads
// the library and then only ever makes copies of itself, each a helper in a
// few milliseconds. Each copy is made with CLONE_PARENT, so it is this
// process's own child, as a helper started directly is: it is waited for
// here and its end (a signal, an exit status) is seen here.
//
// The server is started from a thread of its own that never ends: a helper
// is killed when the thread that started it ends (PR_SET_PDEATHSIG), and
// the copies count the server's starter as theirs. Where the server cannot
// be used (an AddressSanitizer build, whose allocator limits are set per
// process at its start and whose threads a copy would not have; a server
// that would not start), each helper is started directly.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace velto::imageio {

// velto-codec beside the program, in ../lib/velto-host; "" when the
// program's own path is unknown.
const std::string& helper_path();

// Starts a helper whose end of the socket is THEIRS (the caller closes its
// copy afterwards), bounded by MAX_MEMORY where the limit must be set as it
// starts (AddressSanitizer builds). Returns its process id, or -errno when
// it could not be started.
pid_t start_helper(int theirs, std::uint64_t max_memory);

// Whether helpers are copies made by the fork server (cheap to start) as
// far as is known yet: true until the server has failed to start.
bool helpers_are_copies();

}  // namespace velto::imageio

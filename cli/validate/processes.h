// The processes a case leaves, as the validator sees them in /proc: found
// by parentage (the validator reaps every orphan below it) and by session
// (each case child starts one), measured and killed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velto::cli::validate {

struct Process {
    pid_t pid = 0, ppid = 0, pgrp = 0, sid = 0;
    char state = '?';  // as /proc says: R, S, T, Z, ...
};

// Every process below ROOT (by its children, and theirs), but ROOT itself;
// where the kernel does not list children, every process below ROOT or in
// session SID, from all of /proc.
std::vector<Process> processes_below(pid_t root, pid_t sid);

// The memory a process holds (resident), 0 once it is gone.
std::uint64_t resident_bytes(pid_t pid);
// The part of it that is the process's own: not the pages it still shares
// with the process it was forked from. Slower to read (the kernel walks the
// process's mappings); never more than resident_bytes().
std::uint64_t private_bytes(pid_t pid);

// "sleep 100 (pid 4242)": what to call a process in a report.
std::string process_text(pid_t pid);

// Kills every process below ROOT or in session SID and reaps what becomes
// the validator's; the processes that were running when it was called, as
// process_text() names them, and those it could not end.
struct Sweep {
    std::vector<std::string> running;
    std::vector<std::string> unkillable;
};
Sweep sweep(pid_t root, pid_t sid);

}  // namespace velto::cli::validate

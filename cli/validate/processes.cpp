// The processes a case leaves, from /proc.
#include "processes.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace velto::cli::validate {

namespace {

// One /proc/PID/stat: "pid (comm) state ppid pgrp session ...", where comm
// may hold spaces and parentheses, so the fields are read after the last ')'.
bool read_stat(pid_t pid, Process& p)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return false;
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 1));
    p.pid = pid;
    return static_cast<bool>(fields >> p.state >> p.ppid >> p.pgrp >> p.sid);
}

std::vector<Process> all_processes()
{
    std::vector<Process> all;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
    if (!dir) return all;
    while (const dirent* e = ::readdir(dir.get())) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        Process p;
        if (end != e->d_name && *end == '\0' && pid > 0 && read_stat(static_cast<pid_t>(pid), p)) all.push_back(p);
    }
    return all;
}

bool gone(const Process& p)
{
    return p.state == 'Z' || p.state == 'X' || p.state == 'x';
}

void reap_orphans()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
}

}  // namespace

namespace {

// Every process below ROOT or in session SID, from the whole of /proc: the
// way when the kernel does not list a task's children.
std::vector<Process> scan_below(pid_t root, pid_t sid)
{
    const std::vector<Process> all = all_processes();
    std::map<pid_t, pid_t> parent;
    for (const Process& p : all) parent[p.pid] = p.ppid;
    std::vector<Process> below;
    for (const Process& p : all) {
        if (p.pid == root) continue;
        bool in = sid > 0 && p.sid == sid;
        // Parent links end at pid 1 or 0; a depth bound guards against a
        // loop read across two moments.
        int depth = 0;
        for (pid_t up = p.ppid; !in && up > 1 && ++depth < 4096;) {
            if (up == root) in = true;
            const auto it = parent.find(up);
            if (it == parent.end() || it->second == up) break;
            up = it->second;
        }
        if (in) below.push_back(p);
    }
    return below;
}

// The children of PID, as each of its threads lists those it started;
// false when the kernel keeps no such lists.
bool children_of(pid_t pid, std::vector<pid_t>& out)
{
    static const bool listed =
        ::access(("/proc/self/task/" + std::to_string(::gettid()) + "/children").c_str(), F_OK) == 0;
    if (!listed) return false;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(tasks.c_str()), ::closedir);
    if (!dir) return true;  // gone meanwhile: no children
    while (const dirent* e = ::readdir(dir.get())) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/children");
        for (long child; in >> child;) out.push_back(static_cast<pid_t>(child));
    }
    return true;
}

}  // namespace

// The validator reaps every orphan below it, so whatever a case started is
// below the validator: walking the children lists finds it all without
// reading every process of the machine.
std::vector<Process> processes_below(pid_t root, pid_t sid)
{
    std::vector<Process> below;
    std::vector<pid_t> todo{root};
    std::set<pid_t> seen{root};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        std::vector<pid_t> children;
        if (!children_of(p, children)) return scan_below(root, sid);
        for (pid_t c : children) {
            Process info;
            if (!seen.insert(c).second || !read_stat(c, info)) continue;
            below.push_back(info);
            todo.push_back(c);
        }
    }
    return below;
}

std::uint64_t resident_bytes(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(in >> size >> resident)) return 0;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::uint64_t private_bytes(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::uint64_t sum = 0;
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Private_Clean:", 0) != 0 && line.rfind("Private_Dirty:", 0) != 0) continue;
        sum += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10) * 1024;
        found = true;
    }
    // Without the rollup (an older kernel), all that is resident.
    return found ? sum : resident_bytes(pid);
}

std::string process_text(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!args.empty() && args.back() == '\0') args.pop_back();
    for (char& c : args)
        if (c == '\0' || static_cast<unsigned char>(c) < 0x20) c = ' ';
    if (args.size() > 80) args = args.substr(0, 80) + "...";
    if (args.empty()) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::getline(comm, args);
    }
    return (args.empty() ? std::string("a process") : args) + " (pid " + std::to_string(pid) + ")";
}

Sweep sweep(pid_t root, pid_t sid)
{
    Sweep result;
    std::vector<Process> left;
    // A process that forks as fast as it is killed is caught by a later
    // round; one that sleeps where no signal reaches it (uninterruptible
    // I/O) is named after about two seconds of rounds.
    for (int round = 0; round < 2000; ++round) {
        left.clear();
        for (const Process& p : processes_below(root, sid))
            if (!gone(p)) left.push_back(p);
        if (round == 0)
            for (const Process& p : left) result.running.push_back(process_text(p.pid));
        if (sid > 0) ::kill(-sid, SIGKILL);
        for (const Process& p : left) ::kill(p.pid, SIGKILL);
        reap_orphans();
        if (left.empty()) break;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    for (const Process& p : left) result.unkillable.push_back(process_text(p.pid));
    reap_orphans();
    return result;
}

}  // namespace velto::cli::validate

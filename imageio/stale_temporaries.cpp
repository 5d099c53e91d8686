// A temporary is stale when nobody can still be writing it. On this host the
// process named in it is asked directly: gone, a zombie, or its process id
// now held by another process (ids are reused: the name carries the writer's
// start, and a name without it is judged by the file's age).
// Elsewhere only the file's age can tell, and an hour untouched is far
// beyond any write of ours: writers write as they go.
#include "stale_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

namespace velto::imageio {

namespace {

constexpr const char* kPrefix = ".velto-";
constexpr std::time_t kAbandonedAfter = 3600;  // seconds untouched, for writers we cannot ask
constexpr std::time_t kClockSlack = 2;  // the boot time the kernel reports moves by a second or so

bool alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

std::string host_key()
{
    // Never destroyed, as the other statics here: outputs may still be made
    // on writer threads while the process's exit handlers run (a plug-in
    // that calls exit() has its finished frames written).
    static const std::string& key = *new std::string([] {
        char name[HOST_NAME_MAX + 1] = {};
        if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
        std::string k;
        for (const char* c = name; *c && k.size() < 64; ++c) k += alnum(*c) || *c == '.' ? *c : '_';
        if (k.empty()) k = "localhost";
        // "pid:[4026531836]": the process-id namespace's inode.
        char ns[64] = {};
        const ssize_t n = readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
        std::string digits;
        for (ssize_t i = 0; i < n; ++i)
            if (std::isdigit(static_cast<unsigned char>(ns[i]))) digits += ns[i];
        return k + "_" + (digits.empty() ? std::string("0") : digits);
    }());
    return key;
}

// What /proc says of process PID: its state letter and when it started, in
// clock ticks since boot; false when it cannot be read.
bool process_stat(pid_t pid, char& state, unsigned long long& ticks)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t paren = line.rfind(')');
    if (paren == std::string::npos) return false;
    std::istringstream fields(line.substr(paren + 1));
    std::string field;
    // After the name: state is field 3, starttime field 22.
    if (!(fields >> field) || field.size() != 1) return false;
    state = field[0];
    for (int i = 4; i <= 22; ++i)
        if (!(fields >> field)) return false;
    try {
        ticks = std::stoull(field);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Clock ticks since boot as seconds since the epoch; false when unknown.
bool ticks_to_time(unsigned long long ticks, std::time_t& when)
{
    std::ifstream proc_stat("/proc/stat");
    unsigned long long boot = 0;
    std::string line;
    for (std::string key; proc_stat >> key;) {
        if (key == "btime") {
            proc_stat >> boot;
            break;
        }
        std::getline(proc_stat, line);
    }
    const long hz = sysconf(_SC_CLK_TCK);
    if (boot == 0 || hz <= 0) return false;
    when = static_cast<std::time_t>(boot + ticks / static_cast<unsigned long long>(hz));
    return true;
}

// True when the writer named in T, whose file was last written at MTIME,
// may still be running on this host. Process ids are reused (quickly where
// the kernel's limit is 32768 and a farm node starts thousands of
// processes), so a name that carries its writer's start time is judged by
// it exactly: another process under the same id is not the writer. A
// zombie writes nothing more.
bool writer_may_live(const TemporaryName& t, std::time_t mtime)
{
    if (t.pid <= 0) return false;
    if (kill(t.pid, 0) != 0 && errno == ESRCH) return false;
    char state = 0;
    unsigned long long ticks = 0;
    if (!process_stat(t.pid, state, ticks)) return true;  // cannot tell: keep it
    if (state == 'Z' || state == 'X') return false;
    if (t.start != 0 && ticks != t.start) return false;
    std::time_t start = 0;
    if (!ticks_to_time(ticks, start)) return true;
    return start <= mtime + kClockSlack;
}

}  // namespace

std::string temporary_stem()
{
    // Read each time, not kept: a forked child is another writer.
    const pid_t pid = getpid();
    char state = 0;
    unsigned long long ticks = 0;
    const std::string start = process_stat(pid, state, ticks) && ticks != 0 ? "." + std::to_string(ticks) : "";
    return kPrefix + host_key() + "-" + std::to_string(pid) + start + "-";
}

TemporaryName parse_temporary_name(const std::string& name)
{
    TemporaryName t;
    const std::string prefix = kPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0) return t;
    const std::string rest = name.substr(prefix.size());
    auto random6 = [&](std::size_t at) {
        if (rest.size() < at + 6) return false;
        for (std::size_t i = at; i < at + 6; ++i)
            if (!alnum(rest[i])) return false;
        return true;
    };
    if (rest.size() == 6 && random6(0)) {
        t.ours = t.legacy = true;
        return t;
    }
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos) return t;
    std::size_t at = dash + 1;
    long long pid = 0;
    const std::size_t digits_from = at;
    while (at < rest.size() && std::isdigit(static_cast<unsigned char>(rest[at])) && at - digits_from < 10)
        pid = pid * 10 + (rest[at++] - '0');
    if (at == digits_from || pid <= 0 || pid > INT_MAX) return t;
    unsigned long long start = 0;
    if (at < rest.size() && rest[at] == '.') {
        const std::size_t ticks_from = ++at;
        while (at < rest.size() && std::isdigit(static_cast<unsigned char>(rest[at])) && at - ticks_from < 19)
            start = start * 10 + static_cast<unsigned long long>(rest[at++] - '0');
        if (at == ticks_from || start == 0) return t;
    }
    if (at >= rest.size() || rest[at] != '-') return t;
    ++at;
    if (!random6(at)) return t;
    at += 6;
    if (at < rest.size()) {
        // ".EXT", as the output's own extension was written into it.
        if (rest[at] != '.' || at + 1 == rest.size() || rest.size() - at - 1 > 16) return t;
        for (std::size_t i = at + 1; i < rest.size(); ++i)
            if (!alnum(rest[i])) return t;
    }
    t.ours = true;
    t.host = rest.substr(0, dash);
    t.pid = static_cast<pid_t>(pid);
    t.start = start;
    return t;
}

bool temporary_is_stale(const std::string& name, std::time_t mtime)
{
    const TemporaryName t = parse_temporary_name(name);
    if (!t.ours) return false;
    if (!t.legacy && t.host == host_key()) return !writer_may_live(t, mtime);
    return std::time(nullptr) - mtime > kAbandonedAfter;
}

void remove_stale_temporaries(const std::string& folder)
{
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    {
        static std::mutex& mutex = *new std::mutex;
        static std::set<std::pair<dev_t, ino_t>>& done = *new std::set<std::pair<dev_t, ino_t>>;
        std::lock_guard lock(mutex);
        if (!done.insert({st.st_dev, st.st_ino}).second) return;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    const int dfd = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.compare(0, 7, kPrefix) != 0) continue;
        struct stat f {};
        if (fstatat(dfd, name.c_str(), &f, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Only what a writer of ours makes: files, and the links that name
        // files in memory.
        if (!S_ISREG(f.st_mode) && !S_ISLNK(f.st_mode)) continue;
        if (temporary_is_stale(name, f.st_mtime)) unlinkat(dfd, name.c_str(), 0);
    }
    closedir(dir);
}

}  // namespace velto::imageio

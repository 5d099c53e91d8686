// Files a case writes outside its scratch folder, from the kernel's own
// account.
#include "writes.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace velto::cli::validate {

namespace fs = std::filesystem;

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArch = 0;  // no watch: the calls' numbers are not known here
#endif

// The calls held, where in their arguments the path (and the folder it is
// relative to) is, and which argument holds the open flags, if any.
struct Call {
    long nr;
    int path, dirfd, flags;  // argument indices; -1: none
};

const std::vector<Call>& calls()
{
    static const std::vector<Call> list = {
#ifdef SYS_open
        {SYS_open, 0, -1, 1},
#endif
#ifdef SYS_creat
        {SYS_creat, 0, -1, -1},
#endif
#ifdef SYS_mkdir
        {SYS_mkdir, 0, -1, -1},
#endif
#ifdef SYS_rename
        {SYS_rename, 1, -1, -1},
#endif
#ifdef SYS_link
        {SYS_link, 1, -1, -1},
#endif
#ifdef SYS_symlink
        {SYS_symlink, 1, -1, -1},
#endif
#ifdef SYS_mknod
        {SYS_mknod, 0, -1, -1},
#endif
        {SYS_openat, 1, 0, 2},
#ifdef SYS_openat2
        {SYS_openat2, 1, 0, -1},  // the flags are in memory: held always
#endif
        {SYS_mkdirat, 1, 0, -1},     {SYS_renameat, 3, 2, -1}, {SYS_renameat2, 3, 2, -1}, {SYS_linkat, 3, 2, -1},
        {SYS_symlinkat, 2, 1, -1},   {SYS_mknodat, 1, 0, -1},  {SYS_truncate, 0, -1, -1},
    };
    return list;
}

constexpr unsigned kWriteFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;

std::vector<sock_filter> program()
{
    std::vector<sock_filter> p;
    auto stmt = [&](unsigned short code, unsigned k) { p.push_back(sock_filter{code, 0, 0, k}); };
    auto jump = [&](unsigned short code, unsigned k, unsigned char t, unsigned char f) {
        p.push_back(sock_filter{code, t, f, k});
    };
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    for (const Call& c : calls()) {
        if (c.flags < 0) {
            jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(c.nr), 0, 1);
            stmt(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF);
            continue;
        }
        // An open without a write flag goes on at once. The flags are the
        // argument's low word (both machines here are little-endian).
        jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(c.nr), 0, 4);
        stmt(BPF_LD | BPF_W | BPF_ABS,
             static_cast<unsigned>(offsetof(seccomp_data, args) + sizeof(__u64) * static_cast<unsigned>(c.flags)));
        jump(BPF_JMP | BPF_JSET | BPF_K, kWriteFlags, 0, 1);
        stmt(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF);
        stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    }
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    return p;
}

// A NUL-ended text at ADDR in process PID, read a page at a time (a path
// may end just before an unmapped page).
std::string read_text(int pid, unsigned long long addr)
{
    std::string text;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    while (text.size() < 4096) {
        char buf[4096];
        const std::size_t want = std::min<std::size_t>(page - addr % page, sizeof buf);
        iovec local{buf, want}, remote{reinterpret_cast<void*>(addr), want};
        const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (got <= 0) break;
        const char* end = static_cast<const char*>(std::memchr(buf, '\0', static_cast<std::size_t>(got)));
        text.append(buf, end ? static_cast<std::size_t>(end - buf) : static_cast<std::size_t>(got));
        if (end) return text;
        addr += static_cast<unsigned long long>(got);
    }
    return text;
}

std::string link_target(const std::string& link)
{
    char buf[4096];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool under(const std::string& path, const std::string& folder)
{
    return !folder.empty() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

int watch_writes(std::string& why)
{
    if (!kArch) {
        why = "this machine's calls are not known to the validator";
        return -1;
    }
    // Without this the kernel lets only a privileged process set a filter.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        why = std::string("no_new_privs: ") + std::strerror(errno);
        return -1;
    }
    std::vector<sock_filter> p = program();
    sock_fprog prog{static_cast<unsigned short>(p.size()), p.data()};
    const long fd = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog);
    if (fd < 0) {
        why = std::string("the kernel offers no seccomp notification: ") + std::strerror(errno);
        return -1;
    }
    return static_cast<int>(fd);
}

WriteWatch::WriteWatch(const std::string& scratch)
{
    scratch_.push_back(fs::path(scratch).lexically_normal().string());
    std::error_code ec;
    const fs::path c = fs::canonical(scratch, ec);
    if (!ec) scratch_.push_back(c.string());
}

WriteWatch::~WriteWatch()
{
    if (fd_ >= 0) ::close(fd_);
}

void WriteWatch::adopt(int fd)
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

void WriteWatch::note(int pid, const std::string& path, long long dirfd)
{
    if (path.empty()) return;
    fs::path p(path);
    if (p.is_relative()) {
        const std::string base = dirfd == AT_FDCWD || dirfd < 0
                                     ? link_target("/proc/" + std::to_string(pid) + "/cwd")
                                     : link_target("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(dirfd));
        if (base.empty()) return;
        p = fs::path(base) / p;
    }
    const std::string full = p.lexically_normal().string();
    for (const std::string& s : scratch_)
        if (under(full, s)) return;
    // Devices and the kernel's own files are not files written.
    if ((under(full, "/dev") && !under(full, "/dev/shm")) || under(full, "/proc") || under(full, "/sys")) return;
    if (std::find(outside_.begin(), outside_.end(), full) == outside_.end() && outside_.size() < 100)
        outside_.push_back(full);
}

void WriteWatch::serve()
{
    if (fd_ < 0) return;
    seccomp_notif_sizes sizes{};
    if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) return;
    std::vector<unsigned char> req_buf(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<unsigned char> resp_buf(std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    auto* req = reinterpret_cast<seccomp_notif*>(req_buf.data());
    auto* resp = reinterpret_cast<seccomp_notif_resp*>(resp_buf.data());
    if (::ioctl(fd_, SECCOMP_IOCTL_NOTIF_RECV, req) != 0) {
        // ENOENT: the caller died meanwhile; anything else ends the watch.
        if (errno != ENOENT && errno != EINTR) adopt(-1);
        return;
    }
    const int pid = static_cast<int>(req->pid);
    for (const Call& c : calls()) {
        if (c.nr != req->data.nr) continue;
        bool writes = true;
#ifdef SYS_openat2
        if (c.nr == SYS_openat2) {
            // struct open_how begins with the 64-bit flags.
            std::uint64_t flags = 0;
            iovec local{&flags, sizeof flags}, remote{reinterpret_cast<void*>(req->data.args[2]), sizeof flags};
            writes = ::process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof flags) ||
                     (flags & kWriteFlags) != 0;
        }
#endif
        if (writes)
            note(pid, read_text(pid, req->data.args[c.path]),
                 c.dirfd < 0 ? AT_FDCWD : static_cast<int>(req->data.args[c.dirfd]));
        break;
    }
    resp->id = req->id;
    resp->error = 0;
    resp->val = 0;
    resp->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ::ioctl(fd_, SECCOMP_IOCTL_NOTIF_SEND, resp);
}

}  // namespace velto::cli::validate

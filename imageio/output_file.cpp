// The temporary files in flight are listed in a fixed table of
// pre-formatted paths, so that a signal handler can remove them with
// nothing but unlink(): no allocation, no locks, only lock-free atomics.
//
// A signal stops one thread while the others run on, and another thread
// may be creating a temporary at that moment. So the handler first raises
// a flag that stops new creations, then waits for those already under way
// in other threads, and only then removes what exists. A thread checks the
// flag after announcing its creation (both sequentially consistent), so
// either it sees the flag or the handler sees it creating.
#include "output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "stale_temporaries.h"

namespace velto::imageio {

namespace {

// ---- temporaries a signal removes ------------------------------------------------------------

enum SlotState : int { kFree = 0, kReserved = 1, kCreating = 2, kArmed = 3 };

struct Slot {
    std::atomic<int> state{kFree};
    std::atomic<pid_t> creator{0};  // the thread creating the file, while kCreating
    char path[PATH_MAX];
};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads the slots");
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

// More outputs in flight at once than any pipeline of this program keeps
// (two entries each when a library writes by name).
constexpr int kSlots = 128;
Slot g_own_slots[kSlots];
// The table in use: this process's own, or one shared with the processes
// it forks (share_temporaries_with_children()).
std::atomic<Slot*> g_slots{g_own_slots};
std::atomic<bool> g_stopping{false};
// Where "-" writes: standard output, or the descriptor a program keeps the
// real one on while its own descriptor 1 serves other code.
std::atomic<int> g_standard_output{STDOUT_FILENO};

int reserve_slot()
{
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (g_slots.load()[i].state.compare_exchange_strong(expected, kReserved)) return i;
    }
    return -1;
}

void release_slot(int slot)
{
    if (slot >= 0) g_slots.load()[slot].state.store(kFree);
}

void remove_armed() noexcept
{
    g_stopping.store(true);
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    Slot* const slots = g_slots.load();
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = slots[i];
        // A creation in another thread ends within a system call; two
        // seconds is far beyond one, and a stuck file system must not keep
        // the process from exiting. A creator that no longer exists (a
        // child process that died, its table shared) ends nothing.
        for (int waited = 0; waited < 2000 && s.state.load() == kCreating && s.creator.load() != self &&
                             kill(s.creator.load(), 0) == 0;
             ++waited) {
            const timespec ms{0, 1000000};
            nanosleep(&ms, nullptr);
        }
        const int state = s.state.load();
        if (state == kArmed || state == kCreating) unlink(s.path);
    }
}

// Every signal whose default action ends the process and that a handler
// may catch: whoever sends one means the process to end, and a temporary
// left behind would stay forever. Faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL),
// SIGABRT, SIGTRAP and SIGSYS are left to the runtime and debuggers, and
// the real-time signals to the libraries that claim them.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
    SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

extern "C" void on_stop_signal(int signo)
{
    remove_armed();
    if (signo == SIGQUIT) {
        // Ctrl-\ asks for a core dump: once the temporaries are gone, the
        // signal's own default action ends the process.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(signo, &dfl, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signo);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        raise(signo);
    }
    _exit(128 + signo);
}

// ---- paths -----------------------------------------------------------------------------------

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// ".ext" of PATH's last name, for a temporary's name: empty when there is
// none, or when it is longer or stranger than any format's extension.
std::string extension_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size() || name.size() - dot - 1 > 16) return "";
    for (std::size_t i = dot + 1; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return "";
    return name.substr(dot);
}

// The folder for a library's name of a straight-through output.
std::string scratch_folder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp == '/' ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

void random_letters(char* out, int count)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[16];
    ssize_t got = getrandom(bytes, sizeof bytes, 0);
    if (got != static_cast<ssize_t>(sizeof bytes)) {
        // No random source: the clock and a counter still give distinct
        // names, and O_EXCL guards against any clash.
        static std::atomic<unsigned> counter{0};
        unsigned long long v = static_cast<unsigned long long>(getpid()) * 1000003u + counter++ +
                               static_cast<unsigned long long>(time(nullptr));
        for (unsigned char& b : bytes) {
            v = v * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<unsigned char>(v >> 56);
        }
    }
    for (int i = 0; i < count; ++i) out[i] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
}

// Makes a new, empty file (LINK_TO empty) or a symbolic link to LINK_TO,
// named STEM + six random letters + EXTENSION, entered in slot SLOT before
// it exists so that a signal removes it. Returns the file's descriptor (0
// for a link); throws through OUT with the reason.
int create_temporary(const OutputFile& out, int slot, const std::string& stem, const std::string& extension,
                     const std::string& link_to, mode_t mode, const std::string& folder)
{
    Slot& s = g_slots.load()[slot];
    for (int attempt = 0;; ++attempt) {
        std::memcpy(s.path, stem.data(), stem.size());
        random_letters(s.path + stem.size(), 6);
        std::memcpy(s.path + stem.size() + 6, extension.data(), extension.size());
        s.path[stem.size() + 6 + extension.size()] = '\0';
        // Announced before it exists: a signal in between unlinks a name
        // that is not there yet, which is harmless.
        s.creator.store(static_cast<pid_t>(syscall(SYS_gettid)));
        s.state.store(kCreating);
        if (g_stopping.load()) {
            // A signal is ending the process; make nothing more.
            s.state.store(kReserved);
            for (;;) pause();
        }
        const int fd = link_to.empty() ? open(s.path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)
                                       : symlink(link_to.c_str(), s.path);
        s.state.store(kArmed);
        if (fd >= 0) return fd;
        const int e = errno;
        s.state.store(kReserved);
        if (e != EEXIST || attempt == 100)
            out.fail("cannot create a temporary file in '" + folder + "': " + std::strerror(e));
    }
}

const char* kind_of(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file, a FIFO or a character device";
}

struct Target {
    std::string path;  // symbolic links followed
    bool exists = false;
    struct stat st {};
};

// Follows symbolic links at PATH itself (folders on the way are the
// kernel's business) to the final target, which need not exist.
Target resolve(const OutputFile& out, const std::string& path)
{
    Target t;
    t.path = path;
    for (int hops = 0;; ++hops) {
        if (lstat(t.path.c_str(), &t.st) != 0) {
            if (errno != ENOENT) out.fail(std::strerror(errno));
            return t;  // a new file; a missing folder shows when the temporary is made
        }
        if (!S_ISLNK(t.st.st_mode)) {
            t.exists = true;
            return t;
        }
        if (hops == 40) out.fail(std::strerror(ELOOP));
        std::vector<char> link(static_cast<std::size_t>(t.st.st_size > 0 ? t.st.st_size : PATH_MAX) + 1);
        const ssize_t n = readlink(t.path.c_str(), link.data(), link.size());
        if (n < 0) out.fail(std::strerror(errno));
        if (static_cast<std::size_t>(n) >= link.size()) out.fail("its symbolic link changed while it was read");
        std::string to(link.data(), static_cast<std::size_t>(n));
        if (to.empty()) out.fail("it is a symbolic link to an empty name");
        t.path = to[0] == '/' ? to : (t.path.find('/') == std::string::npos ? to : folder_of(t.path) + "/" + to);
    }
}

}  // namespace

void remove_temporaries_now() noexcept { remove_armed(); }

void share_temporaries_with_children()
{
    static std::once_flag once;
    std::call_once(once, [] {
        void* page = mmap(nullptr, sizeof g_own_slots, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) return;  // each process keeps its own, as before
        // Never unmapped: a signal may read it until the process ends.
        Slot* shared = new (page) Slot[kSlots];
        g_slots.store(shared);
    });
}

void set_standard_output(int fd) noexcept { g_standard_output.store(fd); }

void remove_temporaries_on_signals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signo : kEndingSignals) {
            struct sigaction old {};
            if (sigaction(signo, nullptr, &old) != 0) continue;
            // An ignored signal stays ignored (nohup), and a handler the
            // program set up itself stays in charge.
            if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
            struct sigaction sa {};
            sa.sa_handler = on_stop_signal;
            sigfillset(&sa.sa_mask);
            sigaction(signo, &sa, nullptr);
        }
    });
}

OutputFile::OutputFile(const std::string& path) : path_(path), extension_(extension_of(path))
{
    remove_temporaries_on_signals();
    if (path == "-") {
        const int fd = fcntl(g_standard_output.load(), F_DUPFD_CLOEXEC, 3);
        if (fd < 0) fail(std::strerror(errno));
        stream_ = fdopen(fd, "wb");
        if (!stream_) {
            const int e = errno;
            close(fd);
            fail(std::strerror(e));
        }
        straight_ = true;
        return;
    }
    if (path.empty()) fail("the name is empty");

    const Target t = resolve(*this, path);
    target_ = t.path;
    const std::string via = t.path == path ? std::string("it is ") : "it leads to '" + t.path + "', which is ";
    if (t.exists && (S_ISFIFO(t.st.st_mode) || S_ISCHR(t.st.st_mode))) {
        // Opening a FIFO waits for its reader, as a shell's '>' does.
        const int fd = open(t.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) fail(std::strerror(errno));
        struct stat now {};
        if (fstat(fd, &now) != 0 || !(S_ISFIFO(now.st_mode) || S_ISCHR(now.st_mode))) {
            close(fd);
            fail("it changed while it was opened");
        }
        stream_ = fdopen(fd, "wb");
        if (!stream_) {
            const int e = errno;
            close(fd);
            fail(std::strerror(e));
        }
        straight_ = true;
        return;
    }
    if (t.exists && !S_ISREG(t.st.st_mode)) fail(via + kind_of(t.st.st_mode));
    // A rename would replace a read-only file that '>' and cp refuse.
    if (t.exists && faccessat(AT_FDCWD, t.path.c_str(), W_OK, AT_EACCESS) != 0) fail(std::strerror(errno));

    const std::string folder = folder_of(t.path);
    remove_stale_temporaries(folder);
    const std::string stem = (folder == "/" ? std::string("/") : folder + "/") + temporary_stem();
    if (stem.size() + 6 + extension_.size() >= sizeof g_own_slots[0].path) fail(std::strerror(ENAMETOOLONG));
    slot_ = reserve_slot();
    if (slot_ < 0) fail("too many output files are open at once");
    int fd = -1;
    try {
        // A new file is made with 0666, so the umask (and a folder's default
        // ACL) shapes it as they shape any new file; a replacement starts
        // private and takes the old file's mode below.
        fd = create_temporary(*this, slot_, stem, extension_, "", t.exists ? 0600 : 0666, folder);
    } catch (...) {
        release_slot(slot_);
        slot_ = -1;
        throw;
    }
    if (t.exists) {
        // Keep the owner and group where permitted; a set-id bit is kept
        // only with the owner or group it belongs to.
        mode_t mode = t.st.st_mode & 07777;
        if (fchown(fd, t.st.st_uid, t.st.st_gid) != 0) {
            if (fchown(fd, static_cast<uid_t>(-1), t.st.st_gid) != 0) mode &= ~static_cast<mode_t>(S_ISGID);
            struct stat made {};
            if (fstat(fd, &made) != 0 || made.st_uid != t.st.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
            if (fstat(fd, &made) != 0 || made.st_gid != t.st.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
        }
        if (fchmod(fd, mode) != 0) {
            const int e = errno;
            close(fd);
            abandon();
            fail(std::string("cannot give the new file the old one's mode: ") + std::strerror(e));
        }
    }
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        const int e = errno;
        close(fd);
        abandon();
        fail(std::strerror(e));
    }
}

OutputFile::~OutputFile() { abandon(); }

std::string OutputFile::library_name(const std::string& extension)
{
    if (!stream_) fail("the output was already completed");
    if (link_slot_ >= 0) return g_slots.load()[link_slot_].path;
    by_name_ = true;
    const int memory = memfd_create("velto-output", MFD_CLOEXEC);
    if (memory < 0) {
        // No file in memory: the library writes the temporary itself (its
        // own name carries the extension), or the stream's descriptor.
        if (slot_ >= 0) return g_slots.load()[slot_].path;
        return "/proc/self/fd/" + std::to_string(fileno(stream_));
    }
    memory_fd_ = memory;
    const std::string folder = slot_ >= 0 ? folder_of(target_) : scratch_folder();
    if (slot_ < 0) remove_stale_temporaries(folder);
    const std::string stem = (folder == "/" ? std::string("/") : folder + "/") + temporary_stem();
    // By process id, not "self": a helper process that encodes for this one
    // (see isolate.h) opens the same file through the link.
    const std::string to = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(memory);
    const std::string ext = extension.empty() ? extension_ : extension_of("x" + extension);
    if (stem.size() + 6 + ext.size() >= sizeof g_own_slots[0].path) fail(std::strerror(ENAMETOOLONG));
    link_slot_ = reserve_slot();
    if (link_slot_ < 0) fail("too many output files are open at once");
    try {
        create_temporary(*this, link_slot_, stem, ext, to, 0, folder);
    } catch (...) {
        release_slot(link_slot_);
        link_slot_ = -1;
        throw;
    }
    return g_slots.load()[link_slot_].path;
}

void OutputFile::copy_library_file()
{
    if (memory_fd_ < 0) return;
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0;;) {
        const ssize_t n = pread(memory_fd_, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(std::strerror(errno));
        if (n == 0) break;
        if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), stream_) != static_cast<std::size_t>(n))
            fail(std::strerror(errno ? errno : EIO));
        at += n;
    }
}

void OutputFile::fail(const std::string& why) const
{
    throw std::runtime_error("cannot write " + (path_ == "-" ? std::string("to standard output") : "'" + path_ + "'") +
                             ": " + why);
}

void OutputFile::abandon() noexcept
{
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (link_slot_ >= 0) {
        unlink(g_slots.load()[link_slot_].path);
        release_slot(link_slot_);
        link_slot_ = -1;
    }
    if (memory_fd_ >= 0) {
        close(memory_fd_);
        memory_fd_ = -1;
    }
    if (slot_ >= 0) {
        unlink(g_slots.load()[slot_].path);
        release_slot(slot_);
        slot_ = -1;
    }
}

void OutputFile::commit()
{
    if (!stream_) fail("the output was already completed");
    try {
        errno = 0;
        copy_library_file();
    } catch (...) {
        abandon();
        throw;
    }
    if (link_slot_ >= 0) {
        unlink(g_slots.load()[link_slot_].path);
        release_slot(link_slot_);
        link_slot_ = -1;
    }
    if (memory_fd_ >= 0) {
        close(memory_fd_);
        memory_fd_ = -1;
    }
    int err = 0;
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) err = errno ? errno : EIO;
    // The data reach the disk before the name does, so a crash leaves the
    // old file or the new one, never an empty one under the name; and a
    // write the disk refuses late (a full or failing disk, NFS) shows here.
    if (!err && slot_ >= 0 && fsync(fileno(stream_)) != 0) err = errno;
    std::FILE* f = stream_;
    stream_ = nullptr;
    if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
    if (!err && slot_ >= 0 && std::rename(g_slots.load()[slot_].path, target_.c_str()) != 0) err = errno;
    if (err) {
        abandon();
        fail(std::strerror(err));
    }
    release_slot(slot_);  // renamed: nothing is left to remove
    slot_ = -1;
}

void write_output(const std::string& path, const std::function<void(std::FILE*)>& write)
{
    OutputFile out(path);
    write(out.stream());
    out.commit();
}

void write_output(const std::string& path, std::string_view bytes)
{
    OutputFile out(path);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out.stream()) != bytes.size())
        out.fail(std::strerror(errno));
    out.commit();
}

}  // namespace velto::imageio

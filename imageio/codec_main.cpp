// velto-codec: reads and writes every image format but PNG for velto-host,
// in a process of its own, so that a crash, an abort, an exit(), a hang or
// a runaway allocation in an image library ends this process and one
// frame, never velto-host. It loads the OpenImageIO module beside it and
// answers requests on descriptor 3 (see codec_wire.h) until that socket
// closes; the pixels lie in a shared memory file both processes map.
//
// Each request carries its limits: the address space this process may
// take beyond what it held when it started (RLIMIT_AS; with
// AddressSanitizer, which reserves terabytes of address space, the
// sanitizer's own allocation limits, set by velto-host, stand in), and the
// processor seconds the request may use (RLIMIT_CPU, raised past the time
// already used before each request). velto-host also watches the wall
// clock and kills a helper that overruns.
//
// Started with --fork-server, it loads the module and then only makes
// copies of itself on request, each a helper as above that velto-host
// need not wait a quarter of a second for (see codec_spawn.h).
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "codec_wire.h"
#include "image_io.h"
#include "image_oiio.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTO_CODEC_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELTO_CODEC_ASAN 1
#endif

namespace {

using namespace velto::imageio;

// The shared memory file that pixels pass through, grown when a frame
// needs more; velto-host maps each new one once.
struct Frames {
    int fd = -1;
    void* data = nullptr;
    std::size_t size = 0;
    std::uint64_t generation = 0;
    bool fresh = false;  // not yet passed to velto-host

    void ensure(std::size_t bytes)
    {
        if (bytes <= size && data) return;
        const std::size_t want = std::max<std::size_t>(bytes, 4096);
        // The old frame goes first: both at once could pass the memory limit.
        if (data) munmap(data, size);
        if (fd >= 0) close(fd);
        data = nullptr;
        fd = -1;
        size = 0;
        const int f = static_cast<int>(syscall(SYS_memfd_create, "velto-frame", 1u /* MFD_CLOEXEC */));
        if (f < 0) throw std::bad_alloc();
        if (ftruncate(f, static_cast<off_t>(want)) != 0) {
            close(f);
            throw std::bad_alloc();
        }
        void* p = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_SHARED, f, 0);
        if (p == MAP_FAILED) {
            close(f);
            throw std::bad_alloc();
        }
        fd = f;
        data = p;
        size = want;
        ++generation;
        fresh = true;
    }
};

Frames frames;
// Address space that threads' stacks and the C library's heaps reserve
// without using, beyond the limit on what is used: OpenImageIO and
// OpenEXR start threads of their own.
[[maybe_unused]] constexpr std::uint64_t kReserved = 384ull << 20;  // unused where the sanitizer bounds memory
int sock = wire::kSocketFd;
std::uint64_t start_address_space = 0;
// Set while a write request runs: an exit() from the library then tells
// velto-host why, before the process ends.
const char* writing = nullptr;

std::uint64_t address_space()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

void set_limits(std::uint64_t max_memory, std::uint64_t seconds)
{
#ifndef VELTO_CODEC_ASAN
    rlimit as{};
    getrlimit(RLIMIT_AS, &as);
    const std::uint64_t want = start_address_space + max_memory + kReserved;
    as.rlim_cur = as.rlim_max == RLIM_INFINITY ? want : std::min<std::uint64_t>(want, as.rlim_max);
    setrlimit(RLIMIT_AS, &as);
#else
    (void)max_memory;
#endif
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    const std::uint64_t spent = static_cast<std::uint64_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + 1;
    rlimit cpu{};
    getrlimit(RLIMIT_CPU, &cpu);
    const std::uint64_t want_cpu = spent + seconds;
    cpu.rlim_cur = cpu.rlim_max == RLIM_INFINITY ? want_cpu : std::min<std::uint64_t>(want_cpu, cpu.rlim_max);
    setrlimit(RLIMIT_CPU, &cpu);
}

// The reply, with the shared memory file's descriptor when it is new.
void reply(const wire::Writer& w)
{
    const int fd = frames.fresh ? frames.fd : -1;
    wire::send(sock, w, fd);
    frames.fresh = false;
}

wire::Writer with_frames(char kind)
{
    wire::Writer w(kind);
    w.u64(frames.generation).u64(frames.size);
    return w;
}

void on_exit_during_write()
{
    if (!writing) return;
    // errno is what the library's last failed call left: libjpeg ends the
    // process right after a write fails on a full disk.
    const int e = errno;
    wire::Writer w('Q');
    w.str(e ? std::strerror(e) : "");
    try {
        wire::send(sock, w);
    } catch (...) {
    }
}

// A name velto-host gave as /proc/self/fd/N of its own: here, the
// descriptor that came along.
std::string own_name(const std::string& name, std::uint64_t parent_fd, int fd)
{
    if (fd >= 0 && name == "/proc/self/fd/" + std::to_string(parent_fd)) return "/proc/self/fd/" + std::to_string(fd);
    return name;
}

// Each request kind's answer: it reads the request's fields from R, with
// FD the descriptor that came along (or -1), and sends its reply.
void answer_read(const OiioModule& m, wire::Reader& r, int fd)
{
    const std::string path = r.str();
    std::string open_as = r.str();
    const std::uint64_t parent_fd = r.u64();
    const std::string format = r.str();
    ReadOptions options;
    options.max_pixels = r.u64();
    options.strict = r.u64() != 0;
    const std::uint64_t max_memory = r.u64();
    const std::uint64_t seconds = r.u64();
    options.colour = r.colour();
    open_as = own_name(open_as, parent_fd, fd);
    options.make_world = [&path, max_memory](int width, int height) {
        const std::size_t row = 4 * static_cast<std::size_t>(width);
        const std::size_t bytes = row * static_cast<std::size_t>(height);
        try {
            frames.ensure(bytes);
        } catch (const std::bad_alloc&) {
            fail_file("read", path,
                      "its " + std::to_string(width) + "x" + std::to_string(height) + " pixels need " +
                          std::to_string(bytes) + " bytes, beyond the memory limit of " +
                          std::to_string(max_memory >> 20) + " MB (--max-memory)");
        }
        return velto::host::World::borrow(frames.data, width, height, static_cast<std::int64_t>(row));
    };
    // Warnings go to velto-host as they come; strict reading makes them the
    // file's error here, as in velto-host.
    options.warn = [strict = options.strict](const std::string& file, const std::string& warning) {
        if (strict) fail_file("read", file, warning);
        wire::Writer w('w');
        w.str(file).str(warning);
        wire::send(sock, w);
    };
    set_limits(max_memory, seconds);
    Image image = m.read(path, open_as, format, options);
    wire::Writer w = with_frames('I');
    w.u64(static_cast<std::uint64_t>(image.world.width()))
        .u64(static_cast<std::uint64_t>(image.world.height()))
        .meta(image.metadata)
        .str(image.extra ? m.save_extra(*image.extra) : std::string())
        .encoding(image.encoding);
    reply(w);
}

void answer_buffer(const OiioModule&, wire::Reader& r, int)
{
    const std::uint64_t bytes = r.u64();
    const std::uint64_t max_memory = r.u64();
    set_limits(max_memory, 60);
    frames.ensure(static_cast<std::size_t>(bytes));
    reply(with_frames('K'));
}

void answer_write(const OiioModule& m, wire::Reader& r, int fd)
{
    const std::string path = r.str();
    const std::string format = r.str();
    std::string open_as = r.str();
    const std::uint64_t parent_fd = r.u64();
    const auto width = static_cast<int>(r.u64());
    const auto height = static_cast<int>(r.u64());
    const std::uint64_t max_memory = r.u64();
    const std::uint64_t seconds = r.u64();
    Image image;
    image.metadata = r.meta();
    const std::string extra = r.str();
    if (!extra.empty()) image.extra = m.load_extra(extra);
    image.encoding = r.encoding();
    const std::uint64_t depth = r.u64();
    if (depth > 1 + static_cast<std::uint64_t>(Depth::f32))
        throw FileError("cannot write '" + path + "': the codec helper was sent no depth it knows");
    const std::size_t row = 4 * static_cast<std::size_t>(width);
    if (width < 1 || height < 1 || row * static_cast<std::size_t>(height) > frames.size)
        throw FileError("cannot write '" + path + "': the codec helper was sent no frame of that size");
    image.world = velto::host::World::borrow(frames.data, width, height, static_cast<std::int64_t>(row));
    open_as = own_name(open_as, parent_fd, fd);
    set_limits(max_memory, seconds);
    writing = path.c_str();
    m.write(path, format, open_as, image, depth ? std::optional<Depth>(static_cast<Depth>(depth - 1)) : std::nullopt);
    writing = nullptr;
    reply(wire::Writer('K'));
}

void answer_header(const OiioModule& m, wire::Reader& r, int)
{
    const std::string path = r.str();
    const std::string named_as = r.str();
    const std::uint64_t max_memory = r.u64();
    const std::uint64_t seconds = r.u64();
    set_limits(max_memory, seconds);
    const ImageHeader h = m.header(path, named_as);
    wire::Writer w('K');
    w.u64(static_cast<std::uint64_t>(h.width))
        .u64(static_cast<std::uint64_t>(h.height))
        .u64(static_cast<std::uint64_t>(h.channels))
        .str(h.format)
        .u64(h.format_named ? 1 : 0);
    reply(w);
}

void answer_depths(const OiioModule& m, wire::Reader& r, int)
{
    const std::string name = r.str();
    set_limits(1ull << 30, 60);
    std::string format;
    const unsigned mask = m.depths(name, format);
    wire::Writer w('K');
    w.u64(mask).str(format);
    reply(w);
}

void answer_colour_space(const OiioModule& m, wire::Reader& r, int)
{
    const std::string name = r.str();
    set_limits(1ull << 30, 60);
    wire::Writer w('K');
    w.str(m.colour_space_problem(name));
    reply(w);
}

void answer_claims(const OiioModule& m, wire::Reader& r, int)
{
    const std::string path = r.str();
    set_limits(1ull << 30, 60);
    wire::Writer w('K');
    w.u64(m.claims(path) ? 1 : 0).str(m.extensions());
    reply(w);
}

struct Answer {
    char kind;
    void (*run)(const OiioModule&, wire::Reader&, int);
};

// The requests velto-host sends (codec_wire.h says each one's fields).
constexpr Answer kAnswers[] = {
    {'R', answer_read},   {'B', answer_buffer},       {'W', answer_write},  {'D', answer_header},
    {'P', answer_depths}, {'S', answer_colour_space}, {'C', answer_claims},
};

void answer(const OiioModule& m, wire::Reader& r, int fd)
{
    const char kind = r.kind();
    for (const Answer& a : kAnswers)
        if (a.kind == kind) return a.run(m, r, fd);
    throw FileError(std::string("the codec helper got a request it does not know: '") + kind + "'");
}

void serve(const OiioModule& m)
{
    for (;;) {
        wire::Message request = [] {
            try {
                return wire::receive(sock);
            } catch (const wire::PeerGone&) {
                _exit(0);  // velto-host is done with this helper
            }
        }();
        try {
            answer(m, request.body, request.fd);
        } catch (const std::bad_alloc&) {
            writing = nullptr;
            reply(wire::Writer('M'));
        } catch (const std::exception& e) {
            writing = nullptr;
            wire::Writer w('E');
            w.str(e.what());
            reply(w);
        }
        if (request.fd >= 0) close(request.fd);
    }
}

// Whether every thread but this one sleeps: the image library's own
// (a logging library's idle pool) wait on their condition variables, holding
// no lock a copy would find taken. A copy has none of them.
bool others_asleep()
{
    const auto self = static_cast<long>(syscall(SYS_gettid));
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        if (std::strtol(task.path().filename().c_str(), nullptr, 10) == self) continue;
        std::ifstream stat(task.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const std::size_t end = text.rfind(')');
        if (end == std::string::npos || end + 2 >= text.size() || text[end + 2] != 'S') return false;
    }
    return !ec;
}

// A copy ends at once with the status exit() was given, telling velto-host
// first when it was writing: the destructors of the libraries would wait
// for threads a copy does not have.
void copy_exit(int status, void*)
{
    on_exit_during_write();
    std::fflush(nullptr);
    _exit(status);
}

// The fork server (see codec_spawn.h): answers each request for a helper,
// which brings that helper's end of a socket, with a copy of this process,
// the image library loaded, that serves it. Each copy is velto-host's child
// (CLONE_PARENT), so velto-host waits for it and sees how it ended. Returns
// in the copy only, its socket on descriptor 3; the server itself ends when
// velto-host closes its socket.
void serve_forks(pid_t parent)
{
    // A thread of the library may be waking for a moment.
    const auto asleep = [] {
        for (int i = 0; i < 100; ++i) {
            if (others_asleep()) return true;
            usleep(1000);
        }
        return false;
    };
    for (;;) {
        wire::Message request = [] {
            try {
                return wire::receive(sock);
            } catch (const wire::PeerGone&) {
                _exit(0);
            }
        }();
        const int theirs = request.fd;
        std::string refused;
        long pid = -1;
        if (request.body.kind() != 'F' || theirs < 0)
            refused = "the fork server got a request it does not know";
        else if (!asleep())
            refused = "the fork server's threads do not sleep, so it cannot copy itself";
        else if ((pid = syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr)) == 0) {
            dup2(theirs, wire::kSocketFd);
            close(theirs);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(0);
            return;
        } else if (pid < 0) {
            refused = std::string("the fork server cannot copy itself: ") + std::strerror(errno);
        }
        if (theirs >= 0) close(theirs);
        wire::Writer w(refused.empty() ? 'K' : 'E');
        if (refused.empty())
            w.u64(static_cast<std::uint64_t>(pid));
        else
            w.str(refused);
        wire::send(sock, w);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Only descriptors 0-3 are ours: whatever else velto-host had open when
    // another of its threads started a process is closed here.
    syscall(SYS_close_range, 4u, ~0u, 0u);
    const bool fork_server = argc == 3 && std::string(argv[2]) == "--fork-server";
    if (argc != 2 && !fork_server) {
        std::fprintf(stderr, "velto-codec: started by velto-host, not by hand\n");
        return 2;
    }
    // Gone with velto-host, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const pid_t parent = getppid();
    if (std::to_string(parent) != argv[1]) return 0;
    // Image libraries that print do so on standard error: standard output
    // may be velto-host's image stream.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // A FIFO whose reader left is a write error, not the end of the helper;
    // a processor-time overrun ends it (velto-host says so).
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXCPU, SIG_DFL);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);

    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string file = (exe.parent_path() / kOiioModuleFile).string();
    void* library = ec ? nullptr : dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto entry = library ? reinterpret_cast<const OiioModule* (*)()>(dlsym(library, "velto_oiio_module")) : nullptr;
    const OiioModule* m = entry ? entry() : nullptr;
    if (!m || m->version != kOiioModuleVersion) {
        wire::Writer w('E');
        w.str(std::string(kOiioModuleFile) + " beside velto-codec is missing or does not load" +
              (library ? "" : std::string(": ") + dlerror()));
        try {
            wire::send(sock, w);
        } catch (...) {
        }
        return 1;
    }
    try {
        if (fork_server) {
            wire::send(sock, wire::Writer('H'));
            serve_forks(parent);
            on_exit(copy_exit, nullptr);
            // So that a list of processes tells the copies from the server.
            std::memset(argv[2], 0, std::strlen(argv[2]));
            std::memcpy(argv[2], "--copy", 6);
        } else {
            std::atexit(on_exit_during_write);
        }
        start_address_space = address_space();
        wire::send(sock, wire::Writer('H'));
        serve(*m);
    } catch (const wire::WireError& e) {
        std::fprintf(stderr, "velto-codec: %s\n", e.what());
        return 1;
    }
    return 0;
}

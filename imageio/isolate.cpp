#include "isolate.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "codec_spawn.h"
#include "codec_wire.h"

namespace velto::imageio {

namespace {

constexpr const char* kHelperFile = "velto-codec";
// Loading OpenImageIO's libraries takes about a quarter of a second; a
// sanitizer build or a loaded machine takes longer.
constexpr auto kStartTime = std::chrono::seconds(60);

std::mutex limits_mutex;
CodecLimits limits_now;

CodecLimits current_limits()
{
    std::lock_guard lock(limits_mutex);
    return limits_now;
}

std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

// One helper process and its end of the socket; the shared frame memory
// as this side maps it.
class Helper {
public:
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper()
    {
        unmap();
        if (socket_ >= 0) close(socket_);
        if (pid_ > 0) {
            // A helper whose socket closes ends by itself; one that is busy
            // or stuck is stopped.
            if (!healthy_) kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // Starts a helper; throws FileError "cannot VERB 'PATH': ..." when it
    // cannot be started.
    static std::unique_ptr<Helper> start(const char* verb, const std::string& path, const CodecLimits& limits,
                                         std::uint64_t max_memory)
    {
        std::unique_ptr<Helper> h(new Helper);
        const std::string& exe = helper_path();
        struct stat st {};
        if (exe.empty() || ::stat(exe.c_str(), &st) != 0)
            fail_file(verb, path, std::string("formats other than PNG need ") + kHelperFile + " and velto_host_oiio.so" +
                                      " in ../lib/velto-host beside velto-host; " + kHelperFile + " is missing");
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            fail_file(verb, path, std::string("cannot start the codec helper: ") + std::strerror(errno));
        h->socket_ = pair[0];
        // Far from 3, so that the helper's copy on 3 is a true duplicate
        // (a dup2 onto itself would keep close-on-exec).
        const int theirs = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
        close(pair[1]);
        if (theirs < 0) fail_file(verb, path, std::string("cannot start the codec helper: ") + std::strerror(errno));

        const pid_t pid = start_helper(theirs, max_memory);
        close(theirs);
        if (pid < 0) fail_file(verb, path, std::string("cannot start ") + exe + ": " + std::strerror(-pid));
        h->pid_ = pid;
        h->limits_ = limits;

        try {
            wire::Message hello = wire::receive(h->socket_, std::chrono::steady_clock::now() + kStartTime);
            if (hello.fd >= 0) close(hello.fd);
            if (hello.body.kind() == 'E') fail_file(verb, path, hello.body.str());
            if (hello.body.kind() != 'H') fail_file(verb, path, "the codec helper did not start as expected");
        } catch (const wire::TimedOut&) {
            fail_file(verb, path, exe + " did not start within " + std::to_string(kStartTime.count()) + " s");
        } catch (const wire::WireError&) {
            fail_file(verb, path, exe + " did not start: " + h->ending());
        }
        h->healthy_ = true;
        return h;
    }

    const CodecLimits& limits() const { return limits_; }
    bool healthy() const { return healthy_; }

    // Sends REQUEST (with FD) and waits for the answer until the wall-time
    // limit. A helper that ends, stops answering or says something
    // malformed is stopped and the file's error thrown: "WHAT 'PATH' ...".
    wire::Message ask(const wire::Writer& request, int fd, const char* what, const std::string& path,
                      unsigned seconds)
    {
        try {
            wire::send(socket_, request, fd);
            wire::Message answer =
                wire::receive(socket_, std::chrono::steady_clock::now() + std::chrono::seconds(seconds) +
                                           std::chrono::milliseconds(500));
            if (answer.fd >= 0) map(answer.fd);
            return answer;
        } catch (const wire::TimedOut&) {
            healthy_ = false;
            kill(pid_, SIGKILL);
            fail(std::string(what) + " '" + path + "' took longer than the time limit of " +
                                 std::to_string(seconds) + " s (--codec-timeout); the image library was stopped");
        } catch (const wire::PeerGone&) {
            healthy_ = false;
            fail(std::string(what) + " '" + path + "' " + ending() + " in the image library");
        } catch (const wire::WireError& e) {
            healthy_ = false;
            fail(std::string(what) + " '" + path + "': " + e.what());
        }
    }

    // The next message of the same answer (after a warning).
    wire::Message ask_more(const char* what, const std::string& path, unsigned seconds)
    {
        try {
            wire::Message answer =
                wire::receive(socket_, std::chrono::steady_clock::now() + std::chrono::seconds(seconds) +
                                           std::chrono::milliseconds(500));
            if (answer.fd >= 0) map(answer.fd);
            return answer;
        } catch (const wire::TimedOut&) {
            healthy_ = false;
            kill(pid_, SIGKILL);
            fail(std::string(what) + " '" + path + "' took longer than the time limit of " + std::to_string(seconds) +
                 " s (--codec-timeout); the image library was stopped");
        } catch (const wire::PeerGone&) {
            healthy_ = false;
            fail(std::string(what) + " '" + path + "' " + ending() + " in the image library");
        } catch (const wire::WireError& e) {
            healthy_ = false;
            fail(std::string(what) + " '" + path + "': " + e.what());
        }
    }

    // The shared frame memory of GENERATION and SIZE as the helper named
    // it, or null when this side has no such mapping.
    std::uint8_t* frame(std::uint64_t generation, std::uint64_t size)
    {
        if (generation_ == kFresh) generation_ = generation;
        if (generation != generation_ || size != size_ || !data_) return nullptr;
        return static_cast<std::uint8_t*>(data_);
    }

    void broken() { healthy_ = false; }

private:
    Helper() = default;

    // A new shared frame file from the helper replaces the old mapping.
    void map(int fd)
    {
        unmap();
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_size > 0) {
            void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) {
                data_ = p;
                size_ = static_cast<std::size_t>(st.st_size);
            }
        }
        close(fd);
        generation_ = kFresh;
    }
    void unmap()
    {
        if (data_) munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }

    // How the helper ended, once it has: it is reaped here.
    std::string ending()
    {
        if (pid_ <= 0) return "ended";
        int status = 0;
        pid_t r = 0;
        while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        pid_ = 0;
        if (r < 0) return "ended";
        if (WIFSIGNALED(status)) {
            const int sig = WTERMSIG(status);
            if (sig == SIGXCPU)
                return "used more processor time than the limit of " + std::to_string(limits_.seconds) +
                       " s (--codec-timeout)";
            const char* name = strsignal(sig);
            return "crashed (signal " + std::to_string(sig) + (name ? std::string(", ") + name : std::string()) + ")";
        }
        if (WIFEXITED(status)) return "ended its process (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
        return "ended";
    }

    // The text names the file itself ("decoding 'x' crashed ...").
    [[noreturn]] static void fail(const std::string& why)
    {
        std::string text = why;
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        throw FileError(text);
    }

    pid_t pid_ = 0;
    int socket_ = -1;
    bool healthy_ = false;
    CodecLimits limits_;
    void* data_ = nullptr;
    std::size_t size_ = 0;
    // A mapping just made, not yet matched with the generation the answer
    // that brought it names.
    static constexpr std::uint64_t kFresh = ~0ull;
    std::uint64_t generation_ = 0;
};

// The helpers of this process, a bounded number, shared by the many
// threads of a sequence's reads ahead and writes behind. A request that
// finds every helper busy waits for one to come back.
class Pool {
public:
    // At most one helper a core, when helpers are copies of the fork server
    // (codec_spawn.h): a sequence codes as many files at once as it did in
    // one process. Helpers that each load the image library (some 260
    // shared libraries, a quarter of a second of processor time) are a few
    // at most: on a 1080p TIFF or OpenEXR sequence more cost more in
    // start-up than they give back.
    static constexpr unsigned kMostCopies = 16;
    static constexpr unsigned kMostStarted = 5;

    // An idle helper, or null when the caller is to start one (and to call
    // not_started() if it cannot).
    std::unique_ptr<Helper> take()
    {
        std::unique_lock lock(mutex_);
        back_.wait(lock, [this] { return !idle_.empty() || live_ < most(); });
        if (idle_.empty()) {
            ++live_;
            return nullptr;
        }
        std::unique_ptr<Helper> h = std::move(idle_.back());
        idle_.pop_back();
        return h;
    }
    void not_started()
    {
        {
            std::lock_guard lock(mutex_);
            --live_;
        }
        back_.notify_one();
    }
    void give(std::unique_ptr<Helper> h)
    {
        {
            std::lock_guard lock(mutex_);
            if (h->healthy())
                idle_.push_back(std::move(h));
            else
                --live_;
        }
        // A failed helper is stopped and reaped outside the lock.
        h.reset();
        back_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable back_;
    std::vector<std::unique_ptr<Helper>> idle_;
    std::size_t live_ = 0;
    static std::size_t most()
    {
        static const unsigned cores = std::thread::hardware_concurrency();
        return std::clamp(cores, 2u, helpers_are_copies() ? kMostCopies : kMostStarted);
    }
};

// Never destroyed, as the other statics of this file: a writer thread may
// still write a frame while the process's exit handlers run (a plug-in that
// calls exit() has its finished frames written), and the helpers end with
// the process that started them.
Pool& pool()
{
    static Pool& p = *new Pool;
    return p;
}

// A helper for one request: from the pool, or started; back to the pool
// afterwards unless it failed.
class Lease {
public:
    Lease(const char* verb, const std::string& path, std::uint64_t max_memory)
    {
        CodecLimits limits = current_limits();
        limits.max_memory = max_memory;
        helper_ = pool().take();
        if (!helper_) {
            try {
                helper_ = Helper::start(verb, path, limits, max_memory);
            } catch (...) {
                pool().not_started();
                throw;
            }
        }
    }
    ~Lease()
    {
        if (helper_) pool().give(std::move(helper_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Helper* operator->() { return helper_.get(); }
    Helper& helper() { return *helper_; }

private:
    std::unique_ptr<Helper> helper_;
};

// An answer other than the one expected: the helper's own error, or its
// report of the memory limit.
[[noreturn]] void refused(wire::Message& m, Helper& h, const char* what, const std::string& path,
                          std::uint64_t max_memory)
{
    const char kind = m.body.kind();
    if (kind == 'E') throw FileError(m.body.str());
    if (kind == 'M')
        throw FileError(std::string(what) + " '" + path + "' exceeded the memory limit of " + megabytes(max_memory) +
                        " (--max-memory) in the image library");
    h.broken();
    throw FileError(std::string(what) + " '" + path + "': the codec helper answered out of turn");
}

void copy_rows(const std::uint8_t* from, std::size_t from_step, std::uint8_t* to, std::size_t to_step,
               std::size_t row, int rows)
{
    for (int y = 0; y < rows; ++y) std::memcpy(to + y * to_step, from + y * from_step, row);
}

}  // namespace

void set_codec_limits(const CodecLimits& limits)
{
    std::lock_guard lock(limits_mutex);
    limits_now = limits;
}

std::uint64_t codec_memory(std::uint64_t max_pixels)
{
    const CodecLimits l = current_limits();
    if (l.max_memory) return l.max_memory;
    return 4 * max_pixels + CodecLimits::kWorkingSpace;
}

namespace {

// In velto-host an Image's extra attributes are the bytes a helper saved
// them as: the pointer is the saved string's, under the module's type,
// which only helpers (which load the module) ever look into.
std::shared_ptr<const ExtraAttributes> opaque(std::string saved)
{
    if (saved.empty()) return nullptr;
    auto bytes = std::make_shared<const std::string>(std::move(saved));
    return std::shared_ptr<const ExtraAttributes>(bytes, reinterpret_cast<const ExtraAttributes*>(bytes.get()));
}

const std::string& saved(const std::shared_ptr<const ExtraAttributes>& extra)
{
    static const std::string& none = *new std::string;
    return extra ? *reinterpret_cast<const std::string*>(extra.get()) : none;
}

// The descriptor a name /proc/self/fd/N stands for, or -1.
int named_fd(const std::string& name)
{
    const std::string prefix = "/proc/self/fd/";
    if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size() || name.size() > prefix.size() + 9) return -1;
    int fd = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        fd = fd * 10 + (name[i] - '0');
    }
    return fd;
}

Image read(const std::string& path, const std::string& open_as, const std::string& format, const ReadOptions& options)
{
    const std::uint64_t memory = codec_memory(options.max_pixels);
    const unsigned seconds = current_limits().seconds;
    Lease h("read", path, memory);
    const int fd = named_fd(open_as);
    wire::Writer request('R');
    request.str(path).str(open_as).u64(static_cast<std::uint64_t>(fd < 0 ? 0 : fd)).str(format)
        .u64(options.max_pixels).u64(options.strict ? 1 : 0).u64(memory).u64(seconds).colour(options.colour);
    wire::Message m = h->ask(request, fd, "decoding", path, seconds);
    // Warnings come first, each a message of its own.
    while (m.body.kind() == 'w') {
        const std::string file = m.body.str();
        const std::string text = m.body.str();
        if (options.warn) options.warn(file, text);
        m = h->ask_more("decoding", path, seconds);
    }
    if (m.body.kind() != 'I') refused(m, h.helper(), "decoding", path, memory);
    const std::uint64_t generation = m.body.u64();
    const std::uint64_t size = m.body.u64();
    const std::uint64_t width = m.body.u64();
    const std::uint64_t height = m.body.u64();
    Image image;
    image.metadata = m.body.meta();
    image.extra = opaque(m.body.str());
    image.encoding = m.body.encoding();
    const std::uint8_t* pixels = h->frame(generation, size);
    if (!pixels || width < 1 || height < 1 || width > 32767 || height > 32767 || 4 * width * height > size) {
        h->broken();
        throw FileError("decoding '" + path + "': the codec helper's frame is missing or too small");
    }
    try {
        image.world = options.make_world ? options.make_world(static_cast<int>(width), static_cast<int>(height))
                                         : host::World(static_cast<int>(width), static_cast<int>(height));
    } catch (const std::bad_alloc&) {
        fail_file("read", path,
                  "out of memory: its " + std::to_string(width) + "x" + std::to_string(height) + " pixels need " +
                      std::to_string(4 * width * height) + " bytes");
    }
    copy_rows(pixels, 4 * width, reinterpret_cast<std::uint8_t*>(&image.world.at(0, 0)),
              static_cast<std::size_t>(image.world.rowbytes()), 4 * width, static_cast<int>(height));
    return image;
}

void write(const std::string& path, const std::string& format, const std::string& open_as, const Image& image,
           std::optional<Depth> depth)
{
    const host::World& world = image.world;
    const std::uint64_t bytes = 4ull * static_cast<std::uint64_t>(world.width()) * static_cast<std::uint64_t>(world.height());
    const CodecLimits limits = current_limits();
    const std::uint64_t memory = limits.max_memory ? limits.max_memory : bytes + CodecLimits::kWorkingSpace;
    const unsigned seconds = limits.seconds;
    Lease h("write", path, memory);

    wire::Writer frame('B');
    frame.u64(bytes).u64(memory);
    wire::Message got = h->ask(frame, -1, "encoding", path, seconds);
    if (got.body.kind() != 'K') refused(got, h.helper(), "encoding", path, memory);
    const std::uint64_t generation = got.body.u64();
    const std::uint64_t size = got.body.u64();
    std::uint8_t* pixels = h->frame(generation, size);
    if (!pixels || size < bytes) {
        h->broken();
        throw FileError("encoding '" + path + "': the codec helper's frame is missing or too small");
    }
    if (bytes)
        copy_rows(reinterpret_cast<const std::uint8_t*>(&world.at(0, 0)), static_cast<std::size_t>(world.rowbytes()),
                  pixels, 4 * static_cast<std::size_t>(world.width()), 4 * static_cast<std::size_t>(world.width()),
                  world.height());

    const int fd = named_fd(open_as);
    wire::Writer request('W');
    request.str(path)
        .str(format)
        .str(open_as)
        .u64(static_cast<std::uint64_t>(fd < 0 ? 0 : fd))
        .u64(static_cast<std::uint64_t>(world.width()))
        .u64(static_cast<std::uint64_t>(world.height()))
        .u64(memory)
        .u64(seconds)
        .meta(image.metadata)
        .str(saved(image.extra))
        .encoding(image.encoding)
        .u64(depth ? 1 + static_cast<std::uint64_t>(*depth) : 0);
    wire::Message m = h->ask(request, fd, "encoding", path, seconds);
    if (m.body.kind() == 'K') return;
    if (m.body.kind() == 'Q') {
        // The library ended the helper's process in the middle of the write
        // (libjpeg does on a full disk), saying why through errno.
        h->broken();
        const std::string why = m.body.str();
        fail_file("write", path, why.empty() ? "the image library ended its process while encoding" : why);
    }
    refused(m, h.helper(), "encoding", path, memory);
}

// The helper's answer about names and extensions, asked once a name.
wire::Message ask_claims(const std::string& name)
{
    const unsigned seconds = current_limits().seconds;
    Lease h("write", name, CodecLimits::kWorkingSpace);
    wire::Writer request('C');
    request.str(name);
    wire::Message m = h->ask(request, -1, "checking", name, seconds);
    if (m.body.kind() != 'K') refused(m, h.helper(), "checking", name, CodecLimits::kWorkingSpace);
    return m;
}

bool claims(const std::string& name) { return ask_claims(name).body.u64() != 0; }

std::string extensions()
{
    static std::mutex& mutex = *new std::mutex;
    static std::string& known = *new std::string;
    std::lock_guard lock(mutex);
    if (known.empty()) {
        wire::Message m = ask_claims("x.png");
        m.body.u64();
        known = m.body.str();
    }
    return known;
}

unsigned depths(const std::string& name, std::string& format)
{
    const unsigned seconds = current_limits().seconds;
    Lease h("write", name, CodecLimits::kWorkingSpace);
    wire::Writer request('P');
    request.str(name);
    wire::Message m = h->ask(request, -1, "checking", name, seconds);
    if (m.body.kind() != 'K') refused(m, h.helper(), "checking", name, CodecLimits::kWorkingSpace);
    const auto mask = static_cast<unsigned>(m.body.u64() & 0xF);
    format = m.body.str();
    return mask;
}

std::string colour_space_problem(const std::string& name)
{
    const unsigned seconds = current_limits().seconds;
    Lease h("read", name, CodecLimits::kWorkingSpace);
    wire::Writer request('S');
    request.str(name);
    wire::Message m = h->ask(request, -1, "checking the colour space", name, seconds);
    if (m.body.kind() != 'K') refused(m, h.helper(), "checking the colour space", name, CodecLimits::kWorkingSpace);
    return m.body.str();
}

ImageHeader header(const std::string& path, const std::string& named_as)
{
    const unsigned seconds = current_limits().seconds;
    const std::uint64_t memory = codec_memory(32767ull * 32767ull);
    Lease h("read", path, memory);
    wire::Writer request('D');
    request.str(path).str(named_as).u64(memory).u64(seconds);
    wire::Message m = h->ask(request, -1, "reading the header of", path, seconds);
    if (m.body.kind() != 'K') refused(m, h.helper(), "reading the header of", path, memory);
    ImageHeader got;
    got.width = static_cast<int>(m.body.u64() & 0x7fffffff);
    got.height = static_cast<int>(m.body.u64() & 0x7fffffff);
    got.channels = static_cast<int>(m.body.u64() & 0x7fffffff);
    got.format = m.body.str();
    got.format_named = m.body.u64() != 0;
    return got;
}

}  // namespace

const OiioModule& isolated_module()
{
    static const OiioModule module{kOiioModuleVersion, read, write, claims, extensions, header, nullptr, nullptr,
                                   depths, colour_space_problem};
    return module;
}

}  // namespace velto::imageio

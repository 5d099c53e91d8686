#include "input_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image_error.h"
#include "sniff.h"

namespace velto::imageio {

namespace {

// read() until COUNT bytes or the end; -1 with errno on an error.
ssize_t read_full(int fd, char* data, std::size_t count)
{
    std::size_t got = 0;
    while (got < count) {
        const ssize_t r = ::read(fd, data + got, count - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

bool write_full(int fd, const char* data, std::size_t count)
{
    while (count > 0) {
        const ssize_t w = ::write(fd, data, count);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        count -= static_cast<std::size_t>(w);
    }
    return true;
}

struct Replay {
    std::string head;
    std::size_t used = 0;
    int fd;
};

ssize_t replay_read(void* cookie, char* data, std::size_t size)
{
    auto* r = static_cast<Replay*>(cookie);
    if (r->used < r->head.size()) {
        const std::size_t n = std::min(size, r->head.size() - r->used);
        std::memcpy(data, r->head.data() + r->used, n);
        r->used += n;
        return static_cast<ssize_t>(n);
    }
    for (;;) {
        const ssize_t n = ::read(r->fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

int replay_close(void* cookie)
{
    delete static_cast<Replay*>(cookie);
    return 0;
}

std::string temp_folder()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

}  // namespace

StreamInput::StreamInput(int fd, bool owned, std::string name) : fd_(fd), owned_(owned), name_(std::move(name))
{
    char buf[kSniffBytes];
    const ssize_t got = read_full(fd_, buf, sizeof buf);
    if (got < 0) {
        const int e = errno;
        if (owned_) ::close(fd_);
        fail_file("read", name_, std::strerror(e));
    }
    head_.assign(buf, static_cast<std::size_t>(got));
}

StreamInput::~StreamInput()
{
    if (spool_fd_ >= 0) ::close(spool_fd_);
    if (owned_) ::close(fd_);
}

std::unique_ptr<std::FILE, CloseFile> StreamInput::replay()
{
    if (used_) fail_file("read", name_, "the input was already read");
    used_ = true;
    auto* r = new Replay{head_, 0, fd_};
    cookie_io_functions_t io{};
    io.read = replay_read;
    io.close = replay_close;
    std::FILE* f = fopencookie(r, "rb", io);
    if (!f) {
        const int e = errno;
        delete r;
        fail_file("read", name_, std::strerror(e));
    }
    return std::unique_ptr<std::FILE, CloseFile>(f);
}

std::string StreamInput::spool(std::uint64_t limit, const std::string& limit_reason)
{
    if (used_) fail_file("read", name_, "the input was already read");
    used_ = true;
    const std::string folder = temp_folder();
    auto cannot_hold = [&](int e) {
        fail_file("read", name_, "cannot hold it in a temporary file in " + folder + ": " + std::strerror(e));
    };
    // A file with no name at all where the file system allows it; else one
    // named, and unlinked at once.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == ENOENT || errno == EINVAL)) {
        std::string pattern = folder + "/velto-input-XXXXXX";
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        fd = mkostemp(path.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(path.data());
    }
    if (fd < 0) cannot_hold(errno);
    spool_fd_ = fd;
    std::uint64_t total = head_.size();
    if (!write_full(fd, head_.data(), head_.size())) cannot_hold(errno ? errno : EIO);
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = read_full(fd_, buf.data(), buf.size());
        if (n < 0) fail_file("read", name_, std::strerror(errno));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > limit) fail_file("read", name_, limit_reason);
        if (!write_full(fd, buf.data(), static_cast<std::size_t>(n))) cannot_hold(errno ? errno : EIO);
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace velto::imageio

#include "image_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "header_check.h"
#include "image_error.h"
#include "image_oiio.h"
#include "param_kinds.h"

namespace velto::imageio {

namespace {

const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t be32(const unsigned char* b)
{
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads COUNT bytes at AT; false at the end of the file.
bool read_at(const std::string& path, int fd, unsigned char* out, std::size_t count, off_t at)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd, out + done, count - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_file("read", path, std::strerror(errno));
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

ImageHeader png_header(const std::string& path, const std::string& named_as, int fd, off_t size)
{
    unsigned char ihdr[8 + 13];
    if (!read_at(path, fd, ihdr, sizeof ihdr, 8) || be32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0)
        fail_file("read", path, "its PNG header (IHDR) is missing or damaged");
    ImageHeader h;
    h.format = "png";
    h.format_named = host::ascii_lower(std::filesystem::path(named_as).extension().string()) == ".png";
    const std::uint32_t w = be32(ihdr + 8), ht = be32(ihdr + 12);
    if (w < 1 || ht < 1 || w > 0x7fffffffu || ht > 0x7fffffffu)
        fail_file("read", path, "its PNG header gives a size of " + std::to_string(w) + "x" + std::to_string(ht));
    h.width = static_cast<int>(w);
    h.height = static_cast<int>(ht);
    const int colour = ihdr[8 + 9];
    h.channels = colour == 0 ? 1 : colour == 4 ? 2 : colour == 6 ? 4 : 3;
    // Every chunk: its length, type, data and checksum, up to IEND.
    for (off_t at = 8;;) {
        unsigned char chunk[8];
        if (!read_at(path, fd, chunk, sizeof chunk, at) || at + 12 > size)
            fail_file("read", path, "it is truncated: it ends before its IEND chunk");
        const std::uint32_t length = be32(chunk);
        const std::string type(reinterpret_cast<const char*>(chunk + 4), 4);
        if (length > 0x7fffffffu) fail_file("read", path, "its " + type + " chunk's length is damaged");
        if (at + 12 + static_cast<off_t>(length) > size)
            fail_file("read", path, "it is truncated: it ends inside its " + type + " chunk");
        if (type == "tRNS" && (colour == 0 || colour == 2 || colour == 3)) ++h.channels;
        if (type == "IEND") return h;
        at += 12 + static_cast<off_t>(length);
    }
}

}  // namespace

ImageHeader read_header(const std::string& path, const std::string& named_as)
{
    const std::string& name = named_as.empty() ? path : named_as;
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) fail_file("read", path, std::strerror(errno));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) fail_file("read", path, std::strerror(errno));
    if (S_ISDIR(st.st_mode)) fail_file("read", path, "it is a directory");
    if (!S_ISREG(st.st_mode)) fail_file("read", path, "it is not a regular file");
    if (st.st_size == 0) fail_file("read", path, "it is empty");
    unsigned char signature[8];
    if (read_at(path, fd.get(), signature, sizeof signature, 0) &&
        std::memcmp(signature, kPngSignature, sizeof signature) == 0)
        return png_header(path, name, fd.get(), st.st_size);
    // The header is weighed before any library sees the file, as for a read.
    check_declared_image(path, 32767ull * 32767ull);
    return oiio_module(path, "read").header(path, name);
}

}  // namespace velto::imageio

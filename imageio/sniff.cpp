// Signatures as each format's own documentation gives them; a weak one (two
// bytes) is checked further where the format allows, so that text or data
// that happens to start alike is not taken for an image.
#include "sniff.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace velto::imageio {

namespace {

bool at(const unsigned char* bytes, std::size_t size, std::size_t offset, const char* magic, std::size_t length)
{
    return size >= offset + length && std::memcmp(bytes + offset, magic, length) == 0;
}

std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

std::string sniff_format(const unsigned char* b, std::size_t n)
{
    auto is = [b, n](std::size_t offset, const char* magic, std::size_t length) { return at(b, n, offset, magic, length); };
    if (is(0, "\x89PNG\r\n\x1a\n", 8)) return "png";
    if (is(0, "\xff\xd8\xff", 3)) return "jpeg";
    if (is(0, "II*\0", 4) || is(0, "MM\0*", 4) || is(0, "II+\0", 4) || is(0, "MM\0+", 4)) return "tiff";
    if (is(0, "v/1\x01", 4)) return "openexr";
    if (is(0, "SDPX", 4) || is(0, "XPDS", 4)) return "dpx";
    if (is(0, "\x80\x2a\x5f\xd7", 4) || is(0, "\xd7\x5f\x2a\x80", 4)) return "cineon";
    if (is(0, "GIF87a", 6) || is(0, "GIF89a", 6)) return "gif";
    if (is(0, "8BPS", 4)) return "psd";
    if ((is(0, "FOR4", 4) || is(0, "FORM", 4)) && is(8, "CIMG", 4)) return "iff";
    if (is(0, "#?RADIANCE", 10) || is(0, "#?RGBE", 6)) return "hdr";
    if (is(0, "RIFF", 4) && is(8, "WEBP", 4)) return "webp";
    if (is(0, "\0\0\0\x0cjP  \r\n\x87\n", 12) || is(0, "\xff\x4f\xff\x51", 4)) return "jpeg2000";
    if (is(0, "SIMPLE  =", 9)) return "fits";
    if (is(0, "\x53\x80\xf6\x34", 4)) return "softimage";
    if (is(0, "DDS ", 4)) return "dds";
    if (is(0, "\xab\x67\x08\x2f", 4) || is(0, "\x2f\x08\x67\xab", 4)) return "zfile";
    if (is(4, "ftyp", 4) && n >= 12) {
        static const char* const brands[] = {"heic", "heix", "hevc", "heim", "heis", "mif1", "msf1", "avif", "avis"};
        for (const char* brand : brands)
            if (is(8, brand, 4)) return "heif";
    }
    // SGI: the magic number 474, then storage 0 or 1 and 1, 2 or 4 bytes
    // a channel.
    if (n >= 4 && b[0] == 0x01 && b[1] == 0xda && b[2] <= 1 && (b[3] == 1 || b[3] == 2)) return "sgi";
    // Netpbm: P1 to P6 or PF/Pf, then white space.
    if (n >= 3 && b[0] == 'P' && ((b[1] >= '1' && b[1] <= '6') || b[1] == 'F' || b[1] == 'f') &&
        std::strchr(" \t\r\n", b[2]) && b[2] != '\0')
        return "pnm";
    // BMP: "BM", then a header size the format defines.
    if (is(0, "BM", 2) && n >= 18) {
        const std::uint32_t header = le32(b + 14);
        if (header == 12 || header == 40 || header == 52 || header == 56 || header == 64 || header == 108 ||
            header == 124)
            return "bmp";
    }
    // ICO: reserved 0, type 1, then at least one image.
    if (n >= 6 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0 && (b[4] | b[5]) != 0) return "ico";
    return "";
}

std::string first_bytes(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return "";
    char buf[kSniffBytes];
    std::size_t got = 0;
    while (got < sizeof buf) {
        const ssize_t r = read(fd, buf + got, sizeof buf - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    close(fd);
    return std::string(buf, got);
}

}  // namespace velto::imageio

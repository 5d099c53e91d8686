#include "header_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "image_error.h"

namespace velto::imageio {

namespace {

constexpr std::uint64_t kMaxSide = 32767;

// The file, read by offset; every read is bounded by the file's size.
class Bytes {
public:
    explicit Bytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const { return size_; }
    // SIZE bytes at OFFSET, or nothing when the file ends first.
    std::optional<std::vector<unsigned char>> at(std::uint64_t offset, std::size_t size) const
    {
        if (offset > size_ || size > size_ - offset) return std::nullopt;
        std::vector<unsigned char> b(size);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t r = pread(fd_, b.data() + done, size - done, static_cast<off_t>(offset + done));
            if (r <= 0) return std::nullopt;
            done += static_cast<std::size_t>(r);
        }
        return b;
    }

private:
    int fd_;
    std::uint64_t size_;
};

std::uint64_t le(const unsigned char* p, int n)
{
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::uint64_t be(const unsigned char* p, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// What a header declares; zero where it says nothing.
struct Declared {
    std::string format;
    std::uint64_t width = 0, height = 0, channels = 1, bits = 8;
    std::uint64_t tile_width = 0, tile_height = 0;
    // The fewest bytes the file must have: its header, tables and the
    // pixels at the greatest compression of their method.
    std::uint64_t least_bytes = 0;
    std::string method;   // "deflate", for the message
    std::uint64_t ratio = 0;  // 1 for none; 0: no bound (tables only)
    std::uint64_t table_bytes = 0;  // bytes the file's own tables take
};

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return b ? (a + b - 1) / b : 0; }

// Saturating, so that hostile sizes cannot wrap into small ones.
std::uint64_t mul(std::uint64_t a, std::uint64_t b)
{
    if (a && b > ~0ull / a) return ~0ull;
    return a * b;
}

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return b > ~0ull - a ? ~0ull : a + b; }

std::uint64_t pixel_bytes(const Declared& d) { return ceil_div(mul(mul(mul(d.width, d.height), d.channels), d.bits), 8); }

[[noreturn]] void refuse(const std::string& path, const std::string& why) { fail_file("read", path, why); }

std::string dims(const Declared& d) { return std::to_string(d.width) + "x" + std::to_string(d.height); }

// --- TIFF -----------------------------------------------------------------

std::optional<Declared> tiff(const Bytes& f, const std::string& path)
{
    auto head = f.at(0, 16);
    if (!head) return std::nullopt;
    const unsigned char* h = head->data();
    const bool little = h[0] == 'I' && h[1] == 'I';
    if (!little && !(h[0] == 'M' && h[1] == 'M')) return std::nullopt;
    auto num = [little](const unsigned char* p, int n) { return little ? le(p, n) : be(p, n); };
    const std::uint64_t version = num(h + 2, 2);
    if (version != 42 && version != 43) return std::nullopt;
    const bool big = version == 43;
    const std::uint64_t ifd = big ? num(h + 8, 8) : num(h + 4, 4);
    const int count_size = big ? 8 : 2, entry_size = big ? 20 : 12, value_size = big ? 8 : 4;
    auto count_bytes = f.at(ifd, static_cast<std::size_t>(count_size));
    if (!count_bytes) refuse(path, "its first directory lies beyond the end of the file");
    const std::uint64_t entries = num(count_bytes->data(), count_size);
    if (entries > 4096) refuse(path, "its first directory declares " + std::to_string(entries) + " entries");
    auto table = f.at(ifd + static_cast<std::uint64_t>(count_size), static_cast<std::size_t>(entries) * entry_size);
    if (!table) refuse(path, "its first directory runs past the end of the file");

    Declared d;
    d.format = "TIFF";
    std::uint64_t compression = 1, spp = 1, rows_per_strip = ~0ull, planar = 1;
    std::uint64_t offsets_count = 0;
    bool tiled = false;
    auto type_size = [](std::uint64_t type) -> std::uint64_t {
        switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: case 16: case 17: case 18: return 8;
        default: return 0;
        }
    };
    for (std::uint64_t i = 0; i < entries; ++i) {
        const unsigned char* e = table->data() + i * static_cast<std::uint64_t>(entry_size);
        const std::uint64_t tag = num(e, 2), type = num(e + 2, 2);
        const std::uint64_t n = big ? num(e + 4, 8) : num(e + 4, 4);
        const unsigned char* v = e + (big ? 12 : 8);
        const std::uint64_t size = type_size(type);
        // The first value, when it is held in the entry itself; never more
        // than the entry's value field (a classic TIFF's 8-byte types hold an
        // offset there, and the last entry may end the file).
        const std::uint64_t first = num(v, static_cast<int>(std::min<std::uint64_t>(size ? size : 1, value_size)));
        const bool inline_value = mul(n, size) <= static_cast<std::uint64_t>(value_size);
        switch (tag) {
        case 256: d.width = first; break;
        case 257: d.height = first; break;
        case 258:
            // The first sample's size: they are alike in practice.
            if (inline_value) {
                d.bits = first;
            } else if (auto q = f.at(num(v, value_size), 2)) {
                d.bits = num(q->data(), 2);
            }
            break;
        case 259: compression = first; break;
        case 277: spp = first; break;
        case 278: rows_per_strip = first; break;
        case 284: planar = first; break;
        case 322: d.tile_width = first; tiled = true; break;
        case 323: d.tile_height = first; tiled = true; break;
        case 273: case 324: offsets_count = n; break;
        default: break;
        }
        // A table stored outside the entry must lie inside the file.
        if (!inline_value && size && (tag == 273 || tag == 279 || tag == 324 || tag == 325)) {
            const std::uint64_t where = num(v, value_size);
            if (add(where, mul(n, size)) > f.size())
                refuse(path, std::string("its ") + (tag == 273 || tag == 279 ? "strip" : "tile") + " table of " +
                                 std::to_string(n) + " entries runs past the end of the " +
                                 std::to_string(f.size()) + "-byte file");
            d.table_bytes = add(d.table_bytes, mul(n, size));
        }
    }
    if (!d.width || !d.height) return std::nullopt;  // the library says what is missing
    d.channels = std::max<std::uint64_t>(spp, 1);
    if (tiled && (!d.tile_width || !d.tile_height)) return std::nullopt;

    // The strips or tiles the image needs, which the tables must name.
    std::uint64_t pieces = 0;
    if (tiled) {
        pieces = mul(ceil_div(d.width, d.tile_width), ceil_div(d.height, d.tile_height));
    } else {
        const std::uint64_t rows = std::min(std::max<std::uint64_t>(rows_per_strip, 1), d.height);
        pieces = ceil_div(d.height, rows);
    }
    if (planar == 2) pieces = mul(pieces, d.channels);
    if (offsets_count && offsets_count < pieces)
        refuse(path, "its " + dims(d) + " pixels need " + std::to_string(pieces) + (tiled ? " tiles" : " strips") +
                         ", and it names " + std::to_string(offsets_count));

    switch (compression) {
    case 1: d.method = "no compression"; d.ratio = 1; break;
    case 32773: d.method = "PackBits"; d.ratio = 128; break;
    case 5: d.method = "LZW"; d.ratio = 4096; break;
    case 8: case 32946: d.method = "deflate"; d.ratio = 1032; break;
    default: d.method = "compression " + std::to_string(compression); d.ratio = 0; break;
    }
    d.least_bytes = d.table_bytes;
    return d;
}

// --- OpenEXR --------------------------------------------------------------

std::optional<Declared> exr(const Bytes& f)
{
    auto magic = f.at(0, 8);
    if (!magic || le(magic->data(), 4) != 20000630) return std::nullopt;
    const std::uint64_t flags = le(magic->data() + 4, 4);
    const bool tiled = flags & 0x200, deep = flags & 0x800, multipart = flags & 0x1000;
    // The header: attributes of a name, a type, a size and a value, up to
    // an empty name. Read in pieces; at most 16 MB of it is weighed.
    const std::uint64_t most = std::min<std::uint64_t>(f.size(), 16u << 20);
    auto all = f.at(0, static_cast<std::size_t>(most));
    if (!all) return std::nullopt;
    const std::vector<unsigned char>& b = *all;
    std::size_t at = 8;
    auto text = [&](std::string& out) {
        out.clear();
        while (at < b.size() && b[at] && out.size() < 256) out.push_back(static_cast<char>(b[at++]));
        if (at >= b.size() || b[at]) return false;
        ++at;
        return true;
    };
    Declared d;
    d.format = "OpenEXR";
    std::uint64_t compression = 0;
    std::uint64_t channel_bits = 0;  // bits of one pixel, all channels
    std::int64_t box[4] = {0, 0, -1, -1};
    bool have_box = false;
    for (;;) {
        std::string name, type;
        if (!text(name)) return std::nullopt;
        if (name.empty()) break;
        if (!text(type) || b.size() - at < 4) return std::nullopt;
        const std::uint64_t size = le(b.data() + at, 4);
        at += 4;
        if (size > b.size() - at) return std::nullopt;
        const unsigned char* v = b.data() + at;
        if (name == "channels" && type == "chlist") {
            std::size_t c = 0;
            d.channels = 0;
            while (c < size && v[c]) {
                while (c < size && v[c]) ++c;
                if (size - c < 17) return std::nullopt;
                const std::uint64_t pixel_type = le(v + c + 1, 4);
                const std::uint64_t xs = std::max<std::uint64_t>(le(v + c + 9, 4), 1);
                const std::uint64_t ys = std::max<std::uint64_t>(le(v + c + 13, 4), 1);
                // Subsampled channels hold fewer samples; weighed at full
                // size over the sampling, rounded down.
                channel_bits += (pixel_type == 1 ? 16 : 32) / std::min<std::uint64_t>(xs * ys, 32);
                ++d.channels;
                c += 17;
            }
        } else if (name == "compression" && size >= 1) {
            compression = v[0];
        } else if (name == "dataWindow" && size >= 16) {
            for (int i = 0; i < 4; ++i) box[i] = static_cast<std::int32_t>(le(v + 4 * i, 4));
            have_box = true;
        } else if (name == "tiles" && size >= 9) {
            d.tile_width = le(v, 4);
            d.tile_height = le(v + 4, 4);
        }
        at += static_cast<std::size_t>(size);
        if (multipart) break;  // the first part's header is enough to weigh
    }
    if (!have_box || box[2] < box[0] || box[3] < box[1]) return std::nullopt;
    d.width = static_cast<std::uint64_t>(box[2] - box[0]) + 1;
    d.height = static_cast<std::uint64_t>(box[3] - box[1]) + 1;
    d.bits = d.channels ? ceil_div(channel_bits, d.channels) : 8;
    if (deep || multipart) {
        d.ratio = 0;
        d.method = deep ? "deep data" : "several parts";
        return d;
    }
    // One offset (8 bytes) per chunk in the file, and each chunk's own
    // header (its row, or tile coordinates, and its size).
    static const std::uint64_t lines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    static const std::uint64_t ratios[] = {1, 128, 1032, 1032, 4096, 1032, 11, 11, 0, 0};
    static const char* const names[] = {"no compression", "RLE", "ZIPS", "ZIP", "PIZ", "PXR24", "B44", "B44A",
                                        "DWAA", "DWAB"};
    if (compression > 9) return std::nullopt;
    std::uint64_t chunks = 0;
    if (tiled) {
        if (!d.tile_width || !d.tile_height) return std::nullopt;
        chunks = mul(ceil_div(d.width, d.tile_width), ceil_div(d.height, d.tile_height));
    } else {
        chunks = ceil_div(d.height, lines[compression]);
    }
    d.table_bytes = add(mul(chunks, 8), mul(chunks, tiled ? 20 : 8));
    d.least_bytes = add(at, d.table_bytes);
    d.method = names[compression];
    d.ratio = ratios[compression];
    return d;
}

// --- DPX ------------------------------------------------------------------

std::optional<Declared> dpx(const Bytes& f)
{
    auto h = f.at(0, 816);
    if (!h) return std::nullopt;
    const unsigned char* p = h->data();
    const bool big = std::memcmp(p, "SDPX", 4) == 0;
    if (!big && std::memcmp(p, "XPDS", 4) != 0) return std::nullopt;
    auto num = [big](const unsigned char* q, int n) { return big ? be(q, n) : le(q, n); };
    Declared d;
    d.format = "DPX";
    const std::uint64_t offset = num(p + 4, 4);
    d.width = num(p + 772, 4);
    d.height = num(p + 776, 4);
    const std::uint64_t descriptor = p[780 + 20];
    d.bits = p[780 + 23];
    const std::uint64_t encoding = num(p + 780 + 26, 2);
    d.channels = descriptor == 50 || descriptor == 102 ? 3
                 : descriptor == 51 || descriptor == 52 || descriptor == 103 ? 4
                 : descriptor == 100 ? 2
                 : descriptor == 101 ? 3
                 : descriptor >= 150 && descriptor <= 156 ? descriptor - 148
                                                          : 1;
    if (!d.bits || d.bits > 64) return std::nullopt;
    d.method = encoding ? "RLE" : "no compression";
    d.ratio = encoding ? 128 : 1;
    d.least_bytes = offset;
    return d;
}

// --- PNM and PFM ------------------------------------------------------------

std::optional<Declared> pnm(const Bytes& f)
{
    auto h = f.at(0, static_cast<std::size_t>(std::min<std::uint64_t>(f.size(), 4096)));
    if (!h || h->size() < 3 || (*h)[0] != 'P') return std::nullopt;
    const char kind = static_cast<char>((*h)[1]);
    if (!std::strchr("1234567Ff", kind) || kind == '\0') return std::nullopt;
    const std::vector<unsigned char>& b = *h;
    std::size_t at = 2;
    auto skip = [&] {
        for (;;) {
            while (at < b.size() && std::isspace(b[at])) ++at;
            if (at < b.size() && b[at] == '#') {
                while (at < b.size() && b[at] != '\n') ++at;
                continue;
            }
            return;
        }
    };
    auto number = [&]() -> std::optional<std::uint64_t> {
        skip();
        if (at >= b.size() || !std::isdigit(b[at])) return std::nullopt;
        std::uint64_t v = 0;
        while (at < b.size() && std::isdigit(b[at]) && v < (1ull << 40)) v = v * 10 + (b[at++] - '0');
        return v;
    };
    Declared d;
    d.format = "PNM";
    std::uint64_t maxval = 1;
    if (kind == '7') {
        // PAM: WIDTH, HEIGHT, DEPTH, MAXVAL lines up to ENDHDR.
        std::string all(b.begin(), b.end());
        auto field = [&](const char* key) -> std::uint64_t {
            const std::size_t k = all.find(std::string("\n") + key + " ");
            return k == std::string::npos ? 0 : std::strtoull(all.c_str() + k + std::strlen(key) + 2, nullptr, 10);
        };
        d.width = field("WIDTH");
        d.height = field("HEIGHT");
        d.channels = field("DEPTH");
        maxval = field("MAXVAL");
        const std::size_t end = all.find("ENDHDR\n");
        if (end == std::string::npos || !d.width || !d.height || !d.channels) return std::nullopt;
        at = end + 7;
    } else {
        auto w = number(), hgt = number();
        if (!w || !hgt) return std::nullopt;
        d.width = *w;
        d.height = *hgt;
        if (kind != '1' && kind != '4') {
            if (kind == 'F' || kind == 'f') {
                skip();
                while (at < b.size() && !std::isspace(b[at])) ++at;  // the scale
            } else {
                auto m = number();
                if (!m) return std::nullopt;
                maxval = *m;
            }
        }
        ++at;  // the one white space before the pixels
        d.channels = kind == '3' || kind == '6' || kind == 'F' ? 3 : 1;
    }
    d.bits = kind == 'F' || kind == 'f' ? 32 : kind == '1' || kind == '4' ? 1 : maxval > 255 ? 16 : 8;
    // Plain (text) formats take at least one character per sample.
    if (kind >= '1' && kind <= '3') d.bits = 8;
    d.method = kind >= '1' && kind <= '3' ? "text" : "no compression";
    d.ratio = 1;
    d.least_bytes = at;
    if (kind == '4') {
        // Rows padded to whole bytes.
        d.least_bytes = add(at, mul(ceil_div(d.width, 8), d.height));
        d.ratio = 0;  // already counted exactly
    }
    return d;
}

// --- BMP --------------------------------------------------------------------

std::optional<Declared> bmp(const Bytes& f)
{
    auto h = f.at(0, 54);
    if (!h || (*h)[0] != 'B' || (*h)[1] != 'M') return std::nullopt;
    const unsigned char* p = h->data();
    Declared d;
    d.format = "BMP";
    const std::uint64_t offset = le(p + 10, 4), header = le(p + 14, 4);
    std::uint64_t compression = 0;
    if (header == 12) {
        d.width = le(p + 18, 2);
        d.height = le(p + 20, 2);
        d.bits = le(p + 24, 2);
    } else if (header >= 40) {
        const auto w = static_cast<std::int32_t>(le(p + 18, 4)), hh = static_cast<std::int32_t>(le(p + 22, 4));
        d.width = w < 0 ? 0 : static_cast<std::uint64_t>(w);
        d.height = hh < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(hh)) : static_cast<std::uint64_t>(hh);
        d.bits = le(p + 28, 2);
        compression = le(p + 30, 4);
    } else {
        return std::nullopt;
    }
    if (!d.width || !d.height || !d.bits) return std::nullopt;
    d.channels = 1;
    if (compression == 0 || compression == 3) {
        // Rows padded to four bytes, exactly.
        d.method = "no compression";
        d.least_bytes = add(offset, mul(ceil_div(mul(d.width, d.bits), 32) * 4, d.height));
        d.ratio = 0;
    } else {
        d.method = compression == 1 ? "RLE8" : compression == 2 ? "RLE4" : "compression " + std::to_string(compression);
        d.least_bytes = offset;
        d.ratio = 0;
    }
    return d;
}

// --- TGA (no magic: its header's fields must all be plausible) ---------------

std::optional<Declared> tga(const Bytes& f, const std::string& path)
{
    const std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : "";
    std::string lower;
    for (char c : ext) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower != ".tga" && lower != ".tpic" && lower != "tpic") return std::nullopt;
    auto h = f.at(0, 18);
    if (!h) return std::nullopt;
    const unsigned char* p = h->data();
    const std::uint64_t id = p[0], map_type = p[1], type = p[2];
    if (map_type > 1 || !(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11))
        return std::nullopt;
    Declared d;
    d.format = "TGA";
    d.width = le(p + 12, 2);
    d.height = le(p + 14, 2);
    d.bits = p[16];
    if (!d.bits) return std::nullopt;
    const std::uint64_t map = map_type ? mul(le(p + 5, 2), ceil_div(p[7], 8)) : 0;
    d.least_bytes = 18 + id + map;
    d.method = type >= 9 ? "RLE" : "no compression";
    d.ratio = type >= 9 ? 128 : 1;
    return d;
}

// --- GIF --------------------------------------------------------------------

std::optional<Declared> gif(const Bytes& f)
{
    auto h = f.at(0, 13);
    if (!h || (std::memcmp(h->data(), "GIF87a", 6) != 0 && std::memcmp(h->data(), "GIF89a", 6) != 0))
        return std::nullopt;
    Declared d;
    d.format = "GIF";
    d.width = le(h->data() + 6, 2);
    d.height = le(h->data() + 8, 2);
    d.channels = 1;
    d.bits = 8;
    d.method = "LZW";
    d.ratio = 4096;
    d.least_bytes = 13;
    return d;
}

// --- PSD and PSB --------------------------------------------------------------

std::optional<Declared> psd(const Bytes& f, const std::string& path)
{
    auto h = f.at(0, 26);
    if (!h || std::memcmp(h->data(), "8BPS", 4) != 0) return std::nullopt;
    const unsigned char* p = h->data();
    const std::uint64_t version = be(p + 4, 2);
    if (version != 1 && version != 2) return std::nullopt;
    Declared d;
    d.format = version == 2 ? "PSB" : "PSD";
    d.channels = be(p + 12, 2);
    d.height = be(p + 14, 4);
    d.width = be(p + 18, 4);
    d.bits = be(p + 22, 2);
    if (!d.channels || !d.bits) return std::nullopt;
    // Three sections of a length and their bytes, then the image itself.
    std::uint64_t at = 26;
    for (int section = 0; section < 3; ++section) {
        const int size = section == 2 && version == 2 ? 8 : 4;
        auto n = f.at(at, static_cast<std::size_t>(size));
        if (!n) refuse(path, "it ends inside its header");
        at = add(add(at, static_cast<std::uint64_t>(size)), be(n->data(), size));
        if (at > f.size()) refuse(path, "a section of its header runs past the end of the " +
                                            std::to_string(f.size()) + "-byte file");
    }
    auto c = f.at(at, 2);
    const std::uint64_t compression = c ? be(c->data(), 2) : 0;
    d.least_bytes = add(at, 2);
    if (compression == 1) {
        // A byte count per row of every channel, then PackBits.
        d.least_bytes = add(d.least_bytes, mul(mul(d.height, d.channels), version == 2 ? 4 : 2));
        d.method = "PackBits";
        d.ratio = 128;
    } else if (compression == 2 || compression == 3) {
        d.method = "ZIP";
        d.ratio = 1032;
    } else {
        d.method = "no compression";
        d.ratio = 1;
    }
    return d;
}

// --- Radiance HDR -------------------------------------------------------------

std::optional<Declared> hdr(const Bytes& f)
{
    auto h = f.at(0, static_cast<std::size_t>(std::min<std::uint64_t>(f.size(), 8192)));
    if (!h) return std::nullopt;
    const std::string b(h->begin(), h->end());
    if (b.rfind("#?RADIANCE", 0) != 0 && b.rfind("#?RGBE", 0) != 0) return std::nullopt;
    const std::size_t blank = b.find("\n\n");
    if (blank == std::string::npos) return std::nullopt;
    const std::size_t line_end = b.find('\n', blank + 2);
    if (line_end == std::string::npos) return std::nullopt;
    char ys[3] = {}, xs[3] = {};
    unsigned long a = 0, c = 0;
    if (std::sscanf(b.c_str() + blank + 2, "%2s %lu %2s %lu", ys, &a, xs, &c) != 4) return std::nullopt;
    Declared d;
    d.format = "Radiance HDR";
    const bool y_first = ys[1] == 'Y';
    d.height = y_first ? a : c;
    d.width = y_first ? c : a;
    d.channels = 4;
    d.bits = 8;
    d.least_bytes = line_end + 1;
    if (d.width >= 8 && d.width <= 0x7fff) {
        // Run-length rows: four bytes, then per component at least one
        // two-byte run for every 127 values.
        d.least_bytes = add(d.least_bytes, mul(d.height, 4 + 8 * ceil_div(d.width, 127)));
        d.method = "run-length rows";
    } else {
        d.least_bytes = add(d.least_bytes, mul(mul(d.width, d.height), 4));
        d.method = "no compression";
    }
    d.ratio = 0;  // counted exactly above
    return d;
}

// --- SGI ----------------------------------------------------------------------

std::optional<Declared> sgi(const Bytes& f)
{
    auto h = f.at(0, 12);
    if (!h || be(h->data(), 2) != 474) return std::nullopt;
    const unsigned char* p = h->data();
    Declared d;
    d.format = "SGI";
    const std::uint64_t rle = p[2], bpc = p[3], dimension = be(p + 4, 2);
    d.width = be(p + 6, 2);
    d.height = dimension >= 2 ? be(p + 8, 2) : 1;
    d.channels = dimension >= 3 ? be(p + 10, 2) : 1;
    if ((bpc != 1 && bpc != 2) || !d.channels) return std::nullopt;
    d.bits = 8 * bpc;
    if (rle) {
        // Row offset and length tables; rows may share their data.
        d.least_bytes = add(512, mul(mul(d.height, d.channels), 8));
        d.method = "RLE";
        d.ratio = 0;
    } else {
        d.least_bytes = 512;
        d.method = "no compression";
        d.ratio = 1;
    }
    return d;
}

}  // namespace

void check_declared_image(const std::string& path, std::uint64_t max_pixels)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;  // the reader says why
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const Bytes f(fd, static_cast<std::uint64_t>(st.st_size));

    std::optional<Declared> found;
    for (auto parse : {+[](const Bytes& b, const std::string& p) { return tiff(b, p); },
                       +[](const Bytes& b, const std::string&) { return exr(b); },
                       +[](const Bytes& b, const std::string&) { return dpx(b); },
                       +[](const Bytes& b, const std::string&) { return pnm(b); },
                       +[](const Bytes& b, const std::string&) { return bmp(b); },
                       +[](const Bytes& b, const std::string&) { return gif(b); },
                       +[](const Bytes& b, const std::string& p) { return psd(b, p); },
                       +[](const Bytes& b, const std::string&) { return hdr(b); },
                       +[](const Bytes& b, const std::string&) { return sgi(b); },
                       +[](const Bytes& b, const std::string& p) { return tga(b, p); }}) {
        found = parse(f, path);
        if (found) break;
    }
    if (!found) return;
    const Declared& d = *found;
    const std::string what = "its " + d.format + " header declares ";
    if (d.width < 1 || d.height < 1 || d.width > kMaxSide || d.height > kMaxSide)
        refuse(path, what + dims(d) + " pixels; from 1x1 to 32767x32767 is supported");
    const std::uint64_t pixels = d.width * d.height;
    if (pixels > max_pixels)
        refuse(path, "its " + dims(d) + " = " + std::to_string(pixels) + " pixels exceed the limit of " +
                         std::to_string(max_pixels) + " pixels set by --max-pixels");
    if (mul(d.channels, pixels) > mul(4, max_pixels))
        refuse(path, what + std::to_string(d.channels) + " channels of " + dims(d) +
                         " pixels, more than 4 channels' worth of the limit of " + std::to_string(max_pixels) +
                         " pixels set by --max-pixels");
    if (d.tile_width || d.tile_height) {
        const std::uint64_t w16 = ceil_div(d.width, 16) * 16, h16 = ceil_div(d.height, 16) * 16;
        if (d.tile_width > w16 || d.tile_height > h16 || !d.tile_width || !d.tile_height)
            refuse(path, what + std::to_string(d.tile_width) + "x" + std::to_string(d.tile_height) + " tiles for " +
                             dims(d) + " pixels; a tile may be at most the image's size rounded up to 16");
    }
    const std::uint64_t data = pixel_bytes(d);
    const std::uint64_t least = add(d.least_bytes, d.ratio ? ceil_div(data, d.ratio) : 0);
    if (least > f.size())
        refuse(path, "the file is " + std::to_string(f.size()) + " bytes, too small for the " + dims(d) + " pixels of " +
                         std::to_string(d.channels) + " channels its " + d.format + " header declares: with " +
                         d.method +
                         (d.ratio > 1 ? " (at most " + std::to_string(d.ratio) + ":1)" : std::string()) +
                         " they need at least " + std::to_string(least) + " bytes");
}

}  // namespace velto::imageio

// Every extension OpenImageIO claims for writing on this machine, rendered
// to: each is written right (read back by OpenImageIO on its own, with the
// format's magic bytes and the pixels within the format's tolerance) or
// refused before anything renders, with exit status 2 and nothing created.
// Then the same writes on a full disk: a tmpfs of our own in a private
// mount namespace (skipped where that is not permitted) and a full device
// node made in the test's folder; every one fails with exit status 1 and
// the system's reason, leaving the old file as it was.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image_png.h"
#include "velto_host.h"
#include "velto_host_run.h"

namespace fs = std::filesystem;
using velto::host::World;

using velto::test::Scratch;
using velto::test::velto_host;

namespace {

const std::string kColorizer = VELTO_PLUGIN_DIR "/velto_color_extract.so";
const std::string kFaulty = VELTO_FAULTY_DIR "/cli_faulty.so";

std::string slurp(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void put(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Entries of FOLDER, names only.
std::set<std::string> entries(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
}

std::vector<std::string> temporaries(const std::string& folder)
{
    std::vector<std::string> found;
    for (const std::string& n : entries(folder))
        if (n.rfind(".velto-", 0) == 0) found.push_back(n);
    return found;
}

// Smooth colours, opaque: what every format here holds, lossy ones within
// their tolerance. 64x48 is inside every format's size limits.
World fixture(int width = 64, int height = 48)
{
    World w(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            w.at(x, y) = PF_Pixel{255, static_cast<A_u_char>(20 + 200 * x / std::max(1, width - 1)),
                                  static_cast<A_u_char>(230 - 180 * y / std::max(1, height - 1)),
                                  static_cast<A_u_char>(40 + 60 * x / std::max(1, width - 1) + 90 * y / std::max(1, height - 1))};
    return w;
}

// How a format's file begins (or ends), as its magic bytes.
using Magic = std::function<bool(const std::string& bytes)>;

Magic at(std::size_t offset, const std::string& prefix)
{
    return [offset, prefix](const std::string& b) {
        return b.size() >= offset + prefix.size() && b.compare(offset, prefix.size(), prefix) == 0;
    };
}
Magic either(Magic a, Magic b)
{
    return [a, b](const std::string& bytes) { return a(bytes) || b(bytes); };
}
Magic both(Magic a, Magic b)
{
    return [a, b](const std::string& bytes) { return a(bytes) && b(bytes); };
}
Magic ends(const std::string& suffix)
{
    return [suffix](const std::string& b) {
        return b.size() >= suffix.size() && b.compare(b.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
}

struct Expected {
    bool written = false;
    std::string format;  // as the magic bytes name it, for messages
    Magic magic;
    int max_error = 0;      // per colour value, out of 255
    double mean_error = 0;  // over all colour values
    std::string refusal;    // a part of the refusal's reason
};

Expected lossless(const std::string& format, Magic m) { return {true, format, std::move(m), 0, 0, ""}; }
Expected lossy(const std::string& format, Magic m, int max, double mean)
{
    return {true, format, std::move(m), max, mean, ""};
}
Expected refused(const std::string& why) { return {false, "", {}, 0, 0, why}; }

// Every extension an OpenImageIO writer on this machine claims, and what
// becomes of it. An extension claimed there and missing here fails the
// test: the table covers the machine's library. The tolerances are those
// of the codecs at their default quality on the fixture (smooth colours),
// with a margin: JPEG, HEVC, AV1 and WebP are lossy, GIF has a palette of
// 256 colours, Radiance HDR shares one exponent among the three channels.
const std::map<std::string, Expected>& table()
{
    using namespace std::string_literals;
    static const std::map<std::string, Expected> t = [] {
        std::map<std::string, Expected> m;
        auto add = [&](std::initializer_list<const char*> exts, const Expected& e) {
            for (const char* x : exts) m.emplace(x, e);
        };
        add({"png"}, lossless("PNG", at(0, "\x89PNG\r\n\x1a\n"s)));
        add({"exr", "sxr", "mxr"}, lossless("OpenEXR", at(0, "\x76\x2f\x31\x01"s)));
        add({"tif", "tiff", "tx", "env", "sm", "vsm"}, lossless("TIFF", either(at(0, "II*\0"s), at(0, "MM\0*"s))));
        add({"bmp"}, lossless("BMP", at(0, "BM")));
        add({"dpx"}, lossless("DPX", either(at(0, "SDPX"), at(0, "XPDS"))));
        add({"fits"}, lossless("FITS", at(0, "SIMPLE  =")));
        add({"ico"}, lossless("ICO", at(0, "\0\0\1\0"s)));
        add({"iff", "z"}, lossless("Maya IFF", both(at(0, "FOR4"), at(8, "CIMG"))));
        add({"jp2"}, lossless("JPEG 2000 (JP2)", at(0, "\0\0\0\x0cjP  \r\n\x87\n"s)));
        add({"j2k"}, lossless("JPEG 2000 codestream", at(0, "\xff\x4f\xff\x51"s)));
        add({"ppm", "pnm"}, lossless("PPM", at(0, "P6")));
        add({"sgi", "rgb", "rgba", "bw", "int", "inta"}, lossless("SGI", at(0, "\x01\xda"s)));
        add({"tga", "tpic"}, lossless("TGA 2.0", ends("TRUEVISION-XFILE.\0"s)));
        add({"hdr", "rgbe"}, lossy("Radiance HDR", either(at(0, "#?RADIANCE"), at(0, "#?RGBE")), 2, 0.75));
        add({"jpg", "jpe", "jpeg", "jif", "jfif", "jfi"}, lossy("JPEG", at(0, "\xff\xd8\xff"s), 8, 1.0));
        add({"gif"}, lossy("GIF", either(at(0, "GIF89a"), at(0, "GIF87a")), 24, 4.0));
        add({"heic", "heif", "heics"}, lossy("HEIF (HEVC)", at(4, "ftypheic"), 12, 2.5));
        add({"avif"}, lossy("AVIF", at(4, "ftypavif"), 16, 3.0));
        add({"webp"}, lossy("WebP", both(at(0, "RIFF"), at(8, "WEBP")), 10, 1.5));
        add({"null", "nul"}, refused("writes no file"));
        add({"term"}, refused("writes no file"));
        add({"zfile"}, refused("one channel of depth values"));
        add({"pgm"}, refused("grey pixels only"));
        add({"pbm"}, refused("black and white pixels only"));
        add({"rla"}, refused("changes the last pixel of some rows"));
        return m;
    }();
    return t;
}

// The extensions OpenImageIO's writers claim here, asked of the library
// itself, not of velto-host.
std::vector<std::string> claimed_extensions()
{
    std::set<std::string> all;
    const std::string list = OIIO::get_string_attribute("extension_list");
    std::stringstream formats(list);
    for (std::string entry; std::getline(formats, entry, ';');) {
        const std::size_t colon = entry.find(':');
        if (colon == std::string::npos) continue;
        std::stringstream exts(entry.substr(colon + 1));
        for (std::string ext; std::getline(exts, ext, ',');)
            if (!ext.empty() && OIIO::ImageOutput::create("x." + ext)) all.insert(ext);
        OIIO::geterror();
    }
    return {all.begin(), all.end()};
}

// FILE read back by OpenImageIO as 8-bit RGBA (alpha 255 where it has none).
bool read_back(const std::string& file, World& out, std::string& why)
{
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(file, &config);
    if (!in) {
        why = OIIO::geterror();
        return false;
    }
    const OIIO::ImageSpec& h = in->spec();
    std::vector<unsigned char> px(static_cast<std::size_t>(h.width) * h.height * h.nchannels);
    if (!in->read_image(0, 0, 0, h.nchannels, OIIO::TypeDesc::UINT8, px.data())) {
        why = in->geterror();
        return false;
    }
    out = World(h.width, h.height);
    for (int y = 0; y < h.height; ++y)
        for (int x = 0; x < h.width; ++x) {
            const unsigned char* s = &px[(static_cast<std::size_t>(y) * h.width + x) * h.nchannels];
            PF_Pixel& p = out.at(x, y);
            p.red = s[0];
            p.green = h.nchannels >= 3 ? s[1] : s[0];
            p.blue = h.nchannels >= 3 ? s[2] : s[0];
            p.alpha = h.nchannels == 4 || h.nchannels == 2 ? s[h.nchannels - 1] : 255;
        }
    return true;
}

struct Errors {
    int max = 0;     // over every value, alpha included
    double mean = 0;  // over the colour values
};

Errors compare(const World& a, const World& b)
{
    Errors e;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const PF_Pixel& p = a.at(x, y);
            const PF_Pixel& q = b.at(x, y);
            for (int d : {p.red - q.red, p.green - q.green, p.blue - q.blue}) {
                e.max = std::max(e.max, std::abs(d));
                sum += std::abs(d);
            }
            // Alpha is exact in every format: opaque stays opaque.
            e.max = std::max(e.max, 255 * (p.alpha != q.alpha));
        }
    e.mean = sum / (3.0 * a.width() * a.height());
    return e;
}

// A white tint leaves every pixel as it is, and --colorspace none keeps
// the values as they are in every format (scene-linear ones included): the
// render is a plain conversion from the PNG fixture to OUTPUT's format.
std::vector<std::string> render_args(const std::string& in, const std::string& out)
{
    return {"render", kColorizer, in, out, "--set", "color=#ffffff", "--colorspace", "none"};
}

// velto-host under LeakSanitizer (the sanitizer build) leaves the codec
// libraries' own leaks out, and reports ours.
const bool kSuppressed = [] {
    const char* old = std::getenv("LSAN_OPTIONS");
    const std::string options = std::string(old ? old : "") + (old && *old ? ":" : "") +
                                "suppressions=" VELTO_SOURCE_DIR "/tests/third_party_leaks.supp";
    return setenv("LSAN_OPTIONS", options.c_str(), 1) == 0;
}();

class WriteFormats : public ::testing::Test {
protected:
    Scratch scratch;
    std::string out_folder = scratch.file("out");
    void SetUp() override
    {
        fs::create_directory(out_folder);
        velto::imageio::write_png(scratch.file("in.png"), fixture());
    }
    std::string out(const std::string& name) const { return out_folder + "/" + name; }
};

}  // namespace

TEST_F(WriteFormats, EveryClaimedExtensionIsWrittenRightOrRefusedBeforeRendering)
{
    const std::vector<std::string> claimed = claimed_extensions();
    ASSERT_FALSE(claimed.empty());
    int written = 0, refusals = 0;
    for (const std::string& ext : claimed) {
        SCOPED_TRACE("." + ext);
        const auto k = table().find(ext);
        ASSERT_NE(k, table().end()) << "OpenImageIO claims '." << ext << "' for writing; the table has no row for it";
        const std::string file = out("out." + ext);
        const velto::test::Run r = velto_host(scratch, render_args(scratch.file("in.png"), file));
        EXPECT_TRUE(temporaries(out_folder).empty());
        if (!k->second.written) {
            ++refusals;
            EXPECT_EQ(r.status, 2) << r.output;
            EXPECT_NE(r.output.find(k->second.refusal), std::string::npos) << r.output;
            EXPECT_NE(r.output.find("'" + file + "'"), std::string::npos) << r.output;
            EXPECT_TRUE(entries(out_folder).empty()) << "nothing is created";
            continue;
        }
        ++written;
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string bytes = slurp(file);
        EXPECT_TRUE(k->second.magic(bytes)) << "not a " << k->second.format << " file by its magic bytes";
        World back;
        std::string why;
        ASSERT_TRUE(read_back(file, back, why)) << why;
        ASSERT_EQ(back.width(), 64);
        ASSERT_EQ(back.height(), 48);
        const Errors e = compare(fixture(), back);
        EXPECT_LE(e.max, k->second.max_error) << "mean " << e.mean;
        EXPECT_LE(e.mean, k->second.mean_error) << "max " << e.max;
        fs::remove(file);
    }
    // On Debian 12's OpenImageIO 2.4.7: 42 written, 7 refused.
    std::cout << written << " extensions written, " << refusals << " refused\n";
}

TEST_F(WriteFormats, TheRefusalListsExactlyTheExtensionsThatAreWritten)
{
    const velto::test::Run r = velto_host(scratch, render_args(scratch.file("in.png"), out("out.nosuchformat")));
    ASSERT_EQ(r.status, 2) << r.output;
    const std::size_t known = r.output.find("known: ");
    ASSERT_NE(known, std::string::npos) << r.output;
    std::set<std::string> listed;
    std::stringstream text(r.output.substr(known + 7));
    for (std::string ext; std::getline(text, ext, ',');) {
        while (!ext.empty() && (ext.front() == ' ')) ext.erase(0, 1);
        while (!ext.empty() && (ext.back() == '\n' || ext.back() == ' ')) ext.pop_back();
        listed.insert(ext);
    }
    std::set<std::string> works;
    for (const std::string& ext : claimed_extensions())
        if (table().count(ext) && table().at(ext).written) works.insert(ext);
    EXPECT_EQ(listed, works);
    EXPECT_TRUE(entries(out_folder).empty());
}

TEST_F(WriteFormats, SizesACodecCannotHoldAreRefusedBeforeRendering)
{
    struct Case {
        const char* ext;
        int width, height;
        bool written;
        const char* why;
    };
    // At each limit and one past it.
    const Case cases[] = {
        {"ico", 256, 256, true, ""},        {"ico", 257, 10, false, "at most 256x256"},
        {"ico", 10, 257, false, "at most 256x256"},
        {"jp2", 32, 32, true, ""},          {"jp2", 31, 40, false, "at least 32x32"},
        {"j2k", 40, 31, false, "at least 32x32"},
        {"webp", 16383, 2, true, ""},       {"webp", 16384, 2, false, "at most 16383x16383"},
        {"iff", 8192, 2, true, ""},         {"iff", 2, 8193, false, "at most 8192x8192"},
        {"heic", 4216, 2, true, ""},        {"heic", 4217, 31, false, "longer than 4216"},
        {"avif", 4217, 2, true, ""},
        {"fits", 40, 2, true, ""},          {"fits", 40, 1, false, "one pixel high"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.ext) + " " + std::to_string(k.width) + "x" + std::to_string(k.height));
        const std::string in = scratch.file("sized.png");
        velto::imageio::write_png(in, fixture(k.width, k.height));
        const std::string file = out(std::string("out.") + k.ext);
        // A plug-in that fails every render: a refusal that names the
        // format, not the plug-in, came before rendering.
        const velto::test::Run r = velto_host(scratch, {"render", kFaulty, in, file, "--set", k.written ? "fault=none" : "fault=fail"});
        if (k.written) {
            ASSERT_EQ(r.status, 0) << r.output;
            World back;
            std::string why;
            ASSERT_TRUE(read_back(file, back, why)) << why;
            EXPECT_EQ(back.width(), k.width);
            EXPECT_EQ(back.height(), k.height);
            fs::remove(file);
        } else {
            EXPECT_EQ(r.status, 2) << r.output;
            EXPECT_NE(r.output.find(k.why), std::string::npos) << r.output;
            EXPECT_NE(r.output.find(std::to_string(k.width) + "x" + std::to_string(k.height)), std::string::npos)
                << r.output;
            EXPECT_TRUE(entries(out_folder).empty()) << "nothing is created";
        }
    }
    // The first frame of a sequence the same.
    for (const char* f : {"0001", "0002", "0003"})
        velto::imageio::write_png(scratch.file(std::string("seq.") + f + ".png"), fixture(300, 20));
    const velto::test::Run r = velto_host(scratch, {"render", kFaulty, scratch.file("seq.#.png"), out("seq.#.ico"), "--frames",
                                       "1-3", "--set", "fault=fail"});
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("at most 256x256"), std::string::npos) << r.output;
    EXPECT_TRUE(entries(out_folder).empty());
}

// ---- a full disk ---------------------------------------------------------------------------------

namespace {

// The extensions that are written, one of each format (the others of a
// format share its writer).
std::vector<std::string> one_per_format()
{
    std::vector<std::string> exts;
    std::set<std::string> formats;
    for (const std::string& ext : claimed_extensions()) {
        const auto k = table().find(ext);
        if (k == table().end() || !k->second.written) continue;
        if (formats.insert(k->second.format).second) exts.push_back(ext);
    }
    return exts;
}

// Every written format into FOLDER, which is full: a single image over an
// old file, and a sequence of three over old frames, with and without
// --keep-going. Returns what went wrong, one line each.
std::string write_into_full(const Scratch& scratch, const std::string& folder, const std::vector<std::string>& exts,
                            bool sequences)
{
    std::string problems;
    auto problem = [&](const std::string& what, const velto::test::Run& r) {
        problems += what + " (status " + std::to_string(r.status) + "): " + r.output + "\n";
    };
    for (const std::string& ext : exts) {
        if (!sequences) {
            const std::string file = folder + "/old." + ext;
            const velto::test::Run r = velto_host(scratch, render_args(scratch.file("in.png"), file));
            if (r.status != 1) problem("." + ext + " single image: not status 1", r);
            if (r.output.find("No space left on device") == std::string::npos) problem("." + ext + ": no reason", r);
            if (r.output.find("/proc/self/fd") != std::string::npos) problem("." + ext + ": a descriptor's name", r);
            if (slurp(file) != "old " + ext) problem("." + ext + ": the old file changed", r);
            continue;
        }
        for (const bool keep_going : {false, true}) {
            std::vector<std::string> args = render_args(scratch.file("seq.#.png"), folder + "/old.#." + ext);
            args.insert(args.end(), {"--frames", "1-3"});
            if (keep_going) args.push_back("--keep-going");
            const velto::test::Run r = velto_host(scratch, args);
            const std::string what = "." + ext + " sequence" + (keep_going ? " --keep-going" : "");
            if (r.status != 1) problem(what + ": not status 1", r);
            if (r.output.find("No space left on device") == std::string::npos) problem(what + ": no reason", r);
            for (const char* f : {"0001", "0002", "0003"})
                if (slurp(folder + "/old." + f + "." + ext) != "old " + ext)
                    problem(what + ": old frame " + f + " changed", r);
        }
    }
    for (const std::string& t : temporaries(folder)) problems += "a temporary is left: " + t + "\n";
    return problems;
}

void old_files(const std::string& folder, const std::vector<std::string>& exts)
{
    for (const std::string& ext : exts) {
        put(folder + "/old." + ext, "old " + ext);
        for (const char* f : {"0001", "0002", "0003"}) put(folder + "/old." + f + "." + ext, "old " + ext);
    }
}

}  // namespace

class FullDisk : public WriteFormats, public ::testing::WithParamInterface<bool> {};

// A tmpfs of a few pages in a mount namespace of the test's own, filled up
// to the last byte after the old files are in place.
TEST_P(FullDisk, EveryFormatFailsWithTheReasonAndKeepsTheOldFile)
{
    const bool sequences = GetParam();
    for (const char* f : {"0001", "0002", "0003"})
        velto::imageio::write_png(scratch.file(std::string("seq.") + f + ".png"), fixture());
    const std::string disk = scratch.file("disk");
    const std::string report = scratch.file("report.txt");
    const std::string counted = scratch.file("formats.txt");
    fs::create_directory(disk);
    std::fflush(nullptr);
    // Forked before the image library is asked for its formats: it starts
    // threads then, and a child forked while one of them holds the
    // allocator's lock (as a thread being started may) hangs on it.
    const pid_t child = fork();
    if (child == 0) {
        const std::vector<std::string> exts = one_per_format();
        put(counted, std::to_string(exts.size()));
        // Mounts stay in this process's own namespace, out of the machine's.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("velto-full", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
            put(report, std::string("cannot make a tmpfs in a private mount namespace: ") + std::strerror(errno));
            _exit(3);
        }
        old_files(disk, exts);
        {
            std::ofstream pad(disk + "/pad", std::ios::binary);
            const std::string block(4096, 'p');
            while (pad.write(block.data(), block.size())) {
            }
        }
        put(report, write_into_full(scratch, disk, exts, sequences));
        umount(disk.c_str());
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << slurp(report);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(report), "") << "formats: " << slurp(counted);
}

INSTANTIATE_TEST_SUITE_P(SingleAndSequence, FullDisk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Sequence" : "SingleImage"; });

// A device that is always full (as /dev/full), made in the test's folder,
// through a symbolic link with each format's extension: written straight
// through, after the codec wrote into memory under a name in $TMPDIR.
TEST_F(WriteFormats, EveryFormatToAFullDeviceFailsWithTheReason)
{
    const std::string device = scratch.file("full");
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
    const int probe = open(device.c_str(), O_WRONLY);
    if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened here: " << std::strerror(errno);
    close(probe);
    const std::string tmp = scratch.file("tmp");
    fs::create_directory(tmp);
    const char* old_tmp = std::getenv("TMPDIR");
    const std::string saved = old_tmp ? old_tmp : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    for (const std::string& ext : one_per_format()) {
        SCOPED_TRACE("." + ext);
        const std::string link = out("x." + ext);
        fs::create_symlink(device, link);
        const velto::test::Run r = velto_host(scratch, render_args(scratch.file("in.png"), link));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
        EXPECT_TRUE(temporaries(tmp).empty());
        fs::remove(link);
    }
    if (old_tmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

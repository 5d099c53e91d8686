// velto-host reading hostile and broken PNGs, writing where it cannot and
// being interrupted: the memory it takes (measured on the child), the reason
// it gives, and what it leaves behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image_png.h"
#include "velto_host.h"
#include "velto_host_run.h"

namespace fs = std::filesystem;
using velto::host::World;
using velto::test::Scratch;

namespace {

const std::string kColorizer = VELTO_PLUGIN_DIR "/velto_color_extract.so";

std::string slurp(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// ---- a child velto-host, its status, messages and peak memory --------------------------------

struct Child {
    int status = -1;  // exit status, or -1 when it did not exit normally
    int signal = 0;
    long peak_kb = 0;  // peak resident memory
    std::string output;
};

struct Spawn {
    std::vector<std::string> args;
    std::optional<rlim_t> address_space;  // RLIMIT_AS for the child
};

pid_t start(const Scratch& scratch, const Spawn& s)
{
    std::vector<std::string> argv_s = {VELTO_HOST_EXE};
    argv_s.insert(argv_s.end(), s.args.begin(), s.args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = scratch.file("velto-host.log");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(126);
        dup2(fd, 1);
        dup2(fd, 2);
        if (s.address_space) {
            rlimit limit{*s.address_space, *s.address_space};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        unsetenv("VELTO_PLUGIN_PATH");
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

Child finish(const Scratch& scratch, pid_t pid)
{
    Child c;
    int wstatus = 0;
    rusage usage{};
    wait4(pid, &wstatus, 0, &usage);
    if (WIFEXITED(wstatus)) c.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) c.signal = WTERMSIG(wstatus);
    c.peak_kb = usage.ru_maxrss;
    c.output = slurp(scratch.file("velto-host.log"));
    return c;
}

Child run(const Scratch& scratch, const Spawn& s) { return finish(scratch, start(scratch, s)); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> temporaries(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".velto-", 0) == 0) found.push_back(e.path().string());
    return found;
}

// ---- PNGs written byte by byte ---------------------------------------------------------------

void put32(std::string& s, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

std::string chunk(const char* type, const std::string& data)
{
    std::string c;
    put32(c, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    c += body;
    put32(c, static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return c;
}

const std::string kSignature = "\x89PNG\r\n\x1a\n";

std::string ihdr(std::uint32_t w, std::uint32_t h, int depth = 8, int type = 6, int interlace = 0)
{
    std::string d;
    put32(d, w);
    put32(d, h);
    d += static_cast<char>(depth);
    d += static_cast<char>(type);
    d += '\0';
    d += '\0';
    d += static_cast<char>(interlace);
    return chunk("IHDR", d);
}

std::string deflate(const std::string& raw)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}

// A valid W x H 8-bit RGBA image of one colour.
std::string solid_png(std::uint32_t w, std::uint32_t h)
{
    std::string row(1 + 4 * std::size_t{w}, '\x40');
    row[0] = '\0';
    std::string raw;
    raw.reserve(row.size() * h);
    for (std::uint32_t y = 0; y < h; ++y) raw += row;
    return kSignature + ihdr(w, h) + chunk("IDAT", deflate(raw)) + chunk("IEND", "");
}

void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class PngLimits : public ::testing::Test {
protected:
    Scratch scratch;
    std::string at(const std::string& name) const { return scratch.file(name); }
    // The peak memory of rendering a 1x1 image: what the program and its
    // libraries take before any image counts.
    long baseline_kb()
    {
        write_file(at("tiny.png"), solid_png(1, 1));
        const Child c = render(at("tiny.png"), at("tiny-out.png"));
        EXPECT_EQ(c.status, 0) << c.output;
        return c.peak_kb;
    }
    Child render(const std::string& in, const std::string& out, std::vector<std::string> extra = {},
                 std::optional<rlim_t> address_space = {})
    {
        std::vector<std::string> args = {"render", kColorizer, in, out};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(scratch, Spawn{args, address_space});
    }
};

// ---- memory ----------------------------------------------------------------------------------

TEST_F(PngLimits, HeadersThatDeclareMoreThanTheFileHoldsAreRefusedInLittleMemory)
{
    const std::string header_only = kSignature + ihdr(32767, 32767) + chunk("IDAT", "") + chunk("IEND", "");
    std::string text_bomb = kSignature + ihdr(1, 1);
    put32(text_bomb, 0x7FFFFFFF);  // a tEXt chunk that declares 2 GB and holds nothing
    text_bomb += "tEXt";
    std::string interlaced = kSignature + ihdr(32767, 32767, 1, 0, 1) + chunk("IDAT", std::string(64, '\0'));
    ASSERT_EQ(header_only.size(), 57u);
    ASSERT_EQ(text_bomb.size(), 41u);
    struct Case {
        const char* what;
        std::string bytes, says;
    };
    const Case cases[] = {
        {"header only", header_only, "too short to hold the 32767x32767 pixels"},
        {"tEXt bomb", text_bomb, "chunk data is too large"},
        {"1-bit interlaced", interlaced, "too short to hold the 32767x32767 pixels"},
    };
    const long base_kb = baseline_kb();
    for (const Case& k : cases) {
        write_file(at("in.png"), k.bytes);
        const Child c = render(at("in.png"), at("out.png"));
        EXPECT_EQ(c.status, 1) << k.what << ": " << c.output;
        EXPECT_TRUE(has(c.output, k.says)) << k.what << ": " << c.output;
        EXPECT_TRUE(has(c.output, "in.png")) << c.output;
        EXPECT_LT(c.peak_kb - base_kb, 64 * 1024) << k.what << ": peak memory in KB over " << base_kb;
        EXPECT_FALSE(fs::exists(at("out.png")));
    }
}

TEST_F(PngLimits, MaxPixelsRefusesLargerImagesAndNamesTheLimit)
{
    write_file(at("in.png"), solid_png(100, 50));
    Child c = render(at("in.png"), at("out.png"), {"--max-pixels", "4999"});
    EXPECT_EQ(c.status, 1) << c.output;
    EXPECT_TRUE(has(c.output, "100x50 = 5000 pixels exceed the limit of 4999 pixels set by --max-pixels"))
        << c.output;
    EXPECT_FALSE(fs::exists(at("out.png")));

    c = render(at("in.png"), at("out.png"), {"--max-pixels", "5000"});
    EXPECT_EQ(c.status, 0) << c.output;
    EXPECT_TRUE(fs::exists(at("out.png")));

    for (const char* bad : {"0", "-1", "1073676290", "lots"}) {
        c = render(at("in.png"), at("bad.png"), {"--max-pixels", bad});
        EXPECT_EQ(c.status, 2) << bad << ": " << c.output;
        EXPECT_TRUE(has(c.output, "--max-pixels")) << c.output;
        EXPECT_FALSE(fs::exists(at("bad.png")));
    }
}

TEST_F(PngLimits, PeakMemoryIsTheTwoWorldsAndLittleMore)
{
    // The input and output worlds, and nothing of their size beside them.
    constexpr std::uint32_t kSide = 4096;
    const long world_kb = 4L * kSide * kSide / 1024;
    const long base_kb = baseline_kb();
    write_file(at("in.png"), solid_png(kSide, kSide));
    const Child c = render(at("in.png"), at("out.png"), {"--threads", "2"});
    ASSERT_EQ(c.status, 0) << c.output;
    EXPECT_LT(c.peak_kb - base_kb, 5 * world_kb / 2)
        << "peak memory in KB over " << base_kb << ", one world being " << world_kb;
    const World out = velto::imageio::read_png(at("out.png"));
    EXPECT_EQ(out.width(), static_cast<int>(kSide));
}

#if !defined(__SANITIZE_ADDRESS__)
TEST_F(PngLimits, RunningOutOfMemoryNamesTheFileAndTheSize)
{
    // 30000 x 30000 at one bit a pixel: a file of a plausible size for its
    // header, and a world of 3.6 GB that a 1 GB address space cannot hold.
    const std::string png = kSignature + ihdr(30000, 30000, 1, 0) + chunk("IDAT", std::string(120000, '\0')) +
                            chunk("IEND", "");
    write_file(at("in.png"), png);
    const Child c = render(at("in.png"), at("out.png"), {}, rlim_t{1} << 30);
    EXPECT_EQ(c.status, 1) << c.output;
    EXPECT_TRUE(has(c.output, "cannot read '" + at("in.png") + "': out of memory")) << c.output;
    EXPECT_TRUE(has(c.output, "30000x30000 pixels need 3600000000 bytes")) << c.output;
    EXPECT_FALSE(has(c.output, "bad_alloc")) << c.output;
    EXPECT_FALSE(fs::exists(at("out.png")));
    EXPECT_TRUE(temporaries(at("")).empty());
}
#endif

// ---- reasons ---------------------------------------------------------------------------------

TEST_F(PngLimits, ReadFailuresSayTheRealReason)
{
    const std::string good = solid_png(8, 8);
    fs::create_directories(at("folder.png"));
    write_file(at("wide.png"), kSignature + ihdr(40000, 1) + chunk("IEND", ""));
    write_file(at("zero.png"), kSignature + ihdr(0, 1) + chunk("IEND", ""));
    write_file(at("depth.png"), kSignature + ihdr(1, 1, 7, 6) + chunk("IEND", ""));
    write_file(at("truncated.png"), good.substr(0, good.size() - 20));
    write_file(at("header-cut.png"), good.substr(0, 20));
    write_file(at("empty.png"), "");
    write_file(at("text.png"), "not an image at all");
    struct Case {
        const char* file;
        std::string says;
    };
    const Case cases[] = {
        {"wide.png", "Image width exceeds user limit"},
        {"zero.png", "Image width is zero"},
        {"depth.png", "Invalid bit depth"},
        {"truncated.png", "unexpected end of file: the file is truncated"},
        {"header-cut.png", "unexpected end of file: the file is truncated"},
        {"empty.png", "the file is empty"},
        {"text.png", "not a PNG file"},
        {"folder.png", "it is a directory"},
        {"missing.png", "No such file or directory"},
    };
    for (const Case& k : cases) {
        const Child c = render(at(k.file), at("out.png"));
        EXPECT_EQ(c.status, 1) << k.file << ": " << c.output;
        EXPECT_TRUE(has(c.output, "cannot read '" + at(k.file) + "': ")) << c.output;
        EXPECT_TRUE(has(c.output, k.says)) << k.file << ": " << c.output;
        EXPECT_FALSE(fs::exists(at("out.png")));
    }
}

TEST_F(PngLimits, LibpngWarningsAboutAFileThatStillReadsAreShown)
{
    // A text chunk whose checksum is wrong: libpng skips it, warns, and
    // reads the image.
    std::string text = chunk("tEXt", std::string("Comment\0hello", 13));
    text[text.size() - 1] = static_cast<char>(text[text.size() - 1] ^ 0x55);
    const std::string good = solid_png(4, 4);
    write_file(at("in.png"), good.substr(0, 33) + text + good.substr(33));
    const Child c = render(at("in.png"), at("out.png"));
    EXPECT_EQ(c.status, 0) << c.output;
    EXPECT_TRUE(has(c.output, "velto-host: warning: '" + at("in.png") + "': tEXt: CRC error")) << c.output;
    EXPECT_TRUE(fs::exists(at("out.png")));
}

TEST_F(PngLimits, AFullDiskSaysSoAndLeavesTheOldOutput)
{
    // The full device's numbers, as a node of this test's own.
    if (mknod(at("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
    const int probe = open(at("full").c_str(), O_WRONLY);
    if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened here: " << std::strerror(errno);
    close(probe);
    ASSERT_EQ(symlink(at("full").c_str(), at("out.png").c_str()), 0);
    write_file(at("in.png"), solid_png(64, 64));
    const Child c = render(at("in.png"), at("out.png"));
    EXPECT_EQ(c.status, 1) << c.output;
    EXPECT_TRUE(has(c.output, "cannot write '" + at("out.png") + "': No space left on device")) << c.output;
    struct stat st {};
    ASSERT_EQ(stat(at("full").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// ---- output through the command line ---------------------------------------------------------

TEST_F(PngLimits, DashWritesThePngToStandardOutput)
{
    write_file(at("in.png"), solid_png(16, 8));
    ASSERT_EQ(render(at("in.png"), at("file.png"), {"--set", "color=#ff0000"}).status, 0);
    const Child c = render(at("in.png"), "-", {"--set", "color=#ff0000"});
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(c.output, slurp(at("file.png"))) << "the same bytes as the file, and nothing else";
    EXPECT_FALSE(fs::exists("-"));
}

TEST_F(PngLimits, OtherFormatsAreWrittenAsSafely)
{
    write_file(at("in.png"), solid_png(16, 8));
    fs::create_directories(at("real"));
    write_file(at("real/kept.tif"), "old");
    ASSERT_EQ(chmod(at("real/kept.tif").c_str(), 0600), 0);
    ASSERT_EQ(symlink("real/kept.tif", at("link.tif").c_str()), 0);
    const Child c = render(at("in.png"), at("link.tif"));
    ASSERT_EQ(c.status, 0) << c.output;
    struct stat st {};
    ASSERT_EQ(lstat(at("link.tif").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    ASSERT_EQ(stat(at("real/kept.tif").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const std::string tiff = slurp(at("real/kept.tif"));
    EXPECT_TRUE(tiff.rfind("II*", 0) == 0 || tiff.rfind("MM", 0) == 0) << "a TIFF replaced the old bytes";
    EXPECT_TRUE(temporaries(at("real")).empty());
    EXPECT_TRUE(temporaries(at("")).empty());

    fs::create_directories(at("folder.exr"));
    const Child refused = render(at("in.png"), at("folder.exr"));
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_TRUE(has(refused.output, "is a directory")) << refused.output;
}

TEST_F(PngLimits, AnInterruptedSequenceLeavesNoTemporary)
{
    // Noise, so that writing a frame takes long enough to be caught at it.
    World frame(700, 700);
    std::uint32_t seed = 12345;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            frame.at(x, y) = PF_Pixel{255, static_cast<A_u_char>(seed >> 24), static_cast<A_u_char>(seed >> 16),
                                      static_cast<A_u_char>(seed >> 8)};
        }
    velto::imageio::write_png(at("in.png"), frame);
    struct Case {
        int signo, status;
    };
    for (const Case& k : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
        fs::create_directories(at("seq"));
        const pid_t pid =
            start(scratch, Spawn{{"render", kColorizer, at("in.png"), at("seq/out_%04d.png"), "--frames", "1-500"}, {}});
        // The signal lands in the middle of the sequence, while a frame's
        // temporary file exists.
        bool caught = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!caught && std::chrono::steady_clock::now() < deadline) {
            caught = fs::exists(at("seq/out_0001.png")) && !temporaries(at("seq")).empty();
            if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(pid, k.signo);
        const Child c = finish(scratch, pid);
        EXPECT_TRUE(caught) << "no temporary was seen before the signal";
        EXPECT_EQ(c.status, k.status) << "signal " << k.signo << ": " << c.output;
        EXPECT_TRUE(temporaries(at("seq")).empty()) << "signal " << k.signo;
        EXPECT_FALSE(fs::exists(at("seq/out_0500.png")));
        // Every frame that was written is whole.
        for (const auto& e : fs::directory_iterator(at("seq")))
            EXPECT_NO_THROW(velto::imageio::read_png(e.path().string())) << e.path();
        fs::remove_all(at("seq"));
    }
}

}  // namespace

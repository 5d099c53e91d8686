// velto-host render's inputs: standard input and FIFOs in any format, the
// reader chosen by content, --format for outputs without an extension,
// damaged files refused or warned about (--strict), CMYK, and OpenEXR data
// windows. Every fixture is made here.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>
#include <jpeglib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image_png.h"
#include "noise_world.h"
#include "velto_host.h"
#include "velto_host_run.h"

extern char** environ;

namespace fs = std::filesystem;
using velto::host::World;
using velto::test::noise;
using velto::test::Scratch;

namespace {

const std::string kColorizer = VELTO_PLUGIN_DIR "/velto_color_extract.so";

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream b;
    b << f.rdbuf();
    return b.str();
}

void spit(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Child {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs velto-host with ARGS. Standard input: STDIN_BYTES through a pipe
// (as 'cat x |' gives it) when PIPE, else a regular file holding them.
// TMPDIR is the scratch folder's "tmp", so what is left there shows.
Child run(const Scratch& s, const std::vector<std::string>& args, const std::string& stdin_bytes = {},
          bool pipe_in = true)
{
    std::vector<std::string> argv_s = {VELTO_HOST_EXE};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string tmp = s.file("tmp");
    fs::create_directories(tmp);
    const std::string out = s.file("stdout.bin"), err = s.file("stderr.txt"), in = s.file("stdin.bin");
    int fds[2] = {-1, -1};
    if (pipe_in) {
        if (pipe2(fds, O_CLOEXEC) != 0) return {};
    } else {
        spit(in, stdin_bytes);
    }
    // The child's environment made here: between fork and exec the child
    // of a process whose other threads (the image library's) may hold the
    // allocator's lock must not allocate.
    std::vector<std::string> env_s = {"TMPDIR=" + tmp};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, "VELTO_PLUGIN_PATH=", 18) != 0)
            env_s.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        const int i = pipe_in ? fds[0] : open(in.c_str(), O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || e < 0) _exit(127);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    Child c;
    if (pid < 0) return c;
    if (pipe_in) {
        close(fds[0]);
        std::signal(SIGPIPE, SIG_IGN);  // a child that stops reading gives EPIPE here
        std::size_t done = 0;
        while (done < stdin_bytes.size()) {
            const ssize_t n = write(fds[1], stdin_bytes.data() + done, stdin_bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(fds[1]);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) c.status = WEXITSTATUS(wstatus);
    c.out = slurp(out);
    c.err = slurp(err);
    return c;
}

bool folder_empty(const std::string& path) { return fs::is_empty(path); }

// Writes W x H 8-bit pixels PX (CHANNELS a pixel) with OpenImageIO.
void write_oiio(const std::string& path, int w, int h, int channels, const std::vector<unsigned char>& px)
{
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << path;
    OIIO::ImageSpec header(w, h, channels, OIIO::TypeDesc::UINT8);
    ASSERT_TRUE(out->open(path, header)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, px.data())) << out->geterror();
    ASSERT_TRUE(out->close());
}

// Smooth colours, opaque: what every lossy format keeps well.
std::vector<unsigned char> smooth(int w, int h, int channels)
{
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                px[(static_cast<std::size_t>(y) * w + x) * channels + c] =
                    static_cast<unsigned char>(c == 3 ? 255 : 40 + (x * 3 + y * 2 + c * 50) % 170);
    return px;
}

// A classic little-endian TIFF of W x H, one uncompressed strip, 8-bit
// samples, colour-separated (photometric 5) with SPP samples a pixel and
// EXTRA (-1: none) as its ExtraSamples value.
std::string separated_tiff(int w, int h, int spp, int extra, const std::vector<unsigned char>& px)
{
    std::string out("II*\0", 4);
    auto u16 = [](std::string& s, unsigned v) { s += char(v & 255); s += char(v >> 8 & 255); };
    auto u32 = [&u16](std::string& s, unsigned v) { u16(s, v & 0xffff); u16(s, v >> 16); };
    const unsigned data_at = 8, bps_at = data_at + static_cast<unsigned>(px.size());
    const unsigned ifd_at = (bps_at + 2 * spp + 1) & ~1u;
    u32(out, ifd_at);
    out.append(px.begin(), px.end());
    for (int i = 0; i < spp; ++i) u16(out, 8);
    out.resize(ifd_at, '\0');
    struct Entry {
        unsigned tag, type, count, value;
    };
    std::vector<Entry> entries = {{256, 3, 1, unsigned(w)},  {257, 3, 1, unsigned(h)},
                                  {258, 3, unsigned(spp), bps_at}, {259, 3, 1, 1},
                                  {262, 3, 1, 5},            {273, 4, 1, data_at},
                                  {277, 3, 1, unsigned(spp)}, {278, 3, 1, unsigned(h)},
                                  {279, 4, 1, unsigned(px.size())}, {284, 3, 1, 1},
                                  {332, 3, 1, 1}};
    if (extra >= 0) entries.push_back({338, 3, 1, unsigned(extra)});
    u16(out, static_cast<unsigned>(entries.size()));
    for (const Entry& e : entries) {
        u16(out, e.tag);
        u16(out, e.type);
        u32(out, e.count);
        if (e.type == 3 && e.count == 1) {
            u16(out, e.value);
            u16(out, 0);
        } else {
            u32(out, e.value);
        }
    }
    u32(out, 0);
    return out;
}

// Inks (C, M, Y, K) and what they leave of white, as 8-bit RGB.
struct Ink {
    unsigned char c, m, y, k;
    unsigned char r, g, b;
};
const Ink kInks[] = {{0, 0, 0, 0, 255, 255, 255},   {255, 0, 0, 0, 0, 255, 255},   {0, 255, 0, 0, 255, 0, 255},
                     {0, 0, 255, 0, 255, 255, 0},   {0, 0, 0, 255, 0, 0, 0},       {0, 0, 0, 128, 127, 127, 127},
                     {128, 0, 0, 0, 127, 255, 255}, {0, 128, 128, 64, 191, 95, 95}};

// A CMYK JPEG as Adobe's programs write it (inverted inks), through libjpeg.
std::string cmyk_jpeg()
{
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = 4;
    c.image_height = 2;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < 2; ++y) {
        unsigned char row[16];
        for (int x = 0; x < 4; ++x) {
            const Ink& k = kInks[y * 4 + x];
            row[4 * x] = 255 - k.c;
            row[4 * x + 1] = 255 - k.m;
            row[4 * x + 2] = 255 - k.y;
            row[4 * x + 3] = 255 - k.k;
        }
        JSAMPROW r = row;
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::string bytes(reinterpret_cast<char*>(mem), size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return bytes;
}

// A CMYK Photoshop file (inks stored inverted, one plane a channel, raw).
std::string cmyk_psd()
{
    std::string out = "8BPS";
    auto be16 = [&out](unsigned v) { out += char(v >> 8 & 255); out += char(v & 255); };
    auto be32 = [&be16](unsigned v) { be16(v >> 16); be16(v & 0xffff); };
    be16(1);
    out.append(6, '\0');
    be16(4);   // channels
    be32(2);   // height
    be32(4);   // width
    be16(8);   // depth
    be16(4);   // CMYK
    be32(0);   // colour mode data
    be32(0);   // image resources
    be32(0);   // layers and masks
    be16(0);   // raw image data
    for (int ch = 0; ch < 4; ++ch)
        for (const Ink& k : kInks) out += char(255 - (ch == 0 ? k.c : ch == 1 ? k.m : ch == 2 ? k.y : k.k));
    return out;
}

}  // namespace

// ---- standard input and FIFOs ---------------------------------------------------------------

// 'cat in.png | velto-host render ... - - --format png > out.png' gives the
// render of the file itself, from a pipe and from a redirected file, and
// leaves nothing in the temporary folder.
TEST(CliInputs, PngOnStandardInputRendersAsTheFile)
{
    Scratch s;
    velto::imageio::write_png(s.file("in.png"), noise(97, 61, 4));
    const Child plain = run(s, {"render", kColorizer, s.file("in.png"), s.file("plain.png")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (bool pipe_in : {true, false}) {
        const Child c = run(s, {"render", kColorizer, "-", "-", "--format", "png"}, slurp(s.file("in.png")), pipe_in);
        ASSERT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(c.out, slurp(s.file("plain.png"))) << (pipe_in ? "pipe" : "file");
        EXPECT_TRUE(folder_empty(s.file("tmp")));
    }
}

// Any format OpenImageIO reads comes in on standard input too, and renders
// as the same file read by name.
TEST(CliInputs, OtherFormatsOnStandardInputRenderAsTheFile)
{
    for (const char* ext : {"jpg", "tif", "exr", "bmp", "tga"}) {
        Scratch s;
        const std::string in = s.file(std::string("in.") + ext);
        write_oiio(in, 40, 30, 4, smooth(40, 30, 4));
        const Child plain = run(s, {"render", kColorizer, in, s.file("plain.png")});
        ASSERT_EQ(plain.status, 0) << ext << ": " << plain.err;
        const Child c = run(s, {"render", kColorizer, "-", "-"}, slurp(in));
        ASSERT_EQ(c.status, 0) << ext << ": " << c.err;
        EXPECT_EQ(c.out, slurp(s.file("plain.png"))) << ext;
        EXPECT_TRUE(folder_empty(s.file("tmp"))) << ext << ": the temporary holding standard input is gone";
    }
}

// A FIFO carrying a JPEG is sniffed through the bytes read ahead.
TEST(CliInputs, FifoCarryingJpegRenders)
{
    Scratch s;
    write_oiio(s.file("in.jpg"), 40, 30, 3, smooth(40, 30, 3));
    const Child plain = run(s, {"render", kColorizer, s.file("in.jpg"), s.file("plain.png")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string fifo = s.file("in.png");  // its name says PNG; its content is JPEG
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = slurp(s.file("in.jpg"));
    std::thread feeder([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(fd);
    });
    const Child c = run(s, {"render", kColorizer, fifo, s.file("out.png")});
    const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // a reader that never came
    feeder.join();
    if (unblock >= 0) close(unblock);
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(slurp(s.file("out.png")), slurp(s.file("plain.png")));
}

TEST(CliInputs, StandardInputThatHoldsNoImageIsRefused)
{
    struct Case {
        const char* what;
        std::string bytes;
        const char* says;
    };
    const Case cases[] = {
        {"empty", "", "cannot read '-': the input is empty"},
        {"text", "this is not an image\n", "cannot read '-': its content is not an image in any format"},
        {"cut PNG", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "cannot read '-': unexpected end of file"},
    };
    for (const Case& k : cases) {
        Scratch s;
        const Child c = run(s, {"render", kColorizer, "-", s.file("out.png")}, k.bytes);
        EXPECT_EQ(c.status, 1) << k.what << ": " << c.err;
        EXPECT_TRUE(has(c.err, k.says)) << k.what << ": " << c.err;
        EXPECT_FALSE(fs::exists(s.file("out.png"))) << k.what;
        EXPECT_TRUE(folder_empty(s.file("tmp"))) << k.what;
    }
    Scratch s;
    const Child seq = run(s, {"render", kColorizer, "-", s.file("out_%d.png"), "--frames", "1-3"}, "");
    EXPECT_EQ(seq.status, 2) << seq.err;
    EXPECT_TRUE(has(seq.err, "INPUT '-' (standard input) holds one image")) << seq.err;
}

// Standard input is held to what an image of --max-pixels pixels may need.
TEST(CliInputs, StandardInputIsBoundedByMaxPixels)
{
    Scratch s;
    write_oiio(s.file("in.tga"), 64, 64, 3, smooth(64, 64, 3));
    // 1 pixel allows 32 bytes and 16 MiB: a stream longer than that is cut off.
    std::string big = slurp(s.file("in.tga"));
    big.resize((16u << 20) + 4096, '\0');
    const Child c = run(s, {"render", kColorizer, "-", s.file("out.png"), "--max-pixels", "1"}, big);
    EXPECT_EQ(c.status, 1) << c.err;
    EXPECT_TRUE(has(c.err, "cannot read '-': it holds more than 16777248 bytes")) << c.err;
    EXPECT_FALSE(fs::exists(s.file("out.png")));
    EXPECT_TRUE(folder_empty(s.file("tmp")));
}

// ---- the reader chosen by content -------------------------------------------------------------

// A file is read by what it holds: a JPEG named .png, a TIFF named .jpg and
// a PNG named .tif render as the same files correctly named.
TEST(CliInputs, ReaderIsChosenByContent)
{
    struct Case {
        const char* real;
        const char* named;
    };
    const Case cases[] = {{"jpg", "png"}, {"tif", "jpg"}, {"png", "tif"}, {"exr", "dpx"}};
    for (const Case& k : cases) {
        Scratch s;
        const std::string real = s.file(std::string("in.") + k.real);
        if (std::string(k.real) == "png")
            velto::imageio::write_png(real, noise(33, 17, 9));
        else
            write_oiio(real, 33, 17, 3, smooth(33, 17, 3));
        const std::string named = s.file(std::string("misnamed.") + k.named);
        fs::copy_file(real, named);
        const Child plain = run(s, {"render", kColorizer, real, s.file("plain.png")});
        ASSERT_EQ(plain.status, 0) << k.real << ": " << plain.err;
        const Child c = run(s, {"render", kColorizer, named, s.file("out.png")});
        ASSERT_EQ(c.status, 0) << k.real << " named ." << k.named << ": " << c.err;
        EXPECT_EQ(slurp(s.file("out.png")), slurp(s.file("plain.png"))) << k.real << " named ." << k.named;
    }
}

// ---- --format -----------------------------------------------------------------------------------

// --format chooses the format of '-' and of a name without an extension;
// the bytes are that format's, and they decode to the render.
TEST(CliInputs, FormatChoosesTheFormatOfStandardOutputAndOfNamesWithoutExtension)
{
    struct Case {
        const char* format;
        std::string magic;
        int tolerance;
    };
    const Case cases[] = {{"png", "\x89PNG", 0},
                          {"jpg", "\xff\xd8\xff", 12},
                          {"tif", std::string("II*\0", 4), 0},
                          {"exr", "v/1\x01", 1},
                          {"bmp", "BM", 0}};
    for (const Case& k : cases) {
        Scratch s;
        write_oiio(s.file("in.tif"), 24, 16, 3, smooth(24, 16, 3));
        const Child plain = run(s, {"render", kColorizer, s.file("in.tif"), s.file("plain.png")});
        ASSERT_EQ(plain.status, 0) << plain.err;
        const World expected = velto::imageio::read_png(s.file("plain.png"));
        const Child c = run(s, {"render", kColorizer, s.file("in.tif"), "-", "--format", k.format});
        ASSERT_EQ(c.status, 0) << k.format << ": " << c.err;
        EXPECT_EQ(c.out.substr(0, k.magic.size()), k.magic) << k.format;
        EXPECT_TRUE(folder_empty(s.file("tmp"))) << k.format << ": the encoding's temporary is gone";
        // Standard output's bytes, read back through a name, are the render.
        const Child named = run(s, {"render", kColorizer, s.file("in.tif"), s.file("out"), "--format", k.format});
        ASSERT_EQ(named.status, 0) << k.format << ": " << named.err;
        EXPECT_EQ(slurp(s.file("out")), c.out) << k.format << ": a name without an extension gets the same bytes";
        const Child back = run(s, {"render", kColorizer, s.file("out"), s.file("back.png"), "--set", "color=#ffffff"});
        ASSERT_EQ(back.status, 0) << k.format << ": " << back.err;
        const World w = velto::imageio::read_png(s.file("back.png"));
        ASSERT_EQ(w.width(), 24);
        ASSERT_EQ(w.height(), 16);
        int worst = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x) {
                const PF_Pixel a = w.at(x, y), b = expected.at(x, y);
                worst = std::max({worst, std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
            }
        EXPECT_LE(worst, k.tolerance) << k.format;
    }
}

// Names and --format that disagree, an unknown --format and a name with no
// extension and no --format are usage errors, before anything renders.
TEST(CliInputs, FormatMistakesAreRefusedBeforeRendering)
{
    struct Case {
        std::vector<std::string> args;  // OUTPUT, then options
        const char* says;
    };
    const Case cases[] = {
        {{"out.png", "--format", "jpg"}, "the name's extension '.png' names its format"},
        {{"-", "--format", "nosuchformat"}, "--format 'nosuchformat': no image format claims it; known: "},
        {{"out", "--format", "nosuchformat"}, "--format 'nosuchformat': no image format claims it; known: "},
        {{"out"}, "no extension names its format; --format EXT chooses one of: "},
        {{"out.0001"}, "no extension names its format"},
    };
    for (const Case& k : cases) {
        Scratch s;
        velto::imageio::write_png(s.file("in.png"), noise(8, 8, 1));
        std::vector<std::string> args = {"render", kColorizer, s.file("in.png")};
        args.push_back(k.args[0] == "-" ? "-" : s.file(k.args[0]));
        args.insert(args.end(), k.args.begin() + 1, k.args.end());
        const Child c = run(s, args);
        EXPECT_EQ(c.status, 2) << k.args[0] << ": " << c.err;
        EXPECT_TRUE(has(c.err, k.says)) << k.args[0] << ": " << c.err;
        EXPECT_TRUE(c.out.empty());
        if (k.args[0] != "-") {
            EXPECT_FALSE(fs::exists(s.file(k.args[0])));
        }
    }
}

// ---- damaged files --------------------------------------------------------------------------------

// A file cut to a third is refused with a reason naming it, or, where the
// reader still gives an image (JPEG, IFF), rendered with a warning that
// says so; --strict refuses those too. No reason is ever empty.
TEST(CliInputs, TruncatedFilesAreRefusedOrWarnedAbout)
{
    struct Case {
        const char* ext;
        int channels;
        bool partial;  // the reader gives an image with a warning
    };
    const Case cases[] = {{"jpg", 3, true},  {"iff", 3, true},  {"ico", 4, false}, {"gif", 3, false},
                          {"dpx", 3, false}, {"tif", 3, false}, {"ppm", 3, false}, {"exr", 4, false},
                          {"bmp", 3, false}, {"png", 4, false}};
    for (const Case& k : cases) {
        Scratch s;
        const std::string whole = s.file(std::string("whole.") + k.ext);
        if (std::string(k.ext) == "png")
            velto::imageio::write_png(whole, noise(64, 48, 2));
        else
            write_oiio(whole, 64, 48, k.channels, smooth(64, 48, k.channels));
        std::string bytes = slurp(whole);
        bytes.resize(bytes.size() / 3);
        const std::string cut = s.file(std::string("cut.") + k.ext);
        spit(cut, bytes);
        const std::string prefix = "velto-host: cannot read '" + cut + "': ";
        const Child c = run(s, {"render", kColorizer, cut, s.file("out.png")});
        if (k.partial) {
            EXPECT_EQ(c.status, 0) << k.ext << ": " << c.err;
            EXPECT_TRUE(has(c.err, "warning: '" + cut + "': only part of the image could be decoded")) << c.err;
        } else {
            EXPECT_EQ(c.status, 1) << k.ext << ": " << c.err;
            ASSERT_TRUE(has(c.err, prefix)) << k.ext << ": " << c.err;
            const std::string reason = c.err.substr(c.err.find(prefix) + prefix.size());
            EXPECT_GT(reason.size(), 3u) << k.ext << ": an empty reason: " << c.err;
            EXPECT_FALSE(fs::exists(s.file("out.png"))) << k.ext;
        }
        const Child strict = run(s, {"render", kColorizer, cut, s.file("strict.png"), "--strict"});
        EXPECT_EQ(strict.status, 1) << k.ext << ": " << strict.err;
        EXPECT_TRUE(has(strict.err, prefix)) << k.ext << ": " << strict.err;
        EXPECT_FALSE(fs::exists(s.file("strict.png"))) << k.ext;
    }
}

// A PNG whose text chunk fails its checksum reads with libpng's warning;
// --strict refuses it.
TEST(CliInputs, StrictRefusesAPngThatLibpngWarnsAbout)
{
    Scratch s;
    velto::imageio::ImageMetadata meta;
    meta.texts.emplace_back("Comment", "hello");
    velto::imageio::PngWriteOptions options;
    options.metadata = &meta;
    velto::imageio::write_png(s.file("good.png"), noise(8, 8, 3), options);
    std::string bytes = slurp(s.file("good.png"));
    const std::size_t text = bytes.find("tEXt");
    ASSERT_NE(text, std::string::npos);
    const std::size_t length = static_cast<unsigned char>(bytes[text - 1]);  // a short chunk
    bytes[text + 4 + length] = static_cast<char>(bytes[text + 4 + length] ^ 0x55);
    spit(s.file("bad-crc.png"), bytes);
    const Child lenient = run(s, {"render", kColorizer, s.file("bad-crc.png"), s.file("out.png")});
    EXPECT_EQ(lenient.status, 0) << lenient.err;
    EXPECT_TRUE(has(lenient.err, "warning: '" + s.file("bad-crc.png") + "': ")) << lenient.err;
    const Child strict = run(s, {"render", kColorizer, s.file("bad-crc.png"), s.file("strict.png"), "--strict"});
    EXPECT_EQ(strict.status, 1) << strict.err;
    EXPECT_TRUE(has(strict.err, "cannot read '" + s.file("bad-crc.png") + "': ")) << strict.err;
    EXPECT_FALSE(fs::exists(s.file("strict.png")));
}

// --strict leaves a sound file alone.
TEST(CliInputs, StrictReadsSoundFiles)
{
    Scratch s;
    write_oiio(s.file("in.jpg"), 32, 32, 3, smooth(32, 32, 3));
    const Child c = run(s, {"render", kColorizer, s.file("in.jpg"), s.file("out.png"), "--strict"});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err, "");
}

// ---- CMYK -------------------------------------------------------------------------------------------

// CMYK and CMYK with alpha become RGB(A): each colour is what its ink and
// the black leave of white. A separation with a fifth channel that is not
// marked as alpha is refused with the reason.
TEST(CliInputs, CmykIsConvertedToRgb)
{
    std::vector<unsigned char> cmyk, cmyka, premultiplied;
    for (std::size_t i = 0; i < std::size(kInks); ++i) {
        const Ink& k = kInks[i];
        const unsigned char a = static_cast<unsigned char>(i * 30 + 15);
        cmyk.insert(cmyk.end(), {k.c, k.m, k.y, k.k});
        cmyka.insert(cmyka.end(), {k.c, k.m, k.y, k.k, a});
        for (unsigned char v : {k.c, k.m, k.y, k.k})
            premultiplied.push_back(static_cast<unsigned char>((v * a + 127) / 255));
        premultiplied.push_back(a);
    }
    struct Case {
        const char* name;
        std::string bytes;
        bool alpha;
        int tolerance;
    };
    const Case cases[] = {
        {"cmyk.tif", separated_tiff(4, 2, 4, -1, cmyk), false, 0},
        {"cmyka.tif", separated_tiff(4, 2, 5, 2, cmyka), true, 0},
        {"premultiplied.tif", separated_tiff(4, 2, 5, 1, premultiplied), true, 2},
        {"cmyk.jpg", cmyk_jpeg(), false, 2},
        {"cmyk.psd", cmyk_psd(), false, 0},
    };
    for (const Case& k : cases) {
        Scratch s;
        spit(s.file(k.name), k.bytes);
        const Child c = run(s, {"render", kColorizer, s.file(k.name), s.file("out.png"), "--set", "color=#ffffff"});
        ASSERT_EQ(c.status, 0) << k.name << ": " << c.err;
        const World w = velto::imageio::read_png(s.file("out.png"));
        ASSERT_EQ(w.width(), 4);
        ASSERT_EQ(w.height(), 2);
        for (int i = 0; i < 8; ++i) {
            const PF_Pixel p = w.at(i % 4, i / 4);
            const Ink& e = kInks[i];
            EXPECT_EQ(p.alpha, k.alpha ? i * 30 + 15 : 255) << k.name << " pixel " << i;
            EXPECT_NEAR(p.red, e.r, k.tolerance) << k.name << " pixel " << i;
            EXPECT_NEAR(p.green, e.g, k.tolerance) << k.name << " pixel " << i;
            EXPECT_NEAR(p.blue, e.b, k.tolerance) << k.name << " pixel " << i;
        }
    }
    Scratch s;
    spit(s.file("inks.tif"), separated_tiff(4, 2, 5, 0, cmyka));
    const Child c = run(s, {"render", kColorizer, s.file("inks.tif"), s.file("out.png")});
    EXPECT_EQ(c.status, 1) << c.err;
    EXPECT_TRUE(has(c.err, "cannot read '" + s.file("inks.tif") + "': it is colour-separated into 5 ink channels"))
        << c.err;
    EXPECT_FALSE(fs::exists(s.file("out.png")));
}

// ---- OpenEXR data windows ---------------------------------------------------------------------------

namespace {

// An OpenEXR of a 20x12 display window whose data window is W x H at X,Y,
// every data pixel (0.5, 0.25, 1) with alpha 1.
void windowed_exr(const std::string& path, int x, int y, int w, int h)
{
    OIIO::ImageSpec header(w, h, 4, OIIO::TypeDesc::HALF);
    header.x = x;
    header.y = y;
    header.full_x = 0;
    header.full_y = 0;
    header.full_width = 20;
    header.full_height = 12;
    std::vector<float> px(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = 0.5f;
        px[i + 1] = 0.25f;
        px[i + 2] = 1.0f;
        px[i + 3] = 1.0f;
    }
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, header) && out->write_image(OIIO::TypeDesc::FLOAT, px.data()) && out->close());
}

}  // namespace

// The render covers the display window; pixels outside the data window are
// transparent black, and an OpenEXR output gets both windows back (the
// data window cut to the display window).
TEST(CliInputs, OpenExrDataWindowIsRenderedWithinTheDisplayWindow)
{
    struct Case {
        int x, y, w, h;           // the data window
        int kx, ky, kw, kh;       // what is kept of it
    };
    const Case cases[] = {{5, 3, 8, 4, 5, 3, 8, 4}, {-4, -2, 10, 6, 0, 0, 6, 4}, {0, 0, 20, 12, 0, 0, 20, 12}};
    for (const Case& k : cases) {
        Scratch s;
        windowed_exr(s.file("in.exr"), k.x, k.y, k.w, k.h);
        // Values as they are (the colour conversion has tests of its own).
        const Child png = run(s, {"render", kColorizer, s.file("in.exr"), s.file("out.png"), "--set", "color=#ffffff",
                                  "--colorspace", "none"});
        ASSERT_EQ(png.status, 0) << png.err;
        const World w = velto::imageio::read_png(s.file("out.png"));
        ASSERT_EQ(w.width(), 20);
        ASSERT_EQ(w.height(), 12);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool inside = x >= k.kx && x < k.kx + k.kw && y >= k.ky && y < k.ky + k.kh;
                const PF_Pixel p = w.at(x, y);
                if (inside) {
                    EXPECT_EQ(p.alpha, 255) << x << "," << y;
                    EXPECT_EQ(p.red, 128) << x << "," << y;
                    EXPECT_EQ(p.blue, 255) << x << "," << y;
                } else {
                    EXPECT_EQ(p.alpha + p.red + p.green + p.blue, 0) << x << "," << y;
                }
            }
        const Child exr = run(s, {"render", kColorizer, s.file("in.exr"), s.file("out.exr"), "--set", "color=#ffffff"});
        ASSERT_EQ(exr.status, 0) << exr.err;
        auto in = OIIO::ImageInput::open(s.file("out.exr"));
        ASSERT_TRUE(in);
        const OIIO::ImageSpec& h = in->spec();
        EXPECT_EQ(h.x, k.kx);
        EXPECT_EQ(h.y, k.ky);
        EXPECT_EQ(h.width, k.kw);
        EXPECT_EQ(h.height, k.kh);
        EXPECT_EQ(h.full_x, 0);
        EXPECT_EQ(h.full_y, 0);
        EXPECT_EQ(h.full_width, 20);
        EXPECT_EQ(h.full_height, 12);
        std::vector<float> px(static_cast<std::size_t>(h.width) * h.height * 4);
        ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, px.data()));
        EXPECT_NEAR(px[0], 0.5f, 0.01f);
        EXPECT_NEAR(px[px.size() - 1], 1.0f, 0.01f);
    }
    // A data window wholly outside the display window holds nothing to show.
    Scratch s;
    windowed_exr(s.file("in.exr"), -100, -50, 48, 32);
    const Child c = run(s, {"render", kColorizer, s.file("in.exr"), s.file("out.png")});
    EXPECT_EQ(c.status, 1) << c.err;
    EXPECT_TRUE(has(c.err, "its data window (48x32 at -100,-50) lies outside its display window (20x12 at 0,0)"))
        << c.err;
    EXPECT_FALSE(fs::exists(s.file("out.png")));
}

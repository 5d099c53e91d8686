// Formats but PNG are read and written in a helper process: whatever the
// image library does there (crash, abort, exit, spin, sleep, take all the
// memory, end the process on a full disk), velto-host fails that one file
// with the reason, leaves no output, and a sequence with --keep-going
// renders the frames around it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image_io.h"
#include "image_png.h"
#include "noise_world.h"
#include "velto_host.h"
#include "velto_host_run.h"

namespace fs = std::filesystem;
using velto::host::World;
using velto::test::Scratch;

extern char** environ;

namespace {

const std::string kColorizer = VELTO_PLUGIN_DIR "/velto_color_extract.so";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Outcome {
    int status = -1;   // exit status, -1 when it did not exit
    std::string output;  // standard output and error
    long max_rss_kb = 0;  // the largest of velto-host and the helpers it waited for
};

// Runs PROGRAM with ARGS; the resource use is that of the process and of
// the children it reaped (its helpers), from wait4.
Outcome run(const Scratch& s, const std::string& program, const std::vector<std::string>& args)
{
    std::vector<std::string> argv_s = {program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = s.file("run.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    Outcome r;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        r.output = "could not start " + program;
        return r;
    }
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.max_rss_kb = use.ru_maxrss;
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    r.output = text.str();
    return r;
}

// velto-host laid out as installed, with the stand-in module beside its
// helper in place of the real one.
struct FaultyLayout {
    Scratch s;
    std::string exe = s.file("bin/velto-host");
    FaultyLayout()
    {
        fs::create_directories(s.file("bin"));
        fs::create_directories(s.file("lib/velto-host"));
        fs::copy_file(VELTO_HOST_EXE, exe);
        fs::copy_file(VELTO_CODEC_EXE, s.file("lib/velto-host/velto-codec"));
        fs::copy_file(VELTO_FAULTY_CODEC, s.file("lib/velto-host/velto_host_oiio.so"));
    }
    Outcome render(const std::string& in, const std::string& out, std::vector<std::string> more = {}) const
    {
        std::vector<std::string> args = {"render", kColorizer, in, out, "--set", "color=#ffffff"};
        args.insert(args.end(), more.begin(), more.end());
        return run(s, exe, args);
    }
};

World picture()
{
    World w(24, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            w.at(x, y) = PF_Pixel{255, static_cast<A_u_char>(10 * x), static_cast<A_u_char>(15 * y),
                                  static_cast<A_u_char>(x + y)};
    return w;
}

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(Isolate, ImageLibraryMisbehaviourFailsTheFileWithTheReason)
{
    FaultyLayout l;
    velto::imageio::write_png(l.s.file("in.png"), picture());
    // A real TIFF first: the stand-in passes plain names to the real module.
    ASSERT_EQ(l.render(l.s.file("in.png"), l.s.file("good.tif")).status, 0);
    struct Case {
        const char* word;
        std::vector<std::string> options;
        std::string expected;  // in the message
    };
    const std::vector<Case> cases = {
        {"crash", {}, "crashed (signal "},
        {"abort", {}, "crashed (signal "},
        {"exit", {}, "ended its process (exit status 3) in the image library"},
        {"spin", {"--codec-timeout", "2"}, "limit of 2 s (--codec-timeout)"},
        {"sleep", {"--codec-timeout", "1"}, "took longer than the time limit of 1 s (--codec-timeout)"},
        // The sanitizer's allocator ends the process where a plain one
        // returns nothing to the library.
        {"hog", {"--max-memory", "64MB"}, kSanitized ? "decoding '" : "exceeded the memory limit of 64 MB (--max-memory)"},
    };
    for (const Case& c : cases) {
        const std::string in = l.s.file(std::string("frame-") + c.word + ".tif");
        fs::copy_file(l.s.file("good.tif"), in, fs::copy_options::overwrite_existing);
        const std::string out = l.s.file(std::string("out-") + c.word + ".png");
        const Outcome r = l.render(in, out, c.options);
        EXPECT_EQ(r.status, 1) << c.word << ": " << r.output;
        EXPECT_TRUE(contains(r.output, "decoding '" + in + "'")) << c.word << ": " << r.output;
        EXPECT_TRUE(contains(r.output, c.expected)) << c.word << ": " << r.output;
        EXPECT_FALSE(fs::exists(out)) << c.word;
    }
    // Writes the same way: the old output stays as it was.
    write_text(l.s.file("out-crash.tif"), "old");
    const Outcome w = l.render(l.s.file("in.png"), l.s.file("out-crash.tif"));
    EXPECT_EQ(w.status, 1) << w.output;
    EXPECT_TRUE(contains(w.output, "encoding '" + l.s.file("out-crash.tif") + "' crashed (signal ")) << w.output;
    std::ifstream old(l.s.file("out-crash.tif"));
    std::string kept;
    std::getline(old, kept);
    EXPECT_EQ(kept, "old");
    for (const auto& e : fs::directory_iterator(l.s.file("")))
        EXPECT_NE(e.path().filename().string().rfind(".velto-", 0), 0u) << "temporary left: " << e.path();
}

TEST(Isolate, SequenceWithKeepGoingRendersTheFramesAroundACrash)
{
    FaultyLayout l;
    velto::imageio::write_png(l.s.file("in.png"), picture());
    for (int f = 1; f <= 6; ++f) {
        const std::string name = l.s.file("in." + std::to_string(f) + ".tif");
        if (f == 3 || f == 4)
            write_text(name, f == 3 ? "misbehave:crash" : "misbehave:exit");
        else
            ASSERT_EQ(l.render(l.s.file("in.png"), name).status, 0);
    }
    const Outcome r = l.render(l.s.file("in.%d.tif"), l.s.file("out.%d.png"), {"--frames", "1-6", "--keep-going", "-q"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "decoding '" + l.s.file("in.3.tif") + "' crashed (signal ")) << r.output;
    EXPECT_TRUE(contains(r.output, "decoding '" + l.s.file("in.4.tif") + "' ended its process")) << r.output;
    EXPECT_TRUE(contains(r.output, "2 of 6 frames failed: 3, 4")) << r.output;
    for (int f : {1, 2, 5, 6}) EXPECT_TRUE(fs::exists(l.s.file("out." + std::to_string(f) + ".png"))) << f;
    for (int f : {3, 4}) EXPECT_FALSE(fs::exists(l.s.file("out." + std::to_string(f) + ".png"))) << f;
    // Without --keep-going the crash ends the run there.
    const Outcome stop = l.render(l.s.file("in.%d.tif"), l.s.file("stop.%d.png"), {"--frames", "1-6", "-q"});
    EXPECT_EQ(stop.status, 1) << stop.output;
    EXPECT_FALSE(fs::exists(l.s.file("stop.5.png")));
}

TEST(Isolate, ALibraryThatEndsTheProcessOnAFullDiskSaysNoSpaceLeft)
{
    FaultyLayout l;
    velto::imageio::write_png(l.s.file("in.png"), picture());
    const Outcome r = l.render(l.s.file("in.png"), l.s.file("disk-full.jpg"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "cannot write '" + l.s.file("disk-full.jpg") + "': No space left on device"))
        << r.output;
    EXPECT_FALSE(fs::exists(l.s.file("disk-full.jpg")));
}

// libjpeg itself on a full file system: a small tmpfs mounted over a folder
// of the test's own, in a user and mount namespace of its own.
TEST(Isolate, JpegOnAFullFileSystemIsACleanFailure)
{
    Scratch s;
    velto::imageio::write_png(s.file("in.png"), picture());
    // Large enough that its JPEG cannot fit in the 8 KB disk.
    World big(400, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x)
            big.at(x, y) = PF_Pixel{255, static_cast<A_u_char>((x * 7919 + y * 104729) >> 3),
                                    static_cast<A_u_char>((x * y) >> 2), static_cast<A_u_char>(x ^ y)};
    velto::imageio::write_png(s.file("big.png"), big);
    fs::create_directories(s.file("disk"));
    const std::string script = "mount -t tmpfs -o size=8k tmpfs '" + s.file("disk") + "' || exit 77; '" +
                               std::string(VELTO_HOST_EXE) + "' render '" + kColorizer + "' '" + s.file("big.png") +
                               "' '" + s.file("disk/out.jpg") + "' --set color=#ffffff; status=$?; ls -A '" +
                               s.file("disk") + "'; exit $status";
    const Outcome r = run(s, "/usr/bin/unshare", {"-rm", "sh", "-c", script});
    if (r.status == 77 || contains(r.output, "unshare failed") || contains(r.output, "Operation not permitted"))
        GTEST_SKIP() << "no user and mount namespace here: " << r.output;
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "No space left on device")) << r.output;
    EXPECT_FALSE(contains(r.output, ".velto-")) << "a temporary was left: " << r.output;
    EXPECT_FALSE(contains(r.output, "out.jpg\n")) << r.output;
}

// The helpers are copies of one fork server, each this process's own child.
// Many coding at once give the bytes each gives alone, and a server that is
// gone only means that the next helpers are started another way.
namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string pixels_of(const World& w)
{
    std::string bytes;
    for (int y = 0; y < w.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(&w.at(0, y)), 4 * static_cast<std::size_t>(w.width()));
    return bytes;
}

// The fork servers among this process's children (its copies say --copy).
std::vector<pid_t> fork_servers()
{
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const std::size_t end = text.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream rest(text.substr(end + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid != getpid()) continue;
        const std::string cmdline = slurp((e.path() / "cmdline").string());
        if (cmdline.find("--fork-server") != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

// Runs CODE(i) for i in [0, COUNT) on as many threads at once.
template <class F>
void at_once(int count, F code)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back([&code, i] { code(i); });
    for (std::thread& t : threads) t.join();
}

}  // namespace

TEST(CodecServer, FilesCodedManyAtOnceAreTheBytesOfEachCodedAlone)
{
    using velto::imageio::Depth;
    Scratch s;
    struct Format {
        const char* ext;
        std::optional<Depth> depth;
    };
    // (DPX is left out: its header holds the time it was written; SGI too,
    // whose writer fills its header with whatever memory held.)
    const std::vector<Format> formats = {{"tif", {}},         {"tif", Depth::u16}, {"exr", Depth::half},
                                         {"exr", Depth::f32}, {"tga", {}},         {"bmp", {}}};
    constexpr int kFrames = 10;
    for (const Format& f : formats) {
        const std::string tag = std::string(f.ext) + (f.depth ? velto::imageio::depth_name(*f.depth) : "");
        std::vector<velto::imageio::Image> frames(kFrames);
        // A time of writing of their own: the writers would put the clock's.
        for (int i = 0; i < kFrames; ++i) {
            frames[i].world = velto::test::noise(97 + i, 61, 40 + i);
            frames[i].metadata.texts = {{"DateTime", "2026:01:01 00:00:00"}};
        }
        velto::imageio::WriteOptions options;
        options.depth = f.depth;
        auto name = [&](const char* how, int i) { return s.file(tag + "-" + how + "-" + std::to_string(i) + "." + f.ext); };
        for (int i = 0; i < kFrames; ++i) velto::imageio::write_image(name("alone", i), frames[i], options);
        std::vector<std::string> errors(kFrames);
        at_once(kFrames, [&](int i) {
            try {
                velto::imageio::write_image(name("together", i), frames[i], options);
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
        std::vector<std::string> alone(kFrames), together(kFrames);
        for (int i = 0; i < kFrames; ++i) alone[i] = pixels_of(velto::imageio::read_image(name("alone", i)).world);
        at_once(kFrames, [&](int i) {
            try {
                together[i] = pixels_of(velto::imageio::read_image(name("alone", i)).world);
            } catch (const std::exception& e) {
                errors[i] += e.what();
            }
        });
        for (int i = 0; i < kFrames; ++i) {
            EXPECT_EQ(errors[i], "") << tag << " frame " << i;
            EXPECT_EQ(slurp(name("alone", i)), slurp(name("together", i))) << tag << " frame " << i;
            EXPECT_EQ(alone[i], together[i]) << tag << " frame " << i;
            EXPECT_EQ(alone[i].size(), 4u * (97 + i) * 61) << tag << " frame " << i;
        }
    }
}

TEST(CodecServer, HelpersAreStillStartedWhenTheServerIsKilled)
{
    Scratch s;
    velto::imageio::Image image;
    image.world = velto::test::noise(64, 48, 7);
    const std::string first = s.file("first.tif");
    velto::imageio::write_image(first, image, {});
    const std::vector<pid_t> servers = fork_servers();
    // The sanitizer's allocator limits are set as a process starts, so its
    // builds start every helper directly.
    ASSERT_EQ(servers.size(), kSanitized ? 0u : 1u);
    for (pid_t p : servers) ASSERT_EQ(kill(p, SIGKILL), 0);
    // More at once than the helpers there are: new ones are needed.
    constexpr int kMany = 8;
    std::vector<std::string> errors(kMany), read(kMany);
    at_once(kMany, [&](int i) {
        try {
            const std::string out = s.file("again-" + std::to_string(i) + ".tif");
            velto::imageio::write_image(out, velto::imageio::read_image(first), {});
            read[i] = slurp(out);
        } catch (const std::exception& e) {
            errors[i] = e.what();
        }
    });
    for (int i = 0; i < kMany; ++i) {
        EXPECT_EQ(errors[i], "") << i;
        EXPECT_EQ(read[i], slurp(first)) << i;
    }
}

// velto-host render and the streams around it: the memory a long sequence
// holds, a FIFO as the input, and a reader of standard output that goes away.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image_png.h"
#include "velto_host.h"
#include "noise_world.h"
#include "velto_host_run.h"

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

struct Child {
    int status = -1;         // exit status, or -1 when it did not exit normally
    long max_rss_kb = 0;     // its peak resident memory
    std::string errors;      // its standard error
};

// Runs velto-host with ARGS; its standard output goes to OUT_FD (or to a
// file in S when OUT_FD is -1), its standard error to a file, and SIGPIPE
// has its default action in it whatever this test process does with it.
// AFTER_START runs in this process while the child runs.
Child run(const Scratch& s, const std::vector<std::string>& args, int out_fd = -1,
          const std::function<void()>& after_start = {})
{
    std::vector<std::string> argv_s = {VELTO_HOST_EXE};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string err = s.file("stderr.txt");
    const std::string out = s.file("stdout.bin");
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int o = out_fd >= 0 ? out_fd : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (e < 0 || o < 0) _exit(127);
        dup2(e, 2);
        dup2(o, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Child c;
    if (pid < 0) return c;
    if (after_start) after_start();
    int wstatus = 0;
    struct rusage usage {};
    wait4(pid, &wstatus, 0, &usage);
    if (WIFEXITED(wstatus)) c.status = WEXITSTATUS(wstatus);
    c.max_rss_kb = usage.ru_maxrss;
    c.errors = slurp(err);
    return c;
}

}  // namespace

// A long sequence of large frames holds a few frames at a time, not one
// per frame or per thread: its peak memory stays within a few frames of a
// one-frame run (frames of 16 MB, so the in-flight budget binds).
TEST(CliStreams, SequenceMemoryIsAFewFrames)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
#endif
    constexpr int kSide = 2048;
    constexpr int kFrames = 24;
    constexpr long kWorldKb = 4L * kSide * kSide / 1024;
    Scratch s;
    velto::imageio::write_png(s.file("in_1.png"), noise(kSide, kSide, 7));
    for (int f = 2; f <= kFrames; ++f) fs::copy_file(s.file("in_1.png"), s.file("in_" + std::to_string(f) + ".png"));

    const Child one = run(s, {"render", kColorizer, s.file("in_%d.png"), s.file("one_%d.png"), "--frames", "1", "-q"});
    ASSERT_EQ(one.status, 0) << one.errors;
    const Child all = run(s, {"render", kColorizer, s.file("in_%d.png"), s.file("o_%d.png"), "--frames",
                              "1-" + std::to_string(kFrames), "-q"});
    ASSERT_EQ(all.status, 0) << all.errors;
    EXPECT_TRUE(fs::exists(s.file("o_" + std::to_string(kFrames) + ".png")));
    EXPECT_EQ(slurp(s.file("o_1.png")), slurp(s.file("one_1.png")));
    EXPECT_LT(all.max_rss_kb, one.max_rss_kb + 12 * kWorldKb)
        << "one frame: " << one.max_rss_kb << " KB; " << kFrames << " frames: " << all.max_rss_kb
        << " KB; a frame is " << kWorldKb << " KB";
}

// A FIFO carrying PNG is read from its first byte (the bytes read ahead to
// know its format are given back), and gives the same output as the same
// file on disk; a FIFO that carries no image is refused with a reason.
TEST(CliStreams, FifoInput)
{
    std::signal(SIGPIPE, SIG_IGN);  // a feeder whose reader has gone gets EPIPE
    struct Case {
        const char* name;
        bool png;
    };
    const Case cases[] = {{"in.fifo", true}, {"in", true}, {"text.fifo", false}};
    Scratch s;
    velto::imageio::write_png(s.file("in.png"), noise(300, 200, 3));
    const Child plain = run(s, {"render", kColorizer, s.file("in.png"), s.file("plain.png")});
    ASSERT_EQ(plain.status, 0) << plain.errors;
    for (const Case& k : cases) {
        const std::string fifo = s.file(k.name);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const std::string bytes = k.png ? slurp(s.file("in.png")) : std::string("this is not an image\n");
        std::thread feeder;
        fs::remove(s.file("out.png"));
        const Child c = run(s, {"render", kColorizer, fifo, s.file("out.png")}, -1, [&] {
            feeder = std::thread([fifo, bytes] {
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
        });
        // A reader that never came (or left early) must not leave the feeder
        // waiting in open().
        const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        feeder.join();
        if (unblock >= 0) close(unblock);
        if (k.png) {
            EXPECT_EQ(c.status, 0) << k.name << ": " << c.errors;
            EXPECT_EQ(slurp(s.file("out.png")), slurp(s.file("plain.png"))) << k.name;
        } else {
            EXPECT_EQ(c.status, 1) << k.name;
            EXPECT_NE(c.errors.find("cannot read '" + fifo + "': its content is not an image in any format"),
                      std::string::npos)
                << c.errors;
            EXPECT_FALSE(fs::exists(s.file("out.png")));
        }
        fs::remove(fifo);
    }
}

// A reader of standard output that stops early (as 'head -c 10' does) ends
// the render with one line naming the system's reason and status 1, not a
// silent death by SIGPIPE.
TEST(CliStreams, ClosedPipeOnStandardOutput)
{
    Scratch s;
    // Far larger than a pipe's buffer, so the write meets the closed pipe.
    velto::imageio::write_png(s.file("in.png"), noise(512, 512, 5));
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the child keeps only its standard output
    std::string head;
    const Child c = run(s, {"render", kColorizer, s.file("in.png"), "-"}, fds[1], [&] {
        close(fds[1]);
        char buf[10];
        std::size_t got = 0;
        while (got < sizeof buf) {
            const ssize_t n = read(fds[0], buf + got, sizeof buf - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        head.assign(buf, got);
        close(fds[0]);
    });
    EXPECT_EQ(head.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(c.status, 1) << "a status of -1 is a death by signal; errors: " << c.errors;
    EXPECT_EQ(c.errors, "velto-host: cannot write to standard output: Broken pipe\n");
}

// velto-host render over sequences: frame lists, the ways a file name holds
// a frame number, --skip-existing, --keep-going and the progress reports.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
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
using velto::test::velto_host;

namespace {

const std::string kColorizer = VELTO_PLUGIN_DIR "/velto_color_extract.so";

World grey(int level)
{
    World w(3, 2);
    w.fill(PF_Pixel{255, static_cast<A_u_char>(level), static_cast<A_u_char>(level), static_cast<A_u_char>(level)});
    return w;
}

// The names of the files in S's folder that start with PREFIX.
std::set<std::string> files(const Scratch& s, const std::string& prefix)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(s.file("x")).parent_path())) {
        const std::string n = e.path().filename().string();
        if (n.rfind(prefix, 0) == 0) names.insert(n);
    }
    return names;
}

// The names of the files in FOLDER that start with PREFIX.
std::set<std::string> files_in(const std::string& folder, const std::string& prefix)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(prefix, 0) == 0) names.insert(n);
    }
    return names;
}

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream b;
    b << f.rdbuf();
    return b.str();
}

// Runs velto-host with ARGS and its standard output a pipe nobody reads
// (its read end closed first); the status and what it wrote on stderr.
velto::test::Run with_stdout_unread(const Scratch& s, const std::vector<std::string>& args)
{
    std::vector<std::string> argv_s = {VELTO_HOST_EXE};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    int p[2];
    if (pipe(p) != 0) return {};
    close(p[0]);
    const std::string log = s.file("stderr.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    velto::test::Run run;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(p[1]);
    if (spawned != 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.output = slurp(log);
    return run;
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(CliSequence, EveryFrameListForm)
{
    struct Case {
        const char* frames;
        std::set<std::string> written;
    };
    const Case cases[] = {
        {"5", {"o_5.png"}},
        {"1-4", {"o_1.png", "o_2.png", "o_3.png", "o_4.png"}},
        {"1-8x3", {"o_1.png", "o_4.png", "o_7.png"}},
        {"1,3,5-6", {"o_1.png", "o_3.png", "o_5.png", "o_6.png"}},
        {"-2-1", {"o_-2.png", "o_-1.png", "o_0.png", "o_1.png"}},
        {"-9--8,10", {"o_-9.png", "o_-8.png", "o_10.png"}},
        {"3, 5-6", {"o_3.png", "o_5.png", "o_6.png"}},
        {"1-8:3", {"o_1.png", "o_4.png", "o_7.png"}},
        {"1-3x2, 6-8:2,10", {"o_1.png", "o_3.png", "o_6.png", "o_8.png", "o_10.png"}},
    };
    for (const Case& k : cases) {
        Scratch s;
        velto::imageio::write_png(s.file("in.png"), grey(90));
        auto r = velto_host(s, {"render", kColorizer, s.file("in.png"), s.file("o_%d.png"), "--frames", k.frames});
        EXPECT_EQ(r.status, 0) << k.frames << ": " << r.output;
        EXPECT_EQ(files(s, "o_"), k.written) << k.frames;
    }
    const char* bad[] = {"5-2", "1-10x0", "1-10x",      "a",      "1,,2", "",
                         "3-",  "1-2-3",  "9999999999", "1-10:0", "1, ",  "1-4x2:2"};
    for (const char* frames : bad) {
        Scratch s;
        velto::imageio::write_png(s.file("in.png"), grey(90));
        auto r = velto_host(s, {"render", kColorizer, s.file("in.png"), s.file("o_%d.png"), "--frames", frames});
        EXPECT_EQ(r.status, 2) << frames << ": " << r.output;
        EXPECT_NE(r.output.find(std::string("--frames '") + frames + "'"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("1-10x2"), std::string::npos) << "the valid forms are shown: " << r.output;
        EXPECT_TRUE(files(s, "o_").empty()) << frames;
    }
}

TEST(CliSequence, FrameNumbersInNames)
{
    struct Case {
        const char* in;   // names of input frames 7 and -3 are written from this pattern's expansion
        const char* out;
        const char* frames;
        std::set<std::string> written;
    };
    const Case cases[] = {
        {"in.#.png", "o.#.png", "7", {"o.0007.png"}},
        {"in.@@@.png", "o_@.png", "7", {"o_7.png"}},
        {"in_%04d.png", "o_%03d.png", "-3", {"o_-03.png"}},
        {"in_%d.png", "o_##.png", "7", {"o_00000007.png"}},
        {"in_%4d.png", "o_%%_%d.png", "7", {"o_%_7.png"}},
        {"in%#%@_%d.png", "o%#_#%@.png", "7", {"o#_0007@.png"}},
    };
    const std::map<std::string, std::string> inputs = {
        {"in.#.png", "in.0007.png"}, {"in.@@@.png", "in.007.png"}, {"in_%04d.png", "in_-003.png"},
        {"in_%d.png", "in_7.png"},   {"in_%4d.png", "in_   7.png"}, {"in%#%@_%d.png", "in#@_7.png"}};
    for (const Case& k : cases) {
        Scratch s;
        velto::imageio::write_png(s.file(inputs.at(k.in)), grey(90));
        auto r = velto_host(s, {"render", kColorizer, s.file(k.in), s.file(k.out), "--frames", k.frames});
        EXPECT_EQ(r.status, 0) << k.in << " " << k.out << ": " << r.output;
        EXPECT_EQ(files(s, "o"), k.written) << k.out;
    }
    // Without --frames, %% is a percent sign and # and @ are themselves.
    Scratch s;
    velto::imageio::write_png(s.file("in#1@.png"), grey(90));
    auto r = velto_host(s, {"render", kColorizer, s.file("in#1@.png"), s.file("o_100%%.png")});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(files(s, "o"), std::set<std::string>{"o_100%.png"});
    // %# and %@ are # and @ there too, and in a folder's name.
    fs::create_directory(s.file("take#2"));
    velto::imageio::write_png(s.file("take#2/in.0003.png"), grey(90));
    r = velto_host(s, {"render", kColorizer, s.file("in%#1@.png"), s.file("take%#2/one.png")});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(s.file("take#2/one.png")));
    r = velto_host(s, {"render", kColorizer, s.file("take%#2/in.%04d.png"), s.file("take%#2/o.#.png"), "--frames", "3"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(s.file("take#2/o.0003.png")));
    // Two frame numbers in one name are refused, and the message says how
    // to write a plain #.
    r = velto_host(s, {"render", kColorizer, s.file("in#1@.png"), s.file("o_#_%d.png"), "--frames", "1"});
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("more than one frame number"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("%#"), std::string::npos) << r.output;
    r = velto_host(s, {"render", kColorizer, s.file("take#2/in.%04d.png"), s.file("o.%04d.png"), "--frames", "3"});
    EXPECT_EQ(r.status, 2) << r.output;
}

TEST(CliSequence, SkipExistingLeavesFramesThatAreThere)
{
    Scratch s;
    for (int f = 1; f <= 3; ++f) velto::imageio::write_png(s.file("in_" + std::to_string(f) + ".png"), grey(40 * f));
    velto::imageio::write_png(s.file("o_2.png"), grey(7));  // whole, of the input's size
    const std::string kept = slurp(s.file("o_2.png"));
    auto r = velto_host(s, {"render", kColorizer, s.file("in_%d.png"), s.file("o_%d.png"), "--frames", "1-3",
                            "--skip-existing", "--set", "color=#ffffff"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(slurp(s.file("o_2.png")), kept);
    EXPECT_EQ(velto::imageio::read_png(s.file("o_3.png")).at(0, 0).red, 120);
    // Without it, the frame is rendered again.
    r = velto_host(s, {"render", kColorizer, s.file("in_%d.png"), s.file("o_%d.png"), "--frames", "2",
                       "--set", "color=#ffffff"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(velto::imageio::read_png(s.file("o_2.png")).at(0, 0).red, 80);
}

// --skip-existing leaves only an output that reads back whole, in the
// format its name asks for, with the input's size; anything else at the
// name is rendered again with a note that says why, and a directory is the
// write's error. A single image is treated as a frame is.
TEST(CliSequence, SkipExistingRendersAgainWhatIsNotAWholeOutput)
{
    Scratch made;
    velto::imageio::write_png(made.file("in.png"), noise(64, 48, 5));
    for (const char* name : {"whole.png", "whole.exr", "whole.jpg"})
        ASSERT_EQ(velto_host(made, {"render", kColorizer, made.file("in.png"), made.file(name)}).status, 0) << name;
    const std::string png = slurp(made.file("whole.png")), exr = slurp(made.file("whole.exr"));
    velto::imageio::write_png(made.file("small.png"), noise(63, 48, 5));
    velto::imageio::write_png(made.file("grey.png"), [] {
        World w(64, 48);
        w.fill(PF_Pixel{255, 9, 9, 9});
        return w;
    }());
    struct Case {
        const char* name;
        std::string content;  // "dir" makes a directory
        const char* says;     // the note; nullptr: left as it is
    };
    const Case cases[] = {
        {"o.png", png, nullptr},
        {"o.exr", exr, nullptr},
        {"o.png", "", "it is empty"},
        {"o.png", png.substr(0, png.size() / 2), "it is truncated"},
        {"o.png", png.substr(0, png.size() - 5), "it is truncated"},  // all but IEND's end
        {"o.exr", exr.substr(0, exr.size() / 2), "is rendered again"},
        {"o.png", "not an image at all", "is rendered again"},
        {"o.png", slurp(made.file("whole.jpg")), "it holds jpeg, not the format its name asks for"},
        {"o.exr", png, "it holds png, not the format its name asks for"},
        {"o.png", slurp(made.file("small.png")), "it is 63x48, the input 64x48"},
        {"o.png", slurp(made.file("grey.png")), nullptr},  // written as RGBA: 4 channels
        {"o.png", "dir", nullptr},
    };
    for (const Case& k : cases) {
        for (const bool sequence : {true, false}) {
            Scratch s;
            velto::imageio::write_png(s.file("in_1.png"), noise(64, 48, 5));
            const std::string out = sequence ? std::string(k.name).insert(1, "_%d") : k.name;
            const std::string at = sequence ? std::string(k.name).insert(1, "_1") : k.name;
            if (k.content == "dir")
                fs::create_directory(s.file(at));
            else
                std::ofstream(s.file(at), std::ios::binary) << k.content;
            std::vector<std::string> args = {"render", kColorizer, s.file("in_1.png"), s.file(out), "--skip-existing"};
            if (sequence) args.insert(args.end(), {"--frames", "1"});
            auto r = velto_host(s, args);
            const std::string what = std::string(k.name) + " (" + (sequence ? "sequence" : "single") + "), " +
                                     (k.says ? k.says : "") + ": " + r.output;
            if (k.content == "dir") {
                EXPECT_EQ(r.status, 1) << what;
                EXPECT_NE(r.output.find("it is a directory"), std::string::npos) << what;
                continue;
            }
            ASSERT_EQ(r.status, 0) << what;
            if (!k.says) {
                EXPECT_TRUE(slurp(s.file(at)) == k.content) << "left as it was: " << what;
                EXPECT_EQ(r.output.find("rendered again"), std::string::npos) << what;
                continue;
            }
            EXPECT_NE(r.output.find("'" + s.file(at) + "' is rendered again: "), std::string::npos) << what;
            EXPECT_NE(r.output.find(k.says), std::string::npos) << what;
            // Rendered again: PNG gives the same bytes; OpenEXR stamps the
            // time, a text of fixed length.
            const std::string again = slurp(s.file(at));
            if (std::string(k.name) == "o.png")
                EXPECT_TRUE(again == png) << what;
            else
                EXPECT_TRUE(again != k.content && again.size() == exr.size()) << what;
        }
    }
    // -q leaves the notes out.
    Scratch s;
    velto::imageio::write_png(s.file("in.png"), noise(64, 48, 5));
    std::ofstream(s.file("o.png")) << "";
    auto r = velto_host(s, {"render", kColorizer, s.file("in.png"), s.file("o.png"), "--skip-existing", "-q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(slurp(s.file("o.png")) == png);
}

// A file that would be both a frame's output and a frame's input in one run
// is refused before anything renders, however the names reach it; a frame
// rendered in place once, or named twice with another file for its output,
// renders as before.
TEST(CliSequence, FramesThatCouldReadWhatTheRunWritesAreRefused)
{
    struct Case {
        const char* in;
        const char* out;
        const char* frames;
        const char* says;  // in the refusal; nullptr: the run succeeds
        std::vector<std::pair<std::string, int>> written;  // then: each file is this frame rendered once
    };
    const Case cases[] = {
        {"in_%d.png", "in_%d.png", "1,1,1,2,1", "frame 1 is named 4 times", {}},
        {"in_%d.png", "link/in_%d.png", "1-2,2", "frame 2 is named 2 times", {}},  // a folder linked to the same
        {"in_%d.png", "to_in_%d.png", "1,1", "frame 1 is named 2 times", {}},      // the output a link to the input
        {"in_%d.png", "in_1%d.png", "2,12", "in_12.png' is frame 12's input", {}},
        {"in_2.png", "in_%d.png", "1-3", "in_2.png' is frame 1's input", {}},
        {"in_%d.png", "o_%d.png", "1,1,2", nullptr, {{"o_1.png", 1}, {"o_2.png", 2}}},
        {"in_%d.png", "in_%d.png", "1-2,12", nullptr, {{"in_1.png", 1}, {"in_2.png", 2}, {"in_12.png", 12}}},
        {"in_2.png", "in_%d.png", "2", nullptr, {{"in_2.png", 2}}},
    };
    // Each frame's input rendered once, alone.
    Scratch once;
    for (int f : {1, 2, 12}) {
        velto::imageio::write_png(once.file("in.png"), noise(5, 4, static_cast<unsigned>(f)));
        ASSERT_EQ(velto_host(once, {"render", kColorizer, once.file("in.png"), once.file(std::to_string(f) + ".png"),
                                    "--set", "color=#ff8000"})
                      .status,
                  0);
    }
    for (const Case& k : cases) {
        Scratch s;
        for (int f : {1, 2, 12})
            velto::imageio::write_png(s.file("in_" + std::to_string(f) + ".png"), noise(5, 4, static_cast<unsigned>(f)));
        fs::create_directory_symlink(fs::path(s.file("x")).parent_path(), s.file("link"));
        fs::create_symlink("in_1.png", s.file("to_in_1.png"));
        fs::create_symlink("in_2.png", s.file("to_in_2.png"));
        const auto inputs = [&] { return slurp(s.file("in_1.png")) + slurp(s.file("in_2.png")) + slurp(s.file("in_12.png")); };
        const std::string before = inputs();
        auto r = velto_host(s, {"render", kColorizer, s.file(k.in), s.file(k.out), "--frames", k.frames, "--set",
                                "color=#ff8000"});
        const std::string what = std::string(k.in) + " " + k.out + " " + k.frames + ": " + r.output;
        if (k.says) {
            EXPECT_EQ(r.status, 2) << what;
            EXPECT_NE(r.output.find(k.says), std::string::npos) << what;
            EXPECT_EQ(inputs(), before) << what;
            continue;
        }
        ASSERT_EQ(r.status, 0) << what;
        for (const auto& [name, frame] : k.written)
            EXPECT_EQ(slurp(s.file(name)), slurp(once.file(std::to_string(frame) + ".png"))) << name << ", " << what;
    }
}

TEST(CliSequence, KeepGoingRendersPastAFailingFrameAndListsIt)
{
    Scratch s;
    for (int f : {1, 2, 4, 5}) velto::imageio::write_png(s.file("in_" + std::to_string(f) + ".png"), grey(40 * f));
    std::ofstream(s.file("in_6.png")) << "not an image";
    auto r = velto_host(s, {"render", kColorizer, s.file("in_%d.png"), s.file("o_%d.png"), "--frames", "1-6",
                            "--keep-going", "--set", "color=#ffffff"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(files(s, "o_"), (std::set<std::string>{"o_1.png", "o_2.png", "o_4.png", "o_5.png"}));
    EXPECT_EQ(velto::imageio::read_png(s.file("o_5.png")).at(0, 0).red, 200);
    EXPECT_NE(r.output.find("in_3.png"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("in_6.png"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("2 of 6 frames failed: 3, 6"), std::string::npos) << r.output;
    // Without it, the run ends at frame 3; what was rendered before stays.
    Scratch t;
    for (int f : {1, 2, 4, 5}) velto::imageio::write_png(t.file("in_" + std::to_string(f) + ".png"), grey(40 * f));
    r = velto_host(t, {"render", kColorizer, t.file("in_%d.png"), t.file("o_%d.png"), "--frames", "1-5"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(files(t, "o_"), (std::set<std::string>{"o_1.png", "o_2.png"}));
}

TEST(CliSequence, ProgressForProgramsAndPerFrameTimings)
{
    Scratch s;
    velto::imageio::write_png(s.file("in.png"), grey(90));
    auto r = velto_host(s, {"render", kColorizer, s.file("in.png"), s.file("o_%d.png"), "--frames", "1-3",
                            "--progress", s.file("progress.txt"), "-v"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string p = slurp(s.file("progress.txt"));
    for (const char* key : {"frame=1\n", "frame=3\n", "frames_done=3\n", "total_frames=3\n", "fps=", "eta=",
                            "progress=continue\n"})
        EXPECT_NE(p.find(key), std::string::npos) << key << " in " << p;
    EXPECT_EQ(p.size() - p.rfind("progress=end\n"), 13u) << "the last block ends the file: " << p;
    for (int f = 1; f <= 3; ++f)
        EXPECT_NE(r.output.find("frame " + std::to_string(f) + ": read "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" ms, render "), std::string::npos) << r.output;
    // To standard output; -q and a non-terminal stderr leave stderr empty.
    r = velto_host(s, {"render", kColorizer, s.file("in.png"), s.file("o_%d.png"), "--frames", "1-2", "--progress",
                       "-", "-q"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("frame=", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("progress=end\n"), std::string::npos) << r.output;
    // A progress file that cannot be written stops the run before any frame.
    r = velto_host(s, {"render", kColorizer, s.file("in.png"), s.file("p_%d.png"), "--frames", "1-2", "--progress",
                       s.file("no/such/folder/p.txt")});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("no/such/folder/p.txt"), std::string::npos) << r.output;
    EXPECT_TRUE(files(s, "p_").empty());
}

// A report nobody can read is one warning: the frames are rendered and
// decide the exit status.
TEST(CliSequence, AFailingProgressReportIsOneWarningNotAFailure)
{
    Scratch s;
    for (int f : {1, 2, 3}) velto::imageio::write_png(s.file("in_" + std::to_string(f) + ".png"), grey(40 * f));
    const std::string warning = "warning: cannot write the progress to standard output: Broken pipe";
    auto r = with_stdout_unread(s, {"render", kColorizer, s.file("in_%d.png"), s.file("o_%d.png"), "--frames", "1-3",
                                    "--progress", "-"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, warning), 1u) << r.output;
    EXPECT_EQ(files(s, "o_"), (std::set<std::string>{"o_1.png", "o_2.png", "o_3.png"}));
    // With a frame that fails, the status is that frame's.
    std::ofstream(s.file("in_2.png")) << "not an image";
    r = with_stdout_unread(s, {"render", kColorizer, s.file("in_%d.png"), s.file("p_%d.png"), "--frames", "1-3",
                               "--progress", "-", "--keep-going"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(count(r.output, warning), 1u) << r.output;
    EXPECT_NE(r.output.find("1 of 3 frames failed: 2\n"), std::string::npos) << r.output;
    EXPECT_EQ(files(s, "p_"), (std::set<std::string>{"p_1.png", "p_3.png"}));
}

// The report never shares the stream that carries the image, whatever name
// reaches it.
TEST(CliSequence, ProgressIsRefusedOnTheImagesStream)
{
    Scratch s;
    velto::imageio::write_png(s.file("in.png"), grey(90));
    // velto_host() sends standard output to velto-host.log.
    for (const std::string& report : {std::string("-"), s.file("velto-host.log")}) {
        for (const std::vector<std::string>& frames : {std::vector<std::string>{"--frames", "1"}, {}}) {
            std::vector<std::string> args = {"render", kColorizer, s.file("in.png"), "-", "--progress", report};
            args.insert(args.end(), frames.begin(), frames.end());
            auto r = velto_host(s, args);
            EXPECT_EQ(r.status, 2) << report << ": " << r.output;
            EXPECT_NE(r.output.find("--progress '" + report + "': that is standard output"), std::string::npos)
                << r.output;
            EXPECT_EQ(r.output.find("PNG"), std::string::npos) << "no image was written: " << r.output;
        }
    }
    // Another file is fine.
    auto r = velto_host(s, {"render", kColorizer, s.file("in.png"), "-", "--frames", "1", "--progress",
                            s.file("p.txt")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.rfind("\x89PNG", 0), 0u);
    EXPECT_NE(slurp(s.file("p.txt")).find("progress=end\n"), std::string::npos);
}

// A sequence ended by any signal meant to end it leaves no temporary and
// only whole frames. velto-host runs in a process group of its own, which
// the signal is sent to, without core dumps.
TEST(CliSequence, EverySignalThatEndsARunRemovesItsTemporaries)
{
    Scratch s;
    velto::imageio::write_png(s.file("in.png"), noise(700, 700, 3));  // slow enough to be caught writing
    struct Case {
        int signo;
        bool signalled;  // ends by the signal's own default action once clean
    };
    for (const Case k : {Case{SIGQUIT, true}, Case{SIGUSR1, false}, Case{SIGALRM, false}, Case{SIGTERM, false}}) {
        const std::string seq = s.file("seq");
        fs::create_directories(seq);
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setpgid(0, 0);
            // As a shell starts a job: an ignored signal would stay ignored.
            signal(k.signo, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            const int log = open(s.file("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 1);
            dup2(log, 2);
            const std::string in = s.file("in.png"), out = seq + "/o_%04d.png";
            execl(VELTO_HOST_EXE, VELTO_HOST_EXE, "render", kColorizer.c_str(), in.c_str(), out.c_str(), "--frames",
                  "1-200", static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(pid, pid);  // either side may get there first
        // The signal lands while a frame's temporary exists; should the run
        // end first, the test says so.
        int status = 0;
        bool caught = false, ended = false;
        while (!caught && !ended) {
            caught = !files_in(seq, ".velto-").empty() && fs::exists(seq + "/o_0001.png");
            if (!caught) {
                ended = waitpid(pid, &status, WNOHANG) == pid;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        if (caught) {
            kill(-pid, k.signo);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(caught) << strsignal(k.signo) << ": the run ended before a temporary was seen";
        if (k.signalled) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == k.signo) << strsignal(k.signo) << " " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + k.signo) << strsignal(k.signo) << " " << status;
        }
        EXPECT_TRUE(files_in(seq, ".velto-").empty()) << strsignal(k.signo);
        EXPECT_FALSE(fs::exists(seq + "/o_0200.png"));
        for (const auto& e : fs::directory_iterator(seq))
            EXPECT_NO_THROW(velto::imageio::read_png(e.path().string())) << e.path();
        fs::remove_all(seq);
    }
}

// -v's read time is the read's own: the input comes through a FIFO whose
// writer holds the image back for a while after velto-host has opened it, so
// the read cannot take less than that pause on any machine; a slow machine
// only makes it longer.
TEST(CliSequence, VerboseReadTimeIsTheRead)
{
    Scratch s;
    velto::imageio::write_png(s.file("in.png"), noise(64, 48, 7));
    const std::string png = slurp(s.file("in.png"));
    const std::string fifo = s.file("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    constexpr int kPauseMs = 300;
    std::thread writer([&] {
        // A reader gone early makes write fail with EPIPE, not end the test.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        const int fd = open(fifo.c_str(), O_WRONLY);  // returns once velto-host opens its end
        if (fd < 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
        for (std::size_t done = 0; done < png.size();) {
            const ssize_t n = write(fd, png.data() + done, png.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(fd);
    });
    auto r = velto_host(s, {"render", kColorizer, fifo, s.file("o_%d.png"), "--frames", "1", "-v"});
    // Should velto-host never have opened the FIFO, the writer still waits.
    const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (unblock >= 0) close(unblock);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string key = "frame 1: read ";
    const std::size_t at = r.output.find(key);
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_GE(std::stod(r.output.substr(at + key.size())), kPauseMs) << r.output;
}

// On a terminal: one line redrawn per frame, a summary, and an error that
// starts a line of its own.
TEST(CliSequence, ProgressLineOnATerminal)
{
    Scratch s;
    for (int f : {1, 2, 4}) velto::imageio::write_png(s.file("in_" + std::to_string(f) + ".png"), grey(40 * f));
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string in = s.file("in_%d.png"), out = s.file("o_%d.png");
        execl(VELTO_HOST_EXE, VELTO_HOST_EXE, "render", kColorizer.c_str(), in.c_str(), out.c_str(), "--frames", "1-4",
              "--keep-going", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the child has gone
        text.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    for (const char* part : {"\rvelto-host: frame 1 (1 of 4,  25%)", "frame 3 (3 of 4,  75%)", "frames/s", " left", "(4 of 4, 100%)",
                             "velto-host: 3 frames in ", ", 1 failed"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    const std::size_t error = text.find("velto-host: cannot read");
    ASSERT_NE(error, std::string::npos) << text;
    EXPECT_EQ(text[error - 1], '\n') << "the error starts its own line: " << text;
}

// Frames of two sizes in one sequence, in runs long enough that a frame's
// memory serves a later frame, with single frames of the other size
// between: every output is what the frame gives rendered alone, for the
// colorizer and for a plug-in that copies only the input's pixels whose red
// is 128 or more and leaves the others as the host gave them (zero, as for
// a single frame), so an output reused without being cleared would show.
TEST(CliSequence, FramesOfTwoSizesRenderAsEachAlone)
{
    constexpr int kFrames = 40;
    const auto size_of = [](int f) {
        return (f > 14 && f <= 28) || f == 31 || f == 35 ? std::pair{40, 57} : std::pair{48, 32};
    };
    Scratch s;
    for (int f = 1; f <= kFrames; ++f) {
        const auto [w, h] = size_of(f);
        velto::imageio::write_png(s.file("in_" + std::to_string(f) + ".png"), noise(w, h, static_cast<unsigned>(f)));
    }
    const std::string faulty = VELTO_FAULTY_DIR "/cli_faulty.so";
    struct Case {
        std::string plugin, set;
    };
    const Case cases[] = {{kColorizer, "color=#ff8000"}, {faulty, "fault=sparse"}};
    for (const Case& k : cases) {
        auto r = velto_host(s, {"render", k.plugin, s.file("in_%d.png"), s.file("o_%d.png"), "--frames",
                                "1-" + std::to_string(kFrames), "--set", k.set, "-q"});
        ASSERT_EQ(r.status, 0) << k.set << ": " << r.output;
        for (int f = 1; f <= kFrames; ++f) {
            const std::string n = std::to_string(f);
            r = velto_host(s, {"render", k.plugin, s.file("in_" + n + ".png"), s.file("one.png"), "--set", k.set});
            ASSERT_EQ(r.status, 0) << k.set << ": " << r.output;
            EXPECT_EQ(slurp(s.file("o_" + n + ".png")), slurp(s.file("one.png"))) << k.set << ", frame " << f;
        }
    }
    // What the plug-in leaves is zero in the last frame of a run, as in a
    // single frame's new output.
    const World in = velto::imageio::read_png(s.file("in_28.png"));
    const World out = velto::imageio::read_png(s.file("o_28.png"));
    ASSERT_EQ(out.width(), 40);
    int left = 0;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const PF_Pixel p = out.at(x, y), q = in.at(x, y);
            if (q.red >= 128) {
                EXPECT_TRUE(p.alpha == q.alpha && p.red == q.red && p.green == q.green && p.blue == q.blue);
            } else {
                EXPECT_EQ(p.alpha | p.red | p.green | p.blue, 0) << x << "," << y;
                ++left;
            }
        }
    EXPECT_GT(left, 0);
}

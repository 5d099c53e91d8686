// velto-host for render farms: --chunk I/N over a sequence, 'velto-host
// frames LIST --chunks N', and the progress reports a farm reads (the last
// block's failed frames and counts, Open Job Description's lines).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image_png.h"
#include "noise_world.h"
#include "velto_host.h"
#include "velto_host_run.h"

namespace fs = std::filesystem;
using velto::test::noise;
using velto::test::Scratch;
using velto::test::velto_host;

namespace {

const std::string kColorizer = VELTO_PLUGIN_DIR "/velto_color_extract.so";

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream b;
    b << f.rdbuf();
    return b.str();
}

// The files in S's folder whose names start with PREFIX, by name.
std::map<std::string, std::string> files(const Scratch& s, const std::string& prefix)
{
    std::map<std::string, std::string> named;
    for (const auto& e : fs::directory_iterator(fs::path(s.file("x")).parent_path())) {
        const std::string n = e.path().filename().string();
        if (n.rfind(prefix, 0) == 0) named[n.substr(prefix.size())] = slurp(e.path().string());
    }
    return named;
}

std::set<std::string> names(const std::map<std::string, std::string>& named)
{
    std::set<std::string> n;
    for (const auto& [name, bytes] : named) n.insert(name);
    return n;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The last block of a key=value report: its keys in order, and their values.
std::vector<std::pair<std::string, std::string>> last_block(const std::string& report)
{
    std::vector<std::pair<std::string, std::string>> block;
    for (const std::string& line : lines(report)) {
        if (line.rfind("frame=", 0) == 0 || (!block.empty() && block.back().first == "progress")) block.clear();
        if (line.rfind("frame=", 0) == 0) continue;
        const std::size_t eq = line.find('=');
        block.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
    }
    return block;
}

std::string value(const std::vector<std::pair<std::string, std::string>>& block, const std::string& key)
{
    for (const auto& [k, v] : block)
        if (k == key) return v;
    return "(none)";
}

// Frames FIRST to LAST as distinct inputs in_N.png of S.
void write_inputs(const Scratch& s, int first, int last)
{
    for (int f = first; f <= last; ++f)
        velto::imageio::write_png(s.file("in_" + std::to_string(f) + ".png"), noise(5, 4, static_cast<unsigned>(f)));
}

std::set<std::string> pngs(std::initializer_list<int> frames)
{
    std::set<std::string> n;
    for (int f : frames) n.insert(std::to_string(f) + ".png");
    return n;
}

}  // namespace

// Each chunk renders exactly its part; the chunks together are one run's
// frames, byte for byte, with no frame rendered twice.
TEST(CliFarm, ChunksRenderTheirPartAndTogetherTheWholeRun)
{
    Scratch s;
    write_inputs(s, 1, 12);
    const std::string list = "1-7:2, 8-12";  // 1,3,5,7,8,9,10,11,12: 9 frames
    auto r = velto_host(s, {"render", kColorizer, s.file("in_%d.png"), s.file("all_%d.png"), "--frames", list, "--set",
                            "color=#ff8000", "-q"});
    ASSERT_EQ(r.status, 0) << r.output;
    const auto whole = files(s, "all_");
    ASSERT_EQ(names(whole), pngs({1, 3, 5, 7, 8, 9, 10, 11, 12}));
    // 9 frames in 4 parts: 3, 2, 2 and 2.
    const std::set<std::string> parts[] = {pngs({1, 3, 5}), pngs({7, 8}), pngs({9, 10}), pngs({11, 12})};
    std::map<std::string, std::string> together;
    for (int i = 1; i <= 4; ++i) {
        const std::string prefix = "part" + std::to_string(i) + "_";
        r = velto_host(s, {"render", kColorizer, s.file("in_%d.png"), s.file(prefix + "%d.png"), "--frames", list,
                           "--chunk", std::to_string(i) + "/4", "--set", "color=#ff8000", "-q"});
        ASSERT_EQ(r.status, 0) << i << ": " << r.output;
        const auto part = files(s, prefix);
        EXPECT_EQ(names(part), parts[i - 1]) << "chunk " << i << "/4";
        for (const auto& [name, bytes] : part) EXPECT_TRUE(together.emplace(name, bytes).second) << name << " twice";
    }
    EXPECT_EQ(together, whole);
}

TEST(CliFarm, ChunkErrorsAndEmptyParts)
{
    Scratch s;
    write_inputs(s, 1, 3);
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case bad[] = {
        {{"--frames", "1-3", "--chunk", "0/4"}, "--chunk '0/4': there is no part 0 of 4"},
        {{"--frames", "1-3", "--chunk", "5/4"}, "--chunk '5/4': there is no part 5 of 4"},
        {{"--frames", "1-3", "--chunk", "2"}, "--chunk '2': not two whole numbers I/N"},
        {{"--frames", "1-3", "--chunk", ""}, "--chunk '': not two whole numbers I/N"},
        {{"--chunk", "1/2"}, "--chunk '1/2' cuts a sequence: give --frames too"},
        // The whole list is checked, whichever chunk is asked for.
        {{"--frames", "1-3,9-2", "--chunk", "1/2"}, "'9-2' ends before it starts"},
    };
    for (const Case& k : bad) {
        std::vector<std::string> args = {"render", kColorizer, s.file("in_%d.png"), s.file("o_%d.png")};
        args.insert(args.end(), k.args.begin(), k.args.end());
        auto r = velto_host(s, args);
        EXPECT_EQ(r.status, 2) << k.says << ": " << r.output;
        EXPECT_NE(r.output.find(k.says), std::string::npos) << r.output;
        EXPECT_TRUE(files(s, "o_").empty()) << k.says;
    }
    // More parts than frames: the parts past them are empty, which a job
    // array's extra tasks should not fail on.
    auto r = velto_host(s, {"render", kColorizer, s.file("in_%d.png"), s.file("o_%d.png"), "--frames", "1-3", "--chunk",
                            "5/5", "--progress", s.file("p.txt")});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("--chunk 5/5 holds no frame: --frames '1-3' lists 3 frames"), std::string::npos)
        << r.output;
    EXPECT_TRUE(files(s, "o_").empty());
    const auto block = last_block(slurp(s.file("p.txt")));
    EXPECT_EQ(value(block, "total_frames"), "0");
    EXPECT_EQ(value(block, "progress"), "end");
    r = velto_host(
        s, {"render", kColorizer, s.file("in_%d.png"), s.file("o_%d.png"), "--frames", "1-3", "--chunk", "3/5"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(names(files(s, "o_")), pngs({3}));
}

TEST(CliFarm, FramesCommandPrintsTheParts)
{
    Scratch s;
    auto r = velto_host(s, {"frames", "1-1000", "--chunks", "7"});
    ASSERT_EQ(r.status, 0) << r.output;
    // 1000 = 6 x 143 + 142: the first six parts hold the frame more.
    EXPECT_EQ(r.output, "1-143\n144-286\n287-429\n430-572\n573-715\n716-858\n859-1000\n");
    struct Case {
        std::vector<std::string> args;
        const char* printed;
    };
    const Case cases[] = {
        {{"frames", "3, 5-10"}, "3,5-10\n"},
        {{"frames", "1-20:2", "--chunks", "3"}, "1-7x2\n9-13x2\n15-19x2\n"},
        {{"frames", "1-4, 1-20x5", "--chunks", "2"}, "1-4\n1-16x5\n"},
        {{"frames", "--chunks", "5", "--", "-5--1"}, "-5\n-4\n-3\n-2\n-1\n"},
    };
    for (const Case& k : cases) {
        r = velto_host(s, k.args);
        EXPECT_EQ(r.status, 0) << k.args[1] << ": " << r.output;
        EXPECT_EQ(r.output, k.printed) << k.args[1];
    }
    const Case bad[] = {
        {{"frames", "1-7", "--chunks", "8"}, "--chunks 8: '1-7' has 7 frames, so at most 7 parts"},
        {{"frames", "1-7", "--chunks", "0"}, "--chunks"},
        {{"frames", "1-7x"}, "LIST '1-7x': '1-7x' needs a step of 1 or more after x"},
        {{"frames"}, "LIST"},
    };
    for (const Case& k : bad) {
        r = velto_host(s, k.args);
        EXPECT_EQ(r.status, 2) << k.printed << ": " << r.output;
        EXPECT_NE(r.output.find(k.printed), std::string::npos) << r.output;
    }
}

// What 'frames' prints is what render's --frames reads: the parts of a
// mixed list, rendered one by one, are one run's frames.
TEST(CliFarm, FramesCommandsPartsAreFramesValues)
{
    Scratch s;
    write_inputs(s, 1, 20);
    const std::string list = "1-20:3, 2, 14-15";
    auto r = velto_host(s, {"frames", list, "--chunks", "3"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> parts = lines(r.output);
    ASSERT_EQ(parts.size(), 3u) << r.output;
    r = velto_host(s, {"render", kColorizer, s.file("in_%d.png"), s.file("all_%d.png"), "--frames", list, "-q"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::map<std::string, std::string> together;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The same part as --chunk renders.
        r = velto_host(s, {"render", kColorizer, s.file("in_%d.png"), s.file("c" + std::to_string(i) + "_%d.png"),
                           "--frames", list, "--chunk", std::to_string(i + 1) + "/3", "-q"});
        ASSERT_EQ(r.status, 0) << r.output;
        r = velto_host(s, {"render", kColorizer, s.file("in_%d.png"), s.file("p" + std::to_string(i) + "_%d.png"),
                           "--frames", parts[i], "-q"});
        ASSERT_EQ(r.status, 0) << parts[i] << ": " << r.output;
        const auto part = files(s, "p" + std::to_string(i) + "_");
        EXPECT_EQ(part, files(s, "c" + std::to_string(i) + "_")) << parts[i];
        for (const auto& [name, bytes] : part) EXPECT_TRUE(together.emplace(name, bytes).second) << name << " twice";
    }
    EXPECT_EQ(together, files(s, "all_"));
}

// The last block of --progress: failed frames by number, skipped frames
// apart from rendered ones, and the run's whole frame count as the total.
TEST(CliFarm, LastProgressBlockNamesFailedAndSkippedFrames)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::set<int> broken;    // inputs that are no image
        std::set<int> existing;  // outputs rendered before
        std::map<std::string, std::string> wanted;
    };
    const Case cases[] = {
        {"keep going past two",
         {"--frames", "1-6", "--keep-going"},
         {3, 6},
         {},
         {{"frames_done", "4"},
          {"frames_failed", "2"},
          {"frames_skipped", "0"},
          {"total_frames", "6"},
          {"failed_frames", "3,6"}}},
        {"neighbours",
         {"--frames", "1-6", "--keep-going"},
         {2, 3, 4},
         {},
         {{"frames_failed", "3"}, {"failed_frames", "2-4"}}},
        // Without --keep-going the run ends at the failure, which is still counted.
        {"stop at the first",
         {"--frames", "1-5"},
         {3},
         {},
         {{"frames_done", "2"}, {"frames_failed", "1"}, {"total_frames", "5"}, {"failed_frames", "3"}}},
        {"skip existing",
         {"--frames", "1-6", "--skip-existing"},
         {},
         {1, 2, 5},
         {{"frames_done", "3"}, {"frames_skipped", "3"}, {"total_frames", "6"}, {"failed_frames", "(none)"}}},
        // A chunk's total is the chunk's frames, skipped ones included.
        {"skip existing in a chunk",
         {"--frames", "1-6", "--skip-existing", "--chunk", "2/2"},
         {},
         {1, 4},
         {{"frames_done", "2"}, {"frames_skipped", "1"}, {"total_frames", "3"}}},
        {"skip and fail",
         {"--frames", "1-6", "--skip-existing", "--keep-going"},
         {4},
         {1, 2},
         {{"frames_done", "3"},
          {"frames_skipped", "2"},
          {"frames_failed", "1"},
          {"total_frames", "6"},
          {"failed_frames", "4"}}},
    };
    for (const Case& k : cases) {
        Scratch s;
        write_inputs(s, 1, 6);
        for (int f : k.broken) std::ofstream(s.file("in_" + std::to_string(f) + ".png")) << "not an image";
        for (int f : k.existing) velto::imageio::write_png(s.file("o_" + std::to_string(f) + ".png"), noise(5, 4, 99));
        std::vector<std::string> args = {
            "render", kColorizer, s.file("in_%d.png"), s.file("o_%d.png"), "--progress", s.file("p.txt"), "-q"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        auto r = velto_host(s, args);
        EXPECT_EQ(r.status, k.broken.empty() ? 0 : 1) << k.what << ": " << r.output;
        const std::string report = slurp(s.file("p.txt"));
        const auto block = last_block(report);
        EXPECT_EQ(value(block, "progress"), "end") << k.what << ": " << report;
        for (const auto& [key, wanted] : k.wanted) EXPECT_EQ(value(block, key), wanted) << k.what << ", " << key;
    }
}

// A run without failures reports as it always has: the same keys in the
// same order, in every block.
TEST(CliFarm, ProgressBlocksKeepTheirKeys)
{
    Scratch s;
    write_inputs(s, 1, 3);
    auto r = velto_host(
        s, {"render", kColorizer, s.file("in_%d.png"), s.file("o_%d.png"), "--frames", "1-3", "--progress", "-", "-q"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> keys = {"frames_done", "frames_failed", "frames_skipped", "total_frames", "fps",
                                           "elapsed",     "eta",           "progress"};
    std::vector<std::string> seen;
    int blocks = 0;
    for (const std::string& line : lines(r.output)) {
        if (line.rfind("frame=", 0) == 0) continue;
        seen.push_back(line.substr(0, line.find('=')));
        if (seen.size() == keys.size()) {
            EXPECT_EQ(seen, keys) << r.output;
            seen.clear();
            ++blocks;
        }
    }
    EXPECT_TRUE(seen.empty()) << r.output;
    EXPECT_EQ(blocks, 4) << "one block a frame and the last: " << r.output;
}

// --progress-format openjd: only openjd_ lines, progress that never goes
// back and ends at 100, and the failure said once, at the end.
TEST(CliFarm, OpenJobDescriptionLines)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::set<int> broken, existing;
        int status;
        const char* first_progress;
        const char* last;  // the last line starts so
    };
    const Case cases[] = {
        {"all rendered",
         {"--frames", "1-4"},
         {},
         {},
         0,
         "openjd_progress: 0.00",
         "openjd_status: 4 rendered, 0 skipped"},
        {"one skipped",
         {"--frames", "1-4", "--skip-existing"},
         {},
         {2},
         0,
         "openjd_progress: 25.00",
         "openjd_status: 3 rendered, 1 skipped"},
        {"keep going",
         {"--frames", "1-4", "--keep-going"},
         {3},
         {},
         1,
         "openjd_progress: 0.00",
         "openjd_fail: 1 of 4 frames failed: 3; frame 3: "},
        {"stop",
         {"--frames", "1-4"},
         {2},
         {},
         1,
         "openjd_progress: 0.00",
         "openjd_fail: 1 of 4 frames failed: 2; frame 2: "},
    };
    for (const Case& k : cases) {
        Scratch s;
        write_inputs(s, 1, 4);
        for (int f : k.broken) std::ofstream(s.file("in_" + std::to_string(f) + ".png")) << "not an image";
        for (int f : k.existing) velto::imageio::write_png(s.file("o_" + std::to_string(f) + ".png"), noise(5, 4, 99));
        // Standard output without --progress; -q keeps stderr out of it.
        std::vector<std::string> args = {
            "render", kColorizer, s.file("in_%d.png"), s.file("o_%d.png"), "--progress-format", "openjd", "-q"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        auto r = velto_host(s, args);
        EXPECT_EQ(r.status, k.status) << k.what << ": " << r.output;
        std::vector<std::string> out;
        for (const std::string& line : lines(r.output))
            if (line.rfind("velto-host: ", 0) != 0) out.push_back(line);  // the exit's message
        ASSERT_GE(out.size(), 3u) << k.what << ": " << r.output;
        EXPECT_EQ(out.front(), k.first_progress) << k.what;
        EXPECT_EQ(out.back().rfind(k.last, 0), 0u) << k.what << ": " << out.back();
        double before = -1;
        for (const std::string& line : out) {
            EXPECT_TRUE(line.rfind("openjd_progress: ", 0) == 0 || line.rfind("openjd_status: ", 0) == 0 ||
                        line.rfind("openjd_fail: ", 0) == 0)
                << k.what << ": " << line;
            if (line.rfind("openjd_progress: ", 0) != 0) continue;
            const double percent = std::stod(line.substr(17));
            EXPECT_GE(percent, before) << k.what << ": " << r.output;
            EXPECT_LE(percent, 100.0);
            before = percent;
        }
        if (k.status == 0) {
            EXPECT_EQ(before, 100.0) << k.what;
        } else {
            EXPECT_NE(out.back().find("in_" + std::to_string(*k.broken.begin()) + ".png"), std::string::npos)
                << "the failed frame's own error: " << out.back();
        }
    }
    // Into --progress's file, with the image on standard output; on
    // standard output the image's stream is refused.
    Scratch s;
    write_inputs(s, 1, 1);
    auto r = velto_host(s, {"render", kColorizer, s.file("in_%d.png"), "-", "--frames", "1", "--progress-format",
                            "openjd", "--progress", s.file("p.txt")});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("\x89PNG", 0), 0u);
    EXPECT_EQ(lines(slurp(s.file("p.txt"))).back().rfind("openjd_status: 1 rendered", 0), 0u);
    r = velto_host(s, {"render", kColorizer, s.file("in_%d.png"), "-", "--frames", "1", "--progress-format", "openjd"});
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("--progress-format openjd writes to standard output"), std::string::npos) << r.output;
    r = velto_host(s, {"render", kColorizer, s.file("in_%d.png"), s.file("o_%d.png"), "--frames", "1",
                       "--progress-format", "json"});
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("--progress-format"), std::string::npos) << r.output;
}

// velto-host render --manifest end to end: chunks of a sequence on "two
// hosts" merged and checked, damaged outputs named by check,
// --skip-existing --manifest re-rendering exactly what changed, a torn last
// line, several runs appending to one manifest, and the errors.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image_png.h"
#include "noise_world.h"
#include "sha256.h"
#include "velto_host_run.h"

namespace fs = std::filesystem;
using HostRun = velto::test::Run;
using velto::test::Scratch;
using velto::test::velto_host;

namespace {

const std::string kColorizer = "velto_color_extract";

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream b;
    b << f.rdbuf();
    return b.str();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string out_name(const Scratch& s, int frame)
{
    char name[32];
    std::snprintf(name, sizeof name, "out/%04d.png", frame);
    return s.file(name);
}

// One line's frame and status, read with a pattern of its own (not the
// program's reader).
struct Line {
    long long frame = -1;
    std::string status, sha256;
};
// The text after KEY's '": ' in LINE up to the first character not
// accepted by WANT, or "" when KEY is not there.
template <typename Want>
std::string field_text(const std::string& line, const std::string& key, Want want)
{
    const std::string open = "\"" + key + "\": ";
    const std::size_t at = line.find(open);
    if (at == std::string::npos) return "";
    std::size_t end = at + open.size();
    while (end < line.size() && want(line[end])) ++end;
    return line.substr(at + open.size(), end - at - open.size());
}

Line line_fields(const std::string& line)
{
    Line l;
    const std::string frame =
        field_text(line, "frame", [](char c) { return c == '-' || std::isdigit(static_cast<unsigned char>(c)); });
    if (!frame.empty() && frame != "-") l.frame = std::stoll(frame);
    auto quoted = [](const std::string& text) {
        return text.size() >= 2 && text.front() == '"' && text.back() == '"' ? text.substr(1, text.size() - 2) : "";
    };
    l.status = quoted(field_text(line, "status", [](char c) { return c == '"' || std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }));
    const std::string sha = quoted(field_text(line, "sha256", [](char c) { return c == '"' || std::isxdigit(static_cast<unsigned char>(c)); }));
    if (sha.size() == 64) l.sha256 = sha;
    return l;
}

// The frames whose lines from line FROM on say STATUS.
std::set<long long> frames_with(const std::string& manifest, const std::string& status, std::size_t from = 0)
{
    std::set<long long> out;
    const auto lines = lines_of(slurp(manifest));
    for (std::size_t i = from; i < lines.size(); ++i) {
        const Line l = line_fields(lines[i]);
        if (l.status == status) out.insert(l.frame);
    }
    return out;
}

std::size_t line_count(const std::string& path)
{
    return lines_of(slurp(path)).size();
}

// A sequence of small, different frames in in/NNNN.png, outputs in out/.
class Sequence {
public:
    explicit Sequence(int last)
    {
        fs::create_directories(s.file("in"));
        fs::create_directories(s.file("out"));
        for (int f = 1; f <= last; ++f) write_input(f);
    }
    void write_input(int f)
    {
        char name[32];
        std::snprintf(name, sizeof name, "in/%04d.png", f);
        velto::imageio::write_png(s.file(name), velto::test::noise(12, 9, static_cast<unsigned>(f)));
    }
    HostRun render(const std::string& frames, const std::string& manifest, std::vector<std::string> extra = {},
                   const std::string& out = "out/%04d.png")
    {
        std::vector<std::string> args = {"render", kColorizer, s.file("in/%04d.png"), s.file(out), "--frames", frames,
                                         "-q",     "--set",    "color=#ff0000"};
        if (!manifest.empty()) args.insert(args.end(), {"--manifest", s.file(manifest)});
        args.insert(args.end(), extra.begin(), extra.end());
        return velto_host(s, args);
    }
    HostRun manifest(std::vector<std::string> args)
    {
        args.insert(args.begin(), "manifest");
        return velto_host(s, args);
    }
    Scratch s;
};

}  // namespace

TEST(CliManifest, ThreeChunksOnTwoHostsMergeAndCheckClean)
{
    Sequence q(9);
    fs::remove(q.s.file("in/0005.png"));  // frame 5 fails on the first try
    const std::string pattern = q.s.file("out/%04d.png");
    // A job array of three tasks: host A's writes a.jsonl, host B's
    // b.jsonl, the third task the shared file.
    ASSERT_EQ(q.render("1-9", "a.jsonl", {"--chunk", "1/3"}).status, 0);
    const HostRun b = q.render("1-9", "b.jsonl", {"--chunk", "2/3", "--keep-going"});
    ASSERT_EQ(b.status, 1) << b.output;
    ASSERT_EQ(q.render("1-9", "shared.jsonl", {"--chunk", "3/3"}).status, 0);
    EXPECT_EQ(frames_with(q.s.file("a.jsonl"), "rendered"), (std::set<long long>{1, 2, 3}));
    EXPECT_EQ(frames_with(q.s.file("shared.jsonl"), "rendered"), (std::set<long long>{7, 8, 9}));
    EXPECT_EQ(frames_with(q.s.file("b.jsonl"), "failed"), std::set<long long>{5});
    EXPECT_NE(slurp(q.s.file("b.jsonl")).find("in/0005.png"), std::string::npos) << "the reason names the input";

    HostRun check = q.manifest({"check", q.s.file("a.jsonl"), q.s.file("b.jsonl"), q.s.file("shared.jsonl"), "--frames",
                                "1-9", "--pattern", pattern});
    EXPECT_EQ(check.status, 1) << check.output;
    EXPECT_NE(check.output.find("frame 5 ('" + out_name(q.s, 5) + "'): failed: "), std::string::npos) << check.output;
    EXPECT_NE(check.output.find("9 frames checked: 8 as recorded, 0 missing, 1 failed, 0 mismatched"),
              std::string::npos)
        << check.output;

    // The retry, on host A, into the shared file.
    q.write_input(5);
    ASSERT_EQ(q.render("5", "shared.jsonl").status, 0);
    check = q.manifest({"check", q.s.file("a.jsonl"), q.s.file("b.jsonl"), q.s.file("shared.jsonl"), "--frames", "1-9",
                        "--pattern", pattern});
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("9 frames checked: 9 as recorded, 0 missing, 0 failed, 0 mismatched"),
              std::string::npos)
        << check.output;

    // Files named in any order: the retry is the later record of frame 5.
    const HostRun merge = q.manifest(
        {"merge", q.s.file("shared.jsonl"), q.s.file("b.jsonl"), q.s.file("a.jsonl"), "-o", q.s.file("merged.jsonl")});
    ASSERT_EQ(merge.status, 0) << merge.output;
    const auto merged = lines_of(slurp(q.s.file("merged.jsonl")));
    ASSERT_EQ(merged.size(), 9u);
    for (int f = 1; f <= 9; ++f) {
        const Line l = line_fields(merged[static_cast<std::size_t>(f - 1)]);
        EXPECT_EQ(l.frame, f);
        EXPECT_EQ(l.status, "rendered") << merged[static_cast<std::size_t>(f - 1)];
        EXPECT_EQ(l.sha256, velto::cli::sum_file(out_name(q.s, f)).sha256) << "frame " << f;
    }
    check = q.manifest({"check", q.s.file("merged.jsonl"), "--frames", "1-9", "--pattern", pattern});
    EXPECT_EQ(check.status, 0) << check.output;

    // The chunks made what one run makes.
    fs::create_directory(q.s.file("one"));
    ASSERT_EQ(q.render("1-9", "", {}, "one/%04d.png").status, 0);
    for (int f = 1; f <= 9; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "one/%04d.png", f);
        EXPECT_EQ(slurp(q.s.file(name)), slurp(out_name(q.s, f))) << "frame " << f;
    }
}

TEST(CliManifest, CheckNamesEveryDamagedAndMissingFrame)
{
    Sequence q(6);
    ASSERT_EQ(q.render("1-6", "m.jsonl").status, 0);
    fs::remove(out_name(q.s, 2));
    {
        std::string bytes = slurp(out_name(q.s, 3));
        bytes[bytes.size() / 2] ^= 1;  // same size, other content
        std::ofstream(out_name(q.s, 3), std::ios::binary) << bytes;
        fs::resize_file(out_name(q.s, 4), fs::file_size(out_name(q.s, 4)) - 1);
        fs::remove(out_name(q.s, 5));
        fs::create_directory(out_name(q.s, 5));
    }
    const HostRun check = q.manifest({"check", q.s.file("m.jsonl"), "--frames", "1-8"});
    EXPECT_EQ(check.status, 1) << check.output;
    const std::map<int, std::string> expected = {
        {2, "mismatched: it is gone"},   {3, "mismatched: its SHA-256 "},
        {4, "mismatched: it is "},       {5, "mismatched: it is a directory now"},
        {7, "missing: no record of it"}, {8, "missing: no record of it"},
    };
    // Each problem's line: "frame N ('PATH'): what" or, with no record, "frame N: what".
    std::map<int, std::string> said;
    for (const std::string& l : lines_of(check.output)) {
        if (l.rfind("frame ", 0) != 0) continue;
        std::size_t at = 6, digits = 0;
        while (at + digits < l.size() && std::isdigit(static_cast<unsigned char>(l[at + digits]))) ++digits;
        if (digits == 0) continue;
        const int frame = std::stoi(l.substr(at, digits));
        at += digits;
        if (l.compare(at, 3, " ('") == 0) {
            const std::size_t close = l.find("'): ", at + 3);
            if (close == std::string::npos) continue;
            at = close + 2;
        }
        if (l.compare(at, 2, ": ") == 0) said[frame] = l.substr(at + 2);
    }
    ASSERT_EQ(said.size(), expected.size()) << check.output;
    for (const auto& [frame, text] : expected) EXPECT_EQ(said[frame].substr(0, text.size()), text) << said[frame];
    EXPECT_NE(check.output.find("bytes, the record says"), std::string::npos) << check.output;
    EXPECT_NE(check.output.find("8 frames checked: 2 as recorded, 2 missing, 0 failed, 4 mismatched"),
              std::string::npos)
        << check.output;
}

TEST(CliManifest, SkipExistingRendersExactlyTheFramesWhoseRecordNoLongerHolds)
{
    Sequence q(6);
    const std::string m = q.s.file("m.jsonl");
    ASSERT_EQ(q.render("1-6", "m.jsonl").status, 0);
    // The same settings again: nothing renders, each frame gets a skipped record.
    std::size_t from = line_count(m);
    HostRun r = q.render("1-6", "m.jsonl", {"--skip-existing"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(frames_with(m, "rendered", from).empty());
    EXPECT_EQ(frames_with(m, "skipped", from), (std::set<long long>{1, 2, 3, 4, 5, 6}));

    // Frames 4-6 rendered with another colour, and frame 2's file altered:
    // exactly those render again, each with the reason.
    ASSERT_EQ(q.render("4-6", "m.jsonl", {"--set", "color=#00ff00"}).status, 0);
    {
        std::string bytes = slurp(out_name(q.s, 2));
        bytes[bytes.size() - 20] ^= 0x40;
        std::ofstream(out_name(q.s, 2), std::ios::binary) << bytes;
    }
    from = line_count(m);
    r = velto_host(q.s, {"render", kColorizer, q.s.file("in/%04d.png"), q.s.file("out/%04d.png"), "--frames", "1-6",
                         "--set", "color=#ff0000", "--manifest", m, "--skip-existing"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(frames_with(m, "rendered", from), (std::set<long long>{2, 4, 5, 6}));
    EXPECT_EQ(frames_with(m, "skipped", from), (std::set<long long>{1, 3}));
    EXPECT_NE(r.output.find("'" + out_name(q.s, 5) +
                            "' is rendered again: it was made with other settings: color was "
                            "#00ff00ff, now #ff0000ff"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("'" + out_name(q.s, 2) + "' is rendered again: its SHA-256 "), std::string::npos)
        << r.output;
    from = line_count(m);
    ASSERT_EQ(q.render("1-6", "m.jsonl", {"--skip-existing"}).status, 0);
    EXPECT_TRUE(frames_with(m, "rendered", from).empty());

    // What the fingerprint holds: options that change the file's bytes
    // render every frame again, others none.
    const struct {
        std::vector<std::string> args;
        bool again;
    } options[] = {
        {{"--threads", "1"}, false},      {{"--keep-going", "--max-pixels", "100000"}, false},
        {{"--set", "mode=ink"}, true},    {{"--set", "stamp params=on"}, true},
        {{"--downsample", "1/2"}, true},  {{"--quality", "low"}, true},
        {{"--compression", "6"}, true},   {{"--depth", "16"}, true},
        {{"--colorspace", "none"}, true},
    };
    for (const auto& o : options) {
        std::vector<std::string> args = o.args;
        args.push_back("--skip-existing");
        from = line_count(m);
        ASSERT_EQ(q.render("1-3", "m.jsonl", args).status, 0) << o.args[0];
        EXPECT_EQ(frames_with(m, "rendered", from), (o.again ? std::set<long long>{1, 2, 3} : std::set<long long>{}))
            << o.args[0] << " " << o.args[1];
        // And back: the base settings render again what the option changed.
        from = line_count(m);
        ASSERT_EQ(q.render("1-3", "m.jsonl", {"--skip-existing"}).status, 0);
        EXPECT_EQ(frames_with(m, "rendered", from).size(), o.again ? 3u : 0u) << o.args[0];
    }
}

TEST(CliManifest, ATornLastLineIsReportedAndNeverTrusted)
{
    Sequence q(4);
    const std::string m = q.s.file("m.jsonl");
    ASSERT_EQ(q.render("1-4", "m.jsonl").status, 0);
    // A run killed mid-record left frame 4's line cut short; before it,
    // its only whole record was frame 1-3's.
    auto lines = lines_of(slurp(m));
    ASSERT_EQ(lines.size(), 4u);
    std::ofstream(m, std::ios::binary) << lines[0] << "\n"
                                       << lines[1] << "\n"
                                       << lines[2] << "\n"
                                       << lines[3].substr(0, lines[3].size() - 3);
    HostRun check = q.manifest({"check", m, "--frames", "1-4"});
    EXPECT_EQ(check.status, 1) << check.output;
    EXPECT_NE(check.output.find("'" + m + "' line 4: "), std::string::npos) << check.output;
    EXPECT_NE(check.output.find("frame 4: missing"), std::string::npos) << check.output;

    // --skip-existing does not take the cut line's word: frame 4 renders.
    const std::size_t from = 4;
    HostRun r = q.render("1-4", "m.jsonl", {"--skip-existing"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("line 4: "), std::string::npos) << r.output;
    EXPECT_EQ(frames_with(m, "rendered", from), std::set<long long>{4});
    EXPECT_EQ(frames_with(m, "skipped", from), (std::set<long long>{1, 2, 3}));
    check = q.manifest({"check", m, "--frames", "1-4"});
    EXPECT_EQ(check.status, 0) << check.output;

    // A merge leaves the cut line out.
    ASSERT_EQ(q.manifest({"merge", m, "-o", q.s.file("merged.jsonl")}).status, 0);
    check = q.manifest({"check", q.s.file("merged.jsonl"), "--frames", "1-4"});
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("line "), std::string::npos) << check.output;
    EXPECT_EQ(line_count(q.s.file("merged.jsonl")), 4u);
}

TEST(CliManifest, RunsAppendingAtOnceLeaveOnlyWholeLines)
{
    constexpr int kRuns = 6, kEach = 5;
    Sequence q(kRuns * kEach);
    const std::string m = q.s.file("shared.jsonl");
    std::vector<pid_t> pids;
    for (int i = 0; i < kRuns; ++i) {
        const std::string frames = std::to_string(i * kEach + 1) + "-" + std::to_string((i + 1) * kEach);
        std::vector<std::string> args = {VELTO_HOST_EXE,
                                         "render",
                                         kColorizer,
                                         q.s.file("in/%04d.png"),
                                         q.s.file("out/%04d.png"),
                                         "--frames",
                                         frames,
                                         "-q",
                                         "--manifest",
                                         m};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto lines = lines_of(slurp(m));
    EXPECT_EQ(lines.size(), std::size_t(kRuns * kEach));
    std::set<long long> frames;
    for (const std::string& l : lines) {
        EXPECT_EQ(l.rfind("{\"manifest\": 1, \"frame\": ", 0), 0u) << l;
        EXPECT_EQ(l.substr(l.size() - 2), "}}") << l;
        frames.insert(line_fields(l).frame);
    }
    EXPECT_EQ(frames.size(), std::size_t(kRuns * kEach));
    const HostRun check = q.manifest({"check", m, "--frames", "1-" + std::to_string(kRuns * kEach)});
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST(CliManifest, ASingleImageIsRecordedAndSkipped)
{
    Sequence q(1);
    const std::string m = q.s.file("m.jsonl");
    const std::vector<std::string> args = {"render",     kColorizer, q.s.file("in/0001.png"), q.s.file("one.png"),
                                           "--manifest", m};
    ASSERT_EQ(velto_host(q.s, args).status, 0);
    auto with_skip = args;
    with_skip.push_back("--skip-existing");
    const HostRun r = velto_host(q.s, with_skip);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("is left as it is"), std::string::npos) << r.output;
    const auto lines = lines_of(slurp(m));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"frame\": null, \"output\": \"" + q.s.file("one.png") + "\", \"status\": \"rendered\""),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(line_fields(lines[0]).sha256, velto::cli::sum_file(q.s.file("one.png")).sha256);
    EXPECT_EQ(line_fields(lines[1]).status, "skipped");
    EXPECT_EQ(q.manifest({"check", m}).status, 0);
}

TEST(CliManifest, AManifestThatCannotBeOpenedStopsTheRunBeforeRendering)
{
    Sequence q(2);
    fs::create_directory(q.s.file("dir"));
    ASSERT_EQ(mkfifo(q.s.file("fifo").c_str(), 0600), 0);  // no reader: opening it for writing would wait
    const struct {
        std::string path, why;
    } cases[] = {
        {q.s.file("dir"), "it is a directory"},
        {q.s.file("fifo"), "it is a FIFO"},
        {q.s.file("no/such/m.jsonl"), "No such file or directory"},
    };
    for (const auto& c : cases) {
        const HostRun r = velto_host(q.s, {"render", kColorizer, q.s.file("in/%04d.png"), q.s.file("out/%04d.png"),
                                           "--frames", "1-2", "--manifest", c.path});
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("--manifest '" + c.path + "': " + c.why), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out_name(q.s, 1))) << c.path;
    }
}

TEST(CliManifest, CommandLineMistakesOfMergeAndCheck)
{
    Sequence q(1);
    std::ofstream(q.s.file("m.jsonl")) << "";
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"check"}, "FILE is required"},
        {{"merge"}, "FILE is required"},
        {{"check", q.s.file("none.jsonl")}, "cannot read '" + q.s.file("none.jsonl") + "': No such file"},
        {{"check", q.s.file("in")}, "it is a directory"},
        {{"check", q.s.file("m.jsonl"), "--frames", "1-x"}, "1-x"},
        {{"check", q.s.file("m.jsonl"), "--pattern", "plain.png"}, "holds no frame number"},
    };
    for (const auto& c : cases) {
        const HostRun r = q.manifest(c.args);
        EXPECT_EQ(r.status, 2) << c.args.size() << " " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}

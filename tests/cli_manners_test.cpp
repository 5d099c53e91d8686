// velto-host's manners: --version, list, effects named by their frei0r
// names, "did you mean", a standard output that cannot be written, and
// JSON that carries UTF-8 as it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_png.h"
#include "param_kinds.h"
#include "velto_host.h"
#include "velto_host_run.h"

namespace fs = std::filesystem;
using velto::test::Scratch;
using velto::test::velto_host;

namespace {

// Runs velto-host with standard output on the file OUT (opened with FLAGS)
// or closed when OUT is empty; returns the exit status.
int status_with_stdout(const std::vector<std::string>& args, const std::string& out)
{
    std::vector<std::string> argv_s = {VELTO_HOST_EXE};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out.empty())
        posix_spawn_file_actions_addclose(&actions, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(CliManners, VersionComesFromTheBuild)
{
    Scratch s;
    for (const char* flag : {"--version", "-V"}) {
        auto r = velto_host(s, {flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.output, "velto-host " VELTO_PROJECT_VERSION "\n") << flag;
    }
}

TEST(CliManners, ListShowsEveryEffectWithItsFrei0rName)
{
    Scratch s;
    auto r = velto_host(s, {"list"});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* part : {"velto_color_extract", "velto colorizer", "velto_colorizer", "velto_diffusion",
                             VELTO_PLUGIN_DIR "/velto_color_extract.so", VELTO_PROJECT_VERSION})
        EXPECT_NE(r.output.find(part), std::string::npos) << part << " in " << r.output;
    r = velto_host(s, {"list", "--json"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("{\"schema\": 1, \"effects\": [", 0), 0u) << r.output;
    // Nothing failed to load: the field is there, empty.
    EXPECT_NE(r.output.find("\n], \"failed\": []}\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("{\"name\": \"velto colorizer\", \"version\": \"" VELTO_PROJECT_VERSION
                            "\", \"bundle\": \"velto_color_extract\", \"frei0r\": \"velto_colorizer\", \"path\": \"" VELTO_PLUGIN_DIR
                            "/velto_color_extract.so\"}"),
              std::string::npos)
        << r.output;
}

TEST(CliManners, AnEffectMayBeNamedByItsFrei0rName)
{
    Scratch s;
    auto by_bundle = velto_host(s, {"info", "velto_color_extract", "--json"});
    auto by_frei0r = velto_host(s, {"info", "velto_colorizer", "--json"});
    ASSERT_EQ(by_frei0r.status, 0) << by_frei0r.output;
    EXPECT_EQ(by_frei0r.output, by_bundle.output);
    velto::host::World w(2, 2);
    w.fill(PF_Pixel{255, 10, 20, 30});
    velto::imageio::write_png(s.file("in.png"), w);
    auto r = velto_host(s, {"render", "velto_colorizer.so", s.file("in.png"), s.file("out.png")});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(s.file("out.png")));
}

TEST(CliManners, AMistypedWordGetsASuggestion)
{
    Scratch s;
    struct Case {
        std::vector<std::string> args;
        std::string suggestion;
    };
    const Case cases[] = {
        {{"rendr"}, "did you mean 'render'?"},
        {{"lsit"}, "did you mean 'list'?"},
        {{"render", "velto_color_extract", "a.png", "b.png", "--thread", "2"}, "did you mean '--threads'?"},
        {{"render", "velto_color_extract", "a.png", "b.png", "--skip-exisitng"}, "did you mean '--skip-existing'?"},
        {{"info", "velto_color_extract", "--jsno"}, "did you mean '--json'?"},
        {{"info", "velto_colorizr"}, "did you mean 'velto_colorizer'?"},
        {{"info", "velto_difusion"}, "did you mean 'velto_diffusion'?"},
    };
    for (const Case& k : cases) {
        auto r = velto_host(s, k.args);
        EXPECT_EQ(r.status, 2) << k.args[0] << ": " << r.output;
        EXPECT_NE(r.output.find(k.suggestion), std::string::npos) << r.output;
    }
    // Nothing close: no guess.
    auto r = velto_host(s, {"info", "zzzzzzzzzz"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output.find("did you mean"), std::string::npos) << r.output;
}

TEST(CliManners, AStandardOutputThatCannotBeWrittenExitsOne)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", "velto_color_extract"}, std::vector<std::string>{"list", "--json"},
          std::vector<std::string>{"--help"}}) {
        EXPECT_EQ(status_with_stdout(args, "/dev/full"), 1) << args[0] << " to a full disk";
        EXPECT_EQ(status_with_stdout(args, ""), 1) << args[0] << " to a closed standard output";
        EXPECT_EQ(status_with_stdout(args, "/dev/null"), 0) << args[0];
    }
}

TEST(CliManners, JsonCarriesUtf8AsItIs)
{
    struct Case {
        std::string text, json;
    };
    const Case cases[] = {
        {"Ünïcode “quoted” ✓ 𝄞", "\"Ünïcode “quoted” ✓ 𝄞\""},
        {"tab\tand\x01", "\"tab\\tand\\u0001\""},
        {"bad \xff byte", "\"bad \\ufffd byte\""},
        {"cut \xe2\x9c", "\"cut \\ufffd\\ufffd\""},
        {"overlong \xc0\xaf", "\"overlong \\ufffd\\ufffd\""},
        {"surrogate \xed\xa0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
    };
    for (const Case& k : cases) EXPECT_EQ(velto::host::json_string(k.text), k.json) << k.text;
    Scratch s;
    auto r = velto_host(s, {"info", "velto_color_extract", "--json"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.output.rfind("{\"schema\": 1,", 0), 0u) << r.output;
}

// The table's value column and the example's heading say whether they show
// the defaults or the values --set gave.
TEST(CliManners, Frei0rTableSaysWhetherItShowsDefaultsOrSettings)
{
    Scratch s;
    struct Case {
        std::vector<std::string> sets;
        std::vector<std::string> says, never;
    };
    const Case cases[] = {
        {{},
         {"  type      default       0 to 1\n", "\n  1 mode                double    0.25    ",
          "\n  5 stamp params point  position  20,30 px", "\nThe effect's own parameters at their defaults ",
          "frei0r=velto_colorizer:1/0/0|0.25|0.166667\""},
         {" value ", "these settings"}},
        {{"--set", "mode=ink", "--set", "stamp params point=7,9"},
         {"  type      value         0 to 1\n", "\n  1 mode                double    0.75    ",
          "\n  5 stamp params point  position  7,9 px", "\nThe effect's own parameters at these settings ",
          "frei0r=velto_colorizer:1/0/0|0.75|0.166667\""},
         {" default ", "at their defaults"}},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args{"info", "velto_color_extract", "--frei0r"};
        args.insert(args.end(), k.sets.begin(), k.sets.end());
        auto r = velto_host(s, args);
        ASSERT_EQ(r.status, 0) << r.output;
        for (const std::string& part : k.says) EXPECT_NE(r.output.find(part), std::string::npos) << part << " in\n" << r.output;
        for (const std::string& part : k.never) EXPECT_EQ(r.output.find(part), std::string::npos) << part << " in\n" << r.output;
    }
}

TEST(CliManners, Frei0rStringsRefuseWhatTheyCannotWrite)
{
    Scratch s;
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"info", "velto_color_extract", "--set", "mode=ink"}, "--frei0r"},
        {{"info", "velto_color_extract", "--frei0r", "--set", "stamp params point=5,9", "--set", "stamp time=on"},
         "--size WxH"},
        {{"info", "velto_color_extract", "--frei0r", "--size", "64", "--set", "mode=ink"}, "'64'"},
        {{"info", "velto_color_extract", "--frei0r", "--set", "mode=dark"}, "'dark'"},
        // frei0r points are fractions 0 to 1 of the frame, which the filter
        // clamps: a point outside the frame, set or by default, cannot be
        // written, and the clamped one would stamp elsewhere.
        {{"info", "velto_color_extract", "--frei0r", "--size", "64x24", "--set", "stamp params point=-5,3"},
         "'stamp params point' at -5,3 lies outside the 64x24 frame; frei0r points run from 0,0 to 64,24"},
        {{"info", "velto_color_extract", "--frei0r", "--size", "64x48", "--set", "stamp time point=3,48.5"},
         "'stamp time point' at 3,48.5 lies outside the 64x48 frame"},
        {{"info", "velto_color_extract", "--frei0r", "--size", "16x16", "--set", "color=#ff8000"},
         "'stamp params point' at 20,30 (its default) lies outside the 16x16 frame"},
    };
    for (const Case& k : cases) {
        auto r = velto_host(s, k.args);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(k.says), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("as a frei0r filter"), std::string::npos) << "printed before the refusal: " << r.output;
    }
    // A point on the frame's edge is a fraction of 0 or 1, written exactly.
    auto edge = velto_host(s, {"info", "velto_color_extract", "--frei0r", "--size", "64x24", "--set",
                               "stamp params point=64,24", "--set", "stamp time point=0,0"});
    ASSERT_EQ(edge.status, 0) << edge.output;
    EXPECT_NE(edge.output.find(" stamp-params-point-x=1 stamp-params-point-Y=1 stamp-time-point-x=0 "
                               "stamp-time-point-Y=0 "),
              std::string::npos)
        << edge.output;
    // Settings left at their defaults are not written.
    auto r = velto_host(s, {"info", "velto_color_extract", "--frei0r", "--set", "draw=greys"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\"frei0r=velto_colorizer:1/0/0|0.25|0.833333\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("-filter frei0r.velto_colorizer 2=0.833333 -consumer"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("frei0r-filter-velto-colorizer draw=0.833333 !"), std::string::npos) << r.output;
}

// Every option that takes a whole number or a size reads it alike: a sign
// is taken ("+3"), a space inside is not.
TEST(CliManners, NumbersAndSizesReadAlikeInEveryOption)
{
    Scratch s;
    velto::host::World w(4, 4);
    w.fill(PF_Pixel{255, 10, 20, 30});
    velto::imageio::write_png(s.file("in.png"), w);
    auto render = [&](const std::string& option, const std::string& value) {
        return velto_host(s, {"render", "velto_diffusion", s.file("in.png"), s.file("out.png"), option, value}).status;
    };
    auto sized = [&](const std::vector<std::string>& command, const std::string& size) {
        std::vector<std::string> args = command;
        args.insert(args.end(), {"--size", size});
        return velto_host(s, args).status;
    };
    const std::vector<std::string> info = {"info", "velto_diffusion", "--frei0r"};
    const std::vector<std::string> validate = {"validate", "velto_diffusion", "--level", "1"};
    // A sign is taken everywhere.
    EXPECT_EQ(render("--set", "color count=+3"), 0);
    EXPECT_EQ(render("--downsample", "+1/2"), 0);
    EXPECT_EQ(sized(info, "+7x5"), 0);
    EXPECT_EQ(sized(validate, "+7x5"), 0);
    // A space inside a number or a size is refused everywhere (--set trims
    // the spaces around its whole VALUE, as it always has).
    EXPECT_EQ(render("--set", "color count=+ 3"), 2);
    EXPECT_EQ(render("--downsample", "1/ 2"), 2);
    EXPECT_EQ(sized(info, " 7x 5"), 2);
    EXPECT_EQ(sized(validate, " 7x 5"), 2);
}

// help and version are commands too: 'help COMMAND' is COMMAND's --help
// byte for byte, 'help' the program's, 'version' --version's line.
TEST(CliManners, HelpAndVersionAreCommands)
{
    Scratch s;
    struct Case {
        std::vector<std::string> args, same_as;
    };
    const Case cases[] = {
        {{"help"}, {"--help"}},
        {{"help", "render"}, {"render", "--help"}},
        {{"help", "info"}, {"info", "--help"}},
        {{"help", "validate"}, {"validate", "--help"}},
        {{"help", "help"}, {"help", "--help"}},
        {{"version"}, {"--version"}},
    };
    for (const Case& k : cases) {
        auto r = velto_host(s, k.args);
        auto want = velto_host(s, k.same_as);
        EXPECT_EQ(r.status, 0) << k.args.back() << ": " << r.output;
        EXPECT_EQ(want.status, 0) << k.same_as.back();
        EXPECT_EQ(r.output, want.output) << k.args.back();
        EXPECT_FALSE(r.output.empty());
    }
    auto env = velto_host(s, {"help", "environment"});
    EXPECT_EQ(env.status, 0);
    for (const char* v : {"VELTO_PLUGIN_PATH", "VELTO_THREADS", "FREI0R_PATH", "OCIO"})
        EXPECT_NE(env.output.find(std::string("\n") + v + "\n"), std::string::npos) << v << " in " << env.output;
    // An unknown topic is a usage error that lists the valid ones.
    auto bad = velto_host(s, {"help", "rendr"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.output.find("unknown command 'rendr'"), std::string::npos) << bad.output;
    EXPECT_NE(bad.output.find("environment"), std::string::npos) << bad.output;
    EXPECT_NE(bad.output.find("did you mean 'render'?"), std::string::npos) << bad.output;
    EXPECT_EQ(velto_host(s, {"version", "extra"}).status, 2);
}

// A --set name or a pop-up value one slip away from a real one is named in
// the refusal; one far from all is not guessed at.
TEST(CliManners, SetNamesAndChoicesGetASuggestion)
{
    Scratch s;
    velto::host::World w(2, 2);
    w.fill(PF_Pixel{255, 10, 20, 30});
    velto::imageio::write_png(s.file("in.png"), w);
    struct Case {
        const char* plugin;
        const char* set;
        const char* suggestion;  // empty: none
    };
    const Case cases[] = {
        {"velto_diffusion", "colour count=4", "did you mean 'color count'?"},
        {"velto_diffusion", "colour_count=4", "did you mean 'color count'?"},
        {"velto_diffusion", "COLOR CUONT=4", "did you mean 'color count'?"},
        {"velto_diffusion", "direction=dwn", "did you mean 'down'?"},
        {"velto_diffusion", "direction=lfet", "did you mean 'left'?"},
        {"velto_color_extract", "draw=gerys", "did you mean 'greys'?"},
        {"velto_color_extract", "stamp parms=on", "did you mean 'stamp params'?"},
        {"velto_color_extract", "color=cornflowerblu", "did you mean 'cornflowerblue'?"},
        {"velto_diffusion", "sharpness=4", ""},
        {"velto_diffusion", "direction=sideways", ""},
        {"velto_color_extract", "color=#zz0000", ""},
    };
    for (const Case& k : cases) {
        auto r = velto_host(s, {"render", k.plugin, s.file("in.png"), s.file("out.png"), "--set", k.set});
        EXPECT_EQ(r.status, 2) << k.set << ": " << r.output;
        if (*k.suggestion)
            EXPECT_NE(r.output.find(k.suggestion), std::string::npos) << k.set << ": " << r.output;
        else
            EXPECT_EQ(r.output.find("did you mean"), std::string::npos) << k.set << ": " << r.output;
        EXPECT_FALSE(fs::exists(s.file("out.png"))) << k.set;
    }
}

// A frei0r filter given where a bundle belongs is refused with the bundle
// to give instead, found by the filter's name; a filter of a name no effect
// has is still told apart from a broken bundle.
TEST(CliManners, AFrei0rFilterNamesTheBundleToUseInstead)
{
    Scratch s;
    const std::string filter = VELTO_FREI0R_DIR "/velto_colorizer.so";
    if (!fs::exists(filter)) GTEST_SKIP() << "no frei0r filters in this build";
    fs::copy_file(filter, s.file("renamed_filter.so"));
    velto::host::World w(2, 2);
    w.fill(PF_Pixel{255, 10, 20, 30});
    velto::imageio::write_png(s.file("in.png"), w);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {{"info", filter}, {"is a frei0r filter", "'velto_color_extract' (" VELTO_PLUGIN_DIR "/velto_color_extract.so)"}},
        {{"info", filter, "--json"}, {"is a frei0r filter", "'velto_color_extract'"}},
        {{"render", filter, s.file("in.png"), s.file("out.png")}, {"is a frei0r filter", "'velto_color_extract'"}},
        {{"info", s.file("renamed_filter.so")}, {"is a frei0r filter", "'velto-host list' shows"}},
    };
    for (const Case& k : cases) {
        auto r = velto_host(s, k.args);
        EXPECT_EQ(r.status, 1) << k.args[0] << ": " << r.output;
        for (const std::string& part : k.says) EXPECT_NE(r.output.find(part), std::string::npos) << part << " in " << r.output;
        EXPECT_EQ(r.output.find("EntryPointFunc"), std::string::npos) << r.output;
    }
    EXPECT_FALSE(fs::exists(s.file("out.png")));
    // A library that is neither keeps the loader's own words.
    std::ofstream(s.file("not_a_library.so")) << "text\n";
    auto r = velto_host(s, {"info", s.file("not_a_library.so")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.find("frei0r"), std::string::npos) << r.output;
}

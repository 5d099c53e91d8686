// velto-host as its users run it: exit codes, one-line messages that name
// the bad value, nothing written on failure, and every kind of PNG input.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image_png.h"
#include "velto_host.h"

extern char** environ;

namespace fs = std::filesystem;
using velto::host::World;

namespace {

const std::string kColorizer = VELTO_PLUGIN_DIR "/velto_color_extract.so";
const std::string kTestEffect = VELTO_PLUGIN_DIR "/velto_test_effect.so";

struct Result {
    int code = -1;
    std::string out, err;
};

std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// ---- PNG fixtures, written byte by byte (not by the code under test) -----------------------

void put32(std::string& s, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void chunk(std::string& png, const char* type, const std::string& data)
{
    put32(png, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    put32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// ROWS holds each row's samples, big-endian for 16-bit, without filter bytes.
void write_fixture(const fs::path& path, int w, int h, int depth, int colour_type, const std::vector<std::string>& rows,
                   const std::string& plte = "", const std::string& trns = "")
{
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put32(ihdr, static_cast<std::uint32_t>(w));
    put32(ihdr, static_cast<std::uint32_t>(h));
    ihdr += static_cast<char>(depth);
    ihdr += static_cast<char>(colour_type);
    ihdr += std::string(3, '\0');
    chunk(png, "IHDR", ihdr);
    if (!plte.empty()) chunk(png, "PLTE", plte);
    if (!trns.empty()) chunk(png, "tRNS", trns);
    std::string raw;
    for (const auto& r : rows) raw += '\0' + r;
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(size);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    std::ofstream(path, std::ios::binary) << png;
}

std::string bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v) s.push_back(static_cast<char>(b));
    return s;
}

// A 4x3 RGBA image whose pixels differ in every channel.
void write_rgba_fixture(const fs::path& path)
{
    std::vector<std::string> rows;
    for (int y = 0; y < 3; ++y) {
        std::string r;
        for (int x = 0; x < 4; ++x) r += bytes({20 + 60 * x, 40 + 70 * y, 200 - 30 * x, 255 - 50 * y - 10 * x});
        rows.push_back(r);
    }
    write_fixture(path, 4, 3, 8, 6, rows);
}

// ---- running the program ----------------------------------------------------------------------

class Cli : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("velto_cli_" + std::to_string(getpid()) + "_" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path at(const std::string& name) const { return dir / name; }
    fs::path cwd;  // the program's working directory when set


    // Runs velto-host with ARGS; VELTO_PLUGIN_PATH is PLUGIN_PATH when given
    // and unset otherwise.
    Result run(const std::vector<std::string>& args, const std::string* plugin_path = nullptr) const
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "VELTO_PLUGIN_PATH=", 18) != 0) env.emplace_back(*e);
        if (plugin_path) env.push_back("VELTO_PLUGIN_PATH=" + *plugin_path);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        std::vector<std::string> argv_s = {VELTO_HOST_EXE};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);

        const std::string out_file = (dir / ".stdout").string(), err_file = (dir / ".stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        pid_t pid = 0;
        Result r;
        if (posix_spawn(&pid, VELTO_HOST_EXE, &actions, nullptr, argv.data(), envp.data()) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        r.out = slurp(out_file);
        r.err = slurp(err_file);
        return r;
    }
};

int lines(const std::string& s)
{
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

}  // namespace

// ---- help and usage ---------------------------------------------------------------------------

TEST_F(Cli, HelpIsThereForEveryCommand)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> mentions;
    };
    const Case cases[] = {
        {{"--help"}, {"info", "render", "VELTO_PLUGIN_PATH", "working directory"}},
        {{"info", "--help"}, {"PLUGIN", "--json"}},
        {{"render", "--help"},
         {"--set", "--threads", "--frames", "--quality", "--downsample", "rounded", "#rrggbb", "Exit status",
          "stamp params=on"}},
    };
    for (const Case& k : cases) {
        Result r = run(k.args);
        EXPECT_EQ(r.code, 0) << k.args[0];
        for (const auto& m : k.mentions) EXPECT_NE(r.out.find(m), std::string::npos) << "help lacks " << m;
    }
}

TEST_F(Cli, UsageErrorsExitTwoWithOneLineNamingTheValue)
{
    write_rgba_fixture(at("in.png"));
    const std::string in = at("in.png").string(), out = at("out.png").string();
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{}, "subcommand"},
        {{"render", kColorizer, in}, "OUTPUT"},
        {{"render", kColorizer, in, out, "--threads", "5000"}, "5000"},
        {{"render", kColorizer, in, out, "--quality", "medium"}, "medium"},
        {{"render", kColorizer, in, out, "--downsample", "2/1"}, "'2/1'"},
        {{"render", kColorizer, in, out, "--downsample", "half"}, "'half'"},
        {{"render", kColorizer, in, out, "--frames", "5-2"}, "'5-2'"},
        {{"render", kColorizer, in, at("out%04d.png").string()}, "--frames"},
        {{"render", kColorizer, in, at("out%s.png").string(), "--frames", "1-2"}, "%0Nd"},
        {{"render", kColorizer, in, out, "--frames", "1-2"}, "frame pattern"},
        {{"render", "velto_nothing", in, out}, "'velto_nothing'"},
        {{"render", kColorizer, in, out, "--set", "color"}, "NAME=VALUE"},
        {{"render", kColorizer, in, out, "--bogus"}, "--bogus"},
    };
    for (const Case& k : cases) {
        Result r = run(k.args);
        std::string what = k.args.empty() ? "(nothing)" : k.args.back();
        EXPECT_EQ(r.code, 2) << what << ": " << r.err;
        EXPECT_NE(r.err.find(k.says), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(lines(r.err), 1) << what << ": " << r.err;
        EXPECT_FALSE(fs::exists(out)) << what;
    }
}

TEST_F(Cli, BadNamesAndValuesSayWhatIsValid)
{
    write_rgba_fixture(at("in.png"));
    const std::string in = at("in.png").string(), out = at("out.png").string();
    struct Case {
        std::string plugin, set;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {kColorizer, "nope=1", {"'nope'", "'color'", "'mode'", "'stamp params'", "#ID"}},
        {kColorizer, "#77=1", {"'#77'", "1, 2, 3"}},
        {kColorizer, "color=#12345", {"'#12345'", "#rrggbb"}},
        {kColorizer, "color=1,2,300", {"'1,2,300'", "0 to 255"}},
        {kColorizer, "color=0xff00", {"'0xff00'", "0xrrggbb", "CSS colour name"}},
        {kColorizer, "color=notacolour", {"'notacolour'", "CSS colour name"}},
        {kColorizer, "mode=dark", {"'dark'", "'additive (light)'", "'subtractive (ink)'", "1 to 2"}},
        {kColorizer, "mode=li", {"'li'", "'additive (light)'"}},
        {kTestEffect, "direction=o", {"'o'", "'right'", "'left'", "'down'", "'up'"}},
        {kColorizer, "mode=3", {"'3'", "1 to 2"}},
        {kColorizer, "stamp params=maybe", {"'maybe'", "on, off"}},
        {kColorizer, "stamp params point=10", {"'10'", "x,y"}},
        {kColorizer, "debug=1", {"'debug'", "group start", "takes no value"}},
        {kTestEffect, "count=7", {"'7'", "from 2 to 6"}},
        {kTestEffect, "count=2.5", {"'2.5'", "an integer"}},
        {kTestEffect, "amount=0.25", {"'0.25'", "from 0.5 to 100"}},
        {kTestEffect, "gain=4.5", {"'4.5'", "from 0 to 4"}},
        {kTestEffect, "gain=nan", {"'nan'", "from 0 to 4"}},
        {kTestEffect, "direction=", {"''", "'right'"}},
        // What was typed is quoted with its control bytes escaped, on one line.
        {kColorizer, "no\npe=1", {"'no\\npe'", "'color'"}},
        {kColorizer, "mode=da\x1b[2Jrk", {"'da\\x1b[2Jrk'", "1 to 2"}},
        {kColorizer, "line\tbreak\r\n", {"'line\\tbreak\\r\\n'", "NAME=VALUE"}},
    };
    for (const Case& k : cases) {
        Result r = run({"render", k.plugin, in, out, "--set", k.set});
        EXPECT_EQ(r.code, 2) << k.set << ": " << r.err;
        for (const auto& s : k.says) EXPECT_NE(r.err.find(s), std::string::npos) << k.set << " lacks " << s << ": " << r.err;
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_FALSE(fs::exists(out)) << k.set;
    }
}

// ---- info -------------------------------------------------------------------------------------

TEST_F(Cli, InfoListsVersionFlagsAndEveryKindOfParameter)
{
    Result r = run({"info", kTestEffect});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> mentions = {
        "velto test effect, v0.15 build 175",  // the about text, \r shown as line breaks
        "every kind of parameter",
        "491520 (0x00078000): 0.15, bug 0, stage 0 (develop), build 0",
        "out_flags:  0x04000000",
        "num_params: 26",
        "count ",       "slider",       "2 to 6",
        "-1.25 (raw -81920)", "0.5 to 100 (raw 32768 to 6553600)",
        "90 degrees",  "20,-3 px (raw 1310720,-196608)",
        "64,64,64,255 (#404040ff)", "right|left|down|up", "1 (right)",
        "float slider", "0 to 4",
        "path", "group start", "group end", "check box", "\"on\"",
        "stamp params point", "20,30 px",
    };
    for (const auto& m : mentions) EXPECT_NE(r.out.find(m), std::string::npos) << "info lacks " << m << "\n" << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

TEST_F(Cli, InfoJsonIsOneObjectWithTheSameFacts)
{
    Result r = run({"info", kColorizer, "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> mentions = {
        "\"about\": \"velto colorizer, v0.15 build 175 2008.02.27-23:32:49\\n\\n",
        "\"word\": 491520", "\"minor\": 15",
        "\"out_flags\": 67108864", "\"num_params\": 12",
        "{\"index\": 1, \"id\": 1, \"name\": \"color\", \"kind\": \"colour\", \"type\": 5, "
        "\"default\": {\"r\": 255, \"g\": 0, \"b\": 0, \"a\": 255}, \"help\": \"",
        "\"choices\": [\"additive (light)\", \"subtractive (ink)\"]",
        "\"name\": \"stamp params\", \"kind\": \"check box\", \"type\": 4, \"default\": false",
    };
    for (const auto& m : mentions) EXPECT_NE(r.out.find(m), std::string::npos) << "json lacks " << m << "\n" << r.out;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.front(), '{');
    EXPECT_EQ(r.out[r.out.find_last_not_of('\n')], '}');
    for (char c : r.out) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << "raw control character";
}

// ---- rendering --------------------------------------------------------------------------------

TEST_F(Cli, RenderPassesTheValuesToThePlugin)
{
    write_rgba_fixture(at("in.png"));
    const World in = velto::imageio::read_png(at("in.png").string());
    struct Case {
        std::vector<std::string> sets;
        PF_Pixel colour;
        bool ink;
    };
    const Case cases[] = {
        {{}, {255, 255, 0, 0}, false},
        {{"color=#4080ff"}, {255, 0x40, 0x80, 0xff}, false},
        {{"COLOR=10,20,30", "Mode=sub"}, {255, 10, 20, 30}, true},
        {{"#1=#102030ff", "#2=2"}, {255, 0x10, 0x20, 0x30}, true},
        {{"color=1,2,3,4", "mode=additive (LIGHT)", "draw=colors"}, {4, 1, 2, 3}, false},
        {{"mode=ink"}, {255, 255, 0, 0}, true},
        {{"mode=Ink", "mode=light"}, {255, 255, 0, 0}, false},
        // Colours by CSS name and in ffmpeg's 0x form.
        {{"color=CornflowerBlue"}, {255, 0x64, 0x95, 0xed}, false},
        {{"color=green"}, {255, 0, 0x80, 0}, false},
        {{"color=0x4080ff"}, {255, 0x40, 0x80, 0xff}, false},
        {{"color=0X10203004", "mode=ink"}, {4, 0x10, 0x20, 0x30}, true},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = {"render", kColorizer, at("in.png").string(), at("out.png").string(), "--threads", "2"};
        for (const auto& s : k.sets) args.insert(args.end(), {"--set", s});
        Result r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        World out = velto::imageio::read_png(at("out.png").string());
        ASSERT_EQ(out.width(), 4);
        ASSERT_EQ(out.height(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                const PF_Pixel& i = in.at(x, y);
                const PF_Pixel& o = out.at(x, y);
                auto tint = [&](int c, int col) { return k.ink ? 255 - (255 - c) * (255 - col) / 255 : c * col / 255; };
                EXPECT_EQ(o.red, tint(i.red, k.colour.red)) << x << "," << y;
                EXPECT_EQ(o.green, tint(i.green, k.colour.green)) << x << "," << y;
                EXPECT_EQ(o.blue, tint(i.blue, k.colour.blue)) << x << "," << y;
                EXPECT_EQ(o.alpha, i.alpha) << "straight alpha passes through";
            }
    }
}

TEST_F(Cli, ReadsEveryKindOfPngExactly)
{
    struct Case {
        const char* what;
        int depth, type;
        std::vector<std::string> rows;
        std::string plte, trns;
        std::vector<PF_Pixel> expected;  // row by row, alpha first
    };
    const Case cases[] = {
        {"grey", 8, 0, {bytes({0, 128}), bytes({77, 255})}, "", "",
         {{255, 0, 0, 0}, {255, 128, 128, 128}, {255, 77, 77, 77}, {255, 255, 255, 255}}},
        {"grey 1-bit", 1, 0, {bytes({0x80}), bytes({0x40})}, "", "",
         {{255, 255, 255, 255}, {255, 0, 0, 0}, {255, 0, 0, 0}, {255, 255, 255, 255}}},
        {"grey and alpha", 8, 4, {bytes({10, 0, 20, 100}), bytes({30, 200, 40, 255})}, "", "",
         {{0, 10, 10, 10}, {100, 20, 20, 20}, {200, 30, 30, 30}, {255, 40, 40, 40}}},
        {"rgb", 8, 2, {bytes({1, 2, 3, 4, 5, 6}), bytes({7, 8, 9, 250, 251, 252})}, "", "",
         {{255, 1, 2, 3}, {255, 4, 5, 6}, {255, 7, 8, 9}, {255, 250, 251, 252}}},
        {"rgba", 8, 6, {bytes({1, 2, 3, 0, 5, 6, 7, 8}), bytes({9, 10, 11, 12, 13, 14, 15, 255})}, "", "",
         {{0, 1, 2, 3}, {8, 5, 6, 7}, {12, 9, 10, 11}, {255, 13, 14, 15}}},
        {"palette with transparency", 8, 3, {bytes({0, 1}), bytes({2, 1})}, bytes({10, 20, 30, 40, 50, 60, 70, 80, 90}),
         bytes({0, 128}), {{0, 10, 20, 30}, {128, 40, 50, 60}, {255, 70, 80, 90}, {128, 40, 50, 60}}},
        {"rgb 16-bit rounded to 8 bits", 16, 2,
         {bytes({0x12, 0xAB, 0x34, 0xCD, 0x56, 0xEF, 0xFF, 0xFF, 0x00, 0xFF, 0x80, 0x00}),
          bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C})},
         "", "", {{255, 0x13, 0x35, 0x57}, {255, 0xFF, 0x01, 0x80}, {255, 0x01, 0x03, 0x05}, {255, 0x07, 0x09, 0x0B}}},
        {"rgba 16-bit", 16, 6,
         {bytes({0x12, 0xAB, 0x34, 0xCD, 0x56, 0xEF, 0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}),
          bytes({1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 0xFE, 0xFF})},
         "", "", {{0x7F, 0x13, 0x35, 0x57}, {0, 0, 0, 0}, {4, 1, 2, 3}, {0xFE, 5, 6, 7}}},
    };
    for (const Case& k : cases) {
        write_fixture(at("in.png"), 2, 2, k.depth, k.type, k.rows, k.plte, k.trns);
        fs::remove(at("out.png"));
        // White light tint leaves every pixel as it is read.
        Result r = run({"render", kColorizer, at("in.png").string(), at("out.png").string(), "--set", "color=#ffffff"});
        ASSERT_EQ(r.code, 0) << k.what << ": " << r.err;
        World out = velto::imageio::read_png(at("out.png").string());
        ASSERT_EQ(out.width(), 2) << k.what;
        for (int i = 0; i < 4; ++i) {
            const PF_Pixel& o = out.at(i % 2, i / 2);
            const PF_Pixel& e = k.expected[static_cast<std::size_t>(i)];
            EXPECT_EQ(std::memcmp(&o, &e, 4), 0)
                << k.what << " pixel " << i << ": got " << int(o.alpha) << "," << int(o.red) << "," << int(o.green)
                << "," << int(o.blue) << " expected " << int(e.alpha) << "," << int(e.red) << "," << int(e.green)
                << "," << int(e.blue);
        }
    }
}

TEST_F(Cli, ThreadsAndTheDebugGroupChangeWhatTheyShould)
{
    World big(64, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x)
            big.at(x, y) = PF_Pixel{255, static_cast<A_u_char>(x * 4), static_cast<A_u_char>(y * 6), 90};
    velto::imageio::write_png(at("in.png").string(), big);
    const std::string in = at("in.png").string();
    ASSERT_EQ(run({"render", kColorizer, in, at("one.png").string(), "--threads", "1"}).code, 0);
    ASSERT_EQ(run({"render", kColorizer, in, at("many.png").string(), "--threads", "7"}).code, 0);
    ASSERT_EQ(run({"render", kColorizer, in, at("plain.png").string()}).code, 0);
    ASSERT_EQ(run({"render", kColorizer, in, at("stamped.png").string(), "--set", "stamp_params=on"}).code, 0);
    EXPECT_EQ(slurp(at("one.png")), slurp(at("many.png")));
    EXPECT_EQ(slurp(at("one.png")), slurp(at("plain.png")));
    EXPECT_NE(slurp(at("plain.png")), slurp(at("stamped.png")));
}

TEST_F(Cli, RendersASequenceFromPatterns)
{
    for (int f = 1; f <= 3; ++f) {
        World w(2, 1);
        w.fill(PF_Pixel{255, static_cast<A_u_char>(50 * f), 0, 0});
        velto::imageio::write_png(at("in_" + std::to_string(f) + ".png").string(), w);
    }
    Result r = run({"render", kColorizer, at("in_%d.png").string(), at("out_%04d.png").string(), "--frames", "1-3",
                    "--set", "color=#ffffff"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (int f = 1; f <= 3; ++f) {
        World out = velto::imageio::read_png(at("out_000" + std::to_string(f) + ".png").string());
        EXPECT_EQ(out.at(1, 0).red, 50 * f);
    }
    EXPECT_EQ(r.err, "") << "no progress line when stderr is not a terminal";

    // A missing frame stops the run before its output is written.
    r = run({"render", kColorizer, at("in_%d.png").string(), at("again_%02d.png").string(), "--frames", "2-5"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("in_4.png"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(at("again_03.png")));
    EXPECT_FALSE(fs::exists(at("again_04.png")));
}

// ---- failures ---------------------------------------------------------------------------------

TEST_F(Cli, FilesThatCannotBeReadOrWrittenExitOne)
{
    write_rgba_fixture(at("in.png"));
    std::ofstream(at("text.png")) << "not an image";
    std::ofstream(at("existing.png")) << "keep me";
    struct Case {
        std::string input, output, says;
    };
    const Case cases[] = {
        {at("missing.png").string(), at("out.png").string(), "missing.png"},
        {at("text.png").string(), at("out.png").string(), "not a PNG"},
        {at("in.png").string(), at("no/such/folder/out.png").string(), "no/such/folder/out.png"},
        {at("text.png").string(), at("existing.png").string(), "text.png"},
    };
    for (const Case& k : cases) {
        Result r = run({"render", kColorizer, k.input, k.output});
        EXPECT_EQ(r.code, 1) << k.says << ": " << r.err;
        EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
        EXPECT_EQ(lines(r.err), 1) << r.err;
    }
    EXPECT_FALSE(fs::exists(at("out.png")));
    EXPECT_EQ(slurp(at("existing.png")), "keep me") << "a failed run leaves an existing output alone";
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string().rfind(".velto-", 0), 0u) << "temporary left behind";
}

TEST_F(Cli, APluginThatFailsOrMisbehavesExitsOneAndWritesNothing)
{
    write_rgba_fixture(at("in.png"));
    const std::string faulty_dir = VELTO_FAULTY_DIR;
    struct Case {
        std::string fault;
        int code;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"none", 0, {}},
        {"fail", 1, {"error 1234", "the frame is cursed"}},
        {"leak", 1, {"a handle of 64 bytes", "not disposed of"}},
        {"overrun", 1, {"return_msg ran 45 bytes past"}},
    };
    for (const Case& k : cases) {
        fs::remove(at("out.png"));
        Result r = run({"render", "cli_faulty", at("in.png").string(), at("out.png").string(), "--set", "fault=" + k.fault},
                       &faulty_dir);
        EXPECT_EQ(r.code, k.code) << k.fault << ": " << r.err;
        for (const auto& s : k.says) EXPECT_NE(r.err.find(s), std::string::npos) << k.fault << ": " << r.err;
        EXPECT_EQ(fs::exists(at("out.png")), k.code == 0) << k.fault;
    }
    // The test effect's pixel filter fails with the error it is given.
    Result r = run({"render", kTestEffect, at("in.png").string(), at("out.png").string(), "--set", "pixel error=31"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("render failed with error 31"), std::string::npos) << r.err;
}

TEST_F(Cli, AMessageThePluginShowsWithSuccessIsPrintedAndTheRunGoesOn)
{
    write_rgba_fixture(at("in.png"));
    const std::string faulty_dir = VELTO_FAULTY_DIR;
    Result r = run({"render", "cli_faulty", at("in.png").string(), at("out.png").string(), "--set", "fault=warn"},
                   &faulty_dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "velto-host: message from the plug-in (render): the frame is only lightly cursed\n");
    EXPECT_EQ(slurp(at("out.png")).empty(), false);
    // Without the message, nothing is said.
    r = run({"render", "cli_faulty", at("in.png").string(), at("out.png").string()}, &faulty_dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, PluginNamesAreSearchedInThePluginPathFirst)
{
    write_rgba_fixture(at("in.png"));
    const std::string faulty_dir = VELTO_FAULTY_DIR;
    const std::string path = at("no-such-folder").string() + ":" + faulty_dir;
    EXPECT_EQ(run({"info", "cli_faulty"}, &path).code, 0);
    Result r = run({"info", "cli_faulty"});
    EXPECT_EQ(r.code, 2) << "not beside the program, and no VELTO_PLUGIN_PATH";
    EXPECT_NE(r.err.find("'cli_faulty'"), std::string::npos) << r.err;
    // Beside the build tree: the bundles' folder.
    EXPECT_EQ(run({"info", "velto_color_extract"}).code, 0);
    EXPECT_EQ(run({"info", "velto_diffusion.so"}).code, 0);
    // A path that does not exist cannot be read.
    EXPECT_EQ(run({"info", at("nothing.so").string()}).code, 1);
}

TEST_F(Cli, InfoFrei0rNamesTheFilterAfterTheEffectNotTheFile)
{
    fs::copy_file(kColorizer, at("renamed.so"));
    Result r = run({"info", at("renamed.so").string(), "--frei0r"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("velto colorizer as a frei0r filter: velto_colorizer.so", 0), 0u) << r.out;
}

TEST_F(Cli, ABareNameIsNeverLoadedFromTheWorkingDirectory)
{
    // A working bundle planted under a name the search path lacks, with and
    // without the ending a bare name is completed with.
    fs::copy_file(kColorizer, at("velto_planted.so"));
    fs::copy_file(kColorizer, at("velto_planted"));
    cwd = dir;
    for (const char* name : {"velto_planted", "velto_planted.so"}) {
        Result r = run({"info", name});
        EXPECT_EQ(r.code, 2) << name;
        EXPECT_EQ(r.out, "") << name << ": nothing was loaded";
        EXPECT_NE(r.err.find("unknown plug-in '" + std::string(name) + "'"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("./" + std::string(name)), std::string::npos) << "says how to mean the file: " << r.err;
    }
    // An empty entry in VELTO_PLUGIN_PATH does not stand for the working directory either.
    const std::string empty_entries = ":" + std::string(VELTO_FAULTY_DIR) + ":";
    EXPECT_EQ(run({"info", "velto_planted"}, &empty_entries).code, 2);
    // Written as a path, the same file is loaded.
    Result r = run({"info", "./velto_planted.so"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("velto colorizer"), std::string::npos);
}

// velto-ofx-host on an OpenFX filter of our own (ofx_test_plugin.cpp): the
// images it hands over at every depth, row order, tiling and thread count,
// parameters set from the command line, the bundle rules, and the faults it
// must catch.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "image_png.h"
#include "velto_host_run.h"

using namespace velto;
using test::Scratch;

namespace {

test::Run ofx_host(const Scratch& s, const std::vector<std::string>& args)
{
    return test::run_program(VELTO_OFX_HOST_EXE, s, args);
}

// Random pixels with every alpha, and an odd size so tiles do not divide it.
host::World input_world(int w, int h, unsigned seed)
{
    host::World world(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = rng();
            world.at(x, y) = PF_Pixel{static_cast<A_u_char>(v >> 24), static_cast<A_u_char>(v),
                                      static_cast<A_u_char>(v >> 8), static_cast<A_u_char>(v >> 16)};
        }
    return world;
}

A_u_char inverted(A_u_char v, int add)
{
    const int r = 255 - v + add;
    return static_cast<A_u_char>(r < 0 ? 0 : r > 255 ? 255 : r);
}

// The first pixel where OUT is not IN inverted with ADD, or "".
std::string check_inverted(const host::World& in, const host::World& out, int add)
{
    if (in.width() != out.width() || in.height() != out.height()) return "the output's size differs";
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x) {
            const PF_Pixel a = in.at(x, y), b = out.at(x, y);
            if (b.alpha != a.alpha || b.red != inverted(a.red, add) || b.green != inverted(a.green, add) ||
                b.blue != inverted(a.blue, add))
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is wrong";
        }
    return {};
}

struct RenderCase {
    const char* what;
    std::vector<std::string> options;
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.what; }

class OfxHostRender : public testing::TestWithParam<RenderCase> {};

// Every way the host can lay out and split the images gives the plug-in
// the same pixels and takes back the same result.
TEST_P(OfxHostRender, GivesThePluginTheFrameAndTakesItsResult)
{
    Scratch s;
    const host::World in = input_world(67, 41, 7);
    imageio::write_png(s.file("in.png"), in);
    std::vector<std::string> args = {VELTO_OFX_TEST_BUNDLE, s.file("in.png"), s.file("out.png"), "--set", "add=-3"};
    for (const std::string& o : GetParam().options) args.push_back(o);
    const test::Run r = ofx_host(s, args);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(check_inverted(in, imageio::read_png(s.file("out.png")), -3), "");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OfxHostRender,
    testing::Values(RenderCase{"plain", {}}, RenderCase{"rows_down", {"--rows", "down"}},
                    RenderCase{"depth16", {"--depth", "16"}}, RenderCase{"float_rows_down", {"--depth", "float", "--rows", "down"}},
                    RenderCase{"tiles", {"--tile", "16x9"}},
                    RenderCase{"tiles_threads", {"--tile", "8x8", "--threads", "16", "--rows", "down"}},
                    RenderCase{"tile_bigger_than_frame", {"--tile", "500x500"}},
                    RenderCase{"one_pixel_tiles_float", {"--tile", "1x1", "--depth", "float", "--threads", "4"}},
                    RenderCase{"render_scale", {"--render-scale", "0.5"}},
                    RenderCase{"no_multithread_suite", {"--no-multithread-suite", "--threads", "16"}}),
    [](const testing::TestParamInfo<RenderCase>& i) { return std::string(i.param.what); });

// ---- parameters from the command line ---------------------------------

TEST(OfxHostParams, ListsWhatThePluginDefines)
{
    Scratch s;
    const test::Run r = ofx_host(s, {VELTO_OFX_TEST_BUNDLE, "--params"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("add  Integer  default 0  range -255 to 255"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("fault  Choice  default 0  options 0 none, 1 keep_image"), std::string::npos) << r.output;
}

TEST(OfxHostParams, ChoiceByTextOrIndex)
{
    Scratch s;
    imageio::write_png(s.file("in.png"), input_world(5, 4, 1));
    for (const char* v : {"fault=fail_render", "fault=8", "fault=FAIL_RENDER"}) {
        const test::Run r = ofx_host(s, {VELTO_OFX_TEST_BUNDLE, s.file("in.png"), s.file("out.png"), "--set", v});
        EXPECT_EQ(r.status, 1) << v << ": " << r.output;
        EXPECT_NE(r.output.find("asked to fail"), std::string::npos) << v << ": " << r.output;
    }
}

struct BadSet {
    std::vector<std::string> args;
    const char* message;
};

TEST(OfxHostParams, BadNamesAndValuesAreUsageErrorsThatSayWhatIsValid)
{
    const BadSet cases[] = {
        {{"--set", "gain=1"}, "the plug-in has no parameter 'gain'; it has add, fault"},
        {{"--set", "add=256"}, "add 256 is out of range: valid values are -255 to 255"},
        {{"--set", "add=1.5"}, "'1.5' is no value for add: give 1 integer"},
        {{"--set", "add="}, "'' is no value for add"},
        {{"--set", "fault=9"}, "'9' is no option of fault: give one of 0 none, 1 keep_image"},
        {{"--set", "add"}, "--set add is not NAME=VALUE"},
        {{"--depth", "12"}, "--depth 12 is not a depth: give 8, 16 or float"},
        {{"--tile", "0x4"}, "--tile 0x4 is not a tile size: give WxH, each 1 to 32767"},
        {{"--tile", "4x"}, "--tile 4x is not a tile size"},
        {{"--render-scale", "2"}, "--render-scale"},
    };
    Scratch s;
    imageio::write_png(s.file("in.png"), input_world(5, 4, 1));
    for (const BadSet& c : cases) {
        std::vector<std::string> args = {VELTO_OFX_TEST_BUNDLE, s.file("in.png"), s.file("out.png")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test::Run r = ofx_host(s, args);
        EXPECT_EQ(r.status, 2) << c.message << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        EXPECT_FALSE(std::filesystem::exists(s.file("out.png")));
    }
}

// ---- the bundle rules --------------------------------------------------

TEST(OfxHostBundle, FindsTheBinaryByTheBundleRulesOnly)
{
    Scratch s;
    imageio::write_png(s.file("in.png"), input_world(5, 4, 1));
    const std::string binary = std::string(VELTO_OFX_TEST_BUNDLE) + "/Contents/Linux-x86-64/velto_ofx_test.ofx";
    std::filesystem::create_directories(s.file("other.ofx.bundle/Contents/Linux-x86-64"));
    std::filesystem::copy_file(binary, s.file("other.ofx.bundle/Contents/Linux-x86-64/velto_ofx_test.ofx"));
    std::filesystem::create_directories(s.file("plain"));
    const struct {
        std::string bundle;
        std::vector<std::string> extra;
        std::string message;
    } cases[] = {
        {binary, {}, "is no OpenFX bundle: its folder's name must end in .ofx.bundle"},
        {s.file("plain"), {}, "is no OpenFX bundle"},
        {s.file("gone.ofx.bundle"), {}, "no such folder"},
        {s.file("other.ofx.bundle"), {}, "has no Contents/Linux-x86-64/other.ofx"},
        {VELTO_OFX_TEST_BUNDLE, {"--id", "org.velto.nothing"}, "holds no plug-in 'org.velto.nothing'; it holds org.velto.test.invert"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {c.bundle, s.file("in.png"), s.file("out.png")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const test::Run r = ofx_host(s, args);
        EXPECT_EQ(r.status, 1) << c.bundle << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(s.file("out.png")));
    }
    // A trailing slash names the same bundle; the id may be given; options
    // may come first.
    const test::Run first = ofx_host(s, {"--set", "add=2", VELTO_OFX_TEST_BUNDLE, s.file("in.png"), s.file("out.png")});
    EXPECT_EQ(first.status, 0) << first.output;
    const test::Run r = ofx_host(s, {std::string(VELTO_OFX_TEST_BUNDLE) + "/", s.file("in.png"), s.file("out.png"), "--id",
                               "org.velto.test.invert"});
    EXPECT_EQ(r.status, 0) << r.output;
}

// ---- what the plug-in does wrong ----------------------------------------

TEST(OfxHostChecks, EachMisuseFailsTheRunAndNamesIt)
{
    const struct {
        const char* fault;
        const char* message;
    } cases[] = {
        {"keep_image", "1 of the 2 images the plug-in fetched were never released"},
        {"write_outside", "the render of the window (0,0)-(9,7) wrote outside its output image"},
        {"wrong_type", "propGetDouble on OfxImagePropRowBytes of the image of clip 'Output', a int property"},
        {"write_host_prop", "propSetInt wrote OfxImagePropRowBytes of the image of clip 'Output', which the host owns"},
        {"bad_handle", "propGetInt was given a property set handle the host never made"},
        {"write_source", "the plug-in wrote into the source image"},
        {"keep_memory", "1 blocks of the memory suite were never freed"},
        {"fail_render", "the plug-in's OfxImageEffectActionRender failed with kOfxStatFailed (OfxMessageError: asked "
                        "to fail on window 0,0)"},
    };
    Scratch s;
    imageio::write_png(s.file("in.png"), input_world(9, 7, 3));
    for (const auto& c : cases) {
        for (const char* rows : {"up", "down"}) {
            const test::Run r = ofx_host(s, {VELTO_OFX_TEST_BUNDLE, s.file("in.png"), s.file("out.png"), "--set",
                                       std::string("fault=") + c.fault, "--rows", rows});
            EXPECT_EQ(r.status, 1) << c.fault << ": " << r.output;
            EXPECT_NE(r.output.find(c.message), std::string::npos) << c.fault << " " << rows << ": " << r.output;
            EXPECT_FALSE(std::filesystem::exists(s.file("out.png"))) << c.fault;
        }
    }
}

// A fault in one tile of many, on many threads, is still caught once.
TEST(OfxHostChecks, AFaultInTiledThreadedRendersIsCaught)
{
    Scratch s;
    imageio::write_png(s.file("in.png"), input_world(40, 30, 5));
    const test::Run r = ofx_host(s, {VELTO_OFX_TEST_BUNDLE, s.file("in.png"), s.file("out.png"), "--set", "fault=keep_image",
                               "--tile", "10x10", "--threads", "16"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("12 of the 24 images the plug-in fetched were never released"), std::string::npos)
        << r.output;
}

}  // namespace

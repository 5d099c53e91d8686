// Both effects as OpenFX plug-ins in velto-ofx-host, against velto-host
// render on the same input with the same settings: 8-bit RGBA identical at
// several sizes and settings, on 1 and 16 threads, in tiles for the
// colorizer (the diffusion effect asks for whole frames), rows either way
// in memory, at a render scale, premultiplied; 16-bit and float within one
// code value.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "image_png.h"
#include "velto_host_run.h"

using namespace velto;

namespace {

test::Run ofx_host(const test::Scratch& s, const std::vector<std::string>& args)
{
    return test::run_program(VELTO_OFX_HOST_EXE, s, args);
}

std::string bundle(const std::string& name)
{
    return std::string(VELTO_OFX_PLUGINS) + "/" + name + ".ofx.bundle";
}

// Random pixels; every alpha when TRANSLUCENT, else opaque.
host::World input_world(int w, int h, unsigned seed, bool translucent)
{
    host::World world(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = rng();
            world.at(x, y) = PF_Pixel{translucent ? static_cast<A_u_char>(v >> 24) : A_u_char{255},
                                      static_cast<A_u_char>(v), static_cast<A_u_char>(v >> 8),
                                      static_cast<A_u_char>(v >> 16)};
        }
    return world;
}

// The largest difference of any channel of any pixel; 256 when the sizes
// differ. With TRANSPARENT_COLOUR false, the colour of a pixel transparent
// in both is left out: a premultiplied image holds none.
int max_difference(const host::World& a, const host::World& b, bool transparent_colour = true)
{
    if (a.width() != b.width() || a.height() != b.height()) return 256;
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const PF_Pixel p = a.at(x, y), q = b.at(x, y);
            if (!transparent_colour && p.alpha == 0 && q.alpha == 0) continue;
            for (int d : {p.alpha - q.alpha, p.red - q.red, p.green - q.green, p.blue - q.blue})
                most = std::max(most, std::abs(d));
        }
    return most;
}

struct Setting {
    const char* what;
    const char* effect;   // the bundle's name
    const char* library;  // velto-host's name for the effect
    std::vector<std::string> ofx_sets;   // NAME=VALUE as OpenFX names them
    std::vector<std::string> host_sets;  // the same, as velto-host names them
    bool tiles;
};

void PrintTo(const Setting& s, std::ostream* os) { *os << s.what; }

const Setting kSettings[] = {
    {"colorizer_defaults", "velto_colorizer", "velto_color_extract", {}, {}, true},
    {"colorizer_ink_greys", "velto_colorizer", "velto_color_extract",
     {"color=#3366cc", "mode=1", "draw=2"}, {"color=51,102,204", "mode=2", "draw=3"}, true},
    {"colorizer_one_color", "velto_colorizer", "velto_color_extract",
     {"color=1,0.5,0", "mode=0", "draw=1"}, {"color=255,128,0", "mode=1", "draw=2"}, true},
    {"diffusion_defaults", "velto_diffusion", "velto_diffusion", {}, {}, false},
    {"diffusion_four_colors", "velto_diffusion", "velto_diffusion",
     {"error_across=0.375", "error_aside=0.25", "initial_phase=#336699", "direction=2", "color_count=4",
      "color_3=#ff0080", "width_2=3"},
     {"error across=0.375", "error aside=0.25", "initial phase=51,102,153", "direction=3", "color count=4",
      "color 3=255,0,128", "width 2=3"},
     false},
};

struct Size {
    int w, h;
};
const Size kSizes[] = {{1, 1}, {23, 17}, {160, 90}};

class OfxEffects : public testing::TestWithParam<Setting> {
protected:
    // velto-host's render of IN with the setting's values and ARGS.
    host::World reference(const test::Scratch& s, const std::vector<std::string>& args)
    {
        std::vector<std::string> a = {"render", GetParam().library, s.file("in.png"), s.file("ref.png")};
        for (const std::string& v : GetParam().host_sets) a.insert(a.end(), {"--set", v});
        a.insert(a.end(), args.begin(), args.end());
        const test::Run r = test::velto_host(s, a);
        EXPECT_EQ(r.status, 0) << r.output;
        return imageio::read_png(s.file("ref.png"));
    }
    host::World through_ofx(const test::Scratch& s, const std::vector<std::string>& args)
    {
        std::vector<std::string> a = {bundle(GetParam().effect), s.file("in.png"), s.file("ofx.png")};
        for (const std::string& v : GetParam().ofx_sets) a.insert(a.end(), {"--set", v});
        a.insert(a.end(), args.begin(), args.end());
        const test::Run r = ofx_host(s, a);
        EXPECT_EQ(r.status, 0) << r.output;
        return r.status == 0 ? imageio::read_png(s.file("ofx.png")) : host::World();
    }
};

TEST_P(OfxEffects, EightBitIsIdenticalOnOneAndSixteenThreads)
{
    for (const Size& size : kSizes) {
        test::Scratch s;
        imageio::write_png(s.file("in.png"), input_world(size.w, size.h, 11, true));
        for (const char* threads : {"1", "16"}) {
            const host::World ref = reference(s, {"--threads", threads});
            for (const char* rows : {"up", "down"})
                EXPECT_EQ(max_difference(ref, through_ofx(s, {"--threads", threads, "--rows", rows})), 0)
                    << size.w << "x" << size.h << " threads " << threads << " rows " << rows;
        }
    }
}

TEST_P(OfxEffects, TilesGiveTheWholeFrameRender)
{
    test::Scratch s;
    imageio::write_png(s.file("in.png"), input_world(61, 37, 5, true));
    const host::World ref = reference(s, {});
    // The colorizer renders each window alone; the diffusion effect asks
    // for whole frames, so the host renders it once, whatever --tile says.
    for (const char* tile : {"8x8", "1x37", "61x1", "13x7"})
        for (const char* threads : {"1", "16"})
            EXPECT_EQ(max_difference(ref, through_ofx(s, {"--tile", tile, "--threads", threads})), 0)
                << "tile " << tile << " threads " << threads;
}

TEST_P(OfxEffects, DeeperImagesAreWithinOneCodeValue)
{
    test::Scratch s;
    imageio::write_png(s.file("in.png"), input_world(40, 24, 9, true));
    const host::World ref = reference(s, {});
    for (const char* depth : {"16", "float"})
        for (const char* rows : {"up", "down"}) {
            const std::vector<std::string> tile = GetParam().tiles ? std::vector<std::string>{"--tile", "9x5"}
                                                                   : std::vector<std::string>{};
            std::vector<std::string> args = {"--depth", depth, "--rows", rows};
            args.insert(args.end(), tile.begin(), tile.end());
            EXPECT_LE(max_difference(ref, through_ofx(s, args)), 1) << depth << " rows " << rows;
        }
}

TEST_P(OfxEffects, RenderScaleIsTheEffectsDownsample)
{
    test::Scratch s;
    imageio::write_png(s.file("in.png"), input_world(30, 20, 3, false));
    EXPECT_EQ(max_difference(reference(s, {"--downsample", "1/2"}), through_ofx(s, {"--render-scale", "0.5"})), 0);
}

// Premultiplied sources are made straight for the effect and its result
// premultiplied again: exact for opaque 8-bit images, and at 16 bits and
// float for any alpha (a transparent pixel keeps no colour once
// premultiplied: the input's transparent pixels are black, and the output's
// colour is compared where it is not transparent).
TEST_P(OfxEffects, PremultipliedImagesGiveTheStraightRender)
{
    test::Scratch s;
    imageio::write_png(s.file("in.png"), input_world(30, 20, 4, false));
    EXPECT_EQ(max_difference(reference(s, {}), through_ofx(s, {"--premultiplied"})), 0);
    host::World translucent = input_world(30, 20, 4, true);
    for (int y = 0; y < translucent.height(); ++y)
        for (int x = 0; x < translucent.width(); ++x)
            if (translucent.at(x, y).alpha == 0) translucent.at(x, y) = PF_Pixel{0, 0, 0, 0};
    imageio::write_png(s.file("in.png"), translucent);
    const host::World ref = reference(s, {});
    for (const char* depth : {"16", "float"})
        EXPECT_EQ(max_difference(ref, through_ofx(s, {"--premultiplied", "--depth", depth, "--rows", "down"}), false), 0)
            << depth;
}

// A point is in the host's canonical coordinates: y upwards, in pixels of
// the full-size frame, which a render scale of 1/2 makes twice the input.
TEST(OfxEffectsPoints, AStampLandsWhereVeltoHostPutsIt)
{
    test::Scratch s;
    imageio::write_png(s.file("in.png"), input_world(64, 40, 8, false));
    for (const auto& [scale, downsample, canonical] :
         {std::tuple{"1", "1/1", "20,30"}, std::tuple{"0.5", "1/2", "40,60"}}) {
        const test::Run ref = test::velto_host(
            s, {"render", "velto_color_extract", s.file("in.png"), s.file("ref.png"), "--set", "stamp params=on",
                "--set", "stamp params point=20,10", "--downsample", downsample});
        ASSERT_EQ(ref.status, 0) << ref.output;
        const test::Run r = ofx_host(s, {bundle("velto_colorizer"), s.file("in.png"), s.file("ofx.png"), "--set",
                                         "stamp_params=on", "--set", std::string("stamp_params_point=") + canonical,
                                         "--render-scale", scale, "--tile", "16x16", "--rows", "down"});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(max_difference(imageio::read_png(s.file("ref.png")), imageio::read_png(s.file("ofx.png"))), 0)
            << "render scale " << scale;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, OfxEffects, testing::ValuesIn(kSettings),
                         [](const testing::TestParamInfo<Setting>& i) { return std::string(i.param.what); });

}  // namespace

// The OpenFX adapter through velto-ofx-host, on the test effect's OpenFX
// plug-in (every kind of parameter, renders that fail on request): what it
// defines, a failed render, and a point given in canonical coordinates
// reaching the effect where velto-host puts it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image_png.h"
#include "velto_host_run.h"

using namespace velto;
using test::Scratch;

namespace {

const std::string kBundle = VELTO_TEST_OFX_DIR "/velto_test_effect.ofx.bundle";

test::Run ofx_host(const Scratch& s, const std::vector<std::string>& args)
{
    return test::run_program(VELTO_OFX_HOST_EXE, s, args);
}

host::World gradient(int w, int h)
{
    host::World world(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            world.at(x, y) = PF_Pixel{255, static_cast<A_u_char>(x * 7), static_cast<A_u_char>(y * 11), 90};
    return world;
}

TEST(OfxPlugin, DefinesEachKindOfParameterInItsGroup)
{
    Scratch s;
    const test::Run r = ofx_host(s, {kBundle, "--params"});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* line : {"count  Integer  default 2  range 2 to 6", "gain  Double  default 1  range 0 to 4",
                             "angle  Double  default 90", "enabled  Boolean  default 1",
                             "tint  RGB  default 0.25098,0.25098,0.25098",
                             "direction  Choice  default 0  options 0 right, 1 left, 2 down, 3 up",
                             "extras  Group", "legacy  Integer  default 3  range -2 to 10  in extras",
                             "stamp_params  Boolean  default 0  in debug", "centre  Double2D"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    for (const char* gone : {"extra_layer", "mask_path", "extras_end"})
        EXPECT_EQ(r.output.find(gone), std::string::npos) << gone << "\n" << r.output;
}

// The effect's error, in its render or in the parameter-UI update before
// it, is the render's failure, said through the message suite, and nothing
// is written.
TEST(OfxPlugin, AFailedRenderFailsWithTheEffectsMessageAndWritesNothing)
{
    Scratch s;
    imageio::write_png(s.file("in.png"), gradient(9, 7));
    for (const char* set : {"pixel_error=7", "hook_error=5"}) {
        SCOPED_TRACE(set);
        const test::Run r = ofx_host(s, {kBundle, s.file("in.png"), s.file("out.png"), "--set", set});
        EXPECT_EQ(r.status, 1) << r.output;
        const std::string code = std::string(set).substr(std::string(set).find('=') + 1);
        EXPECT_NE(r.output.find("OfxMessageError: the effect failed with error " + code), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("kOfxStatFailed"), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(s.file("out.png")));
    }
}

// The stamp printed at a point: canonical (x, height - y) in OpenFX is
// (x, y) in velto-host, at full size and at half size (canonical doubles).
TEST(OfxPlugin, APointInCanonicalCoordinatesLandsWhereVeltoHostPutsIt)
{
    Scratch s;
    const int w = 96, h = 64;
    imageio::write_png(s.file("in.png"), gradient(w, h));
    struct Case {
        std::vector<std::string> ofx, velto;
    };
    const Case cases[] = {
        {{"--set", "stamp_params_point=30,40"}, {"--set", "stamp params point=30,24"}},
        {{"--render-scale", "0.5", "--set", "stamp_params_point=60,80"},
         {"--downsample", "1/2", "--set", "stamp params point=30,24"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ofx = {kBundle, s.file("in.png"), s.file("ofx.png"), "--set", "stamp_params=on"};
        ofx.insert(ofx.end(), c.ofx.begin(), c.ofx.end());
        std::vector<std::string> velto = {"render", std::string(VELTO_PLUGIN_DIR) + "/velto_test_effect.so",
                                          s.file("in.png"), s.file("velto.png"), "--set", "stamp params=on"};
        velto.insert(velto.end(), c.velto.begin(), c.velto.end());
        const test::Run a = ofx_host(s, ofx);
        ASSERT_EQ(a.status, 0) << a.output;
        const test::Run b = test::velto_host(s, velto);
        ASSERT_EQ(b.status, 0) << b.output;
        const host::World from_ofx = imageio::read_png(s.file("ofx.png"));
        const host::World from_velto = imageio::read_png(s.file("velto.png"));
        EXPECT_TRUE(from_ofx.same_pixels(from_velto)) << c.ofx.back();
        EXPECT_FALSE(from_ofx.same_pixels(gradient(w, h))) << "the stamp was drawn";
    }
}

}  // namespace

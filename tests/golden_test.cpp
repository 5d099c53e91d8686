// The bundled sample rendered through both effects from the command line,
// compared pixel for pixel with the renders checked in under tests/golden/.
// A change that alters any of them must be deliberate: regenerate them with
// scripts/update-golden.sh and look at the pictures before committing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image_png.h"
#include "velto_host.h"
#include "velto_host_run.h"

namespace {

struct Golden {
    const char* name;
    const char* plugin;
    std::vector<std::string> sets;
};

const Golden kGoldens[] = {
    {"colorizer-light-red", "velto_color_extract", {"color=#ff4030", "mode=light", "draw=colors"}},
    {"colorizer-ink-orange-one-color", "velto_color_extract",
     {"color=#ff8000", "mode=ink", "draw=one color"}},
    {"colorizer-greys", "velto_color_extract", {"color=#ffe0c0", "draw=greys"}},
    {"colorizer-stamp", "velto_color_extract",
     {"stamp params=on", "stamp params point=6,150", "stamp params color=#ffff00"}},
    {"diffusion-default", "velto_diffusion", {}},
    {"diffusion-4-colors-down-aside", "velto_diffusion",
     {"color count=4", "direction=down", "error across=0.5", "error aside=0.5"}},
    {"diffusion-6-colors-widths", "velto_diffusion",
     {"color count=6", "error across=0.6", "error aside=0.4", "color 1=#1e2a5a",
      "color 2=#fff0c0", "color 3=#e05030", "color 4=#3a9040", "color 5=#40b0c0",
      "color 6=#f0a050", "width 1=3", "width 2=2", "width 6=4"}},
    {"diffusion-up-phase", "velto_diffusion",
     {"direction=up", "initial phase=#404040", "error across=0.7", "error aside=0.3",
      "color count=3", "color 3=#c04080"}},
    {"diffusion-left-growing-error", "velto_diffusion", {"direction=left", "error across=2"}},
};

class GoldenRender : public ::testing::TestWithParam<Golden> {};

std::string golden_path(const Golden& g)
{
    return std::string(VELTO_SOURCE_DIR) + "/tests/golden/" + g.name + ".png";
}

TEST_P(GoldenRender, MatchesTheCheckedInPicture)
{
    const Golden& g = GetParam();
    velto::test::Scratch dir;
    std::vector<std::string> args = {"render", g.plugin, VELTO_SOURCE_DIR "/examples/sample.png",
                                     dir.file("out.png"), "--threads", "3"};
    for (const std::string& s : g.sets) args.insert(args.end(), {"--set", s});
    velto::test::Run run = velto::test::velto_host(dir, args);
    ASSERT_EQ(run.status, 0) << run.output;

    if (std::getenv("VELTO_UPDATE_GOLDEN")) {
        std::filesystem::copy_file(dir.file("out.png"), golden_path(g),
                                   std::filesystem::copy_options::overwrite_existing);
        GTEST_SKIP() << "wrote " << golden_path(g);
    }

    ASSERT_TRUE(std::filesystem::exists(golden_path(g)))
        << golden_path(g) << " is missing: run scripts/update-golden.sh";
    velto::host::World want = velto::imageio::read_png(golden_path(g));
    velto::host::World got = velto::imageio::read_png(dir.file("out.png"));
    ASSERT_EQ(got.width(), want.width());
    ASSERT_EQ(got.height(), want.height());
    long differing = 0;
    std::string first;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            const PF_Pixel& a = got.at(x, y);
            const PF_Pixel& b = want.at(x, y);
            if (a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue)
                continue;
            if (!differing++) {
                first = std::to_string(x) + "," + std::to_string(y) + ": got " +
                        std::to_string(a.red) + "," + std::to_string(a.green) + "," +
                        std::to_string(a.blue) + "," + std::to_string(a.alpha) + ", want " +
                        std::to_string(b.red) + "," + std::to_string(b.green) + "," +
                        std::to_string(b.blue) + "," + std::to_string(b.alpha);
            }
        }
    EXPECT_EQ(differing, 0) << differing << " pixels differ, the first at " << first;
}

INSTANTIATE_TEST_SUITE_P(Sample, GoldenRender, ::testing::ValuesIn(kGoldens),
                         [](const auto& param_info) {
                             std::string n = param_info.param.name;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

}  // namespace

// The OpenFX adapter's two mappings, apart from any host: the effect's rows
// as OpenFX parameters (kinds, ranges, defaults, groups, names) and values
// back into the rows; and OpenFX images to worlds and back (bottom-up rows,
// negative row bytes, regions beyond the image, render windows, depths,
// premultiplied alpha).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ofx_params.h"
#include "ofx_pixels.h"
#include "velto_ae_effect_framework.h"
#include "velto_host.h"

namespace {

namespace host = velto::host;
namespace ofx = velto::ofx;
using ofx::Kind;

std::string no_help(long) { return ""; }
std::string help_for_count(long id) { return id == 2 ? "how many" : ""; }

struct TestEffect {
    host::Host h{host::Effect::load(std::string(VELTO_PLUGIN_DIR) + "/velto_test_effect.so")};
    std::vector<ofx::ParamShape> shapes;
    explicit TestEffect(ofx::HelpLookup help = no_help)
    {
        h.start();
        shapes = ofx::ofx_params(h.params(), help);
    }
    const ofx::ParamShape& shape(const std::string& label)
    {
        for (const auto& s : shapes)
            if (s.label == label) return s;
        throw std::runtime_error("no parameter " + label);
    }
    host::Param& param(const std::string& label) { return h.params()[static_cast<std::size_t>(shape(label).index)]; }
};

// ---- parameters --------------------------------------------------------------------------------

TEST(OfxParams, EachKindMapsWithItsRangeAndDefault)
{
    TestEffect e;
    struct Case {
        const char* label;
        Kind kind;
        double dflt;
        bool ranged;
        double min, max;
    };
    const Case cases[] = {
        {"count", Kind::Integer, 2, true, 2, 6},
        {"gain", Kind::Double, 1, true, 0, 4},
        {"angle", Kind::Angle, 90, false, 0, 0},
        {"enabled", Kind::Boolean, 1, false, 0, 0},
        {"direction", Kind::Choice, 0, false, 0, 0},  // the first choice, from 0
        {"legacy", Kind::Integer, 3, true, -2, 10},   // a kind no host knows is an integer slider
        {"hook error", Kind::Integer, 0, true, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ofx::ParamShape& s = e.shape(c.label);
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.dflt[0], c.dflt);
        EXPECT_EQ(s.ranged, c.ranged);
        if (c.ranged) {
            EXPECT_EQ(s.min, c.min);
            EXPECT_EQ(s.max, c.max);
        }
    }
    EXPECT_EQ(e.shape("direction").choices, (std::vector<std::string>{"right", "left", "down", "up"}));
    const ofx::ParamShape& tint = e.shape("tint");
    EXPECT_EQ(tint.kind, Kind::Rgb);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(tint.dflt[k], 64 / 255.0);
    const ofx::ParamShape& amount = e.shape("amount");
    EXPECT_EQ(amount.kind, Kind::Double);
    EXPECT_DOUBLE_EQ(amount.min, 0.5);
    EXPECT_DOUBLE_EQ(amount.max, 100);
    const ofx::ParamShape& centre = e.shape("centre");
    EXPECT_EQ(centre.kind, Kind::Position);
    const host::Param& c = e.param("centre");
    EXPECT_DOUBLE_EQ(centre.dflt[0], c.def.u.td.x_value / 65536.0);
    EXPECT_DOUBLE_EQ(centre.dflt[1], c.def.u.td.y_value / 65536.0);
}

TEST(OfxParams, LayersPathsAndGroupEndsAreLeftOutAndGroupsHoldTheirRows)
{
    TestEffect e;
    std::set<std::string> labels;
    for (const auto& s : e.shapes) labels.insert(s.label);
    for (const char* gone : {"extra layer", "mask path", "extras end"}) EXPECT_EQ(labels.count(gone), 0u) << gone;

    const ofx::ParamShape& extras = e.shape("extras");
    EXPECT_EQ(extras.kind, Kind::Group);
    EXPECT_EQ(e.shape("legacy").parent, extras.name);
    EXPECT_EQ(e.shape("count").parent, "");
    EXPECT_EQ(e.shape("hook error").parent, "") << "a row after the group's end is outside it";
    // The framework's debug group holds its stamps.
    const host::Param* stamp = e.h.param_by_id(NS_AE_ID_STAMP_PARAMS);
    const host::Param* debug = e.h.param_by_id(NS_AE_ID_DEBUG_START);
    ASSERT_TRUE(stamp && debug);
    EXPECT_EQ(e.shape(debug->name).kind, Kind::Group);
    EXPECT_EQ(e.shape(stamp->name).parent, e.shape(debug->name).name);
    EXPECT_EQ(e.shape(stamp->name).kind, Kind::Boolean);
}

TEST(OfxParams, NamesAreUniqueIdentifiersAndHelpBecomesTheHint)
{
    TestEffect e(help_for_count);
    std::set<std::string> names;
    for (const auto& s : e.shapes) {
        EXPECT_TRUE(names.insert(s.name).second) << "repeated name " << s.name;
        for (char ch : s.name)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-') << s.name;
    }
    EXPECT_EQ(e.shape("hook error").name, "hook_error");
    EXPECT_EQ(e.shape("count").hint, "how many");
    EXPECT_EQ(e.shape("enabled").hint, "on") << "the text beside a check box";
    EXPECT_EQ(ofx::ofx_name("a.b c"), "a_b_c");
    EXPECT_EQ(ofx::ofx_name(""), "_");

    // Two names that differ only where OpenFX names cannot.
    std::vector<host::Param> params(3);
    params[1].def.param_type = params[2].def.param_type = PF_Param_SLIDER;
    params[1].name = "a b";
    params[2].name = "a.b";
    const auto shapes = ofx::ofx_params(params, no_help);
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0].name, "a_b");
    EXPECT_EQ(shapes[1].name, "a_b_2");
}

TEST(OfxParams, ValuesComeBackIntoTheRowsClampedToTheirRange)
{
    TestEffect e;
    const ofx::Frame frame;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto set = [&](const char* label, ofx::Value v) { ofx::set_value(e.param(label), e.shape(label), v, frame); };
    struct Case {
        const char* label;
        double in;
        PF_ParamValue expected;  // the record's 32-bit value
    };
    const Case cases[] = {
        {"count", 4, 4},           {"count", 3.6, 4},      {"count", 99, 6},        {"count", -5, 2},
        {"direction", 2, 3},       {"direction", 9, 4},    {"direction", -1, 1},    {"enabled", 0, 0},
        {"enabled", 1, 1},         {"angle", 45.5, static_cast<PF_ParamValue>(45.5 * 65536)},
        {"amount", 2.5, 2 * 65536 + 32768}, {"amount", 500, 100 * 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.label << " = " << c.in);
        set(c.label, ofx::Value{{c.in, 0, 0}});
        EXPECT_EQ(e.param(c.label).def.u.sd.value, c.expected);
    }
    set("gain", ofx::Value{{2.25, 0, 0}});
    EXPECT_EQ(e.param("gain").def.u.fs_d.value, 2.25);
    set("gain", ofx::Value{{7, 0, 0}});
    EXPECT_EQ(e.param("gain").def.u.fs_d.value, 4);
    set("gain", ofx::Value{{nan, 0, 0}});
    EXPECT_EQ(e.param("gain").def.u.fs_d.value, 4) << "a NaN leaves the value";

    PF_Pixel& tint = e.param("tint").def.u.cd.value;
    const A_u_char alpha = tint.alpha;
    set("tint", ofx::Value{{1, 0.5, -2}});
    EXPECT_EQ(tint.red, 255);
    EXPECT_EQ(tint.green, 128);
    EXPECT_EQ(tint.blue, 0);
    EXPECT_EQ(tint.alpha, alpha);
}

// Canonical coordinates are y-up and full-size; the world's are y-down,
// from its own corner, at render scale.
TEST(OfxParams, PointsGoFromCanonicalCoordinatesIntoTheWorldsPixels)
{
    TestEffect e;
    struct Case {
        ofx::Frame frame;
        double cx, cy;
        double x, y;
    };
    const Case cases[] = {
        {{1, 1, 1, 0, 48}, 10, 8, 10, 40},      // the whole frame, 48 rows high
        {{0.5, 0.5, 1, 0, 24}, 10, 8, 5, 20},   // at half size
        {{1, 1, 1, 16, 40}, 20, 30, 4, 10},     // a tile from (16, y) whose top row is 39
        {{1, 1, 2, 0, 48}, 10, 8, 5, 40},       // pixels twice as wide as high
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.cx << ", " << c.cy << ")");
        ofx::set_value(e.param("centre"), e.shape("centre"), ofx::Value{{c.cx, c.cy, 0}}, c.frame);
        EXPECT_EQ(e.param("centre").def.u.td.x_value, static_cast<PF_Fixed>(c.x * 65536));
        EXPECT_EQ(e.param("centre").def.u.td.y_value, static_cast<PF_Fixed>(c.y * 65536));
    }
}

// ---- pixels ------------------------------------------------------------------------------------

constexpr unsigned char kGuard = 0x5A;

// An OpenFX image held in a buffer with guard bytes around every row, rows
// bottom first (positive row bytes) or top first (negative).
struct Buffer {
    std::vector<unsigned char> bytes;
    ofx::Image image;
    std::ptrdiff_t stride = 0;
    int height = 0;
    Buffer(OfxRectI bounds, ofx::Depth depth, bool top_first, bool premultiplied = false)
    {
        const int width = bounds.x2 - bounds.x1;
        height = bounds.y2 - bounds.y1;
        stride = static_cast<std::ptrdiff_t>(width) * ofx::pixel_bytes(depth) + 12;
        bytes.assign(static_cast<std::size_t>(stride * height + 32), kGuard);
        unsigned char* first_row = bytes.data() + 16;
        image.bounds = bounds;
        image.depth = depth;
        image.premultiplied = premultiplied;
        image.row_bytes = top_first ? -stride : stride;
        image.data = top_first ? first_row + stride * (height - 1) : first_row;
    }
    unsigned char* at(int x, int y)
    {
        return static_cast<unsigned char*>(image.data) + (y - image.bounds.y1) * image.row_bytes +
               (x - image.bounds.x1) * ofx::pixel_bytes(image.depth);
    }
    // Every byte but the pixels' own still holds the guard.
    bool guards_intact() const
    {
        const std::size_t pixels = static_cast<std::size_t>(image.bounds.x2 - image.bounds.x1) *
                                   static_cast<std::size_t>(ofx::pixel_bytes(image.depth));
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const bool in_row = i >= 16 && i < 16 + static_cast<std::size_t>(stride * height) &&
                                (i - 16) % static_cast<std::size_t>(stride) < pixels;
            if (!in_row && bytes[i] != kGuard) return false;
        }
        return true;
    }
};

void convert_in(const ofx::Image& im, const OfxRectI& region, host::World& w)
{
    ofx::image_to_world(im, region, w, 0, w.height());
}

void convert_out(const host::World& w, const OfxRectI& region, const OfxRectI& window, const ofx::Image& im)
{
    ofx::world_to_image(w, region, window, im, 0, w.height());
}

TEST(OfxPixels, EightBitRowsArePlacedBottomUpAndComeBackByteForByte)
{
    std::mt19937 rng(24);
    const OfxRectI bounds{-3, 5, 4, 9};  // 7 x 4, away from the origin
    for (bool top_first : {false, true}) {
        SCOPED_TRACE(top_first ? "negative row bytes" : "positive row bytes");
        Buffer src(bounds, ofx::Depth::u8, top_first), dst(bounds, ofx::Depth::u8, !top_first);
        for (int y = bounds.y1; y < bounds.y2; ++y)
            for (int x = bounds.x1; x < bounds.x2; ++x)
                for (int k = 0; k < 4; ++k) src.at(x, y)[k] = static_cast<unsigned char>(rng());
        host::World w(7, 4);
        convert_in(src.image, bounds, w);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 7; ++c) {
                const unsigned char* p = src.at(bounds.x1 + c, bounds.y2 - 1 - r);
                const PF_Pixel& q = w.at(c, r);
                ASSERT_EQ((std::vector<int>{q.red, q.green, q.blue, q.alpha}),
                          (std::vector<int>{p[0], p[1], p[2], p[3]}))
                    << "world (" << c << ", " << r << ")";
            }
        convert_out(w, bounds, bounds, dst.image);
        for (int y = bounds.y1; y < bounds.y2; ++y) ASSERT_EQ(std::memcmp(src.at(bounds.x1, y), dst.at(bounds.x1, y), 28), 0);
        EXPECT_TRUE(dst.guards_intact());
        EXPECT_TRUE(w.padding_intact());
    }
}

TEST(OfxPixels, RegionBeyondTheImageIsTransparentBlackAndOnlyTheWindowIsWritten)
{
    const OfxRectI bounds{0, 0, 6, 5};
    Buffer src(bounds, ofx::Depth::u8, false);
    std::memset(src.bytes.data() + 16, 200, static_cast<std::size_t>(src.stride * 5));
    const OfxRectI region{-2, 2, 4, 7};  // two columns left of the image, two rows above it
    host::World w(6, 5);
    w.fill(PF_Pixel{1, 2, 3, 4});
    convert_in(src.image, region, w);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 6; ++c) {
            const bool inside = c >= 2 && r >= 2;  // x >= 0, y = 6 - r < 5
            EXPECT_EQ(w.at(c, r).alpha, inside ? 200 : 0) << c << ", " << r;
            EXPECT_EQ(w.at(c, r).red, inside ? 200 : 0) << c << ", " << r;
        }

    // Out: a window of 2 x 2 inside both; nothing else of the image moves.
    Buffer dst(bounds, ofx::Depth::u8, true);
    for (int y = 0; y < 5; ++y) std::memset(dst.at(0, y), 7, 6 * 4);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 6; ++c) w.at(c, r) = PF_Pixel{255, static_cast<A_u_char>(c), static_cast<A_u_char>(r), 9};
    const OfxRectI window{1, 3, 3, 5};
    convert_out(w, region, window, dst.image);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const unsigned char* p = dst.at(x, y);
            const bool written = x >= 1 && x < 3 && y >= 3 && y < 5;
            if (written) {
                EXPECT_EQ(p[0], x + 2) << x << ", " << y;  // world column x - region.x1
                EXPECT_EQ(p[1], 6 - y) << x << ", " << y;  // world row region.y2 - 1 - y
                EXPECT_EQ(p[3], 255);
            } else {
                EXPECT_EQ(p[0], 7) << x << ", " << y;
            }
        }

    // A window reaching past the world: the part outside it is cleared.
    const OfxRectI small_region{2, 1, 4, 3};
    ofx::clear_outside(dst.image, OfxRectI{1, 0, 5, 4}, small_region);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool in_window = x >= 1 && x < 5 && y < 4;
            const bool in_region = x >= 2 && x < 4 && y >= 1 && y < 3;
            const unsigned char* p = dst.at(x, y);
            if (in_window && !in_region) {
                EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << ", " << y;
            }
        }
    EXPECT_TRUE(dst.guards_intact());
}

// Every 8-bit value and alpha through 16-bit and float images, straight
// and premultiplied: the effect sees the 8-bit value, and an image of
// 8-bit values comes back as it was.
TEST(OfxPixels, DeepAndPremultipliedImagesComeAsEightBitStraightAndGoBack)
{
    const OfxRectI bounds{0, 0, 256, 1};
    for (ofx::Depth depth : {ofx::Depth::u8, ofx::Depth::u16, ofx::Depth::f32}) {
        for (bool premultiplied : {false, true}) {
            SCOPED_TRACE(testing::Message() << "depth " << ofx::pixel_bytes(depth) << " bytes, "
                                            << (premultiplied ? "premultiplied" : "straight"));
            for (int a : {0, 1, 37, 128, 254, 255}) {
                Buffer src(bounds, depth, false, premultiplied), dst(bounds, depth, true, premultiplied);
                // Pixel v holds colour v (premultiplied: v scaled by alpha, as 8 bits would hold it).
                for (int v = 0; v < 256; ++v) {
                    const int stored8 = premultiplied ? (v * a + 127) / 255 : v;
                    unsigned char* p = src.at(v, 0);
                    for (int k = 0; k < 4; ++k) {
                        const int value = k == 3 ? a : stored8;
                        if (depth == ofx::Depth::u8) p[k] = static_cast<unsigned char>(value);
                        if (depth == ofx::Depth::u16) {
                            const std::uint16_t s = static_cast<std::uint16_t>(
                                k == 3 || !premultiplied ? value * 257 : std::lround(v / 255.0 * a / 255.0 * 65535));
                            std::memcpy(p + 2 * k, &s, 2);
                        }
                        if (depth == ofx::Depth::f32) {
                            const float f = k == 3 || !premultiplied ? value / 255.0f : v / 255.0f * (a / 255.0f);
                            std::memcpy(p + 4 * k, &f, 4);
                        }
                    }
                }
                host::World w(256, 1);
                convert_in(src.image, bounds, w);
                for (int v = 0; v < 256; ++v) {
                    const PF_Pixel& q = w.at(v, 0);
                    ASSERT_EQ(q.alpha, a);
                    if (!premultiplied) {
                        ASSERT_EQ(q.red, v) << v;
                    } else if (a == 0) {
                        ASSERT_EQ(q.red, 0) << "a colour without alpha";
                    } else if (depth != ofx::Depth::u8 || a == 255) {
                        ASSERT_LE(std::abs(q.red - v), 1) << v;
                    }
                }
                convert_out(w, bounds, bounds, dst.image);
                if (depth == ofx::Depth::u8) {
                    for (int v = 0; v < 256; ++v)
                        ASSERT_EQ(std::memcmp(src.at(v, 0), dst.at(v, 0), 4), 0) << "pixel " << v;
                } else if (!premultiplied) {
                    ASSERT_EQ(std::memcmp(src.at(0, 0), dst.at(0, 0), 256u * ofx::pixel_bytes(depth)), 0);
                }
                EXPECT_TRUE(dst.guards_intact());
            }
        }
    }
}

TEST(OfxPixels, FloatValuesOutsideZeroToOneAreClampedAndNaNIsZero)
{
    const OfxRectI bounds{0, 0, 4, 1};
    Buffer src(bounds, ofx::Depth::f32, false);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[4][4] = {{-0.5f, 1.5f, nan, 1}, {0.5f, 0.25f, 1, 2}, {0, 0, 0, -1}, {1, 1, 1, nan}};
    for (int x = 0; x < 4; ++x) std::memcpy(src.at(x, 0), values[x], sizeof values[x]);
    host::World w(4, 1);
    convert_in(src.image, bounds, w);
    auto px = [&](int x) { return std::vector<int>{w.at(x, 0).red, w.at(x, 0).green, w.at(x, 0).blue, w.at(x, 0).alpha}; };
    EXPECT_EQ(px(0), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(px(1), (std::vector<int>{128, 64, 255, 255}));
    EXPECT_EQ(px(2), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(px(3), (std::vector<int>{255, 255, 255, 0}));
}

}  // namespace

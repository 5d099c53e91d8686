// The depth and colour rules on their own: which depth an output takes,
// where its values go, and the loss line.
#include <gtest/gtest.h>

#include "convert.h"

using namespace velto::imageio;

namespace {
constexpr unsigned kPng = depth_bit(Depth::u8) | depth_bit(Depth::u16);
constexpr unsigned kExr = depth_bit(Depth::half) | depth_bit(Depth::f32);
constexpr unsigned kTiff = depth_bit(Depth::u8) | depth_bit(Depth::u16) | depth_bit(Depth::f32);
constexpr unsigned kJpeg = depth_bit(Depth::u8);
}  // namespace

TEST(Convert, TheDefaultDepthIsTheSourcesOrItsNearest)
{
    struct Case {
        Depth source;
        unsigned mask;
        Depth expected;
    };
    const Case cases[] = {
        {Depth::u8, kPng, Depth::u8},      {Depth::u16, kPng, Depth::u16},   {Depth::half, kPng, Depth::u16},
        {Depth::f32, kJpeg, Depth::u8},    {Depth::u8, kExr, Depth::half},   {Depth::u16, kExr, Depth::half},
        {Depth::f32, kExr, Depth::f32},    {Depth::half, kTiff, Depth::f32}, {Depth::f32, kTiff, Depth::f32},
        {Depth::u16, kJpeg, Depth::u8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(default_depth(c.source, c.mask), c.expected)
            << depth_name(c.source) << " into " << depth_list(c.mask);
    EXPECT_EQ(depth_list(kTiff), "8, 16 or float");
    EXPECT_EQ(parse_depth("Half"), Depth::half);
    EXPECT_FALSE(parse_depth("12").has_value());
}

TEST(Convert, OutputsHoldSrgbInIntegersAndLinearWhereTheSourceWasOrTheFormatIs)
{
    Encoding linear_exr;
    linear_exr.space = "linear";
    linear_exr.linear = linear_exr.converted = true;
    Encoding png;  // unlabelled, untouched
    Encoding none = linear_exr;
    none.managed = none.converted = false;

    struct Case {
        const char* what;
        const Encoding& source;
        Depth depth;
        bool linear_format;
        const char* convert_to;
        const char* label;
    };
    const Case cases[] = {
        {"linear EXR to PNG", linear_exr, Depth::u8, false, "", "sRGB"},
        {"linear EXR to 16-bit TIFF", linear_exr, Depth::u16, false, "", "sRGB"},
        {"linear EXR to EXR", linear_exr, Depth::half, true, "linear", "linear"},
        {"linear EXR to float TIFF", linear_exr, Depth::f32, false, "linear", "linear"},
        {"PNG to PNG", png, Depth::u8, false, "", ""},
        {"PNG to float TIFF", png, Depth::f32, false, "", ""},
        {"PNG to EXR", png, Depth::half, true, "linear", "linear"},
        {"none: linear EXR to PNG", none, Depth::u8, false, "", "linear"},
        {"none: linear EXR to EXR", none, Depth::half, true, "", "linear"},
    };
    for (const Case& c : cases) {
        const OutputColour out = output_colour(c.source, c.depth, c.linear_format);
        EXPECT_EQ(out.convert_to, c.convert_to) << c.what;
        EXPECT_EQ(out.label, c.label) << c.what;
    }
}

TEST(Convert, LabelsReplaceWhatTheInputSaid)
{
    ImageMetadata m;
    m.gamma = 1.0;
    m.icc = {1, 2, 3};
    OutputColour srgb;
    srgb.label = "sRGB";
    label_metadata(m, srgb);
    EXPECT_EQ(m.srgb_intent, 0);
    EXPECT_NEAR(*m.gamma, 0.45455, 1e-5);
    EXPECT_TRUE(m.icc.empty()) << "a profile saying otherwise goes";
    OutputColour linear;
    linear.label = "linear";
    linear.label_linear = true;
    label_metadata(m, linear);
    EXPECT_FALSE(m.srgb_intent.has_value());
    EXPECT_EQ(*m.gamma, 1.0);
}

TEST(Convert, TheLossLineCountsFramesAndPixels)
{
    LossTally none;
    Encoding eight;
    none.add(eight);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.message(), "");

    LossTally one;
    Encoding f;
    f.depth = Depth::f32;
    f.clamped = 1;
    one.add(f);
    EXPECT_EQ(one.message(),
              "the effects work on 8 bits per channel: the input's float values were rounded to 8 bits; 1 pixel "
              "had values outside 0..1 (above 1.0, below 0 or not a number) and was clamped");

    LossTally run;
    Encoding deep;
    deep.depth = Depth::u16;
    run.add(deep);
    run.add(eight);
    EXPECT_EQ(run.message(), "the effects work on 8 bits per channel: the 16-bit values of 1 of 2 frames were "
                             "rounded to 8 bits");
}

// The debug group's stamps, drawn into rendered frames of the colorizer:
// compared against cells built here from the bundle's own font table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "velto_ae_effect_framework.h"
#include "velto_host.h"

using velto::host::Effect;
using velto::host::Faults;
using velto::host::Host;
using velto::host::World;

namespace {

const std::string kColorizer = VELTO_PLUGIN_DIR "/velto_color_extract.so";
const PF_Pixel kBlack = {255, 0, 0, 0};
// The ink the tests expect when they leave the stamp's colour parameters alone. Channels run
// alpha, red, green, blue.
const PF_Pixel kStampInk = {255, 255, 240, 255};

// Holds the top-left pixel of the first character's cell and the text itself. The position may be
// negative or run past the world, since the comparison clips it.
struct Line {
    int x, y;
    std::string text;
};

// What a line of text must look like: every character an opaque 8x8 cell,
// ink where the glyph's bit is set, black elsewhere, clipped to the world.
void expect_text(const World& w, const char* font, const Line& line, PF_Pixel ink)
{
    // The ASSERT below leaves only this helper, so after a mismatch the calling test still goes on
    // to its next check.
    for (size_t i = 0; i < line.text.size(); ++i) {
        // The character goes through unsigned char so that a byte from 128 up cannot become a
        // negative index. Glyph k owns the eight bytes from 8 * k, one per row: 'A' is 65 and
        // starts at byte 520.
        const unsigned char k = static_cast<unsigned char>(line.text[i]);
        for (int row = 0; row < 8; ++row) {
            const unsigned char bits = static_cast<unsigned char>(font[8 * k + row]);
            for (int col = 0; col < 8; ++col) {
                const int x = line.x + 8 * static_cast<int>(i) + col;
                const int y = line.y + row;
                // Pixels outside the world are skipped, not failed, so a caller can give the whole
                // string even when part of it is cut off.
                if (x < 0 || y < 0 || x >= w.width() || y >= w.height()) continue;
                // The top bit is the leftmost column. A row byte of 0x1c, for example, puts ink in
                // columns 3 to 5 and black in the other five.
                const PF_Pixel want = (bits & (0x80 >> col)) ? ink : kBlack;
                const PF_Pixel& got = w.at(x, y);
                // All four bytes are compared, so a wrong alpha fails as surely as a wrong colour.
                ASSERT_EQ(std::memcmp(&got, &want, 4), 0)
                    << "'" << line.text << "' char " << i << " ('" << line.text[i]
                    << "') pixel " << x << "," << y << ": got " << int(got.alpha) << ","
                    << int(got.red) << "," << int(got.green) << "," << int(got.blue);
            }
        }
    }
}

// Tells whether a pixel lies in the rectangle of some line. The black background of a cell counts
// as covered, and the right and bottom bounds are exclusive.
bool covered(const std::vector<Line>& lines, int x, int y)
{
    for (const Line& l : lines) {
        if (y >= l.y && y < l.y + 8 && x >= l.x && x < l.x + 8 * static_cast<int>(l.text.size()))
            return true;
    }
    return false;
}

// Gives each test a started host with the parameter stamp switched on at (10, 20). Member order
// matters: font and host are initialised from effect, so effect must be declared first, and it is
// destroyed after them.
struct Stamped {
    Effect effect = Effect::load(kColorizer);
    const char* font = static_cast<const char*>(effect.symbol("font8x8"));
    Host host{effect};
    // 160 by 72 is narrower than the 37-character header, which needs 296 pixels, so an ordinary
    // render already clips on the right. The height leaves room for two lines of debug text, at
    // rows 52 and 60, below the four stamp lines.
    World input{160, 72};
    World output{160, 72};

    Stamped()
    {
        host.start();
        // An input the default tint (opaque red, light, colors) keeps apart
        // from black and from the stamp's ink.
        for (int y = 0; y < input.height(); ++y)
            for (int x = 0; x < input.width(); ++x)
                input.at(x, y) = PF_Pixel{255, static_cast<A_u_char>(100 + x % 50), 7, 9};
        host.param_by_id(NS_AE_ID_STAMP_PARAMS)->def.u.bd.value = 1;
        // Positions are 16.16 fixed point, so a pixel count is multiplied by 65536.
        place(NS_AE_ID_STAMP_PARAMS_POINT, 10 * 65536, 20 * 65536);
    }
    // Takes raw fixed-point values rather than pixels, which lets a test pass fractions. The new
    // position shows in the next render.
    void place(int id, PF_Fixed x, PF_Fixed y)
    {
        host.param_by_id(id)->def.u.td.x_value = x;
        host.param_by_id(id)->def.u.td.y_value = y;
    }
};

// The stamp with default values at (10, 20). Lines step by 8 pixels, and names are right-aligned
// on "color", the longest: "mode" and "draw" are one character shorter, so they start one cell
// further right, at 18.
const std::vector<Line> kColorizerStamp = {
    {10, 20, "velto colorizer 0x04000000 0x00000000"},
    {10, 28, "color[ 1]: ff 00 00"},
    {18, 36, "mode[ 2]: 1"},
    {18, 44, "draw[ 3]: 1"},
};

}  // namespace

TEST(ParameterStamp, DrawsTheHeaderAndRightAlignedParameterLines)
{
    Stamped s;
    ASSERT_NE(s.font, nullptr);
    ASSERT_EQ(s.host.render(s.input, s.output), PF_Err_NONE);
    for (const Line& l : kColorizerStamp) expect_text(s.output, s.font, l, kStampInk);
    // Everything outside the stamp is the filtered frame: red kept, green
    // and blue cleared by the default tint.
    for (int y = 0; y < s.output.height(); ++y)
        for (int x = 0; x < s.output.width(); ++x) {
            // Stamp cells are left out because their ink and black replace the filtered pixels;
            // expect_text has already compared them.
            if (covered(kColorizerStamp, x, y)) continue;
            ASSERT_EQ(s.output.at(x, y).red, s.input.at(x, y).red) << x << "," << y;
            ASSERT_EQ(s.output.at(x, y).green, 0) << x << "," << y;
        }
    // The header would reach column 306 in a world 160 wide, so a missing clip would write beyond
    // the end of the row.
    EXPECT_TRUE(s.output.padding_intact());
}

TEST(ParameterStamp, ShowsCurrentValuesInTheChosenColour)
{
    Stamped s;
    // The alpha of 17 must not show up in the text: only red, green and blue are printed, as
    // two-digit lower-case hex, so 0x0c keeps its leading zero.
    s.host.param_by_id(1)->def.u.cd.value = PF_Pixel{17, 0xab, 0x0c, 0x7f};
    s.host.param_by_id(2)->def.u.pd.value = 2;
    s.host.param_by_id(3)->def.u.pd.value = 3;
    // An alpha other than 255 shows that the ink is copied whole, while the background of the
    // cells stays opaque black.
    const PF_Pixel ink = {200, 1, 2, 3};
    s.host.param_by_id(NS_AE_ID_STAMP_PARAMS_COLOR)->def.u.cd.value = ink;
    ASSERT_EQ(s.host.render(s.input, s.output), PF_Err_NONE);
    expect_text(s.output, s.font, {10, 28, "color[ 1]: ab 0c 7f"}, ink);
    expect_text(s.output, s.font, {18, 36, "mode[ 2]: 2"}, ink);
    expect_text(s.output, s.font, {18, 44, "draw[ 3]: 3"}, ink);
}

TEST(ParameterStamp, TruncatesItsPositionTowardZeroAndClips)
{
    Stamped s;
    // -3.7 must become -3; rounding down would give -4 and shift the text by a pixel. 10.2 becomes
    // 10. At x = -3 the first three columns of each line's first cell are cut off.
    s.place(NS_AE_ID_STAMP_PARAMS_POINT, static_cast<PF_Fixed>(-3.7 * 65536),
            static_cast<PF_Fixed>(10.2 * 65536));
    ASSERT_EQ(s.host.render(s.input, s.output), PF_Err_NONE);
    expect_text(s.output, s.font, {-3, 10, "velto colorizer 0x04000000 0x00000000"}, kStampInk);
    expect_text(s.output, s.font, {-3, 18, "color[ 1]: ff 00 00"}, kStampInk);
    EXPECT_TRUE(s.output.padding_intact());
}

TEST(ParameterStamp, IsDrawnWhenTheIterateSuiteIsMissing)
{
    Stamped s;
    Faults f;
    f.missing_suites = {kPFIterate8Suite};
    s.host.options().faults = f;
    // The fill gives the output a red of 33, which the input never holds (its reds run from 100 to
    // 149), so the last check can tell an unfiltered frame from a filtered one.
    s.output.fill(PF_Pixel{255, 33, 44, 55});
    // The render reports the error and the stamp is drawn all the same, so both are checked.
    EXPECT_EQ(s.host.render(s.input, s.output), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(s.host.return_msg(), "could not acquire Could not load kPFIterate8Suite");
    for (const Line& l : kColorizerStamp) expect_text(s.output, s.font, l, kStampInk);
    EXPECT_EQ(s.output.at(0, 0).red, 33) << "the frame is not filtered";
}

TEST(TimeStamp, IsDrawnLastOverTheParameterStamp)
{
    Stamped s;
    // An ink unlike the parameter stamp's shows which of the two stamps painted a cell.
    const PF_Pixel time_ink = {255, 9, 250, 9};
    s.host.param_by_id(NS_AE_ID_STAMP_TIME)->def.u.bd.value = 1;
    s.host.param_by_id(NS_AE_ID_STAMP_TIME_COLOR)->def.u.cd.value = time_ink;
    // Over the header line, from its third character.
    s.place(NS_AE_ID_STAMP_TIME_POINT, 26 * 65536, 20 * 65536);
    // The time stamp starts at x = 26, which is 10 plus two cells, on the header's own row. Its
    // digits differ from run to run, so only the unit is compared, eight cells further on at x =
    // 90.
    ASSERT_EQ(s.host.render(s.input, s.output), PF_Err_NONE);
    // "%8.2fms": the unit always sits in the ninth and tenth cells.
    expect_text(s.output, s.font, {26 + 64, 20, "ms"}, time_ink);
    // The parameter stamp's lines below the time line are untouched by it.
    expect_text(s.output, s.font, kColorizerStamp[1], kStampInk);
}

TEST(TimeStamp, DefaultPositionsDoNotOverlap)
{
    Stamped s;
    s.place(NS_AE_ID_STAMP_PARAMS_POINT, 20 * 65536, 30 * 65536);
    // The time stamp's point is not set here. Finding "ms" at x = 84, row 20, means that it starts
    // at (20, 20), so it fills rows 20 to 27 and ends above the parameter stamp at row 30.
    s.host.param_by_id(NS_AE_ID_STAMP_TIME)->def.u.bd.value = 1;
    ASSERT_EQ(s.host.render(s.input, s.output), PF_Err_NONE);
    expect_text(s.output, s.font, {20 + 64, 20, "ms"}, kStampInk);
    expect_text(s.output, s.font, {20, 30, "velto colorizer 0x04000000 0x00000000"}, kStampInk);
}

TEST(Stamps, OffByDefaultLeaveTheFrameAlone)
{
    Stamped s;
    // The fixture switches the parameter stamp on, so it has to be switched off again here; the
    // time stamp is left as the host set it up.
    s.host.param_by_id(NS_AE_ID_STAMP_PARAMS)->def.u.bd.value = 0;
    ASSERT_EQ(s.host.render(s.input, s.output), PF_Err_NONE);
    for (int y = 0; y < s.output.height(); ++y)
        for (int x = 0; x < s.output.width(); ++x) {
            ASSERT_EQ(s.output.at(x, y).red, s.input.at(x, y).red);
            ASSERT_EQ(s.output.at(x, y).green, 0);
        }
}

TEST(ParameterStamp, DrawsDebugTextBelowTheLinesAndEmptiesIt)
{
    Stamped s;
    // The symbol comes back untyped, so the cast must repeat the variadic signature exactly; the
    // compiler cannot check it. Text printed this way is held until the next render draws it.
    auto dprint = reinterpret_cast<void (*)(const char*, ...)>(s.effect.symbol("nr_ae_dprint"));
    ASSERT_NE(dprint, nullptr);
    // A carriage return and bytes from 128 up are skipped; a line feed breaks.
    dprint("ab\rc\n%s", "d\x80" "e");
    ASSERT_EQ(s.host.render(s.input, s.output), PF_Err_NONE);
    // Four stamp lines of 8 pixels from row 20 put the first debug line at row 52. The skipped
    // carriage return leaves no gap, so "c" directly follows "ab".
    expect_text(s.output, s.font, {10, 52, "abc"}, kStampInk);
    expect_text(s.output, s.font, {10, 60, "de"}, kStampInk);
    // Column 34 is the first one after three cells. A drawn cell would have a red of 0 or 255
    // there, never the input's 100 to 149.
    EXPECT_EQ(s.output.at(10 + 24, 52).red, s.input.at(10 + 24, 52).red)
        << "nothing drawn after the third character";

    // A second render into a fresh world must no longer show the text that the first one drew.
    World again(160, 72);
    ASSERT_EQ(s.host.render(s.input, again), PF_Err_NONE);
    EXPECT_EQ(again.at(10, 52).red, s.input.at(10, 52).red) << "the debug text was emptied";
}

TEST(ParameterStamp, ShowsEveryKindInItsFormatAndSkipsGroups)
{
    Effect effect = Effect::load(VELTO_PLUGIN_DIR "/velto_test_effect.so");
    const char* font = static_cast<const char*>(effect.symbol("font8x8"));
    ASSERT_NE(font, nullptr);
    Host host(effect);
    host.start();
    host.param_by_id(NS_AE_ID_STAMP_PARAMS)->def.u.bd.value = 1;
    host.param_by_id(NS_AE_ID_STAMP_PARAMS_POINT)->def.u.td.x_value = 4 * 65536;
    host.param_by_id(NS_AE_ID_STAMP_PARAMS_POINT)->def.u.td.y_value = 4 * 65536;
    // A point at (-0.5, 120) pixels and a float slider with many digits.
    host.param_by_id(7)->def.u.td.x_value = -32768;
    // In 16.16 the x value of -32768 is half a pixel to the left, so the stamp must show the
    // fraction, " -0.5,120.0", and not a truncated pixel.
    host.param_by_id(7)->def.u.td.y_value = 120 * 65536;
    host.param_by_id(40)->def.u.fs_d.value = 3.14159;
    World in(400, 160), out(400, 160);
    ASSERT_EQ(host.render(in, out), PF_Err_NONE);

    // Names right-aligned on the longest shown name (cut to 31 characters).
    const int longest = 31;
    struct Shown {
        std::string name;
        int id;
        std::string value;
    };
    // The rows stand in the order in which they are drawn, which is not the order of the ids: 40
    // comes between 8 and 10.
    const Shown shown[] = {
        {"extra layer", 1, "(layer)"},
        {"count", 2, "2"},
        {"amount", 3, "  -1.250"},
        {"angle", 4, "  90.000"},
        {"enabled", 5, "1"},
        {"tint", 6, "40 40 40"},
        {"centre", 7, " -0.5,120.0"},
        {"direction", 8, "1"},
        {"gain", 40, "   3.142"},
        {"mask path", 10, "(path)"},
        {"legacy", 12, "3"},
        {"a name far longer than thirty-o", 14, "0"},
        {"hook error", 86, "0"},
        {"pixel error", 87, "0"},
        {"frame error", 88, "0"},
    };
    expect_text(out, font, {4, 4, "velto test effect 0x00000000 0x00000000"}, kStampInk);
    int y = 12;
    for (const Shown& s : shown) {
        char id[8];
        // Ids are padded to two digits, so the bracketed part is six characters long for each id
        // in the table and fits the buffer with its terminator.
        std::snprintf(id, sizeof id, "[%2d]: ", s.id);
        // The bracket of each line falls on the same column, 4 + 8 * 31 = 252. "tint" has four
        // letters, so it starts 27 cells in, at x = 220.
        const int x = 4 + 8 * (longest - static_cast<int>(s.name.size()));
        expect_text(out, font, {x, y, s.name + id + s.value}, kStampInk);
        y += 8;
    }
    // The group markers and the debug group are never listed: nothing
    // follows the last line.
    EXPECT_EQ(out.at(4 + 8 * longest, y).red, 101) << "the filtered frame below the stamp";
}

TEST(DebugPrint, AppendsUpToItsCapAndDropsBeyond)
{
    // Text of exactly the cap still takes an append; text over it does not.
    struct Case {
        // The line feed counts too: 8799 characters make a text of 8800, which still takes "Q",
        // and the resulting 8801 refuses "R". With 8800 characters the text is already at 8801 and
        // both are dropped.
        size_t filler;  // characters before the line feed
        std::string second_line;
    };
    for (Case k : {Case{8799, "Q"}, Case{8800, ""}}) {
        Stamped s;
        auto dprint = reinterpret_cast<void (*)(const char*, ...)>(s.effect.symbol("nr_ae_dprint"));
        ASSERT_NE(dprint, nullptr);
        dprint("%s\n", std::string(k.filler, 'x').c_str());
        dprint("Q");
        dprint("R");
        ASSERT_EQ(s.host.render(s.input, s.output), PF_Err_NONE);
        // Twenty characters from x = 10 reach past the right edge at 160, so this covers what is
        // visible of the long first line.
        expect_text(s.output, s.font, {10, 52, std::string(20, 'x')}, kStampInk);
        if (!k.second_line.empty()) expect_text(s.output, s.font, {10, 60, k.second_line}, kStampInk);
        // The first column behind the expected second line: 18 when "Q" was taken, 10 when nothing
        // was.
        const int after = 10 + 8 * static_cast<int>(k.second_line.size());
        EXPECT_EQ(s.output.at(after, 60).red, s.input.at(after, 60).red)
            << "filler " << k.filler << ": nothing more on the second line";
    }
}

TEST(ParameterStamp, AtTheEndsOfTheIntRangeIsClippedAwayWithoutWrapping)
{
    // Called directly, since a stamp point reaches only 16-bit pixels:
    // positions near the int limits must step lines and columns without
    // overflow (the sanitizer build checks) and draw nothing.
    Stamped s;
    using Draw = void (*)(PF_EffectWorld*, int, int, PF_Pixel*, PF_OutData*, ns_ae_filter_context*);
    auto draw = reinterpret_cast<Draw>(s.effect.symbol("drawParameterValues"));
    auto dprint = reinterpret_cast<void (*)(const char*, ...)>(s.effect.symbol("nr_ae_dprint"));
    ASSERT_NE(draw, nullptr);
    ASSERT_NE(dprint, nullptr);
    auto* c = static_cast<ns_ae_filter_context*>(*s.host.out().global_data);
    // The definitions are all copied before any address is taken, because a growing vector would
    // move them and leave the pointers in by_id dangling.
    std::vector<PF_ParamDef> defs;
    for (const auto& p : s.host.params()) defs.push_back(p.def);
    PF_ParamDef* by_id[NS_AE_MAX_PARAMS];
    for (int id = 0; id < NS_AE_MAX_PARAMS; ++id) by_id[id] = &defs[static_cast<size_t>(c->paramIdToIndex[id])];
    // The context now points into this function's stack. It is reset at the end, and the checks in
    // the loop are EXPECTs, so a failure does not skip the reset.
    c->params = by_id;

    const int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
    // The offsets put the overflow at different steps. From kMax - 3 the fifth column of the first
    // cell passes the limit; from kMax - 12 the second line still starts in range, at kMax - 4,
    // and the third would not.
    const std::pair<int, int> at[] = {{kMax - 3, 0}, {0, kMax - 3}, {kMax, kMax}, {kMin, kMin},
                                      {kMax - 3, kMin}, {kMin + 2, kMax - 12}};
    for (auto [x, y] : at) {
        World w(48, 48);
        w.fill(PF_Pixel{255, 1, 2, 3});
        const World before = w;
        // The line feed makes the debug text step to a new line as well, so its position
        // arithmetic is exercised along with that of the parameter lines.
        dprint("line one\nline two");
        PF_Pixel ink{255, 255, 240, 255};
        draw(w.pf(), x, y, &ink, nullptr, c);
        dprint(nullptr);
        EXPECT_TRUE(w.same_pixels(before)) << "stamp at " << x << "," << y;
        EXPECT_TRUE(w.padding_intact());
    }
    // Must happen before by_id and defs go out of scope, since the host, declared earlier,
    // outlives them.
    c->params = nullptr;
}

// The 8x8 font and the text drawing: the glyph table, cells drawn and
// clipped, strings with line breaks and odd bytes, drawf's cut, and the
// text accumulator's caps.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "font8x8.h"
#include "graphics_world.h"
#include "velto_ae_graphics_utils.h"

using gtest_world::same;
using gtest_world::str;
using gtest_world::TestWorld;

namespace {

const PF_Pixel kInk = {7, 201, 202, 203};  // alpha 7: ink is copied whole, never blended
const PF_Pixel kBlack = {255, 0, 0, 0};
// Differs from both ink and black, so each pixel shows whether it was painted as ink, painted as
// background or not written at all.
const PF_Pixel kUntouched = {1, 2, 3, 4};

// Returns the eight rows of a glyph, top first. The code is not checked, so callers must stay
// within 0 to 127. The cast keeps a row with its top bit set from turning into a huge unsigned
// number.
std::vector<unsigned> glyph(int code)
{
    std::vector<unsigned> rows;
    for (int r = 0; r < 8; ++r) rows.push_back(static_cast<unsigned char>(font8x8[8 * code + r]));
    return rows;
}

// What a cell of glyph `code` with top-left (left, top) puts at (x, y), or
// kUntouched where the cell does not reach.
PF_Pixel expected_cell_pixel(int code, int left, int top, int x, int y)
{
    // The subtraction is done in long long because a cell may sit at the int limits: 0 - INT_MIN
    // is 2147483648, which an int cannot hold.
    long long cx = static_cast<long long>(x) - left, cy = static_cast<long long>(y) - top;
    if (cx < 0 || cx > 7 || cy < 0 || cy > 7) return kUntouched;
    // Column 0 is the top bit, so shifting 0x80 right by cx picks the bit of that column.
    return (glyph(code)[cy] & (0x80u >> cx)) ? kInk : kBlack;
}

// Compares a whole world against the cells a string would leave: cells is a
// list of (code, left, top).
struct Cell {
    // The position is that of the whole cell before clipping, so it may be negative or beyond the
    // world.
    int code, left, top;
};
// The world must have been filled with kUntouched before drawing. Since each pixel is compared, a
// stray write outside the listed cells fails too, and an empty list means that nothing may have
// been drawn.
void expect_cells(TestWorld& w, const std::vector<Cell>& cells)
{
    for (int y = 0; y < w.height(); ++y) {
        for (int x = 0; x < w.width(); ++x) {
            PF_Pixel want = kUntouched;
            // Where cells overlap, the later one wins, as it would when drawn in list order.
            for (const Cell& c : cells) {
                PF_Pixel p = expected_cell_pixel(c.code, c.left, c.top, x, y);
                if (!same(p, kUntouched)) want = p;
            }
            ASSERT_TRUE(same(w.at(x, y), want)) << "pixel (" << x << ", " << y << ") is " << str(w.at(x, y))
                                                << ", want " << str(want);
        }
    }
    EXPECT_TRUE(w.padding_intact());
}

}  // namespace

// ---- the glyph table ----------------------------------------------------------------

TEST(FontTable, ExampleGlyphsAreByteForByte)
{
    struct {
        char c;
        std::vector<unsigned> rows;
    } cases[] = {
        {'A', {0x1c, 0x22, 0x22, 0x3e, 0x22, 0x22, 0x22, 0x00}},
        {'0', {0x1c, 0x22, 0x22, 0x2a, 0x22, 0x22, 0x1c, 0x00}},
        {'?', {0x1c, 0x22, 0x02, 0x04, 0x08, 0x00, 0x08, 0x00}},
        {'g', {0x00, 0x00, 0x1d, 0x22, 0x22, 0x1e, 0x02, 0x1c}},
        {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c, 0x00}},
        {':', {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x00, 0x00}},
    };
    // The characters serve directly as table indexes, so the table must be laid out by ASCII code.
    for (const auto& c : cases) EXPECT_EQ(glyph(c.c), c.rows) << "glyph '" << c.c << "'";
}

TEST(FontTable, ControlsSpaceAndDeleteAreBlank)
{
    for (int code = 0; code <= 32; ++code) EXPECT_EQ(glyph(code), std::vector<unsigned>(8, 0)) << code;
    EXPECT_EQ(glyph(127), std::vector<unsigned>(8, 0));
}

TEST(FontTable, EveryPrintableGlyphHasInkAndIsUnlikeTheOthers)
{
    // The set holds the glyphs met so far; insert reports false for a repeated bitmap, which would
    // make two characters look the same on screen.
    std::set<std::vector<unsigned>> seen;
    for (int code = 33; code <= 126; ++code) {
        std::vector<unsigned> g = glyph(code);
        EXPECT_NE(g, std::vector<unsigned>(8, 0)) << "'" << char(code) << "' is blank";
        EXPECT_TRUE(seen.insert(g).second) << "'" << char(code) << "' repeats an earlier glyph";
    }
}

TEST(FontTable, OnlyDescendersReachTheBottomRow)
{
    const std::string descenders = ",;Q_gjpqy";
    for (int code = 0; code < 128; ++code) {
        // The comparison works both ways: ink in row 7 of an unlisted character fails, and so does
        // a listed one that leaves the row empty. 'g' ends in 0x1c, for instance, and 'A' in 0x00.
        bool uses_row_7 = glyph(code)[7] != 0;
        bool is_descender = code > 0 && descenders.find(char(code)) != std::string::npos;
        EXPECT_EQ(uses_row_7, is_descender) << "code " << code;
    }
}

// ---- drawChar ------------------------------------------------------------------------

TEST(DrawChar, PaintsInkAndOpaqueBlackOverTheWholeCell)
{
    // At (2, 1) the cell covers columns 2 to 9 and rows 1 to 8, which leaves a border on all four
    // sides where a stray pixel would be seen.
    TestWorld w(12, 10);
    w.fill(kUntouched);
    PF_Pixel ink = kInk;
    drawChar(w.pf(), &ink, 2, 1, 'A');
    expect_cells(w, {{'A', 2, 1}});
    // Spot checks against the known rows of A: 1c on row 0 is columns 3..5.
    EXPECT_TRUE(same(w.at(2 + 3, 1), kInk));
    // Column 2 is just left of the ink in 0x1c, and row 7 of 'A' is empty, yet both must be
    // painted black and not left alone.
    EXPECT_TRUE(same(w.at(2 + 2, 1), kBlack));
    EXPECT_TRUE(same(w.at(2 + 0, 1 + 7), kBlack));
}

TEST(DrawChar, ClipsAtEachEdgeAndDrawsNothingWhollyOutside)
{
    // The "wholly" cases sit exactly on the boundary: at left -8 the last column is -1, and left
    // 12 and top 10 equal the world's width and height. The far cases would overflow an int if the
    // cell's columns or rows were simply added to the position.
    struct {
        const char* what;
        int left, top;
    } cases[] = {
        {"over the left edge", -3, 1},   {"over the top edge", 2, -5},
        {"over the right edge", 8, 1},   {"over the bottom edge", 1, 6},
        {"over a corner", -4, -4},       {"wholly left", -8, 0},
        {"wholly above", 0, -8},         {"wholly right", 12, 0},
        {"wholly below", 0, 10},         {"far off", INT_MAX, INT_MIN},
        {"far off the other way", INT_MIN, INT_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestWorld w(12, 10);
        w.fill(kUntouched);
        PF_Pixel ink = kInk;
        drawChar(w.pf(), &ink, c.left, c.top, '@');
        expect_cells(w, {{'@', c.left, c.top}});
    }
}

TEST(DrawChar, CodesOutsideTheTableDrawTheQuestionMark)
{
    // -1 and -128 are what the bytes 0xff and 0x80 become as signed char, so both signed and
    // unsigned readings of a high byte must end at the question mark.
    for (int code : {-1, -128, 128, 255, 1000, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(code);
        TestWorld w(8, 8);
        PF_Pixel ink = kInk;
        w.fill(kUntouched);
        drawChar(w.pf(), &ink, 0, 0, code);
        expect_cells(w, {{'?', 0, 0}});
    }
}

// ---- draws -----------------------------------------------------------------------------

TEST(Draws, PutsCharactersInTouchingCellsAndSpacesPaintBlack)
{
    TestWorld w(30, 9);
    w.fill(kUntouched);
    PF_Pixel ink = kInk;
    draws(w.pf(), &ink, 1, 0, "a b");
    expect_cells(w, {{'a', 1, 0}, {' ', 9, 0}, {'b', 17, 0}});
    // Checks the middle cell directly against black, without going through the font table as
    // expect_cells does.
    for (int y = 0; y < 8; ++y)
        for (int x = 9; x < 17; ++x) ASSERT_TRUE(same(w.at(x, y), kBlack)) << x << "," << y;
}

TEST(Draws, EmptyStringChangesNothing)
{
    TestWorld w(8, 8);
    w.fill(kUntouched);
    PF_Pixel ink = kInk;
    draws(w.pf(), &ink, 0, 0, "");
    expect_cells(w, {});
}

// A carriage return and a line feed each move down 8 pixels and back to the starting column, so
// "\r\n" puts the next character at row 16, not 8. A tab is no break: it takes a cell and paints
// its blank glyph black.
TEST(Draws, LineBreaksStartNewLinesAndCrLfCountsTwice)
{
    struct {
        const char* what;
        const char* text;
        std::vector<Cell> cells;
    } cases[] = {
        {"line feed", "ab\nc", {{'a', 0, 0}, {'b', 8, 0}, {'c', 0, 8}}},
        {"carriage return", "ab\rc", {{'a', 0, 0}, {'b', 8, 0}, {'c', 0, 8}}},
        {"carriage return and line feed", "a\r\nc", {{'a', 0, 0}, {'c', 0, 16}}},
        {"two line feeds", "\n\nc", {{'c', 0, 16}}},
        {"other controls paint a cell", "a\tb", {{'a', 0, 0}, {'\t', 8, 0}, {'b', 16, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestWorld w(24, 26);
        w.fill(kUntouched);
        PF_Pixel ink = kInk;
        draws(w.pf(), &ink, 0, 0, c.text);
        expect_cells(w, c.cells);
    }
}

TEST(Draws, BytesFrom128UpDrawTheQuestionMark)
{
    TestWorld w(24, 8);
    w.fill(kUntouched);
    PF_Pixel ink = kInk;
    // The literal is split because 'A' is a hex digit and would otherwise be read as part of the
    // \x80 escape.
    draws(w.pf(), &ink, 0, 0, "\x80" "A\xff");
    expect_cells(w, {{'?', 0, 0}, {'A', 8, 0}, {'?', 16, 0}});
}

TEST(Draws, TextStartingOutsideShowsOnlyWhatFallsInside)
{
    TestWorld w(20, 12);
    w.fill(kUntouched);
    PF_Pixel ink = kInk;
    // 'X' ends at column -5 and is unseen, but it must still advance the position, so that 'Y'
    // shows its right half and 'W' ends on the last column, 19. The second line goes back to x =
    // -12 and not to 0.
    draws(w.pf(), &ink, -12, -4, "XYZW\nQj");
    expect_cells(w, {{'X', -12, -4}, {'Y', -4, -4}, {'Z', 4, -4}, {'W', 12, -4}, {'Q', -12, 4}, {'j', -4, 4}});
}

TEST(Draws, PositionsNearTheIntegerLimitsDrawNothing)
{
    TestWorld w(16, 16);
    w.fill(kUntouched);
    PF_Pixel ink = kInk;
    // Each string has a line break, so both the step along a line and the step to the next one are
    // tried near the limits. The three calls share one world, which must stay untouched
    // throughout.
    draws(w.pf(), &ink, INT_MAX - 3, 0, "abc\ndef");
    draws(w.pf(), &ink, 0, INT_MAX - 3, "abc\ndef");
    draws(w.pf(), &ink, INT_MIN, INT_MIN, "abc\ndef");
    expect_cells(w, {});
}

// ---- drawf -------------------------------------------------------------------------------

TEST(Drawf, FormatsLikePrintf)
{
    TestWorld w(64, 8);
    w.fill(kUntouched);
    PF_Pixel ink = kInk;
    drawf(w.pf(), &ink, 0, 0, "%8.2fms", 12.34);
    std::vector<Cell> cells;
    // The number is padded to eight characters, so the unit takes cells nine and ten, which lie at
    // columns 64 and 72, outside the world.
    const std::string want = "   12.34ms";
    for (std::size_t i = 0; i < want.size(); ++i) cells.push_back({want[i], int(8 * i), 0});
    // Only the first eight cells fit in 64 columns.
    expect_cells(w, cells);
}

TEST(Drawf, OverlongTextIsCutAtTheBufferWithoutOverrun)
{
    // 20000 'A's then a 'B'. The buffer keeps the first DRAWF_SIZE - 1
    // characters; the cell of the last kept one is moved onto column 0, so
    // column 8 shows whether anything beyond the cut was drawn.
    std::string text(20000, 'A');
    text += 'B';
    const int last_kept = DRAWF_SIZE - 2;
    TestWorld w(24, 8);
    w.fill(kUntouched);
    PF_Pixel ink = kInk;
    // Character i lands at 8 * i - 8 * last_kept, so index last_kept is at column 0 and the next
    // one would be at column 8. The 'A' at column 0 also shows that the text was not cut any
    // earlier.
    drawf(w.pf(), &ink, -8 * last_kept, 0, "%s", text.c_str());
    expect_cells(w, {{'A', 0, 0}});
}

// ---- the text accumulator --------------------------------------------------------------

namespace {

// Keeps the record together with the input data and ink it points to, so that they live equally
// long.
struct Accumulator {
    OText o;
    PF_InData in{};
    PF_Pixel ink = kInk;
};

// The record lives on the heap because clearText stores the addresses of in and ink; handing the
// unique_ptr back leaves those addresses valid, whereas a moved object would not.
std::unique_ptr<Accumulator> cleared(TestWorld& w, int x, int y)
{
    auto a = std::make_unique<Accumulator>();
    std::memset(a->o.t, 'x', sizeof a->o.t);  // clearText must not rely on a zeroed record
    clearText(&a->o, &a->in, w.pf(), &a->ink, x, y);
    return a;
}

}  // namespace

TEST(TextAccumulator, ClearStoresTheTargetAndEmptiesTheText)
{
    TestWorld w(16, 16);
    w.fill(kUntouched);
    auto a = cleared(w, 3, 4);
    EXPECT_STREQ(a->o.t, "");
    EXPECT_EQ(a->o.in_data, &a->in);
    EXPECT_EQ(a->o.wld, w.pf());
    EXPECT_EQ(a->o.color, &a->ink);
    EXPECT_EQ(a->o.x, 3);
    EXPECT_EQ(a->o.y, 4);
    // Drawing an emptied record must leave the world as it was filled.
    drawText(&a->o);
    expect_cells(w, {});
}

TEST(TextAccumulator, AppendsAcrossCallsAndDrawsAtItsPositionAsOftenAsAsked)
{
    TestWorld w(32, 20);
    w.fill(kUntouched);
    auto a = cleared(w, 2, 3);
    printText(&a->o, "%d", 4);
    printText(&a->o, "%s\n", "2!");
    printText(&a->o, "%c", 'k');
    // Three calls build one string, so the line feed from the second puts the 'k' of the third at
    // the record's own x, 2, one line down at row 11.
    EXPECT_STREQ(a->o.t, "42!\nk");
    drawText(&a->o);
    std::vector<Cell> cells = {{'4', 2, 3}, {'2', 10, 3}, {'!', 18, 3}, {'k', 2, 11}};
    expect_cells(w, cells);
    EXPECT_STREQ(a->o.t, "42!\nk") << "drawing leaves the text in place";
    // Wiping the world first proves that the second drawText paints the cells again, not that the
    // first ones remained.
    w.fill(kUntouched);
    drawText(&a->o);
    expect_cells(w, cells);
}

TEST(TextAccumulator, AppendsAtExactlyTheCapAndDropsAboveIt)
{
    TestWorld w(8, 8);
    struct {
        std::size_t held;
        bool appends;
    } cases[] = {{OTEXT_CAP - 1, true}, {OTEXT_CAP, true}, {OTEXT_CAP + 1, false}, {OTEXT_CAP + 500, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        auto a = cleared(w, 0, 0);
        printText(&a->o, "%s", std::string(c.held, 'a').c_str());
        // Confirms the starting length. It also shows that a single append to an empty text may go
        // past the cap, because the cap is held against the length before the append.
        ASSERT_EQ(std::strlen(a->o.t), c.held);
        printText(&a->o, "%s", "zz");
        EXPECT_EQ(std::strlen(a->o.t), c.appends ? c.held + 2 : c.held);
    }
}

TEST(TextAccumulator, OverlongAppendIsCutToTheBuffer)
{
    TestWorld w(8, 8);
    auto a = cleared(w, 5, 6);
    // Filling to exactly the cap is the longest start from which an append is still accepted, so
    // the next call does reach the end of the buffer.
    printText(&a->o, "%s", std::string(OTEXT_CAP, 'a').c_str());
    printText(&a->o, "%s", std::string(5000, 'b').c_str());
    // One byte is left for the terminator. The last character being 'b' shows that the long append
    // was cut and not dropped whole.
    ASSERT_EQ(std::strlen(a->o.t), std::size_t(OTEXT_SIZE - 1));
    EXPECT_EQ(a->o.t[OTEXT_SIZE - 2], 'b');
    // The fields after the text are what a write past it would hit first.
    EXPECT_EQ(a->o.in_data, &a->in);
    EXPECT_EQ(a->o.wld, w.pf());
    EXPECT_EQ(a->o.color, &a->ink);
    EXPECT_EQ(a->o.x, 5);
    EXPECT_EQ(a->o.y, 6);
    // A full buffer takes no more.
    printText(&a->o, "c");
    // The length is now above the cap, so the "c" is refused and the text stays as it was.
    EXPECT_EQ(std::strlen(a->o.t), std::size_t(OTEXT_SIZE - 1));
}

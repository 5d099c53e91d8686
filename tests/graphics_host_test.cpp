// The graphics utilities that call the host: checkouts, solid fills,
// composites, anti-aliased rectangles and pips, and quad resampling. Each
// runs inside a render of the reference host, as effect code would, and the
// host's records of its callbacks show what reached it.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "velto_ae_effect_framework.h"
#include "velto_ae_graphics_utils.h"
#include "velto_host.h"

using velto::host::Effect;
using velto::host::Host;
using velto::host::HostOptions;
using velto::host::World;

extern "C" {
// Hook that carries a test's lambda into a render. Rig::during_render points it at trampoline,
// with the lambda as context, renders through the host, then sets both variables back to null. The
// lambda calls the utility under test with the live in_data, and the test afterwards reads the
// host's records and the worlds' pixels.
extern void (*graphics_test_action)(void* context, PF_InData* in_data, PF_LayerDef* layer_in,
                                    PF_LayerDef* layer_out);
extern void* graphics_test_action_context;
}

namespace {

using Action = std::function<void(PF_InData*, PF_LayerDef* layer_in, PF_LayerDef* layer_out)>;

// A capturing lambda does not fit a plain C function pointer, so the context carries the address
// of the std::function. It has to point at a live Action for as long as the render runs.
void trampoline(void* context, PF_InData* in_data, PF_LayerDef* layer_in, PF_LayerDef* layer_out)
{
    (*static_cast<Action*>(context))(in_data, layer_in, layer_out);
}

// Byte equality, so alpha counts as much as the colour channels and no tolerance is allowed.
bool same(PF_Pixel a, PF_Pixel b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same(const PF_Rect& a, const PF_Rect& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string str(PF_Pixel p)
{
    // Alpha comes first, matching the order of the PF_Pixel initialisers in the tests.
    // std::to_string makes each channel a number, where streaming the byte itself would print a
    // character.
    return "(" + std::to_string(p.alpha) + ", " + std::to_string(p.red) + ", " + std::to_string(p.green) + ", " +
           std::to_string(p.blue) + ")";
}
std::string str(const PF_Rect& r)
{
    return "{top " + std::to_string(r.top) + ", left " + std::to_string(r.left) + ", bottom " +
           std::to_string(r.bottom) + ", right " + std::to_string(r.right) + "}";
}

// A host with the test effect set up, and a render that runs an action
// inside the effect's frame filter.
struct Rig {
    Host host;
    explicit Rig(HostOptions options = {}) : host(Effect::linked(EntryPointFunc, "graphics test"), options)
    {
        // The records are emptied after the setup, so that counts such as checkouts().size() == 1
        // cover only what the test's own render did.
        host.start();
        host.clear_records();
    }
    // For tests that look only at the host's records or at worlds of their own. Both worlds made
    // here die on return, so a test that reads the rendered output must pass its own to the other
    // overload.
    PF_Err during_render(Action action, int width = 4, int height = 3)
    {
        World in(width, height), out(width, height);
        return during_render(std::move(action), in, out);
    }
    PF_Err during_render(Action action, World& in, World& out)
    {
        graphics_test_action = trampoline;
        // The address is that of this call's own parameter, so the hook must be cleared before
        // returning or it would dangle.
        graphics_test_action_context = &action;
        PF_Err err = host.render(in, out);
        graphics_test_action = nullptr;
        graphics_test_action_context = nullptr;
        // Every render doubles as a check of the host's own complaints, such as a checkout without
        // its checkin. The message is only evaluated when the expectation fails, so front() is not
        // reached on an empty list.
        EXPECT_TRUE(host.problems().empty()) << host.problems().front();
        return err;
    }
};

// The ratios default to 1/1, full resolution. Options not set here keep the host's defaults.
HostOptions quality(PF_Quality q, PF_RationalScale dx = {1, 1}, PF_RationalScale dy = {1, 1})
{
    HostOptions o;
    o.quality = q;
    o.downsample_x = dx;
    o.downsample_y = dy;
    return o;
}

}  // namespace

// ---- checkouts ----------------------------------------------------------------------------

TEST(GetParamAtTime, ConvertsSecondsToHostTimeAndCopiesTheHostsRecord)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Seconds times the time scale of 30, truncated toward zero: 0.0999 gives 2.997 and so 2,
    // while -0.05 gives -1.5 and so -1, where rounding down would give -2.
    struct {
        double seconds;
        A_long want;
    } cases[] = {
        {1.5, 45}, {0.0999, 2}, {-0.05, -1}, {0.0, 0},
        // Beyond the 32-bit range the time saturates; NaN reads as the start.
        {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {nan, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        HostOptions o;
        // Scale and step differ from each other, so swapping them in the checkout call would show.
        o.time_scale = 30;
        o.time_step = 3;
        Rig rig(o);
        PF_ParamDef got;
        // A non-zero pattern beforehand proves that the fields compared below were written by the
        // call.
        std::memset(&got, 0xcd, sizeof got);
        rig.during_render([&](PF_InData* in, PF_LayerDef*, PF_LayerDef*) { get_param_at_time(in, 1, c.seconds, &got); });
        // ASSERT rather than EXPECT, since the next line indexes the first record.
        ASSERT_EQ(rig.host.checkouts().size(), 1u);
        const auto& call = rig.host.checkouts()[0];
        EXPECT_EQ(call.index, 1);
        EXPECT_EQ(call.what_time, c.want);
        EXPECT_EQ(call.time_step, 3);
        EXPECT_EQ(call.time_scale, 30u);
        EXPECT_EQ(got.param_type, PF_Param_SLIDER);
        EXPECT_EQ(got.u.sd.value, 5);
        EXPECT_STREQ(got.name, "level");
    }
}

TEST(GetParamAtTime, RefusedCheckoutHandsBackZeros)
{
    Rig rig;
    PF_ParamDef got;
    std::memset(&got, 0xcd, sizeof got);
    // The host refuses index 77. The function has no result to report that through, so a zeroed
    // record is what the caller gets to see.
    rig.during_render([&](PF_InData* in, PF_LayerDef*, PF_LayerDef*) { get_param_at_time(in, 77, 1.0, &got); });
    ASSERT_EQ(rig.host.checkouts().size(), 1u);
    // The comparison covers the whole structure, padding included, so clearing selected fields
    // would not be enough to replace the 0xcd bytes.
    const std::vector<unsigned char> zeros(sizeof got, 0);
    EXPECT_EQ(std::memcmp(&got, zeros.data(), sizeof got), 0);
}

TEST(LayerRect, IsTheLayersSizeFromTheOrigin)
{
    // PF_Rect lists top, left, bottom, right, so a layer 640 wide and 480 high is expected as {0,
    // 0, 480, 640}.
    struct {
        int width, height;
        PF_Rect want;
    } cases[] = {
        {640, 480, {0, 0, 480, 640}},
        {4, 3, {0, 0, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        Rig rig;
        PF_Rect rect{9, 9, 9, 9};
        // A start value that is neither success nor an expected error, so PF_Err_NONE below can
        // only come from the call.
        PF_Err err = -7;
        // Parameter 0 is the input layer, so the size passed to during_render is the size the
        // checkout reports.
        rig.during_render([&](PF_InData* in, PF_LayerDef*, PF_LayerDef*) { err = r_get_param_layer_rect(in, 0, &rect); },
                          c.width, c.height);
        EXPECT_EQ(err, PF_Err_NONE);
        EXPECT_TRUE(same(rect, c.want)) << str(rect);
        ASSERT_EQ(rig.host.checkouts().size(), 1u);
        EXPECT_EQ(rig.host.checkouts()[0].what_time, 0);
        EXPECT_EQ(rig.host.checkouts()[0].time_step, 0);
        EXPECT_EQ(rig.host.checkouts()[0].time_scale, 30u);
        // The host reports a checkout never checked in as a problem; Rig
        // checks that there is none.
    }
}

namespace {

// The host's checkout with the layer's size replaced: no real world is
// larger than a rectangle field holds, but a layer record may say so.
PF_Err (*g_host_checkout)(PF_ProgPtr, PF_ParamIndex, A_long, A_long, A_u_long, PF_ParamDef*) = nullptr;
// The callback's signature has no room for a context, so the test passes the wanted size through
// globals, set before each call.
A_long g_layer_width = 0, g_layer_height = 0;

PF_Err checkout_with_size(PF_ProgPtr ref, PF_ParamIndex index, A_long t, A_long step, A_u_long scale, PF_ParamDef* p)
{
    // g_host_checkout must hold the real callback by now. Its error is returned unchanged, and the
    // size is overwritten whatever that error is.
    PF_Err err = g_host_checkout(ref, index, t, step, scale, p);
    // ld is the layer member of a union, so this replacement suits only layer parameters; the test
    // checks out index 0.
    p->u.ld.width = g_layer_width;
    p->u.ld.height = g_layer_height;
    return err;
}

}  // namespace

TEST(LayerRect, SizesBeyondARectangleFieldSaturate)
{
    // Rectangle fields are 16 bits wide. 32767 still fits, 32768 is the first size that saturates
    // to 32767, and a height of -40000 stops at -32768.
    struct {
        A_long width, height;
        PF_Rect want;
    } cases[] = {
        {40000, 70000, {0, 0, 32767, 32767}},
        {32767, 32768, {0, 0, 32767, 32767}},
        {INT32_MAX, -40000, {0, 0, -32768, 32767}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        Rig rig;
        PF_Rect rect{9, 9, 9, 9};
        PF_Err err = -7;
        rig.during_render([&](PF_InData* in, PF_LayerDef*, PF_LayerDef*) {
            // Only a copy of in_data gets the replaced checkout. The host's own structure stays
            // intact, and the copy's other callbacks still lead to the host, so the checkin
            // balances the checkout.
            PF_InData patched = *in;
            g_host_checkout = in->inter.checkout_param;
            g_layer_width = c.width;
            g_layer_height = c.height;
            patched.inter.checkout_param = checkout_with_size;
            err = r_get_param_layer_rect(&patched, 0, &rect);
        });
        EXPECT_EQ(err, PF_Err_NONE);
        EXPECT_TRUE(same(rect, c.want)) << str(rect);
    }
}

TEST(LayerRect, RefusedCheckoutReturnsTheHostsErrorAndLeavesTheRectangle)
{
    Rig rig;
    // Four different values, so that a write to any one field would be noticed.
    PF_Rect rect{1, 2, 3, 4};
    // Starts as success, the reverse of the other tests, because here it is the error that has to
    // come from the call.
    PF_Err err = 0;
    rig.during_render([&](PF_InData* in, PF_LayerDef*, PF_LayerDef*) { err = r_get_param_layer_rect(in, 50, &rect); });
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_TRUE(same(rect, PF_Rect{1, 2, 3, 4})) << str(rect);
}

// ---- solid fills ------------------------------------------------------------------------------

TEST(FillRect, PassesInsideRectanglesClipsTheRestAndSkipsWhatIsOutside)
{
    const PF_Pixel colour{255, 10, 20, 30};
    // The world is 4 wide and 3 high, with right and bottom exclusive. A left of 4 or a right of 0
    // therefore lies wholly outside and is not sent, while {0, 2, 2, 9} is cut to {0, 2, 2, 4}. An
    // empty rectangle within the bounds is still sent.
    struct {
        const char* what;
        PF_Rect r;
        bool called;
        PF_Rect sent;
    } cases[] = {
        {"inside", {1, 1, 2, 3}, true, {1, 1, 2, 3}},
        {"inside and empty", {1, 2, 1, 2}, true, {1, 2, 1, 2}},
        {"past the right edge", {0, 2, 2, 9}, true, {0, 2, 2, 4}},
        {"reaching the right edge", {0, 1, 1, 4}, true, {0, 1, 1, 4}},
        {"over the top left", {-3, -3, 2, 2}, true, {0, 0, 2, 2}},
        {"wholly right", {0, 4, 3, 8}, false, {}},
        {"wholly left", {0, -5, 3, 0}, false, {}},
        {"wholly above", {-4, 0, 0, 4}, false, {}},
        {"wholly below", {3, 0, 7, 4}, false, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        World in(4, 3), out(4, 3);
        out.fill(PF_Pixel{0, 0, 0, 0});
        // Working copies, so that the caller's rectangle can be compared with the table
        // afterwards.
        PF_Rect r = c.r;
        PF_Pixel col = colour;
        rig.during_render([&](PF_InData* in_data, PF_LayerDef*, PF_LayerDef* o) { r_fill_rect(in_data, &col, &r, o); },
                          in, out);
        EXPECT_TRUE(same(r, c.r)) << "the caller's rectangle is not changed";
        ASSERT_EQ(rig.host.fills().size(), c.called ? 1u : 0u);
        if (!c.called) continue;
        const auto& f = rig.host.fills()[0];
        ASSERT_TRUE(f.rect.has_value());
        EXPECT_TRUE(same(*f.rect, c.sent)) << str(*f.rect);
        EXPECT_TRUE(same(f.color, colour));
        // Checks the pixels as well as the record. For the empty rectangle no pixel satisfies
        // in_rect, so the whole world must remain clear.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                bool in_rect = x >= c.sent.left && x < c.sent.right && y >= c.sent.top && y < c.sent.bottom;
                EXPECT_TRUE(same(out.at(x, y), in_rect ? colour : PF_Pixel{0, 0, 0, 0})) << x << "," << y;
            }
    }
}

TEST(FillRect, NullRectangleFillsTheWholeWorld)
{
    Rig rig;
    World in(4, 3), out(4, 3);
    PF_Pixel col{255, 1, 2, 3};
    rig.during_render([&](PF_InData* in_data, PF_LayerDef*, PF_LayerDef* o) { r_fill_rect(in_data, &col, nullptr, o); },
                      in, out);
    ASSERT_EQ(rig.host.fills().size(), 1u);
    // The null is handed on as it is, not turned into a rectangle of the world's size. The two
    // opposite corners below show that the fill reached the full extent.
    EXPECT_FALSE(rig.host.fills()[0].rect.has_value());
    EXPECT_TRUE(same(out.at(0, 0), col));
    EXPECT_TRUE(same(out.at(3, 2), col));
}

// ---- composites ----------------------------------------------------------------------------

TEST(CompositeRect, ClipsTheSourceToTheDestination)
{
    // Columns cut on the left move the source's left edge and bring the position to 0: at x = -10
    // the source starts at column 10. Cuts on the right only shorten it: 50 + 100 exceeds 120 by
    // 30, so right becomes 70. Rows work alike: 5 + 10 exceeds 8 by 7, so bottom goes from 12 to
    // 5. At INT32_MAX, position plus width no longer fits 32 bits, yet nothing may be sent.
    struct {
        const char* what;
        PF_Rect src;
        A_long dest_x, dest_y;
        int dest_w, dest_h;
        bool called;
        PF_Rect sent;
        A_long sent_x, sent_y;
    } cases[] = {
        {"left of the destination", {0, 0, 10, 100}, -10, 0, 90, 10, true, {0, 10, 10, 100}, 0, 0},
        {"past the right edge", {0, 0, 10, 100}, 50, 0, 120, 10, true, {0, 0, 10, 70}, 50, 0},
        {"above the destination", {0, 0, 10, 20}, 0, -4, 20, 10, true, {4, 0, 10, 20}, 0, 0},
        {"past the bottom edge", {2, 0, 12, 20}, 0, 5, 20, 8, true, {2, 0, 5, 20}, 0, 5},
        {"fits", {0, 0, 3, 4}, 1, 1, 20, 10, true, {0, 0, 3, 4}, 1, 1},
        {"wholly right", {0, 0, 10, 20}, 20, 0, 20, 10, false, {}, 0, 0},
        {"wholly left", {0, 0, 10, 20}, -20, 0, 20, 10, false, {}, 0, 0},
        // Farther than a rectangle field reaches: clipped away, not wrapped.
        {"far left", {0, 0, 10, 20}, -40000, 0, 20, 10, false, {}, 0, 0},
        {"far right", {0, 0, 10, 20}, INT32_MAX, 0, 20, 10, false, {}, 0, 0},
        {"far above", {0, 0, 10, 20}, 0, INT32_MIN, 20, 10, false, {}, 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        // The source is large enough for every rectangle in the table, so whatever is clipped is
        // clipped by the destination.
        World source(100, 12), dest(c.dest_w, c.dest_h);
        PF_Rect r = c.src;
        PF_Err err = -7;
        rig.during_render([&](PF_InData* in_data, PF_LayerDef*, PF_LayerDef*) {
            // Opacity 200, field 3 and mode 5 are all different, so the checks below would notice
            // two of them changing places.
            err = r_composite_rect(in_data, &r, 200, source.pf(), c.dest_x, c.dest_y, 3, 5, dest.pf());
        });
        // A rectangle clipped away completely also counts as success.
        EXPECT_EQ(err, PF_Err_NONE);
        EXPECT_TRUE(same(r, c.src)) << "the caller's rectangle is not changed";
        ASSERT_EQ(rig.host.composites().size(), c.called ? 1u : 0u);
        if (!c.called) continue;
        const auto& call = rig.host.composites()[0];
        EXPECT_TRUE(same(call.src_rect, c.sent)) << str(call.src_rect);
        EXPECT_EQ(call.dest_x, c.sent_x);
        EXPECT_EQ(call.dest_y, c.sent_y);
        EXPECT_EQ(call.src_opacity, 200);
        EXPECT_EQ(call.field_rdr, 3);
        EXPECT_EQ(call.xfer_mode, 5);
    }
}

TEST(CompositeRect, CompositesThroughTheHostAndPassesItsErrorBack)
{
    Rig rig;
    World source(4, 3), dest(4, 3);
    source.fill(PF_Pixel{255, 9, 8, 7});
    dest.fill(PF_Pixel{255, 0, 0, 0});
    // One row of two pixels. Placed at (2, 2) it fills exactly the last two pixels of the bottom
    // row of a 4 x 3 world.
    PF_Rect r{0, 0, 1, 2};
    // Each variable starts with a value its call must not leave behind: -7 where success is
    // expected, 0 where an error is.
    PF_Err ok = -7, refused = 0;
    rig.during_render([&](PF_InData* in_data, PF_LayerDef*, PF_LayerDef*) {
        ok = r_composite_rect(in_data, &r, 255, source.pf(), 2, 2, 0, 0, dest.pf());
        // The host rejects a null source, and the utility has to return that error rather than
        // swallow it.
        refused = r_composite_rect(in_data, &r, 255, nullptr, 0, 0, 0, 0, dest.pf());
    });
    EXPECT_EQ(ok, PF_Err_NONE);
    EXPECT_TRUE(same(dest.at(2, 2), PF_Pixel{255, 9, 8, 7}));
    EXPECT_TRUE(same(dest.at(3, 2), PF_Pixel{255, 9, 8, 7}));
    EXPECT_TRUE(same(dest.at(1, 2), PF_Pixel{255, 0, 0, 0}));
    EXPECT_EQ(refused, PF_Err_BAD_CALLBACK_PARAM);
}

// ---- anti-aliased rectangles and pips ----------------------------------------------------

namespace {

const PF_Pixel kClear{0, 0, 0, 0};

// Expected alpha per pixel over a transparent world; every other pixel stays
// clear. Over transparency a blend keeps the colour and takes alpha =
// coverage x 255, truncated.
using AlphaMap = std::map<std::pair<int, int>, int>;

// Right and bottom are exclusive, as in PF_Rect, and a later block overwrites an earlier one where
// they overlap. The arguments run left, top, right, bottom, unlike the top-first order of PF_Rect
// and FRect.
void add_block(AlphaMap& m, int left, int top, int right, int bottom, int alpha)
{
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) m[{x, y}] = alpha;
}

// The alpha of the colour argument is ignored; each pixel's alpha comes from the map. Entries
// outside the world are never looked up.
void expect_alphas(World& w, const AlphaMap& m, PF_Pixel colour)
{
    for (int y = 0; y < w.height(); ++y) {
        for (int x = 0; x < w.width(); ++x) {
            auto it = m.find({x, y});
            PF_Pixel want = kClear;
            if (it != m.end()) want = PF_Pixel{A_u_char(it->second), colour.red, colour.green, colour.blue};
            // ASSERT leaves this helper at the first wrong pixel, which avoids one message per
            // pixel, but the calling test carries on.
            ASSERT_TRUE(same(w.at(x, y), want)) << "pixel (" << x << ", " << y << ") is " << str(w.at(x, y))
                                                << ", want " << str(want);
        }
    }
    EXPECT_TRUE(w.padding_intact());
}

// A solid block with a ring: edge alpha on the four sides, corner alpha at
// the corners.
AlphaMap ringed(int left, int top, int right, int bottom, int edge, int corner)
{
    AlphaMap m;
    add_block(m, left, top, right, bottom, 255);
    // The ring lies one pixel outside the block. As right and bottom are exclusive, they already
    // name the ring's own column and row: a block from (8, 18) to (12, 22) has corners at (7, 17),
    // (12, 17), (7, 22) and (12, 22).
    add_block(m, left, top - 1, right, top, edge);
    add_block(m, left, bottom, right, bottom + 1, edge);
    add_block(m, left - 1, top, left, bottom, edge);
    add_block(m, right, top, right + 1, bottom, edge);
    for (auto [x, y] : {std::pair{left - 1, top - 1}, {right, top - 1}, {left - 1, bottom}, {right, bottom}})
        m[{x, y}] = corner;
    return m;
}

// What remains of a drawing once its Rig is gone: the output world and the fills the host
// received.
struct Drawn {
    World world;
    std::vector<velto::host::FillCall> fills;
};

Drawn draw_pip(HostOptions o, double x, double y, double rr, int width = 24, int height = 30)
{
    Rig rig(o);
    World in(width, height), out(width, height);
    // Starts from full transparency, which the alpha maps assume.
    out.fill(kClear);
    rig.during_render([&](PF_InData* in_data, PF_LayerDef*, PF_LayerDef* layer_out) {
        drawPip(in_data, layer_out, x, y, rr, 200, 100, 50);
    }, in, out);
    // The fill records belong to the rig's host, so they are taken into the result before the rig
    // is destroyed.
    return {std::move(out), rig.host.fills()};
}

Drawn draw_frect(HostOptions o, FRect r, int width = 8, int height = 8)
{
    Rig rig(o);
    World in(width, height), out(width, height);
    out.fill(kClear);
    // The same colour as draw_pip uses, so both helpers' results can be checked against
    // kPipColour.
    PF_Pixel colour{255, 200, 100, 50};
    rig.during_render([&](PF_InData* in_data, PF_LayerDef*, PF_LayerDef* layer_out) {
        r_fill_frect(in_data, &colour, &r, layer_out);
    }, in, out);
    return {std::move(out), rig.host.fills()};
}

const PF_Pixel kPipColour{255, 200, 100, 50};

}  // namespace

TEST(Pip, FullResolutionHighQualityHasHalfEdgesAndQuarterCorners)
{
    // The pip's side is 5, so it reaches 2.5 each way from (10, 20): columns 7.5 to 12.5, rows
    // 17.5 to 22.5. Whole pixels are 8 to 12 and 18 to 22. The sides are half covered, 127, and
    // the corners a quarter, 63.
    Drawn d = draw_pip(quality(PF_Quality_HI), 10, 20, 5);
    ASSERT_EQ(d.fills.size(), 1u);
    EXPECT_TRUE(same(*d.fills[0].rect, PF_Rect{18, 8, 22, 12})) << str(*d.fills[0].rect);
    expect_alphas(d.world, ringed(8, 18, 12, 22, 127, 63), kPipColour);
}

TEST(Pip, HalfResolutionShrinksTheSquareAndItsRing)
{
    // The ratio scales the size but not the centre. The side becomes 2.5, so the columns run from
    // 8.75 to 11.25: 9 to 11 solid, with a quarter pixel left over on each side.
    Drawn d = draw_pip(quality(PF_Quality_HI, {1, 2}, {1, 2}), 10, 20, 5);
    ASSERT_EQ(d.fills.size(), 1u);
    EXPECT_TRUE(same(*d.fills[0].rect, PF_Rect{19, 9, 21, 11})) << str(*d.fills[0].rect);
    // 0.25 and 0.0625 coverage of 255.
    expect_alphas(d.world, ringed(9, 19, 11, 21, 63, 15), kPipColour);
}

TEST(Pip, LowQualityDrawsOnlyTheSolidInterior)
{
    // The same pips as in the two tests above, with the same solid squares but no ring.
    for (auto [dx, want] : {std::pair{PF_RationalScale{1, 1}, PF_Rect{18, 8, 22, 12}},
                            std::pair{PF_RationalScale{1, 2}, PF_Rect{19, 9, 21, 11}}}) {
        Drawn d = draw_pip(quality(PF_Quality_LO, dx, dx), 10, 20, 5);
        ASSERT_EQ(d.fills.size(), 1u);
        EXPECT_TRUE(same(*d.fills[0].rect, want)) << str(*d.fills[0].rect);
        AlphaMap m;
        add_block(m, want.left, want.top, want.right, want.bottom, 255);
        expect_alphas(d.world, m, kPipColour);
    }
}

TEST(Pip, EachAxisFollowsItsOwnRatioAndColoursKeepTheirLowBits)
{
    Rig rig(quality(PF_Quality_HI, {1, 2}, {1, 1}));
    rig.during_render([&](PF_InData* in_data, PF_LayerDef*, PF_LayerDef* layer_out) {
        // Across, 4 x 1/2 reaches 1 each way, giving columns 9 to 11; down, it reaches 2, giving
        // rows 8 to 12. Of the colours only the low eight bits survive: 256 becomes 0, while 511
        // and -1 become 255.
        drawPip(in_data, layer_out, 10, 10, 4, 256, 511, -1);
    }, 24, 24);
    ASSERT_EQ(rig.host.fills().size(), 1u);
    EXPECT_TRUE(same(*rig.host.fills()[0].rect, PF_Rect{8, 9, 12, 11})) << str(*rig.host.fills()[0].rect);
    EXPECT_TRUE(same(rig.host.fills()[0].color, PF_Pixel{255, 0, 255, 255}));
}

TEST(FRectFill, EdgesOnOrWithinTwoHundredthsOfThePixelGridDrawNoFringe)
{
    struct {
        const char* what;
        FRect r;  // top, left, bottom, right
    } cases[] = {
        {"integer edges", {2, 1, 5, 6}},
        {"0.01 outside on every side", {1.99f, 0.99f, 5.01f, 6.01f}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Drawn d = draw_frect(quality(PF_Quality_HI), c.r);
        AlphaMap m;
        // The same block is expected for both cases: edges 0.01 beyond the grid neither add a
        // fringe nor widen the solid part.
        add_block(m, 1, 2, 6, 5, 255);
        expect_alphas(d.world, m, kPipColour);
    }
    // Past the threshold the fringe appears.
    Drawn d = draw_frect(quality(PF_Quality_HI), {2, 0.9f, 5, 6});
    EXPECT_GT(d.world.at(0, 3).alpha, 0);
}

TEST(FRectFill, WithinOnePixelRowDrawsNothing)
{
    for (PF_Quality q : {PF_Quality_HI, PF_Quality_LO}) {
        // From 0.3 to 0.8 the shape stays inside row 0. The first whole row would start at 1 and
        // the last end at 0, so the interior is inverted, and neither a fill nor a fringe is
        // expected.
        Drawn d = draw_frect(quality(q), {0.3f, 1, 0.8f, 3});
        EXPECT_TRUE(d.fills.empty());
        expect_alphas(d.world, {}, kPipColour);
    }
}

TEST(FRectFill, AcrossOneRowBoundaryBlendsBothRowsAndTheCorners)
{
    // 0.3 to 1.2 down, 0.5 to 3 across: no solid pixel; row 0 has 0.7
    // coverage, row 1 0.2, and the left column's corners half of that.
    Drawn d = draw_frect(quality(PF_Quality_HI), {0.3f, 0.5f, 1.2f, 3});
    ASSERT_EQ(d.fills.size(), 1u);
    EXPECT_TRUE(same(*d.fills[0].rect, PF_Rect{1, 1, 1, 3})) << "the empty interior still goes to the host";
    AlphaMap m;
    // 0.7 x 255 is 178.5 and truncates to 178. There are no side blocks to add, because the shape
    // has no solid rows; column 0 gets only the two corners below.
    add_block(m, 1, 0, 3, 1, 178);  // 0.7
    add_block(m, 1, 1, 3, 2, 51);   // 0.2
    m[{0, 0}] = 89;                 // 0.35
    m[{0, 1}] = 25;                 // 0.1
    expect_alphas(d.world, m, kPipColour);
}

TEST(FRectFill, BordersClipWithoutAFringe)
{
    struct {
        const char* what;
        FRect r;
        AlphaMap want;
    } cases[] = {
        {"over the top left", {-2.5f, -2.5f, 2.5f, 2.5f}, {}},
        {"past the bottom right", {5.5f, 5.5f, 10.5f, 10.5f}, {}},
        {"over the whole world", {-1.5f, -1.5f, 9.5f, 9.5f}, {}},
    };
    // From -2.5 to 2.5, columns and rows 0 and 1 are solid and index 2 is half covered. The
    // clipped sides end on the world's border, so no fringe is expected along column 0 or row 0.
    add_block(cases[0].want, 0, 0, 2, 2, 255);
    add_block(cases[0].want, 2, 0, 3, 2, 127);
    add_block(cases[0].want, 0, 2, 2, 3, 127);
    cases[0].want[{2, 2}] = 63;
    // The mirror image: from 5.5 on, index 5 is half covered and 6 and 7 are solid up to the
    // border.
    add_block(cases[1].want, 6, 6, 8, 8, 255);
    add_block(cases[1].want, 5, 6, 6, 8, 127);
    add_block(cases[1].want, 6, 5, 8, 6, 127);
    cases[1].want[{5, 5}] = 63;
    // All four edges lie outside the world, so every pixel is solid and no ring remains.
    add_block(cases[2].want, 0, 0, 8, 8, 255);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Drawn d = draw_frect(quality(PF_Quality_HI), c.r);
        expect_alphas(d.world, c.want, kPipColour);
    }
}

TEST(Pip, AZeroDenominatorCountsAsFullResolution)
{
    // Not an infinite pip over the whole world: the same as at 1/1.
    Drawn full = draw_pip(quality(PF_Quality_HI), 10, 20, 5);
    // The numerators vary over 1, 0 and 7 because plain division would give infinity for some and
    // NaN for 0/0. The numerator must not matter once the denominator is 0.
    for (auto [dx, dy] : {std::pair{PF_RationalScale{1, 0}, PF_RationalScale{1, 0}},
                          std::pair{PF_RationalScale{0, 0}, PF_RationalScale{7, 0}}}) {
        Drawn d = draw_pip(quality(PF_Quality_HI, dx, dy), 10, 20, 5);
        ASSERT_EQ(d.fills.size(), 1u);
        EXPECT_TRUE(same(*d.fills[0].rect, *full.fills[0].rect)) << str(*d.fills[0].rect);
        EXPECT_TRUE(d.world.same_pixels(full.world));
    }
}

TEST(FRectFill, HalfCoverageOverOpaqueAveragesTheColours)
{
    Rig rig(quality(PF_Quality_HI));
    World in(8, 8), out(8, 8);
    out.fill(PF_Pixel{255, 0, 51, 255});
    PF_Pixel colour{255, 200, 100, 50};
    // Only the right edge is fractional, so column 4 is half covered. Red averages 0 and 200 to
    // 100, green 51 and 100 to 75.5, stored as 75, and blue 255 and 50 to 152.5, stored as 152.
    FRect r{2, 2, 4, 4.5f};
    rig.during_render([&](PF_InData* in_data, PF_LayerDef*, PF_LayerDef* o) { r_fill_frect(in_data, &colour, &r, o); },
                      in, out);
    EXPECT_TRUE(same(out.at(4, 2), PF_Pixel{255, 100, 75, 152})) << str(out.at(4, 2));
    EXPECT_TRUE(same(out.at(3, 2), colour));
}

// ---- quad resampling -----------------------------------------------------------------------

namespace {

// Corners go round the quad: top left, top right, bottom right, bottom left. Give exactly four,
// the size of v.
struct Quad {
    PF_PathVertex v[4]{};
    Quad(std::initializer_list<std::pair<double, double>> corners)
    {
        int i = 0;
        for (auto [x, y] : corners) {
            v[i].x = x;
            v[i].y = y;
            ++i;
        }
    }
};

// The positions in the order the host received them, as 16.16 fixed point, so source pixel 10
// reads as 10 x 65536.
std::vector<std::pair<A_long, A_long>> samples(Rig& rig)
{
    std::vector<std::pair<A_long, A_long>> out;
    for (const auto& s : rig.host.samples()) out.emplace_back(s.x, s.y);
    return out;
}

// A source whose every pixel tells where it is.
World numbered(int width, int height)
{
    World w(width, height);
    // Red holds the column and green the row. A byte is enough as long as no side exceeds 256; the
    // largest used here is 100.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) w.at(x, y) = PF_Pixel{255, A_u_char(x), A_u_char(y), 7};
    return w;
}

// The quad is taken by reference because drawQuadToRect moves its vertices, and the tests check
// where they end up.
std::vector<std::pair<A_long, A_long>> run_quad(Rig& rig, World& src, World& dst, Quad& q, int left, int top,
                                                int right, int bottom)
{
    // Tests call this several times on one rig, so samples of an earlier run have to go first.
    rig.host.clear_records();
    rig.during_render([&](PF_InData* in_data, PF_LayerDef*, PF_LayerDef*) {
        drawQuadToRect(in_data, src.pf(), dst.pf(), q.v, left, top, right, bottom);
    });
    return samples(rig);
}

}  // namespace

TEST(QuadToRect, AxisAlignedQuadSamplesOnAnEvenGridAndMovesTheTopVertices)
{
    Rig rig;
    World src = numbered(100, 50), dst(10, 5);
    // 100 source columns over 10 pixels and 50 rows over 5 make a step of 10 both ways. Sampling
    // starts on the corner itself, without a half-pixel offset, so pixel i reads column 10 x i.
    Quad q{{0, 0}, {100, 0}, {100, 50}, {0, 50}};
    auto got = run_quad(rig, src, dst, q, 0, 0, 10, 5);
    std::vector<std::pair<A_long, A_long>> want;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 10; ++i) want.emplace_back(10 * i * 65536, 10 * j * 65536);
    EXPECT_EQ(got, want);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(same(dst.at(i, j), PF_Pixel{255, A_u_char(10 * i), A_u_char(10 * j), 7})) << i << "," << j;
    // After each row the top vertices advance down the sides. After the last they coincide with
    // the bottom ones, which have not moved.
    EXPECT_EQ(std::pair(q.v[0].x, q.v[0].y), std::pair(0.0, 50.0));
    EXPECT_EQ(std::pair(q.v[1].x, q.v[1].y), std::pair(100.0, 50.0));
    EXPECT_EQ(std::pair(q.v[2].x, q.v[2].y), std::pair(100.0, 50.0));
    EXPECT_EQ(std::pair(q.v[3].x, q.v[3].y), std::pair(0.0, 50.0));
    EXPECT_TRUE(dst.padding_intact());
}

TEST(QuadToRect, PositionsPastTheSourceRepeatItsEdge)
{
    Rig rig;
    World src = numbered(100, 10), dst(10, 1);
    Quad q{{-40, -5}, {160, -5}, {160, 5}, {-40, 5}};
    auto got = run_quad(rig, src, dst, q, 0, 0, 10, 1);
    std::vector<std::pair<A_long, A_long>> want;
    for (int i = 0; i < 10; ++i) {
        // Columns run -40, -20, 0, 20 and so on to 140. Those below 0 read column 0 and those
        // above 99 read column 99; the single row at -5 reads row 0.
        int x = -40 + 20 * i;
        want.emplace_back((x < 0 ? 0 : x > 99 ? 99 : x) * 65536, 0);
    }
    EXPECT_EQ(got, want);
}

TEST(QuadToRect, ClippedRectanglesSampleWhereTheyWouldUnclipped)
{
    Rig rig;
    World src = numbered(100, 50);
    // Reference: the whole 10 x 5 rectangle inside a 10 x 5 world.
    World whole_dst(10, 5);
    Quad whole{{0, 0}, {90, 0}, {90, 45}, {0, 45}};
    auto reference = run_quad(rig, src, whole_dst, whole, 0, 0, 10, 5);
    ASSERT_EQ(reference.size(), 50u);
    // Samples arrive row by row, ten to a row, so pixel (i, j) of the rectangle is entry j x 10 +
    // i.
    auto ref_at = [&](int i, int j) { return reference[std::size_t(j * 10 + i)]; };

    struct {
        const char* what;
        int left, top;  // where the rectangle starts in the smaller world
        int world_w, world_h;
    } cases[] = {
        {"starts left of the world", -3, 0, 10, 5},
        {"starts above the world", 0, -2, 10, 5},
        {"runs past the right and bottom", 0, 0, 6, 3},
        {"overhangs every side", -2, -1, 5, 2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        World dst(c.world_w, c.world_h);
        Quad q{{0, 0}, {90, 0}, {90, 45}, {0, 45}};
        // The rectangle stays 10 x 5 in every case; only its start and the size of the world
        // around it change.
        auto got = run_quad(rig, src, dst, q, c.left, c.top, c.left + 10, c.top + 5);
        std::vector<std::pair<A_long, A_long>> want;
        for (int y = 0; y < c.world_h; ++y)
            for (int x = 0; x < c.world_w; ++x) {
                // Position inside the unclipped rectangle. With left = -3, world column 0 is i = 3
                // and must sample source column 27, not 0.
                int i = x - c.left, j = y - c.top;
                if (i >= 0 && i < 10 && j >= 0 && j < 5) want.push_back(ref_at(i, j));
            }
        EXPECT_EQ(got, want);
        EXPECT_EQ(q.v[0].y, whole.v[0].y) << "the vertices move as far as unclipped";
        EXPECT_EQ(q.v[1].x, whole.v[1].x);
        EXPECT_TRUE(dst.padding_intact());
    }
}

TEST(QuadToRect, ReversedQuadMirrorsTheImage)
{
    Rig rig;
    World src = numbered(10, 1), dst(10, 1);
    // From 9 to -1 over ten pixels is a step of -1, so pixel i reads column 9 - i. The right side
    // at -1 is only the position after the last sample and is never read.
    Quad q{{9, 0}, {-1, 0}, {-1, 1}, {9, 1}};
    run_quad(rig, src, dst, q, 0, 0, 10, 1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(dst.at(i, 0).red, 9 - i) << i;
}

TEST(QuadToRect, NoRowsLeavesTheQuadNoColumnsStillStepsIt)
{
    Rig rig;
    World src = numbered(10, 10), dst(10, 10);
    Quad q{{0, 0}, {8, 0}, {8, 4}, {0, 4}};
    // Top equals bottom, so there is no row to step and the quad stays as it was, ready for the
    // second call.
    EXPECT_TRUE(run_quad(rig, src, dst, q, 0, 5, 10, 5).empty());
    EXPECT_EQ(q.v[0].y, 0.0);
    EXPECT_EQ(q.v[1].y, 0.0);
    // Left equals right, so nothing is sampled, but the four rows still carry the top vertices
    // from 0 to 4.
    EXPECT_TRUE(run_quad(rig, src, dst, q, 5, 0, 5, 4).empty());
    EXPECT_EQ(q.v[0].y, 4.0);
    EXPECT_EQ(q.v[1].y, 4.0);
    EXPECT_EQ(q.v[3].y, 4.0);
}

// The frei0r filters as a frei0r host sees them: each module is opened with
// dlopen and driven through its f0r_* functions only, and every frame is
// compared with what the reference host renders from the effect's bundle.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frei0r_params.h"
#include "velto_host.h"

using velto::host::Effect;
using velto::host::Host;
using velto::host::World;
namespace f0r = velto::frei0r;

namespace {

// The directory macros must expand to string literals, since each is joined to its file name at
// compile time. The diffusion module and the diffusion bundle share the file name
// velto_diffusion.so and differ in directory alone, so the directory decides whether a frei0r
// module or an effect bundle is opened.
const std::string kColorizer = VELTO_FREI0R_DIR "/velto_colorizer.so";
const std::string kDiffusion = VELTO_FREI0R_DIR "/velto_diffusion.so";
const std::string kColorizerBundle = VELTO_PLUGIN_DIR "/velto_color_extract.so";
const std::string kDiffusionBundle = VELTO_PLUGIN_DIR "/velto_diffusion.so";
const std::string kTestBundle = VELTO_PLUGIN_DIR "/velto_test_effect.so";
// The test effect as filters: as it is, and filtering pixels only.
const std::string kTestFilter = VELTO_TEST_FREI0R_DIR "/velto_test_effect.so";
const std::string kTestPixelFilter = VELTO_TEST_FREI0R_DIR "/velto_test_pixel_effect.so";

// One frei0r module, opened as a tool opens it.
struct Module {
    // Owns the dlopen handle. The function pointers below point into that library and hold nothing
    // themselves, so they are valid only while this handle, or a copy of it in a copied Module, is
    // alive.
    std::shared_ptr<void> lib;
    int (*init)();
    void (*deinit)();
    void (*plugin_info)(f0r_plugin_info_t*);
    void (*param_info)(f0r_param_info_t*, int);
    f0r_instance_t (*construct)(unsigned, unsigned);
    void (*destruct)(f0r_instance_t);
    void (*set)(f0r_instance_t, f0r_param_t, int);
    void (*get)(f0r_instance_t, f0r_param_t, int);
    void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*);

    // Throws if the library cannot be opened or if one of the nine functions is missing, so a
    // Module that exists can be called without further checks. RTLD_NOW makes unresolved symbols
    // fail here rather than in the middle of a render.
    explicit Module(const std::string& path, int flags = RTLD_NOW | RTLD_LOCAL) {
        void* h = dlopen(path.c_str(), flags);
        if (!h) throw std::runtime_error(path + ": " + dlerror());
        // Ownership is taken before the first lookup: when resolve throws, the already built lib
        // member is destroyed and its deleter closes the library again.
        lib.reset(h, [](void* p) { dlclose(p); });
        // These lines only look up addresses. Neither f0r_init nor f0r_deinit is called by Module,
        // so most tests construct and render in a module that was never initialised, and the test
        // about counting calls the two itself.
        resolve(init, "f0r_init");
        resolve(deinit, "f0r_deinit");
        resolve(plugin_info, "f0r_get_plugin_info");
        resolve(param_info, "f0r_get_param_info");
        resolve(construct, "f0r_construct");
        resolve(destruct, "f0r_destruct");
        resolve(set, "f0r_set_param_value");
        resolve(get, "f0r_get_param_value");
        resolve(update, "f0r_update");
    }

    // F is deduced from the member passed in, so the address is cast to exactly that member's
    // type. dlsym knows nothing about signatures: a member declared differently from the module's
    // function would still resolve and go wrong at the call.
    template <class F>
    void resolve(F& f, const char* name) {
        void* s = dlsym(lib.get(), name);
        if (!s) throw std::runtime_error(std::string("missing ") + name);
        f = reinterpret_cast<F>(s);
    }

    f0r_plugin_info_t info() const {
        // The record starts zeroed, so a field the module does not fill reads as null or 0 and
        // fails the comparison instead of holding stack garbage. The strings are returned as
        // pointers, not as copies.
        f0r_plugin_info_t i{};
        plugin_info(&i);
        return i;
    }
};

// An instance that the test owns.
struct Instance {
    // Not owned. The Module must outlive the instance because the destructor calls through it; the
    // tests get this by declaring the Module first, as locals are destroyed in reverse order.
    const Module* m;
    f0r_instance_t inst;
    // When construction fails the constructor throws, and C++ then does not run the destructor, so
    // f0r_destruct is not called for an instance that does not exist.
    Instance(const Module& mod, unsigned w, unsigned h) : m(&mod), inst(mod.construct(w, h)) {
        if (!inst) throw std::runtime_error("f0r_construct failed");
    }
    ~Instance() { m->destruct(inst); }
    // A copy would hold the same f0r_instance_t and destruct it a second time.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // A frei0r parameter is passed as an untyped pointer, so the overload picked by the argument
    // has to fit the kind at that index. A double given for a colour index would offer 8 bytes
    // where three floats, 12 bytes, are expected.
    void set(int index, double v) { m->set(inst, &v, index); }
    void set(int index, f0r_param_color_t c) { m->set(inst, &c, index); }
    void set(int index, f0r_param_position_t p) { m->set(inst, &p, index); }
    double get_double(int index) const {
        // Starts at -1, outside the 0 to 1 that frei0r values use, so a get that writes nothing
        // cannot pass for a real value. The colour and position getters below do the same.
        double v = -1;
        m->get(inst, &v, index);
        return v;
    }
    f0r_param_color_t get_color(int index) const {
        f0r_param_color_t c{-1, -1, -1};
        m->get(inst, &c, index);
        return c;
    }
    f0r_param_position_t get_position(int index) const {
        f0r_param_position_t p{-1, -1};
        m->get(inst, &p, index);
        return p;
    }
    std::vector<std::uint32_t> update(const std::vector<std::uint32_t>& in) {
        // The output is a buffer of its own, filled with a marker, so pixels the module skips show
        // up as a difference. Rendering in place does not go through this method; those tests call
        // Module::update with one pointer for both frames.
        std::vector<std::uint32_t> out(in.size(), 0xdeadbeef);
        m->update(inst, 0.0, in.data(), out.data());
        return out;
    }
};

// A frame in frei0r's RGBA8888 (bytes red, green, blue, alpha) whose every
// pixel differs and whose alpha covers the whole range.
std::vector<std::uint32_t> test_frame(int w, int h, int seed = 0) {
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(w) * h);
    auto* b = reinterpret_cast<unsigned char*>(frame.data());
    // Each channel steps by an odd number modulo 256, so it passes through all 256 byte values
    // before the pattern repeats after 256 pixels. With seed 0, pixel 0 is 11, 200, 0, 255 and
    // pixel 1 is 48, 35, 53, 28. The seed shifts the channels by different amounts, so frames of
    // different seeds are not just brighter or darker copies.
    for (int i = 0; i < w * h; ++i) {
        b[4 * i + 0] = static_cast<unsigned char>(i * 37 + 11 + seed);
        b[4 * i + 1] = static_cast<unsigned char>(i * 91 + 200 + 3 * seed);
        b[4 * i + 2] = static_cast<unsigned char>(i * 53 + 7 * seed);
        b[4 * i + 3] = static_cast<unsigned char>(i * 29 + 255 - seed);
    }
    return frame;
}

// The reference: the effect's bundle in the reference host, settings made
// on the host's parameter records, and the same frame as a world.
using HostSettings = std::function<void(Host&)>;
// Runs the effect without any frei0r code: start the host, let the caller edit its parameter
// records, send the parameter-UI update, render, and convert back. The edits need the records that
// start sets up and have to be in place before the update and the render see them. The checks
// inside are EXPECTs, so a failing render is reported and the function still returns a frame.
std::vector<std::uint32_t> reference(const std::string& bundle, int w, int h,
                                     const std::vector<std::uint32_t>& rgba,
                                     const HostSettings& settings,
                                     velto::host::HostOptions options = {}) {
    Host host(Effect::load(bundle), options);
    host.start();
    settings(host);
    World in(w, h), out(w, h);
    const auto* b = reinterpret_cast<const unsigned char*>(rgba.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = b + 4 * (y * w + x);
            // The frei0r bytes are red, green, blue, alpha while PF_Pixel begins with alpha, so
            // the fourth byte goes first. Pixels are reached through at() because a world's rows
            // need not follow each other without gaps as the frei0r rows do.
            in.at(x, y) = PF_Pixel{p[3], p[0], p[1], p[2]};
        }
    EXPECT_EQ(host.update_params_ui(), PF_Err_NONE);
    EXPECT_EQ(host.render(in, out), PF_Err_NONE) << host.return_msg();
    EXPECT_TRUE(host.problems().empty());
    std::vector<std::uint32_t> result(rgba.size());
    auto* r = reinterpret_cast<unsigned char*>(result.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const PF_Pixel& p = out.at(x, y);
            unsigned char* d = r + 4 * (y * w + x);
            d[0] = p.red;
            d[1] = p.green;
            d[2] = p.blue;
            d[3] = p.alpha;
        }
    return result;
}

// Returns the host's own record, so assigning through the result changes the setting. Throwing on
// an unknown name turns a misspelt parameter into a clear failure instead of a null dereference.
velto::host::Param& by_name(Host& h, const char* name) {
    auto* p = h.param_by_name(name);
    if (!p) throw std::runtime_error(std::string("no parameter ") + name);
    return *p;
}

// frei0r indices of the two effects' parameters.
enum { C_COLOR, C_MODE, C_DRAW, C_STAMP, C_STAMP_COLOR, C_STAMP_POINT, C_TIME, C_TIME_COLOR,
       C_TIME_POINT };
enum { D_ACROSS, D_ASIDE, D_PHASE, D_DIRECTION, D_COUNT, D_COLOR1, D_WIDTH1, D_COLOR2,
       D_WIDTH2, D_COLOR3, D_WIDTH3 };

}  // namespace

// ---- what a tool learns before it renders -----------------------------------------

struct ExpectedParam {
    const char* name;
    int type;
};

TEST(Frei0rInfo, ColorizerListsItsParametersAndTheDebugGroupInOrder) {
    Module m(kColorizer);
    f0r_plugin_info_t i = m.info();
    EXPECT_STREQ(i.name, "velto colorizer");
    EXPECT_EQ(i.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(i.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(i.frei0r_version, FREI0R_MAJOR_VERSION);
    EXPECT_EQ(i.major_version, 0);
    EXPECT_EQ(i.minor_version, 15);
    EXPECT_STREQ(i.explanation,
                 "a simple but terribly useful colorizer supporting additive and subtractive tinting");
    // The position of a row is its frei0r index, so a parameter inserted in the middle of the
    // effect fails here and also moves the C_ constants.
    const std::vector<ExpectedParam> expected = {
        {"color", F0R_PARAM_COLOR},           {"mode", F0R_PARAM_DOUBLE},
        {"draw", F0R_PARAM_DOUBLE},           {"stamp params", F0R_PARAM_BOOL},
        {"stamp params color", F0R_PARAM_COLOR}, {"stamp params point", F0R_PARAM_POSITION},
        {"stamp time", F0R_PARAM_BOOL},       {"stamp time color", F0R_PARAM_COLOR},
        {"stamp time point", F0R_PARAM_POSITION}};
    // An ASSERT, because the loop below uses the module's own count to index the expected list and
    // would run past its end if the module reported more.
    ASSERT_EQ(i.num_params, static_cast<int>(expected.size()));
    for (int k = 0; k < i.num_params; ++k) {
        f0r_param_info_t p{};
        m.param_info(&p, k);
        EXPECT_STREQ(p.name, expected[k].name) << k;
        EXPECT_EQ(p.type, expected[k].type) << k;
        ASSERT_NE(p.explanation, nullptr);
    }
    f0r_param_info_t mode{};
    m.param_info(&mode, C_MODE);
    // The effect's help line first, then how the frei0r value maps onto
    // the setting; the framework's rows have their own lines.
    EXPECT_STREQ(mode.explanation, "how the tint is mixed in: added, as light is, or taken away, as ink is; "
                                   "additive (light) below 0.5, subtractive (ink) from 0.5");
    f0r_param_info_t stamp{};
    m.param_info(&stamp, 3);
    EXPECT_STREQ(stamp.explanation,
                 "print the parameters' values over the picture, for checking renders; off below 0.5, on from 0.5");
}

TEST(Frei0rInfo, DiffusionListsSeventeenRowsAndSixDebugParameters) {
    Module m(kDiffusion);
    f0r_plugin_info_t i = m.info();
    EXPECT_STREQ(i.name, "velto diffusion");
    // Five general settings and six pairs of colour and width make 17 rows, and the stamps add 6.
    // The loop below asks for 23 indices, so a wrong count has to stop the test first.
    ASSERT_EQ(i.num_params, 23);
    const char* names[] = {"error across", "error aside", "initial phase", "direction",
                           "color count",  "color 1",     "width 1",       "color 2",
                           "width 2",      "color 3",     "width 3",       "color 4",
                           "width 4",      "color 5",     "width 5",       "color 6",
                           "width 6",      "stamp params", "stamp params color",
                           "stamp params point", "stamp time", "stamp time color",
                           "stamp time point"};
    for (int k = 0; k < 23; ++k) {
        f0r_param_info_t p{};
        m.param_info(&p, k);
        EXPECT_STREQ(p.name, names[k]) << k;
    }
    f0r_param_info_t count{};
    m.param_info(&count, D_COUNT);
    EXPECT_EQ(count.type, F0R_PARAM_DOUBLE);
    EXPECT_STREQ(count.explanation, "how many palette colours, from colour 1, the output may use; "
                                    "integer, 0 is 2, 1 is 6, rounded to the nearest");
}

TEST(Frei0rInfo, OutOfRangeIndicesLeaveTheRecordAlone) {
    Module m(kColorizer);
    // The colorizer has nine parameters, 0 to 8, so 9 is the first index past the end; -1 and 1000
    // stand for indices below and far above the range.
    for (int k : {-1, 9, 1000}) {
        // A record filled with recognisable values: whatever the module wrote for a bad index
        // would replace the name or the 77.
        f0r_param_info_t p{"untouched", 77, nullptr};
        m.param_info(&p, k);
        EXPECT_STREQ(p.name, "untouched");
        EXPECT_EQ(p.type, 77);
    }
    // Null records have nothing to compare; these two calls pass by returning.
    m.param_info(nullptr, 0);
    m.plugin_info(nullptr);
}

// ---- defaults ---------------------------------------------------------------------

TEST(Frei0rDefaults, ComeFromTheDescriptor) {
    Module c(kColorizer);
    Instance ci(c, 64, 48);
    f0r_param_color_t red = ci.get_color(C_COLOR);
    EXPECT_EQ(red.r, 1.0f);
    EXPECT_EQ(red.g, 0.0f);
    EXPECT_EQ(red.b, 0.0f);
    // A pop-up reads back as the middle of its bin, (choice - 0.5) / choices: 0.5 / 2 is 0.25 here
    // and 0.5 / 3 is about 0.1667 on the next line. The middle lies as far as possible from both
    // edges, so writing the value back selects the same choice even after some rounding.
    EXPECT_DOUBLE_EQ(ci.get_double(C_MODE), 0.25);        // first of two bins
    EXPECT_DOUBLE_EQ(ci.get_double(C_DRAW), 0.5 / 3);     // first of three
    EXPECT_EQ(ci.get_double(C_STAMP), 0.0);
    f0r_param_color_t stamp = ci.get_color(C_STAMP_COLOR);
    EXPECT_FLOAT_EQ(stamp.g, 240.0f / 255);
    f0r_param_position_t at = ci.get_position(C_STAMP_POINT);
    // Points are stored in pixels and read as fractions of the instance's size, so the default
    // depends on the size given to f0r_construct: 20 / 64 is 0.3125 and 30 / 48 is 0.625.
    EXPECT_DOUBLE_EQ(at.x, 20.0 / 64);  // (20, 30) pixels
    EXPECT_DOUBLE_EQ(at.y, 30.0 / 48);

    Module d(kDiffusion);
    Instance di(d, 64, 48);
    // A slider reads as (value - minimum) / (maximum - minimum): 1 in 0 to 4 is 0.25, and a count
    // of 2 in 2 to 6 is 0 below.
    EXPECT_DOUBLE_EQ(di.get_double(D_ACROSS), 0.25);  // 1 of 0..4
    EXPECT_DOUBLE_EQ(di.get_double(D_ASIDE), 0.0);
    EXPECT_DOUBLE_EQ(di.get_double(D_COUNT), 0.0);  // 2 of 2..6
    EXPECT_DOUBLE_EQ(di.get_double(D_WIDTH1), 0.0);
    f0r_param_color_t c3 = di.get_color(D_COLOR3);
    EXPECT_FLOAT_EQ(c3.r, 128.0f / 255);
}

TEST(Frei0rDefaults, RenderLikeTheBundleWithNothingSet) {
    // The reference sends the parameter-UI update before its render in any case, so equality here
    // also means that an instance with no set call at all must show the state the effect has after
    // that update.
    const auto frame = test_frame(7, 5);
    for (const auto& [module, bundle] : {std::pair{kColorizer, kColorizerBundle},
                                         std::pair{kDiffusion, kDiffusionBundle}}) {
        Module m(module);
        Instance i(m, 7, 5);
        EXPECT_EQ(i.update(frame), reference(bundle, 7, 5, frame, [](Host&) {})) << module;
    }
}

// ---- values: 0..1 onto each kind ----------------------------------------------------

// Each case sets one frei0r value and checks the host record it lands in and
// the value read back.
struct MappingCase {
    const char* what;
    const char* param;
    // Up to three numbers in the order frei0r uses: one for sliders, pop-ups and check boxes, x
    // and y for a point, red, green and blue for a colour.
    f0r::Value in;
    // Looks at the raw parameter record, in the effect's own units, so an error in set_value
    // cannot be hidden by a matching error in get_value.
    std::function<bool(const PF_ParamDef&)> stored;
    double back;  // v[0] read back, or NaN to skip
};

// Works on the mapping functions directly, without a module or a render, for a frame of 64 by 48.
// A value goes through set_value into a host record, the record is checked, and get_value turns it
// back into 0 to 1.
TEST(Frei0rMapping, EveryKindMapsZeroToOneOntoItsRange) {
    const double nan = std::nan("");
    // The count slider runs from 2 to 6: 0.124 gives 2.496 and rounds to 2, while 0.125 gives 2.5
    // and rounds up to 3, which reads back as 0.25. The fixed slider holds 1/65536 steps, so 0.5
    // to 100 is 32768 to 6553600 and its middle is 50.25. The four pop-up bins are 0.25 wide and
    // include their lower edge, so 0.25 is choice 2; 1.0 would begin a fifth bin and is kept in
    // the fourth.
    const std::vector<MappingCase> cases = {
        {"int slider 0", "count", {{0.0}}, [](auto& d) { return d.u.sd.value == 2; }, 0.0},
        {"int slider 1", "count", {{1.0}}, [](auto& d) { return d.u.sd.value == 6; }, 1.0},
        {"int slider rounds down", "count", {{0.124}}, [](auto& d) { return d.u.sd.value == 2; }, 0.0},
        {"int slider rounds up", "count", {{0.125}}, [](auto& d) { return d.u.sd.value == 3; }, 0.25},
        {"int slider clamps above", "count", {{1.7}}, [](auto& d) { return d.u.sd.value == 6; }, 1.0},
        {"int slider clamps below", "count", {{-3.0}}, [](auto& d) { return d.u.sd.value == 2; }, 0.0},
        {"unknown kind is an int slider", "legacy", {{0.5}},
         [](auto& d) { return d.u.sd.value == 4; }, 0.5},  // -2..10
        {"fixed slider", "amount", {{0.5}},
         [](auto& d) { return d.u.fd.value == 32768 + (6553600 - 32768) / 2; }, 0.5},
        {"angle", "angle", {{0.25}}, [](auto& d) { return d.u.ad.value == 90 * 65536; }, 0.25},
        {"float slider", "gain", {{0.375}}, [](auto& d) { return d.u.fs_d.value == 1.5; }, 0.375},
        {"float slider clamps", "gain", {{4.0}}, [](auto& d) { return d.u.fs_d.value == 4.0; }, 1.0},
        {"pop-up first bin", "direction", {{0.0}}, [](auto& d) { return d.u.pd.value == 1; }, 0.125},
        {"pop-up just below a bin", "direction", {{0.2499}}, [](auto& d) { return d.u.pd.value == 1; }, 0.125},
        {"pop-up bin edge", "direction", {{0.25}}, [](auto& d) { return d.u.pd.value == 2; }, 0.375},
        {"pop-up last bin", "direction", {{0.75}}, [](auto& d) { return d.u.pd.value == 4; }, 0.875},
        {"pop-up at 1", "direction", {{1.0}}, [](auto& d) { return d.u.pd.value == 4; }, 0.875},
        {"check box below half", "enabled", {{0.49}}, [](auto& d) { return d.u.bd.value == 0; }, 0.0},
        {"check box at half", "enabled", {{0.5}}, [](auto& d) { return d.u.bd.value == 1; }, 1.0},
        {"colour rounds to nearest", "tint", {{128.0 / 255, 0.498, 0.5}},
         [](auto& d) {
             // Channels are scaled by 255 and rounded: 0.498 gives 126.99 and becomes 127, and 0.5
             // gives 127.5 and becomes 128. A frei0r colour has no alpha, so the stored alpha has
             // to be 255.
             return d.u.cd.value.red == 128 && d.u.cd.value.green == 127 &&
                    d.u.cd.value.blue == 128 && d.u.cd.value.alpha == 255;
         },
         128.0 / 255},
        {"colour clamps", "tint", {{1.5, -1.0, 1.0}},
         [](auto& d) {
             // Each channel is clamped on its own: 1.5 becomes 255 and -1.0 becomes 0, without
             // disturbing the third, which is in range.
             return d.u.cd.value.red == 255 && d.u.cd.value.green == 0 &&
                    d.u.cd.value.blue == 255;
         },
         1.0},
        {"point is a fraction of the frame", "centre", {{0.5, 0.25}},
         [](auto& d) { return d.u.td.x_value == 32 * 65536 && d.u.td.y_value == 12 * 65536; },
         0.5},
        {"point keeps sub-pixels", "centre", {{0.1, 1.0}},
         [](auto& d) {
             // 0.1 of 64 pixels is 6.4, stored as 419430 steps of 1/65536 after rounding off 0.4
             // of a step. Read back, that is about 1e-7 away from 0.1, more than the 1e-9 allowed
             // below, so this case skips the read-back.
             return d.u.td.x_value == std::lround(6.4 * 65536) && d.u.td.y_value == 48 * 65536;
         },
         nan},
        {"NaN leaves a slider alone", "count", {{nan}}, [](auto& d) { return d.u.sd.value == 2; }, 0.0},
        {"NaN leaves a colour alone", "tint", {{0.0, nan, 0.0}},
         [](auto& d) { return d.u.cd.value.red == 64; }, 64.0 / 255},
    };
    // Every case loads and starts a fresh host, so the values it leaves alone are the effect's
    // defaults. The NaN cases depend on this: count has to stay at 2, and red at 64 although the
    // red given was a valid 0.0, because a NaN in one channel rejects the whole colour.
    for (const MappingCase& c : cases) {
        Host h(Effect::load(kTestBundle));
        h.start();
        velto::host::Param& p = by_name(h, c.param);
        f0r::set_value(p, c.in, 64, 48);
        EXPECT_TRUE(c.stored(p.def)) << c.what;
        if (!std::isnan(c.back)) {
            EXPECT_NEAR(f0r::get_value(p, 64, 48).v[0], c.back, 1e-9) << c.what;
        }
    }
}

TEST(Frei0rMapping, ReadsBackAreAlwaysWithinZeroToOne) {
    Host h(Effect::load(kTestBundle));
    h.start();
    // The fixed slider's default (-1.25) lies below its range (0.5 to 100);
    // the point's default (20, -3) pixels leaves a 16x16 frame.
    EXPECT_EQ(f0r::get_value(by_name(h, "amount"), 16, 16).v[0], 0.0);
    f0r::Value centre = f0r::get_value(by_name(h, "centre"), 16, 16);
    // 20 / 16 is 1.25 and is cut to 1, and -3 / 16 is negative and is cut to 0. The clamping is
    // done on reading, so a default outside the range still gives a tool a value it can show and
    // send back.
    EXPECT_EQ(centre.v[0], 1.0);
    EXPECT_EQ(centre.v[1], 0.0);
}

TEST(Frei0rMapping, LeavesOutLayersGroupsAndPaths) {
    Host h(Effect::load(kTestBundle));
    h.start();
    std::vector<std::string> names;
    for (const f0r::Frei0rParam& p : f0r::frei0r_params(h.params())) {
        names.push_back(p.name);
        // Two numberings meet here. p.index points into the host's full parameter list, which also
        // counts layers and groups, while the position in the list from frei0r_params is the index
        // a tool uses.
        const PF_ParamType t = h.params()[p.index].def.param_type;
        EXPECT_TRUE(t != PF_Param_LAYER && t != PF_Param_GROUP_START && t != PF_Param_GROUP_END &&
                    t != PF_Param_PATH)
            << p.name;
    }
    for (const char* gone : {"extra layer", "mask path", "extras", "extras end", "debug"})
        EXPECT_EQ(std::find(names.begin(), names.end(), gone), names.end()) << gone;
    // front and back are undefined on an empty vector, so the size is asserted before the first
    // and last names are compared.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names.front(), "count");
    EXPECT_EQ(names.back(), "stamp time point");
}

TEST(Frei0rMapping, DescribeSaysWhatZeroAndOneMeanAndGivesAWorkingExample) {
    Host h(Effect::load(kColorizerBundle));
    h.start();
    // The text is checked in pieces rather than as a whole, so other wording may change freely.
    // The numbers follow from the defaults and bins: three draw choices meet at 1/3 and 2/3, and
    // the example gives draw as 0.166667, the middle of the first.
    const std::string text = f0r::describe("velto colorizer", h.params());
    for (const char* part :
         {"velto_colorizer.so (ffmpeg -vf frei0r=velto_colorizer, melt -filter frei0r.velto_colorizer, "
          "GStreamer frei0r-filter-velto-colorizer)",
          "\n  2 draw                double    0.166667      "
          "colors below 0.333333, one color below 0.666667, greys from 0.666667\n",
          "\n  5 stamp params point  position  20,30 px      x/y as fractions",
          "-vf \"frei0r=velto_colorizer:1/0/0|0.25|0.166667\" out.mp4\n"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\nnot in\n" << text;
}

TEST(Frei0rMapping, DescribesEveryKindAndStopsTheExampleBeforeAPoint) {
    Host h(Effect::load(kTestBundle));
    h.start();
    // The test effect has a parameter of each kind the description words differently. In the
    // expected example the quote follows directly on the colour, 64 / 255 as 0.25098 three times,
    // which pins that nothing comes after it; y is how the example writes a check box that is on.
    const std::string text = f0r::describe("velto test effect", h.params());
    for (const char* part :
         {"frei0r=velto_test_effect:0|0|0.25|y|0.25098/0.25098/0.25098\"",
          "0 is 0.5, 1 is 100", "0 is 0 degrees, 1 is 360 degrees", "integer, 0 is -2, 1 is 10",
          "20,-3 px", "right below 0.25, left below 0.5, down below 0.75, up from 0.75"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\nnot in\n" << text;
}

// ---- rendering equals the reference host --------------------------------------------

struct RenderCase {
    // One setting written twice: once as a tool gives it, in 0 to 1, and once in the effect's own
    // units on the host's records. Both halves have to be changed together, or the two frames
    // differ for a reason that has nothing to do with the module.
    const char* what;
    const std::string* module;
    const std::string* bundle;
    std::function<void(Instance&)> frei0r;
    HostSettings host;
};

TEST(Frei0rRender, EqualsTheBundleInTheReferenceHost) {
    // Sets the three channels a frei0r colour has and leaves the record's alpha as it is.
    auto colour = [](Host& h, const char* name, A_u_char r, A_u_char g, A_u_char b) {
        PF_Pixel& p = by_name(h, name).def.u.cd.value;
        p.red = r;
        p.green = g;
        p.blue = b;
    };
    const std::vector<RenderCase> cases = {
        {"colorizer ink one color", &kColorizer, &kColorizerBundle,
         [](Instance& i) {
             // 128 / 255 comes back as exactly 128 after rounding. Mode 0.75 lies in the upper of
             // two bins and draw 0.5 in the middle one of three, so the host side sets choice 2
             // for both.
             i.set(C_COLOR, f0r_param_color_t{1.0f, 128.0f / 255, 0.0f});
             i.set(C_MODE, 0.75);
             i.set(C_DRAW, 0.5);
         },
         [&](Host& h) {
             colour(h, "color", 255, 128, 0);
             by_name(h, "mode").def.u.pd.value = 2;
             by_name(h, "draw").def.u.pd.value = 2;
         }},
        {"colorizer light greys", &kColorizer, &kColorizerBundle,
         [](Instance& i) {
             // 0.2, 0.6 and 1.0 times 255 are 51, 153 and 255. The mode is set on neither side, so
             // both use its default.
             i.set(C_COLOR, f0r_param_color_t{0.2f, 0.6f, 1.0f});
             i.set(C_DRAW, 1.0);
         },
         [&](Host& h) {
             colour(h, "color", 51, 153, 255);
             by_name(h, "draw").def.u.pd.value = 3;
         }},
        {"colorizer with the parameter stamp", &kColorizer, &kColorizerBundle,
         [](Instance& i) {
             i.set(C_STAMP, 1.0);
             i.set(C_STAMP_COLOR, f0r_param_color_t{0.0f, 1.0f, 0.0f});
             // Fractions of the 40 by 30 frame used below, written so that they come out at pixel
             // (2, 3). With another frame size the divisors have to change too.
             i.set(C_STAMP_POINT, f0r_param_position_t{2.0 / 40, 3.0 / 30});
         },
         [&](Host& h) {
             by_name(h, "stamp params").def.u.bd.value = 1;
             colour(h, "stamp params color", 0, 255, 0);
             by_name(h, "stamp params point").def.u.td.x_value = 2 * 65536;
             by_name(h, "stamp params point").def.u.td.y_value = 3 * 65536;
         }},
        {"diffusion down, four colours, both errors", &kDiffusion, &kDiffusionBundle,
         [](Instance& i) {
             // The two error sliders run from 0 to 4, so 0.375 is 1.5 and 0.25 is 1.0. Direction
             // 0.6 falls in the bin from 0.5 to 0.75, choice 3, and count 0.5 is 2 + 0.5 * 4 = 4.
             i.set(D_ACROSS, 0.375);
             i.set(D_ASIDE, 0.25);
             i.set(D_PHASE, f0r_param_color_t{0.2f, 0.4f, 0.6f});
             i.set(D_DIRECTION, 0.6);
             i.set(D_COUNT, 0.5);
             i.set(D_WIDTH1, 3.0 / 31);
             i.set(D_COLOR3, f0r_param_color_t{1.0f, 0.0f, 128.0f / 255});
         },
         [&](Host& h) {
             by_name(h, "error across").def.u.fs_d.value = 1.5;
             by_name(h, "error aside").def.u.fs_d.value = 1.0;
             colour(h, "initial phase", 51, 102, 153);
             by_name(h, "direction").def.u.pd.value = 3;
             by_name(h, "color count").def.u.sd.value = 4;
             by_name(h, "width 1").def.u.sd.value = 4;
             colour(h, "color 3", 255, 0, 128);
         }},
        {"diffusion up, six colours", &kDiffusion, &kDiffusionBundle,
         [](Instance& i) {
             i.set(D_DIRECTION, 1.0);
             i.set(D_COUNT, 1.0);
             // 0.2 * 4 is 0.8. Direction and count at 1.0 test the upper ends, the fourth choice
             // and six colours.
             i.set(D_ACROSS, 0.2);
         },
         [&](Host& h) {
             by_name(h, "direction").def.u.pd.value = 4;
             by_name(h, "color count").def.u.sd.value = 6;
             by_name(h, "error across").def.u.fs_d.value = 0.8;
         }},
    };
    const int w = 40, h = 30;
    const auto frame = test_frame(w, h);
    for (const RenderCase& c : cases) {
        Module m(*c.module);
        Instance i(m, w, h);
        c.frei0r(i);
        const auto ours = i.update(frame);
        const auto want = reference(*c.bundle, w, h, frame, c.host);
        EXPECT_EQ(ours, want) << c.what;
        // The frame is rendered anew each time: a second update gives the same.
        EXPECT_EQ(i.update(frame), want) << c.what;
    }
}

// A frame filtered into another buffer is converted row by row inside the
// effect's row walk; one filtered in place goes the whole-frame way. Both
// give the bundle's bytes for every mode and draw, at sizes of one row, one
// chunk of rows and many chunks, odd widths among them.
TEST(Frei0rRender, RowByRowAndWholeFrameGiveTheSameBytes) {
    // The sizes combine with two modes and three draws to 24 runs, each with its own module and
    // instance, so no run depends on what an earlier one left behind.
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 5}, {1001, 37}, {33, 300}};
    for (int mode = 1; mode <= 2; ++mode)
        for (int draw = 1; draw <= 3; ++draw)
            for (auto [w, h] : sizes) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << ", draw " << draw << ", "
                                                << w << "x" << h);
                Module m(kColorizer);
                Instance i(m, static_cast<unsigned>(w), static_cast<unsigned>(h));
                i.set(C_COLOR, f0r_param_color_t{204.0f / 255, 76.0f / 255, 1.0f});
                i.set(C_MODE, mode == 1 ? 0.25 : 0.75);
                // The middle of the bin for each choice: 1/6, 1/2 and 5/6 for draw 1, 2 and 3. The
                // middles keep rounding in this arithmetic from tipping a value into the
                // neighbouring bin.
                i.set(C_DRAW, draw / 3.0 - 1.0 / 6);
                const auto frame = test_frame(w, h, mode * 3 + draw);
                const auto want = reference(kColorizerBundle, w, h, frame, [&](Host& host) {
                    // PF_Pixel begins with alpha, so this is red 204, green 76, blue 255, the
                    // colour set on the instance above.
                    by_name(host, "color").def.u.cd.value = PF_Pixel{255, 204, 76, 255};
                    by_name(host, "mode").def.u.pd.value = mode;
                    by_name(host, "draw").def.u.pd.value = draw;
                });
                EXPECT_EQ(i.update(frame), want);
                // The same pointer is passed as input and output, which is what makes the module
                // treat the frame as filtered in place. A copy is used because the frame is needed
                // again afterwards.
                auto in_place = frame;
                m.update(i.inst, 0.0, in_place.data(), in_place.data());
                EXPECT_EQ(in_place, want);
                // And once more into a buffer, after the whole-frame way.
                EXPECT_EQ(i.update(frame), want);
            }
}

TEST(Frei0rRender, WorksInPlaceAndOnOddAndTinySizes) {
    Module m(kDiffusion);
    for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{3, 17}}) {
        Instance i(m, w, h);
        auto frame = test_frame(w, h, 5);
        // Has to be computed before the update below, which overwrites the frame with its own
        // result.
        const auto want = reference(kDiffusionBundle, w, h, frame, [](Host&) {});
        m.update(i.inst, 0.0, frame.data(), frame.data());
        EXPECT_EQ(frame, want) << w << "x" << h;
    }
}

// ---- instances, threads, init -------------------------------------------------------

TEST(Frei0rInstances, KeepTheirOwnSettings) {
    Module m(kColorizer);
    // Both instances come from one module, so a setting kept per module instead of per instance
    // would leak from one to the other.
    Instance a(m, 8, 6), b(m, 8, 6);
    a.set(C_COLOR, f0r_param_color_t{0.0f, 1.0f, 0.0f});
    b.set(C_MODE, 1.0);
    const auto frame = test_frame(8, 6);
    const auto want_a = reference(kColorizerBundle, 8, 6, frame, [](Host& h) {
        by_name(h, "color").def.u.cd.value = PF_Pixel{255, 0, 255, 0};
    });
    const auto want_b = reference(kColorizerBundle, 8, 6, frame,
                                  [](Host& h) { by_name(h, "mode").def.u.pd.value = 2; });
    // If the two settings rendered alike, mixed-up instances would pass unnoticed, so the test
    // stops when they do.
    ASSERT_NE(want_a, want_b);
    // The instances take turns, so each update follows one made with the other's settings.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(a.update(frame), want_a);
        EXPECT_EQ(b.update(frame), want_b);
    }
    // 1.0 was written, but a pop-up keeps the choice and not the number, so it reads back as 0.75,
    // the middle of the second bin.
    EXPECT_DOUBLE_EQ(b.get_double(C_MODE), 0.75);
    EXPECT_DOUBLE_EQ(a.get_double(C_MODE), 0.25);
}

// The parameter-UI update goes only to a frame after a value changed: a
// value set again to what it was (MLT sets every parameter every frame)
// and a real change between frames of one instance each render what the
// bundle renders with that setting.
TEST(Frei0rInstances, SettingsChangedBetweenFramesTakeEffectAndRepeatsChangeNothing) {
    Module m(kColorizer);
    Instance i(m, 8, 6);
    const auto frame = test_frame(8, 6);
    const auto plain = reference(kColorizerBundle, 8, 6, frame, [](Host&) {});
    const auto green = reference(kColorizerBundle, 8, 6, frame, [](Host& h) {
        by_name(h, "color").def.u.cd.value = PF_Pixel{255, 0, 255, 0};
    });
    ASSERT_NE(plain, green);
    // A frame is rendered before the first set call, so the change in round 0 reaches an instance
    // that has already rendered. Rounds 1 and 2 then write a value it already has.
    EXPECT_EQ(i.update(frame), plain);
    for (int round = 0; round < 3; ++round) {
        i.set(C_COLOR, f0r_param_color_t{0.0f, 1.0f, 0.0f});
        EXPECT_EQ(i.update(frame), green) << "round " << round;
    }
    // Reads 0.25 and writes it back, as a tool does that saves and restores settings. It lands in
    // the same bin, so the frame must stay green.
    const double mode = i.get_double(C_MODE);
    i.set(C_MODE, mode);
    EXPECT_EQ(i.update(frame), green);
}

TEST(Frei0rInstances, ManyThreadsOnManyInstancesAndOnOneInstanceAsMltSlicesDo) {
    Module m(kDiffusion);
    const int w = 24, h = 8;
    // All expected frames are rendered on this thread before the others start, so the threads only
    // read them.
    std::vector<std::vector<std::uint32_t>> frames, wanted;
    for (int k = 0; k < 4; ++k) {
        frames.push_back(test_frame(w, h, 10 * k));
        wanted.push_back(reference(kDiffusionBundle, w, h, frames.back(), [](Host& host) {
            by_name(host, "error aside").def.u.fs_d.value = 1.0;
        }));
    }
    // Four threads will update this one instance at the same time with four different frames, so
    // anything kept from one frame in the instance would show in another's output. Settings are
    // made before the threads start and are not changed while they run.
    Instance shared(m, w, h);
    shared.set(D_ASIDE, 0.25);
    std::vector<std::unique_ptr<Instance>> own;
    for (int k = 0; k < 4; ++k) {
        own.push_back(std::make_unique<Instance>(m, w, h));
        own.back()->set(D_ASIDE, 0.25);
    }
    // One counter per thread, so the threads write to different elements and need no lock. The
    // checks are made after the joins.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Threads t and t + 4 use the same frame and expected result, the first on an instance
            // of its own and the second on the shared one. Failures in threads 4 to 7 alone
            // therefore point at sharing an instance rather than at the module as a whole.
            const int k = t % 4;
            Instance& inst = t < 4 ? *own[k] : shared;
            for (int round = 0; round < 20; ++round) {
                std::vector<std::uint32_t> out(frames[k].size());
                m.update(inst.inst, round, frames[k].data(), out.data());
                if (out != wanted[k]) ++mismatches[t];
            }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(Frei0rInstances, InitAndDeinitAreCountedAndMayRepeat) {
    Module m(kColorizer);
    EXPECT_EQ(m.init(), 1);
    EXPECT_EQ(m.init(), 1);  // ffmpeg: once per filter
    m.deinit();
    {
        // Two inits and one deinit have run by now, as when one of two filters in a graph has been
        // closed; the other must still be able to construct and render.
        Instance i(m, 4, 3);
        const auto frame = test_frame(4, 3);
        EXPECT_EQ(i.update(frame), reference(kColorizerBundle, 4, 3, frame, [](Host&) {}));
    }
    m.deinit();
    m.deinit();  // one more than the inits: harmless
    EXPECT_EQ(m.init(), 1);
    // This instance is still alive at the deinit below and is destroyed after it, at the end of
    // the test, so destruct has to work in a module already shut down.
    Instance again(m, 4, 3);  // GStreamer constructs before f0r_init, too
    m.deinit();
}

TEST(Frei0rInstances, RefuseSizesTheHostCannotHoldAndIgnoreBadCalls) {
    Module m(kColorizer);
    // Each call has one bad side and one good one, so width and height are each seen to be
    // checked. Refusal is a null instance, which Instance turns into an exception; that is why
    // construct is called directly here.
    EXPECT_EQ(m.construct(0, 10), nullptr);
    EXPECT_EQ(m.construct(10, 0), nullptr);
    EXPECT_EQ(m.construct(32768, 4), nullptr);
    EXPECT_EQ(m.construct(4, 40000), nullptr);
    Instance i(m, 4, 3);
    // 0.9 would select the second mode, so a bad call that got through would change the 0.25 read
    // further down.
    double v = 0.9;
    m.set(i.inst, &v, -1);
    m.set(i.inst, &v, 9);
    m.set(i.inst, nullptr, C_MODE);
    m.set(nullptr, &v, C_MODE);
    // 42 lies outside the range of frei0r values and shows that neither a bad index nor a null
    // instance writes to the output.
    double out = 42;
    m.get(i.inst, &out, 9);
    EXPECT_EQ(out, 42);
    m.get(nullptr, &out, C_MODE);
    EXPECT_EQ(out, 42);
    EXPECT_DOUBLE_EQ(i.get_double(C_MODE), 0.25) << "nothing above changed the mode";
    const auto frame = test_frame(4, 3);
    m.update(nullptr, 0, frame.data(), nullptr);
    // A valid instance with no frames at all. This call, the null instance above and the null
    // destruct below pass by returning.
    m.update(i.inst, 0, nullptr, nullptr);
    m.destruct(nullptr);
}

TEST(Frei0rModules, BothInOneProcessEachKeepTheirOwnEffect) {
    // Both modules export the same f0r_ names. With RTLD_GLOBAL a library's symbols can also
    // satisfy lookups from libraries loaded later, so the second module could end up calling into
    // the first; with RTLD_LOCAL they are kept apart. Names and frames have to be right either
    // way.
    for (int flags : {RTLD_NOW | RTLD_LOCAL, RTLD_NOW | RTLD_GLOBAL}) {
        Module c(kColorizer, flags), d(kDiffusion, flags);
        // The bundles too, as a tool that also loads other plug-ins would.
        Host bc(Effect::load(kColorizerBundle, flags));
        bc.start();
        EXPECT_STREQ(c.info().name, "velto colorizer");
        EXPECT_STREQ(d.info().name, "velto diffusion");
        Instance ci(c, 9, 7), di(d, 9, 7);
        const auto frame = test_frame(9, 7);
        EXPECT_EQ(ci.update(frame), reference(kColorizerBundle, 9, 7, frame, [](Host&) {}));
        EXPECT_EQ(di.update(frame), reference(kDiffusionBundle, 9, 7, frame, [](Host&) {}));
    }
}

// ---- the module's one pool -------------------------------------------------------------

namespace {

// Linux lists a directory for each thread of the process under /proc/self/task, so the entries not
// starting with a dot are the threads, the calling one included. Returns 0 if the directory cannot
// be opened.
int threads_in_process() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// The threads a frame uses: VELTO_THREADS, as these tests run, or every core.
int frame_threads() {
    const char* text = std::getenv("VELTO_THREADS");
    if (text && *text) return std::atoi(text);
    // hardware_concurrency may return 0 when the number of cores is unknown, and that counts as
    // one thread.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

// The instances of a module share the module's workers, VELTO_THREADS less
// one (the tool's thread is the other), however many instances there are
// and however many tool threads update them at once; the last instance
// destroyed joins them, so a tool that lets go of the filter and closes it
// has none of its threads left.
TEST(Frei0rModules, InstancesShareTheModulesWorkersAndUnloadingJoinsThem) {
    const int w = 64, h = 4096;  // 16 chunks of rows a frame
    const auto frame = test_frame(w, h);
    const auto want_c = reference(kColorizerBundle, w, h, frame, [](Host&) {});
    const auto want_d = reference(kDiffusionBundle, w, h, frame, [](Host& host) {
        by_name(host, "error aside").def.u.fs_d.value = 1.0;
    });
    const int n = frame_threads();
    // Counted after the reference renders and before either module is opened, so the differences
    // below are threads the modules started.
    const int before = threads_in_process();
    {
        Module c(kColorizer), d(kDiffusion);
        Instance c1(c, w, h), c2(c, w, h);
        EXPECT_EQ(c1.update(frame), want_c);
        // Taken after the first frame, with c2 constructed but not yet used, so it is the size of
        // the colorizer's pool.
        const int colorizer = threads_in_process() - before;
        // A frame has 16 chunks, so with more than 16 threads some may find no work and the exact
        // number is not fixed. The upper bound after it holds for every n: with VELTO_THREADS at 4
        // it is 3 workers.
        if (n <= 16) {
            EXPECT_EQ(colorizer, n - 1) << "VELTO_THREADS=" << n;
        }
        EXPECT_LE(colorizer, n - 1);

        Instance d1(d, w, h), d2(d, w, h);
        d1.set(D_ASIDE, 0.25);
        d2.set(D_ASIDE, 0.25);
        std::vector<int> wrong(4, 0);
        std::vector<std::thread> tools;
        Instance* instances[] = {&c1, &c2, &d1, &d2};
        // Two threads drive the colorizer and two the diffusion module at once, each on its own
        // instance, so each pool serves two callers at the same time. Each thread counts into its
        // own element of wrong.
        for (int t = 0; t < 4; ++t)
            tools.emplace_back([&, t] {
                for (int round = 0; round < 3; ++round)
                    if (instances[t]->update(frame) != (t < 2 ? want_c : want_d)) ++wrong[t];
            });
        for (std::thread& t : tools) t.join();
        for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "instance " << t;
        // Taken after the tool threads are joined, so none of them is counted. The colorizer's
        // pool is part of both figures, which leaves the diffusion pool as their difference.
        const int both = threads_in_process() - before;
        EXPECT_LE(both - colorizer, std::max(n - 1, 0)) << "the diffusion module's own pool";
        EXPECT_EQ(c1.update(frame), want_c);
        EXPECT_EQ(threads_in_process() - before, both) << "later frames start no threads";
    }
    // A thread joined may stay listed for a moment while the kernel lets it go.
    for (int waited = 0; waited < 2000 && threads_in_process() != before; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The wait above ends as soon as the count is back at its start, or after 2000 sleeps of 5 ms,
    // about ten seconds, so a worker that is still running fails here instead of hanging the test.
    EXPECT_EQ(threads_in_process(), before) << "no worker outlives the module's instances";
}

// ---- the tool's output frame as the world ---------------------------------------------

namespace {

// The plainest render there is: one thread, only the host application's
// suites, input and output in worlds of their own with padded rows.
velto::host::HostOptions plain_host() {
    velto::host::HostOptions o;
    o.threads = 1;
    o.offer_extensions = false;
    return o;
}

// The frei0r index of a parameter, by name.
int frei0r_index(const Module& m, const char* name) {
    for (int k = 0; k < m.info().num_params; ++k) {
        f0r_param_info_t p{};
        m.param_info(&p, k);
        // The whole name has to match: "stamp params" is also the beginning of "stamp params
        // color" and "stamp params point".
        if (std::strcmp(p.name, name) == 0) return k;
    }
    throw std::runtime_error(std::string("no frei0r parameter ") + name);
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search goes on one character after each hit, so overlapping occurrences count too, and
    // the loop ends when find returns npos.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

// A frame with its own output is rendered in that output: row by row inside
// the row walk for a pixel filter with the stamps off, the whole frame
// otherwise (a frame filter, a stamp); a frame filtered in place goes
// through the instance's own world. Every way gives the plain host's bytes,
// at sizes of one pixel, one chunk of rows and many chunks with odd widths,
// and at every thread count (these tests run again with VELTO_THREADS 1, 3
// and 16); the input of a frame with its own output is never written.
TEST(Frei0rFrames, EveryWayIntoTheToolsFrameGivesThePlainHostsBytes) {
    auto colour = [](Host& h, const char* name, A_u_char r, A_u_char g, A_u_char b) {
        PF_Pixel& p = by_name(h, name).def.u.cd.value;
        p.red = r;
        p.green = g;
        p.blue = b;
    };
    // Stamps sit at a quarter of the frame: the frei0r fraction 0.25 is a
    // whole number of sixteen-bit fractions of a pixel at every size.
    struct Case {
        const char* what;
        const std::string* module;
        const std::string* bundle;
        std::function<void(Instance&)> frei0r;
        // Takes the frame's width and height because a stamp's place is stored in pixels, while
        // the frei0r side gives the same place as a fraction that suits every size.
        std::function<void(Host&, int, int)> host;
    };
    const std::vector<Case> cases = {
        {"colorizer ink, one colour (row by row)", &kColorizer, &kColorizerBundle,
         [](Instance& i) {
             i.set(C_COLOR, f0r_param_color_t{1.0f, 128.0f / 255, 0.0f});
             i.set(C_MODE, 0.75);
             i.set(C_DRAW, 0.5);
         },
         [&](Host& h, int, int) {
             colour(h, "color", 255, 128, 0);
             by_name(h, "mode").def.u.pd.value = 2;
             by_name(h, "draw").def.u.pd.value = 2;
         }},
        {"colorizer light, greys (row by row)", &kColorizer, &kColorizerBundle,
         [](Instance& i) {
             i.set(C_COLOR, f0r_param_color_t{0.2f, 0.6f, 1.0f});
             i.set(C_DRAW, 1.0);
         },
         [&](Host& h, int, int) {
             colour(h, "color", 51, 153, 255);
             by_name(h, "draw").def.u.pd.value = 3;
         }},
        {"colorizer with the parameter stamp (whole frame)", &kColorizer, &kColorizerBundle,
         [](Instance& i) {
             i.set(C_STAMP, 1.0);
             i.set(C_STAMP_POINT, f0r_param_position_t{0.25, 0.25});
         },
         [&](Host& h, int w, int hh) {
             by_name(h, "stamp params").def.u.bd.value = 1;
             PF_PointDef& at = by_name(h, "stamp params point").def.u.td;
             // A quarter of the width in steps of 1/65536 is w * 65536 / 4. For a width of 7 that
             // is 114688, or 1.75 pixels.
             at.x_value = w * 16384;
             at.y_value = hh * 16384;
         }},
        {"diffusion, defaults (lines apart)", &kDiffusion, &kDiffusionBundle, [](Instance&) {},
         [](Host&, int, int) {}},
        {"diffusion down, four colours, both errors", &kDiffusion, &kDiffusionBundle,
         [](Instance& i) {
             i.set(D_ACROSS, 0.375);
             i.set(D_ASIDE, 0.25);
             i.set(D_DIRECTION, 0.6);
             i.set(D_COUNT, 0.5);
         },
         [](Host& h, int, int) {
             by_name(h, "error across").def.u.fs_d.value = 1.5;
             by_name(h, "error aside").def.u.fs_d.value = 1.0;
             by_name(h, "direction").def.u.pd.value = 3;
             by_name(h, "color count").def.u.sd.value = 4;
         }},
        {"diffusion with the parameter stamp", &kDiffusion, &kDiffusionBundle,
         [](Instance& i) {
             i.set(D_ASIDE, 0.25);
             // Looked up by name, since the D_ constants end before the stamps.
             i.set(frei0r_index(*i.m, "stamp params"), 1.0);
             i.set(frei0r_index(*i.m, "stamp params point"), f0r_param_position_t{0.25, 0.25});
         },
         [](Host& h, int w, int hh) {
             by_name(h, "error aside").def.u.fs_d.value = 1.0;
             by_name(h, "stamp params").def.u.bd.value = 1;
             PF_PointDef& at = by_name(h, "stamp params point").def.u.td;
             at.x_value = w * 16384;
             at.y_value = hh * 16384;
         }},
    };
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 5}, {1001, 37}, {333, 211}, {2047, 150}};
    int seed = 0;
    for (const Case& c : cases)
        for (const auto& size : sizes) {
            const int w = size.first, h = size.second;
            SCOPED_TRACE(testing::Message() << c.what << ", " << w << "x" << h);
            const auto frame = test_frame(w, h, ++seed);
            // The expected frame comes from plain_host, with one thread and no extensions, so the
            // comparison does not rest on the host's faster ways through the effect.
            const auto want = reference(*c.bundle, w, h, frame,
                                        [&](Host& host) { c.host(host, w, h); }, plain_host());
            Module m(*c.module);
            Instance i(m, static_cast<unsigned>(w), static_cast<unsigned>(h));
            c.frei0r(i);

            // A second copy to render from: comparing it with the untouched frame afterwards shows
            // whether the module wrote to its input, which the const in the signature does not
            // prevent by itself.
            const auto input = frame;
            EXPECT_EQ(i.update(input), want) << "into an output of its own";
            EXPECT_EQ(input, frame) << "the input was written";
            auto in_place = frame;
            m.update(i.inst, 0.0, in_place.data(), in_place.data());
            EXPECT_EQ(in_place, want) << "in place";
            // The frame in place went through the instance's own world, so this one shows that
            // nothing of that is left over when the output is again the tool's buffer.
            EXPECT_EQ(i.update(input), want) << "into an output again, after a frame in place";
        }
}

// A render that fails leaves the tool's output a copy of its input, whether
// it failed inside the row walk (rows already converted into the output) or
// after a frame filter had written the whole output; a frame filtered in place is
// left as it was. The input is never written, the failure is said once for
// the instance, and the next frame that succeeds is rendered.
TEST(Frei0rFrames, AFailedRenderLeavesTheOutputACopyOfTheInputAndSaysSoOnce) {
    struct Case {
        const char* what;
        const std::string* module;
        // The parameter that makes the test effect fail. Its value is the error number the effect
        // returns, and 0 means no error.
        const char* error_param;
    };
    const Case cases[] = {
        {"pixel filter alone, failing in the row walk", &kTestPixelFilter, "pixel error"},
        // The pixel pass's result is the render's, so a frame filter's error
        // alone is none; this one fails after the frame filter wrote the
        // whole output.
        {"frame and pixel filter, failing in the pixel pass", &kTestFilter, "pixel error"},
    };
    for (const Case& c : cases)
        for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{1001, 37}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << w << "x" << h);
            Module m(*c.module);
            // Looked up in the module at hand, so the test does not depend on both variants giving
            // the parameter the same index.
            const int error = frei0r_index(m, c.error_param);
            Instance i(m, static_cast<unsigned>(w), static_cast<unsigned>(h));
            // The slider runs from 0 to 1000, so 0.007 becomes 7, the number expected in the
            // message below.
            i.set(error, 0.007);  // error 7 of 0..1000
            const auto frame = test_frame(w, h, 3);
            const auto input = frame;

            // The capture spans all three failing frames, so finding each message exactly once
            // shows that the second and third failures were silent.
            testing::internal::CaptureStderr();
            EXPECT_EQ(i.update(input), frame) << "into an output of its own";
            EXPECT_EQ(input, frame) << "the input was written";
            auto in_place = frame;
            m.update(i.inst, 0.0, in_place.data(), in_place.data());
            EXPECT_EQ(in_place, frame) << "in place";
            EXPECT_EQ(i.update(input), frame) << "into an output again";
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_EQ(count_of(said, "the effect failed with error 7"), 1u) << said;
            EXPECT_EQ(count_of(said, "frames pass through unchanged"), 1u) << said;

            // Without the error the effect runs: the frame filter sets red to
            // 100 and the pixel filter adds one to what the output holds, the
            // input's red when the pixel filter works alone in place.
            i.set(error, 0.0);
            // Same instance as before, so this also shows that earlier failures do not leave it
            // passing frames through for good.
            const auto done = i.update(input);
            ASSERT_EQ(done.size(), frame.size());
            const auto* in_bytes = reinterpret_cast<const unsigned char*>(frame.data());
            const auto* out_bytes = reinterpret_cast<const unsigned char*>(done.data());
            // Compares addresses, which works because the cases hold pointers to the path
            // constants themselves.
            const bool pixel_only = c.module == &kTestPixelFilter;
            for (std::size_t k = 0; k < frame.size(); ++k) {
                // The sum is an int and is cut back to a byte, so a red of 255 is expected to wrap
                // to 0. With the frame filter in front, the value is 100 + 1 for every pixel,
                // whatever the input was.
                const unsigned char red = pixel_only ? static_cast<unsigned char>(in_bytes[4 * k] + 1) : 101;
                ASSERT_EQ(out_bytes[4 * k], red) << "pixel " << k;
                // Green, blue and alpha are the three bytes after red, and neither filter changes
                // them. ASSERT stops at the first wrong pixel; the largest frame here has 37037.
                ASSERT_EQ(std::memcmp(out_bytes + 4 * k + 1, in_bytes + 4 * k + 1, 3), 0) << "pixel " << k;
            }
        }
}

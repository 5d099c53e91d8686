// The OpenFX render: the source image into a world, the effect's render,
// the result's render window into the output image.
//
// A frame is rendered over the render window when the effect works pixel by
// pixel and prints nothing over the picture; otherwise over the whole
// source image (the region of interest asked for it), of which the render
// window is written out. Pixels the source lacks are transparent black, as
// OpenFX has them.
#include <cmath>
#include <cstring>
#include <string>

#include "ofx_pixels.h"
#include "ofx_plugin.h"
#include "velto_ae_effect_framework.h"

namespace velto::ofx {
namespace {

constexpr int kMaxSide = 32767;

// An image fetched from a clip, released whatever happens.
class FetchedImage {
public:
    FetchedImage(OfxImageClipHandle clip, OfxTime time)
    {
        if (clip) status_ = suites().effect->clipGetImage(clip, time, nullptr, &props_);
    }
    ~FetchedImage()
    {
        if (props_) suites().effect->clipReleaseImage(props_);
    }
    FetchedImage(const FetchedImage&) = delete;
    FetchedImage& operator=(const FetchedImage&) = delete;
    bool ok() const { return props_ && status_ == kOfxStatOK; }
    OfxPropertySetHandle props() const { return props_; }

private:
    OfxPropertySetHandle props_ = nullptr;
    OfxStatus status_ = kOfxStatFailed;
};

// The image's description, or an error text naming what it lacks.
std::string read_image(OfxPropertySetHandle props, const char* clip, Image& im)
{
    void* data = nullptr;
    if (suites().prop->propGetPointer(props, kOfxImagePropData, 0, &data) != kOfxStatOK || !data)
        return std::string("the ") + clip + " image has no pixels";
    im.data = data;
    int b[4] = {0, 0, 0, 0};
    if (suites().prop->propGetIntN(props, kOfxImagePropBounds, 4, b) != kOfxStatOK)
        return std::string("the ") + clip + " image has no bounds";
    im.bounds = OfxRectI{b[0], b[1], b[2], b[3]};
    im.row_bytes = get_int(props, kOfxImagePropRowBytes, 0);
    const std::string depth = get_string(props, kOfxImageEffectPropPixelDepth);
    const std::string components = get_string(props, kOfxImageEffectPropComponents);
    if (components != kOfxImageComponentRGBA)
        return std::string("the ") + clip + " image's components are " + (components.empty() ? "not given" : components) +
               "; the effect takes " kOfxImageComponentRGBA;
    if (depth == kOfxBitDepthByte)
        im.depth = Depth::u8;
    else if (depth == kOfxBitDepthShort)
        im.depth = Depth::u16;
    else if (depth == kOfxBitDepthFloat)
        im.depth = Depth::f32;
    else
        return std::string("the ") + clip + " image's depth is " + (depth.empty() ? "not given" : depth) +
               "; the effect takes " kOfxBitDepthByte ", " kOfxBitDepthShort " or " kOfxBitDepthFloat;
    const long long width = static_cast<long long>(im.bounds.x2) - im.bounds.x1;
    const long long need = width * pixel_bytes(im.depth);
    if (width < 0 || im.bounds.y2 < im.bounds.y1 || std::llabs(static_cast<long long>(im.row_bytes)) < need)
        return std::string("the ") + clip + " image's row bytes " + std::to_string(im.row_bytes) +
               " are fewer than its " + std::to_string(width) + " pixels hold";
    im.premultiplied = get_string(props, kOfxImageEffectPropPreMultiplication) == kOfxImagePreMultiplied;
    return "";
}

// Reads the OpenFX parameters at TIME into the host's records, positions
// only when FRAME is given (it places them); notes whether any value changed.
void read_params(Instance& inst, OfxTime time, const Frame* frame)
{
    const Catalogue& cat = catalogue();
    for (std::size_t i = 0; i < cat.params.size(); ++i) {
        const ParamShape& s = cat.params[i];
        OfxParamHandle h = inst.handles[i];
        if (!h || (s.kind == Kind::Position && !frame)) continue;
        Value v;
        OfxStatus st = kOfxStatFailed;
        switch (s.kind) {
        case Kind::Integer:
        case Kind::Boolean:
        case Kind::Choice: {
            int n = 0;
            st = suites().param->paramGetValueAtTime(h, time, &n);
            v.v[0] = n;
            break;
        }
        case Kind::Double:
        case Kind::Angle: st = suites().param->paramGetValueAtTime(h, time, &v.v[0]); break;
        case Kind::Rgb: st = suites().param->paramGetValueAtTime(h, time, &v.v[0], &v.v[1], &v.v[2]); break;
        case Kind::Position: st = suites().param->paramGetValueAtTime(h, time, &v.v[0], &v.v[1]); break;
        case Kind::Group: break;
        }
        if (st != kOfxStatOK) continue;
        host::Param& target = inst.host->params()[static_cast<std::size_t>(s.index)];
        const auto before = target.def.u;
        set_value(target, s, v, frame ? *frame : Frame{});
        if (std::memcmp(&before, &target.def.u, sizeof before) != 0) inst.params_changed = true;
    }
}

void convert_in(host::Host& h, const Image& src, const OfxRectI& region, host::World& world)
{
    h.for_rows(world.height(), world.width(), [&](std::int64_t first, std::int64_t last) {
        image_to_world(src, region, world, static_cast<int>(first), static_cast<int>(last));
    });
}

void convert_out(host::Host& h, const host::World& world, const OfxRectI& region, const OfxRectI& window,
                 const Image& dst)
{
    h.for_rows(world.height(), world.width(), [&](std::int64_t first, std::int64_t last) {
        world_to_image(world, region, window, dst, static_cast<int>(first), static_cast<int>(last));
    });
}

// What the plug-in found wrong in the effect's use of the host, said once.
void report_problems(Instance& inst)
{
    std::vector<std::string> problems = inst.host->problems();
    if (problems.empty()) return;
    inst.host->clear_problems();
    if (inst.problem_reported) return;
    inst.problem_reported = true;
    std::fprintf(stderr, "%s: the effect misbehaved: %s\n", catalogue().file_name.c_str(), problems.front().c_str());
}

OfxStatus fail(Instance& inst, const std::string& text)
{
    report(inst.effect, text);
    return kOfxStatFailed;
}

}  // namespace

bool needs_whole_frame(Instance& inst)
{
    if (!catalogue().tiles) return true;
    for (A_long id : {static_cast<A_long>(NS_AE_ID_STAMP_PARAMS), static_cast<A_long>(NS_AE_ID_STAMP_TIME)}) {
        const host::Param* p = inst.host->param_by_id(id);
        if (p && p->def.u.bd.value) return true;
    }
    return false;
}

OfxStatus regions_of_interest(Instance& inst, OfxPropertySetHandle in_args, OfxPropertySetHandle out_args)
{
    const OfxTime time = get_double(in_args, kOfxPropTime, 0);
    // The stamps' switches as they are at this time decide.
    read_params(inst, time, nullptr);
    if (!needs_whole_frame(inst) || !inst.source) return kOfxStatReplyDefault;
    OfxRectD rod{0, 0, 0, 0};
    if (suites().effect->clipGetRegionOfDefinition(inst.source, time, &rod) != kOfxStatOK)
        return kOfxStatReplyDefault;
    const double r[4] = {rod.x1, rod.y1, rod.x2, rod.y2};
    const std::string name = std::string(kOfxImageClipPropRoIPrefix) + kOfxImageEffectSimpleSourceClipName;
    suites().prop->propSetDoubleN(out_args, name.c_str(), 4, r);
    return kOfxStatOK;
}

OfxStatus render(Instance& inst, OfxPropertySetHandle in_args)
{
    const OfxTime time = get_double(in_args, kOfxPropTime, 0);
    int w[4] = {0, 0, 0, 0};
    if (!in_args || suites().prop->propGetIntN(in_args, kOfxImageEffectPropRenderWindow, 4, w) != kOfxStatOK)
        return fail(inst, "the render has no render window");
    const OfxRectI window{w[0], w[1], w[2], w[3]};
    double scale[2] = {1, 1};
    suites().prop->propGetDoubleN(in_args, kOfxImageEffectPropRenderScale, 2, scale);

    FetchedImage source(inst.source, time), output(inst.output, time);
    if (!output.ok()) return fail(inst, "the host gave no output image");
    Image src, dst;
    std::string problem = read_image(output.props(), "output", dst);
    if (problem.empty() && source.ok()) problem = read_image(source.props(), "source", src);
    if (!problem.empty()) return fail(inst, problem);

    // The stamps' switches decide the region, and the region places points:
    // read once to decide, again with the region's frame.
    read_params(inst, time, nullptr);
    const OfxRectI region = needs_whole_frame(inst) && src.data ? src.bounds : window;
    const long long width = static_cast<long long>(region.x2) - region.x1;
    const long long height = static_cast<long long>(region.y2) - region.y1;
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return fail(inst, "cannot render " + std::to_string(width) + "x" + std::to_string(height) +
                              " pixels: the effect renders 1 to " + std::to_string(kMaxSide) + " on each side");
    const double par = source.ok() ? get_double(source.props(), kOfxImagePropPixelAspectRatio, 1.0) : 1.0;
    const Frame frame{scale[0], scale[1], par, static_cast<double>(region.x1), static_cast<double>(region.y2)};
    read_params(inst, time, &frame);

    host::HostOptions& o = inst.host->options();
    o.downsample_x = downsample_of(scale[0]);
    o.downsample_y = downsample_of(scale[1]);
    PF_Err err = PF_Err_NONE;
    if (inst.params_changed) {
        err = inst.host->update_params_ui();
        if (!err) inst.params_changed = false;
    }
    host::World in(static_cast<int>(width), static_cast<int>(height));
    host::World out(static_cast<int>(width), static_cast<int>(height));
    if (!err) {
        convert_in(*inst.host, src, region, in);
        err = inst.host->render(in, out);
    }
    report_problems(inst);
    if (err) {
        const std::string msg = inst.host->return_msg();
        return fail(inst, "the effect failed with error " + std::to_string(err) + (msg.empty() ? "" : ": " + msg));
    }
    convert_out(*inst.host, out, region, window, dst);
    clear_outside(dst, window, region);
    return kOfxStatOK;
}

}  // namespace velto::ofx

// The OpenFX test host's run: the bundle, the actions in a host's order,
// and the checks after them; see run.h.
#include "run.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <thread>

namespace velto::ofxhost {

namespace fs = std::filesystem;

std::string bundle_binary(const std::string& path)
{
    std::error_code ec;
    const fs::path bundle = fs::path(path).lexically_normal();
    std::string folder = bundle.filename().string();
    if (folder.empty()) folder = bundle.parent_path().filename().string();
    const std::string suffix = ".ofx.bundle";
    if (folder.size() <= suffix.size() || folder.compare(folder.size() - suffix.size(), suffix.size(), suffix) != 0)
        throw RunError("'" + path + "' is no OpenFX bundle: its folder's name must end in .ofx.bundle");
    if (!fs::is_directory(bundle, ec)) throw RunError("cannot open the bundle '" + path + "': no such folder");
    const std::string name = folder.substr(0, folder.size() - suffix.size());
    const fs::path binary = bundle / "Contents" / kOfxBundleArchitectureLinux64 / (name + ".ofx");
    if (!fs::is_regular_file(binary, ec))
        throw RunError("the bundle '" + path + "' has no " + binary.lexically_relative(bundle).string());
    return binary.string();
}

namespace {

const char* status_name(OfxStatus st)
{
    static const char* names[] = {"kOfxStatOK",          "kOfxStatFailed",      "kOfxStatErrFatal",
                                  "kOfxStatErrUnknown",  "kOfxStatErrMissingHostFeature",
                                  "kOfxStatErrUnsupported", "kOfxStatErrExists", "kOfxStatErrFormat",
                                  "kOfxStatErrMemory",   "kOfxStatErrBadHandle", "kOfxStatErrBadIndex",
                                  "kOfxStatErrValue",    "kOfxStatReplyYes",    "kOfxStatReplyNo",
                                  "kOfxStatReplyDefault"};
    if (st >= 0 && st <= kOfxStatReplyDefault) return names[st];
    if (st == kOfxStatErrImageFormat) return "kOfxStatErrImageFormat";
    return "an unknown status";
}

// The loaded binary and its plug-in; unloads on the way out.
struct Binary {
    void* handle = nullptr;
    OfxPlugin* plugin = nullptr;
    ~Binary()
    {
        if (handle) dlclose(handle);
    }
};

void open_plugin(const Request& r, Binary& b)
{
    const std::string path = bundle_binary(r.bundle);
    dlerror();
    b.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!b.handle) throw RunError("cannot load '" + path + "': " + dlerror());
    auto count = reinterpret_cast<OfxGetNumberOfPluginsFunc>(dlsym(b.handle, kOfxGetNumberOfPluginsName));
    auto get = reinterpret_cast<OfxGetPluginFunc>(dlsym(b.handle, kOfxGetPluginName));
    if (!count || !get) throw RunError("'" + path + "' does not export OfxGetNumberOfPlugins and OfxGetPlugin");
    const int n = count();
    std::string ids;
    for (int i = 0; i < n; ++i) {
        OfxPlugin* p = get(i);
        if (!p || !p->pluginApi || !p->pluginIdentifier || !p->setHost || !p->mainEntry) {
            checks().fault("OfxGetPlugin(" + std::to_string(i) + ") gave no plug-in, or one with null fields");
            continue;
        }
        if (std::string(p->pluginApi) != kOfxImageEffectPluginApi || p->apiVersion != kOfxImageEffectPluginApiVersion)
            continue;
        ids += (ids.empty() ? "" : ", ") + std::string(p->pluginIdentifier);
        if (r.plugin_id.empty() ? !b.plugin : r.plugin_id == p->pluginIdentifier) b.plugin = p;
    }
    if (!b.plugin && r.plugin_id.empty()) throw RunError("'" + path + "' holds no OpenFX image effect");
    if (!b.plugin) throw RunError("'" + path + "' holds no plug-in '" + r.plugin_id + "'; it holds " + ids);
}

OfxStatus call(const Binary& b, const char* action, const void* handle, PropertySet* in, PropertySet* out)
{
    return b.plugin->mainEntry(action, handle, in ? in->handle() : nullptr, out ? out->handle() : nullptr);
}

// Throws unless ST is OK (or the default reply, where the action allows it).
void expect(OfxStatus st, const char* action, bool default_ok = true)
{
    if (st == kOfxStatOK || (default_ok && st == kOfxStatReplyDefault)) return;
    std::string text = std::string("the plug-in's ") + action + " failed with " + status_name(st);
    HostState& s = host_state();
    std::lock_guard<std::mutex> lock(s.message_mutex);
    if (!s.messages.empty()) text += " (" + s.messages.back() + ")";
    throw RunError(text);
}

std::unique_ptr<Effect> new_effect(std::unique_ptr<PropertySet> props, bool instance)
{
    auto e = std::make_unique<Effect>();
    e->instance = instance;
    e->props = std::move(props);
    e->params = std::make_unique<ParamSet>();
    host_state().effects.add(e.get());
    host_state().param_sets.add(e->params.get());
    return e;
}

void forget(Effect& e)
{
    HostState& s = host_state();
    for (auto& c : e.clips) s.clips.remove(c.get());
    for (auto& p : e.params->params) s.params.remove(p.get());
    s.param_sets.remove(e.params.get());
    s.effects.remove(&e);
}

bool has_string(const PropertySet& p, const char* name, const std::string& value)
{
    const Property* prop = p.find(name);
    return prop && std::find(prop->s.begin(), prop->s.end(), value) != prop->s.end();
}

std::string strings(const PropertySet& p, const char* name)
{
    std::string out;
    if (const Property* prop = p.find(name))
        for (const std::string& s : prop->s) out += (out.empty() ? "" : ", ") + s;
    return out.empty() ? "none" : out;
}

// Describe, then describe in the requested context: the context's
// descriptor, checked for what this host renders.
std::unique_ptr<Effect> describe(const Request& r, const Binary& b, std::unique_ptr<Effect>& general)
{
    general = new_effect(effect_descriptor_props(), false);
    general->props->add_string(kOfxPluginPropFilePath, {fs::absolute(r.bundle).string()});
    expect(call(b, kOfxActionDescribe, general.get(), nullptr, nullptr), kOfxActionDescribe);
    if (!has_string(*general->props, kOfxImageEffectPropSupportedContexts, r.context))
        throw RunError("the plug-in does not support the context " + r.context + "; it supports " +
                       strings(*general->props, kOfxImageEffectPropSupportedContexts));
    auto ctx = new_effect(std::make_unique<PropertySet>(*general->props), false);
    ctx->props->rename("the effect descriptor in context " + r.context);
    PropertySet in("the describe in context action's arguments");
    in.add_string(kOfxImageEffectPropContext, {r.context});
    expect(call(b, kOfxImageEffectActionDescribeInContext, ctx.get(), &in, nullptr),
           kOfxImageEffectActionDescribeInContext);
    for (const char* name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
        const Clip* c = ctx->find_clip(name);
        if (!c) throw RunError(std::string("the plug-in defines no clip '") + name + "' in context " + r.context);
        if (!has_string(*c->props, kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGBA))
            throw RunError(std::string("the plug-in's clip '") + name + "' does not take RGBA; it takes " +
                           strings(*c->props, kOfxImageEffectPropSupportedComponents));
    }
    const std::string depth = depth_string(r.options.depth);
    const Property* depths = ctx->props->find(kOfxImageEffectPropSupportedPixelDepths);
    if (depths && !depths->s.empty() && !has_string(*ctx->props, kOfxImageEffectPropSupportedPixelDepths, depth))
        throw RunError("the plug-in does not take " + depth + " images; it takes " +
                       strings(*ctx->props, kOfxImageEffectPropSupportedPixelDepths));
    return ctx;
}

void add_clip_instance_props(PropertySet& p, const Request& r, OfxRectI frame)
{
    const RunOptions& o = r.options;
    p.add_int(kOfxImageClipPropConnected, {1});
    for (const char* s : {kOfxImageEffectPropPixelDepth, kOfxImageClipPropUnmappedPixelDepth})
        p.add_string(s, {depth_string(o.depth)});
    for (const char* s : {kOfxImageEffectPropComponents, kOfxImageClipPropUnmappedComponents})
        p.add_string(s, {kOfxImageComponentRGBA});
    p.add_string(kOfxImageEffectPropPreMultiplication,
                 {r.premultiplied ? kOfxImagePreMultiplied : kOfxImageUnPreMultiplied});
    p.add_double(kOfxImagePropPixelAspectRatio, {o.par});
    p.add_double(kOfxImageEffectPropFrameRate, {25});
    p.add_double(kOfxImageEffectPropFrameRange, {0, 0});
    p.add_string(kOfxImageClipPropFieldOrder, {kOfxImageFieldNone});
    p.add_int(kOfxImageClipPropContinuousSamples, {0});
    (void)frame;
}

std::unique_ptr<Effect> make_instance(const Request& r, const Effect& ctx, OfxRectI frame)
{
    auto inst = new_effect(std::make_unique<PropertySet>(*ctx.props), true);
    PropertySet& p = *inst->props;
    p.rename("the effect instance");
    p.add_string(kOfxPropType, {kOfxTypeImageEffectInstance});
    p.add_string(kOfxImageEffectPropContext, {r.context});
    p.add_pointer(kOfxPropInstanceData, {nullptr}, true);
    const double w = frame.x2 / r.options.scale * r.options.par, h = frame.y2 / r.options.scale;
    p.add_double(kOfxImageEffectPropProjectSize, {w, h});
    p.add_double(kOfxImageEffectPropProjectOffset, {0, 0});
    p.add_double(kOfxImageEffectPropProjectExtent, {w, h});
    p.add_double(kOfxImageEffectPropProjectPixelAspectRatio, {r.options.par});
    p.add_double(kOfxImageEffectPropFrameRate, {25});
    p.add_double(kOfxImageEffectInstancePropEffectDuration, {1});
    p.add_int(kOfxImageEffectInstancePropSequentialRender, {0});
    p.add_int(kOfxPropIsInteractive, {0});
    for (const auto& c : ctx.clips) {
        auto clip = std::make_unique<Clip>();
        clip->name = c->name;
        clip->effect = inst.get();
        clip->props = std::make_unique<PropertySet>(*c->props);
        clip->props->rename("the clip instance '" + c->name + "'");
        add_clip_instance_props(*clip->props, r, frame);
        host_state().clips.add(clip.get());
        inst->clips.push_back(std::move(clip));
    }
    for (const auto& d : ctx.params->params) inst->params->params.push_back(param_instance(*d));
    for (const auto& [name, value] : r.sets) {
        Param* prm = inst->params->find(name);
        if (!prm) {
            std::string names;
            for (const auto& q : inst->params->params)
                if (!q->value.empty() || q->type == kOfxParamTypeString) names += (names.empty() ? "" : ", ") + q->name;
            throw UsageError("the plug-in has no parameter '" + name + "'; it has " + names);
        }
        if (std::string why = set_from_text(*prm, value); !why.empty()) throw UsageError(why);
    }
    return inst;
}

std::vector<OfxRectI> tiles_of(OfxRectI frame, int tw, int th)
{
    std::vector<OfxRectI> out;
    if (tw <= 0 || th <= 0) return {frame};
    for (int y = frame.y1; y < frame.y2; y += th)
        for (int x = frame.x1; x < frame.x2; x += tw)
            out.push_back({x, y, std::min(x + tw, frame.x2), std::min(y + th, frame.y2)});
    if (out.empty()) out.push_back(frame);
    return out;
}

OfxRectD canonical(OfxRectI r, const RunOptions& o)
{
    return {r.x1 * o.par / o.scale, r.y1 / o.scale, r.x2 * o.par / o.scale, r.y2 / o.scale};
}

// The clip preferences the plug-in asks for: the output's alpha.
bool clip_preferences(const Request& r, const Binary& b, Effect& inst)
{
    PropertySet out("the clip preferences action's out arguments");
    for (const auto& c : inst.clips) {
        out.add_string(std::string(kOfxImageClipPropComponentsPrefix) + c->name, {kOfxImageComponentRGBA}, true);
        out.add_string(std::string(kOfxImageClipPropDepthPrefix) + c->name, {depth_string(r.options.depth)}, true);
        out.add_double(std::string(kOfxImageClipPropPARPrefix) + c->name, {r.options.par}, true);
    }
    out.add_string(kOfxImageEffectPropPreMultiplication,
                   {r.premultiplied ? kOfxImagePreMultiplied : kOfxImageUnPreMultiplied}, true);
    out.add_double(kOfxImageEffectPropFrameRate, {25}, true);
    out.add_string(kOfxImageClipPropFieldOrder, {kOfxImageFieldNone}, true);
    out.add_int(kOfxImageEffectFrameVarying, {0}, true);
    out.add_int(kOfxImageClipPropContinuousSamples, {0}, true);
    expect(call(b, kOfxImageEffectActionGetClipPreferences, &inst, nullptr, &out),
           kOfxImageEffectActionGetClipPreferences);
    for (const auto& c : inst.clips) {
        const std::string depth = out.get_string(std::string(kOfxImageClipPropDepthPrefix) + c->name);
        const std::string comps = out.get_string(std::string(kOfxImageClipPropComponentsPrefix) + c->name);
        if (depth != depth_string(r.options.depth) || comps != kOfxImageComponentRGBA)
            throw RunError("the plug-in asks for " + comps + " " + depth + " on clip '" + c->name +
                           "'; this host renders RGBA " + depth_string(r.options.depth) + " on every clip");
    }
    const std::string premult = out.get_string(kOfxImageEffectPropPreMultiplication);
    inst.find_clip(kOfxImageEffectOutputClipName)->props->add_string(kOfxImageEffectPropPreMultiplication, {premult});
    return premult == kOfxImagePreMultiplied;
}

void check_regions(const Request& r, const Binary& b, Effect& inst, OfxRectI tile)
{
    const RunOptions& o = r.options;
    PropertySet in("the regions of interest action's arguments");
    in.add_double(kOfxPropTime, {0});
    in.add_double(kOfxImageEffectPropRenderScale, {o.scale, o.scale});
    const OfxRectD roi = canonical(tile, o);
    in.add_double(kOfxImageEffectPropRegionOfInterest, {roi.x1, roi.y1, roi.x2, roi.y2});
    PropertySet out("the regions of interest action's out arguments");
    const std::string key = std::string(kOfxImageClipPropRoIPrefix) + kOfxImageEffectSimpleSourceClipName;
    out.add_double(key, {roi.x1, roi.y1, roi.x2, roi.y2}, true);
    expect(call(b, kOfxImageEffectActionGetRegionsOfInterest, &inst, &in, &out),
           kOfxImageEffectActionGetRegionsOfInterest);
    const double x1 = out.get_double(key, 0), y1 = out.get_double(key, 1);
    const double x2 = out.get_double(key, 2), y2 = out.get_double(key, 3);
    if (!(x1 <= x2 && y1 <= y2))
        checks().fault("the region of interest of clip 'Source' is reversed");
}

// Renders TILE into a fresh output image of the tile's bounds, checks its
// guards and the images released, and copies it into OUTPUT.
void render_tile(const Request& r, const Binary& b, Effect& inst, OfxRectI tile, bool out_premultiplied,
                 host::World& output)
{
    const RunOptions& o = r.options;
    HostImage image(tile, o.depth, o.negative_rows);
    PropertySet in("the render action's arguments");
    in.add_double(kOfxPropTime, {0});
    in.add_string(kOfxImageEffectPropFieldToRender, {kOfxImageFieldNone});
    in.add_int(kOfxImageEffectPropRenderWindow, {tile.x1, tile.y1, tile.x2, tile.y2});
    in.add_double(kOfxImageEffectPropRenderScale, {o.scale, o.scale});
    in.add_int(kOfxImageEffectPropSequentialRenderStatus, {0});
    in.add_int(kOfxImageEffectPropInteractiveRenderStatus, {0});
    in.add_int(kOfxImageEffectPropRenderQualityDraft, {0});
    render_target() = {&image, tile, 0};
    const OfxStatus st = call(b, kOfxImageEffectActionRender, &inst, &in, nullptr);
    render_target() = {};
    if (!image.guards_intact()) {
        std::ostringstream os;
        os << "the render of the window (" << tile.x1 << "," << tile.y1 << ")-(" << tile.x2 << "," << tile.y2
           << ") wrote outside its output image";
        checks().fault(os.str());
    }
    expect(st, kOfxImageEffectActionRender, false);
    copy_into_world(image, tile, output, out_premultiplied);
}

// Renders every tile: on several threads when the host has them and the
// plug-in's rendering is instance safe.
void render_all(const Request& r, const Binary& b, Effect& inst, const std::vector<OfxRectI>& tiles,
                bool out_premultiplied, host::World& output)
{
    const std::string safety = inst.props->get_string(kOfxImageEffectPluginRenderThreadSafety);
    const unsigned threads = safety == kOfxImageEffectRenderUnsafe
                                 ? 1u
                                 : std::min<unsigned>(r.options.threads, static_cast<unsigned>(tiles.size()));
    host_state().rendering = true;
    if (threads <= 1) {
        for (const OfxRectI& t : tiles) render_tile(r, b, inst, t, out_premultiplied, output);
    } else {
        std::atomic<std::size_t> next{0};
        std::mutex error_mutex;
        std::string error;
        std::vector<std::thread> pool;
        for (unsigned i = 0; i < threads; ++i)
            pool.emplace_back([&] {
                for (std::size_t k; (k = next++) < tiles.size();) {
                    try {
                        render_tile(r, b, inst, tiles[k], out_premultiplied, output);
                    } catch (const std::exception& e) {
                        std::lock_guard<std::mutex> lock(error_mutex);
                        if (error.empty()) error = e.what();
                    }
                }
            });
        for (std::thread& t : pool) t.join();
        if (!error.empty()) {
            host_state().rendering = false;
            throw RunError(error);
        }
    }
    host_state().rendering = false;
}

// The sequence render: begin, the tiles, end.
void render_frame(const Request& r, const Binary& b, Effect& inst, bool out_premultiplied, host::World& output)
{
    HostState& s = host_state();
    const RunOptions& o = r.options;
    PropertySet rod_in("the region of definition action's arguments");
    rod_in.add_double(kOfxPropTime, {0});
    rod_in.add_double(kOfxImageEffectPropRenderScale, {o.scale, o.scale});
    const OfxRectD frame = canonical(s.frame, o);
    PropertySet rod_out("the region of definition action's out arguments");
    rod_out.add_double(kOfxImageEffectPropRegionOfDefinition, {frame.x1, frame.y1, frame.x2, frame.y2}, true);
    expect(call(b, kOfxImageEffectActionGetRegionOfDefinition, &inst, &rod_in, &rod_out),
           kOfxImageEffectActionGetRegionOfDefinition);
    const bool tiles_ok = inst.props->get_int(kOfxImageEffectPropSupportsTiles, 0, 1) != 0 &&
                          inst.find_clip(kOfxImageEffectSimpleSourceClipName)
                                  ->props->get_int(kOfxImageEffectPropSupportsTiles, 0, 1) != 0 &&
                          inst.find_clip(kOfxImageEffectOutputClipName)
                                  ->props->get_int(kOfxImageEffectPropSupportsTiles, 0, 1) != 0;
    const std::vector<OfxRectI> tiles = tiles_ok ? tiles_of(s.frame, o.tile_w, o.tile_h) : tiles_of(s.frame, 0, 0);
    for (const OfxRectI& t : tiles) check_regions(r, b, inst, t);

    PropertySet seq("the sequence render action's arguments");
    seq.add_double(kOfxImageEffectPropFrameRange, {0, 0});
    seq.add_double(kOfxImageEffectPropFrameStep, {1});
    seq.add_int(kOfxPropIsInteractive, {0});
    seq.add_double(kOfxImageEffectPropRenderScale, {o.scale, o.scale});
    seq.add_int(kOfxImageEffectPropSequentialRenderStatus, {0});
    seq.add_int(kOfxImageEffectPropInteractiveRenderStatus, {0});
    expect(call(b, kOfxImageEffectActionBeginSequenceRender, &inst, &seq, nullptr),
           kOfxImageEffectActionBeginSequenceRender);
    render_all(r, b, inst, tiles, out_premultiplied, output);
    expect(call(b, kOfxImageEffectActionEndSequenceRender, &inst, &seq, nullptr),
           kOfxImageEffectActionEndSequenceRender);
    std::lock_guard<std::mutex> lock(s.fetched_mutex);
    if (!s.fetched.empty())
        checks().fault(std::to_string(s.fetched.size()) + " of the " + std::to_string(s.fetched_total) +
                       " images the plug-in fetched were never released");
    s.fetched.clear();
}

// What the plug-in left behind once unloaded.
void check_leftovers()
{
    HostState& s = host_state();
    std::lock_guard<std::mutex> lock(s.memory_mutex);
    if (!s.memory.empty())
        checks().fault(std::to_string(s.memory.size()) + " blocks of the memory suite were never freed");
    if (!s.image_memory.empty())
        checks().fault(std::to_string(s.image_memory.size()) + " blocks of image memory were never freed");
    // Reported, then given back: the host does not leak what the plug-in left.
    for (auto* blocks : {&s.memory, &s.image_memory}) {
        for (const auto& [block, bytes] : *blocks) delete[] static_cast<const unsigned char*>(block);
        blocks->clear();
    }
    if (s.mutexes != 0) checks().fault(std::to_string(s.mutexes) + " mutexes were never destroyed");
}

void throw_faults()
{
    const std::vector<std::string> faults = checks().faults();
    if (faults.empty()) return;
    std::string text = "the plug-in misbehaved: " + faults.front();
    for (std::size_t i = 1; i < faults.size(); ++i) text += "; " + faults[i];
    throw RunError(text);
}

// Load, describe and describe in context; the caller unloads.
std::unique_ptr<Effect> start(const Request& r, Binary& b, std::unique_ptr<Effect>& general)
{
    HostState& s = host_state();
    s.options = r.options;
    describe_host(s);
    open_plugin(r, b);
    b.plugin->setHost(&s.host);
    expect(call(b, kOfxActionLoad, nullptr, nullptr, nullptr), kOfxActionLoad);
    return describe(r, b, general);
}

}  // namespace

void run(const Request& request, const host::World& input, host::World& output)
{
    if (input.width() == 0 || input.height() == 0) throw RunError("the input image has no pixels");
    HostState& s = host_state();
    Binary b;
    std::unique_ptr<Effect> general;
    std::unique_ptr<Effect> ctx = start(request, b, general);
    s.frame = {0, 0, input.width(), input.height()};
    HostImage source(s.frame, request.options.depth, request.options.negative_rows);
    fill_from_world(source, input, request.premultiplied);
    HostImage pristine(s.frame, request.options.depth, request.options.negative_rows);
    fill_from_world(pristine, input, request.premultiplied);
    s.source = &source;
    output = host::World(input.width(), input.height());

    std::unique_ptr<Effect> inst = make_instance(request, *ctx, s.frame);
    expect(call(b, kOfxActionCreateInstance, inst.get(), nullptr, nullptr), kOfxActionCreateInstance);
    bool out_premultiplied = false;
    try {
        out_premultiplied = clip_preferences(request, b, *inst);
        render_frame(request, b, *inst, out_premultiplied, output);
    } catch (...) {
        call(b, kOfxActionDestroyInstance, inst.get(), nullptr, nullptr);
        call(b, kOfxActionUnload, nullptr, nullptr, nullptr);
        throw;
    }
    if (!source.same_pixels(pristine) || !source.guards_intact())
        checks().fault("the plug-in wrote into the source image");
    expect(call(b, kOfxActionDestroyInstance, inst.get(), nullptr, nullptr), kOfxActionDestroyInstance);
    forget(*inst);
    forget(*ctx);
    forget(*general);
    expect(call(b, kOfxActionUnload, nullptr, nullptr, nullptr), kOfxActionUnload);
    s.source = nullptr;
    check_leftovers();
    throw_faults();
}

std::vector<std::string> describe_params(const Request& request)
{
    Binary b;
    std::unique_ptr<Effect> general;
    std::unique_ptr<Effect> ctx = start(request, b, general);
    std::vector<std::string> lines;
    for (const auto& p : ctx->params->params) {
        std::ostringstream os;
        const PropertySet& q = *p->props;
        os << p->name << "  " << (p->type.rfind("OfxParamType", 0) == 0 ? p->type.substr(12) : p->type);
        value_from_default(*p);
        if (!p->value.empty()) {
            os << "  default ";
            for (std::size_t k = 0; k < p->value.size(); ++k) os << (k ? "," : "") << p->value[k];
        }
        if (const Property* opts = q.find(kOfxParamPropChoiceOption)) {
            os << "  options";
            for (std::size_t k = 0; k < opts->s.size(); ++k) os << (k ? ", " : " ") << k << " " << opts->s[k];
        } else if (const Property* lo = q.find(kOfxParamPropMin); lo && p->value.size() == 1) {
            const Property* hi = q.find(kOfxParamPropMax);
            if (lo->type == PropType::Int && hi) os << "  range " << lo->i[0] << " to " << hi->i[0];
            else if (hi && std::isfinite(lo->d[0]) && std::isfinite(hi->d[0]))
                os << "  range " << lo->d[0] << " to " << hi->d[0];
        }
        const std::string parent = q.get_string(kOfxParamPropParent);
        if (!parent.empty()) os << "  in " << parent;
        lines.push_back(os.str());
    }
    forget(*ctx);
    forget(*general);
    expect(call(b, kOfxActionUnload, nullptr, nullptr, nullptr), kOfxActionUnload);
    check_leftovers();
    throw_faults();
    return lines;
}

}  // namespace velto::ofxhost

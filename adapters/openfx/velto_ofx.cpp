// A velto effect as an OpenFX image effect plug-in, for compositors and
// grading tools (and MLT's openfx module).
//
// The binary holds one plug-in: the effect linked into it, driven through
// its EntryPointFunc by the reference host exactly as the frei0r filter
// drives it. Each OpenFX instance owns a host that has run global setup and
// parameter setup; every render reads the OpenFX parameters at the render's
// time into that host's records, sends a parameter-UI update when a value
// changed, converts the source image into a world, renders, and converts the
// render window of the result into the output image (ofx_render.cpp).
//
// The effect sees what velto-host gives it: 8-bit straight alpha, rows top
// first. It supports the filter and general contexts with one Source and one
// Output clip, 8-bit, 16-bit and float RGBA, any render scale (told to the
// effect as its downsample), and tiles when it works pixel by pixel. Renders
// are instance-safe: the host may render several instances at once, which
// take turns (the framework's state is per module), each using every thread
// of the binary's one pool, which its instances share.
//
// Nothing may throw into the calling C host: the entry point catches, and a
// failure is the OpenFX failure status with the reason through the host's
// message suite.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "ofx_plugin.h"
#include "text.h"
#include "velto_ae_effect_framework.h"
#include "velto_ae_param_help.h"

// The effect's help lines, when it has them.
extern "C" const ns_ae_param_help g_help[] __attribute__((weak));

namespace velto::ofx {

Suites& suites()
{
    static Suites s;
    return s;
}

std::mutex& effect_lock()
{
    static std::mutex lock;
    return lock;
}

// ---- properties --------------------------------------------------------------------------------

void set_string(OfxPropertySetHandle props, const char* name, const std::string& value, int index)
{
    suites().prop->propSetString(props, name, index, value.c_str());
}

void set_int(OfxPropertySetHandle props, const char* name, int value, int index)
{
    suites().prop->propSetInt(props, name, index, value);
}

void set_double(OfxPropertySetHandle props, const char* name, double value, int index)
{
    suites().prop->propSetDouble(props, name, index, value);
}

std::string get_string(OfxPropertySetHandle props, const char* name, int index)
{
    char* value = nullptr;
    if (!props || suites().prop->propGetString(props, name, index, &value) != kOfxStatOK || !value) return "";
    return value;
}

int get_int(OfxPropertySetHandle props, const char* name, int fallback, int index)
{
    int value = fallback;
    if (!props || suites().prop->propGetInt(props, name, index, &value) != kOfxStatOK) return fallback;
    return value;
}

double get_double(OfxPropertySetHandle props, const char* name, double fallback, int index)
{
    double value = fallback;
    if (!props || suites().prop->propGetDouble(props, name, index, &value) != kOfxStatOK) return fallback;
    return value;
}

void report(OfxImageEffectHandle handle, const std::string& text)
{
    if (suites().message && suites().message->message(handle, kOfxMessageError, nullptr, "%s", text.c_str()) ==
                                kOfxStatOK)
        return;
    std::fprintf(stderr, "%s: %s\n", catalogue().file_name.c_str(), text.c_str());
}

// ---- the effect --------------------------------------------------------------------------------

namespace {

// More threads than this would only queue on the cores.
constexpr long kMaxThreads = 1024;

int thread_count()
{
    static const int count = [] {
        unsigned cpus = 0;
        if (suites().threads && suites().threads->multiThreadNumCPUs(&cpus) != kOfxStatOK) cpus = 0;
        if (cpus < 1 || cpus > kMaxThreads) cpus = std::max(1u, std::thread::hardware_concurrency());
        const int cores = static_cast<int>(std::min<unsigned>(cpus, kMaxThreads));
        const char* text = std::getenv("VELTO_THREADS");
        if (!text || !*text) return cores;
        long long n = 0;
        if (!host::parse_integer(text, n) || n < 1 || n > kMaxThreads) {
            std::fprintf(stderr,
                         "velto OpenFX: VELTO_THREADS=%s is not a thread count (1 to %ld); using %d threads\n",
                         text, kMaxThreads, cores);
            return cores;
        }
        return static_cast<int>(n);
    }();
    return count;
}

std::string help_line(long id)
{
    const ns_ae_param_help* tables[] = {g_help, ns_ae_framework_help};
    for (const ns_ae_param_help* t : tables)
        for (const ns_ae_param_help* h = t; h && h->text; ++h)
            if (h->id == id) return h->text;
    return "";
}

}  // namespace

std::unique_ptr<host::Host> new_host()
{
    host::HostOptions options;
    options.threads = thread_count();
    // A host renders long runs of frames: nothing may pile up per frame.
    options.record_calls = false;
    auto h = std::make_unique<host::Host>(host::Effect::linked(&EntryPointFunc, g_d.name), options);
    h->start();
    return h;
}

const Catalogue& catalogue()
{
    static const Catalogue c = [] {
        Catalogue cat;
        cat.name = g_d.name ? g_d.name : "velto effect";
        cat.file_name = velto_ofx_bundle_name;
        cat.identifier = "org.velto." + cat.file_name;
        cat.description = std::string(g_d.description ? g_d.description : "") +
                          ". The effect works on 8-bit straight RGBA: 16-bit and float images are converted to "
                          "8 bits and back, premultiplied images un-premultiplied and premultiplied again.";
        cat.tiles = (g_d.flags & NS_AE_PIXEL_FILTER) && !(g_d.flags & NS_AE_FRAME_FILTER);
        try {
            std::unique_ptr<host::Host> h = new_host();
            cat.params = ofx_params(h->params(), help_line);
            cat.ok = true;
        } catch (const std::exception& e) {
            cat.error = std::string("cannot register the effect's parameters: ") + e.what();
        }
        return cat;
    }();
    return c;
}

PF_RationalScale downsample_of(double scale)
{
    if (!(scale > 0.0) || scale >= 1.0) return PF_RationalScale{1, 1};
    // The continued fraction's convergents, until the next would need a
    // denominator above 65535.
    long long p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double x = scale;
    for (int step = 0; step < 64; ++step) {
        const double whole = std::floor(x);
        const long long a = whole > 65535.0 ? 65536 : static_cast<long long>(whole);
        const long long p2 = a * p1 + p0, q2 = a * q1 + q0;
        if (q2 > 65535) break;
        p0 = p1, q0 = q1, p1 = p2, q1 = q2;
        const double rest = x - whole;
        if (rest < 1e-12) break;
        x = 1.0 / rest;
    }
    if (p1 < 1 || q1 < 1) return PF_RationalScale{1, 65535};
    return PF_RationalScale{static_cast<A_long>(p1), static_cast<A_u_long>(q1)};
}

namespace {

// ---- describe ----------------------------------------------------------------------------------

const char* const kDepths[] = {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat};

OfxStatus describe(OfxImageEffectHandle effect)
{
    const Catalogue& cat = catalogue();
    OfxPropertySetHandle props = nullptr;
    if (suites().effect->getPropertySet(effect, &props) != kOfxStatOK) return kOfxStatErrBadHandle;
    set_string(props, kOfxPropLabel, cat.name);
    set_string(props, kOfxPropShortLabel, cat.name);
    set_string(props, kOfxPropLongLabel, cat.name);
    set_string(props, kOfxPropPluginDescription, cat.description);
    set_string(props, kOfxImageEffectPluginPropGrouping, "velto");
    set_string(props, kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextFilter, 0);
    set_string(props, kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextGeneral, 1);
    for (int i = 0; i < 3; ++i) set_string(props, kOfxImageEffectPropSupportedPixelDepths, kDepths[i], i);
    set_int(props, kOfxImageEffectPropSupportsTiles, cat.tiles ? 1 : 0);
    set_int(props, kOfxImageEffectPropSupportsMultiResolution, 1);
    set_int(props, kOfxImageEffectPropSupportsMultipleClipDepths, 0);
    set_int(props, kOfxImageEffectPropTemporalClipAccess, 0);
    set_int(props, kOfxImageEffectPluginPropSingleInstance, 0);
    set_int(props, kOfxImageEffectPluginPropHostFrameThreading, 0);
    set_string(props, kOfxImageEffectPluginRenderThreadSafety, kOfxImageEffectRenderInstanceSafe);
    return kOfxStatOK;
}

OfxStatus define_clip(OfxImageEffectHandle effect, const char* name)
{
    OfxPropertySetHandle props = nullptr;
    OfxStatus st = suites().effect->clipDefine(effect, name, &props);
    if (st != kOfxStatOK) return st;
    set_string(props, kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGBA);
    set_int(props, kOfxImageEffectPropSupportsTiles, catalogue().tiles ? 1 : 0);
    return kOfxStatOK;
}

const char* param_type(Kind kind)
{
    switch (kind) {
    case Kind::Integer: return kOfxParamTypeInteger;
    case Kind::Double:
    case Kind::Angle: return kOfxParamTypeDouble;
    case Kind::Boolean: return kOfxParamTypeBoolean;
    case Kind::Choice: return kOfxParamTypeChoice;
    case Kind::Rgb: return kOfxParamTypeRGB;
    case Kind::Position: return kOfxParamTypeDouble2D;
    case Kind::Group: return kOfxParamTypeGroup;
    }
    return kOfxParamTypeInteger;
}

// The kind's own properties: default, range, options, what a double means.
void describe_value(OfxPropertySetHandle props, const ParamShape& s)
{
    switch (s.kind) {
    case Kind::Integer:
        set_int(props, kOfxParamPropDefault, static_cast<int>(s.dflt[0]));
        set_int(props, kOfxParamPropMin, static_cast<int>(s.min));
        set_int(props, kOfxParamPropMax, static_cast<int>(s.max));
        set_int(props, kOfxParamPropDisplayMin, static_cast<int>(s.min));
        set_int(props, kOfxParamPropDisplayMax, static_cast<int>(s.max));
        return;
    case Kind::Double:
    case Kind::Angle:
        set_string(props, kOfxParamPropDoubleType,
                   s.kind == Kind::Angle ? kOfxParamDoubleTypeAngle : kOfxParamDoubleTypePlain);
        set_double(props, kOfxParamPropDefault, s.dflt[0]);
        if (s.ranged) {
            set_double(props, kOfxParamPropMin, s.min);
            set_double(props, kOfxParamPropMax, s.max);
            set_double(props, kOfxParamPropDisplayMin, s.min);
            set_double(props, kOfxParamPropDisplayMax, s.max);
        }
        set_int(props, kOfxParamPropDigits, s.digits);
        return;
    case Kind::Boolean:
    case Kind::Choice:
        for (std::size_t k = 0; k < s.choices.size(); ++k)
            set_string(props, kOfxParamPropChoiceOption, s.choices[k], static_cast<int>(k));
        set_int(props, kOfxParamPropDefault, static_cast<int>(s.dflt[0]));
        return;
    case Kind::Rgb:
        for (int k = 0; k < 3; ++k) set_double(props, kOfxParamPropDefault, s.dflt[k], k);
        return;
    case Kind::Position:
        set_string(props, kOfxParamPropDoubleType, kOfxParamDoubleTypeXYAbsolute);
        set_string(props, kOfxParamPropDefaultCoordinateSystem, kOfxParamCoordinatesCanonical);
        for (int k = 0; k < 2; ++k) set_double(props, kOfxParamPropDefault, s.dflt[k], k);
        return;
    case Kind::Group:
        set_int(props, kOfxParamPropGroupOpen, 0);
        return;
    }
}

OfxStatus describe_in_context(OfxImageEffectHandle effect, OfxPropertySetHandle in_args)
{
    const Catalogue& cat = catalogue();
    if (!cat.ok) {
        report(effect, cat.error);
        return kOfxStatFailed;
    }
    const std::string context = get_string(in_args, kOfxImageEffectPropContext);
    if (context != kOfxImageEffectContextFilter && context != kOfxImageEffectContextGeneral)
        return kOfxStatErrUnsupported;
    OfxStatus st = define_clip(effect, kOfxImageEffectSimpleSourceClipName);
    if (st == kOfxStatOK) st = define_clip(effect, kOfxImageEffectOutputClipName);
    if (st != kOfxStatOK) return st;
    OfxParamSetHandle params = nullptr;
    if ((st = suites().effect->getParamSet(effect, &params)) != kOfxStatOK) return st;
    for (const ParamShape& s : cat.params) {
        OfxPropertySetHandle props = nullptr;
        st = suites().param->paramDefine(params, param_type(s.kind), s.name.c_str(), &props);
        if (st != kOfxStatOK) return st;
        set_string(props, kOfxPropLabel, s.label);
        set_string(props, kOfxParamPropScriptName, s.name);
        if (!s.hint.empty()) set_string(props, kOfxParamPropHint, s.hint);
        if (!s.parent.empty()) set_string(props, kOfxParamPropParent, s.parent);
        describe_value(props, s);
    }
    return kOfxStatOK;
}

// ---- instances ---------------------------------------------------------------------------------

Instance* instance_of(OfxImageEffectHandle effect)
{
    OfxPropertySetHandle props = nullptr;
    if (!effect || suites().effect->getPropertySet(effect, &props) != kOfxStatOK) return nullptr;
    void* data = nullptr;
    if (suites().prop->propGetPointer(props, kOfxPropInstanceData, 0, &data) != kOfxStatOK) return nullptr;
    return static_cast<Instance*>(data);
}

OfxStatus create_instance(OfxImageEffectHandle effect)
{
    const Catalogue& cat = catalogue();
    if (!cat.ok) {
        report(effect, cat.error);
        return kOfxStatFailed;
    }
    auto inst = std::make_unique<Instance>();
    inst->effect = effect;
    inst->host = new_host();
    OfxParamSetHandle params = nullptr;
    OfxStatus st = suites().effect->getParamSet(effect, &params);
    if (st != kOfxStatOK) return st;
    for (const ParamShape& s : cat.params) {
        OfxParamHandle handle = nullptr;
        if (s.kind != Kind::Group && (st = suites().param->paramGetHandle(params, s.name.c_str(), &handle,
                                                                          nullptr)) != kOfxStatOK)
            return st;
        inst->handles.push_back(handle);
    }
    if ((st = suites().effect->clipGetHandle(effect, kOfxImageEffectSimpleSourceClipName, &inst->source,
                                             nullptr)) != kOfxStatOK ||
        (st = suites().effect->clipGetHandle(effect, kOfxImageEffectOutputClipName, &inst->output, nullptr)) !=
            kOfxStatOK)
        return st;
    OfxPropertySetHandle props = nullptr;
    if ((st = suites().effect->getPropertySet(effect, &props)) != kOfxStatOK) return st;
    if ((st = suites().prop->propSetPointer(props, kOfxPropInstanceData, 0, inst.get())) != kOfxStatOK) return st;
    inst.release();  // owned by the host's instance until destroy
    return kOfxStatOK;
}

OfxStatus destroy_instance(OfxImageEffectHandle effect)
{
    std::unique_ptr<Instance> inst(instance_of(effect));
    if (!inst) return kOfxStatErrBadHandle;
    OfxPropertySetHandle props = nullptr;
    if (suites().effect->getPropertySet(effect, &props) == kOfxStatOK)
        suites().prop->propSetPointer(props, kOfxPropInstanceData, 0, nullptr);
    return kOfxStatOK;  // the host's destructor sends global set-down
}

OfxStatus load()
{
    const Suites& s = suites();
    return s.prop && s.param && s.effect ? kOfxStatOK : kOfxStatErrMissingHostFeature;
}

// The host lets go of the plug-in: the binary stays mapped, but none of the
// workers the instances rendered on stays behind; a later load starts them
// again with its first render.
OfxStatus unload()
{
    if (host::ThreadPool* pool = host::ThreadPool::process_pool()) pool->retire_workers();
    return kOfxStatOK;
}

OfxStatus dispatch(const char* action, OfxImageEffectHandle effect, OfxPropertySetHandle in_args,
                   OfxPropertySetHandle out_args)
{
    const std::string a = action;
    if (a == kOfxActionLoad) return load();
    if (a == kOfxActionUnload) return unload();
    if (a == kOfxActionDescribe) return describe(effect);
    if (a == kOfxImageEffectActionDescribeInContext) return describe_in_context(effect, in_args);
    if (a == kOfxActionCreateInstance) return create_instance(effect);
    if (a == kOfxActionDestroyInstance) return destroy_instance(effect);
    if (a == kOfxImageEffectActionRender || a == kOfxImageEffectActionGetRegionsOfInterest) {
        Instance* inst = instance_of(effect);
        if (!inst) return kOfxStatErrBadHandle;
        if (a == kOfxImageEffectActionRender) return render(*inst, in_args);
        return regions_of_interest(*inst, in_args, out_args);
    }
    return kOfxStatReplyDefault;
}

OfxStatus main_entry(const char* action, const void* handle, OfxPropertySetHandle in_args,
                     OfxPropertySetHandle out_args)
{
    if (!action) return kOfxStatErrValue;
    auto* effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    try {
        std::lock_guard<std::mutex> guard(effect_lock());
        return dispatch(action, effect, in_args, out_args);
    } catch (const std::bad_alloc&) {
        return kOfxStatErrMemory;
    } catch (const std::exception& e) {
        if (suites().prop && suites().effect && effect) report(effect, e.what());
        return kOfxStatFailed;
    }
}

void set_host(OfxHost* host)
{
    Suites& s = suites();
    s.host = host;
    if (!host || !host->fetchSuite) return;
    auto fetch = [&](const char* name, int version) { return host->fetchSuite(host->host, name, version); };
    s.prop = static_cast<const OfxPropertySuiteV1*>(fetch(kOfxPropertySuite, 1));
    s.param = static_cast<const OfxParameterSuiteV1*>(fetch(kOfxParameterSuite, 1));
    s.effect = static_cast<const OfxImageEffectSuiteV1*>(fetch(kOfxImageEffectSuite, 1));
    s.threads = static_cast<const OfxMultiThreadSuiteV1*>(fetch(kOfxMultiThreadSuite, 1));
    const void* message = fetch(kOfxMessageSuite, 2);
    if (!message) message = fetch(kOfxMessageSuite, 1);
    s.message = static_cast<const OfxMessageSuiteV1*>(message);
}

OfxPlugin& plugin()
{
    static OfxPlugin p = [] {
        static const std::string id = std::string("org.velto.") + velto_ofx_bundle_name;
        OfxPlugin rec{};
        rec.pluginApi = kOfxImageEffectPluginApi;
        rec.apiVersion = kOfxImageEffectPluginApiVersion;
        rec.pluginIdentifier = id.c_str();
        rec.pluginVersionMajor = static_cast<unsigned>(g_d.ver_major);
        rec.pluginVersionMinor = static_cast<unsigned>(g_d.ver_minor);
        rec.setHost = set_host;
        rec.mainEntry = main_entry;
        return rec;
    }();
    return p;
}

}  // namespace
}  // namespace velto::ofx

extern "C" {

__attribute__((visibility("default"))) int OfxGetNumberOfPlugins(void) { return 1; }

__attribute__((visibility("default"))) OfxPlugin* OfxGetPlugin(int nth)
{
    if (nth != 0) return nullptr;
    try {
        return &velto::ofx::plugin();
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"

// An OpenFX filter for the OpenFX test host's own tests: it inverts red,
// green and blue (alpha kept) at 8 bits, 16 bits or float, in tiles, and
// adds the integer parameter "add" to each inverted 8-bit value. Its choice
// parameter "fault" makes it misbehave on purpose in one of the ways the
// host must catch.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "ofx_api.h"

namespace {

OfxHost* g_host = nullptr;
const OfxPropertySuiteV1* g_prop = nullptr;
const OfxImageEffectSuiteV1* g_effect = nullptr;
const OfxParameterSuiteV1* g_param = nullptr;
const OfxMemorySuiteV1* g_memory = nullptr;
const OfxMessageSuiteV1* g_message = nullptr;

// The faults, in the order of the choice's options.
const char* const kFaults[] = {"none",         "keep_image",  "write_outside", "wrong_type", "write_host_prop",
                               "bad_handle",   "write_source", "keep_memory",  "fail_render"};
enum Fault { NONE, KEEP_IMAGE, WRITE_OUTSIDE, WRONG_TYPE, WRITE_HOST_PROP, BAD_HANDLE, WRITE_SOURCE, KEEP_MEMORY, FAIL };

OfxStatus load()
{
    g_prop = static_cast<const OfxPropertySuiteV1*>(g_host->fetchSuite(g_host->host, kOfxPropertySuite, 1));
    g_effect = static_cast<const OfxImageEffectSuiteV1*>(g_host->fetchSuite(g_host->host, kOfxImageEffectSuite, 1));
    g_param = static_cast<const OfxParameterSuiteV1*>(g_host->fetchSuite(g_host->host, kOfxParameterSuite, 1));
    g_memory = static_cast<const OfxMemorySuiteV1*>(g_host->fetchSuite(g_host->host, kOfxMemorySuite, 1));
    g_message = static_cast<const OfxMessageSuiteV1*>(g_host->fetchSuite(g_host->host, kOfxMessageSuite, 1));
    return g_prop && g_effect && g_param && g_memory && g_message ? kOfxStatOK : kOfxStatErrMissingHostFeature;
}

OfxStatus describe(OfxImageEffectHandle effect)
{
    OfxPropertySetHandle props;
    g_effect->getPropertySet(effect, &props);
    g_prop->propSetString(props, kOfxPropLabel, 0, "velto OpenFX test filter");
    g_prop->propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
    const char* depths[] = {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat};
    g_prop->propSetStringN(props, kOfxImageEffectPropSupportedPixelDepths, 3, depths);
    g_prop->propSetInt(props, kOfxImageEffectPropSupportsTiles, 0, 1);
    g_prop->propSetString(props, kOfxImageEffectPluginRenderThreadSafety, 0, kOfxImageEffectRenderFullySafe);
    return kOfxStatOK;
}

OfxStatus describe_in_context(OfxImageEffectHandle effect)
{
    OfxPropertySetHandle clip;
    for (const char* name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
        g_effect->clipDefine(effect, name, &clip);
        g_prop->propSetString(clip, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
    }
    OfxParamSetHandle params;
    g_effect->getParamSet(effect, &params);
    OfxPropertySetHandle p;
    g_param->paramDefine(params, kOfxParamTypeInteger, "add", &p);
    g_prop->propSetInt(p, kOfxParamPropMin, 0, -255);
    g_prop->propSetInt(p, kOfxParamPropMax, 0, 255);
    g_param->paramDefine(params, kOfxParamTypeChoice, "fault", &p);
    for (int i = 0; i < static_cast<int>(sizeof kFaults / sizeof kFaults[0]); ++i)
        g_prop->propSetString(p, kOfxParamPropChoiceOption, i, kFaults[i]);
    return kOfxStatOK;
}

int get_int(OfxImageEffectHandle effect, const char* name)
{
    OfxParamSetHandle params;
    OfxParamHandle param;
    int v = 0;
    g_effect->getParamSet(effect, &params);
    g_param->paramGetHandle(params, name, &param, nullptr);
    g_param->paramGetValue(param, &v);
    return v;
}

struct Image {
    OfxPropertySetHandle handle = nullptr;
    unsigned char* data = nullptr;
    OfxRectI bounds{};
    int row_bytes = 0;
    int bytes = 1;  // per component
    unsigned char* at(int x, int y) const
    {
        return data + static_cast<std::ptrdiff_t>(y - bounds.y1) * row_bytes +
               static_cast<std::ptrdiff_t>(x - bounds.x1) * 4 * bytes;
    }
};

OfxStatus fetch(OfxImageEffectHandle effect, const char* clip_name, Image& img)
{
    OfxImageClipHandle clip;
    if (g_effect->clipGetHandle(effect, clip_name, &clip, nullptr) != kOfxStatOK) return kOfxStatFailed;
    if (g_effect->clipGetImage(clip, 0, nullptr, &img.handle) != kOfxStatOK) return kOfxStatFailed;
    void* data = nullptr;
    char* depth = nullptr;
    g_prop->propGetPointer(img.handle, kOfxImagePropData, 0, &data);
    g_prop->propGetIntN(img.handle, kOfxImagePropBounds, 4, &img.bounds.x1);
    g_prop->propGetInt(img.handle, kOfxImagePropRowBytes, 0, &img.row_bytes);
    g_prop->propGetString(img.handle, kOfxImageEffectPropPixelDepth, 0, &depth);
    img.data = static_cast<unsigned char*>(data);
    img.bytes = std::strcmp(depth, kOfxBitDepthShort) == 0 ? 2 : std::strcmp(depth, kOfxBitDepthFloat) == 0 ? 4 : 1;
    return kOfxStatOK;
}

// One channel inverted, plus ADD in 8-bit steps, clamped.
void invert(const unsigned char* in, unsigned char* out, int bytes, int add)
{
    if (bytes == 1) {
        const int v = 255 - in[0] + add;
        out[0] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
    } else if (bytes == 2) {
        std::uint16_t s;
        std::memcpy(&s, in, 2);
        const int v = 65535 - s + add * 257;
        const auto o = static_cast<std::uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
        std::memcpy(out, &o, 2);
    } else {
        float f;
        std::memcpy(&f, in, 4);
        float v = 1.0f - f + static_cast<float>(add) / 255.0f;
        v = v < 0 ? 0 : v > 1 ? 1 : v;
        std::memcpy(out, &v, 4);
    }
}

OfxStatus render(OfxImageEffectHandle effect, OfxPropertySetHandle in_args)
{
    const int fault = get_int(effect, "fault");
    const int add = get_int(effect, "add");
    OfxRectI window;
    g_prop->propGetIntN(in_args, kOfxImageEffectPropRenderWindow, 4, &window.x1);
    if (fault == FAIL) {
        g_message->message(effect, kOfxMessageError, nullptr, "asked to fail on window %d,%d", window.x1, window.y1);
        return kOfxStatFailed;
    }
    Image src, dst;
    if (fetch(effect, kOfxImageEffectSimpleSourceClipName, src) != kOfxStatOK) return kOfxStatFailed;
    if (fetch(effect, kOfxImageEffectOutputClipName, dst) != kOfxStatOK) return kOfxStatFailed;
    for (int y = window.y1; y < window.y2; ++y)
        for (int x = window.x1; x < window.x2; ++x) {
            const unsigned char* s = src.at(x, y);
            unsigned char* d = dst.at(x, y);
            for (int c = 0; c < 3; ++c) invert(s + c * src.bytes, d + c * dst.bytes, dst.bytes, add);
            std::memcpy(d + 3 * dst.bytes, s + 3 * src.bytes, static_cast<std::size_t>(dst.bytes));
        }
    if (fault == WRITE_OUTSIDE) dst.at(window.x2, window.y2 - 1)[0] ^= 1;  // one byte past the window's last row
    if (fault == WRITE_SOURCE) src.at(window.x1, window.y1)[0] ^= 1;
    if (fault == WRONG_TYPE) {
        double d;
        g_prop->propGetDouble(dst.handle, kOfxImagePropRowBytes, 0, &d);
    }
    if (fault == WRITE_HOST_PROP) g_prop->propSetInt(dst.handle, kOfxImagePropRowBytes, 0, 4);
    if (fault == BAD_HANDLE) {
        int v;
        g_prop->propGetInt(reinterpret_cast<OfxPropertySetHandle>(&v), kOfxPropTime, 0, &v);
    }
    if (fault == KEEP_MEMORY) {
        void* block = nullptr;
        g_memory->memoryAlloc(nullptr, 16, &block);
    }
    g_effect->clipReleaseImage(src.handle);
    if (fault != KEEP_IMAGE) g_effect->clipReleaseImage(dst.handle);
    return kOfxStatOK;
}

OfxStatus main_entry(const char* action, const void* handle, OfxPropertySetHandle in_args, OfxPropertySetHandle)
{
    auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    if (std::strcmp(action, kOfxActionLoad) == 0) return load();
    if (std::strcmp(action, kOfxActionDescribe) == 0) return describe(effect);
    if (std::strcmp(action, kOfxImageEffectActionDescribeInContext) == 0) return describe_in_context(effect);
    if (std::strcmp(action, kOfxImageEffectActionRender) == 0) return render(effect, in_args);
    return kOfxStatReplyDefault;
}

void set_host(OfxHost* host) { g_host = host; }

OfxPlugin g_plugin = {kOfxImageEffectPluginApi, kOfxImageEffectPluginApiVersion, "org.velto.test.invert", 1, 0,
                      set_host, main_entry};

}  // namespace

extern "C" __attribute__((visibility("default"))) int OfxGetNumberOfPlugins() { return 1; }
extern "C" __attribute__((visibility("default"))) OfxPlugin* OfxGetPlugin(int nth)
{
    return nth == 0 ? &g_plugin : nullptr;
}

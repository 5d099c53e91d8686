// The OpenFX test host's suites but the property and parameter ones: the
// image effect suite (clips and images), memory, multithread and message;
// and the host's own property set.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "ofx_host.h"

namespace velto::ofxhost {

HostState& host_state()
{
    static HostState s;
    return s;
}

RenderTarget& render_target()
{
    thread_local RenderTarget t;
    return t;
}

namespace {

// ---- image effect suite ------------------------------------------------

Effect* effect_of(OfxImageEffectHandle h, const char* caller)
{
    if (!host_state().effects.has(h)) {
        checks().fault(std::string(caller) + " was given an effect handle the host never made, or one already gone");
        return nullptr;
    }
    return reinterpret_cast<Effect*>(h);
}

Clip* clip_of(OfxImageClipHandle h, const char* caller)
{
    if (!host_state().clips.has(h)) {
        checks().fault(std::string(caller) + " was given a clip handle the host never made, or one already gone");
        return nullptr;
    }
    return reinterpret_cast<Clip*>(h);
}

OfxStatus get_property_set(OfxImageEffectHandle h, OfxPropertySetHandle* out)
{
    Effect* e = effect_of(h, "getPropertySet");
    if (!e) return kOfxStatErrBadHandle;
    if (out) *out = e->props->handle();
    return kOfxStatOK;
}

OfxStatus get_param_set(OfxImageEffectHandle h, OfxParamSetHandle* out)
{
    Effect* e = effect_of(h, "getParamSet");
    if (!e) return kOfxStatErrBadHandle;
    if (out) *out = reinterpret_cast<OfxParamSetHandle>(e->params.get());
    return kOfxStatOK;
}

OfxStatus clip_define(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* out)
{
    Effect* e = effect_of(h, "clipDefine");
    if (!e) return kOfxStatErrBadHandle;
    if (name == nullptr || *name == '\0') {
        checks().fault("clipDefine was given no clip name");
        return kOfxStatErrValue;
    }
    if (e->instance) {
        checks().fault(std::string("clipDefine '") + name + "' on an instance; clips are defined on descriptors");
        return kOfxStatErrBadHandle;
    }
    Clip* c = e->find_clip(name);
    if (!c) {
        auto clip = std::make_unique<Clip>();
        clip->name = name;
        clip->effect = e;
        clip->props = clip_descriptor_props(name);
        host_state().clips.add(clip.get());
        c = clip.get();
        e->clips.push_back(std::move(clip));
    }
    if (out) *out = c->props->handle();
    return kOfxStatOK;
}

OfxStatus clip_get_handle(OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip,
                          OfxPropertySetHandle* props)
{
    Effect* e = effect_of(h, "clipGetHandle");
    if (!e) return kOfxStatErrBadHandle;
    Clip* c = name ? e->find_clip(name) : nullptr;
    if (!c) return kOfxStatErrUnknown;
    if (clip) *clip = reinterpret_cast<OfxImageClipHandle>(c);
    if (props) *props = c->props->handle();
    return kOfxStatOK;
}

OfxStatus clip_get_property_set(OfxImageClipHandle h, OfxPropertySetHandle* out)
{
    Clip* c = clip_of(h, "clipGetPropertySet");
    if (!c) return kOfxStatErrBadHandle;
    if (out) *out = c->props->handle();
    return kOfxStatOK;
}

OfxRectI as_ints(const OfxRectI& r) { return r; }

std::unique_ptr<PropertySet> image_props(const Clip& clip, HostImage& image, const OfxRectI& rod)
{
    HostState& s = host_state();
    auto p = std::make_unique<PropertySet>("the image of clip '" + clip.name + "'");
    const OfxRectI b = as_ints(image.bounds());
    p->add_string(kOfxPropType, {kOfxTypeImage});
    p->add_string(kOfxImageEffectPropPixelDepth, {depth_string(image.depth())});
    p->add_string(kOfxImageEffectPropComponents, {kOfxImageComponentRGBA});
    p->add_string(kOfxImageEffectPropPreMultiplication,
                  {clip.props->get_string(kOfxImageEffectPropPreMultiplication, 0, kOfxImageUnPreMultiplied)});
    p->add_double(kOfxImageEffectPropRenderScale, {s.options.scale, s.options.scale});
    p->add_double(kOfxImagePropPixelAspectRatio, {s.options.par});
    p->add_pointer(kOfxImagePropData, {image.data()});
    p->add_int(kOfxImagePropBounds, {b.x1, b.y1, b.x2, b.y2});
    p->add_int(kOfxImagePropRegionOfDefinition, {rod.x1, rod.y1, rod.x2, rod.y2});
    p->add_int(kOfxImagePropRowBytes, {static_cast<int>(image.row_bytes())});
    p->add_string(kOfxImagePropField, {kOfxImageFieldNone});
    p->add_string(kOfxImagePropUniqueIdentifier, {clip.name + "-0"});
    return p;
}

OfxStatus clip_get_image(OfxImageClipHandle h, OfxTime, const OfxRectD*, OfxPropertySetHandle* out)
{
    Clip* c = clip_of(h, "clipGetImage");
    if (!c) return kOfxStatErrBadHandle;
    HostState& s = host_state();
    if (!c->effect->instance) {
        checks().fault("clipGetImage on a descriptor's clip '" + c->name + "'");
        return kOfxStatErrBadHandle;
    }
    if (!s.rendering) {
        checks().fault("clipGetImage on clip '" + c->name + "' outside the render action");
        return kOfxStatFailed;
    }
    HostImage* image = nullptr;
    if (c->name == kOfxImageEffectSimpleSourceClipName) image = s.source;
    else if (c->name == kOfxImageEffectOutputClipName) image = render_target().output;
    if (!image) {
        checks().fault("clipGetImage on clip '" + c->name + "' from a thread the host gave no render");
        return kOfxStatFailed;
    }
    if (!out) {
        checks().fault("clipGetImage was given nowhere to put the image");
        return kOfxStatErrBadHandle;
    }
    Fetched f;
    f.props = image_props(*c, *image, s.frame);
    f.image = image;
    *out = f.props->handle();
    std::lock_guard<std::mutex> lock(s.fetched_mutex);
    s.fetched_total++;
    const PropertySet* key = f.props.get();
    s.fetched.emplace(key, std::move(f));
    return kOfxStatOK;
}

OfxStatus clip_release_image(OfxPropertySetHandle h)
{
    HostState& s = host_state();
    std::lock_guard<std::mutex> lock(s.fetched_mutex);
    auto it = s.fetched.find(reinterpret_cast<const PropertySet*>(h));
    if (it == s.fetched.end()) {
        checks().fault("clipReleaseImage was given a handle that is no image fetched and not yet released");
        return kOfxStatErrBadHandle;
    }
    s.fetched.erase(it);
    return kOfxStatOK;
}

OfxStatus clip_get_rod(OfxImageClipHandle h, OfxTime, OfxRectD* out)
{
    Clip* c = clip_of(h, "clipGetRegionOfDefinition");
    if (!c) return kOfxStatErrBadHandle;
    if (!out) return kOfxStatErrBadHandle;
    const HostState& s = host_state();
    const double sx = s.options.par / s.options.scale, sy = 1 / s.options.scale;
    *out = {s.frame.x1 * sx, s.frame.y1 * sy, s.frame.x2 * sx, s.frame.y2 * sy};
    return kOfxStatOK;
}

int abort_render(OfxImageEffectHandle) { return 0; }

// Image memory: a block with its size in front, locked or not.
OfxStatus image_memory_alloc(OfxImageEffectHandle, size_t bytes, OfxImageMemoryHandle* out)
{
    if (!out) return kOfxStatErrBadHandle;
    auto* block = new (std::nothrow) unsigned char[bytes ? bytes : 1];
    if (!block) return kOfxStatErrMemory;
    HostState& s = host_state();
    std::lock_guard<std::mutex> lock(s.memory_mutex);
    s.image_memory[block] = bytes;
    *out = reinterpret_cast<OfxImageMemoryHandle>(block);
    return kOfxStatOK;
}

OfxStatus image_memory_free(OfxImageMemoryHandle h)
{
    HostState& s = host_state();
    std::lock_guard<std::mutex> lock(s.memory_mutex);
    auto it = s.image_memory.find(h);
    if (it == s.image_memory.end()) {
        checks().fault("imageMemoryFree was given a handle imageMemoryAlloc never gave, or one already freed");
        return kOfxStatErrBadHandle;
    }
    delete[] static_cast<const unsigned char*>(it->first);
    s.image_memory.erase(it);
    return kOfxStatOK;
}

OfxStatus image_memory_lock(OfxImageMemoryHandle h, void** out)
{
    HostState& s = host_state();
    std::lock_guard<std::mutex> lock(s.memory_mutex);
    if (s.image_memory.count(h) == 0 || !out) {
        checks().fault("imageMemoryLock was given a handle imageMemoryAlloc never gave");
        return kOfxStatErrBadHandle;
    }
    *out = h;
    return kOfxStatOK;
}

OfxStatus image_memory_unlock(OfxImageMemoryHandle h)
{
    HostState& s = host_state();
    std::lock_guard<std::mutex> lock(s.memory_mutex);
    if (s.image_memory.count(h) == 0) {
        checks().fault("imageMemoryUnlock was given a handle imageMemoryAlloc never gave");
        return kOfxStatErrBadHandle;
    }
    return kOfxStatOK;
}

const OfxImageEffectSuiteV1 kImageEffectSuite = {
    get_property_set, get_param_set,    clip_define,       clip_get_handle,    clip_get_property_set,
    clip_get_image,   clip_release_image, clip_get_rod,    abort_render,       image_memory_alloc,
    image_memory_free, image_memory_lock, image_memory_unlock,
};

// ---- memory suite ------------------------------------------------------

OfxStatus memory_alloc(void*, size_t bytes, void** out)
{
    if (!out) {
        checks().fault("memoryAlloc was given nowhere to put the block");
        return kOfxStatErrBadHandle;
    }
    auto* block = new (std::nothrow) unsigned char[bytes ? bytes : 1];
    if (!block) return kOfxStatErrMemory;
    HostState& s = host_state();
    std::lock_guard<std::mutex> lock(s.memory_mutex);
    s.memory[block] = bytes;
    *out = block;
    return kOfxStatOK;
}

OfxStatus memory_free(void* data)
{
    HostState& s = host_state();
    std::lock_guard<std::mutex> lock(s.memory_mutex);
    auto it = s.memory.find(data);
    if (it == s.memory.end()) {
        checks().fault("memoryFree was given a pointer memoryAlloc never gave, or one already freed");
        return kOfxStatErrBadHandle;
    }
    delete[] static_cast<unsigned char*>(data);
    s.memory.erase(it);
    return kOfxStatOK;
}

const OfxMemorySuiteV1 kMemorySuite = {memory_alloc, memory_free};

// ---- multithread suite -------------------------------------------------

struct ThreadSlot {
    bool spawned = false;
    unsigned index = 0;
};
thread_local ThreadSlot t_slot;

OfxStatus multi_thread(OfxThreadFunctionV1 func, unsigned n, void* arg)
{
    if (!func) {
        checks().fault("multiThread was given no function");
        return kOfxStatErrBadHandle;
    }
    if (n == 0) return kOfxStatOK;
    const RenderTarget target = render_target();
    if (n == 1 || host_state().options.threads <= 1) {
        // Called on this thread, as OpenFX allows, one index
        // after another.
        const ThreadSlot saved = t_slot;
        for (unsigned i = 0; i < n; ++i) {
            t_slot = {true, i};
            func(i, n, arg);
        }
        t_slot = saved;
        return kOfxStatOK;
    }
    std::vector<std::thread> threads;
    threads.reserve(n);
    try {
        for (unsigned i = 0; i < n; ++i)
            threads.emplace_back([=] {
                render_target() = target;
                t_slot = {true, i};
                func(i, n, arg);
            });
    } catch (const std::system_error&) {
        for (std::thread& t : threads) t.join();
        return kOfxStatFailed;
    }
    for (std::thread& t : threads) t.join();
    return kOfxStatOK;
}

OfxStatus num_cpus(unsigned* n)
{
    if (!n) return kOfxStatErrBadHandle;
    *n = host_state().options.threads;
    return kOfxStatOK;
}

OfxStatus thread_index(unsigned* i)
{
    if (!i) return kOfxStatErrBadHandle;
    *i = t_slot.spawned ? t_slot.index : 0;
    return kOfxStatOK;
}

int is_spawned() { return t_slot.spawned ? 1 : 0; }

OfxStatus mutex_create(OfxMutexHandle* m, int lock_count)
{
    if (!m) return kOfxStatErrBadHandle;
    auto* mutex = new std::recursive_mutex;
    for (int i = 0; i < lock_count; ++i) mutex->lock();
    *m = reinterpret_cast<OfxMutexHandle>(mutex);
    HostState& s = host_state();
    std::lock_guard<std::mutex> lock(s.memory_mutex);
    s.mutexes++;
    return kOfxStatOK;
}

OfxStatus mutex_destroy(const OfxMutexHandle m)
{
    if (!m) return kOfxStatErrBadHandle;
    delete reinterpret_cast<std::recursive_mutex*>(m);
    HostState& s = host_state();
    std::lock_guard<std::mutex> lock(s.memory_mutex);
    s.mutexes--;
    return kOfxStatOK;
}

OfxStatus mutex_lock(const OfxMutexHandle m)
{
    if (!m) return kOfxStatErrBadHandle;
    reinterpret_cast<std::recursive_mutex*>(m)->lock();
    return kOfxStatOK;
}

OfxStatus mutex_unlock(const OfxMutexHandle m)
{
    if (!m) return kOfxStatErrBadHandle;
    reinterpret_cast<std::recursive_mutex*>(m)->unlock();
    return kOfxStatOK;
}

OfxStatus mutex_try_lock(const OfxMutexHandle m)
{
    if (!m) return kOfxStatErrBadHandle;
    return reinterpret_cast<std::recursive_mutex*>(m)->try_lock() ? kOfxStatOK : kOfxStatFailed;
}

const OfxMultiThreadSuiteV1 kMultiThreadSuite = {multi_thread, num_cpus,   thread_index,  is_spawned,    mutex_create,
                                                 mutex_destroy, mutex_lock, mutex_unlock, mutex_try_lock};

// ---- message suite -----------------------------------------------------

OfxStatus vmessage(const char* type, const char* format, std::va_list args)
{
    if (!format) {
        checks().fault("message was given no format");
        return kOfxStatErrBadHandle;
    }
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    const std::string line = std::string(type ? type : "(no type)") + ": " + text;
    HostState& s = host_state();
    std::lock_guard<std::mutex> lock(s.message_mutex);
    s.messages.push_back(line);
    std::cerr << "velto-ofx-host: plug-in says " << line << "\n";
    return type && std::strcmp(type, kOfxMessageQuestion) == 0 ? kOfxStatReplyYes : kOfxStatOK;
}

OfxStatus message(void*, const char* type, const char*, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    OfxStatus st = vmessage(type, format, args);
    va_end(args);
    return st;
}

OfxStatus clear_persistent(void*) { return kOfxStatOK; }

const OfxMessageSuiteV1 kMessageSuiteV1 = {message};
const OfxMessageSuiteV2 kMessageSuiteV2 = {message, message, clear_persistent};

}  // namespace

const OfxImageEffectSuiteV1* image_effect_suite() { return &kImageEffectSuite; }

const void* fetch_suite(OfxPropertySetHandle host, const char* name, int version)
{
    HostState& s = host_state();
    if (host != s.host_props.handle()) checks().fault("fetchSuite was given a handle that is not the host's");
    if (!name) return nullptr;
    const std::string n = name;
    if (n == kOfxPropertySuite && version == 1) return property_suite();
    if (n == kOfxParameterSuite && version == 1) return parameter_suite();
    if (n == kOfxImageEffectSuite && version == 1) return image_effect_suite();
    if (n == kOfxMemorySuite && version == 1) return &kMemorySuite;
    if (n == kOfxMultiThreadSuite && version == 1 && s.options.offer_multithread) return &kMultiThreadSuite;
    if (n == kOfxMessageSuite && version == 1) return &kMessageSuiteV1;
    if (n == kOfxMessageSuite && version == 2) return &kMessageSuiteV2;
    return nullptr;
}

void describe_host(HostState& s)
{
    PropertySet& p = s.host_props;
    p.add_string(kOfxPropType, {kOfxTypeImageEffectHost});
    p.add_string(kOfxPropName, {"org.velto.ofx-test-host"});
    p.add_string(kOfxPropLabel, {"velto OpenFX test host"});
    p.add_int(kOfxPropAPIVersion, {1, 4});
    p.add_int(kOfxPropVersion, {VELTO_OFX_HOST_VERSION_MAJOR, VELTO_OFX_HOST_VERSION_MINOR, 0});
    p.add_string(kOfxPropVersionLabel, {VELTO_VERSION});
    p.add_int(kOfxImageEffectHostPropIsBackground, {1});
    p.add_int(kOfxImageEffectPropSupportsOverlays, {0});
    p.add_int(kOfxImageEffectPropSupportsMultiResolution, {1});
    p.add_int(kOfxImageEffectPropSupportsTiles, {1});
    p.add_int(kOfxImageEffectPropTemporalClipAccess, {0});
    p.add_string(kOfxImageEffectPropSupportedComponents, {kOfxImageComponentRGBA});
    p.add_string(kOfxImageEffectPropSupportedContexts, {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral});
    p.add_string(kOfxImageEffectPropSupportedPixelDepths, {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat});
    p.add_int(kOfxImageEffectPropSupportsMultipleClipDepths, {0});
    p.add_int(kOfxImageEffectPropSupportsMultipleClipPARs, {0});
    p.add_int(kOfxParamHostPropSupportsCustomInteract, {0});
    p.add_int(kOfxParamHostPropSupportsStringAnimation, {0});
    p.add_int(kOfxParamHostPropSupportsChoiceAnimation, {0});
    p.add_int(kOfxParamHostPropSupportsBooleanAnimation, {0});
    p.add_int(kOfxParamHostPropSupportsCustomAnimation, {0});
    p.add_int(kOfxParamHostPropMaxParameters, {-1});
    p.add_int(kOfxParamHostPropMaxPages, {0});
    p.add_int(kOfxParamHostPropPageRowColumnCount, {0, 0});
    // The protocol's spelling of the value keeps the k of its macro name.
    p.add_string(kOfxImageEffectHostPropNativeOrigin, {"kOfxImageEffectHostPropNativeOriginBottomLeft"});
    s.host.host = p.handle();
    s.host.fetchSuite = fetch_suite;
}

}  // namespace velto::ofxhost

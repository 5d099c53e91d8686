// The OpenFX test host: what it holds of a plug-in (descriptor, instance,
// parameters, clips), the images it hands out, and the suites it offers.
//
// Handles given to the plug-in are the addresses of these objects; every
// suite call checks a handle against the live objects of its kind before
// using it, and a bad one is a fault (see props.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "ofx_api.h"
#include "images.h"
#include "props.h"

namespace velto::ofxhost {

// The live objects of one kind, for checking handles.
template <class T> class Registry {
public:
    void add(T* t)
    {
        std::lock_guard<std::mutex> lock(m_);
        live_.insert(t);
    }
    void remove(T* t)
    {
        std::lock_guard<std::mutex> lock(m_);
        live_.erase(t);
    }
    bool has(const void* t) const
    {
        std::lock_guard<std::mutex> lock(m_);
        return live_.count(static_cast<const T*>(t)) != 0;
    }

private:
    mutable std::mutex m_;
    std::unordered_set<const T*> live_;
};

struct Param {
    bool instance = false;  // an instance's, or a descriptor's
    std::string name;
    std::string type;  // kOfxParamType*
    std::unique_ptr<PropertySet> props;
    // The value: integers, booleans and choices as whole doubles; colours
    // 0 to 1; strings in text.
    std::vector<double> value;
    std::string text;
};

struct ParamSet {
    PropertySet props{"the parameter set"};
    std::vector<std::unique_ptr<Param>> params;  // in the order defined
    Param* find(const std::string& name) const;
};

struct Effect;

struct Clip {
    std::string name;
    Effect* effect = nullptr;
    std::unique_ptr<PropertySet> props;
};

// A descriptor (describe, describe in context) or an instance.
struct Effect {
    bool instance = false;
    std::unique_ptr<PropertySet> props;
    std::unique_ptr<ParamSet> params;
    std::vector<std::unique_ptr<Clip>> clips;
    Clip* find_clip(const std::string& name) const;
};

// An image the plug-in fetched and has not yet released.
struct Fetched {
    std::unique_ptr<PropertySet> props;
    HostImage* image = nullptr;
};

struct RunOptions {
    unsigned threads = 1;          // the multithread suite's CPUs
    bool offer_multithread = true;
    Depth depth = Depth::Byte;
    bool negative_rows = false;
    double scale = 1;              // render scale
    double par = 1;                // pixel aspect ratio
    int tile_w = 0, tile_h = 0;    // 0: the whole frame
};

// What the host holds while it runs one plug-in; the suites reach it
// through host_state().
struct HostState {
    RunOptions options;
    PropertySet host_props{"the host's property set"};
    OfxHost host{};
    Registry<Effect> effects;
    Registry<Clip> clips;
    Registry<ParamSet> param_sets;
    Registry<Param> params;

    // The images of the frame being rendered, at render scale, in pixels.
    HostImage* source = nullptr;
    OfxRectI frame{};              // the source's bounds
    bool rendering = false;        // inside the render action

    std::mutex fetched_mutex;
    std::map<const PropertySet*, Fetched> fetched;
    std::size_t fetched_total = 0;

    std::mutex memory_mutex;
    std::map<const void*, std::size_t> memory;  // the memory suite's blocks
    std::map<const void*, std::size_t> image_memory;
    std::size_t mutexes = 0;

    std::mutex message_mutex;
    std::vector<std::string> messages;  // "TYPE: text", in order
};

HostState& host_state();

// The image the render running on this thread writes (with its window), or
// null outside a render. Workers the multithread suite starts see their
// caller's.
struct RenderTarget {
    HostImage* output = nullptr;
    OfxRectI window{};
    double time = 0;
};
RenderTarget& render_target();

// fetchSuite: the suites below, by name and version; null for others.
const void* fetch_suite(OfxPropertySetHandle host, const char* name, int version);
const OfxParameterSuiteV1* parameter_suite();
const OfxImageEffectSuiteV1* image_effect_suite();

// Fills the host's property set: name, version, what it supports.
void describe_host(HostState& s);

// Makes the properties a new descriptor, clip or parameter starts with.
std::unique_ptr<PropertySet> effect_descriptor_props();
std::unique_ptr<PropertySet> clip_descriptor_props(const std::string& name);
std::unique_ptr<PropertySet> param_descriptor_props(const std::string& type, const std::string& name);
// The parameter's value as its default gives it.
void value_from_default(Param& p);
// The instance's copy of a descriptor's parameter, registered.
std::unique_ptr<Param> param_instance(const Param& descriptor);
// Sets P from TEXT given on the command line (see --help); returns an
// empty string, or the one-line reason TEXT is not a value of P.
std::string set_from_text(Param& p, const std::string& text);

}  // namespace velto::ofxhost

// The parts of the OpenFX adapter its two units share: the host's suites,
// property helpers, what the plug-in knows of its effect, and an instance.
// Not an interface of its own: only velto_ofx.cpp and ofx_render.cpp use it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofx_api.h"
#include "ofx_params.h"
#include "velto_host.h"

// The bundle's name (NAME of NAME.ofx.bundle), defined by the build for
// each bundle; the plug-in's identifier is org.velto.NAME.
extern "C" const char velto_ofx_bundle_name[];

namespace velto::ofx {

// The host's suites, fetched once in setHost; the property, parameter and
// image effect suites are required, the others optional (null).
struct Suites {
    OfxHost* host = nullptr;
    const OfxPropertySuiteV1* prop = nullptr;
    const OfxParameterSuiteV1* param = nullptr;
    const OfxImageEffectSuiteV1* effect = nullptr;
    const OfxMessageSuiteV1* message = nullptr;  // version 2 begins the same way
    const OfxMultiThreadSuiteV1* threads = nullptr;
};
Suites& suites();

// Every call that reaches the effect or an instance holds this lock: the
// framework keeps state per loaded module and relies on one command at a
// time. A render's own work runs on the instance's worker threads inside it.
std::mutex& effect_lock();

// What the plug-in says of its effect, fixed for the module's life.
struct Catalogue {
    std::string name;         // "velto colorizer"
    std::string file_name;    // the bundle's name, "velto_colorizer"
    std::string identifier;   // "org.velto.velto_colorizer"
    std::string description;  // the effect's text and what OpenFX hosts should know
    std::vector<ParamShape> params;
    // The effect works pixel by pixel, so any part of a frame can be
    // rendered alone; a frame filter needs whole frames.
    bool tiles = false;
    bool ok = false;   // the parameters were registered
    std::string error; // why not, when not
};
// Built on first use under effect_lock().
const Catalogue& catalogue();

// A host of the effect's own, started (global setup, parameter setup, UI
// update), rendering on VELTO_THREADS threads, or as many as the OpenFX host
// has processors, or every core.
std::unique_ptr<host::Host> new_host();

struct Instance {
    OfxImageEffectHandle effect = nullptr;
    std::unique_ptr<host::Host> host;
    std::vector<OfxParamHandle> handles;  // by catalogue().params' order; null for groups
    OfxImageClipHandle source = nullptr, output = nullptr;
    bool params_changed = false;  // since the last parameter-UI update
    bool problem_reported = false;
};

// ---- properties --------------------------------------------------------------------------------

void set_string(OfxPropertySetHandle props, const char* name, const std::string& value, int index = 0);
void set_int(OfxPropertySetHandle props, const char* name, int value, int index = 0);
void set_double(OfxPropertySetHandle props, const char* name, double value, int index = 0);
// Empty, 0 or FALLBACK when the property cannot be read.
std::string get_string(OfxPropertySetHandle props, const char* name, int index = 0);
int get_int(OfxPropertySetHandle props, const char* name, int fallback = 0, int index = 0);
double get_double(OfxPropertySetHandle props, const char* name, double fallback = 0, int index = 0);

// Says TEXT through the host's message suite as an error of the effect
// HANDLE, or on stderr when the host has no message suite or it failed.
void report(OfxImageEffectHandle handle, const std::string& text);

// The render action.
OfxStatus render(Instance& inst, OfxPropertySetHandle in_args);
// The regions-of-interest action: the whole source when the effect needs
// whole frames, else the host's default.
OfxStatus regions_of_interest(Instance& inst, OfxPropertySetHandle in_args, OfxPropertySetHandle out_args);
// Whether the frame must be rendered whole: a frame filter, or a stamp
// printed over the picture.
bool needs_whole_frame(Instance& inst);

// A render scale as the effect's downsample ratio: the nearest fraction
// with a denominator up to 65535, 1/1 for scales of 1 and above and for
// nonsense (zero, negative, NaN).
PF_RationalScale downsample_of(double scale);

}  // namespace velto::ofx

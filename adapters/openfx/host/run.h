// One run of the OpenFX test host: load a bundle by the OpenFX bundle
// rules, play load, describe, describe in context, create instance, clip
// preferences, regions, render (whole frame or tiles), destroy instance and
// unload, and say what the plug-in did wrong.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ofx_host.h"
#include "velto_host.h"

namespace velto::ofxhost {

// A bad command line or value: exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A bundle that does not load, a plug-in action that fails, a fault: 1.
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Request {
    std::string bundle;       // a NAME.ofx.bundle folder
    std::string plugin_id;    // empty: the binary's only image effect
    std::string context = kOfxImageEffectContextFilter;
    std::vector<std::pair<std::string, std::string>> sets;  // --set NAME=VALUE
    bool premultiplied = false;  // the source is premultiplied
    RunOptions options;
};

// The binary of the bundle at PATH: PATH/Contents/Linux-x86-64/NAME.ofx for
// a folder PATH named NAME.ofx.bundle. Throws RunError saying what is
// missing.
std::string bundle_binary(const std::string& path);

// Renders INPUT (the frame at render scale) into OUTPUT, which it resizes
// to the input's size. Throws UsageError or RunError.
void run(const Request& request, const host::World& input, host::World& output);

// The parameters the plug-in defines in REQUEST's context, one line each:
// name, type, default, range or options.
std::vector<std::string> describe_params(const Request& request);

}  // namespace velto::ofxhost
